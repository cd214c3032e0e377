// ROI tracking: the block-matching step that carries every ROI of a sequence
// from one frame to the next, and the command that runs the steps through the
// frames on a worker while the event loop turns.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "foundation/LastValueCue.h"
#include "foundation/Pref.h"
#include "foundation/dialogs.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "platform/status.h"

// Follows ROIs through a sequence by comparing the pixels under each ROI in one frame with shifted
// placements in the next, and stores the best placement as a new shape there. trackRoisDialog
// turns preferences into a start frame and a channel mask, trackRoisThroughFrames runs the steps
// on a worker, and the untyped trackRoisToNextFrame picks the template for the pixel type. A step
// starts from the shapes the step before it stored, so frames must be handled in ascending order.
// trackingHold marks a run in progress and carries its stop and close requests.
std::vector<vec2<int>> roiOvalSpans(int width, int height)
{
    std::vector<vec2<int>> spans(std::size_t(std::max(height, 0)));
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    for (int j = 0; j < height; ++j) {
        // Row j of the ellipse becomes a half-open column range. For 5 by 5, row 0 has q = 16 - 16
        // = 0 and gets {2, 3}, one pixel; row 2 has q = 16, s = 2 and gets {0, 5}. A height of 1
        // gives q = 0, so the division by height - 1 is not evaluated.
        const double q = double(height - 1) * (height - 1) - 4 * (j - cy) * (j - cy);
        const double s = q > 0 ? std::sqrt(q) * (width - 1) / (height - 1) / 2 : 0;
        spans[std::size_t(j)] = {int(std::trunc(cx - s)), int(std::trunc(cx + s + 1))};
    }
    return spans;
}

