// The manual in the folder "Kelv Desk manual" of the resources, as the program
// finds it: every page and anchor that a Help item, a window's or dialog's help
// button or an alert names is there; every item of the program's menus has its
// line in its menu's section; the pages are well-formed, carry no scripts, and
// their local links and pictures resolve.
#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ad/AdDialog.h"
#include "app/appMenus.h"
#include "app/helpMenu.h"
#include "foundation/alert.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/ImageOptionMenus.h"
#include "platform/host.h"
#include "platform/alertHost.h"
#include "platform/qt/qtAlertHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/resourceFolder.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/recordingUrlOpener.h"

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& p)
{
    const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(p.string());
    return std::string(bytes.begin(), bytes.end());
}

// Runs of white space as one space, without leading or trailing space.
std::string squeezed(const std::string& s)
{
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// One page of the manual as an XML parser reads it.
struct ManualPage {
    std::string error;                           // empty: well-formed
    std::set<std::string> anchors;               // values of id and name attributes
    std::map<std::string, std::string> texts;    // id -> the text inside that element
    std::vector<std::string> references;         // href and src values
    std::vector<std::string> activeContent;      // script, iframe, object, embed elements
};

ManualPage readPage(const fs::path& file)
{
    ManualPage page;
    const std::string bytes = readText(file);
    QXmlStreamReader xml(QByteArray::fromStdString(bytes));
    std::vector<std::string> open;  // ids of the open elements that carry one ("" for none)
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const std::string name = xml.name().toString().toLower().toStdString();
            if (name == "script" || name == "iframe" || name == "object" || name == "embed" || name == "applet")
                page.activeContent.push_back(name);
            std::string id;
            for (const QXmlStreamAttribute& a : xml.attributes()) {
                const std::string key = a.name().toString().toLower().toStdString();
                const std::string value = a.value().toString().toStdString();
                if (key == "id" || key == "name") {
                    page.anchors.insert(value);
                    if (key == "id")
                        id = value;
                }
                if (key == "href" || key == "src")
                    page.references.push_back(value);
                if (key.rfind("on", 0) == 0)
                    page.activeContent.push_back(name + " " + key);
            }
            open.push_back(id);
            if (!id.empty())
                page.texts[id];
        } else if (xml.isEndElement()) {
            if (!open.empty())
                open.pop_back();
        } else if (xml.isCharacters()) {
            const std::string text = xml.text().toString().toStdString();
            for (const std::string& id : open)
                if (!id.empty())
                    page.texts[id] += text + " ";
        }
    }
    if (xml.hasError())
        page.error = xml.errorString().toStdString() + " at line " + std::to_string(xml.lineNumber());
    for (auto& [id, text] : page.texts)
        text = squeezed(text);
    return page;
}

// The manual folder the Help items open, and its pages read once.
class Manual : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = kv::resourcePath("Kelv Desk manual");
        pages.clear();
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
            if (e.path().extension() == ".html")
                pages[e.path().filename().string()] = readPage(e.path());
    }
    static const ManualPage* page(const std::string& name)
    {
        auto it = pages.find(name);
        return it == pages.end() ? nullptr : &it->second;
    }
    static std::string folder;
    static std::map<std::string, ManualPage> pages;
};
std::string Manual::folder;
std::map<std::string, ManualPage> Manual::pages;

// Every help page named in the program's own sources and window files: page
// names with an optional anchor ("imaging.html#segment"), quoted in code or the
// text of an element in a window file; test, bench and fuzz folders and build
// trees are not the program.
std::set<std::string> helpPagesNamedInSources()
{
    std::set<std::string> found;
    const std::regex quoted("[\">]([A-Za-z0-9_]+\\.html(#[A-Za-z0-9_]+)?)[\"<]");
    const fs::path root(KD_SOURCE_DIR);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory()) {
            if (name == "tests" || name == "bench" || name == "fuzz" || name.rfind("build", 0) == 0 ||
                name.rfind(".", 0) == 0)
                it.disable_recursion_pending();
            continue;
        }
        const std::string ext = it->path().extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".ui")
            continue;
        const std::string text = readText(it->path());
        for (auto m = std::sregex_iterator(text.begin(), text.end(), quoted); m != std::sregex_iterator(); ++m)
            found.insert((*m)[1].str());
    }
    return found;
}

