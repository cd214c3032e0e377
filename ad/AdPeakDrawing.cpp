// A peak drawn over its sweep: its windows (filled, or stippled for the peaks
// that are not selected), its levels, fitted curve, slope line or event
// marks, and the ratio trace of channel 0 over channel 1.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ad/AdPeak.h"
#include "platform/canvas.h"

namespace {

// The 16-bit components are scaled to 0..1, so 65535 becomes 1.0. Alpha is held at 0.3 so that
// what lies beneath stays visible, and a null colour gives black at the same alpha.
kv::Color colourAt(const PeakColour* c)
{
    if (!c)
        return {0, 0, 0, 0.3f};
    return {c->red / 65535.0, c->green / 65535.0, c->blue / 65535.0, double(0.3f)};
}

// These types have a baseline level as well as a peak level, so draw gives them two windows and
// two level lines.
bool isPeakType(int t) { return t == AdPeak::negativePeak || t == AdPeak::positivePeak || t == AdPeak::absolutePeak; }

// Fills r in colour, through the 8 x 8 stipple (bit k of byte i sets column
// k of row i, the cells aligned to the canvas's origin) when one is given.
void fillWindow(kv::Canvas& c, const kv::CanvasRect& r, const kv::Color& colour, const std::uint8_t* stipple)
{
    // Written as a negated comparison so that a NaN width or height is turned away along with zero
    // and negative ones.
    if (!(r.width > 0) || !(r.height > 0))
        return;
    if (!stipple) {
        c.setFillColor(colour);
        c.fillRect(r);
        return;
    }
    // The stippled area grows outwards to whole pixels: x 10.4 with width 5.2 covers 10 to 16, so
    // w is 6.
    const int x0 = int(std::floor(r.x)), y0 = int(std::floor(r.y));
    const int w = int(std::ceil(r.x + r.width)) - x0, h = int(std::ceil(r.y + r.height)) - y0;
    // The product is taken in double, since two large int sizes could overflow, and an area above
    // 64 million pixels is not drawn at all.
    if (w <= 0 || h <= 0 || double(w) * h > 64e6)
        return;
    std::vector<std::uint8_t> alpha(std::size_t(w) * std::size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        // The remainder of a negative number is negative in C++, hence the second step: -3 % 8 is
        // -3, plus 8 gives row 5. Taking the row from the canvas position, not from the
        // rectangle's corner, makes neighbouring windows share one grid.
        const std::uint8_t row = stipple[((y0 + y) % 8 + 8) % 8];
        for (int x = 0; x < w; ++x)
            if ((row >> (((x0 + x) % 8 + 8) % 8)) & 1)
                alpha[std::size_t(y) * std::size_t(w) + std::size_t(x)] = 255;
    }
    // The mask points into alpha without owning it, so the vector has to live until drawImage
    // returns. One byte per pixel makes bytesPerRow equal to the width.
    kv::CanvasImage mask;
    mask.data = alpha.data();
    mask.width = w;
    mask.height = h;
    mask.bytesPerRow = w;
    mask.format = kv::PixelFormat::Alpha8;
    c.setFillColor(colour);
    c.drawImage({double(x0), double(y0), double(w), double(h)}, mask);
}

} // namespace

