// The image information text, the comment text, the background mode and ratio
// parameter texts.
#include <cmath>
#include <ctime>

#include "foundation/drawing.h"
#include "foundation/stringf.h"
#include "image/document/BioImage.h"

// A ratio channel shows a concentration exactly when a dye calibration applies.
std::function<bool(const BioImage&)> BioImage::isCalciumDisplay = [](const BioImage& image) {
    return image.ratioParams.calibrates();
};
std::function<std::string(const BioImage&)> BioImage::linkedAdComment;

MemoOutOptions& MemoOutOptions::shared()
{
    static MemoOutOptions options;
    return options;
}

std::string BioImage::formatName() const
{
    switch (sourceFormat) {
    case 0: return "KELV format";
    case 3: return "IPLab format";
    case 5: return "LSR format";
    case 6: return "Tarn Lab format (seq)";
    case 7: return "Tarn Lab format (full)";
    case 8: return "PCX format";
    default: return "unknown format";
    }
}

namespace {

// Items joined by one separator character: a part gets the separator in front
// unless the text is still empty; a glued item is appended as it is.
struct ItemText {
    std::string text;
    char separator;
    void part(const std::string& s)
    {
        if (!text.empty())
            text += separator;
        text += s;
    }
    void glued(const std::string& s) { text += s; }
};

const char* filterText(std::int32_t code)
{
    switch (code) {
    case 1: return "smooth 3x3 filter";
    case 2: return "mean 3x3 filter";
    case 3: return "sharpen 3x3 filter";
    case 4: return "more sharpen 3x3 filter";
    case 5: return "gaussian 3x3 filter";
    case 6: return "median 3x3 filter";
    case 9: return "median 5x5 filter";
    case 100: return "remove outlier filter";
    default: return nullptr;
    }
}

const char* bitDepthText(std::int32_t type)
{
    switch (type) {
    case 1: return "8";
    case 2: return "16";
    case 3: return "16";
    case 4: return "12";
    case 5: return "14";
    case 6: return "float32";
    case 7: return "8";
    case 8: return "32";
    default: return "?";
    }
}

} // namespace

