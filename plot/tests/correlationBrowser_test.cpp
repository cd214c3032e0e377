// The correlation window's rows, panel and commands: the row names of
// positions, channels, FCCS and cross curves; the columns of each mode; the
// fit controls read into and shown from the fit settings; the panel of each
// tab; the commands; the plot's lag labels and menu; drags between windows;
// the Igor export's overlay graph and the import of Igor waves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>

#include "bridges/igor.h"
#include "foundation/stringf.h"
#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/qt/qtHost.h"
#include "platform/testing/kdtest.h"
#include "plot/correlation/CorrelationWindowNS.h"
#include "plot/correlation/ExtractedCorrelation.h"
#include "plot/correlation/correlationDraw.h"
#include "plot/correlation/correlationIgor.h"

namespace {

// Reading the fit controls makes them the program's defaults: every test keeps them.
struct KeepDefaults {
    kv::corr::FitSettings saved = kv::corr::defaultFitSettings();
    ~KeepDefaults() { kv::corr::defaultFitSettings() = saved; }
};

// A window whose positions are named A, B, C ... and whose set is recomputed on request.
struct Named : kv::CorrelationUIonline {
    int computed = 0;
    std::string positionName(std::int64_t p) const override { return std::string(1, char('A' + p)); }
    int computeCorrelations() override
    {
        ++computed;
        return 0;
    }
};

std::vector<double> taus(int n)
{
    std::vector<double> t;
    for (int i = 0; i < n; ++i)
        t.push_back(0.01 * (i + 1));
    return t;
}

// Every curve of the window's own set holds a decaying G.
void fill(kv::CorrelationUI& w)
{
    std::vector<kv::corr::FcsUnit*> units;
    w.collectUnits(units);
    for (kv::corr::FcsUnit* u : units)
        for (std::size_t j = 0; j < u->G.size(); ++j)
            u->G[j] = 0.1 / (1 + u->tau[j]);
}

std::vector<std::string> names(kv::CorrelationUI& w)
{
    std::vector<std::string> out;
    for (std::int64_t i = 0; i < std::int64_t(w.items.size()); ++i)
        out.push_back(w.itemLabel(i));
    return out;
}

} // namespace

TEST(CorrelationRows, PositionsChannelsFccsAndCrossCurvesAreNamed)
{
    Named w;
    const std::vector<double> t = taus(12);
    // Three positions of two channels with the curves between the positions, no FCCS data.
    w.setUpRun(3, 2, &t, 0, nullptr, 0, 0, true);
    w.reload();
    EXPECT_EQ(names(w), (std::vector<std::string>{"1A-1", "1A-2", "2B-1", "2B-2", "3C-1", "3C-2", "cc(1-2)[1]",
                                                  "cc(2-1)[1]", "cc(1-2)[2]", "cc(2-1)[2]", "cc(1-3)[1]",
                                                  "cc(3-1)[1]", "cc(1-3)[2]", "cc(3-1)[2]", "cc(2-3)[1]",
                                                  "cc(3-2)[1]", "cc(2-3)[2]", "cc(3-2)[2]"}));
    // Every cross row stands for its own pair curve.
    for (std::int64_t i = 6; i < 18; ++i)
        EXPECT_EQ(w.unitOfItem(i), w.pairUnits()[std::size_t(i - 6)].get()) << i;
    // One channel: no channel suffix and no channel number of the cross rows; a group row follows.
    w.setUpRun(2, 1, &t, 0, nullptr, 0, 0, true);
    auto g = std::make_unique<kv::CorrelationMulti>();
    g->append(std::make_unique<kv::CorrelationMean>()).append(std::make_unique<kv::CorrelationDivMean>());
    g->append(std::make_unique<kv::CorrelationMean>()).append(std::make_unique<kv::CorrelationDivMean>());
    w.groups.push_back(std::move(g));
    w.reload();
    EXPECT_EQ(names(w), (std::vector<std::string>{"1A", "2B", "cc(1-2)", "cc(2-1)", "multi", "", ""}));
    EXPECT_EQ(w.items[4].parent, -1);
    EXPECT_EQ(w.items[5].parent, 4);  // the means of an open group are its children
    // With FCCS data (two channels on the fit tab) each position starts with its FCCS row.
    w.groups.clear();
    w.visible = true;
    w.tabIndex = 1;
    w.setUpRun(1, 2, &t, 0, nullptr, 0, 0, false);
    w.reload();
    EXPECT_EQ(names(w), (std::vector<std::string>{"1Afccs", "1A-1", "1A-2"}));
    EXPECT_EQ(w.unitOfItem(0), &w.ownPoints[0]->cross);
    // A row past the table resolves to nothing; a row naming a group that is gone fails.
    kv::CorrelationUI::ResolvedItem r;
    EXPECT_EQ(w.resolveItem(99, r), 0);
    EXPECT_EQ(r.correlation, nullptr);
    w.items[1].group = 3;
    EXPECT_EQ(w.resolveItem(1, r), 256);
    EXPECT_EQ(w.unitOfItem(1), nullptr);
}

