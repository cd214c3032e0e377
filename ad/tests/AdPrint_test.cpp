// Printing of A/D traces: the cells of a divided sheet, the texts of a frame
// and the sheets written as vector PDF.
#include "ad/AdPrint.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPrinter>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "ad/AdDialog.h"
#include "ad/AdPeak.h"
#include "ad/AdPrintNS.h"
#include "ad/EventDetectAD.h"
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
    // Each frame in the sweep view's print look: the data id at its top right.
    const auto a = text.find("REC0000001"), b = text.find("REC0000002"), c = text.find("REC0000003");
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
    EXPECT_NE(text.find("REC0000001"), std::string::npos) << text;
    EXPECT_NE(text.find("time 0.000 - 0.200 s"), std::string::npos) << "the shown range";
    EXPECT_NE(text.find("20.000 ms/div"), std::string::npos) << "the time per division";
    EXPECT_NE(text.find("channel[1] gain: "), std::string::npos);
    EXPECT_NE(text.find("cells"), std::string::npos) << "the file label";
    const std::string images = kdtest::commandOutput("pdfimages -list '" + pdf + "' 2>/dev/null");
    EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2) << images;
}

// ---- the print look's frames, captions and traces, as a PDF page shows them

// Three channels of sines, each of its own frequency.
std::unique_ptr<AdDialog> threeChannelRecord()
{
    std::vector<std::vector<std::int16_t>> chans(3, std::vector<std::int16_t>(2000));
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 2000; ++k)
            chans[std::size_t(c)][std::size_t(k)] = std::int16_t(3000 * std::sin(k * 0.01 * (c + 1)));
    return adtest::record(5, chans);
}

// The first page of a PDF file at 144 dots per inch: two pixels a point.
QImage pageImage(const std::string& pdf)
{
    const std::string png = pdf + ".page";
    kdtest::commandOutput("pdftoppm -r 144 -png -singlefile '" + pdf + "' '" + png + "' 2>/dev/null");
    return QImage(QString::fromStdString(png + ".png")).convertToFormat(QImage::Format_RGB32);
}

// The rows of the grids' horizontal lines (the frames' outlines among them):
// rows mostly grey between x0 and x1, a run of such rows being one line (its first row).
std::vector<int> gridLines(const QImage& im, int x0, int x1)
{
    std::vector<int> lines;
    int last = -10;
    for (int y = 0; y < im.height(); ++y) {
        int grey = 0;
        for (int x = x0; x < x1; ++x) {
            const QRgb p = im.pixel(x, y);
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            grey += std::abs(r - g) < 12 && std::abs(g - b) < 12 && r > 120 && r < 246;
        }
        if (grey > 0.7 * (x1 - x0)) {
            if (y > last + 1)
                lines.push_back(y);
            last = y;
        }
    }
    return lines;
}

// The top and bottom rows of the pixels of a trace colour between x0 and x1; (-1, -1) when there are none.
std::pair<int, int> rowsOfColour(const QImage& im, const kv::Color& k, int x0, int x1)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < im.height(); ++y)
        for (int x = x0; x < x1; ++x) {
            const QRgb p = im.pixel(x, y);
            if (std::abs(qRed(p) - int(k.red * 255)) < 40 && std::abs(qGreen(p) - int(k.green * 255)) < 40 &&
                std::abs(qBlue(p) - int(k.blue * 255)) < 40 && std::abs(qRed(p) - qBlue(p)) > 60) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        }
    return {top, bottom};
}

// The tops of the channel captions ("channel[1]" ..) on the page, in pixels at 144 dots per inch.
std::vector<double> captionTops(const std::string& pdf, int n)
{
    std::vector<double> tops;
    for (int k = 1; k <= n; ++k) {
        const auto c = wordCorners(pdf, "channel\\[" + std::to_string(k) + "\\]");
        tops.push_back(c.size() == 1 ? 2 * c[0].second : -1);
    }
    return tops;
}

// The record drawn into the shared frame, as the picture's pixels (null when
// the frame made no picture).
QImage sharedFramePixels(AdDialog& r)
{
    BufferedPrintDialog& frame = bufferedPrintDialog();
    frame.setRecord(&r);
    frame.addRecord(1);
    frame.setRecord(nullptr);
    if (!frame.image)
        return {};
    const kv::host::Image& img = *frame.image;
    return QImage(img.rgba.data(), img.width, img.height, img.width * 4, QImage::Format_RGBA8888)
        .convertToFormat(QImage::Format_RGB32);
}

