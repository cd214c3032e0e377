// The browser gets an address that keeps a manual page's anchor, even from an
// xdg-open that drops the anchor of a file URL (its road on a desktop it does
// not know, as under a plain window manager).
#include "platform/url.h"
#include "platform/urlOpener.h"
#include "platform/testing/kdtest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string fileText(const std::string& path)
{
    const std::vector<std::uint8_t> b = kdtest::readFileBytes(path);
    return std::string(b.begin(), b.end());
}

} // namespace

TEST(UrlOpener, XdgOpenThatDropsTheAnchorStillLandsOnTheSection)
{
    kdtest::TempFolder temp;
    kdtest::ScopedEnv cache("XDG_CACHE_HOME", temp.path("cache").c_str());
    // The stand-in xdg-open of the generic road: a file URL becomes a path,
    // its anchor dropped, and that is what the browser is given (recorded here).
    const std::string bin = temp.path("bin"), record = temp.path("opened.txt");
    fs::create_directories(bin);
    {
        std::ofstream script(bin + "/xdg-open");
        script << "#!/bin/sh\nu=\"$1\"\ncase \"$u\" in file://*) u=\"${u%%#*}\" ;; esac\n"
                  "printf '%s' \"$u\" > \"" << record << ".part\" && mv \"" << record << ".part\" \"" << record
               << "\"\n";
    }
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    kdtest::ScopedEnv searchPath("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str());

    const std::string page = "file:///opt/Kelv%20Desk/resources/Kelv%20Desk%20manual/general.html";
    struct Case {
        std::string url;
        bool redirected;  // handed over as a page of the temporary folder that goes on to url
    };
    for (const Case& c : {Case{page + "#filemenu", true}, Case{page, false},
                          Case{"https://example.org/manual.html#top", false}}) {
        SCOPED_TRACE(c.url);
        fs::remove(record);
        kv::SystemUrlOpener opener;
        std::string error;
        ASSERT_EQ(opener.openUrl(c.url, &error), 0) << error;
        for (int i = 0; i < 500 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string given = fileText(record);
        if (!c.redirected) {
            EXPECT_EQ(given, c.url);  // nothing to lose: handed over as it is
            continue;
        }
        // What the browser opens is a page of the user's own temporary folder
        // that goes on to the anchored URL.
        const std::optional<std::string> opened = kv::filePathOfUrl(kv::Url{given, {}});
        ASSERT_TRUE(opened) << given;
        EXPECT_EQ(fs::path(*opened).parent_path(), fs::path(temp.path("cache")) / "Kelv Desk" / "tmp");
        const std::string redirect = fileText(*opened);
        EXPECT_NE(redirect.find("<meta http-equiv=\"refresh\" content=\"0; url=" + c.url + "\">"), std::string::npos)
            << redirect;
        EXPECT_NE(redirect.find("location.replace(\"" + c.url + "\")"), std::string::npos) << redirect;
    }
}

// What the page holds of a URL cannot end its attribute or its script.
TEST(UrlOpener, RedirectPageEscapesWhatWouldEndItsQuotes)
{
    const std::string page = kv::redirectPageTo("file:///a/b.html#x\"><script>alert('1')</script>");
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_NE(page.find("file:///a/b.html#x%22%3E%3Cscript%3Ealert(%271%27)%3C/script%3E"), std::string::npos);
}

// An xdg-open that finds no program for the address (no browser installed)
// says so on standard error only and ends with status 3: the opener says it in
// a sentence; one whose program failed is said with the status.
TEST(UrlOpener, NoProgramThatOpensTheAddressIsSaid)
{
    kdtest::TempFolder temp;
    kdtest::ScopedEnv cache("XDG_CACHE_HOME", temp.path("cache").c_str());
    const std::string bin = temp.path("bin");
    fs::create_directories(bin);
    const char* path = std::getenv("PATH");
    kdtest::ScopedEnv searchPath("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str());
    const std::string page = "file:///opt/Kelv%20Desk/resources/Kelv%20Desk%20manual/contents.html";
    const struct {
        int status;
        std::string said;
    } cases[] = {
        {3, "No web browser or other program that opens \"" + page + "\" is installed."},
        {4, "\"" + page + "\" could not be opened: the program that opens it failed (xdg-open status 4)."},
        {0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        {
            std::ofstream script(bin + "/xdg-open");
            script << "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit " << c.status << "\n";
        }
        ::chmod((bin + "/xdg-open").c_str(), 0755);
        kv::SystemUrlOpener opener;
        std::string error;
        EXPECT_EQ(opener.openUrl(page, &error), c.said.empty() ? 0 : 256);
        EXPECT_EQ(error, c.said);
    }
}
