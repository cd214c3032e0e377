// Printing of A/D traces: the cells of a divided sheet, the texts of a frame
// and the sheets written as vector PDF.
#include "ad/AdPrint.h"

#include <gtest/gtest.h>

#include <QPrinter>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include "ad/AdDialog.h"
#include "ad/AdPrintNS.h"
#include "ad/tests/recordFixture.h"
#include "foundation/messageT.h"
#include "platform/testing/kdtest.h"

namespace {

// Records 1.. with a sine of their own frequency, of the file "cells.dta".
std::vector<std::unique_ptr<AdDialog>> sineRecords(int n)
{
    std::vector<std::unique_ptr<AdDialog>> records;
    for (int i = 1; i <= n; ++i) {
        std::vector<std::int16_t> s(2000);
        for (int k = 0; k < 2000; ++k)
            s[k] = std::int16_t(3000 * std::sin(k * 0.01 * i));
        records.push_back(adtest::record(i, {s}));
        records.back()->setFilePath(kdtest::testPath("cells.dta"));
    }
    return records;
}

TEST(AdPrint, FramesTakeTheirCellsOfTheUsablePage)
{
    adtest::PrefScope prefs;
    MacAdPrint sheet;
    sheet.setupPage();
    sheet.placeFrame();
    EXPECT_NEAR(sheet.sheetRect.s.x, 403.2, 1e-9);
    EXPECT_NEAR(sheet.sheetRect.s.y, 281.197, 1e-3);
    auto [w, h] = sheet.fittedSize();
    EXPECT_NEAR(w, 403.2, 1e-9);
    EXPECT_NEAR(h, 244.364, 1e-3);
    sheet.sheetRect = rectT<double>(0, 0, 800, 281.2);
    std::tie(w, h) = sheet.fittedSize();
    EXPECT_NEAR(w, 463.98, 1e-9);
    EXPECT_NEAR(h, 281.2, 1e-9);
    // Frame 4 of 3 columns: column 1, row 1.
    sheet.framesOnSheet = 4;
    sheet.placeFrame();
    const rectT<double> u = sheet.usableRect();
    EXPECT_NEAR(sheet.sheetRect.s.x, u.s.x * 0.65, 1e-9);
    EXPECT_NEAR(sheet.sheetRect.s.y, u.s.y * 0.35, 1e-9);
    // Stored counts below 1 count as 1: one cell, the whole usable page.
    Pref("adprint").setValue(kv::Value::dictionaryOf({kv::Entry{"sheetDivCol", 0}, kv::Entry{"sheetDivRow", -2}}));
    EXPECT_EQ(adPrintSheetColumns(), 1);
    EXPECT_EQ(adPrintSheetRows(), 1);
    sheet.framesOnSheet = 0;
    sheet.placeFrame();
    EXPECT_NEAR(sheet.sheetRect.s.x, u.s.x * 0.95, 1e-9);
}

TEST(AdPrint, EachRecordTakesTheNextCellAndAFullSheetIsLabelled)
{
    adtest::PrefScope prefs;
    Pref("adprint").setValue(kv::Value::dictionaryOf({kv::Entry{"sheetDivCol", 2}, kv::Entry{"sheetDivRow", 1}}));
    auto r = adtest::record(1, {{1, 2, 3, 4}});
    MacAdPrint sheet;
    sheet.setupPage();
    sheet.setRecord(r.get());
    std::vector<double> corners;
    for (int i = 0; i < 3; ++i) {
        sheet.addRecord(1);
        corners.push_back(sheet.sheetRect.s.x);
    }
    EXPECT_LT(corners[0], corners[1]) << "the second record goes beside the first";
    EXPECT_EQ(corners[2], corners[0]) << "the third starts the next sheet";
    EXPECT_EQ(sheet.sheetCounter, 1);
    EXPECT_EQ(sheet.framesOnSheet, 1);
}

TEST(AdPrint, TheTextsOfAFrame)
{
    adtest::PrefScope prefs;
    auto r = adtest::record(7, {{0, 10, 20}, {5, 5, 5}});
    MacAdPrint sheet;
    sheet.setRecord(r.get());
    EXPECT_EQ(sheet.dataIdText(), "REC0000007");
    EXPECT_EQ(sheet.headerLineCount(), 3);
    r->setComment("stim 2");
    EXPECT_EQ(sheet.headerLineCount(), 4);
    EXPECT_EQ(sheet.headerText(3), "Comment: stim 2");
    EXPECT_EQ(sheet.headerText(2), "interval: 0.100[msec]");
    EXPECT_EQ(sheet.shownChannelCount(), 2);
    struct Case {
        double scale;
        const char* gain;
    };
    for (const Case& c : {Case{1234.5 / 65534, "1230.000"}, Case{12.3456 / 65534, "12.000"},
                          Case{0.0123456 / 65534, "0.012"}}) {
        r->channels[0].scale = c.scale;
        const std::string caption = sheet.channelCaption();
        EXPECT_EQ(caption.rfind(std::string("Channel [1]  gain: ") + c.gain + "[mV] min/max: ", 0), 0u) << caption;
    }
    // The ends of the shown range in units: (count - offset) x scale.
    AdConv::Channel& ch = r->channels[0];
    ch.displayMode = 0;
    ch.rangeLow = -100;
    ch.rangeHigh = 300;
    ch.offset = 100;
    ch.scale = 0.5;
    std::strcpy(ch.unit, "pA");
    EXPECT_EQ(sheet.channelCaption(), "Channel [1]  gain: 200.000[pA] min/max: -100.000/100.000");
    r->shownFrom = 0.25;
    r->shownTo = 1.5;
    EXPECT_EQ(sheet.headerText(1), "Time range 0.250 - 1.500 [sec]");
    sheet.currentFrame = 1;
    EXPECT_EQ(sheet.channelCaption().substr(0, 11), "Channel [2]");
    sheet.currentFrame = 2;
    EXPECT_EQ(sheet.channelCaption(), "");
    r->setLoaded(false);
    EXPECT_EQ(sheet.headerText(0), "");
    EXPECT_EQ(sheet.shownChannelCount(), 0);
}

TEST(AdPrint, SheetsAreWrittenAsVectorPdfWithTheirFramesInOrder)
{
    adtest::PrefScope prefs;
    Pref("adprint").setValue(kv::Value::dictionaryOf({kv::Entry{"sheetDivCol", 1}, kv::Entry{"sheetDivRow", 2}}));
    const std::string pdf = kdtest::testPath("sheets.pdf");
    auto records = sineRecords(3);
    MacAdPrint sheet;
    ASSERT_EQ(sheet.openDocument(pdf), 0);
    for (auto& r : records) {
        sheet.setRecord(r.get());
        EXPECT_EQ(sheet.fileNameForLabel(), "cells") << "the label names the record's file once it is set";
        sheet.addRecord(1);
    }
    ASSERT_EQ(sheet.closeDocument(), 0);
    const std::string text = kdtest::commandOutput("pdftotext -layout '" + pdf + "' - 2>/dev/null");
    const auto a = text.find("Data ID: REC0000001"), b = text.find("Data ID: REC0000002"),
               c = text.find("Data ID: REC0000003");
    ASSERT_NE(a, std::string::npos) << text;
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(text.find("cells"), std::string::npos) << "the file label";
    EXPECT_NE(text.find('\f'), std::string::npos) << "two sheets";
    // No bitmap at all: the traces are paths.
    const std::string images = kdtest::commandOutput("pdfimages -list '" + pdf + "' 2>/dev/null");
    EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2) << images;  // the table's two header lines
}

