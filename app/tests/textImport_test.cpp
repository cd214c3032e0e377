// Text image files and correlation text from the pasteboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "analysis/tests/LogCapture.h"
#include "app/kelv_cocoa.h"
#include "app/textImport.h"
#include "foundation/stringf.h"
#include "image/sequence/SeqImage.h"
#include "plot/correlation/fcsUnit.h"
#include "platform/alertHost.h"
#include "platform/host.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

using namespace kv::textimport;

namespace {

// The images of the text as a file of that name; status, when given, takes the reader's answer.
std::vector<std::unique_ptr<SeqImage>> importText(const std::string& text, const char* fileName = "cells.txt",
                                                  kvStatus* status = nullptr)
{
    kdtest::TempFolder temp;
    const std::string path = temp.path(fileName);
    std::ofstream(path) << text;
    std::vector<std::unique_ptr<SeqImage>> out;
    const kvStatus st = readImageFile(path, [&](std::unique_ptr<SeqImage> s) { out.push_back(std::move(s)); });
    if (status)
        *status = st;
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
        kvStatus st = 0;
        auto images = importText(std::string(sizes) + " 1,0,1,\num,um,ms\n1,2,3,4,\n", "cells.txt", &st);
        EXPECT_TRUE(images.empty());
        EXPECT_EQ(st, kStatusMessageStored);
    }
}

// A size line whose frame interval gives frame times no 32-bit millisecond can
// hold (not a number, infinite, too long), or whose pixel size is no size, ends
// the reading with a message naming the image; the images before it stay.
TEST(TextImageImport, IntervalsAndPixelSizesNoImageCanHaveAreRefusedNamingTheImage)
{
    const std::string pixels = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,"
                               "30,31,32,33,34,35,";
    const std::string good = "1,1,2 1,0,5,\nu,u,ms\n1,2,\n";
    struct Case {
        const char* sizeLine;
        const char* units;
        const char* said;
    } cases[] = {
        {"4,3,3 0.5,0,nan,", "ms,ms,s", "its frame interval, nan s,"},
        {"4,3,3 0.5,0,1e30,", "ms,ms,ms", "its frame interval, 1e+30 ms,"},
        {"4,3,3 0.5,0,1e300,", "ms,ms,s", "its frame interval, 1e+300 s,"},
        {"4,3,3 0.5,0,inf,", "ms,ms,ms", "its frame interval, inf ms,"},
        {"4,3,3 0.5,0,-2e9,", "ms,ms,ms", "its frame interval, -2e+09 ms,"},
        {"4,3,1 0.5,0,1e7,", "ms,ms,s", "its frame interval, 1e+07 s,"},
        {"4,3,3 1e300,0,1,", "ms,ms,ms", "its pixel size, 1e+300,"},
        {"4,3,3 nan,0,1,", "ms,ms,ms", "its pixel size, nan,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeLine);
        const std::string bad = std::string(c.sizeLine) + "\n" + c.units + "\n" + pixels;
        for (bool afterAGoodOne : {false, true}) {
            kvStatus st = 0;
            auto images = importText((afterAGoodOne ? good : "") + bad, "interval.txt", &st);
            EXPECT_EQ(st, kStatusMessageStored);
            EXPECT_EQ(images.size(), afterAGoodOne ? 1u : 0u);
            const std::string message = lastErrorMessage();
            EXPECT_EQ(message.rfind(std::string("Image ") + (afterAGoodOne ? "2" : "1") + " of \"interval.txt\" is not "
                                    "read: " + c.said, 0), 0u) << message;
        }
    }
    // The longest interval whose frame times still fit is taken.
    kvStatus st = 0;
    auto images = importText("1,1,3 1,0,1000000,\nu,u,s\n1,2,3,\n", "long.txt", &st);
    EXPECT_EQ(st, 0);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->frameTimeEntry(0)[2], 2000000000);
}