// One frame: the three captions one above the other over a single grid of
// 10 x 10 divisions, every trace inside it. Printed on a sheet of one cell.
TEST(AdPrint, OneFrameHoldsEveryChannelBelowTheirCaptions)
{
    adtest::PrefScope prefs;
    Pref("adprint").setValue(kv::Value::dictionaryOf({kv::Entry{"sheetDivCol", 1}, kv::Entry{"sheetDivRow", 1}}));
    auto r = threeChannelRecord();
    const std::string pdf = kdtest::testPath("oneFrame.pdf");
    MacAdPrint sheet;
    ASSERT_EQ(sheet.openDocument(pdf), 0);
    sheet.setRecord(r.get());
    sheet.addRecord(1);
    ASSERT_EQ(sheet.closeDocument(), 0);
    const QImage page = pageImage(pdf);
    ASSERT_FALSE(page.isNull());
    // The frame's cell spans x 57.6 to 1094.4 device units: pixels at 144 dpi.
    const std::vector<int> lines = gridLines(page, 300, 850);
    ASSERT_EQ(lines.size(), 11u) << "one outline and nine lines inside";
    const double division = (lines[10] - lines[0]) / 10.0;
    for (int i = 1; i <= 10; ++i)
        EXPECT_NEAR(lines[std::size_t(i)] - lines[std::size_t(i) - 1], division, 1.5) << i;
    const std::vector<double> tops = captionTops(pdf, 3);
    const double L2 = sheet.fontSize * 1.6 + 2;
    for (int k = 0; k < 3; ++k) {
        ASSERT_GT(tops[std::size_t(k)], 0) << "caption " << k + 1;
        EXPECT_LT(tops[std::size_t(k)], lines[0]) << "caption " << k + 1 << " above the graph";
        if (k > 0)
            EXPECT_NEAR(tops[std::size_t(k)] - tops[std::size_t(k) - 1], L2, 1.5) << "a caption line each";
        const auto [top, bottom] = rowsOfColour(page, AdDialog::channelColor(k), 300, 850);
        ASSERT_GE(top, 0) << "trace " << k + 1;
        EXPECT_GT(top, lines[0]);
        EXPECT_LT(bottom, lines[10]);
    }
}

// Three frames ("isGraphsOneFrame" off) in the picture that layouts and the
// PDF export take: frames of equal height, each with its caption above its
// grid and its channel's trace inside, none outside.
TEST(AdPrint, SeveralFramesGiveEachShownChannelAFrameOfEqualHeight)
{
    adtest::PrefScope prefs;
    Pref("adprint").setValue(kv::Value::dictionaryOf({kv::Entry{"isGraphsOneFrame", false}}));
    auto r = threeChannelRecord();
    BufferedPrintDialog& frame = bufferedPrintDialog();
    frame.setRecord(r.get());
    frame.addRecord(1);
    frame.setRecord(nullptr);
    ASSERT_TRUE(frame.image);
    ASSERT_TRUE(frame.image->hasPdf()) << "the picture's vector form";
    const std::string pdf = kdtest::testPath("threeFrames.pdf");
    {
        std::ofstream out(pdf, std::ios::binary);
        out.write(reinterpret_cast<const char*>(frame.image->pdf->data()), std::streamsize(frame.image->pdf->size()));
    }
    const QImage page = pageImage(pdf);
    ASSERT_FALSE(page.isNull());
    EXPECT_NEAR(page.width(), 2 * frame.image->pointWidth, 1.5);
    const int x0 = page.width() / 5, x1 = page.width() * 4 / 5;
    const std::vector<int> lines = gridLines(page, x0, x1);
    ASSERT_EQ(lines.size(), 33u) << "three grids of 10 x 10 divisions with their outlines";
    const std::vector<double> tops = captionTops(pdf, 3);
    for (int k = 0; k < 3; ++k) {
        const int top = lines[std::size_t(11 * k)], bottom = lines[std::size_t(11 * k + 10)];
        EXPECT_NEAR(bottom - top, lines[10] - lines[0], 2) << "frame " << k + 1 << " as high as the first";
        ASSERT_GT(tops[std::size_t(k)], 0) << "caption " << k + 1;
        EXPECT_LT(tops[std::size_t(k)], top) << "caption " << k + 1 << " above its graph";
        if (k > 0)
            EXPECT_GT(tops[std::size_t(k)], lines[std::size_t(11 * k - 1)]) << "and below the graph before";
        const auto [traceTop, traceBottom] = rowsOfColour(page, AdDialog::channelColor(k), x0, x1);
        ASSERT_GE(traceTop, 0) << "trace " << k + 1;
        EXPECT_GT(traceTop, top) << "trace " << k + 1 << " inside its own frame";
        EXPECT_LT(traceBottom, bottom);
    }
}

