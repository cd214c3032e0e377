#pragma once
// A tracing dialog's window made from its window file, with its controls
// addressed by tag, run in the window framework's modal loop (as a sheet of
// its parent when asked).
#include <cstddef>
#include <string>

#include "foundation/windowT.h"
#include "platform/dialogHost.h"

namespace nsgui {

// The tagged controls of a dialog window.
class DialogItems {
public:
    explicit DialogItems(windowT& w) : w_(w) {}
    kv::host::View* item(long tag)
    {
        kv::host::View* content = w_.contentView();
        return content ? content->viewWithTag(tag) : nullptr;
    }
    // A text field's text, at most limit bytes of it.
    std::string text(long tag, std::size_t limit = 127)
    {
        kv::host::View* v = item(tag);
        kv::host::DialogHost* d = kv::host::dialogHost();
        std::string s = v && d ? d->stringValue(v) : std::string();
        if (s.size() > limit)
            s.resize(limit);
        return s;
    }
    long integer(long tag)
    {
        kv::host::View* v = item(tag);
        kv::host::DialogHost* d = kv::host::dialogHost();
        return v && d ? d->integerValue(v) : 0;
    }
    void setChecked(long tag, bool on)
    {
        kv::host::View* v = item(tag);
        if (kv::host::DialogHost* d = kv::host::dialogHost(); v && d)
            d->setState(v, on ? 1 : 0);
    }
    void setEnabled(long tag, bool on)
    {
        if (kv::host::View* v = item(tag))
            v->setEnabled(on);
    }
    void setHidden(long tag, bool hidden)
    {
        if (kv::host::View* v = item(tag))
            v->setHidden(hidden);
    }

private:
    windowT& w_;
};

// A control's event: a text change of a field, or a press of a button.
constexpr int kTextChanged = 768, kPressed = 0;

// A dialog window with its modal loop, shown as a sheet of the parent when asked.
struct ModalDialog {
    windowT w;
    DialogItems items{w};
    kv::host::Window* sheetOf = nullptr;
    bool open(const char* nib, kv::host::Window* parent, bool asSheet)
    {
        if (w.loadNibWindow(nib) != 0 || !w.hasController())
            return false;
        kv::host::DialogHost* host = kv::host::dialogHost();
        if (asSheet && host && parent && w.window()) {
            host->beginSheet(w.window(), parent);
            sheetOf = parent;
        }
        return true;
    }
    ~ModalDialog()
    {
        if (kv::host::DialogHost* host = kv::host::dialogHost(); sheetOf && host && w.window())
            host->endSheet(w.window());
        w.setVisible(false);
    }
};

} // namespace nsgui
