// The save-image and save-projections dialog: the names it previews, the
// questions it asks before replacing files or changing the bit depth, and a
// run on the offscreen host that writes a series tifffile reads back.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/wincNS.h"
#include "neuron/app/saveImageDialog.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/workspace_io.h"
#include "neuron/ns/src/image/nsio.h"
#include "neuron/tests/dialogTestSupport.h"
#include "neuron/tests/nsTestSupport.h"
#include "neuron/tests/stubHostImage.h"
#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

// Sets just the fields the file names depend on. The projections flag and the bit depths keep
// their defaults until a test sets them.
SaveDialogState state(const char* folder, const char* prefix, int type, bool series, bool zeroFill, long slices)
{
    SaveDialogState s;
    s.folder = folder;
    s.prefix = prefix;
    s.typeIndex = type;
    s.series = series;
    s.zeroFill = zeroFill;
    s.sliceCount = slices;
    return s;
}

TEST(SaveImageDialog, PreviewsAndNames)
{
    struct Case {
        SaveDialogState s;
        const char* preview;
        const char* firstOrSingle;
    };
    // Series is on here as well, so this case also shows that projections take precedence over the
    // series names.
    SaveDialogState projections = state("/data/", "cell", 0, true, true, 9);
    projections.projections = true;
    // The zero fill is one digit wider than the slice count: 9 slices start at 01 and 37 at 001.
    // Spaces around the prefix are dropped, a trailing slash on the folder makes no difference,
    // and an empty folder leaves the bare file name.
    const Case cases[] = {
        {state("/data", " cell ", 0, true, true, 9), "cell01.tif ... cell09.tif", "/data/cell01.tif"},
        {state("/data", "cell", 0, true, true, 37), "cell001.tif ... cell037.tif", "/data/cell001.tif"},
        {state("/data", "cell", 0, true, false, 37), "cell1.tif ... cell37.tif", "/data/cell1.tif"},
        {state("/data/", "cell", 1, false, true, 37), "cell.raw", "/data/cell.raw"},
        {state("", "cell", 1, false, true, 37), "cell.raw", "cell.raw"},
        {projections, "cell_xy.tif  cell_zy.tif  cell_xz.tif", "/data/cell_xy.tif"},
    };
    for (const Case& c : cases) {
        std::string preview;
        SaveDialogNames names;
        ASSERT_TRUE(save_dialog_names(c.s, &preview, &names)) << c.preview;
        EXPECT_EQ(preview, c.preview);
        // Projections must be tested first, because that case has series set too and would
        // otherwise be compared with names.first.
        const std::string first = c.s.projections ? names.xy : c.s.series ? names.first : names.single;
        EXPECT_EQ(first, c.firstOrSingle);
    }
    // A name that would reach 1024 bytes is refused.
    std::string preview = "kept";
    // The prefix and ".tif" alone come to 1020 + 4 = 1024 bytes, so the name is too long even
    // before the folder is added. The null third argument shows that a caller may ask for the
    // preview alone.
    EXPECT_FALSE(save_dialog_names(state("/data", std::string(1020, 'a').c_str(), 0, false, true, 1), &preview, nullptr));
    // A refused name leaves the caller's preview text as it was.
    EXPECT_EQ(preview, "kept");
}

