// The QDot track browsers on a synthetic result: rows, sorting, expanding,
// verifying, deleting and splitting, dragging rows out, the MSD text, the
// results as text, the 3-D browser's overlap line, and the synapse map.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "analysis/tracking/qdot/QDotTracker.h"
#include "containers/matAllocate.h"
#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "image/sequence/SeqImageTracker.h"
#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/listedWindows.h"
#include "image/lut/ColorLut.h"

namespace {

// An outline view without a display: the selection and the sort order.
class Outline : public OutlineViewHost {
public:
    void expandItem(ListViewItem*) override {}
    bool isItemExpanded(ListViewItem*) override { return false; }
    void reloadData() override {}
    ListViewItem* selectedItem() override { return selection.empty() ? nullptr : selection.front(); }
    std::vector<ListViewItem*> selectedItems() override { return selection; }
    void selectItems(const std::vector<ListViewItem*>& items, bool replace) override
    {
        if (replace)
            selection.clear();
        selection.insert(selection.end(), items.begin(), items.end());
    }
    void deselectItems(const std::vector<ListViewItem*>& items) override
    {
        for (ListViewItem* i : items)
            std::erase(selection, i);
    }
    void selectAll() override {}
    std::vector<SortDescriptor> sortDescriptors() override { return sort; }
    kv::host::View* hostView() override { return nullptr; }
    std::vector<ListViewItem*> selection;
    std::vector<SortDescriptor> sort;
};

// A pasteboard keeping what was written.
class Board : public kv::host::Pasteboard {
public:
    void clear() override { items.clear(); }
    void write(const kv::host::PasteboardWriters& w) override { items = w; }
    void writeImage(const kv::host::Image&, double, double) override {}
    std::vector<std::string> types() const override { return {}; }
    bool hasText() const override { return false; }
    std::string text() const override { return {}; }
    bool hasImage() const override { return false; }
    std::vector<std::uint8_t> data(const std::string& type) const override
    {
        for (const auto& w : items)
            for (const auto& [t, d] : w.data)
                if (t == type)
                    return d;
        return {};
    }
    kv::host::PasteboardWriters items;
};

// A result of three tracks on a 32 x 32, 40-frame sequence: track 1 with
// two chunks (frames 0-4 and 10-14), track 2 with one chunk of 50 points
// cut to the frames, track 3 with one point.
struct Result {
    SeqImageTracker seq;
    std::unique_ptr<QDotTrackerT> t;
    Outline outline3D;
    Result()
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, kPixelU16, 32, 32, 1, 60, 1), 0);
        std::strcpy(seq.data_id, "qdt1");
        t = std::make_unique<QDotTrackerT>(&seq);
        auto chunk = [&](spotT* s, float x, float y, int from, int n) {
            segmentT* g = QDotTrackerT::appendSegment(s->chunks);
            for (int f = from; f < from + n; ++f)
                g->points.appendCopy(CoordT{x + 0.3f * float(f % 3), y + 0.2f * float(f % 2), f, 0});
            return g;
        };
        spotT* a = QDotTrackerT::appendSpot(t->spots);
        chunk(a, 5, 5, 0, 5);
        chunk(a, 6, 5, 10, 5);
        spotT* b = QDotTrackerT::appendSpot(t->spots);
        chunk(b, 20, 20, 5, 50);
        spotT* c = QDotTrackerT::appendSpot(t->spots);
        chunk(c, 28, 3, 7, 1);
        t->view3D->browser.attachToOutlineView(&outline3D);
        t->analyse();
    }
    QDotBrowserT& b3() { return t->view3D->browser; }
    spotT* spot(int i) { return t->spots.at(i); }
    // The id of the row of a spot (and of its segment).
    std::uint64_t idOf(const spotT* s, const segmentT* g = nullptr, const QDotBrowserT* b = nullptr)
    {
        const QDotBrowserT& br = b ? *b : b3();
        for (std::int64_t i = 0; i < br.items.count(); ++i)
            if (br.items.at(i)->spot == s && br.items.at(i)->segment == g && !br.items.at(i)->point)
                return std::uint64_t(i + 1);
        return 0;
    }
    std::vector<std::uint64_t> topRows()
    {
        std::vector<std::uint64_t> ids;
        for (const auto& c : b3().root()->children())
            ids.push_back(c->itemID);
        return ids;
    }
    std::string cell(std::uint64_t id, int column)
    {
        std::string s;
        b3().itemText(id, column, s);
        return s;
    }
};

