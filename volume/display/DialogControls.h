#pragma once
// The tagged controls of a modal dialog as the dialogs' logic sees them:
// check boxes and radio buttons, text fields, pop-up menus, showing, hiding
// and enabling, and the next control that acts. The window side implements
// it over a dialog window; tests over a table.
#include <memory>
#include <string>
#include <vector>

struct DialogControls {
    virtual ~DialogControls() = default;
    virtual void setChecked(int tag, bool on) = 0;
    virtual bool checked(int tag) const = 0;
    virtual void setText(int tag, const std::string& text) = 0;
    virtual std::string text(int tag) const = 0;
    virtual void setHidden(int tag, bool hidden) = 0;
    virtual void setEnabled(int tag, bool enabled) = 0;
    // The items of a pop-up menu and the one chosen (-1 none).
    virtual void setItems(int, const std::vector<std::string>&) {}
    virtual int chosenItem(int) const { return -1; }
    // Waits for the next control action and answers its tag (2 when the window closes).
    virtual int nextAction() = 0;
    // Ends editing of the field being edited, so its text is read whole.
    virtual void commitEditing() = 0;
};

// A dialog window loaded from its interface file, its controls found by tag;
// none when the window cannot be made.
std::unique_ptr<DialogControls> loadDialogControls(const std::string& nibName);
