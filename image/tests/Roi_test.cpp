#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "SeqTestSupport.h"
#include "image/sequence/SeqImage.h"

namespace {

// A ROI with one rectangle keyed at each frame; x of each is its key frame.
// Filed in ascending order: an element filed without keeping the following
// ones ends the list.
Roi keyedRoi(std::initializer_list<std::int64_t> keys)
{
    std::vector<std::int64_t> sorted(keys);
    std::sort(sorted.begin(), sorted.end());
    Roi roi;
    for (std::int64_t k : sorted)
        roi.setElementAtFrame(new Roi::Element(&roi, k, rectT<double>(double(k), 0, 1, 1)), false, 100);
    return roi;
}

std::vector<std::int64_t> keysOf(const Roi& roi)
{
    std::vector<std::int64_t> keys;
    for (std::int64_t i = 0; i < roi.elements.count(); ++i)
        keys.push_back(roi.elements.at(i)->keyFrame);
    return keys;
}

} // namespace

TEST(Roi, TheElementInEffectIsTheLastKeyedAtOrBeforeTheFrame)
{
    const Roi roi = keyedRoi({9, 0, 5});
    ASSERT_EQ(roi.elements.count(), 3);
    const struct {
        std::int64_t frame;
        int element;  // -1: none
    } cases[] = {{4, 0}, {5, 1}, {8, 1}, {9, 2}, {100, 2}, {-1, -1}};
    for (const auto& c : cases) {
        const Roi::Element* e = keyedRecordAt(roi, c.frame);
        EXPECT_EQ(e, c.element < 0 ? nullptr : roi.elements.at(c.element)) << "frame " << c.frame;
    }
    EXPECT_EQ(keyedRecordAt(Roi(), 0), nullptr);

    // An element of an existing key frame replaces it.
    Roi again = keyedRoi({0, 5});
    again.setElementAtFrame(new Roi::Element(&again, 5, rectT<double>(7, 7, 2, 2)), false, 10);
    ASSERT_EQ(again.elements.count(), 2);
    EXPECT_EQ(again.elements.at(1)->rect.o.x, 7);
}

TEST(Roi, BoundsTruncatePolygonBoxesAndAnswerEmptyOutsideTheList)
{
    SeqImage seq;
    Roi* poly = seq.rois().appendCopy(Roi(rectT<double>(0, 0, 1, 1)));
    poly->kind = Roi::kindPolygon;
    Roi::Element& e = *poly->elements.at(0);
    e.points.appendCopy({1.5, 2.5});
    e.points.appendCopy({10.9, 7.2});
    e.changed = 1;
    expectRect(roiBoundsAtFrame(seq.roiSet, 0, 3), 1, 2, 9, 4);
    EXPECT_EQ(e.changed, 0);
    // A polygon without points keeps its rectangle.
    Roi::Element bare(poly, 0, rectT<double>(3, 4, 5, 6));
    expectRect(truncatedRect(roiShapeBounds(bare)), 3, 4, 5, 6);

    for (std::int32_t index : {-1, 1, 1 << 30})
        expectRect(roiBoundsAtFrame(seq.roiSet, index, 0), 0, 0, 0, 0);
    EXPECT_FALSE(seq.roiBounds(7, 0).has_value());

    // Before the first key frame: the sentinel; a negative frame is the current one.
    Roi* late = seq.rois().appendCopy(Roi());
    late->setRect(rectT<double>(20, 30, 4, 5), 6, false, 10);
    expectRect(roiBoundsAtFrame(seq.roiSet, 1, 2), -1000, -1000, 1, 1);
    ASSERT_EQ(seq.setupFormat({1, 1}, 1, 8, 8, 1, 10, 1), 0);
    seq.setCurrentFrame(7, false);
    expectRect(roiBoundsAtFrame(seq.roiSet, 1, -1), 20, 30, 4, 5);
}

TEST(Roi, RebuildingFromClassicRectanglesLeavesTheBytesAlone)
{
    // top 80, left 50, bottom 20, right 10, then 1, 2, 3, 4, in either byte order.
    for (bool native : {true, false}) {
        std::uint8_t bytes[16];
        const std::int16_t words[8] = {80, 50, 20, 10, 1, 2, 3, 4};
        for (int i = 0; i < 8; ++i) {
            const auto v = std::uint16_t(words[i]);
            bytes[2 * i] = std::uint8_t(native ? v : v >> 8);
            bytes[2 * i + 1] = std::uint8_t(native ? v >> 8 : v);
        }
        std::uint8_t before[16];
        std::memcpy(before, bytes, 16);
        SeqImage seq;
        seq.roiSet.activeRoi = 3;
        seq.rois().appendCopy(Roi(rectT<double>(0, 0, 9, 9)));
        rebuildRoisFromRects(seq.roiSet, 2, bytes, native);
        ASSERT_EQ(seq.rois().count(), 2);
        expectRect(roiBoundsAtFrame(seq.roiSet, 0, 0), 10, 20, 40, 60);
        expectRect(roiBoundsAtFrame(seq.roiSet, 1, 0), 2, 1, 2, 2);
        EXPECT_EQ(std::memcmp(before, bytes, 16), 0);
        EXPECT_EQ(seq.roiSet.activeRoi, 3);
        EXPECT_EQ(seq.rois().at(0)->elements.at(0)->changed, 1);
    }
}

