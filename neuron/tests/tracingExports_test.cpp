// The exports of the tracing menu on the offscreen host: names and header
// lines, the neurites text on the clipboard and "to Excel" without Excel,
// the NeuronJ folder with its TIFF and ImageJ started on it, a NeuronJ
// tracing read back as a model, and the Sholl analysis of the traced model.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tests/PrefTestSupport.h"
#include "foundation/windowT.h"
#include "neuron/app/NeuronTracerWindowController.h"
#include "neuron/app/ShollBonfireResult.h"
#include "neuron/app/modelFiles.h"
#include "neuron/app/tracingTables.h"
#include "neuron/app/tracingExports.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/image/nsio.h"
#include "neuron/ns/src/model/nsmodel-io-swc.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/tests/nsTestSupport.h"
#include "neuron/tests/stubHostImage.h"
#include "platform/alertHost.h"
#include "platform/defaults.h"
#include "platform/host.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

namespace fs = std::filesystem;

// The image a window traces, as the exports see it; its record's model is
// the window's model written as SWC.
class ExportHost : public nstest::StubHostImage {
public:
    HWorkspace ws = nullptr;
    std::string file, dataId;
    nsint64 frames = 1;
    nsint32 channels = 1;
    double binning = 1, pixelSize = 0;
    bool syncFails = false;
    int redraws = 0;
    std::string swcPath;

    std::string filePath() override { return file; }
    std::string dataIdText() override { return dataId; }
    nsint64 frameCount() override { return frames; }
    nsint32 channelCount() override { return channels; }
    double horizontalBinning() override { return binning; }
    double pixelSizeUm() override { return pixelSize; }
    bool syncedModelText(nsint64, nsint64, std::string& text) override
    {
        if (syncFails)
            return false;
        NsSwcHeader header{};
        if (ns_is_error(ns_model_write_swc(workspace_filtered_model(ws), &header, swcPath.c_str(), 0)))
            return false;
        text = nstest::readText(swcPath);
        return true;
    }
    void redrawWindow() override { ++redraws; }
};

struct Setting {
    std::string key;
    Setting(std::string k, const std::string& value) : key(std::move(k))
    {
        kv::Defaults::standard()->setValue(key, kv::Value(value));
    }
    ~Setting() { kv::Defaults::standard()->setValue(key, kv::Value()); }
};

class TracingExports : public ::testing::Test {
protected:
    kdtest::TempFolder dir;
    windowT* w = nullptr;
    NeuronTracerDisplayWindow* c = nullptr;
    HWorkspace ws = nullptr;
    ExportHost image;
    kv::HeadlessAlertHost alerts;
    kv::AlertHost* oldAlerts = nullptr;

    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        alerts.setEcho(false);
        oldAlerts = kv::AlertHost::setCurrent(&alerts);
        ns_io_install_tiff_adapters();
        w = new windowT;
        c = new NeuronTracerDisplayWindow;
        ASSERT_EQ(w->loadNibWindow("NeuronTracerNS", c), 0);
        ws = c->workspace();
        ns_voxel_info(workspace_voxel_info(ws), 1, 1, 1);
        image.ws = ws;
        image.file = dir.path("cell.tif");
        image.swcPath = dir.path("record.swc");
        ws->host_image = &image;
        c->acquireControl();
    }
    void TearDown() override
    {
        ws->host_image = nullptr;
        delete w;
        kv::AlertHost::setCurrent(oldAlerts);
        kv::qt::testing::pumpEvents(10);
    }
    std::string clipboard()
    {
        kv::host::Pasteboard* pb = kv::host::host()->generalPasteboard();
        return pb && pb->hasText() ? pb->text() : std::string("<none>");
    }
    void setClipboard(const std::string& text)
    {
        kv::host::Pasteboard* pb = kv::host::host()->generalPasteboard();
        pb->clear();
        pb->write({kv::host::PasteboardWriter::ofText(text)});
    }
    void importCell(const std::string& text)
    {
        nstest::writeText(dir.path("in.swc"), text);
        import_swc(dir.path("in.swc").c_str());
    }
    // An 8 x 6 x 3 volume of value 10 y + x + 50 z with its projections.
    void makeVolume()
    {
        ASSERT_EQ(ns_image_create(&ws->volume, NS_PIXEL_LUM_U8, 8, 6, 3, 1), NS_NO_ERROR);
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x)
                    static_cast<nsuint8*>(ns_image_slice(&ws->volume, nssize(z)))[y * 8 + x] = nsuint8(10 * y + x + 50 * z);
        ws->roi.c1 = {0, 0, 0};
        ws->roi.c2 = {7, 5, 2};
        ws->applied_roi = ws->roi;
        ASSERT_EQ(workspace_allocate_projections(ws), NS_NO_ERROR);
        workspace_start_projections(ws);
        while (workspace_projections_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        workspace_stop_projections(ws);
    }
};

} // namespace