TEST(QDotBrowser, RowsCellsSortAndExpand)
{
    Result r;
    QDotBrowserT& b = r.b3();
    ASSERT_EQ(r.topRows().size(), 3u);
    const std::uint64_t a = r.idOf(r.spot(0));
    EXPECT_EQ(r.cell(a, QDotBrowserT::colNumber), "1");
    EXPECT_EQ(r.cell(a, QDotBrowserT::colFrames), "1-15");
    EXPECT_EQ(r.cell(a, QDotBrowserT::colPoints), "10");
    // expanding a spot lists its chunks; expanding a chunk its points
    b.itemWillExpand(a);
    ListViewItem* spotItem = b.root()->find(a);
    ASSERT_EQ(spotItem->children().size(), 2u);
    const std::uint64_t chunk2 = spotItem->children()[1]->itemID;
    EXPECT_EQ(r.cell(chunk2, QDotBrowserT::colFrames), "11-15");
    b.itemWillExpand(chunk2);
    ASSERT_EQ(b.root()->find(chunk2)->children().size(), 5u);
    const std::uint64_t pointRow = b.root()->find(chunk2)->children()[0]->itemID;
    EXPECT_EQ(r.cell(pointRow, QDotBrowserT::colNumber), "10");  // the frame itself
    EXPECT_EQ(r.cell(pointRow, QDotBrowserT::colFrames), "11");
    EXPECT_EQ(r.cell(pointRow, QDotBrowserT::colX), "6.30");
    EXPECT_TRUE(r.spot(0)->expanded);
    // the expansion marks survive a rebuild
    r.t->analyse();
    EXPECT_EQ(b.root()->find(r.idOf(r.spot(0)))->children().size(), 2u);

    // a chunk of a single point shows its number as every chunk does
    const std::uint64_t lone = r.idOf(r.spot(2));
    b.itemWillExpand(lone);
    ASSERT_EQ(b.root()->find(lone)->children().size(), 1u);
    EXPECT_EQ(r.cell(b.root()->find(lone)->children()[0]->itemID, QDotBrowserT::colNumber), "1");

    // D sorts an undefined D after the others; frames by start, then end
    r.spot(2)->D = std::nanf("");
    const std::uint64_t s2 = r.idOf(r.spot(1)), s3 = r.idOf(r.spot(2));
    EXPECT_GT(b.compareItems(s3, s2, QDotBrowserT::colD), 0);
    EXPECT_LT(b.compareItems(s2, s3, QDotBrowserT::colD), 0);
    EXPECT_LT(b.compareItems(a, s2, QDotBrowserT::colFrames), 0);
    EXPECT_GT(b.compareItems(s2, s3, QDotBrowserT::colNumber), -2);
    r.outline3D.sort = {{"1004", false}};
    r.t->analyse();
    EXPECT_EQ(r.topRows(), (std::vector<std::uint64_t>{r.idOf(r.spot(1)), r.idOf(r.spot(0)), r.idOf(r.spot(2))}));
}

