// The sequence window's commands without a window: which items are enabled,
// the ROI options, the commands on one ROI, the ROI centres as text, the keys,
// the blink tick and ROIs read from parameter and polygon text files.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SeqTestSupport.h"
#include "bridges/igor.h"
#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageScale.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/ImageCommands.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/ConfiguredImage.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePrefs.h"
#include "image/tests/DialogTesting.h"
#include "platform/byteOrder.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/qt/qtHost.h"
#include "platform/testing/kdtest.h"
#include "image/tests/KeptState.h"

namespace {

// A plot that counts the messages it is sent.
struct CountingPlot : SeqPlot {
    using SeqPlot::SeqPlot;
    std::vector<std::int64_t> received;
    int message(messageT& m) override
    {
        received.push_back(m.code);
        return 0;
    }
    int count(std::int64_t code) const { return int(std::count(received.begin(), received.end(), code)); }
};

// A window that counts the messages it is sent.
struct CountingReceiver : messageReceiverT {
    std::vector<std::int64_t> received;
    int message(messageT* m) override
    {
        received.push_back(m->code);
        return 0;
    }
};

struct Sequence {
    SeqImage seq;
    explicit Sequence(std::int64_t frames = 4, int channels = 1)
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, 64, 64, channels, frames, 1), 0);
    }
    void add(double x, double y, double w, double h) { seq.rois().plist.appendCopy(new Roi(rectT<double>(x, y, w, h))); }
    rectT<int> rectAt(std::int64_t roi, std::int64_t frame = 0)
    {
        return roiBoundsAtFrame(seq.roiSet, std::int32_t(roi), frame);
    }
    int query(long tag, kv::host::MenuItem* item = nullptr)
    {
        messageT m;
        m.code = msgMenuQuery;
        m.param1 = tag;
        m.objectRef = item;
        return seq.message(&m);
    }
    int send(std::int64_t code)
    {
        messageT m;
        m.code = code;
        return seq.message(&m);
    }
};

// Appends one parameter block: length, tag (little-endian), payload.
void appendBlock(std::vector<std::uint8_t>& out, std::uint32_t tag, const std::vector<std::uint8_t>& payload)
{
    kv::appendLE32(out, std::uint32_t(payload.size()));
    kv::appendLE32(out, tag);
    out.insert(out.end(), payload.begin(), payload.end());
}

// A classic rectangle (top, left, bottom, right as little-endian 16-bit words).
std::vector<std::uint8_t> quickDrawRect(int left, int top, int right, int bottom)
{
    std::vector<std::uint8_t> r;
    for (int v : {top, left, bottom, right}) {
        r.push_back(std::uint8_t(v & 0xFF));
        r.push_back(std::uint8_t((v >> 8) & 0xFF));
    }
    return r;
}

} // namespace

TEST(SequenceCommands, ItemsAreEnabledByTheRoisChannelsAndPlots)
{
    Sequence none, two(4, 2);
    two.add(0, 0, 4, 4);
    struct Case {
        long tag;
        int withoutRois, withRoiAndTwoChannels;
    };
    // 1: disabled, 0: enabled.
    for (const Case c : {Case{31166, 1, 0}, Case{31167, 1, 0}, Case{31168, 1, 0}, Case{31194, 1, 0},
                         Case{31169, 0, 0}, Case{31172, 0, 0}, Case{31182, 0, 0}, Case{31183, 0, 0},
                         Case{31124, 1, 1}, Case{31022, 1, 1}, Case{31177, 1, 0}}) {
        EXPECT_EQ(none.query(c.tag), c.withoutRois) << c.tag;
        EXPECT_EQ(two.query(c.tag), c.withRoiAndTwoChannels) << c.tag;
    }
    // The cluster analysis takes a second channel and its window's command.
    kdtest::KeptValue kept(imageCommandTable());
    setImageCommandAction(31124, [](BioImage&, messageT&) { return 0; });
    EXPECT_EQ(two.query(31124), 0);
    EXPECT_EQ(none.query(31124), 1);
    // Plot to front: only for plots of the list.
    EXPECT_EQ(none.query(31215), 0);
    EXPECT_NE(none.query(31215 + long(none.seq.plots.count())), 0);
}