TEST(TracingExportNames, NeuronJFoldersAndHeaderLines)
{
    struct Case {
        nsint64 frames;
        nsint32 channels;
        nsint64 frame;
        nsint32 channel;
        const char* dataId;
        const char* folder;
        const char* tiff;
        const char* header;
    } cases[] = {
        {1, 1, 0, 0, "", "/d/cell.NeuronJ", "/d/cell.NeuronJ/cell.tif", "cell.tif "},
        {10, 3, 4, 1, "data id: A12", "/d/cell.fr5.ch2.NeuronJ", "/d/cell.fr5.ch2.NeuronJ/cell.fr5.ch2.tif",
         "cell.tif data id: A12 frame:5 chan:2"},
        {1, 2, 0, 1, "", "/d/cell.ch2.NeuronJ", "/d/cell.ch2.NeuronJ/cell.ch2.tif", "cell.tif  chan:2"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.folder);
        const NeuronJPaths p = neuronj_paths("/d/cell.tif", k.frames, k.channels, k.frame, k.channel);
        EXPECT_EQ(p.folder, k.folder);
        EXPECT_EQ(p.tiff, k.tiff);
        EXPECT_EQ(export_header_line("/d/cell.tif", k.dataId, k.frames, k.channels, k.frame, k.channel), k.header);
    }
    EXPECT_EQ(spines_clipboard_text("ID,X\n1,\"2,5\"\n"), "ID\tX\n1\t\"2\t5\"\n");
}

TEST_F(TracingExports, NeuritesGoToTheClipboardWithTheirHeaderAndExcelIsNotThere)
{
    importCell(nstest::forkedCell(1));
    ASSERT_EQ(menu_export(c, 31304), 0);
    const std::string swc = nstest::readText(image.swcPath);
    ASSERT_NE(swc.find("\n1 1 "), std::string::npos);
    EXPECT_EQ(clipboard(), "cell.tif  neurite\n" + swc);
    // "to Excel": the text stays on the clipboard, and Excel is not supported here.
    setClipboard("before");
    image.frames = 3;
    image.dataId = "data id: B7";
    EXPECT_EQ(menu_export(c, 31305), kStatusNotSupported);
    EXPECT_EQ(clipboard(), "cell.tif data id: B7 frame:1 neurite\n" + swc);

    // A record that cannot take the window's model is said; nothing changes.
    setClipboard("before");
    image.syncFails = true;
    EXPECT_EQ(menu_export(c, 31304), kStatusMessageStored);
    EXPECT_NE(lastErrorMessage().find("cannot be exported"), std::string::npos);
    EXPECT_EQ(clipboard(), "before");
}

