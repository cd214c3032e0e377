#include "app/helpMenu.h"

#include <filesystem>
#include <memory>

#include "app/appMenus.h"
#include "foundation/alert.h"
#include "foundation/menuT.h"
#include "platform/resourceFolder.h"

namespace kv::help {

// The option menus' items carry the titles those menus have in the menu bar.
const Page pages[pageCount] = {
    {"Contents", "help_contents:", "contents.html"},
    {"Index", "help_index:", "index_listing.html"},
    {"File Menu", "help_fileMenu:", "general.html#filemenu"},
    {"Edit Menu", "help_editMenu:", "general.html#editmenu"},
    {"Layout Menu", "help_layoutMenu:", "general.html#layoutmenu"},
    {"ImageOption(general) Menu", "help_imageOptionGeneral:", "imaging.html#imageOptionMenu"},
    {"ImageOption(each image) Menu", "help_imageOptionLocal:", "imaging.html#localImageOptionImageBrowser"},
    {"A/D Option Menu", "help_adOption:", "electrophysiology.html#adOptionMenu"},
    {"Window Menu", "help_windowMenu:", "general.html#windowmenu"},
    {"History", "help_history:", "history.html"},
};

namespace {

class HelpMenu : public menuT {};

}  // namespace

std::string pageUrl(const std::string& page)
{
    return page.empty() ? std::string() : helpPageUrl(page);
}

void openPage(const std::string& page)
{
    if (page.empty())
        return;
    // A page the installed manual lacks is said, not opened into nothing.
    const std::string file = page.substr(0, page.find('#'));
    const std::string path = kv::resourcePath("Kelv Desk manual/" + file);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        alertf({}, false, "The manual page \"%s\" is not installed (%s).", file.c_str(), path.c_str());
        return;
    }
    // A browser that can't be started is said too (the opener's reason).
    alertForError(openHelpPage(page));
}

std::unique_ptr<menuT> initHelpMenu()
{
    auto menu = std::make_unique<HelpMenu>();
    installMenu(*menu, "Help");
    if (menu->nsMenu)
        for (const Page& p : pages)
            menu->nsMenu->addItem(p.title, p.action, "", 0);
    return menu;
}

bool performHelpAction(const std::string& action)
{
    for (const Page& p : pages)
        if (action == p.action) {
            openPage(p.page);
            return true;
        }
    return false;
}

}  // namespace kv::help
