#include "volume/display/BioImage3D.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/PreferenceFile.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/document/headerBytes.h"

namespace {

// Offsets of the record's fields.
enum : int {
    oBinX = 0, oBinY = 2, oHighlight = 4, oBackground = 10, oSwitch15 = 16, oSwitch16 = 18, oSwitch12 = 20,
    oOptionA = 22, oUseHighlight = 24, oValue18 = 26, oSpacing = 30, oMode = 34, oOptionB = 36, oSwitch31 = 38,
    oSwitch26 = 40, oValue27 = 42, oValue30 = 46, oSwitch32 = 50, oFrame = 52, oFrameRange = 92, oFraction = 116,
    oThreshold1 = 120, oThreshold2 = 124, oRegion = 128, oZFrom = 144, oZTo = 148, oThreshold3 = 152, oZeroTail = 156
};

} // namespace

BioImage3D::BioImage3D(BioImage* im) : image(im)
{
    std::fill(std::begin(thresholds), std::end(thresholds), std::numeric_limits<double>::quiet_NaN());
    BioImage3D::restoreViewParams(defaultRecord().data(), true);
    // The defaults give the size; a new view's place is beside its image.
    windowFrameKept = false;
}

BioImage3D::Record BioImage3D::freshDefaultRecord()
{
    Record r{};
    headerBytes::Writer w{r.data(), true};
    w.u16(oBinX, 1);
    w.u16(oBinY, 1);
    w.u16(oHighlight + 2, 49152);
    w.u16(oHighlight + 4, 49152);
    w.u16(oSwitch26, 1);
    w.f32(oValue18, 3);
    w.f32(oSpacing, 1);
    w.i32(oValue27, 20);
    w.i32(oValue30, 10);
    w.i16(oFrame, 20);       // top
    w.i16(oFrame + 2, 20);   // left
    w.i16(oFrame + 4, 120);  // bottom
    w.i16(oFrame + 6, 120);  // right
    for (int i = 0; i < 3; ++i)
        w.f32(60 + 4 * i, 100);  // eye
    w.i32(94 + 16, 100);         // the analysis settings' time window
    w.f32(oFraction, 1);
    return r;
}

BioImage3D::Record& BioImage3D::defaultRecord()
{
    static Record r = freshDefaultRecord();
    return r;
}

void BioImage3D::addPreferenceRecord()
{
    PreferenceRecord r;
    r.id = 2205;
    r.size = recordSize;
    r.rule = PrefRecordRule::AtLeastSize;
    r.write = [](kv::Bytes& block) {
        block.assign(defaultRecord().begin(), defaultRecord().end());
        return true;
    };
    r.read = [](const kv::Bytes& block) {
        if (recordIsValid(block.data(), true))
            std::memcpy(defaultRecord().data(), block.data(), recordSize);
    };
    ::addPreferenceRecord(std::move(r));
}

bool BioImage3D::recordIsValid(const std::uint8_t* rec, bool native)
{
    const headerBytes::Reader r{rec, native};
    return r.u16(oBinX) >= 1 && r.u16(oBinY) >= 1 && r.f32(oValue18) > 0.1f && r.f32(oSpacing) > 0;
}

int BioImage3D::showWindow(const rectT<double>*)
{
    return 0;
}