TEST_F(TracingExports, NeuronJGetsTheRegionsProjectionAndImageJStartsOnIt)
{
    makeVolume();
    ws->applied_roi.c1 = {2, 1, 0};
    ws->applied_roi.c2 = {5, 3, 2};
    const std::string args = dir.path("args.txt"), java = dir.path("java"), jar = dir.path("ij.jar");
    nstest::writeText(jar, "jar");
    nstest::writeText(java, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + ".part'\nmv '" + args + ".part' '" + args + "'\n");
    ::chmod(java.c_str(), 0755);
    kdtest::ScopedEnv data{"XDG_DATA_HOME", dir.path("data").c_str()};
    Setting s1("javaProgram", java), s2("imageJJar", jar), s3("fijiProgram", dir.path("no-fiji"));
    ASSERT_EQ(menu_export(c, 31308), 0);
    const std::string tiff = dir.path("cell.NeuronJ/cell.tif");
    // ImageJ got the TIFF as its last argument.
    for (int i = 0; i < 500 && !fs::exists(args); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string given = nstest::readText(args);
    EXPECT_NE(given.find("-jar\n" + jar + "\n"), std::string::npos) << given;
    EXPECT_EQ(given.substr(given.rfind('\n', given.size() - 2) + 1), tiff + "\n");
    if (nstest::pythonHas("tifffile")) {
        const nstest::PythonRun py = nstest::runPython("read_tiff.py", {tiff});
        ASSERT_EQ(py.exitCode, 0) << py.out;
        std::string values;
        for (int y = 1; y <= 3; ++y)
            for (int x = 2; x <= 5; ++x)
                values += (values.empty() ? "" : " ") + std::to_string(10 * y + x + 100);
        EXPECT_EQ(py.out, "1 3 4 8 uint8\n" + values + "\n");
    }
    // Only the folder was added beside the image; an export into it again keeps its tracings.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path("")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"args.txt", "cell.NeuronJ", "data", "ij.jar", "java"}));
    nstest::writeText(dir.path("cell.NeuronJ/cell.ndf"), "kept");
    fs::remove(args);
    ASSERT_EQ(menu_export(c, 31308), 0);
    EXPECT_EQ(nstest::readText(dir.path("cell.NeuronJ/cell.ndf")), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path("cell.NeuronJ")), fs::directory_iterator()), 2);

    // Without ImageJ the export is written and ImageJ's absence is said.
    Setting missing("javaProgram", dir.path("no-java"));
    EXPECT_EQ(menu_export(c, 31308), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "ImageJ application must be installed in the Application folder!");
    EXPECT_TRUE(fs::exists(tiff));
}

TEST_F(TracingExports, NeuronJTracingsComeBackAsModelsInMicrometres)
{
    fs::create_directories(dir.path("cell.NeuronJ"));
    const std::string ndf = dir.path("cell.NeuronJ/cell.ndf");
    // A cell body (type 6) around (2, 2) and a process from it to x = 10.
    nstest::writeText(ndf, "// Tracing N1\n1\n6\n0\n0\n// Segment 1 of Tracing N1\n0\n0\n4\n0\n4\n4\n0\n4\n"
                           "// Tracing N2\n2\n2\n0\n0\n// Segment 1 of Tracing N2\n3\n2\n10\n2\n");
    image.binning = 2;
    image.pixelSize = 0.25;  // 1 / (2 x 0.25): pixels become half their number in micrometres
    ASSERT_EQ(menu_export(c, 31309), 0);
    NsModel* m = workspace_filtered_model(ws);
    ASSERT_EQ(ns_model_num_vertices(m), 3u);
    float largest = 0;
    for (nsmodelvertex v = ns_model_begin_vertices(m); v != ns_model_end_vertices(m); v = ns_model_vertex_next(v))
        largest = std::max(largest, ns_model_vertex(v)->position.x);
    EXPECT_FLOAT_EQ(largest, 5.0f);
    // A tracing without a cell body stops the import with its message.
    nstest::writeText(ndf, "// Tracing N2\n2\n2\n0\n0\n// Segment 1 of Tracing N2\n3\n2\n10\n2\n");
    EXPECT_EQ(menu_export(c, 31309), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "No cell body found.");
    EXPECT_EQ(ns_model_num_vertices(m), 3u);
    // Without the data file the message names the file looked for.
    fs::remove(ndf);
    EXPECT_EQ(menu_export(c, 31309), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "\"" + ndf + "\" cannot be opened: it does not exist.");
    EXPECT_EQ(ns_model_num_vertices(m), 3u);
}