// An image whose values end early, or hold one that is not a number, is not
// made (its pixels after it would be zeros): the sentence names the line, and
// the images before it stay.
TEST(TextImageImport, ACutImageOrABadValueIsSaidNamingTheLineAndNoImageIsMade)
{
    const std::string good = "1,1,2 1,0,5,\nu,u,ms\n1,2,\n";
    // A 2 x 2 image of 3 frames, a frame a line, of values long enough for the
    // size line to pass the check of what the file can hold.
    const std::string head = "2,2,3 1,0,1,\nu,u,ms\n", frame = "1000.25,1000.25,1000.25,1000.25,\n";
    struct Case {
        const char* what;
        std::string image;
        const char* said;  // after the file's name; %i the image, %v its values' first line, %n the bad one's
    } cases[] = {
        {"values missing in the first frame", head + "1000.25,1000.25,1000.25,\n",
         " is cut short: image %i asks for 12 values (2 x 2 pixels in 3 frames) from line %v on, but the file "
         "ends after 3 of them."},
        {"values missing in the last frame", head + frame + frame + "1000.25,1000.25,1000.25,\n",
         " is cut short: image %i asks for 12 values (2 x 2 pixels in 3 frames) from line %v on, but the file "
         "ends after 11 of them."},
        {"a value that is not a number", head + frame + "1000.25,x7,1000.25,1000.25,\n" + frame,
         " is not read: value 6 of the 12 of image %i, \"x7\" on line %n, is not a number."},
    };
    for (const Case& c : cases)
        for (bool afterAGoodOne : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (afterAGoodOne ? " after a good image" : ""));
            kvStatus st = 0;
            auto images = importText((afterAGoodOne ? good : "") + c.image, "cut.txt", &st);
            EXPECT_EQ(st, kStatusMessageStored);
            ASSERT_EQ(images.size(), afterAGoodOne ? 1u : 0u);
            std::string said = c.said;
            for (auto [mark, value] : {std::pair{"%i", afterAGoodOne ? 2 : 1}, {"%v", afterAGoodOne ? 6 : 3},
                                       {"%n", afterAGoodOne ? 7 : 4}})
                if (const std::size_t at = said.find(mark); at != std::string::npos)
                    said.replace(at, 2, std::to_string(value));
            EXPECT_EQ(lastErrorMessage(), "\"cut.txt\"" + said);
        }
    EXPECT_EQ(readImageFile("/nonexistent/folder/x.txt", [](std::unique_ptr<SeqImage>) { FAIL(); }),
              kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "\"x.txt\" cannot be opened: it does not exist.");
}