// The help pages of dialogs whose windows name them in the nib they load, and the
// page of the miscellaneous options that the Help menu named on the Mac.
const char* const kDialogPages[] = {
    "electrophysiology.html#peakDetect",        "electrophysiology.html#peakPlot",
    "imaging.html#3DviewOfImageStack",          "imaging.html#imageOverlayAndLinking",
    "general.html#anchor6194491",
};

// The item titles of a menu and its submenus, as a user sees them when each opens.
void collectTitles(kv::host::Menu* menu, std::vector<std::string>& titles, int depth = 0)
{
    if (!menu || depth > 6)
        return;
    if (auto* q = dynamic_cast<kv::qt::QtMenu*>(menu))
        Q_EMIT q->qmenu()->aboutToShow();
    else if (menu->delegate())
        menu->delegate()->menuNeedsUpdate(menu);
    for (int i = 0; i < menu->itemCount(); ++i) {
        kv::host::MenuItem* it = menu->item(i);
        if (!it || it->isSeparator())
            continue;
        const std::string title = squeezed(it->title());
        if (!title.empty())
            titles.push_back(title);
        collectTitles(it->submenu(), titles, depth + 1);
    }
}

kv::host::Menu* barMenu(const std::string& title)
{
    kv::host::Menu* bar = mainMenu();
    for (int i = 0; bar && i < bar->itemCount(); ++i)
        if (bar->item(i)->title() == title)
            return bar->item(i)->submenu();
    return nullptr;
}

}  // namespace

TEST_F(Manual, EveryHelpPageAndAnchorTheProgramNamesIsThere)
{
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::set<std::string> named = helpPagesNamedInSources();
    // The scan finds what the dialogs and windows name (a broken scan finds nothing).
    EXPECT_TRUE(named.count("imaging.html#segment") && named.count("general.html#slidetextedit") &&
                named.count("electrophysiology.html#eventdetectSendToIgor"))
        << named.size();
    for (const kv::help::Page& p : kv::help::pages)
        named.insert(p.page);
    for (const char* p : kDialogPages)
        named.insert(p);
    EXPECT_GE(named.size(), 40u);
    for (const std::string& name : named) {
        const std::string file = name.substr(0, name.find('#'));
        const ManualPage* p = page(file);
        ASSERT_NE(p, nullptr) << name << " : no page " << file << " in " << folder;
        if (name.find('#') != std::string::npos) {
            const std::string anchor = name.substr(name.find('#') + 1);
            EXPECT_TRUE(p->anchors.count(anchor)) << name << " : no element with id or name \"" << anchor << "\"";
        }
    }
}

TEST_F(Manual, PagesAreWellFormedWithoutScriptsAndTheirLinksAndPicturesResolve)
{
    ASSERT_GE(pages.size(), 6u) << folder;
    for (const auto& [name, p] : pages) {
        EXPECT_EQ(p.error, "") << name;
        EXPECT_TRUE(p.activeContent.empty()) << name << " : " << p.activeContent.front();
        for (const std::string& ref : p.references) {
            // No downloads: every reference is a file of the folder or an anchor.
            EXPECT_EQ(ref.find("://"), std::string::npos) << name << " : " << ref;
            EXPECT_NE(ref.rfind("//", 0), 0u) << name << " : " << ref;
            const std::string file = ref.substr(0, ref.find('#'));
            const std::string target = file.empty() ? name : file;
            if (ref.rfind("mailto:", 0) == 0)
                continue;
            EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / target)) << name << " : " << ref;
            if (ref.find('#') != std::string::npos) {
                const ManualPage* to = page(target);
                ASSERT_NE(to, nullptr) << name << " : " << ref;
                EXPECT_TRUE(to->anchors.count(ref.substr(ref.find('#') + 1))) << name << " : " << ref;
            }
        }
    }
    // Pictures are small enough to ship with the program.
    std::error_code ec;
    int pictures = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".png") {
            ++pictures;
            EXPECT_LT(fs::file_size(e.path()), 150u * 1024) << e.path();
        }
    EXPECT_GE(pictures, 3);
}