TEST(QDotBrowser, SelectionVerifyDeleteAndSplit)
{
    Result r;
    QDotBrowserT& b = r.b3();
    spotT* a = r.spot(0);
    segmentT* firstChunk = &a->chunks.head->value;
    // selecting two rows makes the bottom one active
    b.selectItems({r.idOf(r.spot(1)), r.idOf(r.spot(2))}, 1);
    b.selectionChanged();
    EXPECT_EQ(b.activeSpot, r.spot(2));
    // verify the selection
    messageT m;
    m.code = QDotBrowserT::msgSetVerified;
    EXPECT_EQ(b.message(&m), 0);
    EXPECT_TRUE(r.spot(1)->verified);
    EXPECT_TRUE(r.spot(2)->verified);
    EXPECT_FALSE(a->verified);
    EXPECT_EQ(r.t->drawer.browser.items.count(), 2);  // the segment browser lists the verified spots
    m.code = QDotBrowserT::msgSetUnverified;
    b.selectItems({r.idOf(r.spot(2))}, 1);
    b.message(&m);
    EXPECT_FALSE(r.spot(2)->verified);

    // deleting a chunk moves it into the garbage spot, made on first use
    b.activeSpot = a;
    b.activeSegment = firstChunk;
    b.activePoint = firstChunk->points.at(0);
    ASSERT_EQ(b.discardItems({r.idOf(a, firstChunk)}, false), 0);
    ASSERT_NE(r.t->garbageSpot, nullptr);
    EXPECT_EQ(r.t->garbageSpot->chunks.count(), 1);
    EXPECT_EQ(a->chunks.count(), 1);
    EXPECT_EQ(b.activeSegment, nullptr);
    EXPECT_EQ(b.activePoint, nullptr);  // the active point went with its chunk
    EXPECT_EQ(r.t->spots.count(), 4);
    // deleting a spot row moves all its chunks and removes the spot
    spotT* c = r.spot(2);
    ASSERT_EQ(b.discardItems({r.idOf(c)}, false), 0);
    EXPECT_EQ(r.t->spots.count(), 3);
    EXPECT_EQ(r.t->garbageSpot->chunks.count(), 2);
    // the garbage spot's chunks cannot be deleted; its row asks first
    spotT* g = r.t->garbageSpot;
    EXPECT_EQ(b.discardItems({r.idOf(g, &g->chunks.head->value)}, false), 256);
    kv::HeadlessAlertHost alerts;
    alerts.setEcho(false);
    kv::AlertHost* kept = kv::AlertHost::setCurrent(&alerts);
    alerts.pushResponse(kv::kAlertSecondButtonReturn);  // Cancel
    EXPECT_EQ(b.discardItems({r.idOf(g)}, false), 256);
    EXPECT_EQ(r.t->garbageSpot, g);
    EXPECT_EQ(b.discardItems({r.idOf(g)}, false), 0);
    ASSERT_EQ(alerts.records().size(), 2u);
    EXPECT_EQ(alerts.records()[0].request.message, "discard gargage?");
    EXPECT_EQ(alerts.records()[0].request.secondButton, "Cancel");
    kv::AlertHost::setCurrent(kept);
    EXPECT_EQ(r.t->garbageSpot, nullptr);
    EXPECT_EQ(r.t->spots.count(), 2);

    // with Option a chunk row splits off into a new spot; a spot row refuses,
    // and the rows are brought up to date even then
    spotT* longTrack = r.spot(1);
    ASSERT_EQ(b.discardItems({r.idOf(longTrack, &longTrack->chunks.head->value)}, true), 0);
    EXPECT_EQ(r.t->spots.count(), 2);  // the emptied spot went, the new one came
    EXPECT_EQ(r.t->spots.last()->chunks.head->value.points.count(), 50);
    EXPECT_EQ(r.t->garbageSpot, nullptr);
    const std::int64_t before = b.items.count();
    EXPECT_EQ(b.discardItems({r.idOf(r.spot(0))}, true), 256);
    EXPECT_EQ(b.items.count(), before);
    for (std::int64_t i = 0; i < b.items.count(); ++i)
        EXPECT_TRUE(b.items.at(i)->spot == r.spot(0) || b.items.at(i)->spot == r.spot(1));
}

TEST(QDotBrowser, DraggedRowsComeBackOnlyToTheirOwnTable)
{
    Result r, other;
    QDotBrowserT& b = r.b3();
    listT<std::uint64_t> ids;
    ids.appendCopy(r.idOf(r.spot(2)));
    Board board;
    ASSERT_TRUE(b.writeDragItems(ids, &board));
    EXPECT_FALSE(b.acceptDrop(&board, 1, -1));                   // onto a row
    EXPECT_FALSE(other.b3().acceptDrop(&board, 0, -1));          // another browser
    EXPECT_EQ(other.t->spots.count(), 3);
    Board forged;
    forged.items = board.items;
    forged.items[0].data[0].second.resize(forged.items[0].data[0].second.size() - 3);
    EXPECT_FALSE(b.acceptDrop(&forged, 0, -1));
    EXPECT_TRUE(b.acceptDrop(&board, 0, -1));  // the top level: discarded
    EXPECT_EQ(r.t->spots.count(), 3);          // into a new garbage spot
    EXPECT_EQ(r.t->garbageSpot->chunks.count(), 1);
    // the table changed since: the same drag is refused
    EXPECT_FALSE(b.acceptDrop(&board, 0, -1));
}