std::string BioImage::infoText(const MemoOutOptions* o)
{
    ItemText t{formatName(), o ? o->separator() : ','};
    const std::string id = dataId();
    if ((!o || o->showDataId) && !id.empty())
        t.part("data id: " + id);
    if ((!o || o->showTime) && exp_time != 0) {
        std::time_t seconds = exp_time;
        std::tm lt{};
        localtime_r(&seconds, &lt);
        const std::string clock = stringf("%02d%s%02d%s%02d%s", lt.tm_hour, ":", lt.tm_min, ":", lt.tm_sec, "");
        const int ms = int(exp_time_subsec * 1000 / 65535);
        std::string shown = clock;
        if (!o || o->dateWithTime)
            shown = stringf("%02d%s%02d%s%04d %s", lt.tm_mon + 1, "/", lt.tm_mday, "/", lt.tm_year + 1900, clock.c_str());
        t.part(stringf("%s.%.3d", shown.c_str(), ms));
    }
    if (databuf_valid) {
        if (!o || o->showFrameKind) {
            const std::int64_t f = currentFrame;
            bool regular = true;
            if (f < auxBitCount()) {
                switch (componentKind(f)) {
                case 0: t.part("(dark)"); regular = false; break;
                case 4: t.part("(extra1)"); regular = false; break;
                case 5: t.part("(extra2)"); regular = false; break;
                case 6: t.part("(extra3)"); regular = false; break;
                default: break;
                }
            }
            if (regular) {
                const bool f2 = wavelengthCount == 1 &&
                                ((f == auxBitCount() && firstF2) || (f == frameCount_ - 1 && lastF2));
                if (frameCount_ > 1) {
                    t.part(formatTimeText(timeFormatSettings, timeOfFrame(f)));
                    if (wavelengthCount == 1)
                        t.glued(f2 ? "(F2)" : "(F1)");
                }
            }
            if (wavelengthCount == 2)
                t.part("alternateF1/F2");
            else if (wavelengthCount == 3)
                t.part("F1/F2/F3");
            else if (wavelengthCount == 1 && (firstF2 || lastF2))
                t.part(firstF2 && lastF2 ? "first/lastF2" : firstF2 ? "firstF2" : "lastF2");
            if (frameCount_ > 1) {
                if (isCalciumDisplay && isCalciumDisplay(*this))
                    t.part("ratio:[Ca]");
                else
                    t.part(RatioBase::ratioModeName(ratioParams.ratioMode));
            }
        }
        if ((!o || o->showLinkedAd) && !linkedAdId().empty())
            t.part(stringf("linked to ad%s", linkedAdId().c_str()));
    }
    const int n = isLineScan() ? averageCount : averageCountAt(currentFrame);
    if (n > 1)
        t.part(stringf("average[%ld]", long(n)));
    if (const DeformCorrectT::ShiftRotate* r = frameRegistration(); r && (r->x != 0 || r->y != 0 || r->angle != 0)) {
        double a = r->angle;
        if (a > M_PI)
            a -= 2 * M_PI;
        t.part(stringf("shift(%d,%d), rotate %.1f˚", int(r->x), int(r->y), a * 180 / M_PI));
    }
    if (const char* f = filterText(displayFilter))
        t.part(f);
    else if (displayFilter == 8)
        t.part(stringf("mean %dx%d filter", displayFilterSize, displayFilterSize));
    else if (displayFilter == 10)
        t.part(stringf("gaussian %dx%d filter", displayFilterSize, displayFilterSize));
    if ((!o || o->showExposure) && frameIntervalOrExposure() > 0) {
        const double unit = timeUnitMs(), exposure = double(exposureTicks) * unit;
        const double interval = double(frameIntervalOrExposure()) * unit;
        t.glued("expose ");
        t.glued(stringf(kv::FormatString(timeFormat()), exposure));
        if (frameCount_ > 1 && exposure < interval) {
            t.glued("/");
            t.glued(stringf(kv::FormatString(timeFormat()), interval));
        }
        t.part(" ms");
    }
    if (!o || o->showBitDepth) {
        t.glued(bitDepthText(pixelType_()));
        t.part(pixelType_() == 1 && wavelengthCount == 3 ? "bit(color24)" : "bit");
    }
    if (!o || o->showBackground)
        t.part("back:" + backgroundModeText(std::string(1, t.separator)));
    if (const std::string r = ratioParamText(ratioParams); !r.empty())
        t.part("R: " + r);
    if (!o || o->showFullPixel) {
        const rectT<int> fr = frameRect();
        t.part(stringf("full pixel (%d %d)", std::abs(fr.s.x), std::abs(fr.s.y)));
    }
    if ((!o || o->showBinning) && !(binning.x == 1 && binning.y == 1))
        t.part(stringf("binning %dx%d", binning.x, binning.y));
    if (!o || o->showGeometry) {
        if (isLineScan()) {
            t.part(stringf("linescan: (%d, %d)-(%d, %d), %d lines", lineScanStart.x, lineScanStart.y, lineScanEnd.x,
                           lineScanEnd.y, int(frameCount_)));
        } else {
            t.part("sub register");
            const std::int64_t count = subImageCount();
            for (std::int64_t i = 0; i < count; ++i) {
                const rectT<int> r = subRectInSensorPixels(i);
                const int l = std::min(r.o.x, r.o.x + r.s.x), tp = std::min(r.o.y, r.o.y + r.s.y);
                const int w = std::abs(r.s.x), h = std::abs(r.s.y);
                const std::string prefix = count > 1 ? stringf(" %d:", int(i + 1)) : std::string();
                t.part(stringf("%s:(%d %d %d %d)", prefix.c_str(), l, tp, l + w - 1, tp + h - 1));
            }
        }
    }
    if (scaleBar.pixelSizeUm > 0)
        t.part(stringf("pixSize %.2f µm", double(scaleBar.pixelSizeUm)));
    if (planeCount > 1 && zStepUm > 0)
        t.part(stringf("z-pos %.2f/%.2f µm", double(std::min<std::int64_t>(planeCount - 1, currentZ)) * zStepUm,
                       double(planeCount - 1) * zStepUm));
    if ((!o || o->showDispRange) && displayRange) {
        t.part("disp range ");
        if (pixelType_() == 6) {
            const double d = std::abs(displayRange->dispMax - displayRange->dispMin);
            const int digits = d <= 1e-15 ? 3 : std::max(0, 3 - int(std::trunc(std::log10(d))));
            t.part(stringf("(%.*f %.*f)", digits, displayRange->dispMin, digits, displayRange->dispMax));
        } else if (displayMode_ != 5 && displayChannelCount() > 1) {
            t.part(stringf("F1:(%ld %ld) F2:(%ld %ld)", long(displayRanges[0].dispMin), long(displayRanges[0].dispMax),
                           long(displayRanges[1].dispMin), long(displayRanges[1].dispMax)));
        } else if (displayMode_ == 8) {
            t.part(stringf("R:(%ld %ld) G:(%ld %ld) B:(%ld %ld)", long(displayRanges[0].dispMin),
                           long(displayRanges[0].dispMax), long(displayRanges[1].dispMin),
                           long(displayRanges[1].dispMax), long(displayRanges[2].dispMin),
                           long(displayRanges[2].dispMax)));
        } else {
            t.part(stringf("(%ld %ld)", long(displayRange->dispMin), long(displayRange->dispMax)));
        }
    }
    if (!o || o->showAcqSettings) {
        // a source without settings adds no empty item
        const std::string acq = acquisitionSettingsText(o && o->acqDetail, std::string(1, t.separator));
        if (!acq.empty())
            t.part(acq);
    }
    return t.text;
}

