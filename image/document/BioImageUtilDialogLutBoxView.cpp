/*
 * Feeds the colour bar of the utility panel with the ranges of the panel's subject image and draws
 * that image's histogram beside it. The subject is asked for anew on each access and not stored
 * here, so the box follows a change of image by itself. A drag first runs through the base class,
 * then refreshes the titles, marks the image modified and queues a redraw on the main thread. The
 * last function formats the button titles.
 */
#include "image/document/BioImageUtilDialogLutBoxView.h"

#include <cstdio>

#include "foundation/LastValueCue.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageUtilDlg.h"
#include "platform/dispatch.h"

std::function<void(BioImage&)>& BioImageUtilDialogLutBoxView::openHistogram()
{
    static std::function<void(BioImage&)> open;
    return open;
}
std::function<void()> BioImageUtilDialogLutBoxView::updateDispRangeTitles;

namespace {

// Covers both a missing image and an image without a display range record; the getters then answer
// with zeros or false.
DisplayRangeRecord* record(BioImage* image)
{
    return image ? image->displayRange : nullptr;
}

// While a limit is dragged the image redraws through this mailbox: posts that
// arrive while a redraw is being queued collapse into one further run.
LastValueCue<int>& liveRedrawCue()
{
    static LastValueCue<int> cue;
    return cue;
}

} // namespace

BioImage* BioImageUtilDialogLutBoxView::img() const
{
    // This is also null once the application is terminating, so callers test it each time.
    return BioImageUtilDlg::shared().subject();
}

vec2<double> BioImageUtilDialogLutBoxView::lutRange() const
{
    const DisplayRangeRecord* r = record(img());
    return r ? vec2<double>{r->rangeMin, r->rangeMax} : vec2<double>{0, 0};
}

void BioImageUtilDialogLutBoxView::setLutRange(vec2<double> v)
{
    if (DisplayRangeRecord* r = record(img())) {
        r->rangeMin = v.x;
        r->rangeMax = v.y;
    }
}

vec2<double> BioImageUtilDialogLutBoxView::dispRange() const
{
    const DisplayRangeRecord* r = record(img());
    return r ? vec2<double>{r->dispMin, r->dispMax} : vec2<double>{0, 0};
}

int BioImageUtilDialogLutBoxView::setDispMin(double v)
{
    BioImage* image = img();
    return image ? image->setDisplayMin(v) : 0;
}

int BioImageUtilDialogLutBoxView::setDispMax(double v)
{
    BioImage* image = img();
    return image ? image->setDisplayMax(v) : 0;
}

bool BioImageUtilDialogLutBoxView::inverted() const
{
    const DisplayRangeRecord* r = record(img());
    return r && r->inverted;
}

ColorLutRef BioImageUtilDialogLutBoxView::clut() const
{
    BioImage* image = img();
    return image ? ColorLut::lutOfIndex(image->activeLutIndex, &image->ownLuts) : nullptr;
}

void BioImageUtilDialogLutBoxView::drawRect(kv::Canvas& c)
{
    BioImage* image = img();
    if (!image)
        return;
    // The histogram is drawn first, so whatever the base class draws comes on top of it.
    drawLutHistogram(*image, c, lutBeltFrame());
    LUTView::drawRect(c);
}

bool BioImageUtilDialogLutBoxView::mouseDown(vec2<double> p, int clickCount)
{
    BioImage* image = img();
    if (!image)
        return false;
    // A double click returns false without reaching the base class, so no limit drag starts from
    // it.
    if (clickCount >= 2) {
        if (openHistogram())
            openHistogram()(*image);
        return false;
    }
    return LUTView::mouseDown(p, clickCount);
}

void BioImageUtilDialogLutBoxView::mouseDownExternal(vec2<double> p, bool max, bool min, bool lutMax, bool lutMin)
{
    // The flags name the limit to drag and are set before the core runs, so that it already finds
    // the choice made.
    isMax = max;
    isMin = min;
    isLutMax = lutMax;
    isLutMin = lutMin;
    mouseDownCore(p);
}

void BioImageUtilDialogLutBoxView::mouseDragged(vec2<double> p)
{
    BioImage* image = img();
    if (!image)
        return;
    // The base class handles the move first, so the titles refreshed next are built from the
    // limits it leaves behind.
    LUTView::mouseDragged(p);
    if (updateDispRangeTitles)
        updateDispRangeTitles();
    image->setModified(true);
    // An image that is closing gets no further redraw queued.
    if (image->closing.load())
        return;
    // The worker only queues: the image is touched on the main thread, where it cannot go away meanwhile.
    liveRedrawCue().post(1, [](int) {
        // The subject is looked up again when the block runs, not captured at the drag. If the
        // panel has changed to another image meanwhile, that one is redrawn, and with no subject
        // nothing happens.
        kv::dispatch::async([] {
            if (BioImage* subject = BioImageUtilDlg::shared().subject()) {
                subject->needsRender.redraw();
                subject->setNeedsDisplayInRect(nullptr);
            }
        });
    });
}

void drawLutHistogram(BioImage& image, kv::Canvas& c, const rectT<double>& belt)
{
    // Draws only for the panel's current subject, and not while that image is closing.
    if (BioImageUtilDlg::shared().subject() != &image || image.closing.load())
        return;
    const double left = belt.right() + 1, width = 19, bottom = belt.bottom();
    auto& list = image.panelHistograms();
    auto drawOne = [&](int channel, kv::Color colour) {
        const BioImage::SimpleHisto* histogram = list.at(channel);
        if (!histogram)
            return;
        const BioImage::SimpleHisto& h = *histogram;
        const double n = h.maxCount;
        if (n <= 0)
            return;
        kv::CanvasPath path;
        for (int j = 0; j < 256; ++j) {
            // Lengths are relative to the fullest bin, which spans the full width of 19: with a
            // maximum of 200, a bin of 50 gives 50 x 19 / 200 = 4.75. The zero check above keeps
            // this division valid.
            const double length = h.counts[j] * width / n;
            if (length > 0) {
                // Bin 0 lies at the belt's bottom and each further bin one unit higher, so bin 255
                // is 255 units above it. Empty bins add no line.
                path.moveTo(left, bottom - j);
                path.lineTo(left + length, bottom - j);
            }
        }
        if (path.elements().empty())
            return;
        c.setLineWidth(1);
        c.setStrokeColor(colour);
        c.strokePath(path);
    };
    c.saveState();
    // The three channels share the same place, so their colours are mostly transparent and a
    // longer line does not hide a shorter one beneath it. Outside this mode a single opaque
    // channel is drawn.
    if (image.displayMode() == 8) {
        drawOne(0, kv::Color::rgb(1, 0, 0, 0.3));
        drawOne(1, kv::Color::rgb(0, 1, 0, 0.3));
        drawOne(2, kv::Color::rgb(0, 0, 1, 0.3));
    } else {
        drawOne(image.selectedDisplayChannel, kv::Color::rgb(0.3828, 0.6133, 0.8399, 1));
    }
    c.restoreState();
}

std::string dispRangeTitle(double display, double lut, bool floatImage)
{
    char text[96];
    // Limits 12.5 and 100 give "12.50/100.00" for a float image; 100 and 4095 give "100/4095"
    // otherwise. Text beyond 95 characters is cut off.
    std::snprintf(text, sizeof text, floatImage ? "%.2f/%.2f" : "%.0f/%.0f", display, lut);
    return text;
}
