// File > Export > "a PDF file" of the windows whose title is a file's name (an
// image, an image derived from it, an A/D record): the panel proposes the name
// without the file's extension plus ".pdf", in the document's folder, never
// the file the window was read from, and what it proposes is what is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "ad/AdDialog.h"
#include "app/appMenus.h"
#include "app/tests/openedWindows.h"
#include "foundation/messageT.h"
#include "foundation/tests/PrefTestSupport.h"
#include "formats/adDataReaders.h"
#include "formats/imageExportCommands.h"
#include "formats/openFileDispatcher.h"
#include "image/document/BioImage.h"
#include "platform/panels.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {

const std::string kPython = "/usr/bin/python3";

// Reads at most n bytes. A shorter file gives a shorter string and one that can't be opened gives
// an empty string, so a caller's comparison fails instead of matching zero padding.
std::string firstBytes(const std::string& path, std::size_t n)
{
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), std::streamsize(n));
    // Cuts the buffer to what was read: with n = 5 and a 3-byte file, gcount() is 3 and the two
    // trailing zeros go.
    s.resize(std::size_t(in.gcount()));
    return s;
}

// The panel the Export submenu shows for the window, answered with what it proposes.
kv::PanelOptions pdfPanelOf(windowT& w, kv::ScriptedPanelHost& panels, const std::string& answer)
{
    // The host keeps the panels of earlier calls, so the count tells whether this command showed
    // one. If it didn't, the caller gets empty options rather than the previous window's panel.
    const std::size_t before = panels.seen().size();
    // The answer has to be in place before the command runs, because the command itself brings up
    // the panel.
    panels.choose(answer);
    exportSubmenu().target = &w;
    exportSubmenu().doMenuCommand(msgExportPdfPanel);
    // The submenu is shared, so the window is not left as its target once the command is done.
    exportSubmenu().target = nullptr;
    kv::qt::testing::pumpEvents(5);
    return panels.seen().size() > before ? panels.seen().back() : kv::PanelOptions{};
}

} // namespace

TEST(PdfPanelProposals, EachWindowNamedByAFileProposesItsNameAsPdfInItsFolder)
{
    // Error output is dropped here, so a missing interpreter or module just gives something other
    // than "1\n" and the test is skipped.
    if (kdtest::commandOutput(kPython + " -c 'import tifffile, numpy; print(1)' 2>/dev/null") != "1\n")
        GTEST_SKIP() << "tifffile is not installed for " << kPython;
    dialogtesting::installDialogHosts();
    kv::qt::testing::NewWindowsClosed closeWhenDone;
    OwnPrefs prefs;
    installImageExportCommands();
    kdtest::TempFolder temp;
    kv::ScriptedPanelHost panels;
    // Declared after panels, which it refers to, and so destroyed before it.
    kdtest::UseAsCurrent<kv::PanelHost> inUse{panels};
    buildApplicationMenus();
    const std::string folder = temp.dir().string();

    const std::string tif = temp.path("tl16.tif");
    // Makes 4 planes of 16 rows by 20 columns, so there is a Z axis to compress. The values wrap
    // at 3000 (index 273 gives 3003 % 3000 = 3) and fit 16 bits. Python's errors join the output,
    // so a failed assertion shows them.
    ASSERT_EQ(kdtest::commandOutput(kPython + " -c 'import sys, numpy, tifffile; "
                                              "a = (numpy.arange(4 * 16 * 20) * 11 % 3000).astype(numpy.uint16)"
                                              ".reshape(4, 16, 20); "
                                              "tifffile.imwrite(sys.argv[1], a, imagej=True, metadata={\"axes\": \"ZYX\"}); "
                                              "print(1)' '" + tif + "' 2>&1"),
              "1\n");
    // The pixels take 4 * 16 * 20 * 2 = 2560 bytes, far below the 1 MiB limit, so this copy also
    // covers the file's header and metadata for the comparison at the end.
    const std::string raw = firstBytes(tif, 1 << 20);
    BioImage* image = openedAsTheUserOpensIt(tif);
    ASSERT_NE(image, nullptr);

    struct Case {
        const char* kind;
        windowT* window;
        std::string name;  // proposed
    };
    std::vector<Case> cases = {{"the image", image, "tl16.pdf"}};

    // The z-compressed image: its own title, in its source's folder.
    {
        // Taken before the message is sent, so that the derived image can be told from the windows
        // already open.
        const std::set<windowT*> before = windowsNow();
        messageT z{31133};
        ASSERT_EQ(image->message(&z), 0);
        BioImage* derived = nullptr;
        // The condition also assigns derived, so the pointer is set once the wait succeeds.
        ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return (derived = newImage(before)) != nullptr; }, 10000));
        cases.push_back({"the z-compressed image", derived, "tl16 zcompress.pdf"});
    }

    // An A/D record read from the program's own data file.
    {
        installAdDataReaders();
        const std::string dta = temp.path("bars.dta");
        // The record is copied so that its folder is the temporary one, and the PDF is written
        // there rather than into the source tree.
        ASSERT_TRUE(kdtest::writeFileBytes(dta, kdtest::readFileBytes(KD_SOURCE_DIR "/ad/tests/data/recording.dta")));
        const std::set<windowT*> before = windowsNow();
        PacketLocation location(dta);
        ASSERT_EQ(openFileDispatcher(location), 0) << lastErrorMessage();
        windowT* record = nullptr;
        // A result of 0 from the dispatcher is not taken as proof that the window is there. The
        // window list is fetched anew on each poll and searched for an AdDialog that was not open
        // before.
        ASSERT_TRUE(kv::qt::testing::pumpUntil(
            [&] {
                const listT<windowT*> all = windowT::allWindows();
                for (std::int64_t i = 0; i < all.count(); ++i)
                    if (!before.count(*all.at(i)) && dynamic_cast<AdDialog*>(*all.at(i)))
                        record = *all.at(i);
                return record != nullptr;
            },
            10000));
        ASSERT_NE(record->window(), nullptr);
        EXPECT_EQ(record->window()->title(), "bars.dta");
        cases.push_back({"the A/D record", record, "bars.pdf"});
    }

    // All three windows are open by now, so each panel has to follow the submenu's target, not
    // merely the one window there is.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The answer is built from the expected name, not from the panel's proposal. The proposal
        // is therefore checked by itself, and the file's existence shows that the chosen path was
        // written.
        const std::string pdf = folder + "/" + c.name;
        const kv::PanelOptions p = pdfPanelOf(*c.window, panels, pdf);
        EXPECT_EQ(p.title, "Export as a PDF file");
        EXPECT_EQ(p.defaultName, c.name);
        // PDF as the panel's one format: its replace question names the file written.
        ASSERT_EQ(p.saveFormats.size(), 1u);
        EXPECT_EQ(p.saveFormats[0].extensions, std::vector<std::string>{"pdf"});
        EXPECT_FALSE(p.saveFormats[0].appends);
        // A panel without a directory compares as "", which differs from the folder and fails the
        // check.
        EXPECT_EQ(p.directory.value_or(""), folder);
        EXPECT_TRUE(kv::qt::testing::pumpUntil([&] { return std::filesystem::exists(pdf); }, 10000)) << pdf;
        // A PDF file starts with these five characters, so an empty file or another format fails
        // here.
        EXPECT_EQ(firstBytes(pdf, 5), "%PDF-");
    }
    // Compared inside EXPECT_TRUE so that a failure doesn't print the binary contents of both
    // strings.
    EXPECT_TRUE(firstBytes(tif, 1 << 20) == raw) << "the image's file is left as it was";
    // This would be "tl16.tif.pdf", the name that results if the extension is kept.
    EXPECT_FALSE(std::filesystem::exists(tif + ".pdf"));
}

