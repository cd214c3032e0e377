// The model files of a tracing window on the offscreen host: the first Save
// Neurites runs the panel and the header dialog, the next saves without
// either; a cancelled dialog or a foreign extension writes nothing; imports
// adjust coordinates from the configuration, refuse a bad file whole and
// report duplicate nodes; the four reference cells survive import, save and
// import again as networkx and NEURON see them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/windowT.h"
#include "neuron/app/NeuronTracerWindowController.h"
#include "neuron/app/modelFiles.h"
#include "neuron/app/tracingMenus.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/model/nsmodel-io-swc.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/tests/dialogTestSupport.h"
#include "neuron/tests/nsTestSupport.h"
#include "platform/alertHost.h"
#include "platform/panels.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

// Works a real tracing window through menu commands and import calls, with scripted hosts standing
// in for the file panels and alerts and recording what was asked. Commands run their dialogs
// before they return, so the answers (a panel choice, an alert response, dialog steps) are queued
// ahead of the command. Outcomes are read from the window's model, model_file_state(), the status
// line and the written files, which are also read back by the program's own reader and, where
// installed, by Python tools. The save names are reached without naming a window, so the fixture
// resets them for each test.
constexpr const char* kDialog = "SWC_DIALOG";

// The shape of a model in four numbers, compared as a whole to see whether a cell survived a trip
// through a file.
struct Counts {
    nssize nodes = 0, roots = 0, tips = 0, branches = 0;
    bool operator==(const Counts&) const = default;
};
// Goes by the number of edges at each node. In a Y of an origin, a fork and two ends, the fork has
// three edges and counts as a branch, the ends are tips, and the origin, though it has one edge,
// is not a tip. An origin with more than two edges does count as a branch.
Counts countsOf(NsModel* m)
{
    Counts c{ns_model_num_vertices(m), ns_model_num_origins(m), 0, 0};
    for (nsmodelvertex v = ns_model_begin_vertices(m); v != ns_model_end_vertices(m); v = ns_model_vertex_next(v)) {
        const nssize d = ns_model_vertex_num_edges(v);
        c.tips += d == 1 && !ns_model_vertex_is_origin(v);
        c.branches += d > 2;
    }
    return c;
}

// One window per test, with its own temporary folder. The panel and alert hosts are members, so
// they must be taken out of use before the fixture goes away.
class ModelFiles : public ::testing::Test {
protected:
    kdtest::TempFolder dir;
    windowT* w = nullptr;
    NeuronTracerDisplayWindow* c = nullptr;
    HWorkspace ws = nullptr;
    kv::ScriptedPanelHost panels;
    kv::HeadlessAlertHost alerts;
    kv::PanelHost* oldPanels = nullptr;
    kv::AlertHost* oldAlerts = nullptr;

    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        wincNS::installAsDefaultController();
        // The scripted hosts are in place before the window exists, so that nothing it asks while
        // loading reaches another host. The former ones are kept for TearDown.
        oldPanels = kv::PanelHost::setCurrent(&panels);
        alerts.setEcho(false);
        oldAlerts = kv::AlertHost::setCurrent(&alerts);
        w = new windowT;
        c = new NeuronTracerDisplayWindow;
        ASSERT_EQ(w->loadNibWindow("NeuronTracerNS", c), 0);
        ws = c->workspace();
        ns_voxel_info(workspace_voxel_info(ws), 1, 1, 1);
        // The import calls and app_command() name no window, so the one under test takes control
        // before they are used.
        c->acquireControl();
        // The save name comes from an image name with its extension cut off: cell.TIF in the
        // temporary folder makes "cell" the proposed name, and that folder the one the panel opens
        // in.
        reset_save_names((dir.path("cell") + ".TIF").c_str());
    }
    // The window goes first, while the hosts it was made under are still in use; then the former
    // hosts are put back.
    void TearDown() override
    {
        delete w;
        kv::PanelHost::setCurrent(oldPanels);
        kv::AlertHost::setCurrent(oldAlerts);
        kv::qt::testing::pumpEvents(10);
    }
    // Asked for anew at every use instead of being kept in the fixture.
    NsModel* model() { return workspace_filtered_model(ws); }
    std::string file(const std::string& name, const std::string& text)
    {
        const std::string p = dir.path(name);
        nstest::writeText(p, text);
        return p;
    }
    // A status line with too few parts gives an empty string, so a check against "" holds both for
    // a missing part and for an empty one.
    std::string slot(int i) { return c->statusBarText().size() > size_t(i) ? c->statusBarText()[size_t(i)] : ""; }
};

