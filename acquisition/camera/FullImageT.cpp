// The full-frame live image: its panel-record fields, the display range after
// each frame (auto gain), the settings history and saving a frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "acquisition/camera/BioImageDialog.h"
#include "foundation/timeBase.h"
#include "acquisition/camera/panelFields.h"
#include "foundation/log.h"
#include "foundation/messageT.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"
#include "platform/host.h"

using namespace panelFields;

int activeChannelCount(const BioImage& im)
{
    const int n = std::max(im.wavelengthCount, 1);
    if (im.expFlags & Fura2Exp::expDark)
        return n;
    if ((im.expFlags & (Fura2Exp::expExtra1 | Fura2Exp::expExtra2 | Fura2Exp::expExtra3)) ||
        (n == 1 && im.firstF2))
        return 1;
    const std::int64_t frames = im.frameCount();
    if (n == 1 && im.lastF2 ? frames > 1 : frames > 0)
        return n;
    return 1;
}

BioImageDialog::FullImageT::FullImageT(BioImageDialog* o) : BioImage(2), BioImageDialogCamera(o)
{
    takeSensorFrame();
}

BioImageDialog::FullImageT::~FullImageT()
{
    stopRequest = true;
    sensor->stopStreaming();
}

void BioImageDialog::FullImageT::applySettings(const std::uint8_t* r)
{
    unpackHeader(r + 18, false, true, nullptr);
    exposureMs[0] = f32(r, 2306);
    exposureMs[1] = f32(r, 2310);
    for (float& e : exposureMs)
        if (!(e > 0))
            e = 100.0f;
    cutoffLowPercent = i16(r, 2194);
    cutoffHighPercent = i16(r, 2196);
    if (cutoffLowPercent == 0 && cutoffHighPercent == 0)
        cutoffHighPercent = 100;
    autoExposureOn = i16(r, 2726) != 0;
    subtractSubCamera = i16(r, 2202) != 0;
    averagingOn = i16(r, 2206) != 0;
    const std::int32_t n = i16(r, 2204);
    averaging = n < 2 ? 1 : n;
    useSubArrays = i16(r, 2274) != 0;
    liveFilterCode = i16(r, 2524);
    const std::uint8_t bits = r[2522];
    takeChannels = {(bits & 0x20) != 0, (bits & 0x01) != 0, (bits & 0x02) != 0,
                    (bits & 0x04) != 0, (bits & 0x08) != 0, (bits & 0x10) != 0};
    savePanelOption = true;
}

void BioImageDialog::FullImageT::packHeader(std::uint8_t* buffer)
{
    BioImage::packHeader(buffer);
    if (measuredFrameMs > 0) {
        const double unitMs = timeUnitMs() > 0 ? timeUnitMs() : 1.0;
        kv::store32(buffer + 358, std::uint32_t(std::int32_t(double(measuredFrameMs) / unitMs)), isIntel);
    }
}

void BioImageDialog::FullImageT::storeSettings(std::uint8_t* r)
{
    packHeader(r + 18, true);
    putF32(r, 2306, exposureMs[0]);
    putF32(r, 2310, exposureMs[1]);
    put16(r, 2194, cutoffLowPercent);
    put16(r, 2196, cutoffHighPercent);
    put16(r, 2726, autoExposureOn);
    put16(r, 2202, subtractSubCamera);
    put16(r, 2206, averagingOn);
    put16(r, 2204, averagingCount());
    put16(r, 1754, 0);
    put16(r, 2274, useSubArrays);
    put16(r, 2524, liveFilterCode);
    static const std::uint8_t bitOf[6] = {0x20, 0x01, 0x02, 0x04, 0x08, 0x10};
    for (std::size_t i = 0; i < 6; ++i)
        if (takeChannels[i])
            r[2522] |= bitOf[i];
    put16(r, 2542, savePanelOption);
}

namespace {

template <class T>
std::pair<double, double> rangeOf(const T* p, std::int64_t n)
{
    T lo = p[0], hi = p[0];
    for (std::int64_t i = 1; i < n; ++i) {
        lo = std::min(lo, p[i]);
        hi = std::max(hi, p[i]);
    }
    return {double(lo), double(hi)};
}

} // namespace

