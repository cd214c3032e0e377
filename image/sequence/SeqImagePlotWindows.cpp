// The plot windows of a sequence beside its image window: showing the plots
// that hold ROI time courses, the "tiled plots" arrangement and its command.
#include <cmath>
#include <vector>

#include "foundation/messageT.h"
#include "image/sequence/SeqImage.h"
#include "platform/host.h"

namespace {

// One arrangement at a time for the whole program: a plot window that moves
// while it is placed must not start another.
bool arrangingPlotWindows = false;

bool contains(const kv::host::Rect& screen, double x, double y)
{
    return x >= screen.x && x < screen.x + screen.w && y > screen.y && y <= screen.y + screen.h;
}

bool wholeOn(const kv::host::Rect& screen, double left, double top, double w, double h)
{
    return left >= screen.x && left + w <= screen.x + screen.w && top - h >= screen.y && top <= screen.y + screen.h;
}

} // namespace

void SeqImage::arrangeChildWindows(SeqPlot* anchor)
{
    kv::host::Window* imageWindow = window();
    if (!imageWindow || !imageWindow->isVisible() || arrangingPlotWindows)
        return;
    std::vector<SeqPlot*> shown;
    auto collect = [&](SeqPlot* p) {
        if (p && p->windowVisible() && p->plotWindow())
            shown.push_back(p);
    };
    for (std::int64_t i = 0; i < plots.count(); ++i)
        collect(*plots.at(i));
    collect(filePlot.get());

    if (plotsAsChildWindows == 1 && !shown.empty()) {
        arrangingPlotWindows = true;
        double width = 0, height = -1;  // a height of -1: each window keeps its own
        if (kv::host::Window* a = anchor ? anchor->plotWindow() : nullptr) {
            const kv::host::Rect f = a->frame();
            width = std::abs(f.w);
            if (kv::host::modifierFlags() & kv::host::ModOption)
                height = std::abs(f.h);
        } else {
            width = std::abs(shown.front()->plotWindow()->frame().w);
        }
        const kv::host::Rect image = imageWindow->frame();
        const kv::host::Rect screen = imageWindow->screenFrame();
        const double top = image.y + std::abs(image.h);
        double x = image.x + std::abs(image.w), y = top;
        bool previousOnScreen = false;
        for (SeqPlot* p : shown) {
            kv::host::Window* w = p->plotWindow();
            kv::host::Rect f = w->frame();
            const double h = height > 0 ? height : std::abs(f.h);
            // A window that would leave the screen starts the next column.
            if (previousOnScreen && (!contains(screen, x, y) || y - h < screen.y)) {
                x += width;
                y = top;
            }
            if (std::abs(f.w) != width || std::abs(f.h) != h) {
                w->setFrame({f.x, f.y + std::abs(f.h) - h, width, h});  // the window draws itself anew
                f = w->frame();
            }
            if (f.x != x || f.y + std::abs(f.h) != y)
                w->setFrameTopLeftPoint(x, y);
            previousOnScreen = wholeOn(screen, x, y, width, h);
            y -= h;
        }
        arrangingPlotWindows = false;
    }
    for (std::int64_t i = 0; i < plots.count(); ++i)
        if (SeqPlot* p = *plots.at(i))
            p->showTiledState(plotsAsChildWindows == 1);
    if (filePlot)
        filePlot->showTiledState(plotsAsChildWindows == 1);
}

int SeqImage::recalculateTimeCoursePlots()
{
    int st = updateTimeCoursePlots();
    if (st == 0 && rois().count() > 0 && !hasNoData() && raw1Plot && raw1Plot->hasValues())
        st = calcRoiTimeCourses();
    const int shown = refreshPlots(true, false, 0, 0);
    return st != 0 ? st : shown;
}

void SeqImage::frameChanged()
{
    BioImage::frameChanged();
    arrangeChildWindows(nullptr);  // the tiled plots go where the image window went
}
