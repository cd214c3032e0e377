// Text image files and correlation text from the pasteboard.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "app/kelv_cocoa.h"
#include "app/textImport.h"
#include "image/sequence/SeqImage.h"
#include "platform/alertHost.h"
#include "platform/host.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

using namespace kv::textimport;

namespace {

std::vector<std::unique_ptr<SeqImage>> importText(const std::string& text, const char* fileName = "cells.txt")
{
    kdtest::TempFolder temp;
    const std::string path = temp.path(fileName);
    std::ofstream(path) << text;
    std::vector<std::unique_ptr<SeqImage>> out;
    EXPECT_TRUE(readImageFile(path, [&](std::unique_ptr<SeqImage> s) { out.push_back(std::move(s)); }));
    return out;
}

float pixel(SeqImage& s, std::int64_t frame, int i)
{
    return reinterpret_cast<float*>(s.frameData(frame, 0, 0, 0))[i];
}

}  // namespace

TEST(TextImageImport, TwoImagesInSecondsGiveFloatImagesWithMillisecondFrameTimes)
{
    auto images = importText("2,1,3 0.25,0,0.5,\num,um,S\n1,2,3,4,5,6,\n"
                             "1,2,2 1.5,0,20,\num,um,ms\n7.5,-1,8,9,\n");
    ASSERT_EQ(images.size(), 2u);
    SeqImage& a = *images[0];
    EXPECT_EQ(a.frameCount(), 3);
    EXPECT_EQ(a.title, "cells.txt");
    EXPECT_EQ(a.dataId(), "cells.txt");
    EXPECT_FLOAT_EQ(a.scaleBar.pixelSizeUm, 0.25f);
    EXPECT_FLOAT_EQ(pixel(a, 0, 0), 1);
    EXPECT_FLOAT_EQ(pixel(a, 2, 1), 6);
    ASSERT_NE(a.frameTimeEntry(0), nullptr);
    EXPECT_EQ(a.frameTimeEntry(0)[0], 0);
    EXPECT_EQ(a.frameTimeEntry(0)[1], 500);
    EXPECT_EQ(a.frameTimeEntry(0)[2], 1000);
    EXPECT_EQ(a.frameIntervalOrExposure(), std::int64_t(500 / a.timeUnitMs()));

    // Any unit other than seconds is milliseconds.
    SeqImage& b = *images[1];
    EXPECT_EQ(b.frameCount(), 2);
    EXPECT_FLOAT_EQ(pixel(b, 0, 1), -1);
    EXPECT_FLOAT_EQ(pixel(b, 1, 1), 9);
    EXPECT_EQ(b.frameTimeEntry(0)[1], 20);
}

TEST(TextImageImport, SizesTheFileCannotHoldAreRefusedBeforeAllocating)
{
    // Each row: a size line whose image can't be real; nothing is allocated or made.
    for (const char* sizes : {"0,1,1", "-4,2,2", "2,2,-1", "100000,100000,100000", "2147483647,2147483647,2",
                              "65536,65536,1"}) {
        SCOPED_TRACE(sizes);
        auto images = importText(std::string(sizes) + " 1,0,1,\num,um,ms\n1,2,3,4,\n");
        EXPECT_TRUE(images.empty());
    }
}

TEST(TextImageImport, ABadValueEndsThePixelsButKeepsTheImage)
{
    auto images = importText("2,2,1 1,0,1,\nu,u,ms\n1,2,x,4,\n");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_FLOAT_EQ(pixel(*images[0], 0, 1), 2);
    EXPECT_TRUE(importText("not a size line\n").empty());
    EXPECT_FALSE(readImageFile("/nonexistent/folder/x.txt", [](std::unique_ptr<SeqImage>) { FAIL(); }));
}

TEST(CorrelationText, AutocorrelationNeedsFourPointsAndGivesMillisecondsAndG)
{
    CorrelationText c;
    EXPECT_FALSE(parseAutocorrelation("0.001 1.5\r0.002 1.25\r0.004 1.1\r", c));
    EXPECT_FALSE(parseAutocorrelation("", c));
    ASSERT_TRUE(parseAutocorrelation("0.001 1.5\r0.002 1.25\r0.004 1.1\r0.008 1.0\rend", c));
    EXPECT_EQ(c.lags, (std::vector<double>{1, 2, 4, 8}));
    EXPECT_EQ(c.values.size(), 4u);
    EXPECT_DOUBLE_EQ(c.values[0], 0.5);
    EXPECT_DOUBLE_EQ(c.values[3], 0);
}

TEST(CorrelationText, TableSkipsHeadingsTakesTheTitleAndDropsAnUnpairedLag)
{
    CorrelationText c = parseCorrelationTable("FCCS1 green-red\nlag G\n0.5 2\n1 3\n2\n");
    EXPECT_EQ(c.title, "FCCS1");
    EXPECT_EQ(c.lags, (std::vector<double>{0.5, 1}));
    EXPECT_EQ(c.values, (std::vector<double>{2, 3}));

    c = parseCorrelationTable("1 2\n3 4\n");
    EXPECT_EQ(c.title, "from clipboard");
    EXPECT_EQ(c.lags.size(), 2u);
    c = parseCorrelationTable("(x) only\n");
    EXPECT_EQ(c.title, "from clipboard");
    EXPECT_TRUE(c.values.empty());
}

