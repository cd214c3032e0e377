#pragma once
// The menus of the menu bar that the program builds itself: the application
// menu, File (with its Import and Export submenus), Edit and Window. Items carry
// either an action that the key window's controller performs, or the common
// action "menuAction:" with a message code as tag that comes back to the owning
// menu; items are enabled by asking the current window with the 30003 query.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/menuT.h"

class windowT;
class LogWindow;
class QMenu;
class QPoint;
class QTextEdit;

// The log text's contextual menu: "to Excel" (message 30024) and a separator
// before the text's own items. "to Excel" is enabled as the File menu's Export
// row is.
std::unique_ptr<QMenu> logTextContextMenu(LogWindow& log, QTextEdit* edit, const QPoint& at);

// The menu bar: one item per installed menu, its submenu that menu. None
// without a host.
kv::host::Menu* mainMenu();
// The menu in front of which windows put the option menus they install: the
// Window menu (none before the launch has built it).
kv::host::Menu* optionMenusPlace();
// Gives the menuT an owned menu with the title and, unless it is there already,
// an item of the menu bar.
void installMenu(menuT& menu, const std::string& title);

class FileMenuImportSubmenu : public menuT {
public:
    void update() override;
    int doMenuCommand(long tag) override;
};

class FileMenuExportSubmenu : public menuT {
public:
    void update() override;
    int doMenuCommand(long tag) override;

private:
    // "a PDF file": the save panel, then {30023, the chosen file URL} to the target.
    int exportPdf(messageReceiverT* target);
};

class FileMenu : public menuT {
public:
    // Resets the Import and Export submenus and fills the File menu.
    void build();
    // Not rebuilt: each item is enabled only when the main window performs it.
    void update() override;

private:
    std::unique_ptr<kv::host::Menu> newMenu_;
    std::unique_ptr<kv::host::Menu> convertMenu_;
};

class EditMenu : public menuT {
public:
    void update() override;
    int doMenuCommand(long tag) override;
};

// Lists every window by its answer to the entry query (30065): a window, or a
// dictionary with "window", "title", "parent", "children", "isBold" and
// "disabled", windows named by number (the address of the program's window or
// of the host window). Children and the entries whose parent is an entry's
// window make that entry's submenu.
class WindowMenu : public menuT {
public:
    void update() override;
    int doMenuCommand(long tag) override;
    // Brings the window of a window entry to the front; false for another item.
    bool choose(kv::host::MenuItem* item);

private:
    struct Answer {
        kv::host::Window* window = nullptr;  // none: an entry without a window
        kv::Value entry;                     // the dictionary; null for a window alone
        int madeOnFirstUse = -1;             // the window not made yet that the entry stands for
    };
    static Answer answerOf(const kv::Value& v);
    // The answer's item at the end of menu, with its submenu; none without a title.
    kv::host::MenuItem* addEntry(kv::host::Menu* menu, const Answer& a, std::vector<kv::host::Window*>& path);

    std::vector<Answer> answers_;
    std::map<kv::host::MenuItem*, kv::host::Window*> entries_;
    std::map<kv::host::MenuItem*, int> madeOnFirstUse_;
    std::vector<std::unique_ptr<kv::host::Menu>> submenus_;
};

// "Misc Option": "Speech Recognition" (33000), checked while a recognizer
// listens, and the Sholl summary (31311) and export (31312) of the SWC folder
// tools; rebuilt each time it opens.
inline constexpr long kMiscSpeechRecognition = 33000;
class MiscOptionMenu : public menuT {
public:
    void update() override;
    int doMenuCommand(long tag) override;
};

FileMenuImportSubmenu& importSubmenu();
FileMenuExportSubmenu& exportSubmenu();

// A window that the launch leaves unmade until the user chooses it in the
// Window menu: its entry there (the title, in bold when asked, with the
// entries children gives as its submenu) stands for it, and choosing the entry
// makes the window with make (its core window, none when it could not be
// made) and shows it as any window's entry does. Once made, the window
// answers for its entry itself, in the same place.
void addWindowMadeOnFirstUse(std::string title, bool bold, std::function<windowT*()> make,
                             std::function<kv::Value()> children = {});
// Lists the entries of those windows from now on, after the windows open now
// and before the windows made later: the place the windows would have had
// had they been made now.
void listWindowsMadeOnFirstUse();
// Forgets the windows not made yet (the launch that added them is gone).
void forgetWindowsMadeOnFirstUse();

// Builds the menu bar at launch: the application menu, File, Edit, Layout,
// Misc Option and Window.
void buildApplicationMenus();
// Gives the windows of the program the menu bar of its menus from now on
// (windows that lay their content out, and document windows).
void installWindowMenuBars();

// Performs an item whose action is the application's own ("terminate:",
// "miniaturize:", a Window-menu entry); false for any other.
bool performApplicationAction(kv::host::MenuItem* item);
// File > Open...: the program's open panel, then each chosen location through the
// open-file dispatcher, or all of them as one combined image when asked to stack.
void openDocumentsFromPanel();

// What Misc Option > "Speech Recognition" does; the application delegate
// installs its toggle while it exists.
void setSpeechRecognitionToggle(std::function<int()> toggle);
// What the application menu's Quit does; installed by the program.
void setQuitHandler(std::function<void()> quit);
// The column question of "Rearrange windows...": the answer text, none when cancelled.
void setTextInputDialog(std::function<std::optional<std::string>(const std::string& text, const std::string& prompt)> ask);

// Top-left corners of n windows placed row by row in columns over the area
// (x, y the lower left, w, h): columns at least 1, rows = ceil(n / columns),
// in 64 bits (any count of columns typed).
std::vector<kv::host::Point> rearrangedTopLefts(int n, std::int64_t columns, const kv::host::Rect& area);
// The columns of the answer to the column question: its leading whole number
// as C reads it, in 64 bits (text that is not a number, or a number below 1,
// counts as 1 column).
std::int64_t rearrangeColumnCount(const std::string& answer);