// Windows are drawn before the results and do not need a successful measurement. The ratio trace
// takes its own path and returns before the channel lookup and the clipping. With remeasure set,
// drawing also changes the peak, because measure() runs in the middle.
void AdPeak::Peak::draw(kv::Canvas& c, const kv::CanvasRect& R, const std::uint8_t* measurePattern,
                        const std::uint8_t* basePattern, bool drawWindows, bool drawResults, bool remeasure)
{
    if (!owner->databuf_valid || frozen || type == level)
        return;
    const double I = owner->intervalMs();
    // Shown times are in seconds and the interval is in milliseconds, so these are sample indexes:
    // 1 s at 0.5 ms is sample 2000.
    const double d0 = std::trunc(owner->shownFrom / (I * 0.001)), d1 = std::trunc(owner->shownTo / (I * 0.001));
    auto X = [&](double j) { return d1 == d0 ? R.x : R.x + (j - d0) * R.width / (d1 - d0); };
    c.setLineWidth(1.5);
    if (type == ratioTrace) {
        drawRatioTrace(c, R, measurePattern);
        return;
    }
    const AdConv::Channel* ch = channelRecord();
    if (!ch)
        return;
    const auto shown = AdConv::shownCounts(*ch);
    const int lo = shown.first, hi = shown.second;
    // Maps a raw count to y with the highest shown count at the top. With lo -1000, hi 1000 and
    // height 200, count 0 lands 100 below R.y. An empty range gives the top edge instead of a
    // division by zero.
    auto Y = [&](double v) { return lo == hi ? R.y : R.y + (v - hi) * R.height / double(lo - hi); };
    kv::CanvasStateScope state(c);
    c.clipToRect(R);
    auto windowRect = [&](const TimeWindow& w) {
        // The corners are sorted, so the width cannot be negative. When first and last fall on one
        // position the width is zero and fillWindow draws nothing.
        const double a = X(double(w.first())), b = X(double(w.last()));
        return kv::CanvasRect{std::min(a, b), R.y, std::abs(b - a), R.height};
    };
    const bool levels = isPeakType(type);
    if (drawWindows) {
        if (levels && !manual)
            fillWindow(c, windowRect(baseWindow), colourAt(baseColour), basePattern);
        // A manual peak has levels but no windows, so neither of its windows is filled, and hline
        // below runs its lines across the whole width.
        const bool measureShown = type == mean || type == fit || type == risingSlope || type == fallingSlope ||
                                  type == eventCount || (levels && !manual);
        if (measureShown)
            fillWindow(c, windowRect(measureWindow), colourAt(peakColour), measurePattern);
    }
    if (!drawResults || !measuredOk)
        return;
    // Measuring has to come before the levels, coefficients and positions are read below, and
    // before the check of which sweep the results belong to.
    if (remeasure && isValid() && !frozen)
        measure();
    if (owner->measuredRecordId != owner->exp_time)
        return;  // the results are of another sweep
    const std::int16_t* s = owner->channelSamples(channel);
    const std::int64_t P = owner->pointsPerChannel();
    auto hline = [&](double y, const TimeWindow& w, const PeakColour* colour) {
        double a = R.x, b = R.x + R.width;
        if (!manual) {
            a = X(double(w.first()));
            b = X(double(w.last()));
        }
        c.setStrokeColor(colourAt(colour));
        c.strokeLine(a, y, b, y);
    };
    if (levels)
        hline(Y(baseLevel), baseWindow, baseColour);
    if (levels || type == mean)
        hline(Y(peakLevel), measureWindow, peakColour);
    if (type == fit) {
        // The fit is evaluated in the channel's units, not in counts, so the shown limits are
        // converted first: with offset 0 and scale 0.5, a limit of 1000 counts becomes 500.
        const double uLo = (lo - ch->offset) * ch->scale, uHi = (hi - ch->offset) * ch->scale;
        auto Yu = [&](double v) { return uLo == uHi ? R.y : R.y + (v - uHi) * R.height / (uLo - uHi); };
        const double left = std::clamp(X(double(measureWindow.first())), R.x, R.x + R.width);
        const double right = std::clamp(X(double(measureWindow.last())), R.x, R.x + R.width);
        const double* k = fitCoefficients;
        auto curve = [&](auto value) {
            kv::CanvasPath path;
            bool first = true;
            for (double x = std::trunc(left); x <= right; x += 1) {
                // Time is in milliseconds from the start of the sweep, not of the window. With 0.1
                // to 0.3 s shown over 400 pixels, the point 200 pixels in is at 100 + 200 * 200 /
                // 400 = 200 ms.
                const double t = owner->shownFrom * 1000 +
                                 (x - R.x) * (owner->shownTo - owner->shownFrom) * 1000 / (R.width != 0 ? R.width : 1);
                const double y = Yu(value(t));
                if (first)
                    path.moveTo(x, y);
                else
                    path.lineTo(x, y);
                first = false;
            }
            kv::Color trace = kv::Color::black();
            trace.alpha = double(0.3f);
            c.setStrokeColor(trace);
            c.strokePath(path);
        };
        switch (fitKind) {
        case 0: curve([&](double t) { return k[0] + k[1] * std::exp(-k[2] * t); }); break;
        // The two-exponential fit gives three curves: the sum, then each exponential alone on the
        // common offset k[0].
        case 1:
            curve([&](double t) { return k[0] + k[1] * std::exp(-k[2] * t) + k[3] * std::exp(-k[4] * t); });
            curve([&](double t) { return k[0] + k[1] * std::exp(-k[2] * t); });
            curve([&](double t) { return k[0] + k[3] * std::exp(-k[4] * t); });
            break;
        case 2: curve([&](double t) { return k[0] + k[1] * t; }); break;
        default: curve([](double) { return 0.0; }); break;
        }
    }
    if ((type == risingSlope || type == fallingSlope) && s && peakIndex >= 0 && peakIndex < P) {
        const std::int64_t L = preWidth.points();
        if (L > 0) {
            // peakLevel is the change over preWidth points, and its sign is turned for a falling
            // slope. A level of 50 over 10 points falling is -5 counts per point, so the line is
            // 100 counts lower 20 points after peakIndex.
            const double slope = (type == fallingSlope ? -1.0 : 1.0) * peakLevel / double(L);
            auto countAt = [&](std::int64_t j) { return std::trunc(s[peakIndex] + slope * double(j - peakIndex)); };
            const std::int64_t a = measureWindow.first(), b = measureWindow.last();
            const double ya = Y(countAt(a)), yb = Y(countAt(b));
            c.setStrokeColor(colourAt(peakColour));
            // A line so steep that an end lies more than 5000 from the canvas origin is replaced
            // by a vertical line at the peak's sample.
            if (std::abs(ya) > 5000 || std::abs(yb) > 5000)
                c.strokeLine(X(double(peakIndex)), R.y, X(double(peakIndex)), R.y + R.height);
            else
                c.strokeLine(X(double(a)), ya, X(double(b)), yb);
        }
    }
    if (type == eventCount && s) {
        c.setFillColor(colourAt(peakColour));
        for (std::int64_t i = 0; i < eventPositions.count(); ++i) {
            const int j = *eventPositions.at(i);
            if (j < 0 || j >= P)
                continue;
            const double x = X(j), y = Y(s[j]);
            kv::CanvasPath mark;
            // The tip of the mark touches the sample and the body extends upwards from it, since y
            // grows downwards.
            mark.moveTo(x, y);
            mark.lineTo(x - 3, y - 3);
            mark.lineTo(x - 3, y - 5);
            mark.lineTo(x + 3, y - 5);
            mark.lineTo(x + 3, y - 3);
            mark.closeSubpath();
            c.fillPath(mark);
        }
    }
}

