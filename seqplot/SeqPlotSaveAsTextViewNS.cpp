// The accessory of the plot text export's save panel: the check boxes of
// "SeqPlotSaveAsTextView", each named by the preference it shows and changing
// it as soon as it is clicked, so that the export reads what the panel showed.
#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QWidget>

#include "foundation/Pref.h"
#include "foundation/wincNS.h"
#include "platform/dispatch.h"
#include "platform/qt/qtHost.h"
#include "seqplot/SeqPlotBase.h"
#include "seqplot/SeqPlotBaseNS.h"

namespace {

class SaveAsTextViewNS : public SeqPlotBase::SaveAsTextView {
public:
    explicit SaveAsTextViewNS(QWidget* view) : view_(view) {}
    ~SaveAsTextViewNS() override { delete view_.data(); }

    // Shows and binds every preference's check box; false when the file lacks one.
    bool bind()
    {
        for (const char* key : SeqPlotBase::exportTextKeys) {
            auto* box = view_->findChild<QCheckBox*>(QString::fromLatin1(key));
            if (!box)
                return false;
            const std::string k = key;
            box->setChecked(Pref(kv::Value(k)).boolForKey(false));
            QObject::connect(box, &QCheckBox::toggled, box, [k](bool on) { Pref(kv::Value(k)).setValue(kv::Value(on)); });
        }
        return true;
    }

    kv::host::View* view() override { return view_ ? kv::qt::QtView::of(view_) : nullptr; }

private:
    QPointer<QWidget> view_;
};

std::unique_ptr<SeqPlotBase::SaveAsTextView> makeSaveAsTextView()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !kv::dispatch::isMainThread())
        return nullptr;
    QWidget* loaded = wincNS::loadWindowFile("SeqPlotSaveAsTextView");
    if (!loaded)
        return nullptr;
    auto view = std::make_unique<SaveAsTextViewNS>(loaded);
    if (!view->bind())
        return nullptr;
    return view;
}

} // namespace

void installSaveAsTextView()
{
    SeqPlotBase::saveAsTextViewMaker = makeSaveAsTextView;
}
