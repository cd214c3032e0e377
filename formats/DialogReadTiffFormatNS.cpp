// The dialog "DialogReadTiffFormat": how the frames of a multi-frame TIFF or a
// numbered series are taken (time lapse or z stack, their spacing, a split
// into two channels, one segment, a second file that follows). Its fields
// show the preference values and write them back when editing ends.
#include <filesystem>

#include "formats/DialogReadTiffFormatNS.h"

#include <QWidget>

#include <memory>

#include "formats/openTiffFile.h"
#include "platform/dispatch.h"
#include "platform/qt/qtHost.h"
#include "foundation/Pref.h"
#include "foundation/windowT.h"
#include "platform/dialogHost.h"
#include "platform/panels.h"

namespace {

enum : long {
    itemConfirm = 1,
    itemCancel = 2,
    fieldSplitTwoChannels = 10,
    fieldZInterval = 12,
    itemTimeLapse = 13,
    fieldTimeInterval = 16,
    fieldSingleSegment = 20,
    itemZStack = 21,
    itemSecondFile = 30,
    textSecondFile = 31,
    fieldNumberedOneByOne = 40,
    textSeries = 41,
};

class DialogReadTiffFormat : public TiffFormatDialog {
public:
    DialogReadTiffFormat() : window_("DialogReadTiffFormat")
    {
        kv::host::DialogHost* h = kv::host::dialogHost();
        if (!h)
            return;
        if (kv::host::View* v = item(fieldTimeInterval))
            h->setDoubleValue(v, Pref("tiffMultiframeTimeIntervalSec").doubleForKey(1));
        if (kv::host::View* v = item(fieldZInterval))
            h->setDoubleValue(v, Pref("tiffMultiframeZintervalUm").doubleForKey(1));
        setCheck(fieldSplitTwoChannels, Pref("tiffMultiframeSplitTo2ChanSw").boolForKey(false));
        setCheck(fieldSingleSegment, Pref("tiffMultiframeInSingleSeg").boolForKey(false));
        setCheck(fieldNumberedOneByOne, Pref("tiffNumberedFileAsStack", kv::Value(0)).intValue(0) != 0);
        const bool timeLapse = Pref("tiffMultiframeTimeLapse").boolForKey(false);
        setCheck(itemTimeLapse, timeLapse);
        setCheck(itemZStack, !timeLapse);
    }

    bool usable() { return window_.hasController(); }

    void setHidden(long tag, bool hidden) override
    {
        if (kv::host::View* v = item(tag))
            v->setHidden(hidden);
    }
    void setEnabled(long tag, bool enabled) override
    {
        if (kv::host::View* v = item(tag))
            v->setEnabled(enabled);
    }
    void setSecondFileName(const std::string& name) override { window_.setItemString(textSecondFile, name); }
    // Several files opened at once each ask in a dialog of their own: the title says which.
    void setFileName(const std::string& name) override
    {
        if (kv::host::Window* w = window_.window())
            w->setTitle("Read TIFF format: " + name);
    }
    void setSeries(const std::string& sentence, const std::string& aloneChoice) override
    {
        window_.setItemString(textSeries, sentence);
        setHidden(textSeries, sentence.empty());
        if (!aloneChoice.empty())
            window_.setItemString(fieldNumberedOneByOne, aloneChoice);
        setHidden(fieldNumberedOneByOne, aloneChoice.empty());
    }
    long run() override
    {
        window_.setVisible(true);
        // The question takes the keyboard, whatever window had it (the log, the
        // open panel closing): Return presses OK, Escape Cancel. Asked again
        // once the loop runs, after the window manager has placed the window.
        giveFocus();
        const auto alive = alive_;
        kv::dispatch::async([this, alive] {
            if (*alive)
                giveFocus();
        });
        const long tag = window_.modalLoop(false);
        return tag == 0 ? itemCancel : tag;
    }
    bool isChecked(long tag) override { return window_.isItemChecked(tag); }
    void endEditing() override
    {
        kv::host::DialogHost* h = kv::host::dialogHost();
        if (kv::host::Window* w = window_.window(); w && h)
            h->makeFirstResponderSelf(w);
        if (!h)
            return;
        if (kv::host::View* v = item(fieldTimeInterval))
            Pref("tiffMultiframeTimeIntervalSec").setValue(kv::Value(h->doubleValue(v)));
        if (kv::host::View* v = item(fieldZInterval))
            Pref("tiffMultiframeZintervalUm").setValue(kv::Value(h->doubleValue(v)));
        Pref("tiffMultiframeSplitTo2ChanSw").setValue(kv::Value(window_.isItemChecked(fieldSplitTwoChannels)));
        Pref("tiffMultiframeInSingleSeg").setValue(kv::Value(window_.isItemChecked(fieldSingleSegment)));
        Pref("tiffNumberedFileAsStack").setValue(kv::Value(window_.isItemChecked(fieldNumberedOneByOne) ? 1 : 0));
    }
    std::optional<std::string> chooseSecondFile(const std::string& folder) override
    {
        kv::PanelOptions o;
        o.isOpenPanel = true;
        o.directory = folder;
        std::optional<std::vector<std::string>> paths = kv::PanelHost::current().runPanel(o);
        if (!paths || paths->empty())
            return std::nullopt;
        return paths->front();
    }

private:
    void giveFocus()
    {
        kv::host::DialogHost* h = kv::host::dialogHost();
        kv::host::Window* w = window_.window();
        if (!h || !w || !w->isVisible())
            return;
        h->makeKeyAndOrderFront(w);
        if (auto* ok = dynamic_cast<kv::qt::QtView*>(item(itemConfirm)); ok && ok->widget())
            ok->widget()->setFocus(Qt::ActiveWindowFocusReason);
    }
    kv::host::View* item(long tag)
    {
        kv::host::View* content = window_.contentView();
        return content ? content->viewWithTag(tag) : nullptr;
    }
    void setCheck(long tag, bool on)
    {
        if (kv::host::View* v = item(tag); v && kv::host::dialogHost())
            kv::host::dialogHost()->setState(v, on ? 1 : 0);
    }

    windowT window_;
    // Cleared when the dialog goes, so that a focus request still queued does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

public:
    ~DialogReadTiffFormat() override { *alive_ = false; }
};

} // namespace

std::unique_ptr<TiffFormatDialog> makeReadTiffFormatDialog()
{
    auto d = std::make_unique<DialogReadTiffFormat>();
    if (!d->usable())
        return nullptr;
    return d;
}

// Linking the toolkit side in installs it before main runs.
extern "C" {
bool kdDialogReadTiffFormatNSInstalled = (setTiffFormatDialogFactory(makeReadTiffFormatDialog), true);
}
