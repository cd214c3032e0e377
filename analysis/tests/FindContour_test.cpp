/*
 * Checks the border tracing of FindContour on bit images built from text rows. One test compares
 * each contour with a reference list read from a data file, for both bit orders; the other runs
 * small hand-written shapes with and without point compression. Both pack their rows into a bit
 * matrix, pass the pixel size to find separately, and turn the contours into plain point lists to
 * compare.
 */
#include "analysis/FindContour.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using Points = std::vector<std::pair<int, int>>;

// Packs rows of '#' and '.' into a bit matrix, LSB or MSB first.
matTb<unsigned char> packRows(const std::vector<std::string>& rows, bool msbFirst)
{
    // One byte more than the pixels need: 3 columns give a stride of 2, so the width can't be
    // derived from the matrix.
    const std::int64_t w = std::int64_t(rows[0].size()), stride = (w + 7) / 8 + 1;
    matTb<unsigned char> m(stride, std::int64_t(rows.size()), true);
    // Bits are only ORed in, which relies on a matrix that starts at zero. Column 10 lands in byte
    // 1, as bit 2 LSB first or bit 5 MSB first.
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::int64_t x = 0; x < w; ++x)
            if (rows[y][std::size_t(x)] == '#')
                m.data()[std::int64_t(y) * stride + x / 8] |= std::uint8_t(1u << (msbFirst ? 7 - x % 8 : x % 8));
    return m;
}

Points pointsOf(const FindContour<short, int>::Contour& c)
{
    Points p;
    for (std::int64_t i = 0; i < c.count(); ++i)
        p.push_back({c.at(i)->x, c.at(i)->y});
    return p;
}

struct Reference {
    std::vector<std::string> rows;
    // parent is an index into contours, or -1 for a contour without one.
    struct C {
        int parent, hole;
        Points points;
    };
    std::vector<C> contours;
};

// Reads width and height, the rows, the contour count, then parent, hole flag, point count and
// points for each contour. If the file can't be opened the counts stay 0 and contours comes back
// empty, which the caller asserts on.
Reference readReference()
{
    Reference r;
    std::ifstream in(std::string(KD_TEST_DATA_DIR) + "/contour_reference.txt");
    int w = 0, h = 0;
    in >> w >> h;
    for (int y = 0; y < h; ++y) {
        std::string row;
        in >> row;
        r.rows.push_back(row);
    }
    std::size_t n = 0;
    in >> n;
    for (std::size_t k = 0; k < n && in; ++k) {
        Reference::C c{};
        std::size_t m = 0;
        in >> c.parent >> c.hole >> m;
        for (std::size_t i = 0; i < m; ++i) {
            int x = 0, y = 0;
            in >> x >> y;
            c.points.push_back({x, y});
        }
        r.contours.push_back(c);
    }
    return r;
}

// OpenCV follows borders by the same method: every contour agrees point by
// point, with the same nesting (OpenCV lists them in another order).
TEST(FindContour, AgreesWithOpenCv)
{
    const Reference r = readReference();
    ASSERT_FALSE(r.contours.empty()) << "tests/data/contour_reference.txt missing or short";
    for (bool msbFirst : {false, true}) {
        FindContour<short, int> found;
        found.find(packRows(r.rows, msbFirst), {int(r.rows[0].size()), int(r.rows.size())}, false, msbFirst);
        ASSERT_EQ(found.count(), std::int64_t(r.contours.size()));
        // Maps our contour index to the reference's. It is filled completely before nesting is
        // compared, since a parent's entry is needed to translate its number.
        std::vector<int> match(std::size_t(found.count()), -1);
        for (std::int64_t k = 0; k < found.count(); ++k) {
            const Points ours = pointsOf(*found.at(k));
            // Vector equality also demands the same starting point and direction.
            for (std::size_t j = 0; j < r.contours.size(); ++j)
                if (r.contours[j].points == ours)
                    match[std::size_t(k)] = int(j);
            ASSERT_GE(match[std::size_t(k)], 0) << "contour " << k << " starting at " << ours[0].first << ", "
                                                << ours[0].second;
        }
        for (std::int64_t k = 0; k < found.count(); ++k) {
            const Reference::C& want = r.contours[std::size_t(match[std::size_t(k)])];
            const int parent = found.at(k)->parent;
            // If our contour 0 matched reference 3, a child with parent 0 must have reference
            // parent 3.
            EXPECT_EQ(parent < 0 ? -1 : match[std::size_t(parent)], want.parent) << "contour " << k;
            EXPECT_EQ(found.at(k)->isHole, want.hole) << "contour " << k;
        }
    }
}

TEST(FindContour, SmallCasesTable)
{
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        bool compress;
        std::vector<Points> contours;
        std::vector<int> parents;
    };
    // Compression drops points inside straight runs: the square's 8 border pixels shrink to 4. The
    // ring's hole border turns at each of its 4 points, so all stay.
    const std::vector<Case> cases = {
        {"empty", {"....", "...."}, false, {}, {}},
        {"single pixel", {"...", ".#.", "..."}, false, {{{1, 1}}}, {-1}},
        {"filled square, compressed to its corners",
         {"###", "###", "###"}, true, {{{0, 0}, {0, 2}, {2, 2}, {2, 0}}}, {-1}},
        {"corner-touching blobs are one border", {"#.", ".#"}, false, {{{0, 0}, {1, 1}}}, {-1}},
        {"ring", {"###", "#.#", "###"}, true,
         {{{0, 0}, {0, 2}, {2, 2}, {2, 0}}, {{0, 1}, {1, 0}, {2, 1}, {1, 2}}}, {-1, 0}},
    };
    for (const Case& c : cases) {
        FindContour<short, int> found;
        found.find(packRows(c.rows, false), {int(c.rows[0].size()), int(c.rows.size())}, c.compress, false);
        ASSERT_EQ(found.count(), std::int64_t(c.contours.size())) << c.name;
        for (std::size_t k = 0; k < c.contours.size(); ++k) {
            EXPECT_EQ(pointsOf(*found.at(std::int64_t(k))), c.contours[k]) << c.name;
            EXPECT_EQ(found.at(std::int64_t(k))->parent, c.parents[k]) << c.name;
        }
        EXPECT_EQ(found.labels.data(), nullptr);
    }
}

} // namespace
