/*
 * Fills a plot with a trace worked out from the parent plot's values: smoothed, differentiated,
 * integrated or a count of pixels per ROI. setUpChild names the plot, allocates its values, opens
 * the window and has computeChildValues fill them; smoothing sends each ROI through Igor Pro on
 * the way. Parent values are read through calcPlotValues and results go into the child's own
 * store, while yDataRange and exponent describe what was stored. Later changes only set
 * recomputePending in message, and the next drawPlot does the work, so several messages between
 * two draws cost one computation.
 */
#include "seqplot/SeqChildPlot.h"

#include <algorithm>
#include <cmath>

#include "bridges/igor.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "platform/host.h"
#include "platform/status.h"

std::function<int(SeqImage&, int, std::int64_t, std::int64_t, std::int64_t&)> SeqChildPlot::roiPixelCount;
std::function<int(SeqChildPlot&)> SeqChildPlot::smoothingDialog;

SeqChildPlot::SmoothingLabels SeqChildPlot::smoothingLabels(int algorithm)
{
    return {algorithm == 2, algorithm == 1 ? "Smoothing:" : "Points:",
            algorithm == 1 ? "" : (algorithm == 2 ? "odd number (5-25)" : "odd number (1-32767)")};
}

// Builds the command from the stored preferences alone, so it can run again without the dialog.
// Algorithm 2 with a non-zero order, end effect 0 and 7 points gives "Smooth/S=4/E=0 7, kelvtmp";
// algorithm 3 gives "/B" instead, and any other value adds no algorithm flag.
std::string SeqChildPlot::smoothCommand()
{
    const int algorithm = Pref("DialogSeqImagePlotSmooth_algorithm", 0).intValue(0);
    const int order = Pref("DialogSeqImagePlotSmooth_savitzkyOrder", 0).intValue(0);
    const int endEffect = Pref("DialogSeqImagePlotSmooth_endEffect", 0).intValue(0);
    const int points = Pref("DialogSeqImagePlotSmooth_smoothPoints", 0).intValue(0);
    std::string c = "Smooth";
    if (algorithm == 2)
        c += stringf("/S=%d", order != 0 ? 4 : 2);
    else if (algorithm == 3)
        c += "/B";
    return c + stringf("/E=%d %d, %s", endEffect, points, "kelvtmp");
}

// Sends each ROI's trace under the same wave name, smooths it there and reads it back, so the ROIs
// must go strictly one after another. Each stored value is also passed to widen, which is how the
// caller learns the range.
int SeqChildPlot::smoothInIgor(const std::function<void(double)>& widen)
{
    const std::int64_t m = frameCount(), n = roiCount();
    const std::string command = smoothCommand();
    kv::host::Host* h = kv::host::host();
    const unsigned mods = h ? h->modifierFlags() : 0;
    // Holding Command and Option together skips this call; the closing "Silent 3" is sent either
    // way.
    if (!((mods & kv::host::ModCommand) && (mods & kv::host::ModOption)))
        igor::send("Silent 2");
    int st = 0;
    std::vector<float> values(std::size_t(std::max<std::int64_t>(m, 0)));
    for (std::int64_t r = 0; r < n; ++r) {
        for (std::int64_t i = 0; i < m; ++i)
            values[std::size_t(i)] = parent->calcPlotValues(r, i, 0);
        igor::Wave wave;
        st = igor::makeWave(wave, "kelvtmp", values.data(), m, "", "", false, 1, 0, 0, 0);
        if (st == 0)
            st = igor::sendToIgor(wave, true);
        if (st == 0)
            st = igor::send(command);
        if (st == 0) {
            igor::Wave back;
            st = igor::receiveFromIgor("kelvtmp", back);
            // Only 32-bit floats and signed 32-bit integers are accepted back; another number type
            // counts as a failure, though the transfer itself worked.
            const bool usable = back.numberType == igor::kFloat32 || (back.numberType == igor::kInt32 && !back.isUnsigned);
            if (st == 0 && !usable)
                st = kStatusError;
            if (st == 0) {
                // Integer waves are converted value by value; a short wave leaves the rest as sent.
                const std::vector<double> got = back.values();
                for (std::size_t i = 0; i < values.size() && i < got.size(); ++i)
                    values[i] = float(got[i]);
            }
        }
        // Runs after a failure too: the buffer then still holds the parent's values, which are
        // stored for this ROI before the loop ends. Later ROIs are not touched.
        for (std::int64_t i = 0; i < m; ++i) {
            setStoredValue(r, i, 0, values[std::size_t(i)]);
            widen(values[std::size_t(i)]);
        }
        if (st != 0)
            break;
    }
    igor::send("Silent 3");
    return st;
}