TEST(QDotBrowser, MsdTextHasAtMostThirtyLags)
{
    Result r;
    QDotBrowserT& b = r.b3();
    const std::string one = b.msdText({r.idOf(r.spot(2))});
    EXPECT_EQ(one, "MSD of spot 3\n0.000000\t0.000000\n");
    spotT* s = r.spot(1);
    const std::string fifty = b.msdText({r.idOf(s, &s->chunks.head->value)});
    std::istringstream in(fifty);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "MSD of (part of) spot 2");
    int lines = 0;
    while (std::getline(in, line))
        ++lines;
    EXPECT_EQ(lines, 30);
}

TEST(QDotBrowser, ThreeDBrowserFiltersAndWarnsOfSharedFrames)
{
    Result r;
    QDotTracker3D& v = *r.t->view3D;
    // two points of a verified track in one frame
    spotT* a = r.spot(0);
    a->verified = true;
    a->chunks.tail->value.points.appendCopy(CoordT{7, 7, 12, 0});
    r.t->analyse();
    EXPECT_EQ(v.browser.messageLine, "Z pos overlaps in 1");
    EXPECT_FALSE(a->chunks.head->value.overlap);
    EXPECT_TRUE(a->chunks.tail->value.overlap);
    EXPECT_EQ(r.cell(r.idOf(a), QDotBrowserT::colNumber), "1");
    // both check boxes off: nothing listed; show-only-selected lists the
    // active track when it is verified
    v.verifiedShown = v.unverifiedShown = false;
    r.t->analyse();
    EXPECT_TRUE(r.topRows().empty());
    v.showOnlySelected = true;
    v.browser.activeSpot = a;
    r.t->analyse();
    EXPECT_EQ(r.topRows(), std::vector<std::uint64_t>{r.idOf(a)});
    v.browser.activeSpot = r.spot(1);
    r.t->analyse();
    EXPECT_TRUE(r.topRows().empty());
    // the garbage track sorts last in every column
    v.showOnlySelected = false;
    v.verifiedShown = v.unverifiedShown = true;
    r.t->garbageSpot = r.spot(1);
    EXPECT_EQ(r.cell(r.idOf(r.spot(1)), QDotBrowserT::colNumber), "garbage");
    for (int col : {1002, 1003, 1004, 1005, 1006})
        EXPECT_GT(v.browser.compareItems(r.idOf(r.spot(1)), r.idOf(a), col), 0) << col;
}