namespace {

struct DelegateImports : ::testing::Test {
    kelv_cocoa::Environment env;
    std::vector<CorrelationText> opened;
    std::vector<bool> fccs;
    kv::host::Pasteboard* pb = nullptr;

    void SetUp() override
    {
        env.withWindows = false;
        env.openCorrelationWindow = [this](const CorrelationText& c, bool unit) {
            opened.push_back(c);
            fccs.push_back(unit);
        };
        pb = kv::qt::testing::host()->generalPasteboard();
        if (!pb)
            GTEST_SKIP() << "no general pasteboard";
    }
    void put(const std::string& text) { pb->write({kv::host::PasteboardWriter::ofText(text)}); }
};

}  // namespace

TEST_F(DelegateImports, PasteboardImportersOpenWindowsAndLeaveThePasteboardAsItWas)
{
    kv::HeadlessAlertHost::shared().clear();
    kv::HeadlessAlertHost::shared().setEcho(false);
    kv::AlertHost* kept = kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
    kelv_cocoa d(env);
    // Three points: nothing opens, the user is told why, and the text stays on the pasteboard.
    const std::string three = "0.001 1.5\r0.002 1.25\r0.004 1.1";
    put(three);
    d.importAutocorrelationAsText();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(pb->text(), three);
    const auto alerts = kv::HeadlessAlertHost::shared().records();
    kv::AlertHost::setCurrent(kept);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].request.message.find("no auto correlation curve"), std::string::npos)
        << alerts[0].request.message;

    put("0.001 1.5\r0.002 1.25\r0.004 1.1\r0.008 1.05");
    d.importAutocorrelationAsText();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_FALSE(fccs[0]);
    EXPECT_EQ(opened[0].lags.size(), 4u);

    // A table without numbers still opens an empty window, the pasteboard untouched.
    put("no numbers here");
    d.newCorrelationViewFromScrap();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(fccs[1]);
    EXPECT_TRUE(opened[1].values.empty());
    EXPECT_EQ(pb->text(), "no numbers here");
}

// Text copied on Linux ends its lines in "\n", on a Mac in "\r", from Windows
// in "\r\n": each opens the same curve, and neither importer alerts.
TEST_F(DelegateImports, EveryLineEndingGivesTheSameCurve)
{
    kv::HeadlessAlertHost::shared().clear();
    kv::HeadlessAlertHost::shared().setEcho(false);
    kv::AlertHost* kept = kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
    kelv_cocoa d(env);
    for (const char* eol : {"\r", "\n", "\r\n"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(eol)));
        const std::string e = eol;
        opened.clear();
        put("0.001 1.5" + e + "0.002 1.25" + e + "0.004 1.1" + e + "0.008 1.0" + e);
        d.importAutocorrelationAsText();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].lags, (std::vector<double>{1, 2, 4, 8}));
        ASSERT_EQ(opened[0].values.size(), 4u);
        EXPECT_DOUBLE_EQ(opened[0].values[1], 0.25);

        put("FCCS1 green-red" + e + "0.5 2" + e + "1 3" + e + "2 4" + e);
        d.newCorrelationViewFromScrap();
        ASSERT_EQ(opened.size(), 2u);
        EXPECT_EQ(opened[1].title, "FCCS1");
        EXPECT_EQ(opened[1].lags, (std::vector<double>{0.5, 1, 2}));
        EXPECT_EQ(opened[1].values, (std::vector<double>{2, 3, 4}));
    }
    const auto alerts = kv::HeadlessAlertHost::shared().records();
    kv::AlertHost::setCurrent(kept);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(DelegateImports, ImageImportTakesTheChosenFileAndStopsOnCancel)
{
    kdtest::TempFolder temp;
    const std::string path = temp.path("two.txt");
    std::ofstream(path) << "1,1,1 1,0,1,\nu,u,ms\n3,\n1,1,1 1,0,1,\nu,u,ms\n4,\n";
    std::optional<std::string> chosen;
    env.chooseTextFile = [&] { return chosen; };
    kelv_cocoa d(env);
    d.importImageAsText();
    EXPECT_TRUE(d.importedImages().empty());
    chosen = path;
    d.importImageAsText();
    EXPECT_EQ(d.importedImages().size(), 2u);
}

// File > Import > "electrophys data from Igor" without an Igor Pro says so.
TEST_F(DelegateImports, TheIgorImportSaysWhenNoIgorProIsFound)
{
    kv::HeadlessAlertHost::shared().clear();
    kv::HeadlessAlertHost::shared().setEcho(false);
    kv::AlertHost* kept = kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
    kelv_cocoa d(env);
    d.importADFromIgor();
    const auto alerts = kv::HeadlessAlertHost::shared().records();
    kv::AlertHost::setCurrent(kept);
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.back().request.message, "Igor Pro is not found in this computer.");
}