// The top-left corner of a word in pdftotext's box output, by page; none when missing.
std::vector<std::pair<double, double>> wordCorners(const std::string& pdf, const std::string& word)
{
    const std::string boxes = kdtest::commandOutput("pdftotext -bbox '" + pdf + "' - 2>/dev/null");
    std::vector<std::pair<double, double>> out;
    const std::regex box("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>" + word + "</word>");
    for (std::sregex_iterator i(boxes.begin(), boxes.end(), box), end; i != end; ++i)
        out.emplace_back(std::stod((*i)[1]), std::stod((*i)[2]));
    return out;
}

TEST(AdPrint, EverySheetOfADocumentIsDrawnAtThePageScale)
{
    adtest::PrefScope prefs;
    Pref("adprint").setValue(kv::Value::dictionaryOf({kv::Entry{"sheetDivCol", 1}, kv::Entry{"sheetDivRow", 1}}));
    const std::string pdf = kdtest::testPath("three.pdf");
    auto records = sineRecords(3);
    MacAdPrint sheet;
    ASSERT_EQ(sheet.openDocument(pdf), 0);
    for (auto& r : records) {
        sheet.setRecord(r.get());
        sheet.addRecord(1);
    }
    ASSERT_EQ(sheet.closeDocument(), 0);
    // One record a sheet: each data id stands where the first one does.
    std::vector<std::pair<double, double>> at;
    for (const char* id : {"REC0000001", "REC0000002", "REC0000003"}) {
        const auto c = wordCorners(pdf, id);
        ASSERT_EQ(c.size(), 1u) << id;
        at.push_back(c[0]);
    }
    for (int i = 1; i < 3; ++i) {
        EXPECT_NEAR(at[i].first, at[0].first, 0.5) << "sheet " << i + 1;
        EXPECT_NEAR(at[i].second, at[0].second, 0.5) << "sheet " << i + 1;
    }
}