TEST(SaveImageDialog, ReplaceAndBitDepthQuestions)
{
    SaveDialogState p = state("/d", "cell", 0, true, true, 5);
    p.projections = true;
    SaveDialogNames n;
    ASSERT_TRUE(save_dialog_names(p, nullptr, &n));
    std::set<std::string> existing{"/d/cell_xz.tif"};
    // The set is captured by reference, so later changes to it are seen by the same function
    // object and no real file is needed.
    auto exists = [&](const std::string& f) { return existing.count(f) > 0; };
    EXPECT_EQ(save_dialog_replace_question(p, n, exists), "/d/cell_xz.tif already exists.\nDo you want to replace it?");
    existing.insert("/d/cell_xy.tif");
    // With two files in the way the wording turns plural, and they are listed in the order xy, xz,
    // not in the order they were added.
    EXPECT_EQ(save_dialog_replace_question(p, n, exists),
              "/d/cell_xy.tif and\n/d/cell_xz.tif already exist.\nDo you want to replace them?");

    SaveDialogState s = state("/d", "cell", 0, true, true, 37);
    ASSERT_TRUE(save_dialog_names(s, nullptr, &n));
    // The two projection files are still in the set, but they are not names of this series, so no
    // question is asked.
    EXPECT_EQ(save_dialog_replace_question(s, n, exists), "");
    // Slice 5 is neither the first nor the last of the 37, so checking only the two ends that the
    // question names would miss it.
    existing = {"/d/cell005.tif"};
    EXPECT_EQ(save_dialog_replace_question(s, n, exists),
              "One or more files in the series from\n/d/cell001.tif to\n/d/cell037.tif already exists.\nDo you want "
              "to replace them?");
    s.series = false;
    // The names have to be built again after series changes, since the question is made from them
    // as well as from the state.
    ASSERT_TRUE(save_dialog_names(s, nullptr, &n));
    existing = {"/d/cell.tif"};
    EXPECT_EQ(save_dialog_replace_question(s, n, exists), "/d/cell.tif already exists.\nDo you want to replace it?");

    // Both numbers are indexes into the depth choices, not bit counts: 0 is 8 bits, 1 is 12 bits
    // and 2 is 16 bits.
    struct Depth {
        int have, want;
        const char* question;
    };
    const Depth depths[] = {
        {2, 2, ""},
        {2, 1,
         "Decreasing bit depth from 16 bits to 12 bits.\n\nThis will result in a loss of information.\nAre you sure you "
         "want to proceed?\n"},
        {2, 0,
         "Decreasing bit depth from 16 bits to 8 bits.\n\nThis will result in a smaller file size, but with a loss of "
         "information.\nAre you sure you want to proceed?\n"},
        {0, 2,
         "Increasing bit depth from 8 bits to 16 bits.\n\nThis will result in a larger file size with no gain in "
         "information.\nAre you sure you want to proceed?\n"},
    };
    for (const Depth& d : depths) {
        s.imageBitsIndex = d.have;
        s.chosenBitsIndex = d.want;
        // Needed on every pass after the first, because the end of the loop body leaves the flag
        // on and that would silence the question.
        s.projections = false;
        EXPECT_EQ(save_dialog_bit_depth_question(s), d.question);
        s.projections = true;  // projections never ask about the depth
        EXPECT_EQ(save_dialog_bit_depth_question(s), "");
    }
}

// ---- the dialog on the offscreen host ----

using nstest::dialog;
using nstest::steps;
using nstest::tagged;
using nstest::typeInto;

// Selects an entry as a user would. Qt sends activated only for a user's choice, not for
// setCurrentIndex, so it is emitted by hand for the dialog to react. A missing box ends this
// helper only, not the calling test.
void choose(const char* name, int tag, int index)
{
    QComboBox* c = tagged<QComboBox>(name, tag);
    ASSERT_TRUE(c) << tag;
    c->setCurrentIndex(index);
    Q_EMIT c->activated(index);
}

std::string label(const char* name, int tag)
{
    QLabel* l = tagged<QLabel>(name, tag);
    // A missing label gives a text that no expected preview matches, so the comparison fails
    // instead of the test crashing on a null pointer.
    return l ? l->text().toStdString() : "<none>";
}

