#include "image/lut/ColorLut.h"

#include "foundation/Pref.h"
#include "platform/keyed_archive.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ColorLutTest : public ::testing::Test {
protected:
    PrefStore store;
    PrefStore* shared = PrefStore::current();
    // The built-in tables of the folder the other tests read them from come back afterwards.
    std::string keptResourceFolder = ColorLut::resourceFolder();
    void SetUp() override
    {
        store.setPref(kv::Value::dictionary());
        PrefStore::setCurrent(&store);
        ColorLut::setResourceFolder("");
        ColorLut::reloadAppProper();
    }
    void TearDown() override
    {
        PrefStore::setCurrent(shared);
        ColorLut::setResourceFolder(keptResourceFolder);
        ColorLut::reloadAppProper();
    }
    static ColorLutRef fixed(const std::string& name, std::int16_t index, ColorLut::Entry e)
    {
        auto l = std::make_shared<ColorLut>(name, index);
        l->setRgbs({e});
        return l;
    }
};

TEST_F(ColorLutTest, FormulaTables)
{
    ColorLut t("f", 1);
    t.byFormula = true;
    t.formulaR = "x";
    t.formulaG = "";
    t.formulaB = "65535-x";
    EXPECT_EQ(t.rgbU16(0), (ColorLut::Entry{0, 0, 65535}));
    EXPECT_EQ(t.rgbU16(255), (ColorLut::Entry{65535, 0, 0}));  // 65536 and -1 are clamped
    EXPECT_EQ(t.rgbU16(1).x, 257);                             // 65536 / 255, truncated

    ColorLut l("log", 2);
    l.byFormula = true;
    l.formulaR = "log(x)";
    l.formulaG = "x/0";
    l.formulaB = "bad(";
    EXPECT_EQ(l.rgbU16(0).x, 0);  // log of 0 fails: 0
    EXPECT_EQ(l.rgbU16(1).x, 2);  // about 2.4
    EXPECT_EQ(l.rgbU16(100).y, 0);
    EXPECT_EQ(l.rgbU16(100).z, 0);

    // Changed formulas take effect after resetRgbs.
    t.formulaR = "100";
    EXPECT_EQ(t.rgbU16(10).x, 2570);
    t.resetRgbs();
    EXPECT_EQ(t.rgbU16(10).x, 100);
    ASSERT_NE(t.colorSpace(), nullptr);
    EXPECT_EQ((*t.colorSpace())[0], 0xFF0000FFu);
}