TEST(AdPrint, PrintOfARecordWindowGoesToTheChosenPrinterAsVectors)
{
    adtest::PrefScope prefs;
    Pref("adprint").setValue(kv::Value::dictionaryOf({kv::Entry{"sheetDivCol", 1}, kv::Entry{"sheetDivRow", 1}}));
    const std::string pdf = kdtest::testPath("printed.pdf");
    std::filesystem::remove(pdf);
    auto kept = adPrintDialog();
    int asked = 0;
    bool accept = true;
    adPrintDialog() = [&](QPrinter& p) {
        ++asked;
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(QString::fromStdString(pdf));
        return accept;
    };
    auto records = sineRecords(1);
    messageT print;
    print.code = msgPrint;
    // Cancelled in the print dialog: nothing is printed and nothing is shown.
    accept = false;
    EXPECT_EQ(records[0]->message(&print), 0);
    EXPECT_FALSE(std::filesystem::exists(pdf));
    accept = true;
    EXPECT_EQ(records[0]->message(&print), 0);
    adPrintDialog() = kept;
    EXPECT_EQ(asked, 2);
    const std::string text = kdtest::commandOutput("pdftotext -layout '" + pdf + "' - 2>/dev/null");
    EXPECT_NE(text.find("Data ID: REC0000001"), std::string::npos) << text;
    EXPECT_NE(text.find("Channel [1]"), std::string::npos);
    EXPECT_NE(text.find("cells"), std::string::npos) << "the file label";
    const std::string images = kdtest::commandOutput("pdfimages -list '" + pdf + "' 2>/dev/null");
    EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2) << images;
}

// The recording time of a record, formatted here from its own fields.
std::string localTime(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[64];
    std::strftime(b, sizeof b, "%m/%d/%Y %H:%M:%S", &tm);
    return b;
}

TEST(AdPrint, TheSharedFrameCompactsItsHeaderToOneLineWhenTheRatioIsFree)
{
    adtest::PrefScope prefs;
    auto r = adtest::record(7, {{0, 10, 20}, {5, 5, 5}});
    r->exp_time = 1700000000;
    r->shownFrom = 0.25;
    r->shownTo = 1.5;
    r->setComment("stim 2");
    MacAdPrintDialog frame;
    frame.setRecord(r.get());
    // Key missing: the sheet's header, four lines with the comment.
    EXPECT_EQ(frame.headerLineCount(), 4);
    EXPECT_EQ(frame.headerText(3), "Comment: stim 2");
    Pref("adprint").setValue(kv::Value::dictionaryOf({kv::Entry{"isVertHorizRatioFixed", false}}));
    EXPECT_EQ(frame.headerLineCount(), 1);
    char interval[32];
    std::snprintf(interval, sizeof interval, "%.3f", r->samplingInterval() * 1000);
    EXPECT_EQ(frame.headerText(0), "data ID: REC0000007   [" + localTime(1700000000) +
                                       "]; time range 0.250 - 1.500 [sec]; interval: " + interval +
                                       "[msec]; comment: stim 2");
    EXPECT_EQ(frame.headerText(1), "");
    // A record without data has no header in either mode.
    r->setLoaded(false);
    EXPECT_EQ(frame.headerLineCount(), 0);
    EXPECT_EQ(frame.headerText(0), "");
    Pref("adprint").setValue(kv::Value::dictionaryOf({kv::Entry{"isVertHorizRatioFixed", true}}));
    EXPECT_EQ(frame.headerLineCount(), 0);
}

TEST(AdPrint, TheSharedFrameRendersEveryRecordIntoTheFirstCell)
{
    adtest::PrefScope prefs;
    auto records = sineRecords(1);
    BufferedPrintDialog& frame = bufferedPrintDialog();
    EXPECT_EQ(frame.mode, 1);
    frame.setRecord(records[0].get());
    frame.addRecord(1);
    const rectT<double> first = frame.sheetRect;
    ASSERT_TRUE(frame.image);
    const int w = frame.image->width, h = frame.image->height;
    frame.addRecord(1);
    EXPECT_EQ(frame.framesOnSheet, 0);
    EXPECT_EQ(frame.sheetRect.s.x, first.s.x);
    EXPECT_EQ(frame.sheetRect.s.y, first.s.y);
    ASSERT_TRUE(frame.image);
    EXPECT_EQ(frame.image->width, w);
    EXPECT_EQ(frame.image->height, h);
    frame.setRecord(nullptr);
}

}  // namespace