TEST_F(TracingExports, ShollAnalysisOfTheTracedCellsKeepsOneRecord)
{
    KD_REQUIRE_TESTDATA(data);
    const bool numpy = nstest::pythonHas("numpy");
    ShollBonfireResult* first = nullptr;
    for (const char* cell : {"Nr5a1_471087815_m.swc", "Pvalb_469628681_m.swc", "Rorb_325404214_m.swc"}) {
        SCOPED_TRACE(cell);
        ns_model_clear(workspace_filtered_model(ws));
        import_swc((data + "/swc/" + cell).c_str());
        const int redraws = image.redraws;
        ASSERT_EQ(menu_export(c, 31310), 0);
        ASSERT_TRUE(c->bonfire());
        if (!first)
            first = c->bonfire();
        EXPECT_EQ(c->bonfire(), first);
        EXPECT_EQ(image.redraws, redraws + 1);
        ASSERT_EQ(c->bonfire()->distances.size(), 89u);
        EXPECT_DOUBLE_EQ(c->bonfire()->distances[2], 27.0);
        ASSERT_EQ(c->bonfire()->intersections[0][0].size(), 89u);
        if (numpy) {
            const nstest::PythonRun py = nstest::runPython("sholl_rings.py", {image.swcPath});
            ASSERT_EQ(py.exitCode, 0) << py.out;
            std::string ours;
            for (int n : c->bonfire()->intersections[0][0])
                ours += (ours.empty() ? "" : " ") + std::to_string(n);
            EXPECT_EQ(ours + "\n", py.out);
        }
    }
    // An empty model is named as "Sholl Analysis" names it and keeps the last results.
    const std::vector<int> kept = c->bonfire()->intersections[0][0];
    const std::int64_t nodes = c->bonfire()->nodes().count();
    ns_model_clear(workspace_filtered_model(ws));
    ASSERT_EQ(menu_export(c, 31310), 266);
    EXPECT_EQ(lastErrorMessage(), "No model origin detected. You must create a\nmodel before running Sholl Analysis.");
    EXPECT_EQ(c->bonfire(), first);
    EXPECT_EQ(c->bonfire()->intersections[0][0], kept);
    EXPECT_EQ(c->bonfire()->nodes().count(), nodes);
}

TEST_F(TracingExports, SpinesGoToTheClipboardTabSeparatedAndTheRadiusIsAskedAndKept)
{
    OwnPrefs prefs;
    const nstest::ConfigText config("[file-spines]\nid=true\nx=true\ny=true\n");
    ASSERT_TRUE(config.usable());
    NsModel* m = workspace_filtered_model(ws);
    for (NsPoint3f p : {NsPoint3f{1.5f, 2, 3}, NsPoint3f{4.25f, 5, 6}}) {
        nsspine s;
        ASSERT_EQ(ns_model_spines_add(m, &s, NS_TRUE), NS_NO_ERROR);
        ns_spine_set_position(s, &p);
    }
    ASSERT_EQ(menu_export(c, 31303), 0);
    const std::string text = clipboard();
    ASSERT_EQ(text.rfind("cell.tif  spine\n", 0), 0u) << text;
    const std::string table = text.substr(std::string("cell.tif  spine\n").size());
    EXPECT_EQ(table.find(','), std::string::npos);
    // The same table as "Save Spines..." writes it to a ".csv" file, each comma a tab.
    save_spines(dir.path("spines.csv").c_str(), 0);
    EXPECT_EQ(table, spines_clipboard_text(nstest::readText(dir.path("spines.csv"))));
    if (nstest::pythonHas("numpy")) {
        nstest::writeText(dir.path("clip.txt"), table);
        const nstest::PythonRun tab = nstest::runPython("read_table.py", {dir.path("clip.txt"), "tab"});
        const nstest::PythonRun csv = nstest::runPython("read_table.py", {dir.path("spines.csv"), "csv"});
        ASSERT_EQ(tab.exitCode, 0) << tab.out;
        EXPECT_EQ(tab.out, csv.out);
        EXPECT_EQ(tab.out, "ID X Y\n2 3\n0 1.5 2\n");
    }

    // With intensity: the radius asked shows the last one, 0 the first time.
    std::vector<std::pair<std::string, std::string>> asked;
    std::optional<std::string> answer = "0.8";
    tracing_text_input() = [&](const std::string& prompt, const std::string& shown) {
        asked.emplace_back(prompt, shown);
        return answer;
    };
    EXPECT_EQ(menu_export(c, 31307), kStatusNotSupported);
    EXPECT_EQ(clipboard().rfind("cell.tif  spine\n", 0), 0u);
    answer.reset();
    setClipboard("before");
    EXPECT_EQ(menu_export(c, 31307), 0);
    EXPECT_EQ(clipboard(), "before");
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"radius [µm]?", "0"}, {"radius [µm]?", "0.8"}}));
    EXPECT_FLOAT_EQ(float(Pref("neuronTracerSpineToExcelWithSpineIntensityRAdiusUm").doubleForKey(-1)), 0.8f);
    tracing_text_input() = nullptr;
}