TEST(Roi, SettingAShapeChangesTheElementInEffect)
{
    Roi roi(rectT<double>(0, 0, 5, 5));
    Roi::Element* first = roi.elements.at(0);
    first->pixelList.appendCopy(42);
    EXPECT_EQ(roi.setRect(rectT<double>(1, 2, 3, 4), 7, false, 10), first);
    EXPECT_EQ(roi.elements.count(), 1);
    EXPECT_EQ(first->rect.o.y, 2);
    EXPECT_EQ(first->pixelList.count(), 0);

    // A polygon takes the corners of the rectangle, normalised.
    roi.kind = Roi::kindPolygon;
    first->changed = 1;
    first->setRect(rectT<double>(10, 20, -4, 3));
    ASSERT_EQ(first->points.count(), 4);
    const vec2<double> corners[4] = {{6, 20}, {10, 20}, {10, 23}, {6, 23}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(*first->points.at(i), corners[i]) << i;
    EXPECT_EQ(first->changed, 0);
    EXPECT_EQ(first->rect.s.x, -4);

    // Before the first key frame a new element is filed in front.
    Roi late;
    late.setRect(rectT<double>(0, 0, 1, 1), 5, false, 10);
    Roi::Element* early = late.setRect(rectT<double>(2, 2, 1, 1), 1, false, 10);
    ASSERT_EQ(late.elements.count(), 2);
    EXPECT_EQ(late.elements.at(0), early);
    EXPECT_EQ(early->keyFrame, 1);

    // A copy has its own elements, shapes and no caches.
    first->pixelList.appendCopy(1);
    const Roi copy(roi);
    ASSERT_EQ(copy.elements.count(), 1);
    EXPECT_NE(copy.elements.at(0), first);
    EXPECT_EQ(copy.elements.at(0)->owner, &copy);
    EXPECT_EQ(copy.elements.at(0)->points.count(), 4);
    EXPECT_EQ(copy.elements.at(0)->pixelList.count(), 0);
}

TEST(Roi, CachesFilledByThreadsAndClearedTakeTheElementLock)
{
    Roi roi(rectT<double>(0, 0, 10, 10));
    Roi::Element& e = *roi.elements.at(0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> fillers;
    for (int t = 0; t < 4; ++t)
        fillers.emplace_back([&] {
            while (!stop) {
                std::lock_guard guard(e.lock);
                // A fill writes the whole list and its mask; a clear in between would tear it.
                if (e.pixelList.count() == 0) {
                    for (int i = 0; i < 100; ++i)
                        e.pixelList.appendCopy(i);
                    e.pixelMask.allocate(100, true);
                }
                EXPECT_EQ(e.pixelList.count(), 100);
                EXPECT_EQ(e.pixelMask.count(), 100);
            }
        });
    for (int i = 0; i < 2000; ++i)
        e.clearCaches();
    stop = true;
    for (auto& t : fillers)
        t.join();
    e.clearCaches();
    EXPECT_EQ(e.pixelList.count(), 0);
    EXPECT_EQ(e.pixelMask.count(), 0);
}

// Storing a shape for one frame: with the following frames kept, the old shape
// comes back on the next frame unless that frame has its own; without, the new
// shape holds to the end.
TEST(Roi, SetElementAtFrameKeepsOrEndsTheFollowingShapes)
{
    const struct {
        std::initializer_list<std::int64_t> keys;
        std::int64_t frame;
        bool keep;
        std::vector<std::int64_t> expected;
        std::int64_t copiedFrom;  // key frame whose shape the copy carries; -1 for no copy
    } cases[] = {
        {{}, 3, true, {3}, -1},                // nothing earlier to keep
        {{0, 10}, 5, true, {0, 5, 6, 10}, 0},  // frame 6 carries frame 0's shape
        {{0, 10}, 5, false, {0, 5}, -1},       // the element at 10 is gone
        {{0}, 19, true, {0, 19}, -1},          // the last frame: no copy
        {{0, 4}, 3, true, {0, 3, 4}, -1},      // the next frame has its own shape
        {{0, 5}, 5, true, {0, 5, 6}, 5},       // replacing: the replaced shape follows
    };
    for (const auto& c : cases) {
        Roi roi = keyedRoi(c.keys);
        roi.setElementAtFrame(new Roi::Element(&roi, c.frame, rectT<double>(99, 0, 1, 1)), c.keep, 20);
        EXPECT_EQ(keysOf(roi), c.expected) << c.frame << " " << c.keep;
        const Roi::Element* e = keyedRecordAt(roi, c.frame);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->rect.o.x, 99);
        if (c.copiedFrom >= 0) {
            const Roi::Element* next = keyedRecordAt(roi, c.frame + 1);
            ASSERT_TRUE(next && next != e);
            EXPECT_EQ(next->rect.o.x, double(c.copiedFrom));
            EXPECT_EQ(next->owner, &roi);
        }
    }
}