// Contents leads to every page and every section; the index lists its topics in
// alphabetical order.
TEST_F(Manual, ContentsLinksEveryPageAndSectionAndTheIndexIsAlphabetical)
{
    const ManualPage* contents = page("contents.html");
    ASSERT_NE(contents, nullptr);
    const std::set<std::string> links(contents->references.begin(), contents->references.end());
    std::set<std::string> linkedFiles;
    for (const std::string& l : links)
        linkedFiles.insert(l.substr(0, l.find('#')));
    for (const auto& [name, p] : pages) {
        if (name == "contents.html")
            continue;
        EXPECT_TRUE(linkedFiles.count(name)) << "contents.html does not link " << name;
        // Each section of a page is a section element with an id; its heading names it in the contents.
        const std::string text = readText(fs::path(folder) / name);
        const std::regex section("<section id=\"([^\"]+)\"");
        for (auto m = std::sregex_iterator(text.begin(), text.end(), section); m != std::sregex_iterator(); ++m)
            EXPECT_TRUE(links.count(name + "#" + (*m)[1].str())) << "contents.html does not link " << name << "#"
                                                                 << (*m)[1].str();
    }

    // The index: entries are the links of its list, in alphabetical order.
    const std::string index = readText(fs::path(folder) / "index_listing.html");
    const std::regex entry("<li><a href=\"[^\"]+\">([^<]+)</a>");
    std::vector<std::string> topics;
    for (auto m = std::sregex_iterator(index.begin(), index.end(), entry); m != std::sregex_iterator(); ++m)
        topics.push_back((*m)[1].str());
    EXPECT_GE(topics.size(), 60u);
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    for (std::size_t i = 1; i < topics.size(); ++i)
        EXPECT_LE(lower(topics[i - 1]), lower(topics[i])) << "index_listing.html: \"" << topics[i - 1]
                                                          << "\" stands before \"" << topics[i] << "\"";
}

// Every item of the built menus, in submenus too, has its line in the section
// of the manual that the menu's Help item opens.
TEST_F(Manual, EveryMenuItemHasItsLineInItsMenusSection)
{
    kv::qt::testing::host();
    buildApplicationMenus();
    struct MenuSection {
        const char* menu;
        kv::host::Menu* built;
        const char* page;
        const char* section;
    };
    BioImage::GlobalOptionMenu& general = globalOptionMenu();
    general.build();
    BioImage::LocalOptionMenu& local = localOptionMenu();
    local.build();
    AdDialog::OptionMenu& ad = AdDialog::optionMenu();
    ad.build();
    const MenuSection menus[] = {
        {"Kelv Desk", barMenu("Kelv Desk"), "general.html", "appmenu"},
        {"File", barMenu("File"), "general.html", "filemenu"},
        {"Edit", barMenu("Edit"), "general.html", "editmenu"},
        {"Layout", barMenu("Layout"), "general.html", "layoutmenu"},
        {"Window", barMenu("Window"), "general.html", "windowmenu"},
        {"Help", barMenu("Help"), "general.html", "helpmenu"},
        {"ImageOption(general)", general.nsMenu, "imaging.html", "imageOptionMenu"},
        {"ImageOption(each image)", local.nsMenu, "imaging.html", "localImageOptionImageBrowser"},
        {"A/D Option", ad.nsMenu, "electrophysiology.html", "adOptionMenu"},
    };
    for (const MenuSection& m : menus) {
        ASSERT_NE(m.built, nullptr) << m.menu;
        std::vector<std::string> titles;
        collectTitles(m.built, titles);
        EXPECT_GE(titles.size(), 2u) << m.menu;
        const ManualPage* p = page(m.page);
        ASSERT_NE(p, nullptr) << m.page;
        auto text = p->texts.find(m.section);
        ASSERT_NE(text, p->texts.end()) << m.page << "#" << m.section;
        for (const std::string& title : titles)
            EXPECT_NE(text->second.find(title), std::string::npos)
                << "the " << m.menu << " menu's item \"" << title << "\" has no line in " << m.page << "#" << m.section;
    }
}