// Gives every test a temporary folder, a workspace holding a small 16-bit volume read from a file
// there, and an alert host that records alerts and answers them from a queue. Tests queue the
// answers and the dialog steps first, then call the save command, which works through them.
class SaveImageDialogRun : public kdtest::TempFolderTest {
protected:
    _WorkspaceResource ws{};
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    kv::AlertHost* keptAlerts = nullptr;
    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        wincNS::installAsDefaultController();
        ns_io_install_tiff_adapters();
        ns_io_install_raw_adapters();
        // The previous host is kept so that TearDown can put it back. The headless one is shared
        // between tests, hence the clearing below.
        keptAlerts = kv::AlertHost::setCurrent(&alerts);
        alerts.setEcho(false);
        alerts.clear();
        // The remembered folder outlives a dialog run, so without this a test could start in the
        // folder of the one before.
        save_dialog_forget_folder();
        ASSERT_EQ(workspace_construct(&ws, nullptr), NS_NO_ERROR);
        // A 16-bit stack of 6 x 5 x 3 whose values need all 16 bits.
        NsImage image;
        ns_image_construct(&image);
        // The image borrows the workspace's procedure tables, so the workspace has to be
        // constructed before this point.
        ns_image_set_pixel_proc_db(&image, &ws.pixel_proc_db);
        ns_image_set_io_proc_db(&image, &ws.io_proc_db);
        ASSERT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U16, 6, 5, 3, 1), NS_NO_ERROR);
        // The largest value is 20000 * 2 + 100 * 29 = 42900, which fits in 16 bits but is above
        // 32767, so the top bit is in use.
        for (nssize z = 0; z < 3; ++z)
            for (nssize i = 0; i < 30; ++i)
                static_cast<nsuint16*>(ns_image_slice(&image, z))[i] = nsuint16(20000 * z + 100 * i);
        const std::string source = path("source.tif");
        // The stack goes through a file, not straight into the workspace, so that the workspace
        // has a source path from which the dialog can take its starting folder.
        ASSERT_EQ(ns_image_write_tiff(&image, nullptr, source.c_str(), NS_PIXEL_UNSUPPORTED, nullptr), NS_NO_ERROR);
        ns_image_destruct(&image);
        // The request below is given no path, so the name must be in the workspace before the read
        // job runs.
        std::snprintf(ws.file_name, sizeof ws.file_name, "%s", source.c_str());
        WorkspaceReadRequest r{};
        r.is_3d = 1;
        r.workspace = &ws;
        ASSERT_EQ(gui_progress_run(nullptr, nullptr, workspace_read_job, &r, nullptr, nullptr), 0);
        // The depth question depends on the volume still being 16-bit after the read.
        ASSERT_EQ(ns_image_pixel_type(&ws.volume), NS_PIXEL_LUM_U16);
    }
    void TearDown() override
    {
        workspace_destruct(&ws);
        // Work still queued runs here, while the headless alert host is current and before the
        // former one returns.
        kv::dispatch::drainMainQueue();
        kv::AlertHost::setCurrent(keptAlerts);
    }
};