// The text of the chunk browser: header, modes, runs and the garbage spot.
TEST(QDotText, ModesOfTheChunkBrowser)
{
    Result r;
    QDotBrowserT& b = r.b3();
    QDotTrackerT& t = *r.t;
    t.param.thresholdUsed = 7.5f;
    // a map: synaptic left of x 10, extrasynaptic elsewhere
    ASSERT_EQ(allocateMatrix(t.synapseMap, 32, 32, false), 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            t.synapseMap.data()[y * 32 + x] = std::uint8_t(x < 10 ? 121 : 1);
    // track 3 gets points in frames 1, 2, 3 (synaptic) and 4, 5 (not)
    spotT* c = r.spot(2);
    listT<CoordT>& pts = c->chunks.head->value.points;
    pts.resize(0, false);
    for (int f : {1, 2, 3})
        pts.appendCopy(CoordT{3, 3, f, 0});
    for (int f : {4, 5})
        pts.appendCopy(CoordT{20, 3, f, 0});
    t.garbageSpot = r.spot(1);
    t.analyse();
    const std::string header =
        "QDot tracker: qdt1\nthreshold 7.50\tmax frame gaps for blinking 5\tinitial D 0.00400\tpixel width 163.90 "
        "nm\tframe interval 75.0 ms\twave length 625 nm\tnumerical aperture 1.42\n";
    std::string main, extra;
    b.resultsText(1, false, main, extra);
    EXPECT_EQ(main.substr(0, header.size()), header);
    EXPECT_NE(main.find("spot\tpoints\tchunks\tD\n1\t10\t2\t"), std::string::npos);
    EXPECT_NE(main.find("\n3\t5\t1\t"), std::string::npos);
    EXPECT_NE(main.find("\n2\t50\t1\t"), std::string::npos);  // mode 1 lists the garbage spot too
    EXPECT_TRUE(extra.empty());
    b.resultsText(3, true, main, extra);
    EXPECT_EQ(main.substr(0, 1 + header.size()), "\n" + header);
    EXPECT_NE(main.find("chunk\tpoints\tD\tsyn ratio\n"), std::string::npos);
    EXPECT_NE(main.find("spot 3 (5 points, 1 chunk), D = "), std::string::npos);
    EXPECT_NE(main.find(", synaptic 60.0%\n1\t5\t"), std::string::npos);
    EXPECT_NE(main.find("\t60.0%\n\t2 (3.0000, 3.0000)\t3 (3.0000, 3.0000)"), std::string::npos);
    const std::size_t runs = main.find("synaptic stretches:\t(z:2-4, n=3)\t");
    ASSERT_NE(runs, std::string::npos);
    EXPECT_NE(main.find("\nnon-synaptic stretches:\t(z:5-6, n=2)\t", runs), std::string::npos);
    EXPECT_EQ(main.find("garbage"), std::string::npos);
    EXPECT_EQ(extra.substr(0, 30), "spot (garbage) (50 points)\n1\t5");
    std::string main2, extra2;
    b.resultsText(5, false, main2, extra2);  // the runs without the point lines
    EXPECT_NE(main2.find("synaptic stretches:\t(z:2-4, n=3)\t"), std::string::npos);
    EXPECT_EQ(main2.find("(3.0000, 3.0000)"), std::string::npos);
    b.resultsText(6, false, main, extra);
    EXPECT_NE(main.find("spot\tchunk\tz\tx\ty\n"), std::string::npos);
    EXPECT_NE(main.find("\n3\t1\t2\t3.0000\t3.0000\n"), std::string::npos);
    EXPECT_EQ(main.find("spot 3 ("), std::string::npos);
    // the dialog's choices
    EXPECT_EQ(QDotBrowserT::modeOfContent(0), 1);
    EXPECT_EQ(QDotBrowserT::modeOfContent(4), 0);
    EXPECT_EQ(QDotBrowserT::modeOfContent(9), 4);
    EXPECT_EQ(QDotBrowserT::destinationOfChoice(0), 1);
    EXPECT_EQ(QDotBrowserT::destinationOfChoice(1), 0);
    EXPECT_EQ(QDotBrowserT::destinationOfChoice(7), 1);
}

TEST(QDotText, SegmentBrowserModesZeroAndFour)
{
    Result r;
    QDotTrackerT& t = *r.t;
    ASSERT_EQ(allocateMatrix(t.synapseMap, 32, 32, false), 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            t.synapseMap.data()[y * 32 + x] = std::uint8_t(x < 10 ? 121 : 1);
    spotT* c = r.spot(2);
    c->verified = true;
    listT<CoordT>& pts = c->chunks.head->value.points;
    pts.resize(0, false);
    for (int f : {0, 1, 2, 3})
        pts.appendCopy(CoordT{3, 3, f, 0});
    for (int f : {4, 5, 6, 7, 8})
        pts.appendCopy(CoordT{20, 3, f, 0});
    t.param.permissibleFraction = 0;
    t.analyse();
    QDotBrowserT& b = t.drawer.browser;
    std::string main, extra;
    b.resultsText(0, false, main, extra);
    EXPECT_NE(main.find("segment\tpoints\tD\tlocation\tL\tDmac\n"), std::string::npos);
    EXPECT_NE(main.find("spot 3 (9 points, 2 segments), D = "), std::string::npos);
    const std::size_t syn = main.find("\n4\t");
    const std::size_t non = main.find("\n5\t");
    ASSERT_NE(syn, std::string::npos);
    ASSERT_NE(non, std::string::npos);
    EXPECT_LT(syn, non);  // class 4 first, no class-2 line
    EXPECT_NE(main.find("\tsynaptic\t", syn), std::string::npos);
    EXPECT_EQ(main.find("peri-synaptic"), std::string::npos);
    b.resultsText(4, false, main, extra);
    EXPECT_NE(main.find("permissible fraction for syn/extra 0\n"), std::string::npos);
    EXPECT_NE(main.find("z\ttime[sec]\tD\tsyn(2)/peri(1)/extra(0)\n0\t0.000000\t"), std::string::npos);
    // the last point's D comes from a window of one point (none), class 0 for non-synaptic
    EXPECT_NE(main.find("\n3\t0.000000\t"), std::string::npos);
    EXPECT_EQ(main.substr(main.size() - 18), "\n8\t0.000000\tnan\t0\n") << main;
}

TEST(QDotSynapse, BandAroundOnePixel)
{
    struct Case {
        int R, mode;
        bool invert;
    };
    for (const Case c : {Case{2, 0, false}, Case{2, 1, false}, Case{0, 0, false}, Case{2, 0, true}}) {
        Result r;
        QDotTrackerT& t = *r.t;
        t.param.synapticDistance = c.R;
        t.param.synapseMode = c.mode;
        // a 20 x 20 mask over the 32 x 32 frame with one non-zero pixel at (10, 10)
        std::vector<int> mask(400, 0);
        mask[10 * 20 + 10] = 5;
        t.paintSynapseMap(mask.data(), 20, 20, c.invert);
        const auto& sc = t.param.synCol;
        const int band = c.mode == 0 ? sc.bandValueAsSynaptic : sc.bandValueAsExtra;
        auto at = [&](int x, int y) { return int(t.synapseMap.data()[y * 32 + x]); };
        int bands = 0, syn = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                bands += at(x, y) == band;
                syn += at(x, y) == sc.synapticValue;
            }
        if (c.invert) {
            EXPECT_EQ(syn, 399);
            EXPECT_EQ(at(10, 10), band);  // the one non-zero pixel lies in the band
            EXPECT_EQ(at(25, 25), sc.unknownValue);
            EXPECT_EQ(at(20, 5), band);   // beyond the mask, next to an inside pixel
            continue;
        }
        EXPECT_EQ(syn, 1);
        EXPECT_EQ(bands, c.R == 0 ? 0 : 12);
        EXPECT_EQ(at(12, 11), sc.extrasynapticValue);  // distance 3
        EXPECT_EQ(at(25, 25), sc.unknownValue);        // outside the mask
        // the analysis reads the band by the mode
        spotT* s = r.spot(2);
        s->chunks.head->value.points.at(0)->x = 11.5f;
        s->chunks.head->value.points.at(0)->y = 10.2f;
        t.analyse();
        EXPECT_EQ(s->chunks.head->value.points.at(0)->locationClass, c.R == 0 ? 1 : c.mode == 0 ? 4 : 1);
    }
    // a float source pixel of 0.7 is not inside
    SeqImageTracker f;
    ASSERT_EQ(f.setupFormat({1, 1}, kPixelFloat, 4, 4, 1, 1, 1), 0);
    static_cast<float*>(f.frameData(0, 0, 0, 0))[5] = 0.7f;
    static_cast<float*>(f.frameData(0, 0, 0, 0))[6] = -2.5f;
    std::vector<int> mask;
    std::int32_t w = 0, h = 0;
    ASSERT_EQ(QDotTrackerT::readFrameAsIntMatrix(f, mask, w, h, 0, 0), 0);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(mask[5], 0);
    EXPECT_EQ(mask[6], -2);
}

}  // namespace

