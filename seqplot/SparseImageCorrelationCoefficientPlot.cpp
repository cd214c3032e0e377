#include "seqplot/SparseImageCorrelationCoefficientPlot.h"

#include <algorithm>

#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "platform/dispatch.h"
#include "platform/fileIO.h"
#include "platform/host.h"
#include "platform/status.h"
#include "seqplot/SeqChildPlot.h"
#include "seqplot/SparseImagePlot.h"

SparseImageCorrelationCoefficientPlot::SparseImageCorrelationCoefficientPlot(SeqImage* image, SparseImagePlot* source)
    : SeqPlotWithCorrelation(image, SeqPlot::Kind::sparse, kKindCode, source->name + "_corr_coef", 0, 0), sourcePlot(source)
{
    rectT<double> f = source->windowFrame();
    f.o.x += 100;
    f.o.y += 100;
    position = {f.o.x, f.o.y};
    storedFrame = f;
}

int SparseImageCorrelationCoefficientPlot::readKernel(Kernel& k, const std::optional<std::string>& path)
{
    std::string text;
    bool haveText = false;
    if (path) {
        std::vector<std::uint8_t> bytes;
        // Kernel files are a few pairs of numbers; 64 MB bounds a wrong choice of file.
        if (kv::readWholeFile(*path, bytes, std::int64_t(64) << 20) == 0) {
            text.assign(bytes.begin(), bytes.end());
            haveText = true;
        }
    }
    if (!haveText) {
        kv::host::Host* h = kv::host::host();
        kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr;
        if (!pb || !pb->hasText())
            return kStatusError;
        text = pb->text();
    }
    k.samples = parseKernelText(text);
    if (!k.usable())
        return kStatusError;
    if (path) {
        const std::size_t slash = path->find_last_of('/');
        k.label = slash == std::string::npos ? *path : path->substr(slash + 1);
    } else {
        k.label = "clipboard";
    }
    k.preMs = -double(k.samples.front().timeMs);
    k.postMs = double(k.samples.back().timeMs);
    return 0;
}

bool SparseImageCorrelationCoefficientPlot::hasSecondUnit() const
{
    return sourcePlot->sequence().wavelengthCount > 1;
}

void SparseImageCorrelationCoefficientPlot::makeKernelCells()
{
    kernelColumns = hasSecondUnit() ? 2 : 1;
    kernelRows = std::max<std::int64_t>(roiCount(), 0);
    kernels.clear();
    kernels.resize(std::size_t(kernelColumns * kernelRows));
}

std::unique_ptr<SparseImageCorrelationCoefficientPlot::Kernel>* SparseImageCorrelationCoefficientPlot::cell(
    int unit, std::int64_t point)
{
    if (unit < 0 || unit >= kernelColumns || point < 0 || point >= kernelRows)
        return nullptr;
    return &kernels[std::size_t(point * kernelColumns + unit)];
}

const SparseImageCorrelationCoefficientPlot::Kernel& SparseImageCorrelationCoefficientPlot::kernelOf(
    int unit, std::int64_t point) const
{
    if (unit < 0 || unit >= kernelColumns || point < 0 || point >= kernelRows)
        return sharedKernel;
    const auto& k = kernels[std::size_t(point * kernelColumns + unit)];
    return k ? *k : sharedKernel;
}

std::string SparseImageCorrelationCoefficientPlot::itemTitle(int unit, std::int64_t point) const
{
    const Kernel& k = kernelOf(unit, point);
    return stringf("%s (-%.1f \u2013 %.1f ms)", k.label ? k.label->c_str() : "(null)", k.preMs, k.postMs);
}

std::int64_t SparseImageCorrelationCoefficientPlot::frameCount() const
{
    return sourcePlot->frameCount();
}

std::int64_t SparseImageCorrelationCoefficientPlot::roiCount() const
{
    return sourcePlot->roiCount();
}

bool SparseImageCorrelationCoefficientPlot::isRoiShown(std::int64_t roi, int unit) const
{
    if (roi < 0 || roi >= roiCount() || !valuesReady)
        return false;
    return unit == 0 ? hasValues() : hasBackgroundValues();
}

int SparseImageCorrelationCoefficientPlot::allocateValues(bool secondSet)
{
    return allocateTables(roiCount(), secondSet);
}

int SparseImageCorrelationCoefficientPlot::computeCorrelation(int unit, std::int64_t point)
{
    const Kernel& k = kernelOf(unit, point);
    if (!k.usable())
        return kStatusError;
    const std::int64_t n = frameCount();
    if (n < 2 || point < 0 || point >= roiCount())
        return 0;
    const double dt = (sourcePlot->frameTime(1) - sourcePlot->frameTime(0)) * 1000;
    const KernelWindow w = resampleKernel(k.samples, k.preMs, k.postMs, dt);
    // The trace is read once, on this thread; the jobs read the copy.
    std::vector<float> x(static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n), 0.f);
    for (std::int64_t f = 0; f < n; ++f)
        x[std::size_t(f)] = sourcePlot->rawValue(point, f, unit);
    const std::int64_t first = w.firstPosition(), last = std::min(n - 1, w.lastPosition(n));
    static const int processors = kv::dispatch::concurrency();
    const std::int64_t jobs = 2 * std::int64_t(std::max(processors, 1));
    std::vector<KernelRange> ranges(static_cast<std::size_t>(jobs));
    if (last >= first && w.size() >= 1) {
        const std::int64_t per = (last - first + 1) / jobs + 1;
        kv::dispatch::parallelFor(std::size_t(jobs), [&](std::size_t j) {
            const std::int64_t s = first + std::int64_t(j) * per;
            const std::int64_t e = std::min(last + 1, s + per);
            kernelCorrelationRun(w, s, e, [&](std::int64_t f) { return x[std::size_t(f)]; }, r.data(), 1,
                                 ranges[j]);
        });
    }
    KernelRange all{float(yDataRange[0]), float(yDataRange[1])};
    for (const KernelRange& g : ranges)
        all.merge(g);
    yDataRange[0] = all.min;
    yDataRange[1] = all.max;
    for (std::int64_t f = 0; f < n; ++f)
        setStoredValue(point, f, unit, r[std::size_t(f)]);
    releaseFilteredValues();
    invalidate(nullptr);
    return 0;
}

int SparseImageCorrelationCoefficientPlot::pasteKernel(int unit, std::int64_t point)
{
    std::unique_ptr<Kernel>* c = cell(unit, point);
    if (!c)
        return 0;
    c->reset();
    auto k = std::make_unique<Kernel>();
    if (readKernel(*k, std::nullopt) == 0)
        *c = std::move(k);
    computeCorrelation(unit, point);
    invalidate(nullptr);
    return 0;
}

int SparseImageCorrelationCoefficientPlot::openWindow(bool visible)
{
    (void)visible;
    const bool second = hasSecondUnit();
    if (const int st = allocateValues(second); st != 0)
        return st;
    yDataRange[0] = yDataRange[1] = 0;
    int st = 0;
    for (int u = second ? 1 : 0; u >= 0 && st == 0; --u)
        for (std::int64_t p = 0; p < roiCount() && st == 0; ++p)
            st = computeCorrelation(u, p);
    lastComputeStatus = st;
    yDataRangeValid = true;
    return SeqPlotWithCorrelation::openWindow(true);
}

int SparseImageCorrelationCoefficientPlot::message(messageT* m)
{
    switch (m->code) {
    case 31259: return 0;
    default: break;
    }
    return SeqPlotWithCorrelation::message(m);
}