std::pair<double, double> BioImageDialog::FullImageT::channelRange(int k)
{
    // Blocks of every z slice and sub-image, measured in parallel, then merged.
    const std::int64_t planes = std::max<std::int64_t>(planeCount, 1);
    const std::int64_t subs = std::max<std::int64_t>(subImageCount(), 1);
    struct Block {
        const void* p = nullptr;
        std::int64_t n = 0;
        std::pair<double, double> r{0, 0};
    };
    std::vector<Block> blocks;
    constexpr std::int64_t chunk = 1 << 18;
    for (std::int64_t z = 0; z < planes; ++z)
        for (std::int64_t s = 0; s < subs; ++s) {
            const auto* p = static_cast<const unsigned char*>(frameData(0, k, s, z));
            const rectT<int> r = subRect(s);
            const std::int64_t n = std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
            if (!p || n <= 0)
                continue;
            for (std::int64_t at = 0; at < n; at += chunk)
                blocks.push_back({p + at * bytesPerPixel(), std::min(chunk, n - at), {0, 0}});
        }
    if (blocks.empty())
        return {0, 0};
    const int type = pixelType_();
    kv::dispatch::parallelFor(blocks.size(), [&](std::size_t i) {
        Block& b = blocks[i];
        visitPixels(type, b.p, [&](const auto* px) { b.r = rangeOf(px, b.n); });
    });
    std::pair<double, double> out = blocks[0].r;
    for (const Block& b : blocks) {
        out.first = std::min(out.first, b.r.first);
        out.second = std::max(out.second, b.r.second);
    }
    return out;
}

void BioImageDialog::FullImageT::updateDisplayRange()
{
    if (displayMode() == 3)
        return;
    bool measured = false;
    if (subtractSubCamera && dialog)
        measured = dialog->subtractSubCameraFromFull();
    const int c = std::min(activeChannelCount(*this), int(BioImage::maxChannels));
    for (int k = c - 1; k >= 0; --k) {
        DisplayRangeRecord* rec = displayRangeRecord(k, 0);
        if (!rec)
            continue;
        if (!measured) {
            const std::pair<double, double> mm = channelRange(k);
            rec->fullMin = mm.first;
            rec->fullMax = mm.second;
        }
        if (autoGain) {
            const double mn = rec->fullMin, mx = rec->fullMax;
            const double range = std::max(mx - mn, 10.0);
            std::int64_t low = std::int64_t(mn) + std::int64_t(std::trunc(range * cutoffLowPercent)) / 100;
            std::int64_t high = std::int64_t(mn) + std::int64_t(std::trunc(range * cutoffHighPercent)) / 100;
            const std::int64_t rawLow = low, rawHigh = high;
            if (low > high) {
                std::swap(low, high);
                rec->inverted = !rec->inverted;
            }
            if (low == high) {
                if (high != previousHigh[k])
                    high += 1;
                else
                    low -= 1;
            }
            rec->dispMin = double(low);
            rec->dispMax = double(high);
            previousLow[k] = std::int32_t(rawLow);
            previousHigh[k] = std::int32_t(rawHigh);
        }
    }
}

BioImageDialog::FullImageT::History BioImageDialog::FullImageT::currentSettings() const
{
    History h;
    h.exposure0 = exposureMs[0];
    h.exposure1 = exposureMs[1];
    if (expFlags & Fura2Exp::expDark)
        h.channelMode = 0;
    else if (expFlags & Fura2Exp::expExtra1)
        h.channelMode = 4;
    else if (expFlags & Fura2Exp::expExtra2)
        h.channelMode = 5;
    else if (expFlags & Fura2Exp::expExtra3)
        h.channelMode = 6;
    else if (wavelengthCount >= 2)
        h.channelMode = 1;
    else
        h.channelMode = firstF2 || (frameCount() == 1 && lastF2) ? 2 : 1;
    h.binningX = binning.x;
    h.autoGain = autoGain ? 1 : 0;
    h.cutoffLow = cutoffLowPercent;
    h.cutoffHigh = cutoffHighPercent;
    return h;
}

void BioImageDialog::FullImageT::rememberSettings()
{
    const History h = currentSettings();
    if (history.count() > 0 && *history.at(0) == h)
        return;
    for (std::int64_t i = history.count() - 1; i >= 1; --i)
        if (*history.at(i) == h)
            history.removeAt(i);
    if (history.insertCopy(h, 0) != 0)
        return;
    while (history.count() > 15)
        history.removeAt(15);
}

void BioImageDialog::FullImageT::applyHistory(const History& h)
{
    setBinning({h.binningX, h.binningX});
    exposureMs[0] = h.exposure0;
    exposureMs[1] = h.exposure1;
    autoGain = h.autoGain != 0;
    if (autoGain) {
        cutoffLowPercent = h.cutoffLow;
        cutoffHighPercent = h.cutoffHigh;
    }
    liveFilterCode = h.channelMode;
}