kv::AttributedString BioImage::infoText(const kv::TextAttributes& attributes, const MemoOutOptions* options)
{
    return attributedStringWith(infoText(options), attributes);
}

const char* BioImage::RatioBase::ratioModeName(std::int32_t mode)
{
    static const char* kinds[] = {"ratio:no divide", "ratio:F/Fbase", "ratio:\xce\x94" "F/F", "(ratio):F-Fbase",
                                  "ratio:F1/F2",     "ratio:F2/F1"};
    return mode >= 0 && mode <= 5 ? kinds[mode] : "ratio:-";
}

std::string BioImage::commentText() const
{
    BioImage& self = const_cast<BioImage&>(*this);  // the text reads the display state, which it does not change
    const MemoOutOptions& o = MemoOutOptions::shared();
    std::string text = self.infoText(&o);
    const std::string own(comment, strnlen(comment, commentLength));
    if (o.showComment && !own.empty())
        text += stringf("%ccomment: %s", o.separator(), own.c_str());
    if (o.showAdComment && !linkedAdId().empty() && linkedAdComment)
        if (const std::string ad = linkedAdComment(*this); !ad.empty())
            text += stringf("%cA/D comment: %s", o.separator(), ad.c_str());
    return text;
}

std::string BioImage::backgroundModeText(const std::string&) const
{
    if (fixedBackgroundOn) {
        std::string s = stringf("fixVal(%.2f", backgroundValue(0));
        if (firstF2 || lastF2 || wavelengthCount > 1)
            s += stringf(" %.2f", backgroundValue(1));
        return s + ")";
    }
    if (expFlags & expLastRoiBackground)
        return "lastROI";
    if (frameBackgroundOn)
        return (expFlags & expDark) ? "darkFrame" : "firstFrame";
    return "none";
}

std::string BioImage::ratioParamText(const RatioParams& r) const
{
    const BioImage* src = r.image ? r.image : this;
    const bool twoWavelength = src->firstF2 || src->lastF2 || src->wavelengthCount >= 2;
    auto kapp = [&]() -> std::string {
        if (r.calcium == 2)
            return stringf("RKapp, Fmax/Fmin: %.2f %.2f", r.fluo.Kapp, r.fluo.FmaxFmin);
        if (r.calcium == 3)
            return stringf("RKapp, Fmax/Fmin: %.2f %.2f", r.furaptra.Kapp, r.furaptra.FmaxFmin);
        return std::string();
    };
    auto rmin = [&]() -> std::string {
        if (twoWavelength && r.calcium == 1)
            return stringf("Rmin Rmax sf2/sb2 Kd visc: %.2f %.2f %.2f %.2f %.2f", r.fura.Rmin, r.fura.Rmax, r.fura.beta, r.fura.Kd,
                           r.fura.visc);
        return std::string();
    };
    switch (r.ratioMode) {
    case 1:
    case 2:
    case 3: return kapp();
    case 0: return rmin();
    case 6: return std::string();
    default: return twoWavelength ? rmin() : kapp();
    }
}