TEST_F(ColorLutTest, ResamplingEntriesAndColours)
{
    ColorLut t("four", 3);
    EXPECT_EQ(t.rgbU16(5), (ColorLut::Entry{0, 0, 0}));  // no entries yet
    t.setRgbs({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
    EXPECT_EQ(t.rgbU16(0).x, 1);
    EXPECT_EQ(t.rgbU16(84).x, 1);
    EXPECT_EQ(t.rgbU16(85).x, 2);
    EXPECT_EQ(t.rgbU16(169).x, 2);
    EXPECT_EQ(t.rgbU16(170).x, 3);
    EXPECT_EQ(t.rgbU16(254).x, 3);
    EXPECT_EQ(t.rgbU16(255).x, 4);
    EXPECT_EQ(t.rgbU16(256), (ColorLut::Entry{0, 0, 0}));

    std::vector<ColorLut::ColorSpec> specs(256);
    for (int i = 0; i < 256; ++i)
        specs[i] = {std::int16_t(i), std::uint16_t(i * 256), 0, 65535};
    ColorLut s("specs", -1);
    s.setColorSpecs(specs.data());
    EXPECT_EQ(s.rgbU16(2), (ColorLut::Entry{512, 0, 65535}));
    EXPECT_EQ(s.color(255).blue, 65535 * 1.5259021896696422e-05);
    EXPECT_FLOAT_EQ(s.rgbFloat(255).z, 1.0f);
    EXPECT_EQ((*s.colorSpace())[2], 0xFF0200FFu);  // high bytes

    // Copies are independent of their source.
    ColorLutRef c = s.copy();
    c->setRgbs({{7, 7, 7}});
    EXPECT_EQ(s.rgbU16(0), (ColorLut::Entry{0, 0, 65535}));
    EXPECT_EQ(c->name, "specs");
}

TEST_F(ColorLutTest, SymbolColours)
{
    EXPECT_EQ(fixed("g", 8000, {1, 1, 1})->symbolColor(), kv::Color::rgb(1.0 / 3, 1.0 / 3, 1.0 / 3));
    EXPECT_EQ(fixed("r", 8007, {1, 1, 1})->symbolColor(), kv::Color::rgb(1, 0, 0));
    EXPECT_EQ(fixed("p", 8021, {1, 1, 1})->symbolColor(), kv::Color::rgb(0.5, 0, 0.5));
    auto own = std::make_shared<ColorLut>("own", -1);
    own->setRgbs({{0, 0, 0}, {65535, 0, 0}, {0, 65535, 0}, {0, 0, 0}});  // ties: the first wins
    EXPECT_EQ(own->symbolColor(), kv::Color::rgb(1, 0, 0));
}

TEST_F(ColorLutTest, ArchiveRoundTrip)
{
    ColorLut t("formula", 42);
    t.byFormula = true;
    t.formulaR = "x";
    t.formulaB = "x/2";
    t.rgbs();
    for (const kv::Value& archived : {t.encodeWithCoder(), t.archivedObject()}) {
        // Through a real keyed archive, as in the preference file.
        kv::Bytes bytes;
        ASSERT_EQ(kv::archive::encode(archived, bytes), 0);
        kv::Value decoded;
        ASSERT_EQ(kv::archive::decode(bytes, decoded), 0);
        ColorLutRef back = ColorLut::fromArchivedObject(decoded);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->index, 42);
        EXPECT_EQ(back->name, "formula");
        EXPECT_EQ(back->formulaR, std::optional<std::string>("x"));
        EXPECT_FALSE(back->formulaG.has_value());
        EXPECT_EQ(back->formulaB, std::optional<std::string>("x/2"));
        EXPECT_TRUE(back->byFormula);
        ASSERT_EQ(back->rgbs().count(), 256);
        EXPECT_EQ(back->rgbU16(255), t.rgbU16(255));
    }
    kv::Value keys = t.encodeWithCoder();
    EXPECT_EQ(keys.get("rgbsU16").size(), 1536u);
    kv::Bytes shortBlock(1530, 0);
    keys.set("rgbsU16", kv::Value(shortBlock));
    keys.set("byFormula", false);
    ColorLutRef none = ColorLut::initWithCoder(keys);
    EXPECT_EQ(none->rgbs().count(), 0);  // a short block is ignored
    EXPECT_EQ(ColorLut::initWithCoder(kv::Value::dictionary())->index, 0);
}

TEST_F(ColorLutTest, BuiltInListFromTheResource)
{
    ColorLutList& app = ColorLut::lutsAppProper();
    ASSERT_FALSE(app.empty());
    ColorLutRef grey = ColorLut::defaultLut();
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->index, 8000);
    EXPECT_EQ(grey->rgbU16(255), (ColorLut::Entry{65535, 65535, 65535}));
    EXPECT_EQ(&ColorLut::lutsAppProper(), &app);

    ColorLut::setResourceFolder("/nonexistent");
    ColorLut::reloadAppProper();
    EXPECT_TRUE(ColorLut::lutsAppProper().empty());
    EXPECT_FALSE(ColorLut::defaultLut());
}

TEST_F(ColorLutTest, LookupOrderBuiltInThenUserThenImage)
{
    ColorLut::setResourceFolder("/nonexistent");
    ColorLut::reloadAppProper();
    ColorLutList& app = ColorLut::lutsAppProper();
    app.push_back(fixed("builtin", 5, {1, 1, 1}));
    EXPECT_TRUE(ColorLut::lutsUserPref().empty());
    EXPECT_TRUE(store.pref().get("ColotLut_UserPref").isArray());  // an empty list is stored

    ColorLut::setLutsUserPref({fixed("user", 5, {2, 2, 2}), fixed("user6", 6, {3, 3, 3})});
    ASSERT_EQ(ColorLut::lutsUserPref().size(), 2u);
    ColorLutList image = {fixed("image", 6, {4, 4, 4}), fixed("image7", 7, {5, 5, 5})};

    EXPECT_EQ(ColorLut::lutOfIndex(5, &image)->name, "builtin");
    EXPECT_EQ(ColorLut::lutOfIndex(6, &image)->name, "user6");
    EXPECT_EQ(ColorLut::lutOfIndex(7, &image)->name, "image7");
    EXPECT_FALSE(ColorLut::lutOfIndex(7, nullptr));
    EXPECT_FALSE(ColorLut::lutOfIndex(9, &image));
    ColorLutList all = ColorLut::lutsWithImage(&image);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0]->name, "builtin");
    EXPECT_EQ(all[1]->name, "user");
    EXPECT_EQ(all[4]->name, "image7");
    EXPECT_EQ(ColorLut::mergeIntoArray(nullptr, nullptr).size(), 0u);
    EXPECT_EQ(ColorLut::mergeIntoArray(nullptr, &image).size(), 2u);
}

}  // namespace
