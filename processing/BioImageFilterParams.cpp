#include "processing/BioImageFilterParams.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "foundation/Pref.h"
#include "image/document/BioImage.h"
#include "image/document/ImageOptions.h"

namespace {

constexpr const char* kSharedKey = "BioImageDigitalFilterParams";

}  // namespace

kv::Value BioImageFilterParams::defaultParam()
{
    kv::Value d = kv::Value::dictionary();
    d.set("kind", 0);
    d.set("binx", 2);
    d.set("biny", 2);
    d.set("averageFrameN", 1);
    d.set("multiFrameSw", 0);
    d.set("multiFrameN", 1);
    d.set("allZ", false);
    d.set("functionFilterCmd", "");
    d.set("waveletMode", 0);
    d.set("waveletLowOrHi", 0);
    d.set("waveletK", 0);
    d.set("waveletCutoff", 100);
    d.set("waveletPassWidth", 100);
    d.set("sobelDx", 1);
    d.set("sobelDy", 0);
    d.set("sobelKsize", 3);
    d.set("laplacianApertureSize", 1);
    d.set("cannyMinThres", 100.0);
    d.set("cannyMaxThres", 1000.0);
    d.set("cannyApertureSize", 3);
    return d;
}

kv::Value BioImageFilterParams::sharedParam()
{
    const Pref pref(kSharedKey);
    kv::Value d = pref.mutableDictionary();
    const bool wasStored = d.isDictionary();
    if (!wasStored)
        d = kv::Value::dictionary();
    const kv::Value before = d;
    auto fill = [&](const char* key, const kv::Value& v) {
        if (!d.contains(key))
            d.set(key, v);
    };
    // The older settings of the preference file.
    const DigitalFilterParams& legacy = DigitalFilterParams::shared;
    fill("kind", legacy.kind);
    fill("binx", legacy.binx);
    fill("biny", legacy.biny);
    fill("averageFrameN", legacy.averageFrameN);
    fill("multiFrameSw", legacy.multiFrameSw);
    fill("functionFilterCmd", legacy.functionFilterCmd.substr(0, 127));
    fill("allZ", false);
    // The older single-value keys are read (and their defaults stored) whether needed or not.
    const struct {
        const char* key;
        const char* older;
        int value;
    } ints[] = {{"waveletMode", "BioImageDigitalFilterWaveletMode", 0},
                {"waveletLowOrHi", "BioImageDigitalFilterWaveletLowOrHi", 0},
                {"waveletK", "BioImageDigitalFilterWaveletK", 0},
                {"waveletCutoff", "BioImageDigitalFilterWaveletCutoff", 100},
                {"waveletPassWidth", "BioImageDigitalFilterWaveletPasswidth", 100},
                {"sobelDx", "BioImageDigitalFilterSobelDx", 1},
                {"sobelDy", "BioImageDigitalFilterSobelDy", 0},
                {"sobelKsize", "BioImageDigitalFilterSobelKsize", 3},
                {"laplacianApertureSize", "BioImageDigitalFilterLaplacianApertureSize", 1}};
    for (const auto& e : ints) {
        const int v = Pref(e.older, e.value).intValue(e.value);
        fill(e.key, v);
        if (std::string_view(e.key) == "laplacianApertureSize") {
            fill("cannyMinThres", Pref("BioImageDigitalFilterCannyMinThres", 100.0).doubleForKey(100.0));
            fill("cannyMaxThres", Pref("BioImageDigitalFilterCannyMaxThres", 1000.0).doubleForKey(1000.0));
        }
    }
    fill("cannyApertureSize", Pref("BioImageDigitalFilterCannyApertureSize", 3).intValue(3));
    if (!wasStored || !(d == before))
        pref.setValue(d);
    return d;
}

void BioImageFilterParams::setSharedParam(const kv::Value& d)
{
    Pref(kSharedKey).setValue(d);
}

vec2<std::int32_t> BioImageFilterParams::adjustBin(kv::Value& param, const BioImage& image)
{
    const rectT<int> frame = image.frameRect();
    const vec2<std::int32_t> bin = image.binning;
    const std::int32_t w = bin.x ? std::abs(frame.s.x) / bin.x : 0, h = bin.y ? std::abs(frame.s.y) / bin.y : 0;
    auto clamp = [](std::int32_t v, std::int32_t size) {
        return std::max(std::min(v, std::max(size, 1)), std::min(size, 1));
    };
    const kv::Value* bx = param.find("binx");
    const kv::Value* by = param.find("biny");
    const std::int32_t x = clamp(bx ? bx->intValue() : 0, w), y = clamp(by ? by->intValue() : 0, h);
    param.set("binx", x);
    param.set("biny", y);
    return {x, y};
}