template <class T>
void SeqImage::trackRoisToNextFrame(std::uint8_t mask, std::int64_t i, int searchWidth, int method)
{
    const std::int64_t n = frameCount();
    if (i < -1 || i + 1 >= n)
        return;
    const std::int64_t t = i + 1;
    if (isGapFrame(t))
        return;
    // The reference is the nearest earlier frame that is no gap. With frames 4 and 5 as gaps, the
    // steps towards them return above, and the step with i = 5 compares frame 3 with frame 6.
    std::int64_t r = i;
    while (r >= 0 && isGapFrame(r))
        --r;
    if (r < 0)
        return;
    const std::int64_t z = std::min<std::int64_t>(currentZ, std::max(planeCount, 1) - 1);
    // The planes are copied: the channel reads of one frame share a cache slot.
    std::vector<std::vector<T>> refPlanes(4), targetPlanes(4);
    const rectT<int> frame = subRect(0);
    const std::int64_t rowLength = std::abs(frame.s.x), planePixels = rowLength * std::abs(frame.s.y);
    for (int c = 0; c < 4; ++c) {
        // Channels passed over here keep empty planes, which is how the scoring loop knows to
        // leave them out.
        if (!(mask & (1 << c)) || c >= wavelengthCount)
            continue;
        for (int k = 0; k < 2; ++k) {
            // A plane that cannot be had ends the whole step before any ROI has been changed.
            const auto* p = static_cast<const T*>(correctedFramePixels(k == 0 ? r : t, c, 0, z));
            if (!p)
                return;
            (k == 0 ? refPlanes : targetPlanes)[std::size_t(c)].assign(p, p + planePixels);
        }
    }
    // A background ROI in last place is not tracked.
    const std::int64_t jobs = rois().count() - (lastRoiIsBackground() ? 1 : 0);
    if (jobs <= 0)
        return;
    // ROI rectangles are in unbinned pixels, the planes in binned ones: boxes are divided by these
    // factors and found places multiplied back. The lower bound of 1 prevents a division by zero.
    const int bx = std::max(1, binning.x), by = std::max(1, binning.y);
    const bool oval = roiIsOval != 0;
    auto job = [&](std::size_t k) {
        const rectT<int> box = roiBoundsAtFrame(roiSet, std::int32_t(k), r);
        const rectT<int> b(box.o.x / bx, box.o.y / by, box.s.x / bx, box.s.y / by);
        const int x0 = b.left(), y0 = b.top(), W = std::abs(b.s.x), H = std::abs(b.s.y);
        // The template lies inside the frame: a box reaching out is clipped to it.
        const int fl = frame.left(), ft = frame.top(), fr = frame.right(), fb = frame.bottom();
        const std::vector<vec2<int>> spans = oval ? roiOvalSpans(W, H) : std::vector<vec2<int>>();
        // The area a placement may cover, cut to the frame so that the target index below stays
        // inside its plane. A search width of 0 leaves no u or v to try, and the ROI is not moved.
        const int left = std::max(x0 - searchWidth, fl), top = std::max(y0 - searchWidth, ft);
        const int right = std::min(x0 + W + searchWidth, fr), bottom = std::min(y0 + H + searchWidth, fb);
        double best = -1e21;
        int bestU = 0, bestV = 0;
        bool scored = false;
        if (H > 0)
            for (int v = top; v < bottom - H; ++v)
                for (int u = left; u < right - W; ++u) {
                    double N = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
                    for (int j = 0; j < H; ++j) {
                        const int ry = y0 + j;
                        // Template pixels outside the frame are skipped together with their target
                        // partners, so all sums run over the same N pairs.
                        if (ry < ft || ry >= fb)
                            continue;
                        const int c0 = oval ? spans[std::size_t(j)].x : 0, c1 = oval ? spans[std::size_t(j)].y : W;
                        for (int c = c0; c < c1; ++c) {
                            const int rx = x0 + c;
                            if (rx < fl || rx >= fr)
                                continue;
                            const std::int64_t ri = std::int64_t(ry - ft) * rowLength + (rx - fl);
                            const std::int64_t ti = std::int64_t(v + j - ft) * rowLength + (u + c - fl);
                            double a = 0, bb = 0;
                            // The selected channels are added up per pixel, and the match is
                            // scored on that sum rather than per channel.
                            for (int ch = 0; ch < 4; ++ch) {
                                if (refPlanes[std::size_t(ch)].empty())
                                    continue;
                                a += double(refPlanes[std::size_t(ch)][std::size_t(ri)]);
                                bb += double(targetPlanes[std::size_t(ch)][std::size_t(ti)]);
                            }
                            N += 1;
                            sa += a;
                            sb += bb;
                            saa += a * a;
                            sbb += bb * bb;
                            sab += a * bb;
                        }
                    }
                    // Method 0 scores the covariance, which grows with the target's contrast;
                    // otherwise it is the correlation coefficient, which does not. For a = 1, 2, 3
                    // and b = 2, 4, 6, C = 28 - 6 * 12 / 3 = 4: the covariance is 4 / 3, the
                    // correlation 4 / sqrt(2 * 8) = 1.
                    const double C = sab - sa * sb / N;
                    double score;
                    if (method == 0) {
                        score = C / N;
                    } else {
                        const double product = N == 0 ? 0 : (saa - sa * sa / N) * (sbb - sb * sb / N);
                        score = C / std::sqrt(product);
                    }
                    // The strict comparison keeps the first of equal scores, in order of rows and
                    // then columns. It also rejects NaN, which arises when N is 0 or when a flat
                    // area gives 0 / 0.
                    if (score > best) {
                        best = score;
                        bestU = u;
                        bestV = v;
                        scored = true;
                    }
                }
        // A ROI without a scored placement keeps its rectangle.
        if (!scored || std::int64_t(k) >= rois().count())
            return;
        // The target frame gets a shape of its own, moved from the reference
        // frame's: the frames before it keep the places found for them, so the
        // ROI's time course follows the object instead of measuring every frame
        // at the last place. An outline moves whole; a rectangle takes the
        // placement's rectangle.
        Roi* roi = rois().at(std::int64_t(k));
        const Roi::Element* from = keyedRecordAt(*roi, r);
        if (!from)
            return;
        auto* shape = new Roi::Element(*from);
        shape->owner = roi;
        shape->keyFrame = t;
        if (roi->isPolygon()) {
            // The shift is taken in binned pixels and scaled back: with bx = 2, x0 = 20 and bestU
            // = 23, dx is 6.
            const double dx = double(bx) * (bestU - x0), dy = double(by) * (bestV - y0);
            for (std::int64_t p = 0; p < shape->points.count(); ++p) {
                shape->points.at(p)->x += dx;
                shape->points.at(p)->y += dy;
            }
            shape->rect.o.x += dx;
            shape->rect.o.y += dy;
        } else {
            // The size comes from the unbinned box, not from W and H, so the truncating division
            // by the binning does not shrink the ROI from step to step.
            shape->setRect(
                rectT<double>(double(bx) * bestU, double(by) * bestV, std::abs(box.s.x), std::abs(box.s.y)));
        }
        roi->setElementAtFrame(shape, false, n);
    };
    // ROIs without a shape at the reference frame are left alone.
    std::vector<std::size_t> live;
    for (std::int64_t k = 0; k < jobs; ++k)
        if (const Roi* roi = rois().at(k); roi && keyedRecordAt(*roi, r))
            live.push_back(std::size_t(k));
    // Each index leads to a different ROI, and the jobs only read the shared planes. The jobs
    // refer to locals of this function, so they must all have ended before it returns.
    kv::dispatch::parallelFor(live.size(), [&](std::size_t index) { job(live[index]); });
}

void SeqImage::trackRoisToNextFrame(std::uint8_t mask, std::int64_t i, int searchWidth, int method)
{
    // 12-bit and 14-bit pixels share the 16-bit template. A pixel type without a case leaves the
    // ROIs untouched.
    switch (pixelType_()) {
    case kPixelU8: trackRoisToNextFrame<std::uint8_t>(mask, i, searchWidth, method); break;
    case kPixelU16:
    case kPixel12Bit:
    case kPixel14Bit: trackRoisToNextFrame<std::uint16_t>(mask, i, searchWidth, method); break;
    case kPixelS16: trackRoisToNextFrame<std::int16_t>(mask, i, searchWidth, method); break;
    case kPixelFloat: trackRoisToNextFrame<float>(mask, i, searchWidth, method); break;
    case kPixelS8: trackRoisToNextFrame<std::int8_t>(mask, i, searchWidth, method); break;
    case kPixelS32: trackRoisToNextFrame<std::int32_t>(mask, i, searchWidth, method); break;
    default: break;
    }
}

