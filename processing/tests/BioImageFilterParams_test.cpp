/*
 * Checks how missing filter parameters are filled from the older settings and how bin factors are
 * limited to the frame. The fixture gives each test its own preference store, because reading the
 * shared parameters also writes to the store.
 */
#include "processing/BioImageFilterParams.h"
#include "image/document/ImageOptions.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/Pref.h"
#include "image/document/BioImage.h"

namespace {

class FilterParams : public ::testing::Test {
protected:
    PrefStore store;
    PrefStore* previous = nullptr;
    void SetUp() override
    {
        previous = PrefStore::current();
        PrefStore::setCurrent(&store);
    }
    void TearDown() override
    {
        PrefStore::setCurrent(previous);
        // These older settings are static and would carry the values set by one test into the
        // next.
        DigitalFilterParams::shared = DigitalFilterParams();
    }
};

}  // namespace

TEST_F(FilterParams, DefaultsAndFallbacks)
{
    const kv::Value d = BioImageFilterParams::defaultParam();
    EXPECT_EQ(d.get("binx").intValue(), 2);
    EXPECT_EQ(d.get("waveletCutoff").intValue(), 100);
    EXPECT_EQ(d.get("cannyMaxThres").doubleValue(), 1000.0);
    EXPECT_EQ(d.get("multiFrameN").intValue(), 1);

    // a stored dictionary lacking keys: the older settings fill them, a stored value wins
    kv::Value stored = kv::Value::dictionary();
    // Only the kind is stored, so every other key read below has to come from a fallback. The
    // older kind 3 must lose against this 12, while the older binx 5 fills a gap.
    stored.set("kind", 12);
    BioImageFilterParams::setSharedParam(stored);
    DigitalFilterParams::shared.kind = 3;
    DigitalFilterParams::shared.binx = 5;
    DigitalFilterParams::shared.functionFilterCmd = "v+1";
    Pref("BioImageDigitalFilterWaveletCutoff").setValue(40);
    const kv::Value shared = BioImageFilterParams::sharedParam();
    EXPECT_EQ(shared.get("kind").intValue(), 12);
    EXPECT_EQ(shared.get("binx").intValue(), 5);
    // Nothing here sets biny or the pass width, so they show the defaults of the older settings.
    EXPECT_EQ(shared.get("biny").intValue(), 2);
    EXPECT_EQ(*shared.get("functionFilterCmd").asString(), "v+1");
    EXPECT_EQ(shared.get("waveletCutoff").intValue(), 40);
    EXPECT_EQ(shared.get("waveletPassWidth").intValue(), 100);
    EXPECT_FALSE(shared.contains("multiFrameN"));  // no fallback
    // the filled dictionary is what is stored now, and the older keys got their defaults
    EXPECT_EQ(Pref("BioImageDigitalFilterParams").value().get("binx").intValue(), 5);
    EXPECT_EQ(Pref("BioImageDigitalFilterSobelKsize").value().intValue(), 3);
}

TEST_F(FilterParams, AdjustBinClampsToTheFrame)
{
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({2, 2}, 1, 10, 6, 1, 1, 1), 0);
    const rectT<int> frame = im.frameRect();
    // The largest factor is half the frame's side, taken from the frame rectangle rather than
    // written as a number. The requested 1000 is cut to it, -4 is raised to 1, and both corrected
    // values are also written back into the dictionary.
    const std::int32_t w = std::abs(frame.s.x) / 2, h = std::abs(frame.s.y) / 2;
    kv::Value p = BioImageFilterParams::defaultParam();
    p.set("binx", 1000);
    p.set("biny", -4);
    const vec2<std::int32_t> b = BioImageFilterParams::adjustBin(p, im);
    EXPECT_EQ(b.x, w);
    EXPECT_EQ(b.y, 1);
    EXPECT_EQ(p.get("binx").intValue(), w);
    EXPECT_EQ(p.get("biny").intValue(), 1);
    EXPECT_GE(h, 1);
}