void BioImage3D::restoreViewParams(const std::uint8_t* rec, bool native)
{
    if (!rec || !recordIsValid(rec, native))
        return;
    const headerBytes::Reader r{rec, native};
    textureBin = {r.u16(oBinX), r.u16(oBinY)};
    std::uint16_t h[3] = {r.u16(oHighlight), r.u16(oHighlight + 2), r.u16(oHighlight + 4)};
    if (h[0] > 1000 || h[1] > 1000 || h[2] > 1000)
        std::copy(h, h + 3, highlightColour);
    for (int i = 0; i < 3; ++i)
        backgroundColour[i] = r.u16(oBackground + 2 * i);
    value18 = std::max(0.1f, r.f32(oValue18));
    planeSpacing = r.f32(oSpacing);
    mode = r.u16(oMode);
    switch15 = r.u16(oSwitch15) != 0;
    switch16 = r.u16(oSwitch16) != 0;
    switch12 = r.u16(oSwitch12) != 0;
    optionA = r.u16(oOptionA) != 0;
    useHighlightColour = r.u16(oUseHighlight) != 0;
    optionB = r.u16(oOptionB) != 0;
    switch31 = r.u16(oSwitch31) != 0;
    switch26 = r.u16(oSwitch26) != 0;
    value27 = r.i32(oValue27);
    value30 = r.i32(oValue30);
    switch32 = r.u16(oSwitch32) != 0;
    useFrameRange = r.u16(oFrameRange) != 0;
    const float f = r.f32(oFraction);
    fraction = f > 0 ? f : 1;
    const double t = r.i16(oFrame), l = r.i16(oFrame + 2), b = r.i16(oFrame + 4), rt = r.i16(oFrame + 6);
    if (std::abs(b - t) > 10 && std::abs(rt - l) > 10) {
        windowFrame = rectT<double>(std::min(l, rt), std::min(t, b), std::abs(rt - l), std::abs(b - t));
        windowFrameKept = true;
        applyWindowFrame();
    }
    if (r.f32(oThreshold1) > 0) {
        thresholds[0] = r.f32(oThreshold1);
        thresholds[1] = r.f32(oThreshold2);
        thresholds[2] = r.f32(oThreshold3);
    }
    region = rectT<int>(r.i32(oRegion), r.i32(oRegion + 4), r.i32(oRegion + 8), r.i32(oRegion + 12));
    zFrom = r.i32(oZFrom);
    zTo = r.i32(oZTo);
}

void BioImage3D::storeViewParams(std::uint8_t* rec)
{
    headerBytes::Writer w{rec, true};
    auto clamp16 = [](double v) { return std::int16_t(std::clamp(v, -32768.0, 32767.0)); };
    w.u16(oBinX, std::uint16_t(std::clamp(textureBin.x, 0, 65535)));
    w.u16(oBinY, std::uint16_t(std::clamp(textureBin.y, 0, 65535)));
    for (int i = 0; i < 3; ++i) {
        w.u16(oHighlight + 2 * i, highlightColour[i]);
        w.u16(oBackground + 2 * i, backgroundColour[i]);
    }
    w.u16(oSwitch15, switch15);
    w.u16(oSwitch16, switch16);
    w.u16(oSwitch12, switch12);
    w.u16(oOptionA, optionA);
    w.u16(oUseHighlight, useHighlightColour);
    w.f32(oValue18, value18);
    w.f32(oSpacing, planeSpacing);
    w.u16(oMode, std::uint16_t(mode));
    w.u16(oOptionB, optionB);
    w.u16(oSwitch31, switch31);
    w.u16(oSwitch26, switch26);
    w.i32(oValue27, value27);
    w.i32(oValue30, value30);
    w.u16(oSwitch32, switch32);
    const rectT<double> c = contentRect();
    w.i16(oFrame, clamp16(c.top()));
    w.i16(oFrame + 2, clamp16(c.left()));
    w.i16(oFrame + 4, clamp16(c.bottom()));
    w.i16(oFrame + 6, clamp16(c.right()));
    w.u16(oFrameRange, useFrameRange);
    w.f32(oFraction, fraction);
    w.f32(oThreshold1, float(thresholds[0]));
    w.f32(oThreshold2, float(thresholds[1]));
    w.f32(oThreshold3, float(thresholds[2]));
    w.i32(oRegion, region.o.x);
    w.i32(oRegion + 4, region.o.y);
    w.i32(oRegion + 8, region.s.x);
    w.i32(oRegion + 12, region.s.y);
    w.i32(oZFrom, std::int32_t(std::clamp<std::int64_t>(zFrom, INT32_MIN, INT32_MAX)));
    w.i32(oZTo, std::int32_t(std::clamp<std::int64_t>(zTo, INT32_MIN, INT32_MAX)));
    std::fill(rec + oZeroTail, rec + recordSize, std::uint8_t(0));
}

std::string BioImage3D::infoPasteboardType()
{
    return applicationIdentifier() + ".BioImage3Dinfo";
}

std::optional<kv::host::PasteboardWriter> BioImage3D::pasteboardItem()
{
    if (!image)
        return std::nullopt;
    std::optional<kv::host::PasteboardWriter> item = image->pasteboardItem();
    if (!item)
        return std::nullopt;
    Record r = freshDefaultRecord();
    storeViewParams(r.data());
    item->data.push_back({infoPasteboardType(), std::vector<std::uint8_t>(r.begin(), r.end())});
    return item;
}
