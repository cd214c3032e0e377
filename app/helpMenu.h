#pragma once
// The Help menu: each item opens one page of the manual in the folder
// "Kelv Desk manual" of the application's resources, in the desktop's browser.
#include <memory>
#include <string>

class menuT;

namespace kv::help {

struct Page {
    const char* title;
    const char* action;
    const char* page;  // file name, with its anchor
};
inline constexpr int pageCount = 10;
extern const Page pages[pageCount];

// The file URL of a manual page (anchor kept); empty for an empty page name.
std::string pageUrl(const std::string& page);
// Opens the page through the URL opener; an empty name does nothing. A page
// the installed manual lacks is said in an alert; a failing browser is not
// reported.
void openPage(const std::string& page);
// The Help menu of the menu bar, with the pages in order.
std::unique_ptr<menuT> initHelpMenu();
// Opens the page of a help item's action; false for other actions.
bool performHelpAction(const std::string& action);

}  // namespace kv::help
