#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtBlend.h"
#include "platform/qt/qtPdfImages.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/dispatch.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QImageWriter>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrinter>
#include <QRegion>
#include <QTextLayout>
#include <QThread>

#include <zlib.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
// The level at which Qt's PDF writer compresses what it writes on this
// thread, while a PDF canvas ends a page (its drawing operators), or none:
// as asked.
thread_local int pageContentLevel = -1;

// The memory zlib takes for a page's compression (some 270 KB in a few
// blocks), kept on this thread for the next page instead of being given back:
// freed and taken again for every page, it comes back from the system as
// fresh pages each time. Emptied when a PDF canvas ends.
class PageCompressionMemory {
public:
    ~PageCompressionMemory() { clear(); }
    static voidpf take(voidpf, uInt items, uInt size)
    {
        const std::size_t n = std::size_t(items) * size;
        std::vector<Block>& kept = memory.kept_;
        for (std::size_t i = kept.size(); i-- > 0;)
            if (kept[i].size == n) {
                void* p = kept[i].at;
                kept.erase(kept.begin() + std::ptrdiff_t(i));
                return static_cast<char*>(p) + kHeader;
            }
        void* p = std::malloc(n + kHeader);
        if (!p)
            return Z_NULL;
        *static_cast<std::size_t*>(p) = n;
        return static_cast<char*>(p) + kHeader;
    }
    static void give(voidpf, voidpf address)
    {
        void* p = static_cast<char*>(address) - kHeader;
        std::vector<Block>& kept = memory.kept_;
        if (kept.size() < kMostBlocks) {
            try {
                kept.push_back({p, *static_cast<std::size_t*>(p)});
                return;
            } catch (const std::bad_alloc&) {
            }
        }
        std::free(p);
    }
    static void clear()
    {
        for (const Block& b : memory.kept_)
            std::free(b.at);
        memory.kept_.clear();
    }

private:
    struct Block {
        void* at;
        std::size_t size;
    };
    static constexpr std::size_t kHeader = alignof(std::max_align_t), kMostBlocks = 8;
    std::vector<Block> kept_;
    static thread_local PageCompressionMemory memory;
};
thread_local PageCompressionMemory PageCompressionMemory::memory;
} // namespace

// Qt's PDF writer compresses each page's drawing as it ends the page, at
// zlib's default level, and gives no way to ask for another. The drawing of
// a page of many small elements is long runs of short numbers, which that
// level compresses at about 40 MB/s (some 40 % of such an export); the
// fastest level takes about 40 % of that time for a file a quarter to a
// third larger, and the pages are the same. Every other compression keeps
// the level it asks for, the writer's pictures among them (compressed as
// they are drawn); zlib's own deflateInit_ is this with the level unchanged.
extern "C" int deflateInit_(z_streamp strm, int level, const char* version, int streamSize)
{
    if (level == Z_DEFAULT_COMPRESSION && pageContentLevel >= 0 && strm && !strm->zalloc && !strm->zfree) {
        level = pageContentLevel;
        strm->zalloc = &PageCompressionMemory::take;
        strm->zfree = &PageCompressionMemory::give;
    }
    return deflateInit2_(strm, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY, version, streamSize);
}

namespace kv {

namespace {

QRectF normalized(const CanvasRect& r) { return QRectF(r.minX(), r.minY(), std::abs(r.width), std::abs(r.height)); }

// The mirror about the horizontal centre line of r, in user space: y -> 2 r.y + r.height - y.
QTransform mirrorAbout(const CanvasRect& r) { return QTransform(1, 0, 0, -1, 0, 2 * r.y + r.height); }

constexpr bool littleEndian = std::endian::native == std::endian::little;

struct ByteOrder {
    int r, g, b, a; // byte positions within a 4-byte pixel; a = -1: ignored byte
    bool premultiplied;
};

// Copies 4-byte pixels of any byte order into an RGBA8888 image (RGBX when there is no alpha).
QImage shuffled(const CanvasImage& im, ByteOrder o)
{
    QImage out(im.width, im.height,
               o.a < 0 ? QImage::Format_RGBX8888
                       : o.premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888);
    if (out.isNull())
        return out;
    for (int y = 0; y < im.height; ++y) {
        const auto* s = static_cast<const unsigned char*>(im.data) + y * im.bytesPerRow;
        unsigned char* d = out.scanLine(y);
        for (int x = 0; x < im.width; ++x, s += 4, d += 4) {
            d[0] = s[o.r];
            d[1] = s[o.g];
            d[2] = s[o.b];
            d[3] = o.a < 0 ? 255 : s[o.a];
        }
    }
    return out;
}

// Whether every ignored byte of a 4-byte "X" layout is 255, as QImage requires of its RGB32/RGBX formats.
bool paddingIsOpaque(const CanvasImage& im, int at)
{
    for (int y = 0; y < im.height; ++y) {
        const auto* s = static_cast<const unsigned char*>(im.data) + y * im.bytesPerRow + at;
        for (int x = 0; x < im.width; ++x, s += 4)
            if (*s != 255)
                return false;
    }
    return true;
}

int bytesPerPixel(PixelFormat f)
{
    switch (f) {
    case PixelFormat::Grey8:
    case PixelFormat::Indexed8:
    case PixelFormat::Alpha8:
        return 1;
    case PixelFormat::Grey16:
        return 2;
    case PixelFormat::RGB888:
    case PixelFormat::BGR888:
        return 3;
    case PixelFormat::RGBA64:
    case PixelFormat::RGBA64Premultiplied:
        return 8;
    default:
        return 4;
    }
}

QImage over(const CanvasImage& im, QImage::Format f)
{
    // The non-const constructor: QImage then never detaches (copies) the caller's
    // buffer for reading or for setting a colour table. Nothing writes through it.
    return QImage(static_cast<uchar*>(const_cast<void*>(im.data)), im.width, im.height, im.bytesPerRow, f);
}

// A finite whole number of magnitude below 1e9 (so that it and sums of two fit an int).
bool wholeNumber(double v) { return std::fabs(v) < 1e9 && v == double(std::int64_t(v)); }

// The antialiased coverage of a small polygon with whole-pixel corners, found
// the way the raster engine finds it, so that the pixels come out as the
// painter's to the byte. The engine walks each edge in 1/256-pixel units and
// adds to every pixel cell it crosses the height it climbs there ("cover")
// and twice the area it leaves to its left; the points where an edge crosses
// rows and columns are found by floor divisions whose remainders carry on
// from one row (column) to the next. Rounding happens at those divisions, so
// an edge traced there and back need not cancel: the same steps are taken
// here, not the exact geometry. A row is then swept from the left, its
// running cover less each cell's area giving the coverage (0..255) under the
// fill rule.
class PolygonCoverage {
public:
    static constexpr long one = 256;     // sub-pixel units per pixel
    static constexpr int mostSide = 128; // pixels across the largest polygon handled here

    static bool fits(int x0, int y0, int x1, int y1) { return x1 - x0 <= mostSide && y1 - y0 <= mostSide; }
    // Begins a polygon whose corners lie within pixels x0..x1, y0..y1 (edges
    // may run along the far lines, whose cells are kept but never painted).
    void begin(int x0, int y0, int x1, int y1)
    {
        x0_ = x0;
        y0_ = y0;
        stride_ = x1 - x0 + 1;
        rows_ = y1 - y0 + 1;
        lastRow_ = y1;
        std::fill_n(reached_.begin(), rows_, Reach{});
    }
    void moveTo(long x, long y)
    {
        x_ = x;
        y_ = y;
        setCell(pixelOf(x), pixelOf(y));
    }
    void lineTo(long x, long y);
    // Row by row, calls row(y) and then paint(x, coverage) for each pixel of
    // that row the polygon covers; the cells are left clear for the next one.
    template <bool evenOdd, class Row, class Paint>
    void sweep(Row&& row, Paint&& paint);

private:
    struct Cell {
        int cover = 0;
        int area = 0;
    };
    struct Reach {
        int from = std::numeric_limits<int>::max(), to = -1; // the cells of a row an edge has been in
    };
    struct Quotient {
        long q, r; // r in 0..divisor-1
    };
    // The pixel a sub-pixel position lies in, and its place within it.
    static int pixelOf(long v) { return int(v >> 8); }
    static long fractionOf(long v) { return v & (one - 1); }
    static Quotient floorDivide(long a, long b)
    {
        Quotient d{a / b, a % b};
        if (d.r < 0) {
            --d.q;
            d.r += b;
        }
        return d;
    }
    // How an edge running `along` one direction (nonzero) from `fraction`
    // within its first pixel leaves that pixel: by the far side (one) or the
    // near one (0), stepping by 1 or -1, and the share of its `across` run
    // until then, divided by its length.
    struct Leaving {
        long side;
        int step;
        long length;
        Quotient share;
    };
    static Leaving leaving(long along, long fraction, long across)
    {
        if (along > 0)
            return {one, 1, along, floorDivide((one - fraction) * across, along)};
        return {0, -1, -along, floorDivide(fraction * across, -along)};
    }
    // The shares of a length spread over whole-pixel steps, each a floor
    // division whose remainder carries on to the next step.
    class Shares {
    public:
        Shares(long carried, long perStep, long divisor) : carry_(carried), divisor_(divisor)
        {
            const Quotient d = floorDivide(perStep, divisor);
            share_ = d.q;
            rest_ = d.r;
        }
        long next()
        {
            long s = share_;
            carry_ += rest_;
            if (carry_ >= divisor_) {
                carry_ -= divisor_;
                ++s;
            }
            return s;
        }

