/*
 * Turns a packed bit mask into border chains with their nesting. find copies the bits into labels
 * inside a one-cell margin; traceBorders scans that grid row by row, follows each new border and
 * writes its number into the cells; compressStraightRuns can then thin the points. The margin must
 * stay zero, as it lets the neighbour tests run without bounds checks. Border number k is stored
 * at list index k - 2, so tracing counts on a list that starts empty.
 */
#include "analysis/FindContour.h"

#include <cstdlib>
#include <vector>

namespace {

// Neighbour offsets, clockwise on screen (y grows downward) from the east.
constexpr int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

} // namespace

template <class P, class L>
void FindContour<P, L>::find(const matT<unsigned char>& mask, vec2<int> size, bool compress, bool msbFirst)
{
    width = std::max(size.x, 0);
    height = std::max(size.y, 0);
    if (width == 0 || height == 0 || !mask.data() || mask.strideX_ * 8 < width || mask.h_ < height)
        return;
    labels = matTb<L>(width + 2, height + 2, true);
    if (!labels.data())
        return;
    const std::int64_t ls = labels.strideX_;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = mask.data() + std::int64_t(y) * mask.strideX_;
        L* out = labels.data() + (y + 1) * ls + 1;
        for (int x = 0; x < width; ++x) {
            // For x = 10 the byte is 1, and the bit is 5 with msbFirst, else 2.
            const int bit = msbFirst ? 7 - (x & 7) : (x & 7);
            out[x] = (row[x >> 3] >> bit) & 1;
        }
    }
    traceBorders(compress);
    labels = matTb<L>();
}

template <class P, class L>
void FindContour<P, L>::traceBorders(bool compress)
{
    const std::int64_t ls = labels.strideX_;
    L* f = labels.data();
    auto at = [&](int i, int j) -> L& { return f[std::int64_t(j) * ls + i]; };
    L nbd = 1;
    for (int j = 1; j <= height; ++j) {
        L lnbd = 1;
        for (int i = 1; i <= width; ++i) {
            const L fij = at(i, j);
            if (fij == 0)
                continue;
            // A cell holds 0 when clear, 1 when set but not yet followed, and later a signed
            // border number. Negative means that its east neighbour was found clear while tracing,
            // so the cell fails both tests and starts no border twice.
            const bool outer = fij == 1 && at(i - 1, j) == 0;
            const bool hole = !outer && fij >= 1 && at(i + 1, j) == 0;
            if (outer || hole) {
                if (hole && fij > 1)
                    lnbd = fij;
                auto* c = new Contour;
                c->isHole = hole ? 1 : 0;
                c->parent = -1;
                if (lnbd > 1) {
                    const Contour* e = this->at(std::int64_t(lnbd) - 2);
                    // Borders of the same kind are siblings, of different kinds nested. A ring has
                    // its outer border at index 0 and its hole at index 1; a blob in the hole last
                    // met number 3, the hole, so its parent is 1.
                    if (e)
                        c->parent = e->isHole == c->isHole ? e->parent : int(lnbd) - 2;
                }
                ++nbd;
                // the first nonzero neighbour clockwise from the west (outer) or east (hole)
                const int start = outer ? 4 : 0;
                int first = -1;
                for (int k = 0; k < 8; ++k) {
                    const int d = (start + k) & 7;
                    if (at(i + dx[d], j + dy[d]) != 0) {
                        first = d;
                        break;
                    }
                }
                if (first < 0) {
                    at(i, j) = -nbd;
                    c->appendCopy({P(i - 1), P(j - 1)});
                } else {
                    const int i1 = i + dx[first], j1 = j + dy[first];
                    int i2 = i1, j2 = j1, i3 = i, j3 = j;
                    for (;;) {
                        c->appendCopy({P(i3 - 1), P(j3 - 1)});
                        // direction of the previous pixel from the current one
                        int prev = 0;
                        for (int d = 0; d < 8; ++d)
                            if (i3 + dx[d] == i2 && j3 + dy[d] == j2) {
                                prev = d;
                                break;
                            }
                        bool eastZero = false;
                        int i4 = i3, j4 = j3;
                        // Step 8 is the previous pixel itself, so at a dead end the trace turns
                        // back.
                        for (int k = 1; k <= 8; ++k) {
                            const int d = (prev - k + 16) & 7;  // counterclockwise
                            const int xi = i3 + dx[d], yj = j3 + dy[d];
                            if (at(xi, yj) != 0) {
                                i4 = xi;
                                j4 = yj;
                                break;
                            }
                            if (d == 0)
                                eastZero = true;
                        }
                        if (eastZero)
                            at(i3, j3) = -nbd;
                        else if (at(i3, j3) == 1)
                            at(i3, j3) = nbd;
                        // Reaching the start is not enough, since a border can pass it twice. The
                        // set pixels (1, 0), (0, 1) and (2, 1) give the chain (1, 0), (0, 1), (1,
                        // 0), (2, 1); only arrival from the first neighbour ends it.
                        if (i4 == i && j4 == j && i3 == i1 && j3 == j1)
                            break;
                        i2 = i3;
                        j2 = j3;
                        i3 = i4;
                        j3 = j4;
                    }
                }
                if (compress)
                    compressStraightRuns(*c);
                // A failed append frees this contour and ends the scan; the earlier ones stay in
                // the list.
                if (this->plist.appendCopy(c) != 0) {
                    delete c;
                    return;
                }
            }
            if (at(i, j) != 1)
                lnbd = std::abs(at(i, j));
        }
    }
}

template <class P, class L>
void FindContour<P, L>::compressStraightRuns(Contour& contour)
{
    const std::int64_t n = contour.count();
    if (n < 3)
        return;
    std::vector<vec2<P>> kept;
    for (std::int64_t k = 0; k < n; ++k) {
        // Neighbours wrap round because the chain is closed, and they are read from the unthinned
        // chain, hence the separate vector. The chain (0, 0), (1, 0), (2, 0), (1, 0) keeps only
        // (0, 0) and (2, 0), where the step reverses.
        const vec2<P> a = *contour.at((k + n - 1) % n), p = *contour.at(k), b = *contour.at((k + 1) % n);
        if (p.x - a.x == b.x - p.x && p.y - a.y == b.y - p.y)
            continue;
        kept.push_back(p);
    }
    contour.resize(std::int64_t(kept.size()), false);
    for (std::size_t k = 0; k < kept.size(); ++k)
        *contour.at(std::int64_t(k)) = kept[k];
}

template class FindContour<short, int>;
