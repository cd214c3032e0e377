#include "seqplot/DialogSeqPlotCorrelationCoef.h"

#include <algorithm>

#include "foundation/LinePlot.h"
#include "foundation/drawing.h"
#include "foundation/stringf.h"
#include "platform/canvas.h"

std::function<void(DialogSeqPlotCorrelationCoef&)> DialogSeqPlotCorrelationCoef::attachKernelView;

DialogSeqPlotCorrelationCoef::DialogSeqPlotCorrelationCoef(SparseImageCorrelationCoefficientPlot* p, Kernel* k)
    : plot(p), kernel(k), savedPre(k->preMs), savedPost(k->postMs)
{
}

vec2<double> DialogSeqPlotCorrelationCoef::extentBounds(long tag) const
{
    double extent = 0;
    if (!kernel->samples.empty())
        extent = tag == 4 ? -double(kernel->samples.front().timeMs) : double(kernel->samples.back().timeMs);
    return {kMinExtentMs, std::max(kMinExtentMs, extent)};
}

void DialogSeqPlotCorrelationCoef::applyExtent(long tag, double ms)
{
    const vec2<double> b = extentBounds(tag);
    const double v = std::clamp(ms, b.x, b.y);
    (tag == 4 ? kernel->preMs : kernel->postMs) = v;
    if (hasController())
        setItemText(tag, "%.1f", v);
    plot->yDataRange[0] = plot->yDataRange[1] = 0;
    plot->recomputeAll();
    if (redrawKernel)
        redrawKernel();
    plot->invalidate(nullptr);
}

bool DialogSeqPlotCorrelationCoef::doCommand(long tag)
{
    if (tag != 4 && tag != 5)
        return false;
    applyExtent(tag, itemDoubleValue(tag));
    return true;
}

void DialogSeqPlotCorrelationCoef::finish(long endCode)
{
    if (endCode != 2 || (kernel->preMs == savedPre && kernel->postMs == savedPost))
        return;
    kernel->preMs = savedPre;
    kernel->postMs = savedPost;
    plot->yDataRange[0] = plot->yDataRange[1] = 0;
    plot->recomputeAll();
    plot->invalidate(nullptr);
}

long DialogSeqPlotCorrelationCoef::run()
{
    if (loadNibWindow("DialogSeqPlotCorrelationCoef") != 0 || !hasController())
        return 0;
    setItemText(4, "%.1f", kernel->preMs);
    setItemText(5, "%.1f", kernel->postMs);
    if (attachKernelView)
        attachKernelView(*this);
    long end = 0;
    do {
        end = modalLoop(false);
        if (end != 1 && end != 2 && end != 0)
            doCommand(end);
    } while (end != 1 && end != 2 && end != 0);
    finish(end);
    return end;
}

void DialogSeqPlotCorrelationCoef::drawKernel(kv::Canvas& c, const windowRect& given, const Kernel& k)
{
    const double left = std::min(given.left(), given.right()), right = std::max(given.left(), given.right());
    const double top = std::min(given.top(), given.bottom()), bottom = std::max(given.top(), given.bottom());
    const double width = right - left, height = bottom - top;
    if (k.samples.empty())
        return;
    const double t0 = k.samples.front().timeMs, tN = k.samples.back().timeMs;
    float vmin = k.samples.front().value, vmax = vmin;
    for (const KernelSample& s : k.samples) {
        vmin = std::min(vmin, s.value);
        vmax = std::max(vmax, s.value);
    }
    auto x = [&](double t) { return tN == t0 ? left : left + (t - t0) * width / (tN - t0); };
    // Values grow upward: the smallest at the bottom edge.
    auto y = [&](double v) { return vmax == vmin ? bottom : bottom - (v - vmin) * height / (vmax - vmin); };
    c.setFillColor(kv::Color{0.9, 0.9, 0.9, 1});
    const double before = std::clamp(x(-k.preMs), left, right), after = std::clamp(x(k.postMs), left, right);
    if (before > left)
        c.fillRect({left, top, before - left, height});
    if (after < right)
        c.fillRect({after, top, right - after, height});
    LinePlot line;
    for (const KernelSample& s : k.samples)
        plotPointDecimated(line, x(s.timeMs), y(s.value));
    const kv::CanvasPath path = bezierPathFromPoints(line);
    c.setStrokeColor(kv::Color{0, 0, 0, 1});
    c.setLineWidth(1);
    c.strokePath(path);
}

void runKernelWindowDialog(SparseImageCorrelationCoefficientPlot& plot,
                           SparseImageCorrelationCoefficientPlot::Kernel& kernel)
{
    DialogSeqPlotCorrelationCoef dialog(&plot, &kernel);
    dialog.run();
}