int BioImageDialog::FullImageT::updateToolWindow()
{
    const std::uint16_t st = dialog ? std::uint16_t(dialog->state) : 0;
    if ((st & camState::liveLoop) && (st & (camState::busy | camState::focusing)))
        return 0;
    return BioImage::updateToolWindow();
}

void BioImageDialog::FullImageT::storeSequenceColors()
{
    // The colour table of the header's ROI block: twenty entries of six bytes
    // (the high bytes of red, green and blue, each followed by a zero byte).
    constexpr int colorTableAt = 186, colorCount = 20;
    const RGBColor fallback{0xF000, 0, 0};
    const listT<RGBColor>* list = dialog ? &dialog->liveSequence.roiColors : nullptr;
    const std::int64_t n = list ? list->count() : 0;
    for (int i = 0; i < colorCount; ++i) {
        const bool listed = i == 0 ? n > 0 : n >= 2 && i < n;
        const RGBColor c = listed ? *list->at(i) : fallback;
        std::uint8_t* e = roiHeader + colorTableAt + 6 * i;
        const std::uint8_t bytes[6] = {std::uint8_t(c.red >> 8), 0, std::uint8_t(c.green >> 8), 0,
                                       std::uint8_t(c.blue >> 8), 0};
        std::memcpy(e, bytes, sizeof bytes);
    }
}

int BioImageDialog::FullImageT::saveFrame()
{
    if ((hasNoData() || !frameValid))
        return 256;
    ElOpFile chosen;
    bool option = savePanelOption;
    if (int st = saveAs(chosen, true, &option))
        return st;
    savePanelOption = option;
    datafile = chosen;
    if (datafile.exists()) {
        const std::string id = fileDataID();
        if (!id.empty()) {
            dataIdString(id.c_str(), false);
            if (int st = makeNextDataId())
                return st;
        }
    } else if (int st = datafile.create(imageFileCreator, imageFileType)) {
        return st;
    } else if (dataId().empty()) {
        dataIdString(nullptr, true);  // the first record of a new file: an id from the frame's time
    }
    storeSequenceColors();
    const int st = appendToDataFile();
    if (st == 0) {
        if (dialog)
            dialog->updateControls();
        const std::string clock = localClockText();
        std::string id = dataId();
        if (id.size() > 11)
            id.resize(11);
        kv::log::printf(false, "\n[%s full save '%s' (%s)]", clock.c_str(), datafile.name().c_str(), id.c_str());
    }
    return st;
}

int BioImageDialog::FullImageT::message(messageT* m)
{
    switch (m->code) {
    case 30065:
        m->objectRef = nullptr;
        return 270;
    case 31125: {
        const int st = handleCameraMessage(m->code, m->param1);
        if (dialog)
            dialog->updateControls();
        return st == 270 ? 0 : st;
    }
    case 31154:
        if (dialog && mouseEditsRois(kv::host::modifierFlags()))
            return dialog->liveSequence.message(m);
        break;
    case 30003:
        if (m->param1 == 30008 || m->param1 == 30009)
            return !hasNoData() && frameValid && !(dialog && (dialog->state & camState::busy)) ? 0 : 1;
        if (m->param1 == 30043)
            return !hasNoData() && frameValid ? 0 : 1;
        break;
    case 30005:
        stopAndWait();
        break;
    case 30008:
    case 30009:
        return saveFrame();
    case 30043:
        return snapshotToNewWindow();
    default:
        break;
    }
    const int st = handleCameraMessage(m->code, m->param1);
    if (st != 270)
        return st;
    return BioImage::message(m);
}

int BioImageDialog::FullImageT::snapshotToNewWindow()
{
    if (!makeOfflineImage)
        return 256;
    std::unique_ptr<BioImage> copy = makeOfflineImage();
    if (!copy)
        return 256;
    if (int st = copy->copyDataFrom(*this))
        return st;
    copy->setDisplayMode(1, false);
    const std::string title = "full frame snapshot";
    if (int st = copy->openImageWindow(true, &title, nullptr, false, 0, false))
        return st;
    kv::host::Window* from = window();
    kv::host::Window* to = copy->window();
    if (from && to) {
        const kv::host::Rect f = from->frame();
        to->setFrameTopLeftPoint(f.x + 20, f.y + std::abs(f.h) - 20);  // (y grows upward)
    }
    copy->needsRender = 1;
    copy->setNeedsDisplayInRect(nullptr);
    if (adoptNewImage)
        adoptNewImage(std::move(copy));
    return 0;
}