// What the browser is handed opens a page of the installed manual at its anchor:
// from a Help item, from the help button of a dialog loaded from its window file,
// and from the help button of an alert.
TEST_F(Manual, HelpItemsDialogAndAlertHelpButtonsOpenInstalledPagesAtTheirAnchors)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    buildApplicationMenus();
    kdtest::RecordingUrlOpener browser;
    kdtest::UseAsCurrent<kv::UrlOpener> useBrowser(browser);

    kv::host::Menu* help = barMenu("Help");
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(performApplicationAction(help->item(0)));  // Contents

    windowT dialog;
    ASSERT_EQ(dialog.loadNibWindow("DialogCreateLineCompressImage", new wincNS, nullptr, "imaging.html#linecompress", 0),
              0);
    auto* controller = dynamic_cast<wincNS*>(dialog.nsWindowController);
    ASSERT_NE(controller, nullptr);
    QAbstractButton* questionMark = kv::qt::testing::helpButton(controller->widget());
    ASSERT_NE(questionMark, nullptr);
    questionMark->click();

    kv::qt::QtAlertHost alerts;
    kdtest::UseAsCurrent<kv::AlertHost> useAlerts(alerts);
    QTimer::singleShot(20, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->button(QMessageBox::Help))
            box->button(QMessageBox::Help)->click();
        QTimer::singleShot(20, [] {
            if (auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                b->done(0);
        });
    });
    showAlert(kAlertStyleInformational, "A message with a help page", {}, "general.html#editmenu");

    ASSERT_EQ(browser.urls.size(), 3u);
    const char* const expected[] = {"contents.html", "imaging.html#linecompress", "general.html#editmenu"};
    for (std::size_t i = 0; i < 3; ++i) {
        const QUrl url(QString::fromStdString(browser.urls[i]));
        ASSERT_TRUE(url.isLocalFile()) << browser.urls[i];
        const fs::path file = url.toLocalFile().toStdString();
        EXPECT_EQ(file.parent_path(), fs::path(folder)) << browser.urls[i];
        const std::string name = file.filename().string() + (url.hasFragment() ? "#" + url.fragment().toStdString() : "");
        EXPECT_EQ(name, expected[i]);
        const ManualPage* p = page(file.filename().string());
        ASSERT_NE(p, nullptr) << browser.urls[i];
        if (url.hasFragment()) {
            EXPECT_TRUE(p->anchors.count(url.fragment().toStdString())) << browser.urls[i];
        }
    }
}

// The Linux page of the manual and the README tell the user the same limits
// of this system, in the same words.
TEST_F(Manual, TheLinuxPageAndTheReadmeTellTheSameLimits)
{
    const std::string readme = squeezed(readText(fs::path(KD_SOURCE_DIR) / "README.md"));
    const std::string linux = squeezed(readText(fs::path(folder) / "linux.html"));
    const char* const said[] = {
        "HOC files are written by its \"Save Neurites\" and not read.",
        "\"to Excel\" needs a spreadsheet program that opens Office Open XML workbooks (.xlsx), such as LibreOffice "
        "Calc:",
        "\"to Photoshop\" needs an image editor:",
    };
    for (const char* text : said) {
        EXPECT_NE(readme.find(text), std::string::npos) << "README: " << text;
        EXPECT_NE(linux.find(text), std::string::npos) << "linux.html: " << text;
    }
}