TEST(CorrelationRows, ColumnsFollowTheModeAndTheBleachSwitch)
{
    Named w;
    const std::vector<double> t = taus(12);
    w.visible = true;
    w.tabIndex = 1;
    w.setUpRun(1, 2, &t, 0, nullptr, 0, 0, false);
    fill(w);
    w.reload();
    EXPECT_EQ(w.columns, (std::vector<int>{2000, 2001, 2002, 2003}));
    EXPECT_EQ(w.columnTitles[3], "count/s");
    EXPECT_EQ(w.columnTitles[2], "fit result");
    w.setSpikeMode(true);
    EXPECT_EQ(w.columnTitles[3], "spike#");
    EXPECT_EQ(w.columnTitles[2], "");
    EXPECT_EQ(w.windowTitle(), "spike correlation");
    w.setSpikeMode(false);
    EXPECT_EQ(w.windowTitle(), "autocorrelation");
    // Column 2004 comes and goes with the bleach switch at the next reload.
    w.bleachOn = true;
    w.reload();
    ASSERT_EQ(w.columns.back(), 2004);
    EXPECT_EQ(w.columnTitles.back(), "c/s(naive)");
    // Without a naive count, and on the FCCS row, the count cells read "-".
    w.ownPoints[0]->units[0]->liveSampleCount = 0;
    w.ownPoints[0]->units[0]->storedSampleCount = 1000;
    w.ownPoints[0]->units[0]->storedTotalCount = 5000;
    EXPECT_EQ(w.cellText(1, 2004), "-");
    EXPECT_EQ(w.cellText(0, 2003), "-");
    // 5000 counts over 1000 samples of 0.01 ms: 5e5 counts a second.
    EXPECT_EQ(w.cellText(1, 2003), "5e+05");
    // An FCCS unit holding time-tagged data counts the second value of its
    // first count record (the other values are the channels' own counts).
    kv::corr::FcsUnit& cross = w.ownPoints[0]->cross;
    cross.records.resize(2);
    cross.records[0].acc0 = 7000;
    cross.records[0].acc1 = 3000;
    cross.records[0].acc3 = 9000;
    cross.records[1].acc1 = 11000;
    EXPECT_EQ(w.cellText(0, 2003), "3e+05");
    cross.records.clear();
    EXPECT_EQ(w.cellText(0, 2003), "-");
    w.bleachOn = false;
    w.reload();
    EXPECT_EQ(w.columns.back(), 2003);
}

