#include "volume/surface/ParticleNumberReport.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/alert.h"
#include "foundation/log.h"
#include "image/display/DisplayRangeRecord.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "image/tools/ResultImage.h"
#include "numeric/ParticleAnalysis.h"
#include "platform/status.h"
#include "volume/display/DialogControls.h"

ParticleNumberReportSettings& ParticleNumberReportSettings::shared()
{
    static ParticleNumberReportSettings s;
    return s;
}

namespace {

std::string fmt(const char* f, double v)
{
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// Whether pixel i of a plane of the pixel type is at least t (integers: t truncated toward zero).
bool atLeast(const void* p, int type, std::int64_t i, double t)
{
    const double ti = std::trunc(t);
    switch (type) {
    case 1: return static_cast<const std::uint8_t*>(p)[i] >= ti;
    case 2:
    case 4:
    case 5: return static_cast<const std::uint16_t*>(p)[i] >= ti;
    case 3: return static_cast<const std::int16_t*>(p)[i] >= ti;
    case 6: return static_cast<const float*>(p)[i] >= float(t);
    case 7: return static_cast<const std::int8_t*>(p)[i] >= ti;
    case 8: return static_cast<const std::int32_t*>(p)[i] >= ti;
    default: return false;
    }
}

} // namespace

std::string particleNumberReportRefusal(const ParticleNumberReportSettings& s)
{
    if (!std::isfinite(s.first))
        return "\"first threshold\" must be a finite number.";
    if (!std::isfinite(s.last))
        return "\"last threshold\" must be a finite number.";
    if (s.steps > kParticleReportMaxSteps)
        return "\"threshold steps\" must be at most " + std::to_string(kParticleReportMaxSteps) + ".";
    if (particleReportColumns(s) > kParticleReportMaxColumns)
        return "\"histogram maximum [voxels]\" must be at most " + std::to_string(kParticleReportMaxColumns) +
               " times the bin width.";
    return {};
}

std::int64_t particleReportColumns(const ParticleNumberReportSettings& s)
{
    const std::int64_t bin = std::max<std::int64_t>(1, s.binWidth);
    const std::int64_t maximum = std::max<std::int64_t>(s.maximumSize, bin);
    return (maximum + bin - 1) / bin;
}

int particleNumberReport(SeqImage& seq, const ParticleNumberReportSettings& s, ParticleNumberReport& out)
{
    const std::int32_t rois = std::int32_t(seq.rois().count());
    if (rois < 1)
        return storePendingText("No ROI is specified.");
    // The histogram is made before any work: settings it cannot hold are refused first.
    if (const std::string refusal = particleNumberReportRefusal(s); !refusal.empty())
        return storePendingText(refusal);
    const int steps = std::max(1, s.steps);
    const std::int64_t bin = std::max<std::int64_t>(1, s.binWidth);
    out.columns = int(particleReportColumns(s));
    out.histogram.assign(std::size_t(steps), std::vector<std::int32_t>(std::size_t(out.columns), 0));
    out.text = "3D particle analysis (particle number report) " + seq.title + "\nthres";
    if (rois > 1)
        for (int i = 0; i < rois; ++i)
            out.text += "\tRoi(" + std::to_string(i + 1) + ")";
    out.text += "\n";
    // The planes: the slices of frame 0, or the data frames at the current slice.
    const bool zStack = seq.planeCount >= 2;
    const std::int64_t aux = seq.auxFrameCount();
    const std::int64_t planes = zStack ? seq.planeCount : std::max<std::int64_t>(0, seq.frameCount() - aux);
    const int type = seq.pixelType_();
    const rectT<int> frame = seq.subRect(0);
    const int rowLength = std::abs(frame.s.x);
    for (int step = 0; step < steps; ++step) {
        const double t = s.first + step * (s.last - s.first) / steps;
        out.text += fmt("%.3f", t);
        for (int r = 0; r < rois; ++r) {
            const rectT<int> box = roiBoundsAtFrame(seq.roiSet, r, seq.currentFrame);
            const int l = std::max(box.left(), frame.left()), rt = std::min(box.right(), frame.right());
            const int tp = std::max(box.top(), frame.top()), b = std::min(box.bottom(), frame.bottom());
            if (rt <= l || b <= tp) {
                out.text += "\n";
                return 0;
            }
            const int w = rt - l, h = b - tp;
            ParticleAnalysis cube(w, h, planes);
            if (!cube.volume.data()) {
                out.text += "\n";
                return 0;
            }
            for (std::int64_t z = 0; z < planes; ++z) {
                const void* p = zStack ? seq.correctedFramePixels(0, 0, 0, z)
                                       : seq.correctedFramePixels(aux + z, 0, 0, std::min<std::int64_t>(seq.currentZ, std::max<std::int64_t>(0, seq.planeCount - 1)));
                if (!p)
                    continue;
                unsigned char* v = cube.volume.data() + z * std::int64_t(w) * h;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        v[y * w + x] =
                            atLeast(p, type, std::int64_t(y + tp - frame.top()) * rowLength + (x + l - frame.left()), t) ? 1 : 0;
            }
            if (cube.labelParticles(1, 2, nullptr) != 0) {
                out.text += "\n";
                return 0;
            }
            std::int64_t counted = 0;
            for (std::int64_t i = 0; i < cube.particles.count(); ++i) {
                const std::int64_t n = cube.particles.at(i)->count();
                counted += n >= s.minimumSize ? 1 : 0;
                ++out.histogram[std::size_t(step)][std::size_t(std::min<std::int64_t>(n / bin, out.columns - 1))];
            }
            out.text += "\t" + std::to_string(counted);
        }
        out.text += "\n";
    }
    return 0;
}

namespace {

// A whole number typed into a field: the leading number as C reads it, in 64 bits
// (0 when there is none), so that a number beyond 32 bits is seen as such.
std::int64_t typedWholeNumber(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

// The dialog's fields into s: values below 2 become 1, the maximum is at least
// the bin width. The sentence of the first field refused, or empty.
std::string readParticleNumberReportFields(const DialogControls& dialog, ParticleNumberReportSettings& s)
{
    struct Field {
        int tag;
        const char* label;
        std::int32_t* value;
    };
    const Field fields[] = {{9, "threshold steps", &s.steps},
                            {11, "minimum particle size [voxels]", &s.minimumSize},
                            {13, "histogram bin width [voxels]", &s.binWidth},
                            {15, "histogram maximum [voxels]", &s.maximumSize}};
    for (const Field& f : fields) {
        const std::int64_t v = typedWholeNumber(dialog.text(f.tag));
        if (v > INT32_MAX)
            return "\"" + std::string(f.label) + "\" must be at most " + std::to_string(INT32_MAX) + ".";
        *f.value = std::int32_t(f.tag == 15 ? v : std::max<std::int64_t>(v, 1));
    }
    s.maximumSize = std::max(s.maximumSize, s.binWidth);
    s.first = std::strtod(dialog.text(5).c_str(), nullptr);
    s.last = std::strtod(dialog.text(7).c_str(), nullptr);
    return particleNumberReportRefusal(s);
}

} // namespace

int runParticleNumberReport(SeqImage& seq, ParticleNumberReportSettings& s, DialogControls* dialog)
{
    if (seq.rois().count() < 1)
        return storePendingText("No ROI is specified.");
    if (!s.initialised) {
        if (const DisplayRangeRecord* r = seq.displayRangeRecord(0)) {
            s.first = r->dispMin;
            s.last = (r->dispMin + r->dispMax) / 2;
        }
        s.steps = 20;
        s.initialised = true;
    }
    if (dialog) {
        dialog->setText(5, fmt("%.2f", s.first));
        dialog->setText(7, fmt("%.2f", s.last));
        dialog->setText(9, std::to_string(s.steps));
        dialog->setText(11, std::to_string(s.minimumSize));
        dialog->setText(13, std::to_string(s.binWidth));
        dialog->setText(15, std::to_string(s.maximumSize));
        // OK reads the fields; a value the report cannot make is refused with
        // its sentence and the dialog waits again, the typed text kept.
        for (;;) {
            int tag = 0;
            while (tag != 1 && tag != 2)
                tag = dialog->nextAction();
            if (tag == 2)
                return 257;
            dialog->commitEditing();
            ParticleNumberReportSettings typed = s;
            const std::string refusal = readParticleNumberReportFields(*dialog, typed);
            if (refusal.empty()) {
                s = typed;
                break;
            }
            showAlert(kAlertStyleWarning, refusal);
        }
    }
    ParticleNumberReport report;
    if (const int st = particleNumberReport(seq, s, report))
        return st;
    kv::log::printText(true, report.text);
    // The histogram of particle sizes: a float image, a row per threshold.
    if (!BioImage::makeOfflineImage)
        return 0;
    std::unique_ptr<BioImage> h = BioImage::makeOfflineImage();
    const int steps = int(report.histogram.size());
    if (!h)
        return 0;
    if (const int st = h->setupFormat({1, 1}, 6, report.columns, steps, 1, 1, 1))
        return st;
    auto* px = static_cast<float*>(h->frameData(0, 0, 0, 0));
    std::int32_t largest = 0;
    for (int y = 0; y < steps; ++y)
        for (int x = 0; x < report.columns; ++x) {
            const std::int32_t c = report.histogram[std::size_t(y)][std::size_t(x)];
            if (px)
                px[y * report.columns + x] = float(c);
            largest = std::max(largest, c);
        }
    h->setLoaded(true);
    if (DisplayRangeRecord* r = h->displayRangeRecord(0))
        r->setDisplayRange(0, std::min(largest, 50));
    h->setLutIndex(8025, 8025);
    h->setZoomPercent(500, false);
    const rectT<double> at(120, 120, 5.0 * report.columns, 5.0 * steps);
    return showResultImage(std::move(h), "histogram of 3D particle analysis", &at, &seq);
}
