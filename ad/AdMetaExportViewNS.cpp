// The option views below the record store's export save panels: the window
// files "ViewAdExportAsIgorBinary", "ViewAdExportAsText" and "ViewExportABF".
// Each check box and pop-up menu is named by the preference it shows and
// changes it as soon as it is used, so that the export reads what the panel
// showed and the next panel shows it again.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QWidget>

#include "ad/AdMeta.h"
#include "foundation/Pref.h"
#include "foundation/wincNS.h"
#include "platform/dispatch.h"
#include "platform/qt/qtHost.h"

namespace {

class ExportOptionsViewNS : public AdMeta::ExportOptionsView {
public:
    explicit ExportOptionsViewNS(QWidget* view) : view_(view) {}
    ~ExportOptionsViewNS() override { delete view_.data(); }

    void bind()
    {
        for (QCheckBox* box : view_->findChildren<QCheckBox*>()) {
            const std::string key = box->objectName().toStdString();
            // The window file's state is the default of a missing preference.
            box->setChecked(Pref(kv::Value(key)).boolForKey(box->isChecked()));
            // A switch with an "...Enabled" preference can be used while that is on.
            const Pref enabled(kv::Value(key + "Enabled"));
            if (!enabled.value().isNull())
                box->setEnabled(enabled.boolForKey(false));
            QObject::connect(box, &QCheckBox::toggled, box,
                             [key](bool on) { Pref(kv::Value(key)).setValue(kv::Value(on)); });
        }
        for (QComboBox* menu : view_->findChildren<QComboBox*>()) {
            const std::string key = menu->objectName().toStdString();
            const int i = Pref(kv::Value(key)).intValue(0);
            menu->setCurrentIndex(i >= 0 && i < menu->count() ? i : 0);
            QObject::connect(menu, &QComboBox::activated, menu,
                             [key](int index) { Pref(kv::Value(key)).setValue(kv::Value(index)); });
        }
    }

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