// After a whole image, the rest of the file is another image or white space:
// a head that does not read, or an image the rest cannot hold, is said naming
// the image, and the images before it stay.
TEST(TextImageImport, ALaterImageCutOrWithAHeadThatDoesNotReadIsSaidAndTheEarlierOnesStay)
{
    const std::string good = "1,1,2 1,0,5,\nu,u,ms\n1,2,\n";
    const std::string notASizeLine = "\", is not a size line \"width,height,frames pixel size,0,frame interval,\" "
                                     "followed by a line of three units.";
    const struct {
        std::string rest;
        const char* said;  // none: the file reads whole
    } cases[] = {
        {"\n \r\n\t", nullptr},
        {"2,2,2 1,0,1,\nms,um,um\n5,6,7,\n",
         "\"cells.txt\" is cut short: image 2 asks for 2 x 2 pixels in 2 frames from line 6 on, but the rest of "
         "the file cannot hold their values."},
        {"2,2,1 garbage\nms,um,um\n5,6,7,8,\n", "Image 2 of \"cells.txt\" is not read: its head on line 4, "
                                                "\"2,2,1 garbage"},
        {"\n2,2,1 1,0,1,\n", "Image 2 of \"cells.txt\" is not read: its head on line 5, \"2,2,1 1,0,1,"},
        {"0,2,1 1,0,1,\nms,um,um\n5,6,\n", "Image 2 of \"cells.txt\" is not read: its head on line 4, \"0,2,1 1,0,1,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        kvStatus st = -1;
        auto images = importText(good + c.rest, "cells.txt", &st);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(pixel(*images[0], 1, 0), 2);
        if (!c.said) {
            EXPECT_EQ(st, 0);
            continue;
        }
        EXPECT_EQ(st, kStatusMessageStored);
        const std::string said = c.said;
        EXPECT_EQ(lastErrorMessage(), said.rfind("Image", 0) == 0 ? said + notASizeLine : said);
    }
}

// Text in another form (a correlation table, a size line without its units) is
// said, naming the file, as is a named pipe in place of the file: it is not
// waited on for a writer.
TEST(TextImageImport, TextInAnotherFormAndAPipeAreSaid)
{
    for (const char* text : {"tau [ms]\tG\n0.001000\t0.497512\n0.002000\t0.495050\n", "not a size line\n",
                             "2,2,1 1,0,1,\n", ""}) {
        SCOPED_TRACE(text);
        kvStatus st = 0;
        EXPECT_TRUE(importText(text, "table.txt", &st).empty());
        EXPECT_EQ(st, kStatusMessageStored);
        EXPECT_EQ(lastErrorMessage().rfind("\"table.txt\" holds no image data as text: it must begin with a size "
                                           "line", 0), 0u) << lastErrorMessage();
    }
    kdtest::TempFolder temp;
    // A reader that waited in the pipe would get a whole image from it.
    kdtest::NamedPipe pipe(temp.path("pipe.txt"), 5, "1,1,1 1,0,1,\nu,u,ms\n3,\n");
    ASSERT_TRUE(pipe.made());
    std::vector<std::unique_ptr<SeqImage>> got;
    EXPECT_EQ(readImageFile(temp.path("pipe.txt"), [&](std::unique_ptr<SeqImage> s) { got.push_back(std::move(s)); }),
              kStatusMessageStored);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(lastErrorMessage(), "\"pipe.txt\" cannot be opened: it is a pipe, not a file.");
}

TEST(CorrelationText, AutocorrelationNeedsFourPointsAndGivesMillisecondsAndG)
{
    CorrelationText c;
    EXPECT_EQ(parseAutocorrelation("0.001 1.5\r0.002 1.25\r0.004 1.1\r", c), kStatusMessageStored);
    EXPECT_EQ(parseAutocorrelation("", c), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage().rfind("The clipboard holds no auto correlation curve.", 0), 0u);
    ASSERT_EQ(parseAutocorrelation("0.001 1.5\r0.002 1.25\r0.004 1.1\r0.008 1.0\rend", c), 0);
    EXPECT_EQ(c.lags, (std::vector<double>{1, 2, 4, 8}));
    EXPECT_EQ(c.values.size(), 4u);
    EXPECT_DOUBLE_EQ(c.values[0], 0.5);
    EXPECT_DOUBLE_EQ(c.values[3], 0);
}

TEST(CorrelationText, TableSkipsHeadingsTakesTheTitleAndDropsAnUnpairedLag)
{
    CorrelationText c;
    ASSERT_EQ(parseCorrelationTable("FCCS1 green-red\nlag G\n0.5 2\n1 3\n2\n", c), 0);
    EXPECT_EQ(c.title, "FCCS1");
    EXPECT_EQ(c.lags, (std::vector<double>{0.5, 1}));
    EXPECT_EQ(c.values, (std::vector<double>{2, 3}));

    ASSERT_EQ(parseCorrelationTable("1 2\n3 4\n", c), 0);
    EXPECT_EQ(c.title, "from clipboard");
    EXPECT_EQ(c.lags.size(), 2u);
    // No pair of numbers: no curve, said.
    for (const char* none : {"(x) only\n", "", "FCS1\n0.5\n"}) {
        CorrelationText kept;
        kept.title = "kept";
        EXPECT_EQ(parseCorrelationTable(none, kept), kStatusMessageStored) << none;
        EXPECT_EQ(kept.title, "kept");
        EXPECT_EQ(lastErrorMessage().rfind("The clipboard holds no correlation curve.", 0), 0u);
    }
}

// Every number form strtod reads is a number, so the first data line is data
// whatever its form: exponents as numpy and spreadsheets write them, minus
// signs, tabs, commas between the numbers, Windows line ends.
TEST(CorrelationText, TableReadsEveryNumberForm)
{
    struct Case {
        const char* name;
        const char* text;
        const char* title;
        std::vector<double> lags, values;
    } cases[] = {
        {"plain", "0.001 0.5\n0.002 0.25\n", "from clipboard", {0.001, 0.002}, {0.5, 0.25}},
        {"exponent", "1.000000e-03\t4.975124e-01\n2.000000E-03\t4.950495e-01\n", "from clipboard",
         {1e-3, 2e-3}, {4.975124e-01, 4.950495e-01}},
        {"negative", "FCSsci\n0.001 -0.002\n0.01 +0.5\n", "FCSsci", {0.001, 0.01}, {-0.002, 0.5}},
        {"tabs", "tau\tG\n\t0.5\t\t2\t\n1\t3\n", "tau", {0.5, 1}, {2, 3}},
        {"commas", "lag,G\n0.5,2\n1 , 3,\n", "lag", {0.5, 1}, {2, 3}},
        {"CRLF", "FCCS1 green-red\r\nlag G\r\n1e-3 2\r\n1e-2 3\r\n", "FCCS1", {1e-3, 1e-2}, {2, 3}},
        {"a letter glued to a number", "1FCSsci\n5 6\n", "1FCSsci", {5}, {6}},
        // Pairs, not a table: one pair a line, a number a line, one line, lines of two and one.
        {"pairs", "0.5 2\n1 3\n2 4\n", "from clipboard", {0.5, 1, 2}, {2, 3, 4}},
        {"a number a line", "0.5\n2\n1\n3\n", "from clipboard", {0.5, 1}, {2, 3}},
        {"one line", "0.5 2 1 3 2\n", "from clipboard", {0.5, 1}, {2, 3}},
        {"two and one", "0.5 2\n1\n3 2\n", "from clipboard", {0.5, 1}, {2, 3}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CorrelationText c;
        ASSERT_EQ(parseCorrelationTable(k.text, c), 0) << lastErrorMessage();
        EXPECT_EQ(c.title, k.title);
        EXPECT_EQ(c.lags, k.lags);
        EXPECT_EQ(c.values, k.values);
        EXPECT_TRUE(c.note.empty()) << c.note;
    }
}

namespace {

// A 2-D diffusion curve G(tau) = G0 / (1 + tau / tauD) on a lag grid from 1 us
// to 1 s (in ms), written as a correlator's table: lag, G, its standard
// deviation and as many more columns as asked, joined by sep.
struct DiffusionTable {
    static constexpr double g0 = 0.04, tauD = 0.35;  // tauD in ms
    std::vector<double> lags, g;
    std::string text;
    DiffusionTable(const char* heading, const std::string& sep, const std::string& eol, int extraColumns)
    {
        text = heading;
        for (int i = 0; i <= 60; ++i) {
            const double tau = 1e-3 * std::pow(10.0, i / 10.0);
            const double value = g0 / (1 + tau / tauD);
            lags.push_back(std::strtod(stringf("%.6e", tau).c_str(), nullptr));
            g.push_back(std::strtod(stringf("%.6e", value).c_str(), nullptr));
            text += stringf("%.6e", tau) + sep + stringf("%.6e", value) + sep + stringf("%.3e", 0.02 * value + 1e-4);
            for (int k = 0; k < extraColumns; ++k)
                text += sep + stringf("%d", 100 + k);
            text += eol;
        }
    }
};

}  // namespace

// A correlator's table (lag, G, standard deviation, perhaps more) is read by
// its columns: lag and G are the first two, and the note says what was left
// out. Fitted with a 2-D diffusion model, the curve gives back the G0 and tauD
// it was written from. Read as pairs across the columns it gave a curve of
// lags and deviations that fitted to nothing like them.
TEST(CorrelationText, ATableOfLagGAndDeviationIsReadByItsColumns)
{
    struct Case {
        const char* name;
        DiffusionTable table;
        const char* title;
        const char* note;
    } cases[] = {
        {"three columns under a heading", DiffusionTable("tau[ms]\tG\tsd\n", "\t", "\n", 0), "tau",
         "The clipboard's table has 3 columns: lag and G are read from the first two, column 3 is left out."},
        {"five columns, commas, CRLF", DiffusionTable("", ", ", "\r\n", 2), "from clipboard",
         "The clipboard's table has 5 columns: lag and G are read from the first two, columns 3 to 5 are left out."},
        {"blanks, Mac lines, a footer", DiffusionTable("FCS7 cell\r", " ", "\r", 0), "FCS7",
         "The clipboard's table has 3 columns: lag and G are read from the first two, column 3 is left out."},
    };
    cases[2].table.text += "end of data\r";
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        CorrelationText c;
        ASSERT_EQ(parseCorrelationTable(k.table.text, c), 0) << lastErrorMessage();
        EXPECT_EQ(c.title, k.title);
        EXPECT_EQ(c.lags, k.table.lags);
        EXPECT_EQ(c.values, k.table.g);
        EXPECT_EQ(c.note, k.note);

        kv::corr::FcsUnit u;
        u.tau = c.lags;
        u.G = c.values;
        kv::corr::FitSettings s;
        kv::corr::copyDefaultFitSettings(s);
        s.diffusionModel = 0;  // free 2-D diffusion: G0 / (1 + tau / tauD)
        s.componentN = 1;
        s.fitTauMin = 0;
        s.fitTauMax = 1e9;
        u.applyFitSettings(s);
        ASSERT_EQ(u.refit(), 0);
        EXPECT_NEAR(u.fitG0, DiffusionTable::g0, 1e-3 * DiffusionTable::g0);
        EXPECT_NEAR(u.fitTauD[0], DiffusionTable::tauD, 1e-3 * DiffusionTable::tauD);
    }
}

// A table whose lines hold different counts is refused naming the first line
// that differs, and gives no curve.
TEST(CorrelationText, ARaggedTableIsRefusedNamingItsLine)
{
    const std::pair<const char*, const char*> ragged[] = {
        {"lag G sd\n0.001 0.5 0.01\n0.002 0.4 0.01\n0.004 0.3\n0.008 0.2 0.01\n",
         "Line 4 of the clipboard's text holds 2 numbers where line 2 holds 3:"},
        {"0.001 0.5\r\n0.002 0.4 0.01\r\n", "Line 2 of the clipboard's text holds 3 numbers where line 1 holds 2:"},
        {"0.001 0.5 0.1\n\n0.002 0.4 0.1 7\n", "Line 3 of the clipboard's text holds 4 numbers where line 1 holds 3:"},
        {"0.001 0.5 0.1\n0.002 0.4 n/a\n", "Line 2 of the clipboard's text holds 2 numbers where line 1 holds 3:"},
        {"0.5 2 1\n3\n", "Line 2 of the clipboard's text holds 1 number where line 1 holds 3:"},
    };
    for (const auto& [text, said] : ragged) {
        SCOPED_TRACE(text);
        CorrelationText c;
        EXPECT_EQ(parseCorrelationTable(text, c), kStatusMessageStored);
        EXPECT_TRUE(c.lags.empty());
        EXPECT_EQ(lastErrorMessage().rfind(said, 0), 0u) << lastErrorMessage();
    }
    // A lag the axis can't show in a table is refused naming its line, as in pairs.
    CorrelationText c;
    EXPECT_EQ(parseCorrelationTable("0.001 0.5 0.1\n0 0.4 0.1\n", c), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage().rfind("Line 2 of the clipboard's text gives the lag 0,", 0), 0u) << lastErrorMessage();
}

// The lag axis is logarithmic: a lag that is no finite time above zero (as
// written, or once in milliseconds) is refused, naming its line and the cause,
// and no curve is given; one with infinity drew lag labels without end.
TEST(CorrelationText, LagsTheAxisCannotShowAreRefusedNamingTheLine)
{
    struct Case {
        const char* text;
        const char* said;
    };
    const char* const notFinite = ", which is not a finite time above zero: the curve is not opened.";
    const Case auto_[] = {
        {"0.001 1.5\n0.01 1.4\n0.1 1.2\ninf 1.1\n", "Line 4 of the clipboard's text gives the lag inf"},
        {"0.001 1.5\r\n0.01 1.4\r\nnan 1.2\r\n0.1 1.1\r\n", "Line 3 of the clipboard's text gives the lag nan"},
        {"0.001 1.5\n0 1.4\n0.1 1.2\n1 1.1\n", "Line 2 of the clipboard's text gives the lag 0"},
        {"0.001 1.5\r-0.01 1.4\r0.1 1.2\r1 1.1\r", "Line 2 of the clipboard's text gives the lag -0.01"},
    };
    for (const Case& k : auto_) {
        SCOPED_TRACE(k.text);
        CorrelationText c;
        EXPECT_EQ(parseAutocorrelation(k.text, c), kStatusMessageStored);
        EXPECT_TRUE(c.lags.empty());
        EXPECT_EQ(lastErrorMessage(), k.said + std::string(notFinite));
    }
    // A finite lag of seconds that passes the largest double only once in
    // milliseconds is named as too long, not as infinite.
    for (const char* lag : {"1e306", "1.7e308"}) {
        SCOPED_TRACE(lag);
        CorrelationText c;
        EXPECT_EQ(parseAutocorrelation("0.001 1.5\n" + std::string(lag) + " 1.4\n0.1 1.2\n1 1.1\n", c),
                  kStatusMessageStored);
        EXPECT_TRUE(c.lags.empty());
        EXPECT_EQ(lastErrorMessage(), "Line 2 of the clipboard's text gives the lag " + std::string(lag) +
                                          " s, which is too long to be held in milliseconds (beyond 1.8e308): the "
                                          "curve is not opened.");
    }
    const std::string huge = "1" + std::string(400, '0');
    const std::pair<std::string, std::string> tables[] = {
        {"curve\n0.001 0.5\n0.01 0.4\n" + huge + " 0.1\n",
         "Line 4 of the clipboard's text gives the lag 10000000000000000000...,"},
        {"curve\r\n0.001 0.5\r\ninf 0.4\r\n", "Line 3 of the clipboard's text gives the lag inf,"},
        {"0.001 0.5 -1 0.4\n", "Line 1 of the clipboard's text gives the lag -1,"},
        {"0.001 0.5\n0 0.4\n", "Line 2 of the clipboard's text gives the lag 0,"},
    };
    for (const auto& [text, said] : tables) {
        SCOPED_TRACE(text.substr(0, 40));
        CorrelationText c;
        EXPECT_EQ(parseCorrelationTable(text, c), kStatusMessageStored);
        EXPECT_TRUE(c.lags.empty());
        EXPECT_EQ(lastErrorMessage().rfind(said, 0), 0u) << lastErrorMessage();
    }
}

// A correlation value that is not a finite number gives no fit: it is refused
// naming its line and the value as written, on each road of the clipboard.
TEST(CorrelationText, CorrelationValuesThatAreNoFiniteNumberAreRefusedNamingTheLine)
{
    const std::string tail = ", which is not a finite number: the curve is not opened.";
    const struct {
        bool autocorrelation;  // the "lag G+1" text, else the table road
        const char* text;
        const char* said;
    } cases[] = {
        {true, "0.001 1.5\n0.01 1.4\n0.1 nan\n1 1.1\n", "Line 3 of the clipboard's text gives the correlation value nan"},
        {true, "0.001 1.5\r\n0.01 -inf\r\n0.1 1.2\r\n1 1.1\r\n",
         "Line 2 of the clipboard's text gives the correlation value -inf"},
        {false, "FCS1\n0.001 0.5\n0.01 inf\n", "Line 3 of the clipboard's text gives the correlation value inf"},
        {false, "0.001 0.5 0.01\n0.002 NAN 0.01\n", "Line 2 of the clipboard's text gives the correlation value NAN"},
        {false, "0.001 1e400\n", "Line 1 of the clipboard's text gives the correlation value 1e400"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        CorrelationText c;
        EXPECT_EQ(k.autocorrelation ? parseAutocorrelation(k.text, c) : parseCorrelationTable(k.text, c),
                  kStatusMessageStored);
        EXPECT_TRUE(c.lags.empty());
        EXPECT_EQ(lastErrorMessage(), k.said + tail);
    }
}

// A long autocorrelation text is read whole, each line's lag in milliseconds
// and G+1 less one (its speed against the line count is measured in bench/).
TEST(CorrelationText, ALongAutocorrelationTextIsReadWhole)
{
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += stringf("%.6g %.6g\n", 1e-6 * (i + 1), 1 + 1.0 / (i + 1));
    CorrelationText c;
    ASSERT_EQ(parseAutocorrelation(text, c), 0);
    ASSERT_EQ(c.lags.size(), 200000u);
    ASSERT_EQ(c.values.size(), 200000u);
    EXPECT_DOUBLE_EQ(c.lags.front(), 0.001);
    EXPECT_NEAR(c.lags.back(), 200.0, 1e-9);
    EXPECT_DOUBLE_EQ(c.values.front(), 1.0);
    EXPECT_NEAR(c.values.back(), 1e-5, 1e-11);  // the last line says "0.2 1.00001"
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

    put("FCS1\n1.000000e-03\t4.975124e-01\n");
    d.newCorrelationViewFromScrap();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(fccs[1]);
    EXPECT_EQ(opened[1].values, std::vector<double>{4.975124e-01});
}

// A clipboard without a curve (empty, or text without numbers) opens no empty
// correlation window: both commands say what they read. Nor does a curve with
// a lag the axis can't show (it drew labels without end).
TEST_F(DelegateImports, AClipboardWithoutACurveIsSaidNotOpened)
{
    kv::HeadlessAlertHost::shared().clear();
    kv::HeadlessAlertHost::shared().setEcho(false);
    kv::AlertHost* kept = kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
    kelv_cocoa d(env);
    pb->clear();
    d.newCorrelationViewFromScrap();
    d.importAutocorrelationAsText();
    put("no numbers here");
    d.newCorrelationViewFromScrap();
    put("0.001 1.5\n0.01 1.4\n0.1 1.2\ninf 1.1\n");
    d.importAutocorrelationAsText();
    put("curve\n0.001 0.5\n0.01 0.4\n1" + std::string(400, '0') + " 0.1\n");
    d.newCorrelationViewFromScrap();
    const auto alerts = kv::HeadlessAlertHost::shared().records();
    kv::AlertHost::setCurrent(kept);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(pb->text(), "curve\n0.001 0.5\n0.01 0.4\n1" + std::string(400, '0') + " 0.1\n");
    ASSERT_EQ(alerts.size(), 5u);
    EXPECT_EQ(alerts[0].request.message.rfind("The clipboard holds no correlation curve. Copy pairs of tau [msec]", 0),
              0u)
        << alerts[0].request.message;
    EXPECT_EQ(alerts[1].request.message.rfind("The clipboard holds no auto correlation curve.", 0), 0u);
    EXPECT_EQ(alerts[2].request.message, alerts[0].request.message);
    EXPECT_EQ(alerts[3].request.message.rfind("Line 4 of the clipboard's text gives the lag inf,", 0), 0u);
    EXPECT_EQ(alerts[4].request.message.rfind("Line 4 of the clipboard's text gives the lag 1000", 0), 0u);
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

// A table pasted as lag, G and deviation opens the curve of its first two
// columns, and the log says that the third was left out.
TEST_F(DelegateImports, ATablesLeftOutColumnsAreSaidInTheLog)
{
    LogCapture log;
    kelv_cocoa d(env);
    put("tau\tG\tsd\n0.001\t0.5\t0.01\n0.002\t0.4\t0.01\n0.004\t0.3\t0.02\n");
    d.newCorrelationViewFromScrap();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].lags, (std::vector<double>{0.001, 0.002, 0.004}));
    EXPECT_EQ(opened[0].values, (std::vector<double>{0.5, 0.4, 0.3}));
    EXPECT_NE(log.text.find("column 3 is left out."), std::string::npos) << log.text;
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

    // A text in another form is said, naming the file.
    std::ofstream(temp.path("table.txt")) << "tau [ms]\tG\n0.001\t0.5\n";
    chosen = temp.path("table.txt");
    kv::HeadlessAlertHost::shared().clear();
    kv::HeadlessAlertHost::shared().setEcho(false);
    {
        kdtest::UseAsCurrent<kv::AlertHost> alerts(kv::HeadlessAlertHost::shared());
        d.importImageAsText();
    }
    EXPECT_EQ(d.importedImages().size(), 2u);
    const auto said = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].request.message.rfind("\"table.txt\" holds no image data as text", 0), 0u)
        << said[0].request.message;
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