TEST(CorrelationPanel, FitControlsAreTheFitSettings)
{
    KeepDefaults keep;
    Named w;
    // Every tagged field, flag and pop-up of the settings: set in the control, read into the record, shown back.
    struct Case {
        long tag;
        double value;
        std::function<double(const kv::corr::FitSettings&)> field;
    };
    using S = kv::corr::FitSettings;
    const std::vector<Case> cases = {
        {1003, 0.35, [](const S& s) { return s.Rxy; }},
        {1004, 3.5, [](const S& s) { return s.Rz; }},
        {1012, 0, [](const S& s) { return s.isTwoPhoton; }},
        {1020, 1, [](const S& s) { return s.isTriplet; }},
        {1201, 0.25, [](const S& s) { return s.tripletTau; }},
        {1202, 1, [](const S& s) { return s.isTripletTauFixed; }},
        {1026, 1, [](const S& s) { return s.isOtherDimComponent; }},
        {1029, 1, [](const S& s) { return s.isTransport; }},
        {1040, 0, [](const S& s) { return s.isFitGinf; }},
        {1041, 0, [](const S& s) { return s.isWeighted; }},
        {1043, 1, [](const S& s) { return s.isTauDFixed; }},
        {1025, 300, [](const S& s) { return s.presetD; }},
        {1045, 2, [](const S& s) { return s.fccsModel; }},
        {1077, 1, [](const S& s) { return s.fccsMinimizer; }},
        {1044, 0.25, [](const S& s) { return s.fccsGrDivGgStart; }},
        {1075, 1, [](const S& s) { return s.isFitGrDivGg; }},
        {1046, 0.5, [](const S& s) { return s.fccsRrDivGgStart; }},
        {1074, 1, [](const S& s) { return s.isFitRrDivGg; }},
        {1076, 1, [](const S& s) { return s.isC3fixedToZero; }},
        {1071, 1, [](const S& s) { return s.isTauRatioFixed; }},
        {1072, 1.5, [](const S& s) { return s.tauD2Ratio; }},
        {1073, 2.5, [](const S& s) { return s.tauD3Ratio; }},
        {1102, 0.01, [](const S& s) { return s.g0Start.low; }},
        {1108, 40, [](const S& s) { return s.tauD1Start.high; }},
        {1109, 3, [](const S& s) { return s.tauD1Start.count; }},
        {1112, 70, [](const S& s) { return s.frac1Start.low * 100; }},  // fractions in percent
        {1134, 2, [](const S& s) { return s.sStart.count; }},
    };
    for (const Case& c : cases) {
        S s = w.currentFitSettings();
        w.showFitSettings(s);
        w.setTagText(c.tag, stringf("%g", c.value));
        if (c.tag == 1045 || c.tag == 1077 || c.tag == 1020 || c.tag == 1012)
            w.controls[c.tag].value = c.value;
        w.readFitSettings(s);
        EXPECT_NEAR(c.field(s), c.value, 1e-12) << c.tag;
        // The default record takes what was read.
        EXPECT_NEAR(c.field(kv::corr::defaultFitSettings()), c.value, 1e-12) << c.tag;
        Named other;
        other.showFitSettings(s);
        EXPECT_NEAR(other.tagDoubleValue(c.tag), c.value, 1e-9) << c.tag;
    }
    // The model choices are kept by key.
    w.windic["diffusionModel"] = 2;
    w.windic["diffusionModelDendrite_Y"] = 2.5;
    S s = w.currentFitSettings();
    w.readFitSettings(s);
    EXPECT_EQ(s.diffusionModel, 2);
    EXPECT_DOUBLE_EQ(s.diffusionModelDendrite_Y, 2.5);
    // A fitted structure with a preset D forces one component and resets the pop-up.
    w.windic["isFitS"] = 1;
    w.controls[1024].value = 1;
    w.controls[1013].value = 2;
    w.readFitSettings(s);
    EXPECT_EQ(s.componentN, 1);
    EXPECT_TRUE(s.isDPreset);
    EXPECT_EQ(w.tagInteger(1013), 0);
    // Fractions show in percent without decimals.
    s.frac1Start.low = 0.6;
    w.showInitialValues(s);
    EXPECT_EQ(w.controls[1112].text, "60");
}

TEST(CorrelationPanel, EachTabSizesTheWindowAndEnablesItsControls)
{
    KeepDefaults keep;
    Named w;
    w.visible = true;
    w.contentHeight = 640;
    w.tabViewHeight = 330;
    w.tabIndex = 0;
    w.updatePanels();
    EXPECT_DOUBLE_EQ(w.contentHeight, 640 - 330 + 28);  // only the tab strip is left
    EXPECT_DOUBLE_EQ(w.tabViewHeight, 28);
    EXPECT_FALSE(w.controls[1301].hidden);
    EXPECT_TRUE(w.controls[1400].hidden);
    w.tabIndex = 1;
    w.updatePanels();
    EXPECT_DOUBLE_EQ(w.contentHeight, 640);
    EXPECT_DOUBLE_EQ(w.tabViewHeight, 330);
    EXPECT_FALSE(w.controls[1400].hidden);
    // Two components enable the second grid, three the third.
    w.controls[1013].value = 1;
    w.controls[1124].value = 2;
    w.updatePanels();
    EXPECT_TRUE(w.controls[1123].enabled);
    EXPECT_TRUE(w.controls[1124].enabled);
    EXPECT_FALSE(w.controls[1122].enabled);
    EXPECT_EQ(w.controls[1013].text, " 2 components");
    w.controls[1013].value = 2;
    w.updatePanels();
    EXPECT_TRUE(w.controls[1122].enabled);
    // The structure grid: "Rz/Rxy", enabled with a fitted structure; with FCCS
    // data and 1074 on it is "Rr/Gg" and enabled whatever "isFitS" says.
    w.updatePanels();
    EXPECT_EQ(w.controls[1131].text, "Rz/Rxy");
    EXPECT_FALSE(w.controls[1132].enabled);
    const std::vector<double> t = taus(12);
    w.setUpRun(1, 2, &t, 0, nullptr, 0, 0, false);
    ASSERT_TRUE(w.hasCrossUnit());
    w.controls[1074].value = 1;
    w.updatePanels();
    EXPECT_EQ(w.controls[1131].text, "Rr/Gg");
    EXPECT_TRUE(w.controls[1132].enabled);
    EXPECT_TRUE(w.fccsShown);
    // Without a fit the result fields read "-".
    EXPECT_EQ(w.controls[1105].text, "-");
}

