// File > Export > "TIFF..." and "Kelv Desk format..." of windows derived from
// an image read from a file: each proposes its own title, never the file its
// source was read from, and the file written under that name holds what the
// window shows while the source's file stays as it was.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/openedWindows.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/wincNS.h"
#include "formats/BioImageExportDialogView.h"
#include "formats/imageExportCommands.h"
#include "formats/openFileDispatcher.h"
#include "image/sequence/SeqImage.h"
#include "image/tests/DialogTesting.h"
#include "platform/panels.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "processing/BioImageFilterParams.h"
#include "processing/BioImageFilterRun.h"

namespace {

const std::string kPython = "/usr/bin/python3";

bool haveTifffile()
{
    return kdtest::commandOutput(kPython + " -c 'import tifffile, numpy; print(1)' 2>/dev/null") == "1\n";
}

std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first page of a TIFF as tifffile reads it: its values, one a line.
std::vector<double> firstPageByTifffile(const std::string& path)
{
    const std::string out = kdtest::commandOutput(
        kPython + " -c 'import sys, tifffile; a = tifffile.TiffFile(sys.argv[1]).pages[0].asarray(); "
                  "print(*a.ravel().tolist(), sep=\"\\n\")' '" + path + "' 2>&1");
    std::vector<double> values;
    std::istringstream in(out);
    for (double v; in >> v;)
        values.push_back(v);
    return values;
}

// Plane 0 of frame 0 of channel 0 as the window holds it.
std::vector<double> shownPlane(BioImage& image)
{
    const rectT<int> r = image.subRect(0);
    const int n = std::abs(r.s.x) * std::abs(r.s.y);
    std::vector<double> values;
    const void* p = image.frameData(0, 0, 0, 0);
    if (!p)
        return values;
    for (int k = 0; k < n; ++k)
        values.push_back(image.pixelType_() == kPixelFloat ? double(static_cast<const float*>(p)[k])
                                                           : double(static_cast<const std::uint16_t*>(p)[k]));
    return values;
}

// A save panel that records what it proposes and takes it as it is; a panel
// without a folder of its own opens in the last one, here the test's.
struct TakesTheProposal : kv::PanelHost {
    explicit TakesTheProposal(std::string last) : lastFolder(std::move(last)) {}
    std::string lastFolder;
    std::vector<std::string> chosen;
    std::vector<kv::PanelOptions> seen;
    std::optional<std::vector<std::string>> runPanel(const kv::PanelOptions& o) override
    {
        seen.push_back(o);
        const std::string folder = o.directory && !o.directory->empty() ? *o.directory : lastFolder;
        chosen.push_back(folder + "/" + o.defaultName);
        return std::vector<std::string>{chosen.back()};
    }
};

} // namespace