    private:
        long share_ = 0, rest_ = 0, carry_, divisor_;
    };
    void setCell(int x, int y)
    {
        const int column = x - x0_, row = y - y0_;
        at_ = std::size_t(row) * std::size_t(stride_) + std::size_t(column);
        Reach& r = reached_[std::size_t(row)];
        r.from = std::min(r.from, column);
        r.to = std::max(r.to, column);
    }
    void add(long area, long cover)
    {
        cells_[at_].area += int(area);
        cells_[at_].cover += int(cover);
    }
    void alongRow(int row, long x1, long fy1, long x2, long fy2);

    // Clear between polygons: the sweep clears the cells it reads.
    std::vector<Cell> cells_ = std::vector<Cell>(std::size_t(mostSide + 1) * (mostSide + 1));
    std::vector<Reach> reached_ = std::vector<Reach>(mostSide + 1);
    int x0_ = 0, y0_ = 0, stride_ = 0, rows_ = 0, lastRow_ = 0;
    long x_ = 0, y_ = 0; // the pen, in sub-pixel units
    std::size_t at_ = 0; // the current cell
};

// The part of an edge within one pixel row, from (x1, fy1) to (x2, fy2): x
// in sub-pixel units, fy its height within the row (0..one).
inline __attribute__((always_inline)) void PolygonCoverage::alongRow(int row, long x1, long fy1, long x2, long fy2)
{
    int ex1 = pixelOf(x1);
    const int ex2 = pixelOf(x2);
    if (fy1 == fy2) {
        setCell(ex2, row);
        return;
    }
    long fx1 = fractionOf(x1);
    const long fx2 = fractionOf(x2);
    if (ex1 != ex2) {
        // Across the columns: the height climbed in the first cell, then
        // in each full column, the division's remainder carried on.
        const long dy = fy2 - fy1;
        const Leaving start = leaving(x2 - x1, fx1, dy);
        const long first = start.side;
        add((fx1 + first) * start.share.q, start.share.q);
        fy1 += start.share.q;
        ex1 += start.step;
        setCell(ex1, row);
        if (ex1 != ex2) {
            Shares climbs(start.share.r, one * dy, start.length);
            do {
                const long climb = climbs.next();
                add(one * climb, climb);
                fy1 += climb;
                ex1 += start.step;
                setCell(ex1, row);
            } while (ex1 != ex2);
        }
        fx1 = one - first;
    }
    const long dy = fy2 - fy1;
    add((fx1 + fx2) * dy, dy);
}

void PolygonCoverage::lineTo(long tx, long ty)
{
    int ey1 = pixelOf(y_);
    const int ey2 = pixelOf(ty);
    const long fy1 = fractionOf(y_), fy2 = fractionOf(ty);
    if (ey1 == lastRow_ && ey2 == lastRow_) {
        // Along the bottom line: nothing is added (nor the current cell moved).
    } else if (ey1 == ey2) {
        alongRow(ey1, x_, fy1, tx, fy2);
    } else if (tx == x_) {
        // Straight down or up a column.
        const long twoFx = fractionOf(x_) * 2;
        const long first = ty > y_ ? one : 0;
        const int step = ty > y_ ? 1 : -1;
        const int column = pixelOf(x_);
        long climb = first - fy1;
        add(twoFx * climb, climb);
        climb = 2 * first - one;
        for (ey1 += step, setCell(column, ey1); ey1 != ey2; ey1 += step, setCell(column, ey1))
            add(twoFx * climb, climb);
        climb = fy2 - one + first;
        add(twoFx * climb, climb);
    } else {
        // Across the rows: where the edge leaves the first row, then each
        // full row, the division's remainder carried on.
        const long dx = tx - x_;
        const Leaving start = leaving(ty - y_, fy1, dx);
        const long first = start.side;
        long x = x_ + start.share.q;
        alongRow(ey1, x_, fy1, x, first);
        ey1 += start.step;
        setCell(pixelOf(x), ey1);
        if (ey1 != ey2) {
            Shares shifts(start.share.r, one * dx, start.length);
            do {
                const long x2 = x + shifts.next();
                alongRow(ey1, x, one - first, x2, first);
                x = x2;
                ey1 += start.step;
                setCell(pixelOf(x), ey1);
            } while (ey1 != ey2);
        }
        alongRow(ey1, x, one - first, tx, fy2);
    }
    x_ = tx;
    y_ = ty;
}

template <bool evenOdd, class Row, class Paint>
void PolygonCoverage::sweep(Row&& startRow, Paint&& paint)
{
    for (int r = 0; r < rows_; ++r) {
        const Reach reach = reached_[std::size_t(r)];
        if (reach.to < reach.from)
            continue;
        Cell* const cells = cells_.data() + std::size_t(r) * std::size_t(stride_);
        // Left of the first cell reached nothing is covered, and right of the
        // last the row's cover has come back to nothing. The last row and
        // column hold only what edges along the far lines left there.
        const int last = r + 1 < rows_ ? std::min(reach.to, stride_ - 2) : -1;
        if (last >= reach.from)
            startRow(y0_ + r);
        int cover = 0;
        for (int c = reach.from; c <= last; ++c) {
            const Cell cell = cells[c];
            cells[c] = Cell{};
            cover += cell.cover;
            // Twice the covered area in 1/65536 pixels, to 0..256 (an
            // arithmetic shift: a sliver on the negative side still counts).
            int coverage = (cover * int(2 * one) - cell.area) >> 9;
            if (coverage < 0)
                coverage = -coverage;
            if constexpr (evenOdd) {
                coverage &= 511;
                if (coverage > 256)
                    coverage = 512 - coverage;
                else if (coverage == 256)
                    coverage = 255;
            } else if (coverage > 255) {
                coverage = 255;
            }
            if (coverage)
                paint(x0_ + c, coverage);
        }
        std::fill(cells + std::max(reach.from, last + 1), cells + reach.to + 1, Cell{});
    }
}

// Each byte of a pixel times a / 255, rounded as the painter's solid fills round it.
quint32 byteTimes(quint32 pixel, quint32 a)
{
    quint32 rb = (pixel & 0x00ff00ffu) * a;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
    quint32 ag = ((pixel >> 8) & 0x00ff00ffu) * a;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
    return ag | rb;
}

// Small ellipses as the painter paints them, replayed. The painter's pixels
// for a shape on whole pixels depend, pixel by pixel and byte by byte, only
// on that byte of the pixel before (an opaque colour blended over it, once or
// more, by coverages fixed by the shape): moved by whole pixels, the shape
// gives every pixel the same function. So an ellipse of one size, tools and
// canvas state is painted once over each of the 256 grey levels, in a grid
// of cells of a scratch picture, and each pixel's four byte functions are
// read back as tables; drawing it is then one lookup per byte of the pixels
// it changes (one write where they all come out constant).
//
// That the painter paints an ellipse the same wherever it lies holds, with
// Qt 6.4, for every size up to 32 x 32 at every whole-pixel position up to
// 4200 pixels, filled and outlined alike, except 2 x 2, whose points round
// otherwise from 63 pixels on: that size, and positions past 4096 pixels,
// are left to the painter.
class EllipseStamps {
public:
    static constexpr int most = 32;    // pixels across the largest ellipse kept
    static constexpr int margin = 2;   // pixels around it, which a one-pixel pen does not reach
    static constexpr int reach = 4096; // pixels from the image's corner within which stamps are drawn

    static bool replays(int width, int height) { return width <= most && height <= most && !(width == 2 && height == 2); }

    struct Key {
        int width, height;
        bool fill, stroke;
        quint64 fillColour, strokeColour; // opaque, 16 bits a component
        double penWidth, miterLimit;
        int cap, join;
        int hints, mode, format;
        bool operator==(const Key&) const = default;
        std::size_t hash() const
        {
            std::size_t h = 1469598103934665603ull;
            const auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
            mix(std::uint64_t(width) << 32 | std::uint64_t(height) << 2 | std::uint64_t(fill) << 1 | std::uint64_t(stroke));
            mix(fillColour);
            mix(strokeColour);
            mix(std::bit_cast<std::uint64_t>(penWidth));
            mix(std::uint64_t(cap) << 48 | std::uint64_t(join) << 32 | std::uint64_t(hints) << 16 | std::uint64_t(mode));
            return h ^ (h >> 29);
        }
    };
    struct Stamp {
        struct Pixel {
            int offset;         // from the cell's top-left pixel, in pixels
            quint32 value;      // the pixel when every byte comes out constant
            quint16 table[4];   // else the tables of its four bytes, lowest first
            bool constant;
        };
        int cellWidth = 0, cellHeight = 0;
        std::vector<Pixel> pixels;                          // in row order
        std::vector<std::array<quint8, 256>> tables;       // shared by pixels with the same function
        bool usable = false;
        std::size_t bytes() const { return pixels.size() * sizeof(Pixel) + tables.size() * 256; }
    };

