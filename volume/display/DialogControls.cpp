/*
 * Reaches a dialog's controls through integer tags: a call looks its tag up in the loaded window's
 * content view, then acts on the found view itself or through the dialog host. A tag with no view
 * makes a setter do nothing and a getter answer false or an empty text. The loader hands the
 * object out only after the window has loaded, so a caller gets either a ready dialog or null.
 */
#include "volume/display/DialogControls.h"

#include "foundation/windowT.h"
#include "platform/dialogHost.h"

namespace {

// The dialog window loaded from its interface file, its controls found by tag.
class NibDialogControls : public DialogControls {
public:
    bool load(const std::string& nib)
    {
        // The host is tested here because later calls through d() use it without a null check.
        return w_.loadNibWindow(nib) == 0 && w_.hasController() && kv::host::dialogHost();
    }
    void setChecked(int tag, bool on) override
    {
        if (kv::host::View* v = view(tag))
            d()->setState(v, on ? 1 : 0);
    }
    bool checked(int tag) const override
    {
        kv::host::View* v = view(tag);
        return v && d()->state(v) == 1;
    }
    void setText(int tag, const std::string& text) override
    {
        if (kv::host::View* v = view(tag))
            d()->setStringValue(v, text);
    }
    std::string text(int tag) const override
    {
        kv::host::View* v = view(tag);
        return v ? d()->stringValue(v) : std::string();
    }
    void setHidden(int tag, bool hidden) override
    {
        if (kv::host::View* v = view(tag))
            v->setHidden(hidden);
    }
    void setEnabled(int tag, bool enabled) override
    {
        if (kv::host::View* v = view(tag))
            v->setEnabled(enabled);
    }
    int nextAction() override
    {
        const long tag = w_.modalLoop(false);
        // A 0 from the modal loop becomes 2, the answer for a closed window; other tags pass
        // unchanged, so 7 stays 7.
        return tag == 0 ? 2 : int(tag);
    }
    void commitEditing() override {}

private:
    static kv::host::DialogHost* d() { return kv::host::dialogHost(); }
    kv::host::View* view(int tag) const
    {
        kv::host::View* content = const_cast<windowT&>(w_).contentView();
        return content ? content->viewWithTag(tag) : nullptr;
    }
    windowT w_;
};

} // namespace

std::unique_ptr<DialogControls> loadDialogControls(const std::string& nibName)
{
    auto h = std::make_unique<NibDialogControls>();
    if (!h->load(nibName))
        return nullptr;
    return h;
}