TEST_F(SaveImageDialogRun, WritesTheSeriesIntoTheChosenFolderAfterTheDepthQuestion)
{
    const char* n = "DLG_INTEGRATION";
    const std::string out = path("out");
    std::filesystem::create_directory(out);
    // Kept to check that saving into another folder leaves the process's working directory alone.
    const std::filesystem::path here = std::filesystem::current_path();
    alerts.pushResponse(kv::kAlertFirstButtonReturn + 1);  // No to the depth question: the dialog stays
    alerts.pushResponse(kv::kAlertFirstButtonReturn);      // then Yes
    // The steps are handed over before save_image is called, because they act on the dialog while
    // that call is running.
    steps({[&] {
               // The first run starts in the image's folder.
               EXPECT_EQ(tagged<QLineEdit>(n, 1022)->text().toStdString(), dir.string());
               typeInto(n, 1022, QString::fromStdString(out));
           },
           [&] { typeInto(n, 1024, " cell "); },
           [&] {
               // The volume has 3 slices, so the numbers have two digits, and the spaces typed
               // around the prefix do not show.
               EXPECT_EQ(label(n, 1030), "cell01.tif ... cell03.tif");
               choose(n, 1028, 0);  // 8-bit
           },
           [&] { nstest::press(n, 1); },
           [&] {
               EXPECT_TRUE(dialog(n)) << "No keeps the dialog open";
               nstest::press(n, 1);
           }});
    save_image(nullptr, &ws);
    EXPECT_EQ(std::filesystem::current_path(), here);
    const auto records = alerts.records();
    ASSERT_EQ(records.size(), 2u);
    // rfind with position 0 returns 0 only when the message begins with this text, so the rest of
    // the wording is left open.
    EXPECT_EQ(records[0].request.message.rfind("Decreasing bit depth from 16 bits to 8 bits.", 0), 0u);
    for (const char* f : {"cell01.tif", "cell02.tif", "cell03.tif"})
        EXPECT_TRUE(std::filesystem::exists(out + "/" + f)) << f;
    if (nstest::pythonHas("tifffile")) {
        // The shape is rows first, so (5, 6) is a slice 6 wide and 5 high, and uint8 shows that
        // the 16-bit values were really converted. Where tifffile is not installed this check is
        // skipped.
        const kdtest::ChildRun py = kdtest::runChild(
            {"/usr/bin/python3", "-c",
             "import sys, tifffile\n"
             "a = tifffile.imread(sys.argv[1])\n"
             "print(a.dtype, a.shape)\n",
             out + "/cell02.tif"});
        EXPECT_EQ(py.exitCode, 0);
        EXPECT_EQ(py.out, "uint8 (5, 6)\n");
    }

    // The next run remembers folder and prefix; a file in the way is asked
    // about, and No to it writes nothing.
    const auto before = std::filesystem::last_write_time(out + "/cell01.tif");
    alerts.clear();
    alerts.pushResponse(kv::kAlertFirstButtonReturn + 1);
    steps({[&] {
               EXPECT_EQ(tagged<QLineEdit>(n, 1022)->text().toStdString(), out);
               // The prefix is remembered as typed, spaces included; they are dropped only when
               // the file names are made.
               EXPECT_EQ(tagged<QLineEdit>(n, 1024)->text().toStdString(), " cell ");
               nstest::press(n, 1);
           },
           [&] { nstest::press(n, 2); }});
    save_image(nullptr, &ws);
    // A single record means that No to the replace question ended the attempt before anything else
    // was asked. The dialog stays open, and button 2 then closes it.
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records()[0].request.message.rfind("One or more files in the series from\n", 0), 0u);
    EXPECT_EQ(std::filesystem::last_write_time(out + "/cell01.tif"), before);
}

// A sequence channel has no file of its own: the dialog starts in the folder
// of the sequence's file, with the file's base name as the prefix (the name of
// a sequence never saved), in both dialogs.
struct SequenceFile : nstest::StubHostImage {
    // An empty path stands for a sequence that was never saved; the title then supplies the
    // prefix.
    std::string path, title;
    std::string filePath() override { return path; }
    std::string name() override { return title; }
};

TEST_F(SaveImageDialogRun, ASequenceChannelStartsInTheSequencesFolderWithItsName)
{
    // In the first case the prefix comes from the path and not from the title "live.seq". A null
    // folder means that the starting folder is not checked.
    const struct {
        const char* path;
        const char* folder;
        const char* prefix;
        const char* preview;
    } cases[] = {
        {"/data/run 3/cell.kvseq", "/data/run 3", "cell", "cell_xy.tif  cell_zy.tif  cell_xz.tif"},
        {"", nullptr, "live", "live_xy.tif  live_zy.tif  live_xz.tif"},
    };
    for (const auto& k : cases) {
        for (const bool projections : {false, true}) {
            // Otherwise the folder remembered from the previous pass could hide the one worked out
            // from the sequence.
            save_dialog_forget_folder();
            SequenceFile sequence;
            sequence.path = k.path;
            sequence.title = "live.seq";
            // SetUp left the path of source.tif here, and a sequence channel has no file of its
            // own.
            ws.file_name[0] = '\0';
            ws.host_image = &sequence;
            const char* n = projections ? "SAVE_PROJECTIONS" : "DLG_INTEGRATION";
            std::string folder, prefix, preview;
            // The texts are copied out while the dialog is open and compared after the command has
            // returned.
            steps({[&] {
                       folder = tagged<QLineEdit>(n, 1022)->text().toStdString();
                       prefix = tagged<QLineEdit>(n, 1024)->text().toStdString();
                       preview = label(n, 1030);
                   },
                   [&] { nstest::press(n, 2); }});
            if (projections)
                save_projections(nullptr, &ws);
            else
                save_image(nullptr, &ws);
            // The sequence is a local of this pass, so the workspace must let go of it before it
            // is destroyed.
            ws.host_image = nullptr;
            // Also keeps a null pointer from being compared with a std::string.
            if (k.folder) {
                EXPECT_EQ(folder, k.folder);
            }
            EXPECT_EQ(prefix, k.prefix) << k.path;
            if (projections) {
                EXPECT_EQ(preview, k.preview);
            }
        }
    }
}