    // The stamp of key, made at its uses-th use on this thread (null before,
    // and for a key whose drawing cannot be replayed).
    const Stamp* find(const Key& key, const QPen& pen, const QBrush& brush, QImage::Format format)
    {
        Entry& e = entries_[key.hash() % entries_.size()];
        if (!(e.key == key)) {
            bytes_ -= e.stamp.bytes();
            e = Entry{};
            e.key = key;
        }
        if (e.uses < uses) {
            ++e.uses;
            return nullptr;
        }
        if (!e.made) {
            if (bytes_ > mostBytes)
                clear();
            e.made = true;
            make(e.stamp, key, pen, brush, format);
            bytes_ += e.stamp.bytes();
        }
        return e.stamp.usable ? &e.stamp : nullptr;
    }

    // Draws the stamp with its cell's top-left pixel at (x, y) of the image.
    static void draw(const Stamp& s, uchar* bits, qsizetype perRow, int x, int y)
    {
        uchar* const cell = bits + y * perRow + qsizetype(x) * 4;
        for (int r = 0; r < s.cellHeight; ++r)
            __builtin_prefetch(cell + r * perRow, 1);
        const auto* tables = s.tables.data();
        for (const Stamp::Pixel& p : s.pixels) {
            const int row = p.offset / s.cellWidth, column = p.offset - row * s.cellWidth;
            auto* pixel = reinterpret_cast<quint32*>(cell + row * perRow) + column;
            if (p.constant) {
                *pixel = p.value;
                continue;
            }
            const quint32 v = *pixel;
            *pixel = quint32(tables[p.table[0]][v & 0xff]) | quint32(tables[p.table[1]][(v >> 8) & 0xff]) << 8 |
                     quint32(tables[p.table[2]][(v >> 16) & 0xff]) << 16 | quint32(tables[p.table[3]][v >> 24]) << 24;
        }
    }

private:
    // Drawings through the painter before a key's stamp is made: about what
    // making it costs, so that a few ellipses of a kind never pay for it.
    static constexpr int uses = 256;
    static constexpr std::size_t mostBytes = std::size_t(16) << 20; // the stamps' memory, past which all go

    void clear()
    {
        for (Entry& e : entries_)
            e = Entry{};
        bytes_ = 0;
    }

    struct Entry {
        Key key{};
        int uses = 0;
        bool made = false;
        Stamp stamp;
    };

    static void make(Stamp& s, const Key& key, const QPen& pen, const QBrush& brush, QImage::Format format)
    {
        const int cw = key.width + 2 * margin, ch = key.height + 2 * margin;
        s.cellWidth = cw;
        s.cellHeight = ch;
        QImage grid(cw * 16, ch * 16, format);
        if (grid.isNull())
            return;
        const bool opaque = format == QImage::Format_RGB32;
        const auto background = [opaque](int v) { return (opaque ? 0xff000000u : quint32(v) << 24) | quint32(v) * 0x010101u; };
        for (int v = 0; v < 256; ++v)
            for (int y = 0; y < ch; ++y)
                std::fill_n(reinterpret_cast<quint32*>(grid.scanLine((v / 16) * ch + y)) + (v % 16) * cw, cw,
                            background(v));
        {
            QPainter p(&grid);
            p.setRenderHints(QPainter::RenderHints(key.hints), true);
            p.setCompositionMode(QPainter::CompositionMode(key.mode));
            p.setPen(key.stroke ? pen : QPen(Qt::NoPen));
            p.setBrush(key.fill ? brush : QBrush(Qt::NoBrush));
            for (int v = 0; v < 256; ++v)
                p.drawEllipse(QRectF((v % 16) * cw + margin, (v / 16) * ch + margin, key.width, key.height));
        }
        std::map<std::array<quint8, 256>, quint16> seen;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                std::array<quint8, 256> bytes[4];
                bool changed = false;
                for (int v = 0; v < 256; ++v) {
                    const quint32 was = background(v);
                    const quint32 now = reinterpret_cast<const quint32*>(grid.constScanLine((v / 16) * ch + y))[(v % 16) * cw + x];
                    changed = changed || now != was;
                    for (int b = 0; b < 4; ++b)
                        bytes[b][std::size_t(v)] = quint8(now >> (8 * b));
                }
                if (!changed)
                    continue;
                // A cell's outer ring must stay as it was: else the drawing
                // reached past the margin (or a neighbour's into this cell).
                if (x == 0 || y == 0 || x == cw - 1 || y == ch - 1)
                    return;
                Stamp::Pixel p{y * cw + x, 0, {}, true};
                for (int b = 0; b < 4; ++b) {
                    const std::array<quint8, 256>& t = bytes[b];
                    // The opaque layout's fourth byte is 0xff before and after.
                    const bool constant = opaque && b == 3 ? true : std::all_of(t.begin(), t.end(), [&](quint8 c) { return c == t[0]; });
                    p.constant = p.constant && constant;
                    p.value |= quint32(opaque && b == 3 ? 0xff : t[0]) << (8 * b);
                    auto it = seen.find(t);
                    if (it == seen.end()) {
                        if (s.tables.size() >= 0xffff)
                            return;
                        it = seen.emplace(t, quint16(s.tables.size())).first;
                        s.tables.push_back(t);
                    }
                    p.table[b] = it->second;
                }
                s.pixels.push_back(p);
            }
        s.usable = true;
    }

    std::vector<Entry> entries_ = std::vector<Entry>(256);
    std::size_t bytes_ = 0;
};

} // namespace

QColor QtCanvas::toQColor(const Color& c)
{
    auto clamp01 = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    return QColor::fromRgbF(float(clamp01(c.red)), float(clamp01(c.green)), float(clamp01(c.blue)),
                            float(clamp01(c.alpha)));
}

