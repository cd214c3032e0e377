// The particle analysis dialog of a sequence with its live preview, and the
// overlay of the preview and of the results over the image panels.
#include "analysis/ParticleAnalysisRun.h"
#include "analysis/ParticleEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/Pref.h"
#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "image/document/BioImageMask.h"
#include "image/document/DialogBioImageLink.h"
#include "image/document/ImageCommands.h"
#include "platform/canvas.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/status.h"

namespace {

constexpr long tagAnalyze = 1, tagCancel = 2, tagMakeRois = 3, tagPreview = 40, tagMethod = 51,
               tagStack = 56, tagStackLabel = 1056, tagProgress = 60;
constexpr int previewDoneSubtype = 3;
// The methods of the method pop-up, in item order.
constexpr int kMethods[] = {0, 1, 5, 6};

// The numeric fields and the key each edits.
struct Field {
    long tag;
    const char* key;
};
constexpr Field kFields[] = {{55, "thresFixVal"},         {31, "minPixN"},
                             {26, "particleNlimit"},      {52, "clusterDiff"},
                             {28, "clusterAreaLimit"},    {29, "adaptiveThres_thres"},
                             {30, "adaptiveThres_blocksize"}};
// The check boxes: tag, sub-dictionary (none: the group itself) and key.
struct Box {
    long tag;
    const char* group;
    const char* key;
};
constexpr Box kBoxes[] = {{11, "target", "F1"},
                          {12, "target", "F2"},
                          {13, "target", "F3"},
                          {14, "target", "F4"},
                          {15, "target", "ratio"},
                          {16, nullptr, "allZstack"},
                          {20, "plotAlongFrames", "particleN"},
                          {21, "plotAlongFrames", "particleArea"},
                          {22, "plotAlongFrames", "pixelValueSum"},
                          {23, "plotAlongFrames", "pixelValueMean"},
                          {tagStack, "plotAlongFrames", "createParticleImageStack"},
                          {17, "output", "logWindow"},
                          {18, "output", "clipboard"},
                          {19, "output", "excel"}};

// The preview's state, shared with its worker; the worker may outlive a
// dialog only until the dialog's end has seen busy fall to 0.
struct PreviewFlags {
    std::atomic<std::uint8_t> running{0}, busy{0}, restart{1};
};

void showSettings(windowT& w, const kv::Value& g)
{
    for (const Field& f : kFields)
        w.setItemText(f.tag, "%g", g.get(f.key).doubleValue());
    for (const Box& b : kBoxes)
        w.setItemInteger(b.tag, (b.group ? g.get(b.group).get(b.key) : g.get(b.key)).boolValue() ? 1 : 0);
    const int method = g.get("thresMethod").intValue();
    int item = 0;
    for (int i = 0; i < int(std::size(kMethods)); ++i)
        if (kMethods[i] == method)
            item = i;
    if (DialogBioImageLink::fillPopup)
        DialogBioImageLink::fillPopup(w, tagMethod,
                                      {"minimum of the display range", "fixed value", "small cluster",
                                       "adaptive threshold"},
                                      item);
}

// The dialog's controls into the preference group, which the engine reads at every frame.
void storeSettings(windowT& w)
{
    kv::Value g = SeqImage::AnalyzeParticle::settings();
    for (const Field& f : kFields)
        g.set(f.key, kv::Value(w.itemDoubleValue(f.tag)));
    for (const Box& b : kBoxes) {
        const kv::Value v(w.isItemChecked(b.tag));
        if (b.group) {
            kv::Value sub = g.get(b.group).deepCopy();
            sub.set(b.key, v);
            g.set(b.group, sub);
        } else {
            g.set(b.key, v);
        }
    }
    const long item = long(w.itemDoubleValue(tagMethod)) - 1;
    if (item >= 0 && item < long(std::size(kMethods)))
        g.set("thresMethod", kv::Value(std::int64_t(kMethods[item])));
    Pref(kv::Value("SeqImageParticleAnalysis")).setValue(g);
}

void setEnabled(windowT& w, long tag, bool on)
{
    if (kv::host::View* c = w.contentView())
        if (kv::host::View* v = c->viewWithTag(tag))
            setControlEnabled(on, v);
}

void setHidden(windowT& w, long tag, bool hidden)
{
    if (kv::host::View* c = w.contentView())
        if (kv::host::View* v = c->viewWithTag(tag))
            v->setHidden(hidden);
}

void plotControlRule(windowT& w)
{
    const bool on = SeqImage::AnalyzeParticle::plotAlongFramesOn();
    setEnabled(w, tagStack, on);
    setEnabled(w, tagStackLabel, on);
}

// Packs a byte mask into previewMask's rows, the leftmost pixel in the most significant bit.
void packPreview(matTb<unsigned char>& bits, const matTb<unsigned char>& bytes)
{
    const std::int64_t w = bytes.w_, h = bytes.h_;
    if (!bits.data() || bits.w_ < (w + 7) / 8 || bits.h_ < h)
        bits = matTb<unsigned char>((w + 7) / 8, h, true);
    if (!bits.data() || !bytes.data())
        return;
    for (std::int64_t y = 0; y < h; ++y) {
        unsigned char* row = bits.data() + y * bits.strideX_;
        const unsigned char* src = bytes.data() + y * bytes.strideX_;
        for (std::int64_t x = 0; x < w; ++x) {
            const std::uint8_t m = std::uint8_t(0x80u >> (x % 8));
            if (src[x])
                row[x / 8] |= m;
            else
                row[x / 8] &= std::uint8_t(~m);
        }
    }
}

} // namespace