TEST(SequenceCommands, ThePlotsSubmenuListsPlotWindowsAndTheCopySpecialMenuItsFourItems)
{
    keptstate::KeptUserInterface keptUi;  // the hosts installed here go again
    dialogtesting::installDialogHosts();
    Sequence s;
    kv::qt::QtMenu bar("");
    kv::qt::QtMenu plots("Plots");
    kv::host::MenuItem* item = bar.addItem("Plots", "", "", 31213, 0);
    item->setSubmenu(&plots);
    plots.addItem("tiled plots", "menuAction:", "t", 31214);
    // No plot has a window: the submenu empties and its item is disabled.
    EXPECT_EQ(s.query(31213, item), 1);
    EXPECT_EQ(plots.itemCount(), 0);

    kv::host::MenuItem* copy = bar.addItem("Copy Special", "", "", msgCopySpecial, 0);
    EXPECT_EQ(s.query(msgCopySpecial, copy), 0);
    ASSERT_NE(copy->submenu(), nullptr);
    std::vector<std::pair<std::string, long>> items;
    for (int i = 0; i < copy->submenu()->itemCount(); ++i)
        items.push_back({copy->submenu()->item(i)->title(), copy->submenu()->item(i)->tag()});
    EXPECT_EQ(items, (std::vector<std::pair<std::string, long>>{{"with format options...", 31011},
                                                                 {"ROI positions (center x, y) as TEXT", 31194},
                                                                 {"LUT (color Look Up Table)", 31092},
                                                                 {"sparse image positions", 31010}}));
    // The Edit menu's first question carries no item: the same menu comes back in
    // the record, for an entry "Copy Special" with that submenu and no key.
    messageT editQuery;
    editQuery.code = msgMenuQuery;
    editQuery.param1 = msgCopySpecial;
    EXPECT_EQ(s.seq.message(&editQuery), 0);
    EXPECT_EQ(editQuery.objectRef, copy->submenu());
    copy->setSubmenu(nullptr);
}

// Copy Special > "LUT (color Look Up Table)": the colour bar of the image's
// table over its display range, 20 x 255 points, the top row the table's last
// entry; an inverted range turns it over, and values below the display minimum
// take the first entry.
TEST(SequenceCommands, CopySpecialLutPutsTheColourBarOfTheDisplayRangeOnTheClipboard)
{
    keptstate::KeptUserInterface keptUi;
    dialogtesting::installDialogHosts();
    BioImageNS::install();
    Sequence s;
    s.seq.refreshDisplayRecord();
    DisplayRangeRecord* range = s.seq.displayRange;
    ASSERT_NE(range, nullptr);
    s.seq.activeLutIndex = 8007;  // a coloured table, not the grey one
    const ColorLutRef lut = ColorLut::lutOfIndex(s.seq.activeLutIndex, &s.seq.ownLuts);
    ASSERT_NE(lut, nullptr);
    auto entry = [&](int i) {
        const ColorLut::Entry e = lut->rgbU16(i);
        return QColor(e.x >> 8, e.y >> 8, e.z >> 8);
    };
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
               std::abs(a.blue() - b.blue()) <= 12;
    };
    struct Case {
        const char* name;
        double dispMin;
        bool inverted;
        int row;
        int entry;
    };
    for (const Case c : {Case{"top", 0, false, 0, 255}, Case{"bottom", 0, false, 253, 0},
                         Case{"inverted top", 0, true, 0, 0}, Case{"inverted bottom", 0, true, 253, 255},
                         Case{"below the display minimum", 128, false, 200, 0}}) {
        SCOPED_TRACE(c.name);
        range->rangeMin = 0;
        range->rangeMax = 255;
        range->dispMin = c.dispMin;
        range->dispMax = 255;
        range->inverted = c.inverted;
        QGuiApplication::clipboard()->clear();
        ASSERT_EQ(s.send(31092), 0);
        const QImage copied = QGuiApplication::clipboard()->image();
        ASSERT_EQ(copied.size(), QSize(20, 255));
        const QColor got = copied.pixelColor(10, c.row);
        EXPECT_TRUE(near(got, entry(c.entry))) << got.name().toStdString() << " for entry " << c.entry << " "
                                                << entry(c.entry).name().toStdString();
    }
}