Color QtCanvas::fromQColor(const QColor& c)
{
    const QColor rgb = c.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

QFont QtCanvas::toQFont(const Font& f)
{
    QFont q(QString::fromStdString(f.family));
    if (f.size > 0)
        q.setPointSizeF(f.size);
    q.setBold(f.bold);
    q.setItalic(f.italic);
    return q;
}

QPainterPath QtCanvas::toQPainterPath(const CanvasPath& path, FillRule rule)
{
    QPainterPath q;
    toQPainterPath(path, rule, q);
    return q;
}

void QtCanvas::toQPainterPath(const CanvasPath& path, FillRule rule, QPainterPath& q)
{
    q.clear();
    q.reserve(int(std::min<std::size_t>(path.elements().size(), 1u << 20)));
    q.setFillRule(rule == FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    for (const CanvasPath::Element& e : path.elements()) {
        switch (e.op) {
        case CanvasPath::Op::Move:
            q.moveTo(e.p[0].x, e.p[0].y);
            break;
        case CanvasPath::Op::Line:
            q.lineTo(e.p[0].x, e.p[0].y);
            break;
        case CanvasPath::Op::Quad:
            q.quadTo(e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y);
            break;
        case CanvasPath::Op::Cubic:
            q.cubicTo(e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
            break;
        case CanvasPath::Op::Close:
            q.closeSubpath();
            break;
        }
    }
}

QPainter::CompositionMode QtCanvas::compositionMode(BlendMode mode)
{
    using C = QPainter::CompositionMode;
    switch (mode) {
    case BlendMode::Multiply: return C::CompositionMode_Multiply;
    case BlendMode::Screen: return C::CompositionMode_Screen;
    case BlendMode::Overlay: return C::CompositionMode_Overlay;
    case BlendMode::Darken: return C::CompositionMode_Darken;
    case BlendMode::Lighten: return C::CompositionMode_Lighten;
    case BlendMode::ColorDodge: return C::CompositionMode_ColorDodge;
    case BlendMode::ColorBurn: return C::CompositionMode_ColorBurn;
    case BlendMode::SoftLight: return C::CompositionMode_SoftLight;
    case BlendMode::HardLight: return C::CompositionMode_HardLight;
    case BlendMode::Difference: return C::CompositionMode_Difference;
    case BlendMode::Exclusion: return C::CompositionMode_Exclusion;
    case BlendMode::Clear: return C::CompositionMode_Clear;
    case BlendMode::Copy: return C::CompositionMode_Source;
    case BlendMode::SourceIn: return C::CompositionMode_SourceIn;
    case BlendMode::SourceOut: return C::CompositionMode_SourceOut;
    case BlendMode::SourceAtop: return C::CompositionMode_SourceAtop;
    case BlendMode::DestinationOver: return C::CompositionMode_DestinationOver;
    case BlendMode::DestinationIn: return C::CompositionMode_DestinationIn;
    case BlendMode::DestinationOut: return C::CompositionMode_DestinationOut;
    case BlendMode::DestinationAtop: return C::CompositionMode_DestinationAtop;
    case BlendMode::XOR: return C::CompositionMode_Xor;
    case BlendMode::PlusLighter: return C::CompositionMode_Plus;
    // QPainter has no hue, saturation, colour, luminosity or plus-darker mode:
    // images in those modes (and in soft light) are blended by qtBlend, shapes draw as normal.
    default: return C::CompositionMode_SourceOver;
    }
}

QImage QtCanvas::wrapImage(const CanvasImage& im)
{
    if (!im.data || im.width <= 0 || im.height <= 0 ||
        im.bytesPerRow < std::ptrdiff_t(im.width) * bytesPerPixel(im.format))
        return {};
    switch (im.format) {
    case PixelFormat::Grey8: return over(im, QImage::Format_Grayscale8);
    case PixelFormat::Grey16: return over(im, QImage::Format_Grayscale16);
    case PixelFormat::Indexed8: {
        QImage q = over(im, QImage::Format_Indexed8);
        // Indexes past the caller's table draw black rather than reading beyond it.
        QList<QRgb> table(256, qRgb(0, 0, 0));
        const int n = std::clamp(im.colorTable ? im.colorCount : 0, 0, 256);
        for (int i = 0; i < n; ++i)
            table[i] = im.colorTable[i];
        q.setColorTable(table);
        return q;
    }
    case PixelFormat::Alpha8: return over(im, QImage::Format_Alpha8);
    case PixelFormat::RGB888: return over(im, QImage::Format_RGB888);
    case PixelFormat::BGR888: return over(im, QImage::Format_BGR888);
    case PixelFormat::RGBX8888:
        return paddingIsOpaque(im, 3) ? over(im, QImage::Format_RGBX8888) : shuffled(im, {0, 1, 2, -1, false});
    case PixelFormat::RGBA8888: return over(im, QImage::Format_RGBA8888);
    case PixelFormat::RGBA8888Premultiplied: return over(im, QImage::Format_RGBA8888_Premultiplied);
    case PixelFormat::BGRX8888:
        if (littleEndian && paddingIsOpaque(im, 3))
            return over(im, QImage::Format_RGB32);
        return shuffled(im, {2, 1, 0, -1, false});
    case PixelFormat::BGRA8888:
        return littleEndian ? over(im, QImage::Format_ARGB32) : shuffled(im, {2, 1, 0, 3, false});
    case PixelFormat::BGRA8888Premultiplied:
        return littleEndian ? over(im, QImage::Format_ARGB32_Premultiplied) : shuffled(im, {2, 1, 0, 3, true});
    case PixelFormat::XRGB8888:
        if (!littleEndian && paddingIsOpaque(im, 0))
            return over(im, QImage::Format_RGB32);
        return shuffled(im, {1, 2, 3, -1, false});
    case PixelFormat::ARGB8888:
        return !littleEndian ? over(im, QImage::Format_ARGB32) : shuffled(im, {1, 2, 3, 0, false});
    case PixelFormat::ARGB8888Premultiplied:
        return !littleEndian ? over(im, QImage::Format_ARGB32_Premultiplied) : shuffled(im, {1, 2, 3, 0, true});
    case PixelFormat::XBGR8888: return shuffled(im, {3, 2, 1, -1, false});
    case PixelFormat::ABGR8888: return shuffled(im, {3, 2, 1, 0, false});
    case PixelFormat::ABGR8888Premultiplied: return shuffled(im, {3, 2, 1, 0, true});
    case PixelFormat::RGBA64: return over(im, QImage::Format_RGBA64);
    case PixelFormat::RGBA64Premultiplied: return over(im, QImage::Format_RGBA64_Premultiplied);
    }
    return {};
}

QImage QtCanvas::wrapMask(const CanvasMask& m, const QColor& paint)
{
    if (!m.data || m.width <= 0 || m.height <= 0 || m.bytesPerRow < (std::ptrdiff_t(m.width) + 7) / 8)
        return {};
    // Format_Mono packs bits most significant first, as the masks do.
    QImage q(static_cast<uchar*>(const_cast<void*>(m.data)), m.width, m.height, m.bytesPerRow, QImage::Format_Mono);
    const QRgb on = paint.rgba(), off = qRgba(0, 0, 0, 0);
    q.setColorTable(m.oneMeansPaint ? QList<QRgb>{off, on} : QList<QRgb>{on, off});
    return q;
}

QtCanvas::QtCanvas(QPainter& painter, bool yUp, double height) : painter_(painter)
{
    if (!painter_.isActive())
        return; // a target that could not be opened: nothing is drawn
    painter_.save();
    if (yUp) {
        painter_.translate(0, height);
        painter_.scale(1, -1);
    }
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_.setOpacity(1);
    // The 32-bit image the raster engine paints, for fills written as pixels.
    QPaintDevice* device = painter_.device();
    const QPaintEngine* engine = painter_.paintEngine();
    if (device && engine && device->devType() == QInternal::Image && engine->type() == QPaintEngine::Raster) {
        auto* image = static_cast<QImage*>(device);
        if (image->format() == QImage::Format_ARGB32_Premultiplied || image->format() == QImage::Format_RGB32)
            image_ = image;
    }
}

QtCanvas::~QtCanvas()
{
    restorePainter();
}

void QtCanvas::restorePainter()
{
    if (!painter_.isActive() || restored_)
        return;
    restored_ = true;
    for (const Saved& s : saved_)
        if (s.painterSaved)
            painter_.restore();
    saved_.clear();
    painter_.restore();
}

void QtCanvas::saveState()
{
    saved_.push_back({state_, false});
}

void QtCanvas::holdPainter()
{
    // The latest state: the painter's state it saves is the one every earlier
    // state that has not saved it left, for nothing of it changed since.
    if (!saved_.empty() && !saved_.back().painterSaved) {
        painter_.save();
        saved_.back().painterSaved = true;
    }
}

void QtCanvas::restoreState()
{
    if (saved_.empty())
        return;
    state_ = saved_.back().state;
    if (saved_.back().painterSaved)
        painter_.restore();
    saved_.pop_back();
    forgetTools();
}

void QtCanvas::translate(double dx, double dy)
{
    holdPainter();
    painter_.translate(dx, dy);
}
void QtCanvas::scale(double sx, double sy)
{
    holdPainter();
    painter_.scale(sx, sy);
}
void QtCanvas::rotate(double radians)
{
    holdPainter();
    painter_.rotate(radians * 180.0 / M_PI);
}

void QtCanvas::concat(const CanvasTransform& t)
{
    holdPainter();
    painter_.setWorldTransform(QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty), true);
}

CanvasTransform QtCanvas::transform() const
{
    const QTransform& w = painter_.worldTransform();
    return {w.m11(), w.m12(), w.m21(), w.m22(), w.dx(), w.dy()};
}

void QtCanvas::setFillColor(const Color& c)
{
    if (!(state_.fill == c))
        brushValid_ = false;
    state_.fill = c;
}
void QtCanvas::setStrokeColor(const Color& c)
{
    if (!(state_.stroke == c))
        penValid_ = false;
    state_.stroke = c;
}
void QtCanvas::setLineWidth(double w)
{
    w = std::max(0.0, w);
    if (!(state_.lineWidth == w))
        penValid_ = false;
    state_.lineWidth = w;
}
void QtCanvas::setLineCap(LineCap cap)
{
    state_.cap = cap;
    penValid_ = false;
}
void QtCanvas::setLineJoin(LineJoin join)
{
    state_.join = join;
    penValid_ = false;
}
void QtCanvas::setMiterLimit(double limit)
{
    state_.miterLimit = limit;
    penValid_ = false;
}

void QtCanvas::setLineDash(double phase, const std::vector<double>& lengths)
{
    state_.dashPhase = phase;
    state_.dashes = lengths;
    penValid_ = false;
}

void QtCanvas::setAlpha(double alpha)
{
    holdPainter();
    painter_.setOpacity(std::clamp(alpha, 0.0, 1.0));
}

void QtCanvas::setBlendMode(BlendMode mode)
{
    state_.blend = mode;
    holdPainter();
    painter_.setCompositionMode(compositionMode(mode));
}

void QtCanvas::setInterpolation(Interpolation quality)
{
    state_.interpolation = quality;
    holdPainter();
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, quality != Interpolation::None);
}

void QtCanvas::setShouldAntialias(bool on)
{
    holdPainter();
    painter_.setRenderHint(QPainter::Antialiasing, on);
}

QPen QtCanvas::pen() const
{
    QPen p(toQColor(state_.stroke));
    p.setWidthF(state_.lineWidth);
    p.setCapStyle(state_.cap == LineCap::Round ? Qt::RoundCap : state_.cap == LineCap::Square ? Qt::SquareCap : Qt::FlatCap);
    p.setJoinStyle(state_.join == LineJoin::Round ? Qt::RoundJoin
                   : state_.join == LineJoin::Bevel ? Qt::BevelJoin : Qt::SvgMiterJoin);
    // Qt measures the miter limit from the join point in line widths; the
    // program's limit is the ratio of the whole miter length to the width.
    p.setMiterLimit(state_.miterLimit / 2);
    if (!state_.dashes.empty()) {
        // Qt dash lengths count in line widths, the program's in user units.
        const double unit = state_.lineWidth > 0 ? state_.lineWidth : 1;
        QList<qreal> pattern;
        for (double d : state_.dashes)
            pattern << std::max(d, 0.0) / unit;
        if (pattern.size() % 2)
            pattern << pattern; // an odd list repeats, as in PDF dashes
        p.setDashPattern(pattern);
        p.setDashOffset(state_.dashPhase / unit);
    }
    return p;
}

void QtCanvas::fillPath(const CanvasPath& path, FillRule rule)
{
    if (path.isEmpty())
        return;
    // One subpath of straight segments (a polygon, closed or not: filling
    // closes it) goes to the painter as points, without building a path.
    const std::vector<CanvasPath::Element>& e = path.elements();
    std::size_t n = e.size();
    if (n >= 3 && e.back().op == CanvasPath::Op::Close)
        --n;
    const auto finiteLine = [](const CanvasPath::Element& x) {
        return x.op == CanvasPath::Op::Line && std::isfinite(x.p[0].x) && std::isfinite(x.p[0].y);
    };
    const bool polygon = n >= 3 && e.front().op == CanvasPath::Op::Move && std::isfinite(e.front().p[0].x) &&
                         std::isfinite(e.front().p[0].y) && std::all_of(e.begin() + 1, e.begin() + std::ptrdiff_t(n), finiteLine);
    if (!polygon) {
        thread_local QPainterPath q; // its elements' room kept from one drawing to the next
        toQPainterPath(path, rule, q);
        painter_.fillPath(q, fillBrush());
        return;
    }
    // Small polygons (the common quadrilaterals and triangles) on the stack.
    constexpr std::size_t small = 8;
    QPointF few[small];
    thread_local QPolygonF many;
    QPointF* points = few;
    if (n > small) {
        many.resize(qsizetype(n));
        points = many.data();
    }
    for (std::size_t i = 0; i < n; ++i)
        points[i] = QPointF(e[i].p[0].x, e[i].p[0].y);
    if (fillImagePolygon(points, int(n), rule))
        return;
    usePen(false);
    useBrush(true);
    painter_.drawPolygon(points, int(n), rule == FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
}

void QtCanvas::strokePath(const CanvasPath& path)
{
    if (path.isEmpty())
        return;
    // One open run of straight segments (a curve's polyline) goes to the
    // painter as points: Qt strokes it as the same path, without building one.
    const std::vector<CanvasPath::Element>& e = path.elements();
    const bool polyline = e.size() >= 2 && e.front().op == CanvasPath::Op::Move &&
                          std::all_of(e.begin() + 1, e.end(), [](const CanvasPath::Element& x) {
                              return x.op == CanvasPath::Op::Line && std::isfinite(x.p[0].x) && std::isfinite(x.p[0].y);
                          }) &&
                          std::isfinite(e.front().p[0].x) && std::isfinite(e.front().p[0].y);
    if (!polyline) {
        // Through the painter's own pen and brush, as the other drawings: a
        // run of drawings in one pen sets it once (a PDF writes it once).
        usePen(true);
        useBrush(false);
        thread_local QPainterPath q;
        toQPainterPath(path, FillRule::Winding, q);
        painter_.drawPath(q);
        return;
    }
    thread_local QPolygonF points;
    points.resize(qsizetype(e.size()));
    for (std::size_t i = 0; i < e.size(); ++i)
        points[qsizetype(i)] = QPointF(e[i].p[0].x, e[i].p[0].y);
    usePen(true);
    useBrush(false);
    painter_.drawPolyline(points);
}

void QtCanvas::drawEllipse(const CanvasRect& r, bool fill, bool stroke)
{
    if (!fill && !stroke)
        return;
    // A degenerate rectangle keeps the path's drawing (the painter's own
    // ellipse of no width may differ from a stroked point).
    if (r.isEmpty() || !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) ||
        !std::isfinite(r.height)) {
        Canvas::drawEllipse(r, fill, stroke);
        return;
    }
    const QRectF q = normalized(r);
    if (drawImageEllipse(q, fill, stroke))
        return;
    usePen(stroke);
    useBrush(fill);
    painter_.drawEllipse(q);
}

bool QtCanvas::drawImageEllipse(const QRectF& r, bool fill, bool stroke)
{
    // Small ellipses on whole pixels, with opaque colours and a solid pen of
    // at most one pixel, well inside the image: replayed from the stamp of
    // what the painter paints for them.
    if (!image_ || !wholeNumber(r.x()) || !wholeNumber(r.y()) || r.width() > EllipseStamps::most ||
        r.height() > EllipseStamps::most || !wholeNumber(r.width()) || !wholeNumber(r.height()) ||
        !painter_.testRenderHint(QPainter::Antialiasing) || !EllipseStamps::replays(int(r.width()), int(r.height())))
        return false;
    if (fill && fillBrush().color().alpha() != 255)
        return false;
    if (stroke) {
        strokePen();
        if (pen_.style() != Qt::SolidLine || pen_.brush().style() != Qt::SolidPattern || pen_.color().alpha() != 255 ||
            !(pen_.widthF() <= 1))
            return false;
    }
    QPoint offset;
    if (!writesPixels(offset) || painter_.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    constexpr int m = EllipseStamps::margin;
    const int x = int(r.x()) + offset.x() - m, y = int(r.y()) + offset.y() - m;
    const int w = int(r.width()), h = int(r.height());
    if (x < 1 || y < 1 || x + w + 2 * m > std::min(image_->width() - 1, EllipseStamps::reach) ||
        y + h + 2 * m > std::min(image_->height() - 1, EllipseStamps::reach))
        return false;
    const EllipseStamps::Key key{w,
                                 h,
                                 fill,
                                 stroke,
                                 fill ? quint64(fillQ_.rgba64()) : 0u,
                                 stroke ? quint64(pen_.color().rgba64()) : 0u,
                                 stroke ? pen_.widthF() : 0.0,
                                 stroke ? pen_.miterLimit() : 0.0,
                                 stroke ? int(pen_.capStyle()) : 0,
                                 stroke ? int(pen_.joinStyle()) : 0,
                                 int(painter_.renderHints()),
                                 int(painter_.compositionMode()),
                                 int(image_->format())};
    thread_local EllipseStamps stamps;
    const EllipseStamps::Stamp* stamp = stamps.find(key, pen_, brush_, image_->format());
    if (!stamp)
        return false;
    EllipseStamps::draw(*stamp, image_->bits(), image_->bytesPerLine(), x, y);
    return true;
}

const QPen& QtCanvas::strokePen()
{
    if (!penValid_) {
        // Drawings in states of their own mostly set the same colour and
        // width one after the other, each state given back in between: the
        // pen made last serves again when it strokes alike.
        const State& s = state_;
        const State& m = penMadeFor_;
        if (!penMade_ || !(s.stroke == m.stroke) || s.lineWidth != m.lineWidth || s.cap != m.cap || s.join != m.join ||
            s.miterLimit != m.miterLimit || s.dashPhase != m.dashPhase || s.dashes != m.dashes) {
            pen_ = pen();
            penMadeFor_.stroke = s.stroke;
            penMadeFor_.lineWidth = s.lineWidth;
            penMadeFor_.cap = s.cap;
            penMadeFor_.join = s.join;
            penMadeFor_.miterLimit = s.miterLimit;
            penMadeFor_.dashPhase = s.dashPhase;
            penMadeFor_.dashes = s.dashes;
            penMade_ = true;
        }
        penValid_ = true;
    }
    return pen_;
}

void QtCanvas::usePen(bool stroke)
{
    if (stroke)
        strokePen();
    // The painter may have been given another pen between two drawings (by
    // the caller that shares it): compared, not assumed.
    static const QPen none(Qt::NoPen);
    const QPen& want = stroke ? pen_ : none;
    if (!(painter_.pen() == want))
        painter_.setPen(want);
}

void QtCanvas::useBrush(bool fill)
{
    static const QBrush none(Qt::NoBrush);
    const QBrush& want = fill ? fillBrush() : none;
    if (!(painter_.brush() == want))
        painter_.setBrush(want);
}

const QBrush& QtCanvas::fillBrush()
{
    if (!brushValid_) {
        // Likewise the brush made last for the same colour.
        if (!brushMade_ || !(brushMadeFor_ == state_.fill)) {
            fillQ_ = toQColor(state_.fill);
            brush_ = QBrush(fillQ_);
            fillPixel_ = fillQ_.alpha() == 255 ? fillQ_.rgba64().premultiplied().toArgb32() : 0;
            brushMadeFor_ = state_.fill;
            brushMade_ = true;
        }
        brushValid_ = true;
    }
    return brush_;
}

void QtCanvas::forgetTools() { penValid_ = brushValid_ = false; }

void QtCanvas::fillRect(const CanvasRect& r)
{
    fillBrush();
    const QRectF q = normalized(r);
    // A rectangle on whole pixels (whole coordinates under a whole-pixel
    // translation) covers its pixels fully: the painter fills it as pixels,
    // without the antialiasing rasterizer that would find the same coverage.
    const QTransform& w = painter_.worldTransform();
    if (w.type() <= QTransform::TxTranslate && wholeNumber(w.dx()) && wholeNumber(w.dy()) && wholeNumber(q.x()) &&
        wholeNumber(q.y()) && wholeNumber(q.width()) && wholeNumber(q.height())) {
        const QRect pixels(int(q.x()), int(q.y()), int(q.width()), int(q.height()));
        if (!fillImagePixels(pixels))
            painter_.fillRect(pixels, fillQ_);
        return;
    }
    painter_.fillRect(q, fillQ_);
}

bool QtCanvas::writesImagePixels(QPoint& offset) const
{
    // Only where nothing stands between the colour and the pixels: an opaque
    // colour, and pixels the canvas may write.
    return fillQ_.alpha() == 255 && writesPixels(offset);
}

bool QtCanvas::writesPixels(QPoint& offset) const
{
    // A 32-bit image painted by the raster engine in device pixels, no clip,
    // full opacity and normal blending.
    if (!image_ || painter_.device() != image_)
        return false;
    const QPainter::CompositionMode mode = painter_.compositionMode();
    if (painter_.hasClipping() || painter_.opacity() != 1.0 ||
        (mode != QPainter::CompositionMode_SourceOver && mode != QPainter::CompositionMode_Source) ||
        !painter_.paintEngine()->systemClip().isEmpty())
        return false;
    // User space to pixels: the world's whole-pixel translation, with no
    // view or device scaling in between.
    const QTransform& toPixels = painter_.deviceTransform();
    if (painter_.viewTransformEnabled() || !(toPixels == painter_.worldTransform()) ||
        toPixels.type() > QTransform::TxTranslate || !wholeNumber(toPixels.dx()) || !wholeNumber(toPixels.dy()))
        return false;
    // A copy taken while painting shares the pixels: writing would detach them from the painter's.
    if (!image_->isDetached())
        return false;
    offset = QPoint(int(toPixels.dx()), int(toPixels.dy()));
    return true;
}

bool QtCanvas::fillImagePixels(const QRect& r)
{
    // The painter would write the premultiplied colour into every pixel of
    // the rectangle within the image.
    QPoint offset;
    if (!writesImagePixels(offset))
        return false;
    const QRect inside = r.translated(offset) & image_->rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        std::fill_n(reinterpret_cast<quint32*>(image_->scanLine(y)) + inside.left(), inside.width(), fillPixel_);
    return true;
}

bool QtCanvas::fillImagePolygon(const QPointF* points, int count, FillRule rule)
{
    // The antialiasing scan converter's coverage only: aliased fills are
    // sampled another way, and left to the painter.
    constexpr int mostCorners = 8;
    if (count > mostCorners || !painter_.testRenderHint(QPainter::Antialiasing))
        return false;
    fillBrush();
    QPoint offset;
    if (!writesImagePixels(offset))
        return false;
    // Whole-pixel corners well inside the image (the painter clips what
    // reaches its edges), within a small grid of cells.
    int xs[mostCorners], ys[mostCorners];
    int x0 = image_->width(), y0 = image_->height(), x1 = 0, y1 = 0;
    for (int i = 0; i < count; ++i) {
        const double x = points[i].x(), y = points[i].y();
        if (!wholeNumber(x) || !wholeNumber(y))
            return false;
        xs[i] = int(x) + offset.x();
        ys[i] = int(y) + offset.y();
        x0 = std::min(x0, xs[i]);
        x1 = std::max(x1, xs[i]);
        y0 = std::min(y0, ys[i]);
        y1 = std::max(y1, ys[i]);
    }
    if (x0 < 1 || y0 < 1 || x1 >= image_->width() - 1 || y1 >= image_->height() - 1 ||
        !PolygonCoverage::fits(x0, y0, x1, y1))
        return false;
    // The pixels are asked for now, to arrive while the edges are walked.
    uchar* const bits = image_->bits();
    const qsizetype perRow = image_->bytesPerLine();
    for (int y = y0; y < y1; ++y) {
        const uchar* row = bits + y * perRow;
        for (int x = x0; x < x1 + 16; x += 16)
            __builtin_prefetch(row + std::size_t(std::min(x, x1 - 1)) * 4, 1);
    }
    thread_local PolygonCoverage cells;
    cells.begin(x0, y0, x1, y1);
    constexpr long one = PolygonCoverage::one;
    cells.moveTo(xs[0] * one, ys[0] * one);
    for (int i = 1; i < count; ++i)
        cells.lineTo(xs[i] * one, ys[i] * one);
    cells.lineTo(xs[0] * one, ys[0] * one);
    // Blended as the painter blends an opaque colour: the colour where the
    // pixel is covered, else colour and pixel weighted by the coverage.
    const quint32 colour = fillPixel_;
    quint32* row = nullptr;
    const auto startRow = [&](int y) { row = reinterpret_cast<quint32*>(bits + y * perRow); };
    const auto blend = [&](int x, int coverage) {
        quint32& pixel = row[x];
        pixel = coverage == 255 ? colour
                                : byteTimes(colour, quint32(coverage)) + byteTimes(pixel, quint32(255 - coverage));
    };
    if (rule == FillRule::EvenOdd)
        cells.sweep<true>(startRow, blend);
    else
        cells.sweep<false>(startRow, blend);
    return true;
}

void QtCanvas::strokeRect(const CanvasRect& r)
{
    CanvasPath p;
    p.addRect(r);
    strokePath(p);
}

void QtCanvas::clearRect(const CanvasRect& r)
{
    painter_.save();
    const QPaintEngine* engine = painter_.paintEngine();
    if (engine && (engine->type() == QPaintEngine::Pdf)) {
        // Pages have no transparency to clear to: blank them white.
        painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter_.setOpacity(1);
        painter_.fillRect(normalized(r), Qt::white);
    } else {
        painter_.setCompositionMode(QPainter::CompositionMode_Clear);
        painter_.fillRect(normalized(r), Qt::transparent);
    }
    painter_.restore();
}

void QtCanvas::clipToRect(const CanvasRect& r)
{
    holdPainter();
    painter_.setClipRect(normalized(r), Qt::IntersectClip);
}

void QtCanvas::clipToPath(const CanvasPath& path, FillRule rule)
{
    holdPainter();
    painter_.setClipPath(toQPainterPath(path, rule), Qt::IntersectClip);
}

QTransform QtCanvas::maskToUser(const CanvasRect& r, int width, int height) const
{
    // Mask pixel (col, row) -> user space, first row at maxY as drawImage places it.
    const QRectF n = normalized(r);
    return QTransform(n.width() / width, 0, 0, -n.height() / height, n.x(), n.y() + n.height());
}

void QtCanvas::clipToMask(const CanvasRect& r, const CanvasMask& m)
{
    holdPainter();
    if (!m.data || m.width <= 0 || m.height <= 0 || m.bytesPerRow < (std::ptrdiff_t(m.width) + 7) / 8) {
        painter_.setClipRect(QRectF(), Qt::IntersectClip); // nothing can be painted through no mask
        return;
    }
    // The painting pixels as runs of rows, y-x sorted as QRegion::setRects wants them.
    std::vector<QRect> rects;
    for (int y = 0; y < m.height; ++y) {
        const auto* row = static_cast<const unsigned char*>(m.data) + y * m.bytesPerRow;
        int start = -1;
        for (int x = 0; x <= m.width; ++x) {
            bool paint = false;
            if (x < m.width) {
                const bool bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
                paint = bit == m.oneMeansPaint;
            }
            if (paint && start < 0)
                start = x;
            else if (!paint && start >= 0) {
                rects.emplace_back(start, y, x - start, 1);
                start = -1;
            }
        }
    }
    QRegion region;
    if (!rects.empty())
        region.setRects(rects.data(), int(rects.size()));
    const QTransform world = painter_.worldTransform();
    painter_.setWorldTransform(maskToUser(r, m.width, m.height) * world);
    painter_.setClipRegion(region, Qt::IntersectClip);
    painter_.setWorldTransform(world);
}

CanvasRect QtCanvas::clipBoundingBox() const
{
    QRectF b;
    if (painter_.hasClipping()) {
        b = painter_.clipBoundingRect();
    } else if (const QPaintDevice* d = painter_.device()) {
        b = painter_.worldTransform().inverted().mapRect(QRectF(0, 0, d->width(), d->height()));
    }
    return {b.x(), b.y(), b.width(), b.height()};
}

bool drawImageInBands(QPainter& painter, const QRectF& target, const QImage& q, std::int64_t mostBytes)
{
    const QPaintEngine* engine = painter.paintEngine();
    const std::int64_t rowBytes = std::int64_t(q.width()) * std::max(4, q.depth() / 8);
    if (q.isNull() || (engine && engine->type() == QPaintEngine::Raster) || rowBytes * q.height() <= mostBytes) {
        painter.drawImage(target, q, QRectF(q.rect()));
        return true;
    }
    // As few bands as the limit allows, of rows as even as they go.
    const std::int64_t most = std::clamp<std::int64_t>(mostBytes / rowBytes, 1, q.height());
    const std::int64_t bands = (q.height() + most - 1) / most;
    const int rows = int((q.height() + bands - 1) / bands);
    // Each band's edges where its rows fall in target, so that bands meet edge to edge.
    auto edge = [&](int row) {
        return row >= q.height() ? target.bottom() : target.top() + target.height() * row / q.height();
    };
    for (int top = 0; top < q.height(); top += rows) {
        const int n = std::min(rows, q.height() - top);
        const QImage band = q.copy(0, top, q.width(), n);
        if (band.isNull())
            return false;
        const double y0 = edge(top), y1 = edge(top + n);
        painter.drawImage(QRectF(target.left(), y0, target.width(), y1 - y0), band, QRectF(band.rect()));
    }
    return true;
}

void QtCanvas::drawImage(const CanvasRect& r, const CanvasImage& image)
{
    const QImage q = wrapImage(image);
    if (q.isNull() || r.isEmpty())
        return;
    if (image.format == PixelFormat::Alpha8) {
        // Coverage painted in the fill colour.
        QImage tinted(q.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(toQColor(state_.fill));
        QPainter p(&tinted);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, q);
        p.end();
        drawQImage(r, tinted);
        return;
    }
    drawQImage(r, q);
}

void QtCanvas::drawQImage(const CanvasRect& r, const QImage& q)
{
    const QTransform world = painter_.worldTransform();
    if (qtblend::needsOwnBlend(state_.blend) && qtblend::drawBlended(painter_, mirrorAbout(r) * world, normalized(r), q, state_.blend))
        return;
    painter_.setWorldTransform(mirrorAbout(r) * world);
    drawImageInBands(painter_, normalized(r), q);
    painter_.setWorldTransform(world);
}

void QtCanvas::drawMask(const CanvasRect& r, const CanvasMask& mask)
{
    const QImage q = wrapMask(mask, toQColor(state_.fill));
    if (q.isNull() || r.isEmpty())
        return;
    drawQImage(r, q);
}

QFont QtCanvas::deviceFont(const Font& f) const
{
    // Sizes are user units, like the points of the system's contexts; Qt measures
    // points at the device's resolution.
    QFont q = toQFont(f);
    const QPaintDevice* d = painter_.device();
    const int dpi = d ? d->logicalDpiY() : 72;
    if (f.size > 0 && dpi > 0)
        q.setPointSizeF(f.size * 72.0 / dpi);
    return q;
}

void QtCanvas::setFont(const Font& font) { state_.font = font; }

template <class F>
void QtCanvas::upright(const CanvasRect& r, F&& draw)
{
    const QTransform world = painter_.worldTransform();
    if (world.determinant() < 0)
        painter_.setWorldTransform(mirrorAbout(r) * world);
    draw();
    painter_.setWorldTransform(world);
}

void QtCanvas::drawText(CanvasPoint baseline, std::string_view utf8)
{
    if (utf8.empty())
        return;
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    painter_.save();
    painter_.setFont(deviceFont(state_.font));
    painter_.setPen(toQColor(state_.fill));
    upright({baseline.x, baseline.y, 0, 0}, [&] { painter_.drawText(QPointF(baseline.x, baseline.y), text); });
    painter_.restore();
}

TextMetrics QtCanvas::measureText(std::string_view utf8) const
{
    const QFontMetricsF fm(deviceFont(state_.font), painter_.device());
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    return {fm.horizontalAdvance(text), fm.ascent(), fm.descent(), fm.leading()};
}

namespace {
constexpr double unlimitedWidth = 1e6;

// What a laid-out text depends on: its characters and attributes (by a hash),
// the width of its lines and the resolution of the device.
struct TextLayoutKey {
    std::uint64_t hash = 0;
    std::size_t bytes = 0, runs = 0;
    double maxWidth = 0;
    int dpiX = 0, dpiY = 0;
    friend bool operator==(const TextLayoutKey&, const TextLayoutKey&) = default;
};

TextLayoutKey textLayoutKey(const AttributedString& text, double maxWidth, const QPaintDevice* d)
{
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&h](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    };
    auto mixNumber = [&mix](auto v) { mix(&v, sizeof v); };
    TextLayoutKey k;
    for (const TextRun& run : text.runs()) {
        mixNumber(run.text.size());
        mix(run.text.data(), run.text.size());
        k.bytes += run.text.size();
        const Font f = run.attributes.font.value_or(Font{});
        mixNumber(run.attributes.font.has_value());
        mix(f.family.data(), f.family.size());
        mixNumber(f.size);
        mixNumber(f.bold);
        mixNumber(f.italic);
        const Color c = run.attributes.color.value_or(Color::black());
        mixNumber(c.red);
        mixNumber(c.green);
        mixNumber(c.blue);
        mixNumber(c.alpha);
    }
    k.hash = h;
    k.runs = text.runs().size();
    k.maxWidth = maxWidth;
    k.dpiX = d ? d->logicalDpiX() : 0;
    k.dpiY = d ? d->logicalDpiY() : 0;
    return k;
}

// The texts laid out lately on this thread, the latest first: a view draws its
// texts at every paint, and laying a long rich text out takes far longer than
// drawing it.
struct LaidOutText {
    TextLayoutKey key;
    std::shared_ptr<const QTextLayout> layout;
    CanvasSize size;
};
constexpr std::size_t mostLaidOutTexts = 16;
thread_local std::vector<LaidOutText> laidOutTexts;

// The main thread's layouts go with the application, whose fonts they use.
void keepLaidOut(LaidOutText t)
{
    thread_local bool clearedWithApplication = false;
    const QCoreApplication* app = QCoreApplication::instance();
    if (!clearedWithApplication && app && QThread::currentThread() == app->thread()) {
        qAddPostRoutine([] { laidOutTexts.clear(); });
        clearedWithApplication = true;
    }
    if (laidOutTexts.size() == mostLaidOutTexts)
        laidOutTexts.pop_back();
    laidOutTexts.insert(laidOutTexts.begin(), std::move(t));
}
} // namespace

std::shared_ptr<const QTextLayout> QtCanvas::layout(const AttributedString& text, double maxWidth,
                                                    CanvasSize& size) const
{
    const TextLayoutKey key = textLayoutKey(text, maxWidth, painter_.device());
    for (auto it = laidOutTexts.begin(); it != laidOutTexts.end(); ++it)
        if (it->key == key) {
            std::rotate(laidOutTexts.begin(), it, it + 1);
            size = laidOutTexts.front().size;
            return laidOutTexts.front().layout;
        }
    QString all;
    QList<QTextLayout::FormatRange> formats;
    for (const TextRun& run : text.runs()) {
        QString s = QString::fromUtf8(run.text.data(), qsizetype(run.text.size()));
        s.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextLayout::FormatRange f;
        f.start = int(all.size());
        f.length = int(s.size());
        f.format.setFont(deviceFont(run.attributes.font.value_or(Font{})));
        f.format.setForeground(toQColor(run.attributes.color.value_or(Color::black())));
        all += s;
        formats << f;
    }
    auto l = std::make_shared<QTextLayout>(all, deviceFont(Font{}), painter_.device());
    l->setFormats(formats);
    QTextOption option;
    option.setWrapMode(maxWidth > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    l->setTextOption(option);
    l->beginLayout();
    double y = 0, width = 0;
    for (QTextLine line = l->createLine(); line.isValid(); line = l->createLine()) {
        line.setLineWidth(maxWidth > 0 ? maxWidth : unlimitedWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        width = std::max(width, double(line.naturalTextWidth()));
    }
    l->endLayout();
    size = {width, y};
    keepLaidOut({key, l, size});
    return l;
}

void QtCanvas::drawAttributedString(const AttributedString& text, const CanvasRect& r)
{
    if (text.empty())
        return;
    CanvasSize size;
    const double wrap = std::abs(r.width);
    const auto l = layout(text, wrap, size);
    // A rectangle without height is a point: the text box sits on it as tall as it needs.
    CanvasRect box{r.minX(), r.minY(), wrap, r.height != 0 ? std::abs(r.height) : size.height};
    painter_.save();
    if (r.width != 0 && r.height != 0)
        painter_.setClipRect(normalized(r), Qt::IntersectClip);
    upright(box, [&] {
        // Only the lines within the painted area are drawn: a view scrolled
        // over a long text shows a few of its lines.
        QRectF area;
        if (const QPaintDevice* d = painter_.device(); d && d->width() > 0 && d->height() > 0) {
            const QRectF onDevice(0, 0, d->width(), d->height());
            bool invertible = false;
            const QTransform toUser = painter_.combinedTransform().inverted(&invertible);
            if (invertible)
                area = toUser.mapRect(onDevice);
            if (invertible && painter_.hasClipping())
                area &= painter_.clipBoundingRect();
        }
        l->draw(&painter_, QPointF(box.x, box.y), {}, area);
    });
    painter_.restore();
}

CanvasSize QtCanvas::measureAttributedString(const AttributedString& text, double maxWidth) const
{
    CanvasSize size;
    if (!text.empty())
        layout(text, maxWidth, size);
    return size;
}

// ---- targets ----------------------------------------------------------------------------

QtImageCanvas::QtImageCanvas(QImage& image, bool yUp)
    : detail::ImagePainter(image), QtCanvas(ownPainter, yUp, image.height())
{
}

detail::PdfPainter::PdfPainter(const QString& to, CanvasSize pagePoints)
    : path(to), writer(std::make_unique<QPdfWriter>(to))
{
    writer->setResolution(72);
    writer->setPageSize(QPageSize(QSizeF(pagePoints.width, pagePoints.height), QPageSize::Point));
    writer->setPageMargins(QMarginsF(0, 0, 0, 0));
    ownPainter.begin(writer.get());
}

detail::PdfPainter::PdfPainter(QIODevice* device, CanvasSize pagePoints) : writer(std::make_unique<QPdfWriter>(device))
{
    writer->setResolution(72);
    writer->setPageSize(QPageSize(QSizeF(pagePoints.width, pagePoints.height), QPageSize::Point));
    writer->setPageMargins(QMarginsF(0, 0, 0, 0));
    ownPainter.begin(writer.get());
}

detail::PdfPainter::~PdfPainter()
{
    if (ownPainter.isActive())
        ownPainter.end();
}

QtPdfCanvas::QtPdfCanvas(const QString& path, CanvasSize pagePoints, bool yUp)
    : detail::PdfPainter(path, pagePoints), QtCanvas(ownPainter, yUp, pagePoints.height)
{
}

QtPdfCanvas::QtPdfCanvas(QIODevice* device, CanvasSize pagePoints, bool yUp)
    : detail::PdfPainter(device, pagePoints), QtCanvas(ownPainter, yUp, pagePoints.height)
{
}

QtPdfCanvas::~QtPdfCanvas()
{
    finish();
    PageCompressionMemory::clear();
}

namespace {

// While it stands, the page the PDF writer ends on this thread is
// compressed at the fastest level.
struct FastPageCompression {
    FastPageCompression() { pageContentLevel = Z_BEST_SPEED; }
    ~FastPageCompression() { pageContentLevel = -1; }
};

} // namespace

bool QtPdfCanvas::newPage()
{
    const FastPageCompression fast;
    return ownPainter.isActive() && writer->newPage();
}

namespace {

constexpr int mostStandIns = 60000;

// Whether the writer would encode the pixels as a JPEG picture without a mask
// (colour or grey, every pixel opaque), and whether they are grey.
bool encodedAsPlainJpeg(const CanvasImage& image, bool& grey)
{
    grey = false;
    if (!image.data || image.width <= 0 || image.height <= 0 || image.width > 65000 || image.height > 65000)
        return false;
    int bytes = 0;
    switch (image.format) {
    case PixelFormat::Grey8: grey = true; bytes = 1; break;
    case PixelFormat::RGB888:
    case PixelFormat::BGR888: bytes = 3; break;
    case PixelFormat::RGBX8888:
    case PixelFormat::XRGB8888: bytes = 4; break;
    case PixelFormat::RGBA8888: {
        if (image.bytesPerRow < std::ptrdiff_t(image.width) * 4)
            return false;
        // The alpha bytes of each row and-ed together, a pixel's four bytes at a
        // time, the rows on every core.
        const auto* rows = static_cast<const std::uint8_t*>(image.data);
        std::atomic<bool> seeThrough{false};
        kv::dispatch::parallelFor(std::size_t(image.height), [&](std::size_t from, std::size_t to) {
            for (std::size_t y = from; y < to && !seeThrough.load(std::memory_order_relaxed); ++y) {
                const std::uint8_t* row = rows + std::ptrdiff_t(y) * image.bytesPerRow;
                std::uint32_t all = 0xffffffffu;
                for (int x = 0; x < image.width; ++x) {
                    std::uint32_t px;
                    std::memcpy(&px, row + 4 * x, 4);
                    all &= px;
                }
                std::uint8_t bytes[4];
                std::memcpy(bytes, &all, 4);
                if (bytes[3] != 0xff)
                    seeThrough = true;
            }
        });
        return !seeThrough.load();
    }
    default: return false;
    }
    return image.bytesPerRow >= std::ptrdiff_t(image.width) * bytes;
}

bool writerEncodesJpeg()
{
    static const bool jpeg = QImageWriter::supportedImageFormats().contains("jpeg");
    return jpeg;
}

} // namespace

void QtPdfCanvas::drawImage(const CanvasRect& r, const CanvasImage& image)
{
    bool grey = false;
    if (!ownPainter.isActive() || path.isEmpty() || r.isEmpty() || blendMode() != BlendMode::Normal ||
        !writerEncodesJpeg() || pictures_.size() >= std::size_t(mostStandIns) || !encodedAsPlainJpeg(image, grey)) {
        QtCanvas::drawImage(r, image);
        return;
    }
    // A picture its owner holds is encoded once however often it is drawn.
    if (image.owner)
        for (auto [at, end] = ownedPictureOf_.equal_range(image.data); at != end; ++at) {
            const Picture& p = *pictures_[at->second];
            if (p.image.owner == image.owner && p.image.width == image.width && p.image.height == image.height &&
                p.image.format == image.format) {
                drawQImage(r, p.standIn);
                return;
            }
        }
    if (image.owner)
        ownedPictureOf_.emplace(image.data, pictures_.size());
    auto p = std::make_unique<Picture>();
    p->image = image;
    p->grey = grey;
    if (!image.owner) {
        // Pixels of the call only: kept as a copy until the file is written.
        const auto* from = static_cast<const std::uint8_t*>(image.data);
        p->copy.assign(from, from + std::ptrdiff_t(image.height) * image.bytesPerRow);
        p->image.data = p->copy.data();
    }
    p->standIn = detail::pdfPictureStandIn(std::uint32_t(pictures_.size()));
    drawQImage(r, p->standIn);
    // Encoded as the writer encodes pictures (quality 94), beside the drawing.
    Picture* picture = p.get();
    pictures_.push_back(std::move(p));
    encoding_.async([picture] {
        const QImage pixels = QtCanvas::wrapImage(picture->image);
        QBuffer buffer(&picture->jpeg);
        QImageWriter w(&buffer, "jpeg");
        w.setQuality(94);
        picture->failed = pixels.isNull() || !buffer.open(QIODevice::WriteOnly) ||
                          !w.write(picture->grey ? pixels.convertToFormat(QImage::Format_Grayscale8)
                                                 : pixels.convertToFormat(QImage::Format_RGB32));
    });
}

bool QtPdfCanvas::drawPdfPage(const CanvasRect& r, const std::shared_ptr<const std::vector<std::uint8_t>>& pdf)
{
    static constexpr char magic[] = "%PDF";
    if (!pdf || pdf->size() < 8 || !std::equal(magic, magic + 4, pdf->begin()))
        return false;
    return drawPlacedPage(r, pdf.get(), {pdf, nullptr, {}});
}

bool QtPdfCanvas::drawSpooledPdfPage(const CanvasRect& r, const std::shared_ptr<const SpooledPdf>& pdf)
{
    if (!pdf || !pdf->spool || pdf->size < 8)
        return false;
    return drawPlacedPage(r, pdf.get(), {nullptr, pdf, {}});
}

bool QtPdfCanvas::drawPlacedPage(const CanvasRect& r, const void* document, const Page& page)
{
    if (!ownPainter.isActive() || path.isEmpty() || blendMode() != BlendMode::Normal ||
        pages_.size() >= std::size_t(mostStandIns))
        return false;
    if (r.isEmpty())
        return true;
    const auto [at, added] = pageOf_.emplace(document, pages_.size());
    if (added) {
        pages_.push_back(page);
        pages_.back().standIn = detail::pdfPageStandIn(std::uint32_t(pages_.size() - 1));
    }
    drawQImage(r, pages_[at->second].standIn);
    return true;
}

bool QtPdfCanvas::finish(const std::function<bool(double)>& goOn)
{
    if (finished_)
        return written_;
    finished_ = true;
    if (!ownPainter.isActive())
        return false;
    restorePainter(); // the painter ends with the states it began with
    {
        const FastPageCompression fast; // the last page
        ownPainter.end(); // the writer writes the file, stand-ins and all
    }
    encoding_.wait();
    if (pictures_.empty())
        return written_ = placePages(goOn);
    bool failed = false;
    std::vector<detail::PdfPictureSwap> swaps;
    swaps.reserve(pictures_.size());
    for (const auto& p : pictures_) {
        failed = failed || p->failed;
        detail::PdfPictureSwap s;
        s.width = p->image.width;
        s.height = p->image.height;
        s.grey = p->grey;
        s.jpeg = std::move(p->jpeg);
        swaps.push_back(std::move(s));
    }
    pictures_.clear(); // the owners go
    ownedPictureOf_.clear();
    written_ = !failed && detail::swapPdfPictures(path, swaps) && placePages(goOn);
    return written_;
}

bool QtPdfCanvas::placePages(const std::function<bool(double)>& goOn)
{
    if (pages_.empty())
        return true;
    std::vector<detail::PdfPagePlacement> placements;
    placements.reserve(pages_.size());
    for (const Page& p : pages_)
        placements.push_back({p.pdf, p.spooled});
    pages_.clear();
    pageOf_.clear();
    return detail::placePdfPages(path, std::move(placements), goOn);
}

detail::PrinterPainter::PrinterPainter(QPrinter& p) : printer(&p), ownPainter(&p) {}

QtPrinterCanvas::QtPrinterCanvas(QPrinter& p, bool yUp)
    : detail::PrinterPainter(p), QtCanvas(ownPainter, yUp, p.height())
{
}

bool QtPrinterCanvas::newPage() { return ownPainter.isActive() && printer->newPage(); }

} // namespace kv