TEST(CorrelationPanel, CommandsOfTheControls)
{
    KeepDefaults keep;
    Named w;
    // A negative segment length stores 0; the same value again does not recompute.
    w.segmentDuration = 5;
    w.setTagText(1018, "-3");
    EXPECT_TRUE(w.doCommand(1018));
    EXPECT_EQ(w.segmentDuration, 0);
    EXPECT_EQ(w.controls[1018].text, "0.0");
    const int after = w.computed;
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(w.doCommand(1018));
    EXPECT_EQ(w.computed, after);
    // A computation under way is not waited for.
    w.computing = true;
    EXPECT_EQ(w.recompute(), 0);
    EXPECT_EQ(w.computed, after);
    w.computing = false;
    // The line count with the switch off changes no computation; with it on it recomputes.
    w.setTagText(1048, "500");
    EXPECT_TRUE(w.doCommand(1048));
    EXPECT_EQ(w.scanning.lineN, 500);
    EXPECT_EQ(w.computed, after);
    w.controls[1047].value = 1;
    EXPECT_TRUE(w.doCommand(1048));
    EXPECT_TRUE(w.scanning.on);
    EXPECT_EQ(w.computed, after + 1);
    // Every command tag is handled; an unknown one is not.
    for (long tag : {1003L, 1013L, 1021L, 1022L, 1028L, 1032L, 1033L, 1034L, 1060L, 1063L, 1070L, 1100L, 1104L,
                     1201L, 1505L})
        EXPECT_TRUE(w.doCommand(tag)) << tag;
    EXPECT_FALSE(w.doCommand(4321));
    // The refresh message does nothing while the window opens.
    w.visible = false;
    w.opening = true;
    w.tabIndex = 1;
    messageT m;
    m.code = kv::CorrelationUI::msgRefreshForTab;
    EXPECT_EQ(w.message(&m), 0);
    EXPECT_FALSE(w.visible);
}

TEST(CorrelationPlot, LagLabelsAreTheWholeDecadesBelowTheEnd)
{
    using L = std::vector<std::pair<double, std::string>>;
    EXPECT_EQ(kv::corr::lagLabels(0.01, 1000), (L{{0.01, "0.01"}, {0.1, "0.1"}, {1, "1"}, {10, "10"}, {100, "100"}}));
    EXPECT_EQ(kv::corr::lagLabels(0.003, 0.5), (L{{0.01, "0.01"}, {0.1, "0.1"}}));
    EXPECT_TRUE(kv::corr::lagLabels(0, 10).empty());
    // The labels stay within the axis' own ends: an end that is not finite has
    // none (infinity once made labels without end), and the widest finite
    // axis has one a decade.
    for (const auto& [lo, hi] : {std::pair{0.001, HUGE_VAL}, {HUGE_VAL, HUGE_VAL}, {std::nan(""), 10.0},
                                 {0.001, std::nan("")}})
        EXPECT_TRUE(kv::corr::lagLabels(lo, hi).empty()) << lo << " " << hi;
    EXPECT_EQ(kv::corr::lagLabels(0.5, 1.7e308).size(), 309u);
}