// "profile a line (upper edge)" sends the pixels along the top of the ROI's
// bounds to Igor: a ROI inside the image gives its width of pixels, and one
// over the whole image (its right edge is the image's) the whole top row.
TEST(SequenceCommands, TheUpperEdgeProfileRunsAlongTheRoisTopRow)
{
    keptstate::KeptUserInterface keptUi;
    dialogtesting::installDialogHosts();
    BioImageNS::install();
    Sequence s(1);
    std::strncpy(s.seq.data_id, "cell", sizeof s.seq.data_id);
    const std::string title = "profile";
    ASSERT_EQ(s.seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    auto* pixels = static_cast<std::uint16_t*>(s.seq.frameData(0, 0, 0, 0));
    for (int i = 0; i < 64 * 64; ++i)
        pixels[i] = std::uint16_t(1000 * (i / 64) + i % 64);
    igor::RecordingChannel rec;
    igor::setChannel(&rec);
    struct Case {
        rectT<double> roi;
        const char* name;
        int points, firstValue;
    } const cases[] = {{{10, 5, 20, 8}, "cell_10_5_20", 20, 5010}, {{0, 0, 64, 64}, "cell_0_0_64", 64, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.seq.rois().plist.clear();
        s.add(c.roi.o.x, c.roi.o.y, c.roi.s.x, c.roi.s.y);
        rec.waves.clear();
        EXPECT_EQ(s.query(31193), 0);
        EXPECT_EQ(s.send(31193), 0);
        ASSERT_EQ(rec.waves.size(), 1u);
        const igor::Wave& w = rec.waves[0];
        EXPECT_EQ(w.name, c.name);
        ASSERT_EQ(w.data.size(), std::size_t(2 * c.points));
        const auto at = [&](int i) { return int(w.data[2 * i] | (w.data[2 * i + 1] << 8)); };
        EXPECT_EQ(at(0), c.firstValue);
        EXPECT_EQ(at(c.points - 1), c.firstValue + c.points - 1);
    }
    igor::setChannel(nullptr);
    s.seq.close();
}

TEST(SequenceCommands, DividingARoiMakesAGridOfCellsInRowOrder)
{
    Sequence s;
    s.add(0, 0, 10, 7);
    ASSERT_EQ(s.seq.divideRoi(0, 3, 2), 0);
    ASSERT_EQ(s.seq.rois().count(), 6);
    const int xs[] = {0, 3, 6, 0, 3, 6}, ys[] = {0, 0, 0, 3, 3, 3};
    for (int i = 0; i < 6; ++i)
        expectRect(s.rectAt(i), xs[i], ys[i], 3, 3);

    // The command reads the grid the dialog stored.
    OwnPrefs prefs;
    kdtest::KeptValue keptDialog(SeqImage::askDivideGrid());
    SeqImage::askDivideGrid() = [](SeqImage&) {
        Pref("divideROI_x").setValue(kv::Value(2));
        Pref("divideROI_y").setValue(kv::Value(0));  // taken as 1
        return true;
    };
    Sequence t;
    t.add(0, 0, 8, 8);
    t.add(20, 20, 4, 4);
    t.seq.contextHit.roi = 1;
    EXPECT_EQ(t.send(31188), 0);
    ASSERT_EQ(t.seq.rois().count(), 3);
    expectRect(t.rectAt(1), 20, 20, 2, 4);
    expectRect(t.rectAt(2), 22, 20, 2, 4);
}

TEST(SequenceCommands, SetAsLastExpandAndColourActOnTheRoiUnderThePointer)
{
    Sequence s;
    s.add(1, 2, 3, 4);
    s.add(5, 6, 7, 8);
    s.add(9, 9, 2, 2);
    s.seq.contextHit.roi = 2;
    EXPECT_EQ(s.query(31190), 1);  // already the last
    s.seq.contextHit.roi = 0;
    EXPECT_EQ(s.query(31190), 0);
    EXPECT_EQ(s.send(31190), 0);
    expectRect(s.rectAt(0), 5, 6, 7, 8);
    expectRect(s.rectAt(2), 1, 2, 3, 4);
    EXPECT_EQ(s.seq.roiSet.activeRoi, 2);

    EXPECT_EQ(s.send(31192), 0);  // ROI 0: the whole frame
    expectRect(s.rectAt(0), 0, 0, 64, 64);

    // Colouring ROI 7 of a table of three entries lengthens it with grey.
    s.seq.roiColors.resize(3, false);
    kdtest::KeptValue keptPicker(pickOverlayColor);
    pickOverlayColor = [](const std::array<std::uint16_t, 3>&) {
        return std::optional<std::array<std::uint16_t, 3>>({{1, 2, 3}});
    };
    s.seq.contextHit.roi = 7;  // outside the list: the first ROI is meant
    EXPECT_EQ(s.seq.setRoiColor(7, RGBColor{1, 2, 3}), 0);
    ASSERT_EQ(s.seq.roiColors.count(), 8);
    for (int i = 3; i < 7; ++i)
        EXPECT_EQ(s.seq.roiColors[i], (RGBColor{0x6000, 0x6000, 0x6000}));
    EXPECT_EQ(s.seq.roiColors[7], (RGBColor{1, 2, 3}));
    EXPECT_EQ(s.seq.storedRoiColor(99), (RGBColor{0xF000, 0, 0}));
}

TEST(SequenceCommands, RoiOptionValuesAreClamped)
{
    Sequence s;
    kdtest::KeptValue keptSettings(sequenceSettings);
    kdtest::KeptValue keptAsk(SeqImage::askRoiIdSize());
    kdtest::KeptValue keptInput(BioImageUtilDlg::runTextInputDialog);
    int typed = 0;
    SeqImage::askRoiIdSize() = [&](SeqImage&, int) -> std::optional<int> {
        if (typed < 0)
            return std::nullopt;
        return typed;
    };
    for (const auto [given, stored] : {std::pair{3, 5}, {250, 100}, {40, 40}}) {
        sequenceSettings.showRoiNumbers = 0;
        typed = given;
        EXPECT_EQ(s.send(31161), 0);
        EXPECT_EQ(sequenceSettings.roiNumberFontSize, stored) << given;
        EXPECT_EQ(sequenceSettings.showRoiNumbers, 1);
    }
    EXPECT_EQ(s.send(31161), 0);  // on: switched off without a dialog
    EXPECT_EQ(sequenceSettings.showRoiNumbers, 0);
    typed = -1;
    EXPECT_EQ(s.send(31161), kStatusCancelled);
    EXPECT_EQ(sequenceSettings.showRoiNumbers, 0);

    std::string prompt;
    BioImageUtilDlg::runTextInputDialog = [&](const std::string& p, const std::string&) -> std::optional<std::string> {
        prompt = p;
        return std::string("0");
    };
    EXPECT_EQ(s.send(31164), 0);
    EXPECT_EQ(prompt, "ROI line thickness?");
    EXPECT_EQ(sequenceSettings.roiLineWidth, 1);
    BioImageUtilDlg::runTextInputDialog = [](const std::string&, const std::string&) -> std::optional<std::string> {
        return std::string("37");
    };
    EXPECT_EQ(s.send(31164), 0);
    EXPECT_EQ(sequenceSettings.roiLineWidth, 37);  // no upper bound
}

TEST(SequenceCommands, ClickPlacementSizeIsAtLeastOnePixelAndCancelSwitchesItOff)
{
    Sequence s;
    kdtest::KeptValue keptSettings(sequenceSettings);
    kdtest::KeptValue keptAsk(SeqImage::askClickPlaceSize());
    kdtest::KeptValue keptFlag(RoiMouseSettings::clickPlaceRoi);
    bool cancel = false;
    SeqImage::askClickPlaceSize() = [&](SeqImage&, vec2<int>) -> std::optional<vec2<int>> {
        if (cancel)
            return std::nullopt;
        return vec2<int>{0, 12};
    };
    RoiMouseSettings::clickPlaceRoi = false;
    EXPECT_EQ(s.send(31163), 0);
    EXPECT_TRUE(RoiMouseSettings::clickPlaceRoi);
    EXPECT_EQ(sequenceSettings.clickPlaceRoiSize.x, 1);
    EXPECT_EQ(sequenceSettings.clickPlaceRoiSize.y, 12);
    EXPECT_EQ(s.send(31163), 0);
    EXPECT_FALSE(RoiMouseSettings::clickPlaceRoi);
    cancel = true;
    EXPECT_EQ(s.send(31163), 0);
    EXPECT_FALSE(RoiMouseSettings::clickPlaceRoi);
}

TEST(SequenceCommands, DuplicateFindAndClearNeedAnActiveRoi)
{
    Sequence s;
    EXPECT_EQ(s.send(31166), 266);
    EXPECT_EQ(lastErrorMessage(), "ROI is not selected.");
    s.add(4, 5, 6, 7);
    s.seq.roiSet.activeRoi = 0;
    EXPECT_EQ(s.send(31166), 0);
    ASSERT_EQ(s.seq.rois().count(), 2);
    expectRect(s.rectAt(1), 14, 15, 6, 7);
    EXPECT_EQ(s.seq.roiSet.activeRoi, 1);
    EXPECT_EQ(s.send(31168), 0);
    EXPECT_EQ(s.seq.rois().count(), 0);
    EXPECT_EQ(s.send(31169), 0);  // a ROI over the whole frame
    ASSERT_EQ(s.seq.rois().count(), 1);
    expectRect(s.rectAt(0), 0, 0, 64, 64);
}

// "Analyze..." on an image without a ROI puts one over the whole frame for
// its dialog. Cancelled (Cancel, Escape, the close box: 257), or not run, the
// analysis leaves no ROI behind and an unchanged image unchanged: closing it
// asks nothing. Run, it keeps the ROI it measured.
TEST(SequenceCommands, AnAnalysisThatDoesNotRunLeavesNoWholeFrameRoiBehind)
{
    kdtest::KeptValue kept(imageCommandTable());
    const struct {
        const char* name;
        int answer;
        bool saveNeededBefore;
        std::int64_t roisAfter;
        bool saveNeededAfter;
    } cases[] = {
        {"cancelled", 257, false, 0, false},
        {"cancelled, changed before", 257, true, 0, true},
        {"its dialog not shown", 256, false, 0, false},
        {"run", 0, false, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sequence s;
        s.seq.saveNeededFlag = c.saveNeededBefore;
        s.seq.setModified(c.saveNeededBefore);
        std::int64_t seen = -1;
        rectT<int> measured{};
        setImageCommandAction(31008, [&](BioImage&, messageT&) {
            seen = s.seq.rois().count();
            measured = s.rectAt(0);
            return c.answer;
        });
        EXPECT_EQ(s.send(31008), c.answer);
        EXPECT_EQ(seen, 1);
        expectRect(measured, 0, 0, 64, 64);
        EXPECT_EQ(s.seq.rois().count(), c.roisAfter);
        EXPECT_EQ(s.seq.saveNeededFlag, c.saveNeededAfter);
        EXPECT_EQ(s.seq.isModified(), c.saveNeededAfter);
    }
    // With a ROI of its own the analysis puts none and takes none away.
    Sequence s;
    s.add(4, 5, 6, 7);
    setImageCommandAction(31008, [](BioImage&, messageT&) { return 257; });
    EXPECT_EQ(s.send(31008), 257);
    ASSERT_EQ(s.seq.rois().count(), 1);
    expectRect(s.rectAt(0), 4, 5, 6, 7);
}

TEST(SequenceCommands, ShiftArrowsWrapThroughTheRoisAndCommandTTogglesTiledPlots)
{
    Sequence s;
    for (int i = 0; i < 3; ++i)
        s.add(10 * i, 0, 5, 5);
    kv::host::Event e;
    e.type = kv::host::Event::KeyDown;
    e.modifiers = kv::host::ModShift;
    s.seq.roiSet.activeRoi = 2;
    e.keyChar = 0xF703;
    EXPECT_TRUE(s.seq.keyDown(e));
    EXPECT_EQ(s.seq.roiSet.activeRoi, 0);
    e.keyChar = 0xF702;
    EXPECT_TRUE(s.seq.keyDown(e));
    EXPECT_EQ(s.seq.roiSet.activeRoi, 2);

    e.modifiers = kv::host::ModCommand;
    for (unsigned key : {unsigned('t'), unsigned('T')}) {
        const std::uint8_t before = s.seq.plotsAsChildWindows;
        e.keyChar = key;
        EXPECT_TRUE(s.seq.keyDown(e));
        EXPECT_NE(s.seq.plotsAsChildWindows, before) << char(key);
    }
}

TEST(SequenceCommands, TheBlinkTickReachesThePlotsAndTheClusterWindow)
{
    kdtest::KeptValue keptMaker(SeqPlot::maker);
    kdtest::KeptValue keptSettings(sequenceSettings);
    kdtest::KeptValue keptCluster(SeqImage::clusterAnalysisWindow());
    std::vector<CountingPlot*> made;
    SeqPlot::maker = [&](SeqImage& im, SeqPlot::Kind k, std::int32_t id, const char* name, double x, double y) {
        auto p = std::make_unique<CountingPlot>(&im, k, id, name, x, y);
        made.push_back(p.get());
        return std::unique_ptr<SeqPlot>(std::move(p));
    };
    Sequence s;
    SeqPlot::maker = nullptr;
    CountingReceiver cluster;
    SeqImage::clusterAnalysisWindow() = [&](SeqImage&) -> messageReceiverT* { return &cluster; };
    sequenceSettings.flashActiveRoiInPlots = 1;
    s.add(0, 0, 4, 4);
    s.add(8, 8, 4, 4);
    CountingPlot* raw1 = made.front();

    EXPECT_EQ(s.send(31154), 0);  // no current ROI: nothing
    EXPECT_EQ(raw1->count(31262), 0);
    EXPECT_TRUE(cluster.received.empty());

    s.seq.roiSet.activeRoi = 1;
    EXPECT_EQ(s.send(31154), 0);
    EXPECT_EQ(raw1->count(31262), 1);
    EXPECT_EQ(cluster.received, (std::vector<std::int64_t>{31262}));

    sequenceSettings.flashActiveRoiInPlots = 0;  // the plots do not flash: only the cluster window
    EXPECT_EQ(s.send(31154), 0);
    EXPECT_EQ(raw1->count(31262), 1);
    EXPECT_EQ(cluster.received.size(), 2u);
}

TEST(SequenceCommands, RoiCentresAsTextGiveOneFrameLineForRoisThatNeverMove)
{
    Sequence s(3);
    std::snprintf(s.seq.data_id, sizeof s.seq.data_id, "%s", "cells");
    s.seq.plotTimeUnit = 0;
    s.seq.fixedInterval = 500;
    s.add(1, 2, 5, 7);
    s.add(10, 10, -4, 3);
    const std::string text = s.seq.roiCentersText();
    const std::string header = "cells\tlapse[sec]\t1(x)\t1(y)\t2(x)\t2(y)\n";
    ASSERT_EQ(text.substr(0, header.size()), header);
    EXPECT_EQ(text.substr(header.size()), "1\t0.000000\t3\t5\t8\t11\n");

    // A ROI with a second shape gives a line for every frame.
    Roi& first = *s.seq.rois().at(0);
    first.setElementAtFrame(new Roi::Element(&first, 2, rectT<double>(20, 20, 2, 2)), false, 3);
    const std::string moving = s.seq.roiCentersText();
    EXPECT_EQ(std::count(moving.begin(), moving.end(), '\n'), 4);
    EXPECT_NE(moving.find("\n3\t1.000000\t21\t21\t8\t11\n"), std::string::npos) << moving;
}

TEST(SequenceCommands, PolygonTextLinesBecomeRoisOfThreeVerticesOrMore)
{
    struct Case {
        const char* line;
        std::vector<vec2<double>> vertices;  // none: the line adds no ROI
    };
    const Case cases[] = {
        {"10,10,20,10,20,20", {{20, 30}, {40, 30}, {40, 60}}},
        {"10,10,20,20", {}},
        {"10,10 20,10,20,20", {}},
        {"-5,3;7,8:9,1", {{10, 9}, {14, 24}, {18, 3}}},  // the minus sign is skipped
        {"99999999999,1,2,3,4,5", {{2147483647, 3}, {4, 9}, {8, 15}}},
    };
    for (const Case& c : cases) {
        Sequence s;
        s.seq.binning = {2, 3};
        ASSERT_EQ(s.seq.importPolygonRoisFromText(std::string(c.line) + "\n"), 0);
        if (c.vertices.empty()) {
            EXPECT_EQ(s.seq.rois().count(), 0) << c.line;
            continue;
        }
        ASSERT_EQ(s.seq.rois().count(), 1) << c.line;
        Roi& roi = *s.seq.rois().at(0);
        EXPECT_TRUE(roi.isPolygon());
        const listT<vec2<double>>& pts = roi.elements.at(0)->points;
        ASSERT_EQ(pts.count(), std::int64_t(c.vertices.size())) << c.line;
        for (std::size_t i = 0; i < c.vertices.size(); ++i) {
            EXPECT_EQ(pts[std::int64_t(i)].x, c.vertices[i].x) << c.line;
            EXPECT_EQ(pts[std::int64_t(i)].y, c.vertices[i].y) << c.line;
        }
    }
}

TEST(SequenceCommands, AMillionLinePolygonFileIsReadUpToTheRoiCap)
{
    std::string text;
    text.reserve(20000000);
    for (int i = 0; i < 1000000; ++i)
        text += "1,1,5,1,5,5\n";
    Sequence s(1);
    ASSERT_EQ(s.seq.importPolygonRoisFromText(text), 0);
    EXPECT_EQ(s.seq.rois().count(), 10000);
}

TEST(SequenceCommands, ParameterFileRoisComeFromTheFirstSourceThatServes)
{
    Sequence source;
    source.add(3, 4, 5, 6);
    source.add(7, 8, 9, 10);
    const std::vector<std::uint8_t> list = source.seq.roiListRecord();

    std::vector<std::uint8_t> both;
    appendBlock(both, SeqImage::blockShapeUniform, quickDrawRect(1, 1, 2, 2));
    appendBlock(both, SeqImage::blockShapes, list);
    Sequence s;
    s.seq.roiColors.resize(0, false);
    s.seq.roiColors.appendCopy(RGBColor{9, 9, 9});
    ASSERT_EQ(s.seq.importRoisFromParamData(std::make_shared<std::vector<std::uint8_t>>(both)), 0);
    ASSERT_EQ(s.seq.rois().count(), 2);  // block 25, not block 7
    expectRect(s.rectAt(1), 7, 8, 9, 10);
    ASSERT_EQ(s.seq.roiColors.count(), 1);  // no colour block: colours stay
    EXPECT_EQ(s.seq.roiColors[0], (RGBColor{9, 9, 9}));

    // A damaged block 25 leaves the shapes to block 7; a colour block is taken.
    std::vector<std::uint8_t> damaged;
    appendBlock(damaged, SeqImage::blockShapes, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    appendBlock(damaged, SeqImage::blockShapeUniform, quickDrawRect(10, 20, 30, 25));
    appendBlock(damaged, SeqImage::blockColor, {1, 0, 2, 0, 3, 0});
    Sequence t;
    ASSERT_EQ(t.seq.importRoisFromParamData(std::make_shared<std::vector<std::uint8_t>>(damaged)), 0);
    ASSERT_EQ(t.seq.rois().count(), 1);
    expectRect(t.rectAt(0), 10, 20, 20, 5);
    ASSERT_EQ(t.seq.roiColors.count(), 1);
    EXPECT_EQ(t.seq.roiColors[0], (RGBColor{1, 2, 3}));

    // A length that runs past the end is cut at the file's end, in either byte order.
    std::vector<std::uint8_t> lying;
    kv::appendBE32(lying, 0x7FFFFFFF);
    kv::appendBE32(lying, SeqImage::blockShapeUniform);
    const std::vector<std::uint8_t> r = quickDrawRect(1, 2, 3, 4);
    lying.insert(lying.end(), r.begin(), r.end());
    Sequence u;
    EXPECT_EQ(u.seq.importRoisFromParamData(std::make_shared<std::vector<std::uint8_t>>(lying)), 0);
    EXPECT_LE(u.seq.rois().count(), 1);
}

TEST(SequenceCommands, FilePanelsBringInPolygonsAndParameterFilesAndACancelledOneStillRefreshes)
{
    keptstate::KeptUserInterface keptUi;  // the hosts installed here go again
    dialogtesting::installDialogHosts();
    kdtest::TempFolder temp;
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> usePanels(panels);
    {
        std::ofstream out(temp.path("outline.txt"));
        out << "1,1,9,1,9,9\n2,2\n3,3,8,3,8,8,3,8\n";
    }
    Sequence s;
    panels.choose(temp.path("outline.txt"));
    EXPECT_EQ(s.send(31183), 0);
    EXPECT_EQ(s.seq.rois().count(), 2);
    ASSERT_EQ(panels.seen().size(), 1u);
    EXPECT_TRUE(panels.seen()[0].isOpenPanel);
    EXPECT_EQ(panels.seen()[0].allowedTypes, (std::vector<kv::ContentType>{{"txt", ""}}));

    // ROIs of a parameter file, in the form "export all ROI shapes" writes them.
    std::vector<std::uint8_t> blocks;
    appendBlock(blocks, SeqImage::blockShapeUniform, quickDrawRect(4, 5, 14, 9));
    {
        std::ofstream out(temp.path("shapes.kvprm"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(blocks.data()), std::streamsize(blocks.size()));
    }
    panels.choose(temp.path("shapes.kvprm"));
    EXPECT_EQ(s.send(31182), 0);
    ASSERT_EQ(s.seq.rois().count(), 1);
    expectRect(s.rectAt(0), 4, 5, 10, 4);
    EXPECT_EQ(panels.seen().back().allowedTypes, (std::vector<kv::ContentType>{{"kvprm", ""}}));

    // "image parameter file...": a cancelled panel still refreshes and marks the sequence modified.
    s.seq.setModified(false);
    panels.cancel();
    EXPECT_EQ(s.send(31018), 0);
    EXPECT_EQ(panels.seen().back().message, "Select Image parameter file.");
    EXPECT_TRUE(s.seq.isModified());
    ASSERT_EQ(s.seq.rois().count(), 1);
    // A chosen file that holds no parameters (an empty one) says so, and the ROIs stay.
    std::ofstream(temp.path("notes.kvprm")).close();
    panels.choose(temp.path("notes.kvprm"));
    EXPECT_EQ(s.send(31018), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "\"notes.kvprm\" could not be read as an image parameter file.");
    ASSERT_EQ(s.seq.rois().count(), 1);
}

// "export all ROI shapes as an Image pref file" is on once there is a ROI and
// writes a parameter file from which "import from a parameter file..." gives
// another sequence the same ROIs and colours.
TEST(SequenceCommands, RoiShapesExportedAsAParameterFileComeBackInAnotherSequence)
{
    keptstate::KeptUserInterface keptUi;
    dialogtesting::installDialogHosts();
    kdtest::TempFolder temp;
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> usePanels(panels);
    Sequence s;
    s.seq.dataIdString("ROI___0001", false);
    EXPECT_EQ(s.query(31181), 1);
    s.add(3, 4, 10, 12);
    s.add(30, 20, 8, 6);
    s.seq.roiColors.resize(0, false);
    s.seq.roiColors.appendCopy(RGBColor{0x1000, 0x2000, 0x3000});
    s.seq.roiColors.appendCopy(RGBColor{0x4000, 0x5000, 0x6000});
    EXPECT_EQ(s.query(31181), 0);
    panels.choose(temp.path("shapes.kvprm"));
    ASSERT_EQ(s.send(31181), 0) << lastErrorMessage();
    EXPECT_EQ(panels.seen().back().title, "Exporting Parameters (including ROI shape)");
    EXPECT_EQ(panels.seen().back().defaultName, "ROI___0001.kvprm");

    Sequence t;
    panels.choose(temp.path("shapes.kvprm"));
    ASSERT_EQ(t.send(31182), 0);
    ASSERT_EQ(t.seq.rois().count(), 2);
    expectRect(t.rectAt(0), 3, 4, 10, 12);
    expectRect(t.rectAt(1), 30, 20, 8, 6);
    ASSERT_GE(t.seq.roiColors.count(), 2);
    EXPECT_EQ(t.seq.roiColors[0], (RGBColor{0x1000, 0x2000, 0x3000}));
    EXPECT_EQ(t.seq.roiColors[1], (RGBColor{0x4000, 0x5000, 0x6000}));

    // A file that cannot be written says so.
    std::ofstream(temp.path("plain")).close();
    panels.choose(temp.path("plain/shapes.kvprm"));
    lastErrorMessage("", std::nullopt);
    EXPECT_EQ(s.send(31181), kStatusMessageStored);
    EXPECT_FALSE(lastErrorMessage().empty());
}

// A chosen ROI file that cannot be read (gone, or a folder), or a parameter
// file without ROIs, says so and leaves the ROIs.
TEST(SequenceCommands, AnUnreadableRoiFileSaysSoAndLeavesTheRois)
{
    keptstate::KeptUserInterface keptUi;
    dialogtesting::installDialogHosts();
    kdtest::TempFolder temp;
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> usePanels(panels);
    std::filesystem::create_directories(temp.path("shapes.kvprm"));
    const struct {
        std::int64_t code;
        const char* name;
    } cases[] = {{31182, "shapes.kvprm"}, {31182, "gone.kvprm"}, {31183, "gone.txt"}};
    for (const auto& c : cases) {
        Sequence s;
        s.add(1, 2, 3, 4);
        panels.choose(temp.path(c.name));
        lastErrorMessage("", std::nullopt);
        EXPECT_EQ(s.send(c.code), kStatusMessageStored) << c.name;
        EXPECT_EQ(lastErrorMessage(), std::string("\"") + c.name + "\" could not be read.");
        ASSERT_EQ(s.seq.rois().count(), 1);
        expectRect(s.rectAt(0), 1, 2, 3, 4);
    }
    // A parameter file without ROI shapes or colours says so too.
    std::vector<std::uint8_t> other;
    appendBlock(other, 18, {1, 2, 3, 4});
    {
        std::ofstream out(temp.path("display.kvprm"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(other.data()), std::streamsize(other.size()));
    }
    Sequence s;
    s.add(1, 2, 3, 4);
    panels.choose(temp.path("display.kvprm"));
    EXPECT_EQ(s.send(31182), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "\"display.kvprm\" holds no ROI shapes or colors.");
    ASSERT_EQ(s.seq.rois().count(), 1);

    // A polygon file whose numbers are separated by blanks holds no polygon:
    // that is said, and the ROIs stay.
    std::ofstream(temp.path("blanks.txt")) << "10 10 20 10 20 20\n30 30 40 30 40 40\n";
    panels.choose(temp.path("blanks.txt"));
    lastErrorMessage("", std::nullopt);
    EXPECT_EQ(s.send(31183), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "\"blanks.txt\" holds no line of at least three x, y pairs.");
    ASSERT_EQ(s.seq.rois().count(), 1);
    // One with commas adds its polygon.
    std::ofstream(temp.path("commas.txt")) << "10,10,20,10,20,20\n";
    panels.choose(temp.path("commas.txt"));
    EXPECT_EQ(s.send(31183), 0);
    EXPECT_EQ(s.seq.rois().count(), 2);
}

TEST(SequenceCommands, AConfiguredImageContextMenuStartsWithReconfigureThenTheRoiMenus)
{
    keptstate::KeptUserInterface keptUi;  // the hosts installed here go again
    dialogtesting::installDialogHosts();
    ConfiguredImage image;
    menuT menu;
    ASSERT_NE(menu.createMenu(""), nullptr);
    image.addExportMenu(false, &menu);
    std::vector<std::string> titles;
    for (int i = 0; i < menu.nsMenu->itemCount(); ++i)
        if (!menu.nsMenu->item(i)->isSeparator())
            titles.push_back(menu.nsMenu->item(i)->title());
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), "Reconfigure...");
    const auto at = [&](const char* t) { return std::find(titles.begin(), titles.end(), t) - titles.begin(); };
    EXPECT_LT(at("Show ROI ID..."), std::ptrdiff_t(titles.size()));
    EXPECT_LT(at("duplicate active ROI"), std::ptrdiff_t(titles.size()));
    EXPECT_LT(at("Show ROI ID..."), at("Scale..."));  // the ROI menus before the image's own items
}

namespace {

// A menu item that keeps its check mark.
struct MarkedItem : kv::host::MenuItem {
    bool checked = false;
    long tag() const override { return 0; }
    void setTag(long) override {}
    std::string title() const override { return {}; }
    void setTitle(const std::string&) override {}
    std::string action() const override { return "menuAction:"; }
    bool isEnabled() const override { return true; }
    void setEnabled(bool) override {}
    bool isChecked() const override { return checked; }
    void setChecked(bool on) override { checked = on; }
    std::string keyEquivalent() const override { return {}; }
    unsigned keyModifiers() const override { return 0; }
    kv::host::Menu* submenu() const override { return nullptr; }
    void setSubmenu(kv::host::Menu*) override {}
    kv::host::Menu* menu() const override { return nullptr; }
    bool isSeparator() const override { return false; }
};

} // namespace

// The six 3-D view codes name their class; 31143 and 31147 have none. Each
// code is enabled when the command table opens its window, checked and
// disabled while a window of its class is open on the sequence.
TEST(SequenceCommands, ThreeDViewCodesAreEnabledByTheirCommandsAndCheckedWhileOpen)
{
    const std::pair<long, const char*> table[] = {
        {31142, "ReferenceBrain"},      {31144, "StackSurface3DController"}, {31145, "Image3DController"},
        {31146, "StackSurface3DController"}, {31148, "Raycast3DController"}, {31149, "Tomography3DController"}};
    for (const auto& [code, name] : table)
        EXPECT_STREQ(view3DClassForCode(code), name) << code;
    EXPECT_EQ(view3DClassForCode(31143), nullptr);
    EXPECT_EQ(view3DClassForCode(31147), nullptr);

    kdtest::KeptValue kept(imageCommandTable());
    imageCommandTable().erase(31148);
    Sequence s;
    MarkedItem item;
    // No command for the class: the item is disabled and the code does nothing.
    EXPECT_EQ(s.query(31148, &item), 1);
    EXPECT_EQ(s.send(31148), 270);

    int made = 0;
    setImageCommandAction(31148, [&](BioImage& im, messageT&) {
        EXPECT_EQ(&im, &s.seq);
        ++made;
        return 0;
    });
    EXPECT_EQ(s.query(31148, &item), 0);
    EXPECT_FALSE(item.checked);
    EXPECT_EQ(s.send(31148), 0);
    EXPECT_EQ(made, 1);
    // While a window of the class is open its item is checked and disabled; other classes stay as they were.
    s.seq.dependants["Raycast3DController"] = nullptr;
    EXPECT_EQ(s.query(31148, &item), 271);
    EXPECT_TRUE(item.checked);
    s.seq.dependants.erase("Raycast3DController");
    EXPECT_EQ(s.query(31148, &item), 0);
    EXPECT_FALSE(item.checked);
}