TEST(QDotDrawer, MsdTicksAndTheBandWidthControl)
{
    struct Case {
        double top, step;
        int decimals;
    };
    for (const Case c : {Case{1.0, 0.2, 1}, Case{0.05, 0.02, 2}, Case{10, 2, 0}, Case{0.3, 0.05, 2}}) {
        int decimals = -1;
        EXPECT_NEAR(QDotTrackerT::DrawerT::msdTickStep(c.top, &decimals), c.step, 1e-12) << c.top;
        EXPECT_EQ(decimals, c.decimals) << c.top;
    }
    // the band width: a new value enables the rebuild button; the analysis pass disables it
    Result r;
    QDotTrackerT::DrawerT& d = r.t->drawer;
    std::vector<std::pair<long, bool>> enabled;
    auto kept = QDotTrackerT::DrawerT::hooks();
    QDotTrackerT::DrawerT::hooks().setEnabled = [&](QDotTrackerT::DrawerT&, long tag, bool on) {
        enabled.push_back({tag, on});
    };
    EXPECT_FALSE(d.doCommand(7));
    EXPECT_TRUE(d.doCommand(QDotTrackerT::DrawerT::tagDistance));  // no control: reads 0, a change from 2
    EXPECT_EQ(r.t->param.synapticDistance, 0);
    ASSERT_EQ(enabled.size(), 1u);
    EXPECT_EQ(enabled[0], std::make_pair(9L, true));
    d.doCommand(QDotTrackerT::DrawerT::tagDistance);  // the same value again
    EXPECT_EQ(enabled.size(), 1u);
    d.windowShown = true;  // as if the window were open
    r.t->analyse();
    ASSERT_EQ(enabled.size(), 2u);
    EXPECT_EQ(enabled[1], std::make_pair(9L, false));
    d.windowShown = false;
    QDotTrackerT::DrawerT::hooks() = kept;
}