TEST(CorrelationWindowOnScreen, TheWindowFileHoldsEveryTagAndThePlotMenu)
{
    KeepDefaults keep;
    Named w;
    w.openWindow(true, false);
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    for (long tag : {1003, 1004, 1006, 1007, 1010, 1011, 1012, 1013, 1018, 1019, 1020, 1021, 1022, 1023, 1024, 1025,
                     1026, 1028, 1029, 1030, 1032, 1033, 1034, 1040, 1041, 1043, 1044, 1045, 1046, 1047, 1048, 1049,
                     1060, 1061, 1062, 1063, 1070, 1071, 1072, 1073, 1074, 1075, 1076, 1077, 1100, 1102, 1103, 1104,
                     1105, 1107, 1108, 1109, 1110, 1112, 1113, 1114, 1115, 1117, 1118, 1119, 1120, 1122, 1123, 1124,
                     1125, 1127, 1128, 1129, 1130, 1131, 1132, 1133, 1134, 1135, 1200, 1201, 1202, 1203, 1301, 1400,
                     1500, 1505})
        EXPECT_NE(win->tagged(tag), nullptr) << tag;
    EXPECT_EQ(win->browser->header()->height(), 17);
    EXPECT_EQ(win->browser->model()->headerData(3, Qt::Horizontal).toString(), "count/s");
    // The plot's menu: its three items, disabled while the browser has no rows.
    QMenu menu;
    win->plot->fillContextMenu(menu);
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions()[0]->text(), "Copy");
    EXPECT_EQ(menu.actions()[1]->text(), "Export to Igor");
    EXPECT_EQ(menu.actions()[2]->text(), "add to Layout");
    EXPECT_FALSE(menu.actions()[1]->isEnabled());
    const std::vector<double> t = taus(12);
    w.setUpRun(1, 1, &t, 0, nullptr, 0, 0, false);
    fill(w);
    w.reload();
    QMenu again;
    win->plot->fillContextMenu(again);
    EXPECT_TRUE(again.actions()[1]->isEnabled());
    // "copy G values as text": the first row's name and its table.
    win->browserCommand(31292);
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("1A\ntau [ms]\tG\n0.010000\t"))
        << QApplication::clipboard()->text().toStdString();
    // "export G values to Excel": there is no Excel here, and the user is told so.
    {
        kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
        alerts.clear();
        alerts.setEcho(false);
        kdtest::UseAsCurrent<kv::AlertHost> current(alerts);
        win->browserCommand(31293);
        ASSERT_EQ(alerts.records().size(), 1u);
        EXPECT_EQ(alerts.records()[0].request.message, "This feature is not supported!");
        alerts.clear();
    }
    // The collapsed tab keeps the tab strip alone.
    win->tabs->setCurrentIndex(0);
    EXPECT_EQ(win->tabs->maximumHeight(), 28);
}

TEST(CorrelationDrag, RowsMoveBetweenWindowsAndForgedDropsAreRefused)
{
    KeepDefaults keep;
    const std::vector<double> t = taus(12);
    Named a;
    a.setUpRun(2, 1, &t, 0, nullptr, 0, 0, false);
    fill(a);
    a.storedName = "cells";
    a.reload();
    kv::ExtractedCorrelation b;
    b.groups.push_back(std::make_unique<kv::CorrelationMulti>());
    b.groups[0]->append(std::make_unique<kv::CorrelationMean>()).append(std::make_unique<kv::CorrelationDivMean>());
    b.reload();
    const std::vector<std::uint8_t> data = a.dragData({1});
    // Forged: another process, a window that is gone, rows changed since the drag, cut short.
    std::vector<std::uint8_t> otherProcess = data;
    otherProcess[8] ^= 1;
    EXPECT_FALSE(b.acceptDrop(otherProcess, 0));
    std::vector<std::uint8_t> noWindow = data;
    noWindow[16] ^= 0x40;
    EXPECT_FALSE(b.acceptDrop(noWindow, 0));
    EXPECT_FALSE(b.acceptDrop(std::vector<std::uint8_t>(data.begin(), data.end() - 1), 0));
    a.reload();
    EXPECT_FALSE(b.acceptDrop(data, 0)) << "the rows were reloaded";
    // Dropped on the other window's group row: position 2 lands in a new mean of that group; the source keeps it.
    EXPECT_TRUE(b.acceptDrop(a.dragData({1}), 0));
    ASSERT_EQ(b.groups[0]->means.size(), 2u);
    EXPECT_EQ(b.groups[0]->means[1]->members[0]->storedName, "cells-2");
    EXPECT_EQ(a.ownPoints.size(), 2u);
    // Within one window the rows move (a group's set without positions would go).
    a.groups.push_back(std::make_unique<kv::CorrelationMulti>());
    a.groups[0]->append(std::make_unique<kv::CorrelationMean>()).append(kv::copySet(a));
    a.reload();
    EXPECT_TRUE(a.acceptDrop(a.dragData({0}), 2));
    EXPECT_EQ(a.ownPoints.size(), 1u);
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(a.groups[0]->means.size(), 2u);
}