// The detected events (here their extents, bars along the graph's bottom in
// the set's colour) go on the first channel's graph in one frame, and on
// every channel's graph in frames of their own.
TEST(AdPrint, DetectedEventsGoOnTheFirstGraphOrOnEveryFrame)
{
    adtest::PrefScope prefs;
    // Level traces between the grids' lines.
    std::vector<std::vector<std::int16_t>> chans{std::vector<std::int16_t>(2500, 0), std::vector<std::int16_t>(2500, 5000)};
    for (int p : {500, 1500})
        for (int i = p - 15; i <= p + 15; ++i)
            chans[0][std::size_t(i)] = std::int16_t(i == p ? 500 : 300);
    auto r = adtest::record(6, chans);
    r->shownTo = 0.25;
    AdConv::Channel& ch = r->channels[0];
    ch.scale = 0.01;
    ch.displayMode = 1;
    ch.displayBottom = -333;
    ch.displaySpan = 1001;
    EventDetectAD* d = r->eventDetector(true);
    d->sets[0].threshold = 2;
    d->resetScanAll();
    ASSERT_EQ(d->detectRange(0, 2499, false, true), 0);
    ASSERT_EQ(d->sets[0].events.size(), 2u);
    d->sets[0].colour[0] = d->sets[0].colour[2] = 0;
    d->sets[0].colour[1] = 0xC000;
    d->displayFlags = 2;
    // Rows of green, each counted once, near the given row.
    auto greenNear = [](const QImage& im, int row) {
        int n = 0;
        for (int y = std::max(0, row - 5); y < std::min(im.height(), row + 6); ++y)
            for (int x = 0; x < im.width(); ++x) {
                const QRgb p = im.pixel(x, y);
                n += qGreen(p) > 120 && qRed(p) < 80 && qBlue(p) < 80;
            }
        return n;
    };
    for (const bool oneFrame : {true, false}) {
        Pref("adprint").setValue(kv::Value::dictionaryOf({kv::Entry{"isGraphsOneFrame", oneFrame}}));
        const QImage im = sharedFramePixels(*r);
        ASSERT_FALSE(im.isNull()) << "the frame's picture";
        const std::vector<int> lines = gridLines(im, im.width() / 5, im.width() * 4 / 5);
        ASSERT_EQ(lines.size(), oneFrame ? 11u : 22u) << (oneFrame ? "one frame" : "two frames");
        EXPECT_GT(greenNear(im, lines[10]), 10) << "the events at the first graph's bottom";
        if (!oneFrame)
            EXPECT_GT(greenNear(im, lines[21]), 10) << "and at the second's";
        int green = 0;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x) {
                const QRgb p = im.pixel(x, y);
                green += qGreen(p) > 120 && qRed(p) < 80 && qBlue(p) < 80;
            }
        EXPECT_EQ(green, greenNear(im, lines[10]) + (oneFrame ? 0 : greenNear(im, lines[21]))) << "nowhere else";
    }
}

// The peaks shown with the record: over the one graph, or over the graph of
// their own channel's frame only (the measure window of a peak of channel 2).
TEST(AdPrint, PeaksGoOverTheGraphOrOverTheirChannelsFrame)
{
    adtest::PrefScope prefs;
    // Level traces between the grids' lines.
    std::vector<std::vector<std::int16_t>> chans{std::vector<std::int16_t>(2000, 3000), std::vector<std::int16_t>(2000, -5000)};
    auto r = adtest::record(8, chans);
    AdPeak::Peak& p = r->peak(0);
    p.channel = 1;
    p.type = AdPeak::positivePeak;
    p.baseWindow = {r.get(), 0, 20};
    p.measureWindow = {r.get(), 40, 30};
    r->currentPeak = 0;
    r->showPeaks = true;
    for (const bool oneFrame : {true, false}) {
        Pref("adprint").setValue(kv::Value::dictionaryOf({kv::Entry{"isGraphsOneFrame", oneFrame}}));
        const QImage im = sharedFramePixels(*r);
        ASSERT_FALSE(im.isNull()) << "the frame's picture";
        // The grids right of the peak's windows (0 to 70 ms of the 200 shown).
        const std::vector<int> lines = gridLines(im, im.width() * 2 / 5, im.width() * 4 / 5);
        ASSERT_EQ(lines.size(), oneFrame ? 11u : 22u);
        // A quarter down each graph, at 55 ms of the 200 shown: inside the measure window.
        auto tinted = [&](int graph) {
            const int top = lines[std::size_t(11 * graph)], bottom = lines[std::size_t(11 * graph + 10)];
            return im.pixel(int(0.275 * im.width()), top + (bottom - top) / 4) != qRgb(255, 255, 255);
        };
        EXPECT_TRUE(tinted(0) == oneFrame) << (oneFrame ? "the one graph" : "not the first channel's frame");
        if (!oneFrame)
            EXPECT_TRUE(tinted(1)) << "its own channel's frame";
    }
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