// One hook shared by all sequences, empty until a dialog is installed.
std::function<bool(SeqImage&)>& SeqImage::runTrackRoisDialog()
{
    static std::function<bool(SeqImage&)> dialog;
    return dialog;
}

void SeqImage::trackRoisThroughFrames(std::int64_t startFrame, std::uint8_t mask)
{
    // This local reference keeps the hold alive after trackingHold is reset below, when closeAfter
    // is still to be read.
    auto hold = std::make_shared<TrackingHold>();
    trackingHold = hold;
    std::atomic<bool> done{false};
    // The worker uses done by reference on this stack frame, so the function must not return
    // before done is set.
    kv::dispatch::globalAsync([this, &done, startFrame, mask, hold] {
        {
            LastValueCue<long> progress;
            auto show = [this](long frame) {
                // The sync call needs the event loop below to keep turning; blocking there instead
                // would leave both threads waiting for each other.
                kv::dispatch::sync([this, frame] { setCurrentFrame(frame, true); });
            };
            // From startFrame 2 in 6 frames, i takes 2, 3 and 4 and fills frames 3 to 5. A stop
            // request takes effect between steps, and the shapes stored so far remain.
            for (std::int64_t i = startFrame; i < frameCount() - 1 && !hold->stop.load(); ++i) {
                const int width = Pref("SeqImageTrackRois_searchWidth").intValue(0);
                const int method = Pref("SeqImageTrackRois_method").intValue(0);
                trackRoisToNextFrame(mask, i, width, method);
                progress.post(long(i + 1), show);
            }
        }  // the last progress call has ended
        done.store(true);
        // The empty block gives the event loop something to wake for, so that it looks at done
        // again.
        kv::dispatch::async([] {});
    });
    runEventsUntil([&done] { return done.load(); });
    trackingHold.reset();
    if (hold->closeAfter) {
        // The image was closed during the run: it closes once this command has returned.
        const std::weak_ptr<const void> alive = liveness();
        kv::dispatch::async([this, alive] {
            if (!alive.expired())
                requestClose();
        });
        return;
    }
    refreshAfterDataChange();
    setCurrentFrame(startFrame, true);
}

int SeqImage::trackRoisDialog()
{
    Pref fromFirst("SeqImageTrackRois_fromFirstFrame", kv::Value(true));
    Pref chan1("SeqImageTrackRois_chan1", kv::Value(true));
    Pref chan2("SeqImageTrackRois_chan2", kv::Value(false));
    Pref chan3("SeqImageTrackRois_chan3", kv::Value(false));
    Pref chan4("SeqImageTrackRois_chan4", kv::Value(false));
    Pref width("SeqImageTrackRois_searchWidth", kv::Value(20));
    Pref method("SeqImageTrackRois_method", kv::Value(0));
    if (trackingHold)
        return 0;  // a run already works on this sequence
    // Without an installed dialog the command counts as cancelled.
    if (!runTrackRoisDialog() || !runTrackRoisDialog()(*this))
        return kStatusCancelled;
    const std::int64_t start = fromFirst.boolForKey(true) ? 0 : currentFrame;
    std::uint8_t mask = 0;
    const Pref* chans[4] = {&chan1, &chan2, &chan3, &chan4};
    // Bit c - 1 stands for channel c: channels 1 and 3 give mask 5. Settings for channels the
    // sequence lacks are ignored.
    for (int c = 1; c <= std::min(wavelengthCount, 4); ++c)
        if (chans[c - 1]->boolForKey(c == 1))
            mask |= std::uint8_t(1 << (c - 1));
    // With no usable channel chosen, the first one is tracked.
    if (mask < 2)
        mask = 1;
    trackRoisThroughFrames(start, mask);
    return 0;
}

// These match the types in the switch above; a new pixel type needs its case there too.
template void SeqImage::trackRoisToNextFrame<std::uint8_t>(std::uint8_t, std::int64_t, int, int);
template void SeqImage::trackRoisToNextFrame<std::uint16_t>(std::uint8_t, std::int64_t, int, int);
template void SeqImage::trackRoisToNextFrame<std::int16_t>(std::uint8_t, std::int64_t, int, int);
template void SeqImage::trackRoisToNextFrame<float>(std::uint8_t, std::int64_t, int, int);
template void SeqImage::trackRoisToNextFrame<std::int8_t>(std::uint8_t, std::int64_t, int, int);
template void SeqImage::trackRoisToNextFrame<std::int32_t>(std::uint8_t, std::int64_t, int, int);
