/*
 * Checks that cell outlines of successive frames are joined into ROIs that follow a cell over
 * time. Outlines are read or built into a CellposeFrame, linkCellposeFrames hands ROI indices from
 * the previous frame to the nearest outlines of the current one, and cellposeOutlinesToRois writes
 * the shapes into the sequence. The tests cover that whole path, the linking rule alone, a start
 * from ROIs that already exist, and the ROI constructor for integer points.
 */
#include "analysis/cellposeTracking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "analysis/cellposeOutlines.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImageOffline.h"

namespace {

// A square outline of side 4 whose centre is (cx + 2, cy + 2) ... as four corners from (x, y).
CellposePolygon* addSquare(CellposeFrame& frame, int x, int y, std::int64_t roi = -1)
{
    CellposePolygon* p = frame.addNew();
    for (vec2<int> q : {vec2<int>{x, y}, {x + 4, y}, {x + 4, y + 4}, {x, y + 4}})
        p->points.appendCopy(q);
    // Must follow the points it is computed from. Linking compares these centres, and as the
    // squares are all of one size, the distance between two centres equals that between their
    // first corners.
    p->computeCenter();
    // -1 stands for an outline that no ROI has been linked to yet.
    p->roiIndex = roi;
    return p;
}

struct Sequence {
    SeqImageOffline seq{false};
    // EXPECT rather than ASSERT, since a fatal assertion returns from the function and can not be
    // used in a constructor.
    Sequence() { EXPECT_EQ(seq.setupFormat({1, 1}, kPixelU8, 200, 200, 1, 6, 1), 0); }
};

TEST(CellposeTracking, OutlineFilesBecomeRoisLinkedByNearestCentres)
{
    Sequence s;
    s.seq.roiSet.rois.appendCopy(Roi(rectT<double>(0, 0, 5, 5)));  // a run from frame 0 does not use it
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const std::string dir = std::filesystem::temp_directory_path() / ("cellpose-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The second file lists the cells in the other order: its first outline is the square from
    // 100,100 moved by (3, 1), its second the one from 10,10 moved by (2, 1), and its third a new
    // triangle.
    const std::vector<std::string> files = {
        "10,10,20,10,20,20,10,20\n100,100,110,100,110,110,100,110\n",
        "103,101,113,101,113,111,103,111\n12,11,22,11,22,21,12,21\n150,150,155,150,155,155\n",
    };
    // Outlines of file f go to frames[f + 1]. frames[0] stays empty, so the first file takes the
    // same path as later ones and finds nothing to link to.
    CellposeFrame frames[3];
    for (std::size_t f = 0; f < files.size(); ++f) {
        const std::string path = dir + "/frame" + std::to_string(f) + "_cp_outlines.txt";
        std::ofstream(path) << files[f];
        const auto polygons = readCellposeOutlines({1, 1}, path);
        appendCellposePolygons(*polygons, frames[f + 1]);
        // The limit is a squared distance. Linking has to come before the ROIs are written,
        // because roiIndex decides whether an outline extends a ROI or starts one.
        linkCellposeFrames(frames[f], frames[f + 1], 20.0 * 20.0);
        cellposeOutlinesToRois(s.seq, std::int64_t(f), frames[f + 1]);
    }
    std::filesystem::remove_all(dir);
    // the old ROI, two from frame 0 and one new at frame 1
    ASSERT_EQ(s.seq.roiSet.rois.count(), 4);
    EXPECT_EQ(frames[2].at(0)->roiIndex, 2);  // moved by (3, 1): the second outline's ROI
    EXPECT_EQ(frames[2].at(1)->roiIndex, 1);
    EXPECT_EQ(frames[2].at(2)->roiIndex, 3);
    const Roi& moved = *s.seq.roiSet.rois.at(2);
    EXPECT_TRUE(moved.isPolygon());
    ASSERT_EQ(moved.elements.count(), 2);
    EXPECT_EQ(moved.elements.at(1)->keyFrame, 1);
    EXPECT_EQ(*moved.elements.at(1)->points.at(0), (vec2<double>{103, 101}));
    EXPECT_EQ(s.seq.roiSet.rois.at(3)->elements.at(0)->keyFrame, 1);
}

TEST(CellposeTracking, GreedyLinkingTable)
{
    struct Case {
        const char* name;
        std::vector<vec2<int>> previous, current;
        double maxDistance;
        std::vector<std::int64_t> roiOfCurrent;  // previous outline k has ROI 10 + k
    };
    // In the first row the distances are 1 (3 to 4), 4 (0 to 4), 27 (3 to 30) and 30 (0 to 30).
    // The pair at 1 links first and uses up ROI 11, so the outline at 30 is left with ROI 10,
    // which is within 40 but not within 20.
    const std::vector<Case> cases = {
        {"the closer of two claimants links, the other takes its next nearest",
         {{0, 0}, {3, 0}}, {{4, 0}, {30, 0}}, 40, {11, 10}},
        {"the other's next nearest is too far", {{0, 0}, {3, 0}}, {{4, 0}, {30, 0}}, 20, {11, -1}},
        {"exactly the maximum distance links", {{0, 0}}, {{20, 0}}, 20, {10}},
        {"half a pixel more does not", {{0, 0}}, {{20, 0}}, 19.5, {-1}},
        {"no previous outlines", {}, {{1, 1}}, 20, {-1}},
        {"equal distances: the earlier previous outline wins", {{0, 0}, {10, 0}}, {{5, 0}}, 20, {10}},
    };
    for (const Case& c : cases) {
        CellposeFrame previous, current;
        // Indices from 10 up can not be mistaken for the position of an outline in its frame.
        for (std::size_t k = 0; k < c.previous.size(); ++k)
            addSquare(previous, c.previous[k].x, c.previous[k].y, std::int64_t(10 + k));
        for (vec2<int> q : c.current)
            addSquare(current, q.x, q.y);
        linkCellposeFrames(previous, current, c.maxDistance * c.maxDistance);
        for (std::size_t k = 0; k < c.current.size(); ++k)
            EXPECT_EQ(current.at(std::int64_t(k))->roiIndex, c.roiOfCurrent[k]) << c.name << ", outline " << k;
    }
}

TEST(CellposeTracking, LaterRunsGoOnFromTheRoisInEffect)
{
    Sequence s;
    s.seq.roiSet.rois.appendCopy(Roi(rectT<double>(50, 60, -10, 8)));  // a rectangle given by its far corner
    CellposeFrame seeds, current;
    // The rectangle runs from x 50 back to 40 and from y 60 to 68. Its seed has the corners in
    // ascending order and the centre x 45.
    seedCellposeFrame(s.seq, 3, seeds);
    ASSERT_EQ(seeds.count(), 1);
    const CellposePolygon& p = *seeds.at(0);
    ASSERT_EQ(p.points.count(), 4);
    EXPECT_EQ(*p.points.at(0), (vec2<int>{40, 60}));
    EXPECT_EQ(*p.points.at(2), (vec2<int>{50, 68}));
    EXPECT_DOUBLE_EQ(p.centerX, 45);
    EXPECT_EQ(p.roiIndex, 0);
    // The ROI now has shapes at frames 0, 3 and 5; linked again at 3 it loses the one at 5.
    Roi& roi = *s.seq.roiSet.rois.at(0);
    listT<vec2<double>> pts;
    pts.appendCopy({1, 1});
    roi.setElementAtFrame(new Roi::Element(&roi, 5, pts), true, 6);
    addSquare(current, 42, 62);
    // The new square is centred at (44, 64), one pixel from the seed's centre, so it goes on with
    // ROI 0 and no second ROI appears.
    linkCellposeFrames(seeds, current, 400);
    cellposeOutlinesToRois(s.seq, 3, current);
    ASSERT_EQ(s.seq.roiSet.rois.count(), 1);
    EXPECT_TRUE(roi.isPolygon());
    ASSERT_EQ(roi.elements.count(), 2);
    EXPECT_EQ(roi.elements.at(1)->keyFrame, 3);
}

TEST(CellposeTracking, IntegerOutlinesMakeOutlineRois)
{
    listT<vec2<int>> pts;
    for (vec2<int> q : {vec2<int>{10, 20}, {30, 40}, {50, 60}})
        pts.appendCopy(q);
    Roi roi(pts, 7);
    EXPECT_TRUE(roi.isPolygon());
    ASSERT_EQ(roi.elements.count(), 1);
    const Roi::Element& e = *roi.elements.at(0);
    EXPECT_EQ(e.keyFrame, 7);
    // An element points back to its ROI, here the one on the stack.
    EXPECT_EQ(e.owner, &roi);
    ASSERT_EQ(e.points.count(), 3);
    EXPECT_EQ(*e.points.at(2), (vec2<double>{50.0, 60.0}));
}

} // namespace
