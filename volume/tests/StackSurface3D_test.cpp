/*
 * Checks StackSurface3D through a small subclass that counts list rebuilds instead of building
 * views. The tests cover how an edited parameter is sorted into recalculating, redrawing or
 * nothing, how mask bits are packed, where the image plane lies, and what is drawn and picked.
 * Where no calculation is wanted, results are placed straight into resultDic or result under
 * resultsLock and the answer is read back at once. One test runs the real calculation and has to
 * drain the main queue itself until the result arrives. Channel indices in calls start at 0 but
 * parameter keys start at 1, so "ch2" is channel 1.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "volume/surface/StackSurface3D.h"

namespace {

// Runs main-queue work on the test's own thread until done() holds, and returns its last answer.
// done() is evaluated several times a round, so it must be cheap and free of side effects.
template <class F>
bool pumpUntil(F done)
{
    // Up to 10000 rounds with a sleep of at least 1 ms: a condition that never comes true gives up
    // after ten seconds or more instead of hanging the test.
    for (int i = 0; i < 10000 && !done(); ++i) {
        kv::dispatch::drainMainQueue();
        if (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

struct Window : StackSurface3D {
    // The 400 x 300 view matters to the picking test, which takes (200, 150) as its centre.
    explicit Window(SeqImage* im) : StackSurface3D(im, nullptr) { setViewBounds(rectT<double>(0, 0, 400, 300)); }
    ~Window() override
    {
        // Done in this destructor rather than left to the base, so the work is told to stop while
        // listBuilds and the updateOutlineViews override still exist.
        setDisposing(true);
        abortCalcSync();
    }
    void updateOutlineViews() override { ++listBuilds; }
    int listBuilds = 0;
};

// A result of n particles for channel c, made with the channel's parameters as they are.
void giveResult(StackSurface3D& w, int c, int n)
{
    // The parameters are deep-copied, so a later edit of the channel leaves the result with the
    // values it was made with, and the two can differ.
    auto e = std::make_shared<StackSurfaceChannelResult>();
    e->chanParam = w.chanParam(c).deepCopy();
    for (int i = 0; i < n; ++i)
        e->particles.push_back(std::make_shared<StackSurfaceParticleInfo>());
    // The lock covers both the result and the flags. Setting the flags of all channels to true
    // lets a later false show which channel an edit has invalidated.
    std::lock_guard lk(w.resultsLock);
    w.resultDic.channels[channelResultKey(c)] = e;
    for (auto& f : w.calcDone)
        f = true;
}

} // namespace

TEST(StackSurface3D, ChannelRowsAndEditsDecideTheWork)
{
    SeqImage one;
    // The sizes are width, height, channels, frames and planes; pixel type 6 is float.
    ASSERT_EQ(one.setupFormat({1, 1}, 6, 16, 16, 1, 1, 4), 0);
    Window w1(&one);
    EXPECT_TRUE(w1.uiParam.get("hideF2items").boolValue());
    EXPECT_TRUE(w1.param.get("ch4").isDictionary());  // every channel's parameters exist
    SeqImage three;
    ASSERT_EQ(three.setupFormat({1, 1}, 6, 16, 16, 3, 1, 4), 0);
    Window w(&three);
    w.updateUIParts();
    // With three channels the row of the third is shown and that of the fourth hidden.
    EXPECT_FALSE(w.uiParam.get("hideF3items").boolValue());
    EXPECT_TRUE(w.uiParam.get("hideF4items").boolValue());
    using E = StackSurface3D::ChanEffect;
    // Both this value and the 100 particles below are what the edits are measured against. A limit
    // of 150 exceeds the particles held and recalculates, while 50 can be met from them. A
    // threshold of 100.0 equals the stored integer 100 and does nothing.
    w.chanParam(1).set("thres", kv::Value(100));
    giveResult(w, 1, 100);
    const struct {
        const char* key;
        kv::Value value;
        E effect;
    } edits[] = {
        {"param.ch2.particleNlimit", kv::Value(150), E::recalc},
        {"param.ch2.particleNlimit", kv::Value(50), E::redrawAndLists},
        {"param.ch2.thres", kv::Value(100.0), E::nothing},
        {"param.ch2.thres", kv::Value(101), E::recalc},
        {"param.ch2.particleNlimitSw", kv::Value(true), E::nothing},
        {"param.ch2.particleNlimitSw", kv::Value(false), E::recalc},
        {"param.ch2.dilate", kv::Value(true), E::recalc},
        {"param.ch2.transparency", kv::Value(0.5), E::redraw},
        {"param.nothing", kv::Value(1), E::nothing},
    };
    for (const auto& e : edits) {
        // Renewed for each edit, because a recalculating row clears the channel's done flag and
        // the next row needs it true again.
        giveResult(w, 1, 100);
        EXPECT_EQ(w.chanAction(e.key, e.value), e.effect) << e.key << " " << e.value.describe();
        // A recalculation is of that channel only.
        EXPECT_EQ(w.calcDoneOf(1), e.effect != E::recalc) << e.key;
        EXPECT_TRUE(w.calcDoneOf(0));
    }
    // Any key of a hidden channel only redraws.
    w.chanParam(2).set("show", kv::Value(false));
    EXPECT_EQ(w.chanAction("param.ch3.dilate", kv::Value(true)), E::redraw);
    // The "show" key is an exception: it renews the lists too, even though false is the value
    // already set.
    EXPECT_EQ(w.chanAction("param.ch3.show", kv::Value(false)), E::redrawAndLists);
}

TEST(StackSurface3D, MaskBitsAndPalette)
{
    // 10 x 10 x 3 voxels are 300 bits, or 37.5 bytes, rounded up to 38.
    EXPECT_EQ(StackSurface3D::maskBytes({10, 10, 3}), 38u);
    std::vector<std::uint8_t> m(38, 0);
    // x runs fastest, then y, then z. Bit 299 falls in byte 299 / 8 = 37 at position 3, counted
    // from the least significant bit.
    const std::uint64_t bit = 10 * (10 * 2 + 9) + 9;  // voxel (9, 9, 2)
    EXPECT_EQ(bit, 299u);
    StackSurface3D::setMaskRun(m, bit, 1);
    EXPECT_EQ(m[37], 1u << 3);
    std::vector<std::uint8_t> r(4, 0);
    // Thirteen bits from bit 5 are bits 5 to 17: the top three of byte 0, all of byte 1 and the
    // lowest two of byte 2. The run thus covers a partial start, a full byte and a partial end.
    StackSurface3D::setMaskRun(r, 5, 13);
    EXPECT_EQ(r[0], 0xE0);
    EXPECT_EQ(r[1], 0xFF);
    EXPECT_EQ(r[2], 0x03);
    EXPECT_EQ(r[3], 0);
    // The palette repeats after 20 entries.
    EXPECT_EQ(StackSurface3D::particleColor(20), StackSurface3D::particleColor(0));
    EXPECT_NEAR(StackSurface3D::particleColor(0)[0], 61440 / 65535.0, 1e-6);
}

TEST(StackSurface3D, CalculatesListsDrawsAndPicks)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 6, 32, 32, 1, 1, 12), 0);
    seq.setLoaded(true);
    for (int z = 0; z < 12; ++z) {
        // A ball of radius 4 about (16, 16, 6), bright at 100 on 0. It spans planes 2 to 10, so it
        // touches no face of the 12-plane stack and forms one closed particle.
        float* p = static_cast<float*>(seq.frameData(0, 0, 0, z));
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                p[y * 32 + x] = (x - 16) * (x - 16) + (y - 16) * (y - 16) + (z - 6) * (z - 6) <= 16 ? 100.0f : 0.0f;
    }
    Window w(&seq);
    // Set before awakeFromNib, so that the first calculation already uses a fixed threshold
    // halfway between ball and background.
    w.chanParam(0).set("thres", kv::Value(50));
    w.chanParam(0).set("adaptiveThres", kv::Value(false));
    w.awakeFromNib();
    // Both conditions are needed: a result may be in place while the run is still finishing.
    ASSERT_TRUE(pumpUntil([&] { return w.resultChan(0) && !w.calcRunning(); }));
    ASSERT_EQ(w.rowCount(0), 1);
    EXPECT_GT(w.particleAt(0, 0)->totalPix, 100);
    EXPECT_GE(w.listBuilds, 1);
    // 32 voxels for 32 pixels, so nothing was binned.
    EXPECT_EQ(w.result.bindim.x, 32);
    // Drawn in the palette colour of particle 0, lighter when selected.
    SurfaceDrawList d = w.encodeRender(nullptr, {});
    ASSERT_EQ(d.items.size(), 1u);
    w.param.set("singleColor", kv::Value(false));
    d = w.encodeRender(nullptr, {});
    EXPECT_NEAR(d.items[0].color[0], 61440 / 65535.0, 1e-6);
    w.selectionChanged(0, {0}, 0);
    d = w.encodeRender(nullptr, {});
    // Lightening moves the colour toward white as (c + 5) / 6: 0.9375 becomes about 0.9896.
    EXPECT_NEAR(d.items[0].color[0], (61440 / 65535.0 + 5) / 6, 1e-6);
    w.param.set("showOnlySelected", kv::Value(true));
    // An empty selection together with showOnlySelected leaves nothing to draw.
    w.selectionChanged(0, {}, 0);
    EXPECT_TRUE(w.encodeRender(nullptr, {}).items.empty());
    w.param.set("showOnlySelected", kv::Value(false));
    // A click at the centre of the view picks the ball; hidden, it is not drawn.
    w.setupMatrices();
    // Starts at -1 so that the zeros expected below prove that hittest wrote them.
    std::int64_t pick[2] = {-1, -1};
    ASSERT_TRUE(w.hittest({200, 150}, pick, nullptr));
    EXPECT_EQ(pick[0], 0);
    EXPECT_EQ(pick[1], 0);
    EXPECT_FALSE(w.hittest({2, 2}, pick, nullptr));
    w.checkboxToggled(0, 0, false, 0, {});
    EXPECT_TRUE(w.encodeRender(nullptr, {}).items.empty());
    EXPECT_EQ(w.arrowKey(0, 0xF703, {0}), -2);  // right arrow: shown again
    EXPECT_TRUE(w.particleAt(0, 0)->isShow);
}

TEST(StackSurface3D, TheImagePlaneLiesOnTheVoxelGridAtTheShownSliceForEveryPanelAndEye)
{
    SeqImage im;
    ASSERT_EQ(im.setupFormat({1, 1}, 6, 40, 30, 2, 5, 8), 0);
    Window w(&im);
    w.zN = 8;
    {
        // The grid must agree with the ranges: (40 - 4) / 2 = 18, (30 - 2) / 2 = 14 and 8 - 3 = 5
        // voxels.
        std::lock_guard lk(w.resultsLock);
        w.result.binxy = {2, 2};
        w.result.xrange = {4, 40};
        w.result.yrange = {2, 30};
        w.result.zaxisRange = {3, 8};
        w.result.bindim = {18, 14, 5};
    }
    im.currentZ = 5;
    w.param.set("binocularSw", kv::Value(true));
    w.setupMatrices();
    // The picture's pixels 4..40 x 2..30 are the grid's voxels 0..18 x 0..14; slice 5 is plane 2.
    const StackSurface3D::ImagePlane p = w.layImage(rectT<double>(4, 2, 36, 28));
    // The first two corners lie at y = 14 and the last two at y = 0, with x going from 0 to 18 in
    // each pair.
    const float expected[4][4] = {{0, 14, 2, 1}, {18, 14, 2, 1}, {0, 0, 2, 1}, {18, 0, 2, 1}};
    for (int v = 0; v < 4; ++v)
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(p.vertices[v][k], expected[v][k]) << v << "," << k;
    ASSERT_EQ(p.matrices.size(), 4u) << "two channel panels, two eyes";
    // The plane of a time series is the shown frame's; a flipped rectangle is the same plane.
    w.zN = 1;
    im.currentFrame = 4;
    {
        std::lock_guard lk(w.resultsLock);
        w.result.zaxisRange = {0, 8};
    }
    const StackSurface3D::ImagePlane t = w.layImage(rectT<double>(40, 30, -36, -28));
    EXPECT_FLOAT_EQ(t.vertices[0][2], 4);
    EXPECT_FLOAT_EQ(t.vertices[1][0], 18);
    EXPECT_FLOAT_EQ(t.vertices[0][1], 14);
}

// The draw list of results as they stand: particles take the palette while
// one channel shows and their channel's colour once two do; the selected
// particle is lightened only where every particle shows; the whole structure
// is drawn once more, faint and in its channel's colour.
TEST(StackSurface3D, TheDrawListColoursByChannelSelectionAndWholeStructure)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 6, 16, 16, 2, 1, 4), 0);
    seq.setLoaded(true);
    Window w(&seq);
    const std::array<float, 3> colours[2] = {{0.25f, 0.5f, 0.75f}, {0.5f, 0.25f, 0.f}};
    w.channelColour = [&](int c) { return colours[c]; };
    for (int c = 0; c < 2; ++c) {
        auto e = std::make_shared<StackSurfaceChannelResult>();
        e->chanParam = w.chanParam(c).deepCopy();
        for (int i = 0; i < 2; ++i) {
            auto p = std::make_shared<StackSurfaceParticleInfo>();
            // One triangle a particle: the vertex offset, 0 or 3, later identifies the particle in
            // the draw list.
            p->trivertN = 3;
            p->vertexListOfs = 3 * i;
            e->particles.push_back(p);
        }
        // Particle 1, the one at offset 3, is selected in both channels.
        e->selected = std::set<std::uint64_t>{1};
        std::lock_guard lk(w.resultsLock);
        w.resultDic.channels[channelResultKey(c)] = e;
    }
    w.param.set("singleColor", kv::Value(false));
    w.param.set("highlightSelected", kv::Value(true));
    w.param.set("showOnlySelected", kv::Value(false));
    w.chanParam(0).set("transparency", kv::Value(0.7));
    // Finds the first item that matches, or returns empty, so that a particle left out of the list
    // can be told from one in the wrong colour.
    auto colourOf = [](const SurfaceDrawList& d, int channel, std::int64_t first, bool whole) {
        for (const SurfaceDrawItem& i : d.items)
            if (i.channel == channel && i.first == first && i.wholeStructure == whole)
                return std::optional<SurfaceDrawItem>(i);
        return std::optional<SurfaceDrawItem>();
    };
    auto lightened = [](const std::array<float, 3>& c) {
        return std::array<float, 3>{(c[0] + 5) / 6, (c[1] + 5) / 6, (c[2] + 5) / 6};
    };
    auto near = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
        return std::fabs(a[0] - b[0]) < 1e-6 && std::fabs(a[1] - b[1]) < 1e-6 && std::fabs(a[2] - b[2]) < 1e-6;
    };

    struct Case {
        bool secondShown, onlySelected;
    } const cases[] = {{false, false}, {true, false}, {true, true}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.secondShown ? "two channels" : "one channel")
                                        << (c.onlySelected ? ", only the selected" : ", all"));
        w.chanParam(0).set("show", kv::Value(true));
        w.chanParam(1).set("show", kv::Value(c.secondShown));
        w.param.set("showOnlySelected", kv::Value(c.onlySelected));
        const SurfaceDrawList d = w.encodeRender(nullptr, {});
        // Two particles a shown channel, or one when just the selected are drawn: two channels
        // with all particles give 4 items.
        EXPECT_EQ(d.items.size(), std::size_t((c.secondShown ? 2 : 1) * (c.onlySelected ? 1 : 2)));
        const auto plain = colourOf(d, 0, 0, false), chosen = colourOf(d, 0, 3, false);
        ASSERT_TRUE(chosen);
        // The "transparency" parameter is passed on as opacity, unchanged.
        EXPECT_FLOAT_EQ(chosen->opacity, 0.7f);
        const std::array<float, 3> base = c.secondShown ? colours[0] : StackSurface3D::particleColor(1);
        EXPECT_TRUE(near(chosen->color, c.onlySelected ? base : lightened(base)))
            << chosen->color[0] << " " << chosen->color[1] << " " << chosen->color[2];
        if (!c.onlySelected) {
            ASSERT_TRUE(plain);
            EXPECT_TRUE(near(plain->color, c.secondShown ? colours[0] : StackSurface3D::particleColor(0)));
        }
    }

    // With a whole structure the channel is drawn a second time over it.
    w.chanParam(1).set("show", kv::Value(false));
    w.param.set("showOnlySelected", kv::Value(false));
    w.param.set("highlightSelected", kv::Value(false));
    {
        std::lock_guard lk(w.resultsLock);
        // Built from a copy of the channel map, so the same particles appear in both passes: 2
        // particles x 2 passes make the 4 items expected below.
        w.resultDic.wholeStructure = std::make_shared<StackSurfaceChannels>(w.resultDic.channels);
    }
    const SurfaceDrawList d = w.encodeRender(nullptr, {});
    ASSERT_EQ(d.items.size(), 4u);
    for (std::int64_t first : {0, 3}) {
        const auto whole = colourOf(d, 0, first, true);
        ASSERT_TRUE(whole) << first;
        // The faint pass has its own opacity and does not take the channel's 0.7.
        EXPECT_FLOAT_EQ(whole->opacity, 0.2f);
        EXPECT_FALSE(whole->distanceAware);
        EXPECT_TRUE(near(whole->color, colours[0]));
        EXPECT_TRUE(near(colourOf(d, 0, first, false)->color, StackSurface3D::particleColor(first / 3)));
    }
}
