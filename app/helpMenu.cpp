#include "app/helpMenu.h"

#include <memory>

#include "app/appMenus.h"
#include "foundation/alert.h"
#include "foundation/menuT.h"

namespace kv::help {

const Page pages[11] = {
    {"Contents", "help_contents:", "contents.html"},
    {"Index", "help_index:", "index_listing.html"},
    {"File Menu", "help_fileMenu:", "general.html#filemenu"},
    {"Edit Menu", "help_editMenu:", "general.html#editmenu"},
    {"Layout Menu", "help_layoutMenu:", "general.html#layoutmenu"},
    {"ImageOption(global) Menu", "help_imageOptionGeneral:", "imaging.html#imageOptionMenu"},
    {"ImageOption(local) Menu", "help_imageOptionLocal:", "imaging.html#localImageOptionImageBrowser"},
    {"A/D Option Menu", "help_adOption:", "electrophysiology.html#adOptionMenu"},
    {"Misc Option Menu", "help_miscOptionMenu:", "general.html#anchor6194491"},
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
    if (!page.empty())
        (void)openHelpPage(page);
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
