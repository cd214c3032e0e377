#include "app/helpMenu.h"

#include <memory>

#include "app/appMenus.h"
#include "foundation/menuT.h"
#include "platform/resourceFolder.h"
#include "platform/urlOpener.h"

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

// Percent-encodes what a file URL's path can't carry as it is (the manual
// folder's spaces among them); the anchor after '#' stays as written.
std::string encodePath(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::string_view("/-._~").find(char(c)) != std::string_view::npos)
            out += char(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

class HelpMenu : public menuT {};

}  // namespace

std::string pageUrl(const std::string& page)
{
    if (page.empty())
        return {};
    const std::string path = resourcesFolder() + "/Kelv Desk manual/" + page;
    const auto hash = path.find('#');
    if (hash == std::string::npos)
        return "file://" + encodePath(path);
    return "file://" + encodePath(path.substr(0, hash)) + path.substr(hash);
}

void openPage(const std::string& page)
{
    const std::string url = pageUrl(page);
    if (url.empty())
        return;
    std::string error;
    (void)UrlOpener::current().openUrl(url, &error);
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