TEST_F(ModelFiles, FirstSaveRunsThePanelAndTheHeaderDialogTheNextSavesAtOnce)
{
    import_swc(file("in.swc", nstest::forkedCell(1)).c_str());
    ASSERT_EQ(ns_model_num_vertices(model()), 4u);
    const std::string out = dir.path("cell.swc");
    // Both the panel's choice and the dialog's steps must be queued here, because app_command()
    // below returns after the whole save is done.
    panels.choose(out);
    nstest::steps({[] {
                       // The defaults are shown; the user names the creature and keeps sectioning on.
                       ASSERT_TRUE(nstest::dialog(kDialog));
                       EXPECT_EQ(nstest::tagged<QLineEdit>(kDialog, 1027)->text().toStdString(), "NeuronTracer 0.9.92");
                       EXPECT_EQ(nstest::tagged<QLineEdit>(kDialog, 1018)->text().toStdString(), "1.0 1.0 1.0");
                       EXPECT_TRUE(nstest::tagged<QCheckBox>(kDialog, 1117)->isChecked());
                       nstest::typeInto(kDialog, 1028, "rat");
                   },
                   [] { nstest::press(kDialog, 1); }});
    app_command(40032, 0);
    ASSERT_EQ(panels.seen().size(), 1u);
    const kv::PanelOptions o = panels.seen()[0];
    EXPECT_EQ(o.title, "Save Neurites");
    EXPECT_EQ(o.message, "Use \".swc\" or \".hoc\" as an extension.");
    EXPECT_EQ(o.defaultName, "cell");
    // dir.path("") ends in a slash and the panel's directory does not, hence the one added for the
    // comparison.
    EXPECT_EQ(o.directory.value_or("") + "/", dir.path(""));
    const std::string text = nstest::readText(out);
    char today[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
    for (const std::string& line : std::vector<std::string>{"# ORIGINAL_SOURCE NeuronTracer 0.9.92\n", "# CREATURE rat\n",
                                   "# SHINKAGE_CORRECTION 1.0 1.0 1.0\n", "# VERSION_NUMBER 1.0\n",
                                   std::string("# VERSION_DATE ") + today + "\n", "# SCALE 1.0 1.0 1.0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(slot(1), "cell.swc");
    EXPECT_TRUE(model_file_state().saved);

    // An import: the status line names the file read, no longer the one saved before.
    const std::string more = file("more.swc", nstest::forkedCell(1));
    import_swc(more.c_str());
    EXPECT_EQ(slot(0), "Imported " + more);
    EXPECT_EQ(slot(1), "");
    // A second save: no panel, no dialog (one would fail the test), the model as it is now.
    nstest::steps({[] {
        if (nstest::dialog(kDialog)) {
            ADD_FAILURE() << "the header dialog ran again";
            nstest::press(kDialog, 2);
        }
    }});
    app_command(40032, 0);
    // With no dialog to run the queued step, the event loop is turned here so that its check takes
    // place within this test.
    kv::qt::testing::pumpEvents(60);
    EXPECT_EQ(panels.seen().size(), 1u);
    Counts again;
    {
        NsModel back;
        ns_model_construct(&back);
        // Read with the plain SWC reader into a model of its own, so the count comes from the file
        // and not from the window.
        ASSERT_EQ(ns_model_read_swc(&back, nullptr, out.c_str(), 0, nullptr), 0u);
        again = countsOf(&back);
        ns_model_destruct(&back);
    }
    // An import adds to the model: four nodes from the first file and four from the second.
    EXPECT_EQ(again.nodes, 8u);
    // The header typed for the first save is kept and written again, though its dialog did not
    // run.
    EXPECT_NE(nstest::readText(out).find("# CREATURE rat\n"), std::string::npos);
    EXPECT_EQ(slot(0), "Saved " + out);
    EXPECT_EQ(slot(1), "cell.swc");
    // "Save Neurites As..." asks again.
    panels.cancel();
    app_command(40256, 0);
    EXPECT_EQ(panels.seen().size(), 2u);
    // The cancelled panel must leave the file of the last save as the current one.
    EXPECT_EQ(model_file_state().neuriteFile, out);
}

TEST_F(ModelFiles, CancelledDialogsAndOtherExtensionsWriteNothing)
{
    import_swc(file("in.swc", nstest::forkedCell(1)).c_str());
    // The three ways out of a save: the header dialog cancelled after a good name, a name with an
    // extension that is not a model's, and the panel itself cancelled.
    struct Case {
        const char* chosen;  // none: the panel is cancelled
        bool dialogShows;
    } cases[] = {{"cell.swc", true}, {"cell.txt", false}, {nullptr, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.chosen ? k.chosen : "cancel");
        if (k.chosen)
            panels.choose(dir.path(k.chosen));
        else
            panels.cancel();
        bool shown = false;
        nstest::steps({[&] {
            if (nstest::dialog(kDialog)) {
                shown = true;
                nstest::press(kDialog, 2);
            }
        }});
        app_command(40256, 0);
        // The step holds a reference to "shown", so it has to run before this pass of the loop
        // ends, also when no dialog came up.
        kv::qt::testing::pumpEvents(60);
        EXPECT_EQ(shown, k.dialogShows);
        if (k.chosen) {
            EXPECT_FALSE(std::filesystem::exists(dir.path(k.chosen)));
        }
        EXPECT_FALSE(model_file_state().saved);
        // Still the name set by the fixture: a choice that led to no file must not become the
        // current file.
        EXPECT_EQ(model_file_state().neuriteFile, dir.path("cell"));
        EXPECT_EQ(slot(1), "");
    }
}

TEST_F(ModelFiles, AModelOfUnknownFunctionAsksBeforeItIsSaved)
{
    // A model built by hand, two nodes joined by an edge with the first as origin; no function
    // type is set on them, which is what brings up the question.
    nsmodelvertex a, b;
    ASSERT_EQ(ns_model_add_vertex(model(), &a), NS_NO_ERROR);
    ASSERT_EQ(ns_model_add_vertex(model(), &b), NS_NO_ERROR);
    ns_model_vertex(b)->position = NsPoint3f{5, 0, 0};
    ASSERT_EQ(ns_model_vertex_add_edge(a, b, nullptr, nullptr), NS_NO_ERROR);
    ASSERT_EQ(ns_model_add_origin(model(), a, nullptr), NS_NO_ERROR);
    alerts.pushResponse(kv::kAlertSecondButtonReturn);  // No
    app_command(40032, 0);
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_NE(alerts.records()[0].request.message.find("still has a function\ntype of \"unknown\""), std::string::npos);
    // The refusal has to end the command before the panel, not after a file has been chosen.
    EXPECT_TRUE(panels.seen().empty());
    // Yes goes on to the panel; a HOC file needs no header.
    panels.choose(dir.path("cell.hoc"));
    app_command(40032, 0);
    EXPECT_EQ(panels.seen().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir.path("cell.hoc")));
}

TEST_F(ModelFiles, ImportAdjustsByTheConfigurationGroupsOnly)
{
    const std::string swc = file("one.swc", "1 1 10 20 30 2 -1\n2 3 10 40 30 1 1\n");
    // The expected values are those of the file's first node, at 10, 20, 30 with radius 2. A
    // shrinkage of 10 percent is undone by 100 / 90, so x becomes 11.111; the radius takes the
    // mean of two factors, (1.111 + 1) / 2 = 1.0556, and becomes 2.111. A translation is added, 10
    // + 1.5 = 11.5 and 20 - 2 = 18, and leaves the radius alone.
    struct Case {
        const char* config;
        double x, y, z, r;
    } cases[] = {
        {"[other]\nx=1\n", 10, 20, 30, 2},
        {"[shrinkage]\nx=10\ny=0\nz=0\n", 10, 20, 30, 2},  // no translate group: nothing applies
        {"[shrinkage]\nx=10\ny=0\nz=0\n[translate]\nx=0\ny=0\nz=0\n", 10 * 100.0 / 90, 20, 30,
         2 * (100.0 / 90 + 1) / 2},
        {"[shrinkage]\nx=0\ny=0\nz=0\n[translate]\nx=1.5\ny=-2\nz=0\n", 11.5, 18, 30, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.config);
        const SwcImportAdjust a = swc_import_adjust(file("config", k.config).c_str());
        NsModel m;
        ns_model_construct(&m);
        // The 3 is the file number, found again on the node below; the import also marks the nodes
        // it makes as manual.
        ASSERT_EQ(import_swc_model(&m, swc.c_str(), a, 3, nullptr), 0u);
        nsmodelvertex root = ns_model_origin_vertex(ns_model_begin_origins(&m));
        const NsModelVertex* v = ns_model_vertex(root);
        EXPECT_NEAR(v->position.x, k.x, 1e-4);
        EXPECT_NEAR(v->position.y, k.y, 1e-4);
        EXPECT_NEAR(v->position.z, k.z, 1e-4);
        EXPECT_NEAR(v->radius, k.r, 1e-4);
        EXPECT_EQ(v->file_number, 3);
        EXPECT_TRUE(ns_model_vertex_is_manual(root));
        ns_model_destruct(&m);
    }
}

TEST_F(ModelFiles, ABadFileIsRefusedWholeWithItsLine)
{
    import_swc(file("in.swc", nstest::forkedCell(1)).c_str());
    ASSERT_EQ(ns_model_num_vertices(model()), 4u);
    // Drops anything recorded so far, so that the single record expected below belongs to the bad
    // file.
    alerts.clear();
    // Line 4 names a parent that comes later.
    import_swc(file("bad.swc", "# cell\n1 1 0 0 0 5 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 7\n").c_str());
    // The bad file's first two nodes are well formed, yet neither is added: the model keeps the
    // four it had.
    EXPECT_EQ(ns_model_num_vertices(model()), 4u);
    ASSERT_EQ(alerts.records().size(), 1u);
    const std::string message = alerts.records()[0].request.message;
    EXPECT_NE(message.find("line 4."), std::string::npos) << message;
    EXPECT_NE(message.find(ns_error_string(ns_error_inval())), std::string::npos) << message;
    EXPECT_EQ(alerts.records()[0].request.style, 2);
}

TEST_F(ModelFiles, DuplicateNodesArePrintedPerOrderedPairAndKept)
{
    // Has to exist before the import, whose printed output it collects.
    nstest::PrintedText printed;
    // Nodes 2, 3 and 4 lie at one place (-0 and 0 alike); node 5 elsewhere.
    import_swc(file("dup.swc", "1 1 0 0 0 5 -1\n2 3 1 2 0 1 1\n3 3 1 2 -0 1 2\n4 3 1 2 0 1 3\n5 3 1 3 0 1 4\n").c_str());
    EXPECT_EQ(ns_model_num_vertices(model()), 5u);
    const std::string text = printed.take();
    nssize lines = 0;
    // The text searched for stops before z, since -0 and 0 print differently. Moving on by one
    // after a hit keeps find() from returning the same place again.
    for (std::size_t p = 0; (p = text.find("duplicate vertex detected 1.000000,2.000000,", p)) != std::string::npos; ++p)
        ++lines;
    // Three nodes at one place make 3 x 2 = 6 ordered pairs: each is reported once against each of
    // the two others.
    EXPECT_EQ(lines, 6u) << text;
    // Nodes 2, 3 and 4 are joined by edges of no length, but they remain distinct nodes, so none
    // of these edges is a loop.
    EXPECT_EQ(text.find("self-loop detected"), std::string::npos);
    EXPECT_EQ(text.find("duplicate edge detected"), std::string::npos);
    EXPECT_NE(text.find("begin ns_model_clean_dup_edges()"), std::string::npos);
    EXPECT_NE(text.find("applying SHRINKAGE 0.000000%, 0.000000%, 0.000000%"), std::string::npos);
}

TEST_F(ModelFiles, ReferenceCellsImportSaveAndImportAgainAsOtherReadersSeeThem)
{
    KD_REQUIRE_TESTDATA(data);
    // What the readers must find in each cell. In all four rows the sections are the tips plus the
    // branches, as in 21 + 17 = 38, which is a quick check when a row is changed.
    struct Ref {
        const char* file;
        nssize nodes, tips, branches;
        int sections;
        double length;
    } refs[] = {
        {"Nr5a1_471087815_m.swc", 1531, 21, 17, 38, 1902.479},
        {"Pvalb_469628681_m.swc", 1247, 23, 19, 42, 1515.369},
        {"Rorb_325404214_m.swc", 2191, 34, 30, 64, 2637.504},
        {"Scnn1a_473845048_m.swc", 3783, 66, 57, 123, 4725.886},
    };
    // A missing Python module leaves out its own checks; the import, save and import again are
    // tested regardless.
    const bool networkx = nstest::pythonHas("networkx"), neuron = nstest::pythonHas("neuron");
    for (const Ref& r : refs) {
        SCOPED_TRACE(r.file);
        // Imports add up, so the cell before has to be cleared or its nodes would be counted too.
        ns_model_clear(model());
        import_swc((data + "/swc/" + r.file).c_str());
        const Counts first = countsOf(model());
        EXPECT_EQ(first, (Counts{r.nodes, 1, r.tips, r.branches}));
        const std::string out = dir.path(std::string("saved_") + r.file);
        NsSwcHeader header{};
        swc_header_defaults(&header);
        // Written directly with the default header, which needs neither panel nor dialog.
        ASSERT_EQ(write_model_file(out.c_str(), MODEL_FILE_SWC, &header, true), 0u);
        NsModel back;
        ns_model_construct(&back);
        // An empty adjustment keeps the coordinates as the file has them, so a difference in the
        // counts can come only from writing or reading.
        ASSERT_EQ(import_swc_model(&back, out.c_str(), SwcImportAdjust{}, 1, nullptr), 0u);
        EXPECT_EQ(countsOf(&back), first);
        ns_model_destruct(&back);
        if (networkx) {
            const nstest::PythonRun py = nstest::runPython("swc_tree.py", {out});
            ASSERT_EQ(py.exitCode, 0) << py.out;
            // Compares just the part before the "orders" line, the tips and branch points.
            EXPECT_EQ(py.out.substr(0, py.out.find("\norders")),
                      "tips " + std::to_string(r.tips) + "\nbranch_points " + std::to_string(r.branches));
        }
        if (neuron) {
            // NEURON's own SWC import, through the cell template of the test data.
            const nstest::PythonRun py =
                nstest::runPython("swc_import3d.py", {data + "/hoc/Biophys1.hoc", out});
            ASSERT_EQ(py.exitCode, 0) << py.out;
            // Skips whatever was printed ahead of the result; the values are then read as pairs of
            // a word and a number.
            std::istringstream in(py.out.substr(py.out.find("sections")));
            std::string word;
            int sections = 0;
            double length = 0;
            in >> word >> sections >> word >> length;
            EXPECT_EQ(sections, r.sections);
            EXPECT_NEAR(length, r.length, 0.01);
        }
    }
}

TEST_F(ModelFiles, SavedHocLoadsInNeuron)
{
    KD_REQUIRE_TESTDATA(data);
    if (!nstest::pythonHas("neuron"))
        GTEST_SKIP() << "NEURON (python3-neuron) is not installed";
    import_swc((data + "/swc/Pvalb_469628681_m.swc").c_str());
    const std::string out = dir.path("cell.hoc");
    panels.choose(out);
    app_command(40032, 0);
    ASSERT_TRUE(model_file_state().saved);
    EXPECT_EQ(model_file_state().format, MODEL_FILE_HOC);
    const nstest::PythonRun run = nstest::runPython("hoc_load.py", {out, "dend,apic,axon", "axon_tree"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::istringstream in(run.out.substr(run.out.find("sections")));
    std::string word, names;
    long sections = 0, axonListed = 0;
    double length = 0;
    in >> word >> sections >> word >> names >> word >> length >> word >> axonListed;
    // The highest section number in the model plus one, as the numbers start at 0.
    EXPECT_EQ(sections, long(1 + ns_model_max_section(model())));
    // The file's soma, dendrites and axon have the length and the membrane
    // NEURON gives the same cell read by its own SWC import: the soma a
    // sphere's, every stem beginning with its own first point.
    auto byKind = [](const std::string& file) {
        std::map<std::string, std::pair<double, double>> sums;
        for (const nstest::NeuronSection& s : nstest::neuronSections(file)) {
            sums[s.kind].first += s.length;
            sums[s.kind].second += s.area;
        }
        return sums;
    };
    const auto written = byKind(out), imported = byKind(data + "/swc/Pvalb_469628681_m.swc");
    for (const char* kind : {"soma", "dend", "axon"}) {
        SCOPED_TRACE(kind);
        // Both kinds must be there before at() is used, which throws for a missing key.
        ASSERT_TRUE(written.count(kind) && imported.count(kind));
        // The tolerance is relative, a thousandth of the value from the SWC import, because the
        // sums differ much in size between a soma and a dendrite tree.
        EXPECT_NEAR(written.at(kind).first, imported.at(kind).first, 1e-3 * imported.at(kind).first);
        EXPECT_NEAR(written.at(kind).second, imported.at(kind).second, 1e-3 * imported.at(kind).second);
    }
    // The area of a sphere, 4 x pi x r x r, for a soma radius of 5.1972: about 339.43.
    EXPECT_NEAR(written.at("soma").second, 4 * M_PI * 5.1972 * 5.1972, 0.01);
    // The cell's axon keeps its type: sections "axon[...]", listed in "axon_tree".
    EXPECT_NE(names.find(",axon[0]"), std::string::npos) << run.out.substr(0, 400);
    EXPECT_GT(axonListed, 0);
}

} // namespace

TEST_F(ModelFiles, SpineTablesComeBackOntoTheModelAndABadLineIsNamed)
{
    import_swc(file("in.swc", nstest::forkedCell(1)).c_str());
    // Two spines on opposite sides of the x axis, so that they cannot be taken for one another.
    for (NsPoint3f p : {NsPoint3f{10, 5, 0}, NsPoint3f{10, -5, 0}}) {
        nsspine s;
        ASSERT_EQ(ns_model_spines_add(model(), &s, NS_TRUE), NS_NO_ERROR);
        ns_spine_set_position(s, &p);
    }
    const std::string table = dir.path("spines.txt");
    ASSERT_EQ(ns_model_write_spines_text(model(), table.c_str(), NS_SPINES_COLUMN_ALL, nullptr), NS_NO_ERROR);
    // Without a region every spine is removed, which the next check confirms; the two counted
    // after the import can then come only from the table.
    ns_model_clear_spines_in_roi(model(), workspace_voxel_info(ws), nullptr);
    ASSERT_EQ(ns_model_num_spines(model()), 0u);
    alerts.clear();
    import_spines(table.c_str());
    EXPECT_EQ(ns_model_num_spines(model()), 2u);
    EXPECT_TRUE(alerts.records().empty());
    // A row that is no row of numbers stops the reading at its line.
    const std::string text = nstest::readText(table);
    const std::string header = text.substr(0, text.find('\n') + 1);
    import_spines(file("bad.txt", header + text.substr(header.size(), text.find('\n', header.size()) + 1 - header.size()) +
                                      "1 2 three\n").c_str());
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records()[0].request.message, "An error was found on line 3.");
    EXPECT_EQ(alerts.records()[0].request.style, 2);
}
