// The option views below the record store's export save panels: the window
// files "ViewAdExportAsIgorBinary", "ViewAdExportAsText" and "ViewExportABF".
// Each check box and pop-up menu is named by the preference it shows and
// changes it as soon as it is used, so that the export reads what the panel
// showed and the next panel shows it again.
#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "ad/AdMeta.h"
#include "foundation/PreferenceControlsNS.h"
#include "foundation/wincNS.h"
#include "platform/dispatch.h"
#include "platform/qt/qtHost.h"

namespace {

class ExportOptionsViewNS : public AdMeta::ExportOptionsView {
public:
    explicit ExportOptionsViewNS(QWidget* view) : view_(view) {}
    ~ExportOptionsViewNS() override { delete view_.data(); }

    void bind() { bindPreferenceControls(view_); }

    kv::host::View* view() override { return view_ ? kv::qt::QtView::of(view_) : nullptr; }

private:
    QPointer<QWidget> view_;
};

std::unique_ptr<AdMeta::ExportOptionsView> makeExportOptionsView(const std::string& windowFile)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !kv::dispatch::isMainThread())
        return nullptr;
    QWidget* loaded = wincNS::loadWindowFile(windowFile);
    if (!loaded)
        return nullptr;
    auto view = std::make_unique<ExportOptionsViewNS>(loaded);
    view->bind();
    return view;
}

}  // namespace

bool kdAdMetaExportViewNSInstalled = (AdMeta::exportOptionsView() = makeExportOptionsView, true);