TEST(QDotColors, PaletteChoicesAndColourByD)
{
    Result r;
    QDotTrackColors& c = r.t->view3D->colors;
    // a choice above 22 selects entry 22; the garbage track has byte 0
    c.choices[1 + 5] = 40;
    const QDTMaterial& last = QDotTrackColors::palette()[22];
    EXPECT_EQ(c.materialOf(5).shininess, last.shininess);
    EXPECT_EQ(c.materialOf(5).diffuse[2], last.diffuse[2]);
    c.choices[0] = 7;
    EXPECT_EQ(c.materialOf(-1).shininess, QDotTrackColors::palette()[7].shininess);
    // by D through the LUT: below low entry 0, above high entry 255, equal ends entry 0
    c.mode = 1;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    ASSERT_TRUE(ColorLut::defaultLut());
    c.lutIndex = ColorLut::defaultLut()->index;
    ColorLutRef lut = ColorLut::lutOfIndex(c.lutIndex, nullptr);
    ASSERT_TRUE(lut);
    auto entry = [&](int k) {
        const ColorLut::Entry e = lut->rgbU16(k);
        return std::array<std::uint16_t, 3>{e.x, e.y, e.z};
    };
    r.spot(0)->D = -1;
    r.spot(1)->D = 5;
    r.spot(2)->D = 0.5f;
    c.dLow = 0;
    c.dHigh = 1;
    EXPECT_EQ(c.colorOf(0), entry(0));
    EXPECT_EQ(c.colorOf(1), entry(255));
    EXPECT_EQ(c.colorOf(2), entry(128));
    c.gamma = 0;  // as gamma 1
    EXPECT_EQ(c.colorOf(2), entry(128));
    c.gamma = 2;  // u = sqrt(0.5)
    EXPECT_EQ(c.colorOf(2), entry(181));
    c.dHigh = c.dLow;
    EXPECT_EQ(c.colorOf(1), entry(0));
    // the material by D: diffuse the colour, ambient and specular 0.3 of it, shininess 0.3
    const auto col = c.colorOf(2);
    const QDTMaterial m = c.materialOf(2);
    EXPECT_FLOAT_EQ(m.diffuse[0], col[0] / 65535.0f);
    EXPECT_FLOAT_EQ(m.ambient[1], float(std::trunc(0.3 * col[1])) / 65535.0f);
    EXPECT_FLOAT_EQ(m.shininess, 0.3f);
    EXPECT_EQ(c.materialOf(-1).shininess, QDotTrackColors::palette()[0].shininess);
}