namespace {
struct IgorPro : igor::RecordingChannel {
    std::map<std::string, igor::Wave> saved;
    int fetchWave(const std::string& name, igor::Wave& out) override
    {
        const auto it = saved.find(name);
        if (it == saved.end())
            return 256;
        out = it->second;
        return 0;
    }
};
} // namespace

TEST(CorrelationIgor, OverlayGraphForSeveralRowsAndTheImportOfWaves)
{
    KeepDefaults keep;
    IgorPro igorPro;
    igor::setChannel(&igorPro);
    Named w;
    const std::vector<double> t = taus(12);
    w.setUpRun(2, 1, &t, 0, nullptr, 0, 0, false);
    fill(w);
    w.storedName = "cells";
    w.reload();
    auto overlays = [&] {
        int n = 0;
        for (const std::string& c : igorPro.traffic)
            n += c.find("overlay_cells") != std::string::npos;
        return n;
    };
    w.setSelection({0});
    EXPECT_EQ(w.exportSelectionToIgor(nullptr, nullptr, false, nullptr), 0);
    EXPECT_EQ(overlays(), 0);
    w.setSelection({});
    EXPECT_EQ(w.exportSelectionToIgor(nullptr, nullptr, false, nullptr), 0);
    EXPECT_GT(overlays(), 0);

    // cellA, cellB and their lags: two positions of one channel on those lags.
    const double lags[3] = {0.01, 0.02, 0.04}, a[3] = {0.3, 0.2, 0.1}, b[3] = {0.6, 0.4, 0.2};
    for (auto [name, v] : {std::pair{"cellA", a}, std::pair{"cellB", b}, std::pair{"cellA_lapseMsec", lags}})
        igor::makeWave(igorPro.saved[name], name, v, 3, "", "", false, 1, 0, 0, 1);
    auto* x = new kv::ExtractedCorrelation();
    ASSERT_EQ(x->importIgorWaves({"cellA", "cellB", "cellA_lapseMsec"}), 0);
    ASSERT_EQ(x->ownPoints.size(), 2u);
    EXPECT_EQ(x->ownPoints[1]->units.size(), 1u);
    EXPECT_EQ(x->ownPoints[1]->units[0]->G, (std::vector<double>{0.6, 0.4, 0.2}));
    EXPECT_EQ(x->ownPoints[0]->units[0]->tau, (std::vector<double>{0.01, 0.02, 0.04}));
    EXPECT_EQ(x->positionNames, (std::vector<std::string>{"cellA", "cellB"}));
    EXPECT_EQ(x->itemLabel(1), "2cellB");
    delete x;
    // Several names end in "_lapseMsec": the last of them holds the lags, the others are curves.
    const double later[3] = {0.1, 0.2, 0.4};
    igor::makeWave(igorPro.saved["cellB_lapseMsec"], "cellB_lapseMsec", later, 3, "", "", false, 1, 0, 0, 1);
    auto* twoLags = new kv::ExtractedCorrelation();
    ASSERT_EQ(twoLags->importIgorWaves({"cellA_lapseMsec", "cellA", "cellB_lapseMsec"}), 0);
    EXPECT_EQ(twoLags->positionNames, (std::vector<std::string>{"cellA_lapseMsec", "cellA"}));
    ASSERT_EQ(twoLags->ownPoints.size(), 2u);
    EXPECT_EQ(twoLags->ownPoints[0]->units[0]->tau, (std::vector<double>{0.1, 0.2, 0.4}));
    delete twoLags;
    // A stored set's fit results leave out the bin factor and the bleach correction.
    std::vector<double> l12, g12;
    for (int i = 1; i <= 12; ++i)
        l12.push_back(0.01 * i), g12.push_back(0.002 + 0.05 / (1 + 0.01 * i / 0.03));
    igor::makeWave(igorPro.saved["c"], "c", g12.data(), 12, "", "", false, 1, 0, 0, 1);
    igor::makeWave(igorPro.saved["c_lapseMsec"], "c_lapseMsec", l12.data(), 12, "", "", false, 1, 0, 0, 1);
    auto* fitted = new kv::ExtractedCorrelation();
    ASSERT_EQ(fitted->importIgorWaves({"c", "c_lapseMsec"}), 0);
    const std::optional<std::string> text = fitted->fitTextOfRows();
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("G0"), std::string::npos) << *text;
    EXPECT_EQ(text->find("binFactor:"), std::string::npos) << *text;
    delete fitted;
    // A float wave among them, or waves of different lengths, or no lag wave: refused.
    const float f[3] = {1, 2, 3};
    igor::makeWave(igorPro.saved["single"], "single", f, 3, "", "", false, 1, 0, 0, 1);
    igor::makeWave(igorPro.saved["short"], "short", a, 2, "", "", false, 1, 0, 0, 1);
    const double four[4] = {0.6, 0.4, 0.2, 0.1};
    igor::makeWave(igorPro.saved["long"], "long", four, 4, "", "", false, 1, 0, 0, 1);
    for (const std::vector<std::string>& list : {std::vector<std::string>{"cellA", "single", "cellA_lapseMsec"},
                                                 std::vector<std::string>{"cellA", "short", "cellA_lapseMsec"},
                                                 std::vector<std::string>{"cellA", "long", "cellA_lapseMsec"},
                                                 std::vector<std::string>{"cellA", "cellB"}}) {
        kv::ExtractedCorrelation y;
        EXPECT_EQ(y.importIgorWaves(list), 256) << list[1];
        EXPECT_FALSE(y.visible);
    }
    igor::setChannel(nullptr);
}