TEST_F(SaveImageDialogRun, ProjectionsGoIntoTheFolderWithoutADepthQuestion)
{
    const char* n = "SAVE_PROJECTIONS";
    ASSERT_EQ(workspace_allocate_projections(&ws), NS_NO_ERROR);
    // The projections are computed in the background, so the test waits for them to finish before
    // stopping them and opening the dialog.
    workspace_start_projections(&ws);
    while (workspace_projections_running())
        std::this_thread::yield();
    workspace_stop_projections(&ws);
    steps({[&] { typeInto(n, 1024, "p"); },
           [&] { choose(n, 1025, 1); },
           [&] {
               EXPECT_EQ(label(n, 1030), "p_xy.raw  p_zy.raw  p_xz.raw");
               nstest::press(n, 1);
           }});
    save_projections(nullptr, &ws);
    EXPECT_TRUE(alerts.records().empty());
    // A raw file has no header, so its size is the pixel count at one byte each: 30, 15 and 18
    // bytes for the 6 x 5 x 3 stack, although the volume itself is 16-bit.
    EXPECT_EQ(std::filesystem::file_size(path("p_xy.raw")), 6u * 5);
    EXPECT_EQ(std::filesystem::file_size(path("p_zy.raw")), 3u * 5);
    EXPECT_EQ(std::filesystem::file_size(path("p_xz.raw")), 6u * 3);
}

// Either command whose file cannot be written says so in a critical alert.
TEST_F(SaveImageDialogRun, AWriteThatFailsSaysSo)
{
    ASSERT_EQ(workspace_allocate_projections(&ws), NS_NO_ERROR);
    workspace_start_projections(&ws);
    while (workspace_projections_running())
        std::this_thread::yield();
    workspace_stop_projections(&ws);
    // An ordinary file is typed in as the folder, so a path such as plain/cell.tif cannot be
    // created under it and the write has to fail.
    const std::string plain = path("plain");
    kdtest::writeFileBytes(plain, std::vector<std::uint8_t>{'x'});
    for (const bool projections : {false, true}) {
        SCOPED_TRACE(projections ? "projections" : "image");
        save_dialog_forget_folder();
        alerts.clear();
        const char* n = projections ? "SAVE_PROJECTIONS" : "DLG_INTEGRATION";
        steps({[&] { typeInto(n, 1022, QString::fromStdString(plain)); },
               [&] { typeInto(n, 1024, "cell"); },
               [&] { nstest::press(n, 1); }});
        if (projections)
            save_projections(nullptr, &ws);
        else
            save_image(nullptr, &ws);
        const auto records = alerts.records();
        // The failure is the only alert: with the depth choice left alone, the 16-bit image raises
        // no depth question first.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].request.style, 2);
        EXPECT_EQ(records[0].request.title, "NeuronTracer");
        EXPECT_FALSE(records[0].request.message.empty());
    }
}

} // namespace