SeqChildPlot::SeqChildPlot(SeqImage* image, TriPlotTemplate* p, std::int64_t kind, std::int32_t kindCode)
    : TriPlotTemplate(image, SeqPlot::Kind::raw, kindCode, "childPlot", 20, 30), parent(p), derivedKind(kind)
{
    // Opens directly below the parent's window.
    rectT<double> f = parent->windowFrame();
    // The height counts by its magnitude, so a frame with a negative height still moves the child
    // in the positive y direction.
    f.o.y += std::abs(f.s.y);
    storedFrame = f;
}

std::int64_t SeqChildPlot::frameCount() const
{
    return parent->frameCount();
}

std::int64_t SeqChildPlot::roiCount() const
{
    return parent->roiCount();
}

bool SeqChildPlot::isRoiShown(std::int64_t roi, int unit) const
{
    // Child plots keep no background set.
    return unit == 0 ? parent->isRoiShown(roi, 0) : parent->isRoiShown(roi, 1) && hasBackgroundValues();
}

std::string SeqChildPlot::valueUnitText() const
{
    static const char* const medium[] = {"psec", "nsec", "usec", "msec", "sec", "min", "hour", "day"};
    const std::int32_t u = sequence().plotTimeUnit;
    // The unit code runs from -4 to 3 and is shifted by 4 to index the table: -1 gives "msec", 0
    // gives "sec". A code outside that range gives no unit text. With exponent -3 and code 0, a
    // derivative reads "E-3/sec".
    const std::string unit = u >= -4 && u <= 3 ? medium[u + 4] : "";
    const std::string scale = exponent != 0 ? "E" + std::to_string(exponent) : "";
    switch (derivedKind) {
    case smooth: return scale.empty() ? std::string() : scale;  // the parent's unit, which is plain here
    case differentiate: return scale + "/" + unit;
    case integrate: return scale + "*" + unit;
    case pixelCount: return "pixels";
    default: return scale;
    }
}

// The order of steps matters: Igor is looked for and the dialog answered before the window opens,
// so a cancelled smoothing shows no window. Autoscaling comes last because it follows the
// computation that sets the data range. A parent named "raw1" gives "raw1_smooth", "raw1_diff",
// "raw1_integ" or "raw1_pix".
int SeqChildPlot::setUpChild()
{
    static const char* const suffixes[] = {"_smooth", "_diff", "_integ", "_pix"};
    exponent = 0;
    recomputePending = false;
    if (derivedKind >= smooth && derivedKind <= pixelCount)
        name = parent->name + suffixes[derivedKind - smooth];
    if (const int st = allocateValues(false); st != 0)
        return st;
    if (derivedKind == smooth) {
        if (!igor::channel().available())
            return igor::notFound();  // smoothing is done by Igor Pro
        if (smoothingDialog && smoothingDialog(*this) != 0)
            return kStatusCancelled;
    }
    if (const int st = openWindow(true); st != 0)
        return st;
    if (const int st = computeChildValues(); st != 0)
        return st;
    autoscaleY();
    return 0;
}