std::int64_t SeqImage::AnalyzeParticle::doDialog()
{
    SeqImage& seq = *owner;
    const Pref group(kv::Value("SeqImageParticleAnalysis"));
    const kv::Value stored = group.value();
    const kv::Value before = stored.isDictionary() ? stored.deepCopy() : stored;
    windowT dialog;
    if (dialog.loadNibWindow("DialogSeqImageParticleAnalysis") != 0 || !dialog.hasController())
        return kStatusError;
    // Until the user has chosen a method, the dialog proposes a fixed value
    // that parts the frame's objects from its background (the display minimum
    // of a dark image is its background: the whole frame would be one particle).
    if (!(stored.isDictionary() && stored.find("thresMethod")))
        if (const std::optional<double> t = particleObjectThreshold(seq, seq.displayMode(), seq.currentFrame)) {
            kv::Value proposed = settings();
            proposed.set("thresMethod", kv::Value(std::int64_t(1)));
            proposed.set("thresFixVal", kv::Value(*t));
            group.setValue(proposed);
        }
    showSettings(dialog, settings());
    dialog.setItemInteger(tagPreview, showPreview.load());
    setHidden(dialog, tagProgress, true);
    kv::host::Window* window = dialog.window();

    dialogOpen.store(1);
    auto flags = std::make_shared<PreviewFlags>();
    const std::int64_t frame = seq.currentFrame;
    plotControlRule(dialog);

    auto startPreview = [&] {
        if (flags->running.load()) {
            flags->restart.store(1);  // also stops the computation under way
            return;
        }
        flags->busy.store(1);
        flags->running.store(1);
        flags->restart.store(0);
        setHidden(dialog, tagProgress, false);
        const std::int32_t mode = seq.displayMode();
        kv::dispatch::globalAsync([this, flags, mode, frame, window, &seq] {
            matTb<unsigned char> mask;
            const std::int64_t st =
                analyzeFrame(mode, -1, frame, nullptr, nullptr, nullptr, nullptr, &mask, nullptr, &flags->restart);
            if (st == 0 && flags->restart.load() == 0) {
                std::lock_guard<std::mutex> hold(previewLock);
                packPreview(previewMask, mask);
            }
            flags->busy.store(0);
            kv::dispatch::async([flags, window, open = dialogOpen.load() != 0, &seq] {
                seq.setNeedsDisplayInRect(nullptr);
                flags->running.store(0);
                if (open)  // an event without a control: a preview asked for meanwhile starts
                    if (kv::host::DialogHost* h = kv::host::dialogHost())
                        h->postApplicationDefinedEvent(window, previewDoneSubtype, 0, 0);
            });
        });
    };
    auto filter = [&](long tag, const kv::host::ModalEvent& e) -> long {
        if (tag == tagAnalyze || tag == tagCancel || tag == tagMakeRois)
            return tag;
        if (e.kind == kv::host::ModalEvent::ApplicationDefined && e.subtype == previewDoneSubtype) {
            if (!flags->running.load())
                setHidden(dialog, tagProgress, true);
            tag = 0;
        }
        if (tag != 0) {
            storeSettings(dialog);
            plotControlRule(dialog);
            if (tag == tagPreview) {
                showPreview.store(dialog.isItemChecked(tagPreview) ? 1 : 0);
                seq.setNeedsDisplayInRect(nullptr);
            } else {
                startPreview();
            }
            return 0;
        }
        if (flags->restart.load() && !flags->running.load())
            startPreview();
        return 0;
    };
    std::vector<kv::host::Window*> others;
    if (kv::host::Window* w = seq.window())
        others.push_back(w);
    // The first preview starts at once.
    startPreview();
    const long tag = runModalPanel(window, nullptr, filter, &others);

    dialogOpen.store(0);
    flags->restart.store(1);
    while (flags->busy.load())  // no worker outlives the dialog
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    seq.setNeedsDisplayInRect(nullptr);
    if (tag == tagCancel || tag <= 0) {
        group.setValue(before);  // the changes (and a proposal) are not kept
        std::lock_guard<std::mutex> hold(previewLock);
        previewMask = matTb<unsigned char>();
        dialog.close();
        return kStatusCancelled;
    }
    storeSettings(dialog);
    dialog.close();
    if (tag == tagMakeRois) {
        particlePreviewToRois(*this);
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(previewLock);
        previewMask = matTb<unsigned char>();
    }
    return runParticleAnalysis(*this, frame);
}