TEST(QDot3DView, ClosingAsksFirstAndCancelKeepsTheResult)
{
    Result r;
    kv::HeadlessAlertHost alerts;
    alerts.setEcho(false);
    kv::AlertHost* kept = kv::AlertHost::setCurrent(&alerts);
    alerts.pushResponse(kv::kAlertSecondButtonReturn);
    EXPECT_FALSE(r.t->view3D->wantsClose());
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records()[0].request.message, "Traking information is lost.");
    // OK: the image forgets the result once the window has gone
    r.seq.trackerResult = std::move(r.t);
    auto* view = static_cast<QDotTrackerT*>(r.seq.trackerResult.get())->view3D.get();
    EXPECT_TRUE(view->wantsClose());
    EXPECT_NE(r.seq.trackerResult, nullptr);
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(r.seq.trackerResult, nullptr);
    kv::AlertHost::setCurrent(kept);
}

TEST(QDotText, ClipboardAndFileDestinations)
{
    Result r;
    QDotBrowserT& b = r.b3();
    r.t->garbageSpot = r.spot(1);
    // A host with no windows and a pasteboard.
    struct BoardHost : kdtest::ListedWindowsHost {
        kv::host::Pasteboard* generalPasteboard() override { return &board; }
        Board board;
    } host;
    kv::host::Host* keptHost = kv::host::host();
    kv::host::setHost(&host);
    ASSERT_EQ(b.writeResultsText(2, 1), 0);
    kv::host::setHost(keptHost);
    ASSERT_EQ(host.board.items.size(), 1u);
    const std::string text = host.board.items[0].text;
    EXPECT_EQ(text.rfind("QDot tracker: qdt1\n", 0), 0u);
    EXPECT_NE(text.find("spot (garbage) (50 points)"), std::string::npos);
    EXPECT_GT(text.find("spot (garbage)"), text.find("spot 3 ("));  // the garbage spot's lines last
    // a text file: written whole, without terminating zeros; Cancel writes nothing
    kdtest::TempFolder temp;
    const std::string path = temp.path("out.txt");
    auto keptPanel = QDotBrowserT::hooks().savePanel;
    QDotBrowserT::hooks().savePanel = [&](const std::string& proposed) {
        EXPECT_EQ(proposed, "qdt1.txt");
        return std::optional<std::string>(path);
    };
    ASSERT_EQ(b.writeResultsText(2, 2), 0);
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, text);
    EXPECT_EQ(file.find('\0'), std::string::npos);
    QDotBrowserT::hooks().savePanel = [](const std::string&) { return std::optional<std::string>(); };
    EXPECT_EQ(b.writeResultsText(2, 2), 257);
    QDotBrowserT::hooks().savePanel = keptPanel;
}

// The browser's context menu: its entries follow the selection, and the
// circular analysis, which the program does not run, is offered disabled even
// where the OpenCV library is found.
TEST(QDotBrowser, ContextMenuOffersOnlyWhatRuns)
{
    auto& hooks = QDotBrowserT::hooks();
    const auto previous = hooks.openCvFound;
    hooks.openCvFound = [] { return true; };
    kv::qt::testing::host();  // the menu's items
    Result r;
    r.b3().selectItems({r.idOf(r.spot(0))}, 1);
    menuT menu;
    menu.createMenu("context");
    ASSERT_NE(menu.nsMenu, nullptr);
    ASSERT_TRUE(r.b3().buildContextMenu(false, &menu));
    std::map<std::string, bool> enabled;
    std::string why;
    for (int i = 0; i < menu.nsMenu->itemCount(); ++i) {
        enabled[menu.nsMenu->item(i)->title()] = menu.nsMenu->item(i)->isEnabled();
        if (menu.nsMenu->item(i)->title() == "Circular analysis")
            why = menu.nsMenu->item(i)->toolTip();
    }
    hooks.openCvFound = previous;
    const std::map<std::string, bool> expected{{"Set to Verified", true},
                                                {"Set to Unverified", true},
                                                {"Delete", true},
                                                {"MSD plot to Clipboard", true},
                                                {"Circular analysis", false}};
    EXPECT_EQ(enabled, expected);
    EXPECT_FALSE(why.empty()) << "the disabled entry's tool tip says why";
}
