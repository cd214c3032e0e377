#pragma once
// Border following of a bit mask (Suzuki and Abe, 1985): every border between
// set and clear pixels becomes an ordered closed chain of pixel positions,
// traced 8-connected, with its place in the nesting of borders: outer borders
// of set regions and the borders of their holes, each with the index of the
// border that encloses it. The particle analysis turns previewed particles
// into polygon ROIs with it.
#include <cstdint>

#include "containers/geometry.h"
#include "containers/listT.h"
#include "containers/matT.h"
#include "containers/refsT.h"

// One border: its points (mask coordinates), the index of the enclosing
// border in the list (-1 for none) and whether it is the border of a hole.
template <class P>
struct FindContourBorder : listT<vec2<P>> {
    int parent = -1;
    std::uint8_t isHole = 0;
};

// The contours found, in the order they are met by a raster scan.
template <class P, class L>
class FindContour : public refsT<FindContourBorder<P>> {
public:
    using Contour = FindContourBorder<P>;

    int width = 0, height = 0;
    matTb<L> labels;  // (width + 2) x (height + 2), only during find

    // Appends the borders of a packed bit mask of size.x x size.y pixels, rows
    // mask's row stride of bytes apart; msbFirst: the first pixel of each
    // group of eight is the most significant bit (else the least). compress
    // drops the points inside straight runs.
    void find(const matT<unsigned char>& mask, vec2<int> size, bool compress, bool msbFirst);
    void traceBorders(bool compress);
    static void compressStraightRuns(Contour& contour);
};

extern template class FindContour<short, int>;
