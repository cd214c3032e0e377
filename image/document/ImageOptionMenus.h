#pragma once
// The two image option menus of the menu bar, shown while an image window is
// active: "ImageOption(general)" with the options all images share and
// "ImageOption(each image)" with the commands of the active image. They are
// built afresh each time they are shown, so titles that depend on probes are
// current; their items are enabled only when the active window answers 0 to
// the menu query, and choosing one sends its tag to the active window.
#include <functional>
#include <memory>
#include <vector>

#include "foundation/menuT.h"
#include "image/document/BioImage.h"

class BioImage::BioImageMenu : public menuT {
public:
    explicit BioImageMenu(std::string title);
    ~BioImageMenu() override;

    // Enables every item, in submenus too, only when the target answers 0 to its query.
    virtual void updateItemStates();
    // Sends {tag} to the main window's core window (its parameters kept for undo
    // when it is an image); -9874 for tag 0, without a main window, or when
    // nobody handles the command.
    virtual int performItem(long tag);
    // Empties the menu and adds its items; the base adds none.
    virtual int build();

    void update() override { updateItemStates(); }
    int doMenuCommand(long tag) override { return performItem(tag); }
    // Removes every item and lets go of the host menu (made anew at the next showing).
    void releaseMenu();
    const std::string& title() const { return title_; }

protected:
    // A new empty host menu with the title, driven by this menu.
    kv::host::Menu* freshMenu();
    kv::host::MenuItem* add(kv::host::Menu* into, const std::string& title, long tag, const char* toolTip = nullptr,
                            const char* key = "", unsigned modifiers = kv::host::ModCommand);
    // A submenu entry: an item without action whose submenu has the same title.
    kv::host::Menu* addSubmenu(kv::host::Menu* into, const std::string& title, long tag);

private:
    std::string title_;
    std::unique_ptr<kv::host::Menu> own_;
    std::vector<std::unique_ptr<kv::host::Menu>> submenus_;
    std::unique_ptr<kv::host::MenuDelegate> delegate_;
};

class BioImage::GlobalOptionMenu : public BioImage::BioImageMenu {
public:
    GlobalOptionMenu() : BioImageMenu("ImageOption(general)") {}
    int build() override;
};

class BioImage::LocalOptionMenu : public BioImage::BioImageMenu {
public:
    LocalOptionMenu() : BioImageMenu("ImageOption(each image)") {}
    int build() override;
};

// The two menus, made at the first use and kept for the whole run.
BioImage::GlobalOptionMenu& globalOptionMenu();
BioImage::LocalOptionMenu& localOptionMenu();

// Shows both menus in the menu bar in front of the application's option menu
// (once, however often an image window is activated), or removes them and
// empties them. The menu bar and the option menu come from the application.
// A window that shows them becomes their holder; a window that hides them
// removes them only while it is still the holder, since the toolkit may
// activate the next window before the last one resigns. Without a window
// (nullptr) the menus are shown or removed whoever holds them.
void showImageOptionMenus(bool show, const void* window = nullptr);
void setImageOptionMenuBar(std::function<kv::host::Menu*()> mainMenu,
                           std::function<kv::host::Menu*()> applicationOptionMenu);