TEST(CorrelationWindowOnScreen, AWindowWithASourceHangsUnderItAndDetachesBeside)
{
    KeepDefaults keep;
    QWidget source;
    // At the screen's top left, where the screen has room under it for the
    // correlation window (a source lower down has it beside).
    source.setGeometry(20, 10, 400, 50);
    source.show();
    kv::qt::QtWindow* src = kv::qt::QtWindow::of(&source);
    Named w;
    w.sourceWindow = src;
    w.openWindow(false, false);
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    kv::qt::QtWindow* me = kv::qt::QtWindow::of(win);
    EXPECT_EQ(me->attachedParent(), src);
    EXPECT_EQ(me->childOrder(), kv::host::Window::ChildOrder::below);
    // Its top-left corner at the source's bottom-left corner (y upward).
    const kv::host::Rect s = src->frame(), f = me->frame();
    EXPECT_NEAR(f.x, s.x, 1);
    EXPECT_NEAR(f.y + f.h, s.y, 1);
    ASSERT_TRUE(win->disclosure);
    EXPECT_FALSE(win->disclosure->isHidden());
    win->disclosure->setChecked(false);  // the button detaches
    EXPECT_EQ(me->attachedParent(), nullptr);
    const kv::host::Rect g = me->frame();
    EXPECT_NEAR(g.x, f.x + 5, 1);
    EXPECT_NEAR(g.y + g.h, f.y + f.h - 5, 1);
    // Detaching a window that has no parent changes nothing.
    w.attachToSourceWindow(false);
    EXPECT_NEAR(me->frame().x, g.x, 0.5);
    w.visible = false;
}

TEST(CorrelationWindowOnScreen, TheCollapsedTabShrinksTheWindowAndTheFitTabRestoresIt)
{
    KeepDefaults keep;
    Named w;
    w.openWindow(true, false);
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    QApplication::processEvents();
    const int h = win->height(), t = win->tabs->height();
    ASSERT_GT(t, 28);
    win->tabs->setCurrentIndex(0);
    QApplication::processEvents();
    EXPECT_NEAR(win->height(), h - t + 28, 2);
    EXPECT_NEAR(win->tabs->height(), 28, 1);
    win->tabs->setCurrentIndex(1);
    QApplication::processEvents();
    EXPECT_NEAR(win->height(), h, 2);
    w.visible = false;
}