void SeqImage::AnalyzeParticle::drawParticleOverlay(kv::Canvas& c, int panel, const rectT<int>& pixelRect,
                                                     const rectT<double>& viewRect, double xOffset, double yOffset)
{
    SeqImage& seq = *owner;
    const rectT<int> F = seq.frameRect();
    const int bx = std::max(1, int(seq.binning.x)), by = std::max(1, int(seq.binning.y));
    const double vx = std::min(viewRect.o.x, viewRect.o.x + viewRect.s.x), vw = std::abs(viewRect.s.x);
    const double vy = std::min(viewRect.o.y, viewRect.o.y + viewRect.s.y), vh = std::abs(viewRect.s.y);
    const int w = pixelRect.s.x, h = pixelRect.s.y;
    kv::CanvasRect dest;
    dest.x = vx + (w ? (std::trunc(xOffset + F.left()) - (pixelRect.o.x + std::min(w, 0))) * vw / std::abs(w) : 0);
    dest.width = w ? std::abs(F.s.x) * vw / std::abs(w) : 0;
    dest.y = vy + (h ? (std::trunc(yOffset + F.top()) - (pixelRect.o.y + std::min(h, 0))) * vh / std::abs(h) : 0);
    dest.height = h ? std::abs(F.s.y) * vh / std::abs(h) : 0;
    auto draw = [&](const void* data, int width, int height, std::ptrdiff_t stride) {
        kv::CanvasStateScope state(c);
        c.setFillColor(kv::Color{1, 0, 0, 1});
        c.setBlendMode(kv::BlendMode::PlusLighter);
        c.translate(0, 2 * dest.y + dest.height);
        c.scale(1, -1);
        c.drawMask(dest, kv::CanvasMask{data, width, height, stride, true});
    };

    if (dialogOpen.load()) {
        if (!showPreview.load())
            return;
        std::lock_guard<std::mutex> hold(previewLock);
        if (!previewMask.data())
            return;
        vec2<int> size{std::abs(F.s.x) / bx, std::abs(F.s.y) / by};
        if (seq.subImageCount() > 1) {
            const rectT<int> r = seq.subRect(0);
            size = {std::abs(r.s.x), std::abs(r.s.y)};
        }
        draw(previewMask.data(), size.x, std::min<int>(size.y, int(previewMask.h_)), previewMask.strideX_);
        return;
    }
    if (!resultValid[0] || !resultValid[1])
        return;
    int column = -1;
    if (panel == 0) {
        std::int32_t mode = seq.displayMode();
        if (mode == 0)
            mode = 1;
        int k = 0;
        const kv::Value group = settings();
        for (const kv::Entry& e : group.get("target").entries()) {
            if (displayModeFromName(e.first) == mode) {
                column = k;
                break;
            }
            ++k;
        }
    } else if (seq.displayMode() == 0) {
        column = panel;
    }
    if (column < 0 || column >= overlayCanvases.count())
        return;
    matTb<unsigned char>& canvas = overlayCanvases[column];
    const std::int64_t cw = std::abs(F.s.x) / bx, ch = std::abs(F.s.y) / by;
    if (!canvas.data()) {
        canvas = matTb<unsigned char>((cw + 7) / 8, ch, true);
        if (!canvas.data())
            return;
        const bool along = plotAlongFramesOn() && seq.frameCount() > 1;
        // A sequence analysed without ROIs had one over sub-image 0 for the run: its masks show there.
        const bool wholeFrame = seq.rois().count() == 0;
        for (std::int64_t u = 0; u < (wholeFrame ? 1 : seq.rois().count()); ++u) {
            const std::optional<rectT<int>> b =
                wholeFrame ? std::optional<rectT<int>>(seq.subRectInSensorPixels(0)) : seq.roiBounds(u, -1);
            if (!b)
                continue;
            const std::int64_t left = std::min(b->o.x, b->o.x + b->s.x) / bx - F.left() / bx;
            const std::int64_t top = std::min(b->o.y, b->o.y + b->s.y) / by - F.top() / by;
            const std::int64_t rw = std::abs(b->s.x) / bx, rh = std::abs(b->s.y) / by;
            auto rowOk = [&](std::int64_t y) { return y >= 0 && y < ch; };
            if (along) {
                const auto& perFrame = frameMasks[column];
                if (seq.currentFrame >= perFrame.count() || u >= perFrame[seq.currentFrame].count())
                    continue;
                const matTb<unsigned char>& m = perFrame[seq.currentFrame][u];
                if (!m.data())
                    continue;
                for (std::int64_t y = 0; y < std::min<std::int64_t>(rh, m.h_); ++y)
                    if (rowOk(top + y) && left >= 0 && left + rw <= cw)
                        copyBits(canvas.data() + (top + y) * canvas.strideX_, left, m.data() + y * m.strideX_, 0, rw);
            } else {
                if (u >= roiMasks[column].count())
                    continue;
                const matTb<unsigned char>& m = roiMasks[column][u];
                if (!m.data())
                    continue;
                for (std::int64_t y = 0; y < std::min<std::int64_t>(rh, m.h_); ++y)
                    if (rowOk(top + y) && left >= 0 && left + std::min<std::int64_t>(rw, m.w_) <= cw)
                        packBytesToBits(canvas.data() + (top + y) * canvas.strideX_ + left / 8, int(left % 8),
                                        m.data() + y * m.strideX_, std::min<std::int64_t>(rw, m.w_));
            }
        }
    }
    // The canvas is kept least significant bit first; the mask is drawn most significant first.
    std::vector<unsigned char> reversed(std::size_t(canvas.strideX_ * canvas.h_));
    for (std::size_t i = 0; i < reversed.size(); ++i) {
        unsigned char b = canvas.data()[i], r = 0;
        for (int k = 0; k < 8; ++k)
            r = std::uint8_t(r | (((b >> k) & 1) << (7 - k)));
        reversed[i] = r;
    }
    draw(reversed.data(), int(cw), int(ch), canvas.strideX_);
}

namespace {

bool installParticleAnalysis()
{
    SeqImage::AnalyzeParticle::overlayDrawer() = [](SeqImage& seq, kv::Canvas& c, int panel, const rectT<int>& src,
                                                    const rectT<double>& dst, double x, double y) {
        seq.particleAnalysis.drawParticleOverlay(c, panel, src, dst, x, y);
    };
    setImageCommandAction(31100, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        return seq ? int(seq->particleAnalysis.doDialog()) : int(kStatusNotSupported);
    });
    return true;
}

} // namespace

bool kdParticleAnalysisInstalled = installParticleAnalysis();