// The image's "Parameter file (.kvprm)" and the A/D record's Export > "text
// file..." panels open in the folder of the document's file.
TEST(PdfPanelProposals, TheParameterAndTextPanelsOpenInTheDocumentsFolder)
{
    if (kdtest::commandOutput(kPython + " -c 'import tifffile, numpy; print(1)' 2>/dev/null") != "1\n")
        GTEST_SKIP() << "tifffile is not installed for " << kPython;
    dialogtesting::installDialogHosts();
    kv::qt::testing::NewWindowsClosed closeWhenDone;
    OwnPrefs prefs;
    installImageExportCommands();
    installAdDataReaders();
    kdtest::TempFolder temp;
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> inUse{panels};
    const std::string folder = temp.dir().string();

    const std::string tif = temp.path("cells.tif");
    // The pixel values don't matter here, since the test looks at the panel's folder alone.
    ASSERT_EQ(kdtest::commandOutput(kPython + " -c 'import sys, numpy, tifffile; "
                                              "tifffile.imwrite(sys.argv[1], numpy.zeros((8, 8), numpy.uint16)); "
                                              "print(1)' '" + tif + "' 2>&1"),
              "1\n");
    BioImage* image = openedAsTheUserOpensIt(tif);
    ASSERT_NE(image, nullptr);
    // Cancelling is enough: the host still records the options the panel opened with, which is
    // what the test reads.
    panels.cancel();
    // Sent straight to the window, so this test needs no application menus.
    messageT params{31181};
    image->message(&params);
    // Guards the back() below, which is undefined on an empty list.
    ASSERT_FALSE(panels.seen().empty());
    EXPECT_EQ(panels.seen().back().directory.value_or(""), folder) << "the parameter file's panel";

    const std::string dta = temp.path("bars.dta");
    ASSERT_TRUE(kdtest::writeFileBytes(dta, kdtest::readFileBytes(KD_SOURCE_DIR "/ad/tests/data/recording.dta")));
    const std::set<windowT*> before = windowsNow();
    PacketLocation location(dta);
    ASSERT_EQ(openFileDispatcher(location), 0) << lastErrorMessage();
    AdDialog* record = nullptr;
    ASSERT_TRUE(kv::qt::testing::pumpUntil(
        [&] {
            const listT<windowT*> all = windowT::allWindows();
            for (std::int64_t i = 0; i < all.count(); ++i)
                if (!before.count(*all.at(i)))
                    if (auto* r = dynamic_cast<AdDialog*>(*all.at(i)))
                        record = r;
            return record != nullptr;
        },
        10000));
    // The image's panel is already recorded with the same folder. Without this count, the last
    // check would pass on that older entry even if the record showed no panel.
    const std::size_t seen = panels.seen().size();
    panels.cancel();
    messageT text{30015};
    record->message(&text);
    ASSERT_GT(panels.seen().size(), seen);
    EXPECT_EQ(panels.seen().back().directory.value_or(""), folder) << "the A/D record's text file panel";
}