int SeqChildPlot::computeChildValues()
{
    const std::int64_t m = frameCount(), n = roiCount();
    if (n != parent->roiCount() || m != parent->frameCount() || !parent->valuesReady || !valuesReady)
        return kStatusError;
    int st = 0;
    bool started = false;
    // The first value sets both ends of the range, so zero is included only when the trace reaches
    // it.
    auto widen = [&](double v) {
        if (!started) {
            yDataRange[0] = yDataRange[1] = v;
            started = true;
        }
        yDataRange[0] = std::min(yDataRange[0], v);
        yDataRange[1] = std::max(yDataRange[1], v);
    };
    switch (derivedKind) {
    case differentiate:
    case integrate: {
        const double factor = timeUnitFactor();
        auto T = [&](std::int64_t i) { return float(sequence().timeOfFrame(i) * factor * 0.001); };
        for (std::int64_t r = 0; r < n; ++r) {
            // Frame 0 has no predecessor, so it is stored as 0 and left out of the range.
            setStoredValue(r, 0, 0, 0);
            for (std::int64_t i = 1; i < m; ++i) {
                // Each step uses a frame and the one before it. Values 2 and 4 taken 0.5 time
                // units apart give a slope of (4 - 2) / 0.5 = 4, and the trapezoid adds (2 + 4) *
                // 0.5 * 0.5 = 1.5 to the integral. Frames without a positive time step get slope
                // 0.
                const double dt = double(T(i)) - double(T(i - 1));
                const double v1 = parent->calcPlotValues(r, i, 0), v0 = parent->calcPlotValues(r, i - 1, 0);
                double out;
                if (derivedKind == differentiate)
                    out = dt > 0 ? (v1 - v0) / dt : 0;
                else
                    out = double(storedValue(r, i - 1, 0)) + (v0 + v1) * dt * 0.5;
                // The next integral step reads this value back, so frames must be stored in
                // ascending order and the power-of-ten scaling has to wait until the loops are
                // done.
                setStoredValue(r, i, 0, float(out));
                widen(float(out));
            }
        }
        break;
    }
    case pixelCount: {
        static const std::pair<const char*, int> codes[] = {{"raw1", 1},   {"raw2", 2},     {"raw3", 7},
                                                            {"raw4", 12},  {"ratio", 3},    {"ratioF2", 6},
                                                            {"ratioF3", 10}, {"ratioF4", 11}};
        int code = 0;
        for (const auto& [plotName, c] : codes)
            if (parent->name == plotName)
                code = c;
        // A parent whose name is not in the table, or a missing counter, leaves the stored values
        // as they were.
        if (code == 0 || !roiPixelCount)
            break;
        for (std::int64_t j = 0; j < m; ++j)
            for (std::int64_t k = 0; k < n; ++k) {
                std::int64_t count = 0;
                if (roiPixelCount(sequence(), code, j, k, count) == 0) {
                    setStoredValue(k, j, 0, float(count));
                    widen(float(count));
                }
            }
        // Moves the lower end below zero so that counts of 0 lie inside the range and not on its
        // edge.
        if (started && yDataRange[0] == 0)
            yDataRange[0] = -0.5;
        break;
    }
    case smooth: st = smoothInIgor(widen); break;
    default: break;
    }
    // Values of very large or very small magnitude are shown scaled by a power of ten.
    auto decade = [](double v) { return v == 0 ? 0 : int(std::trunc(std::log10(std::abs(v)))); };
    const int e1 = decade(yDataRange[1]), e2 = decade(yDataRange[0]);
    int e = 0;
    // Both ends must be large, or both small, before anything is scaled, and the exponent nearer
    // to zero is taken. A range of 20000 to 3500000 has decades 4 and 6, so e is 4 and the trace
    // shows 2 to 350. From 0.0002 to 0.004 the decades truncate to -3 and -2, so e is -2 and the
    // range becomes 0.02 to 0.4. An end at 0 has decade 0 and prevents scaling.
    if (std::min(e1, e2) > 3)
        e = std::min(e1, e2);
    else if (std::max(e1, e2) < -1)
        e = std::max(e1, e2);
    if (e != 0) {
        exponent = e;
        const double scale = std::pow(10.0, e);
        for (std::int64_t r = 0; r < n; ++r)
            for (std::int64_t i = 0; i < m; ++i)
                setStoredValue(r, i, 0, float(storedValue(r, i, 0) / scale));
        yDataRange[0] /= scale;
        yDataRange[1] /= scale;
    }
    if (started)
        yDataRangeValid = true;
    releaseFilteredValues();
    invalidate(nullptr);
    // Cleared even when smoothing failed, so a failure is not repeated at each redraw. The early
    // return above leaves it set, and the next draw tries again.
    recomputePending = false;
    return st;
}

// The first code only marks the values as out of date; the second matters to pixel counts of this
// image alone and also asks for a redraw. Both still go on to the base class.
int SeqChildPlot::message(messageT* m)
{
    if (m->code == 31051)
        recomputePending = true;
    if (m->code == 31156 && m->objectRef == image && derivedKind == pixelCount) {
        recomputePending = true;
        invalidate(nullptr);
    }
    return TriPlotTemplate::message(m);
}

int SeqChildPlot::drawPlot(const windowRect& rect)
{
    // Must come before the base class draws, which would otherwise show the old trace. A smoothed
    // plot goes through Igor again here with the stored preferences and without the dialog.
    if (recomputePending)
        computeChildValues();
    return TriPlotTemplate::drawPlot(rect);
}