TEST(DerivedWindowExports, EachProposesItsOwnTitleAndWritesWhatItShows)
{
    if (!haveTifffile())
        GTEST_SKIP() << "tifffile is not installed for " << kPython;
    dialogtesting::installDialogHosts();
    kv::qt::testing::NewWindowsClosed closeWhenDone;
    OwnPrefs prefs;
    installImageExportCommands();
    kdtest::TempFolder temp;

    // The raw data, written by another program: a 16-bit z-stack.
    const std::string source = temp.path("zproj.tif");
    ASSERT_EQ(kdtest::commandOutput(kPython + " -c 'import sys, numpy, tifffile; "
                                              "a = (numpy.arange(3 * 24 * 32) * 7 % 4000).astype(numpy.uint16)"
                                              ".reshape(3, 24, 32); "
                                              "tifffile.imwrite(sys.argv[1], a, imagej=True, metadata={\"axes\": \"ZYX\"}); "
                                              "print(1)' '" + source + "' 2>&1"),
              "1\n");
    const std::string raw = bytesOf(source);
    auto* image = dynamic_cast<SeqImage*>(openedAsTheUserOpensIt(source));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->planeCount, 3);

    // Raw values, not the picture of them.
    kv::Value exportPrefs = PrefBase::mergeDefaults(kv::Value(), BioImageExportDialogView::defaultPrefs());
    exportPrefs.set("withModification", kv::Value(false));
    exportPrefs.set("tiffFormat", kv::Value(std::int64_t(3)));
    Pref(kv::Value("BioImageExportPref")).setValue(exportPrefs);

    auto sendToSource = [&](std::int64_t code) {
        messageT m;
        m.code = code;
        EXPECT_EQ(image->message(&m), 0) << code << ": " << lastErrorMessage();
    };
    const std::vector<std::pair<const char*, std::function<void()>>> kinds = {
        {"the reversed-value copy", [&] { sendToSource(31132); }},
        {"the z-compressed image", [&] { sendToSource(31133); }},
        {"the filtered image",
         [&] { EXPECT_EQ(runFilter(*image, BioImageFilterParams::defaultParam(), nullptr, nullptr), 0); }},
        {"the deconvolved image", [&] { EXPECT_EQ(deconvolveOnce(*image), 0) << lastErrorMessage(); }},
    };
    for (const auto& [kind, make] : kinds) {
        SCOPED_TRACE(kind);
        const std::set<windowT*> before = windowsNow();
        make();
        BioImage* derived = nullptr;
        ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return (derived = newImage(before)) != nullptr; }, 10000));
        if (auto* c = dynamic_cast<wincNS*>(derived->nsWindowController))
            if (auto* bar = c->widget() ? c->widget()->findChild<QProgressBar*>("workProgressBar") : nullptr)
                kv::qt::testing::pumpUntil([bar] { return !bar->isVisible(); }, 30000);
        ASSERT_NE(derived->window(), nullptr);
        const std::string title = derived->title;
        ASSERT_FALSE(title.empty());

        // An earlier run's export of the same name is open in a window of its
        // own: the panel proposes another name, in the source's folder.
        const std::string folder = std::filesystem::path(source).parent_path().string();
        const std::string earlier = folder + "/" + title + ".tif";
        std::filesystem::copy_file(source, earlier, std::filesystem::copy_options::overwrite_existing);
        const std::string earlierBytes = bytesOf(earlier);
        ASSERT_NE(openedAsTheUserOpensIt(earlier), nullptr) << earlier;
        derived->window()->show();

        TakesTheProposal panel("/nowhere");
        kdtest::UseAsCurrent<kv::PanelHost> inUse{panel};
        messageT tiff;
        tiff.code = 31084;  // File > Export > "TIFF..."
        EXPECT_EQ(derived->message(&tiff), 0) << lastErrorMessage();
        ASSERT_EQ(panel.seen.size(), 1u);
        EXPECT_EQ(panel.seen[0].directory.value_or(""), folder);
        EXPECT_EQ(panel.seen[0].defaultName, title + " 2.tif");
        const std::string written = panel.chosen[0];
        EXPECT_NE(written, earlier);
        EXPECT_TRUE(bytesOf(earlier) == earlierBytes) << "the open window's file is left as it was";
        EXPECT_NE(written, source);
        EXPECT_TRUE(bytesOf(source) == raw) << "the raw data is left as it was";
        EXPECT_EQ(firstPageByTifffile(written), shownPlane(*derived));

        // File > Export > "Kelv Desk format...": a data file of its own that
        // the program reads back as the window shows it.
        const std::vector<double> shown = shownPlane(*derived);
        messageT own;
        own.code = 31083;
        EXPECT_EQ(derived->message(&own), 0) << lastErrorMessage();
        ASSERT_EQ(panel.seen.size(), 2u);
        const std::string dataFile = panel.chosen[1];
        EXPECT_NE(dataFile, source);
        EXPECT_TRUE(bytesOf(source) == raw) << "the raw data is left as it was";
        BioImage* back = openedAsTheUserOpensIt(dataFile);
        ASSERT_NE(back, nullptr) << dataFile << ": " << lastErrorMessage();
        EXPECT_EQ(shownPlane(*back), shown) << dataFile;
    }

    // The source itself never proposes the file it was read from.
    TakesTheProposal panel(std::filesystem::path(source).parent_path().string());
    kdtest::UseAsCurrent<kv::PanelHost> inUse{panel};
    messageT tiff;
    tiff.code = 31084;
    EXPECT_EQ(image->message(&tiff), 0) << lastErrorMessage();
    ASSERT_EQ(panel.seen.size(), 1u);
    const std::string written = panel.chosen[0];
    EXPECT_NE(written, source);
    EXPECT_TRUE(bytesOf(source) == raw);
    EXPECT_EQ(firstPageByTifffile(written), shownPlane(*image));
}

// The z-compressed image starts from a display range of its own pixels (the
// maxima lie above most of its source plane's values), not its source's.
TEST(DerivedWindowExports, TheZCompressedImageShowsItsOwnRange)
{
    if (!haveTifffile())
        GTEST_SKIP() << "tifffile is not installed for " << kPython;
    dialogtesting::installDialogHosts();
    kv::qt::testing::NewWindowsClosed closeWhenDone;
    OwnPrefs prefs;
    kdtest::TempFolder temp;
    const std::string source = temp.path("zstack.tif");
    // Plane 1 from 100 to 3740, plane 2 from 4600 to 8240.
    ASSERT_EQ(kdtest::commandOutput(kPython + " -c 'import sys, numpy, tifffile; "
                                              "p = numpy.linspace(0, 3640, 16 * 16).reshape(16, 16); "
                                              "a = numpy.stack([100 + p, 4600 + p]).astype(numpy.uint16); "
                                              "tifffile.imwrite(sys.argv[1], a, imagej=True, metadata={\"axes\": \"ZYX\"}); "
                                              "print(1)' '" + source + "' 2>&1"),
              "1\n");
    auto* image = dynamic_cast<SeqImage*>(openedAsTheUserOpensIt(source));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->planeCount, 2);
    const std::set<windowT*> before = windowsNow();
    messageT z;
    z.code = 31133;
    ASSERT_EQ(image->message(&z), 0);
    BioImage* derived = nullptr;
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return (derived = newImage(before)) != nullptr; }, 10000));
    const std::vector<double> shown = shownPlane(*derived);
    ASSERT_FALSE(shown.empty());
    const DisplayRangeRecord* r = derived->displayRangeRecord(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->dispMin, *std::min_element(shown.begin(), shown.end()));
    EXPECT_EQ(r->dispMax, *std::max_element(shown.begin(), shown.end()));
    EXPECT_EQ(r->dispMin, 4600);
}