// Many samples can share one pixel column, so the path carries just the extremes of a column: a
// point at the smaller y and, if they differ, one at the larger. This keeps narrow spikes visible
// while the path stays short.
void AdPeak::Peak::drawRatioTrace(kv::Canvas& c, const kv::CanvasRect& R, const std::uint8_t* /*pattern*/)
{
    const std::int16_t* num = owner->channelSamples(0);
    const std::int16_t* den = owner->channelSamples(1);
    if (!(ratioMax - ratioMin > 0) || !num || !den)
        return;
    const double I = owner->intervalMs();
    const std::int64_t d0 = std::int64_t(std::trunc(owner->shownFrom / (I * 0.001)));
    const std::int64_t d1 = std::int64_t(std::trunc(owner->shownTo / (I * 0.001)));
    const std::int64_t P = owner->pointsPerChannel();
    // Stops at the end of the record or of the shown range, whichever comes first, so that yOf
    // never reads past the samples.
    const std::int64_t count = std::min(P - d0, d1 - d0);
    if (count <= 0 || d0 < 0)
        return;
    const std::int64_t left = std::int64_t(std::trunc(R.x)), right = std::int64_t(std::trunc(R.x + R.width));
    const double height = std::trunc(R.height);
    auto yOf = [&](std::int64_t j) {
        // The ratio is of raw counts. A zero denominator cannot be divided by and stands for 1000
        // when the numerator is positive, otherwise for -1000, including zero over zero.
        const double ratio = den[j] != 0 ? double(num[j]) / den[j] : (num[j] > 0 ? 1000 : -1000);
        return std::trunc((R.y + R.height) - (ratio - ratioMin) / (ratioMax - ratioMin) * height);
    };
    // Integer arithmetic puts samples into columns: with 1000 samples over 500 pixels, samples 0
    // and 1 fall on left and sample 2 on left + 1. The divisor is the shown range, not count, so a
    // record that ends early leaves the rest empty.
    auto xOf = [&](std::int64_t i) { return d1 == d0 ? left : left + (i * (right - left)) / (d1 - d0); };
    kv::CanvasPath path;
    std::int64_t x = xOf(0);
    double low = yOf(d0), high = low;
    path.moveTo(double(x), low);
    for (std::int64_t i = 1; i < count; ++i) {
        const std::int64_t xi = xOf(i);
        const double y = yOf(d0 + i);
        if (xi != x) {
            path.lineTo(double(x), low);
            if (high != low)
                path.lineTo(double(x), high);
            x = xi;
            low = high = y;
        } else {
            low = std::min(low, y);
            high = std::max(high, y);
        }
    }
    // The loop writes a column when the next one begins, so the last column has to be written
    // here.
    path.lineTo(double(x), low);
    if (high != low)
        path.lineTo(double(x), high);
    c.setStrokeColor(colourAt(peakColour));
    c.strokePath(path);
}
