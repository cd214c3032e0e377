// Stack registration through ImageJ: the shift text, the shifts stored and the
// covered region; the run with a stand-in ImageJ written here; and, where java,
// its ij.jar, javac and xvfb-run are installed, with the real ImageJ on a
// synthetic stack whose frames are shifted by known offsets.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "bridges/ImageJ.h"
#include "foundation/fileT.h"
#include "formats/stackRegistration.h"
#include "formats/tests/writerTestSupport.h"
#include "formats/tiffWriter.h"
#include "image/document/BioImage.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "platform/defaults.h"
#include "platform/programLauncher.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "platform/url.h"

namespace {

using ShiftRotate = BioImage::DeformCorrectT::ShiftRotate;

std::string script(const std::string& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

struct Setting {
    std::string key;
    Setting(std::string k, const std::string& value) : key(std::move(k))
    {
        kv::Defaults::standard()->setValue(key, kv::Value(value));
    }
    ~Setting() { kv::Defaults::standard()->setValue(key, kv::Value()); }
};

std::string text(const rectT<double>& r)
{
    return std::to_string(r.o.x) + " " + std::to_string(r.o.y) + " " + std::to_string(r.s.x) + " " +
           std::to_string(r.s.y);
}

ShiftRotate shiftOf(BioImage& im, std::int64_t frame)
{
    const BioImage::DeformCorrectT& s = im.bufferSet;
    if (!s.perFrame.data() || frame >= s.perFrame.w_)
        return s.fixed;
    return s.perFrame.data()[frame];
}

// A float stack of two Gaussian spots, frame f drawn shifted by shifts[f].
void drawShiftedFrames(BioImage& im, int w, int h, const std::vector<std::pair<double, double>>& shifts)
{
    fillImage(im, 6, w, h, 1, int(shifts.size()), 1, [&](int f, int, int, int k) {
        const double x = k % w - w * 0.45 - shifts[std::size_t(f)].first;
        const double y = double(k / w) - h * 0.4 - shifts[std::size_t(f)].second;
        return 1000 * std::exp(-(x * x + y * y) / 30) + 500 * std::exp(-((x - 10) * (x - 10) + (y - 8) * (y - 8)) / 10);
    });
}

// A time-lapse of a cell whose brightness pulses, over a field whose left half
// swings by +-300 counts while its right half brightens by 25 counts a frame: frame
// f at (x, y).
double pulsingTimeLapse(int f, double x, double y)
{
    const double t = 2.5 * f;
    const double cell = (1000 + 500 * std::sin(t / 5)) * std::exp(-((x - 60) * (x - 60) + (y - 40) * (y - 40)) / 72) +
                        600 * std::exp(-((x - 85) * (x - 85) + (y - 60) * (y - 60)) / 32);
    const double field = 600 + (x < 64 ? 300 * std::sin(t / 3) : 10 * t);
    return cell + field;
}

// That time-lapse as 16 bits, 128 x 96, frame f drawn shifted by shift(f).
void drawPulsingFrames(BioImage& im, int frames, std::pair<double, double> (*shift)(int))
{
    const int w = 128, h = 96;
    fillImage(im, 2, w, h, 1, frames, 1, [&](int f, int, int, int k) {
        const auto [sx, sy] = shift(f);
        return pulsingTimeLapse(f, k % w - sx, double(k / w) - sy);
    });
}

// A stack whose frame f shows picture(f, x, y) moved by shift(f), plus Gaussian
// pixel noise of the given spread.
struct DrawnStack {
    const char* name;
    int type, width, height, frames;
    std::function<double(int, double, double)> picture;
    std::function<std::pair<double, double>(int)> shift;
    double noise;
    double tolerance;  // of every shift found, in pixels
};

void draw(BioImage& im, const DrawnStack& c)
{
    std::mt19937 random(17);
    std::normal_distribution<double> noise(0, 1);
    fillImage(im, c.type, c.width, c.height, 1, c.frames, 1, [&](int f, int, int, int k) {
        const auto [sx, sy] = c.shift(f);
        return c.picture(f, k % c.width - sx, double(k / c.width) - sy) + c.noise * noise(random);
    });
}

double spot(double x, double y, double cx, double cy, double sigma)
{
    return std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * sigma * sigma));
}

// A cell-like picture: a broad body under forty small bright grains.
double cellPicture(double x, double y)
{
    double v = 200 + 400 * spot(x, y, 64, 60, 25);
    for (int k = 0; k < 40; ++k)
        v += (50 + std::fmod(71.0 * k, 150)) *
             spot(x, y, 20 + std::fmod(37.3 * k, 88), 20 + std::fmod(59.1 * k + 13, 88), 1.5 + std::fmod(1.7 * k, 3));
    return v;
}

std::pair<double, double> still(int)
{
    return {0, 0};
}

class StackRegistration : public kdtest::TempFolderTest {
protected:
    kdtest::ScopedEnv data{"XDG_DATA_HOME", nullptr};
    void SetUp() override { setenv("XDG_DATA_HOME", path("data").c_str(), 1); }
};

bool haveRealImageJ()
{
    return kv::findProgram("java") && kv::findProgram("javac") && kv::findProgram("xvfb-run") &&
           std::filesystem::is_regular_file("/usr/share/java/ij.jar");
}

} // namespace

TEST(StackRegShifts, GroupsOfFiveNumbersBecomeFrameShiftsAndTheCoveredRegion)
{
    const std::vector<StackRegRecord> two = parseStackRegShifts("1 10 20 12 23\n2 8 18 8 18\n");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].frame, 1);
    EXPECT_EQ(parseStackRegShifts("1 2 3 4 5 6 7").size(), 1u);
    EXPECT_EQ(parseStackRegShifts("1 2 3 4 5 x 1 2 3 4 5").size(), 1u);
    EXPECT_TRUE(parseStackRegShifts("").empty());

    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 100, 100, 1, 3, 1), 0);
    StackRegOutcome r = applyStackRegShifts(im, two);
    EXPECT_EQ(shiftOf(im, 0).x, 0);
    EXPECT_EQ(shiftOf(im, 1).x, -2);
    EXPECT_EQ(shiftOf(im, 1).y, -3);
    EXPECT_EQ(shiftOf(im, 2).x, 0);
    EXPECT_EQ(r.largest, 0);

    // a frame shifted by (3, 0) is drawn from three columns on: its last three columns are empty
    r = applyStackRegShifts(im, {{1, 3, 0, 0, 0}});
    EXPECT_EQ(text(r.covered), text(rectT<double>(0, 0, 97, 100)));
    r = applyStackRegShifts(im, {{1, 3, 0, 0, 0}, {2, -2, 4, 0, 0}});
    EXPECT_EQ(text(r.covered), text(rectT<double>(2, 0, 95, 96)));
    EXPECT_EQ(r.largest, 1);
    // records beyond the last frame are ignored
    r = applyStackRegShifts(im, {{1, 1, 1, 0, 0}, {2, 1, 1, 0, 0}, {3, 50, 50, 0, 0}});
    EXPECT_EQ(text(r.covered), text(rectT<double>(0, 0, 99, 99)));
}

TEST(StackRegShifts, TheCoveredRegionIsWhereEveryShiftedFrameIsDrawn)
{
    // Frames of ones, drawn through their shifts: inside the covered region no frame
    // has an empty pixel, and just outside each of its edges some frame has.
    BioImage im(1);
    fillImage(im, 2, 40, 30, 1, 4, 1, [](int, int, int, int) { return 1; });
    const StackRegOutcome r = applyStackRegShifts(im, {{1, 3, -2, 0, 0}, {2, -5.5, 4, 0, 0}, {3, 1.5, 2.5, 0, 0}});
    const int x0 = int(r.covered.left()), y0 = int(r.covered.top());
    const int x1 = int(r.covered.right()), y1 = int(r.covered.bottom());
    ASSERT_LT(x0, x1);
    ASSERT_LT(y0, y1);
    bool emptyLeft = false, emptyRight = false, emptyTop = false, emptyBottom = false;
    for (int f = 0; f < 4; ++f) {
        const auto* p = static_cast<const std::uint16_t*>(im.correctedFramePixels(f, 0, 0, 0));
        ASSERT_NE(p, nullptr);
        const auto drawn = [&](int x, int y) { return x >= 0 && x < 40 && y >= 0 && y < 30 && p[y * 40 + x] != 0; };
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                ASSERT_TRUE(drawn(x, y)) << "frame " << f << " at " << x << ", " << y;
        for (int y = y0; y < y1; ++y) {
            emptyLeft |= !drawn(x0 - 1, y);
            emptyRight |= !drawn(x1, y);
        }
        for (int x = x0; x < x1; ++x) {
            emptyTop |= !drawn(x, y0 - 1);
            emptyBottom |= !drawn(x, y1);
        }
    }
    EXPECT_TRUE(emptyLeft && emptyRight && emptyTop && emptyBottom) << text(r.covered);
}

TEST_F(StackRegistration, ShiftsFromImageJAreStoredAndAFailedRunKeepsTheOldOnes)
{
    const std::string jar = path("ij.jar"), mode = path("mode");
    std::ofstream(jar) << "jar";
    // ImageJ: writes the shift text into the folder it is given (its last argument)
    // unless told to fail, and prints the macro's mark.
    const std::string java =
        script(path("java"), "m=$(cat '" + mode + "')\n"
                             "if [ \"$m\" = fail ]; then echo 'java.lang.RuntimeException'; exit 1; fi\n"
                             "if [ \"$m\" = ok ]; then printf '1 3 0 0 0\\n2 -2 4 0 0\\n' > \"$7/shifts.txt\"; fi\n"
                             "grep -o 'kelvdesk macro done [0-9A-F-]*' \"$6\"\n");
    const std::string javac = script(path("javac"), "for s; do :; done\ntouch \"${s%.java}.class\"\n");
    Setting s1("javaProgram", java), s2("imageJJar", jar), s3("javacProgram", javac);
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 100, 100, 1, 3, 1), 0);

    std::ofstream(mode) << "ok";
    ASSERT_EQ(stackReg(seq), 0) << lastErrorMessage();
    EXPECT_EQ(shiftOf(seq, 1).x, 3);
    EXPECT_EQ(shiftOf(seq, 2).x, -2);
    EXPECT_EQ(shiftOf(seq, 2).y, 4);
    ASSERT_EQ(seq.rois().count(), 1);
    EXPECT_EQ(text(seq.rois().at(0)->elements.at(0)->rect), text(rectT<double>(2, 0, 95, 96)));

    // ImageJ failing, or ending without writing shifts: an error with a text, the shifts kept
    for (const char* m : {"fail", "noshifts"}) {
        std::ofstream(mode, std::ios::trunc) << m;
        EXPECT_EQ(stackReg(seq), 266) << m;
        EXPECT_FALSE(lastErrorMessage().empty());
        EXPECT_EQ(shiftOf(seq, 2).x, -2) << m;
        EXPECT_EQ(shiftOf(seq, 2).y, 4) << m;
        EXPECT_EQ(seq.rois().count(), 1) << m;
    }
    std::ofstream(mode, std::ios::trunc) << "fail";
    EXPECT_EQ(stackReg(seq), 266);
    EXPECT_EQ(lastErrorMessage(), "ImageJ ended with status 1: java.lang.RuntimeException");
    std::ofstream(mode, std::ios::trunc) << "noshifts";
    EXPECT_EQ(stackReg(seq), 266);
    EXPECT_EQ(lastErrorMessage(), "ImageJ wrote no frame shift.");
}

TEST_F(StackRegistration, RealImageJRecoversKnownShifts)
{
    if (!haveRealImageJ())
        GTEST_SKIP() << "java, javac, xvfb-run or /usr/share/java/ij.jar is not installed";
    // ImageJ needs a display for its commands: it runs under a virtual one.
    Setting java("javaProgram", script(path("java-on-xvfb"), "exec xvfb-run -a java \"$@\"\n"));
    const std::vector<std::pair<double, double>> shifts{{0, 0}, {3, -2}, {-5, 4}, {1.5, 2.5}};
    SeqImage seq;
    drawShiftedFrames(seq, 64, 48, shifts);
    ASSERT_EQ(stackReg(seq), 0) << lastErrorMessage();
    for (std::size_t f = 1; f < shifts.size(); ++f) {
        EXPECT_NEAR(shiftOf(seq, std::int64_t(f)).x, shifts[f].first, 1.0) << f;
        EXPECT_NEAR(shiftOf(seq, std::int64_t(f)).y, shifts[f].second, 1.0) << f;
    }
    ASSERT_EQ(seq.rois().count(), 1);
    const rectT<double> covered = seq.rois().at(0)->elements.at(0)->rect;
    // the covered region, from the shifts rounded to whole pixels: within a pixel at each edge;
    // the frame moved 5 to the left leaves its first 5 columns empty, the one moved 3 to
    // the right its last 3, the one moved 2 up its first 2 rows, the one moved 4 down its last 4
    EXPECT_NEAR(covered.o.x, 5, 1);
    EXPECT_NEAR(covered.o.y, 2, 1);
    EXPECT_NEAR(covered.s.x, 64 - 5 - 3, 2);
    EXPECT_NEAR(covered.s.y, 48 - 2 - 4, 2);
}

TEST_F(StackRegistration, RealImageJHoldsAStillStackAndFollowsAMovingOneWhateverTheirIntensities)
{
    if (!haveRealImageJ())
        GTEST_SKIP() << "java, javac, xvfb-run or /usr/share/java/ij.jar is not installed";
    Setting java("javaProgram", script(path("java-on-xvfb"), "exec xvfb-run -a java \"$@\"\n"));
    struct Case {
        const char* name;
        std::pair<double, double> (*shift)(int);
    };
    const Case cases[] = {
        {"still", [](int) { return std::pair<double, double>(0, 0); }},
        {"drifting", [](int f) { return std::pair<double, double>(3 * std::sin(f / 3.0) + 0.12 * f, 2 - 4 * std::cos(f / 4.0)); }},
    };
    for (const Case& c : cases) {
        SeqImage seq;
        const int frames = 40;
        drawPulsingFrames(seq, frames, c.shift);
        ASSERT_EQ(stackReg(seq), 0) << c.name << ": " << lastErrorMessage();
        const auto [x0, y0] = c.shift(0);
        for (int f = 1; f < frames; ++f) {
            const auto [x, y] = c.shift(f);
            EXPECT_NEAR(shiftOf(seq, f).x, x - x0, 1.0) << c.name << " frame " << f;
            EXPECT_NEAR(shiftOf(seq, f).y, y - y0, 1.0) << c.name << " frame " << f;
        }
    }
}

TEST_F(StackRegistration, RealImageJReadsTheHandedOverHyperstack)
{
    if (!haveRealImageJ())
        GTEST_SKIP() << "java, xvfb-run or /usr/share/java/ij.jar is not installed";
    Setting java("javaProgram", script(path("java-on-xvfb"), "exec xvfb-run -a java \"$@\"\n"));
    BioImage im(1);
    fillImage(im, 2, 6, 5, 2, 4, 3, [](int f, int z, int c, int k) { return 100 * f + 10 * z + c + k; });
    const std::string tif = path("cells \"A\" $(x).tiff");
    fileT target(kv::fileUrl(tif));
    ASSERT_EQ(writeTiffStack(im, target, -1, 2147483647, 10000, false), 0);
    imagej::ImageJController ij;
    imagej::RunResult r;
    ASSERT_EQ(ij.runMacro("open(getArgument());\n"
                          "getDimensions(w, h, c, s, f);\n"
                          "Stack.setPosition(2, 3, 4);\n"
                          "print(\"dims \" + w + \" \" + h + \" \" + c + \" \" + s + \" \" + f + \" \" + getPixel(1, 0));\n",
                          tif, &r),
              0)
        << lastErrorMessage();
    // channel 2, slice 3, frame 4, pixel 1: 100 * 3 + 10 * 2 + 1 + 1
    EXPECT_NE(r.output.find("dims 6 5 2 3 4 322\n"), std::string::npos) << r.output;
}

TEST_F(StackRegistration, RealImageJFindsTheShiftOfSmoothNoisyPulsingAndTexturedStacks)
{
    if (!haveRealImageJ())
        GTEST_SKIP() << "java, javac, xvfb-run or /usr/share/java/ij.jar is not installed";
    Setting java("javaProgram", script(path("java-on-xvfb"), "exec xvfb-run -a java \"$@\"\n"));
    const auto broadSpot = [](int, double x, double y) { return 120 + 30 * spot(x, y, 64, 64, 20); };
    const DrawnStack cases[] = {
        {"still noisy spot", 6, 128, 128, 30, broadSpot, still, 3, 0.5},
        {"still spot pulsing 15 to 45", 6, 128, 128, 30,
         [](int f, double x, double y) { return 120 + (30 + 15 * std::sin(0.7 * f)) * spot(x, y, 64, 64, 20); }, still, 0,
         0.5},
        {"still pulsing time-lapse with noise", 2, 128, 96, 40, pulsingTimeLapse, still, 20, 0.5},
        {"spot moved by (3, -2) in every third frame under faint noise", 6, 128, 128, 30, broadSpot,
         [](int f) { return f % 3 == 1 ? std::pair<double, double>(3, -2) : std::pair<double, double>(0, 0); }, 0.5, 0.5},
        {"cell moved by fractions of a pixel", 6, 128, 128, 12, [](int, double x, double y) { return cellPicture(x, y); },
         [](int f) { return std::pair<double, double>(0.37 * f - 2, 1.9 - 0.29 * f); }, 2, 0.5},
        {"cell moved by up to 20 pixels", 6, 128, 128, 5, [](int, double x, double y) { return cellPicture(x, y); },
         [](int f) {
             const std::pair<double, double> s[] = {{0, 0}, {20, 0}, {0, -20}, {-20, 15}, {14.5, 14.5}};
             return s[f];
         },
         2, 0.5},
        {"identical frames", 6, 128, 128, 30, [](int, double x, double y) { return cellPicture(x, y); }, still, 0, 0.5},
        // no structure to register by: the frames must not be sent anywhere
        {"frames of pure noise", 6, 128, 128, 20, [](int, double, double) { return 100.0; }, still, 10, 1},
        {"flat frames", 2, 128, 128, 10, [](int, double, double) { return 100.0; }, still, 0, 1},
    };
    for (const DrawnStack& c : cases) {
        SeqImage seq;
        draw(seq, c);
        ASSERT_EQ(stackReg(seq), 0) << c.name << ": " << lastErrorMessage();
        const auto [x0, y0] = c.shift(0);
        for (int f = 1; f < c.frames; ++f) {
            const auto [x, y] = c.shift(f);
            const ShiftRotate found = shiftOf(seq, f);
            EXPECT_LE(std::hypot(found.x - (x - x0), found.y - (y - y0)), c.tolerance)
                << c.name << " frame " << f << ": found (" << found.x << ", " << found.y << "), moved by ("
                << x - x0 << ", " << y - y0 << ")";
        }
    }
}

// A stack moved by whole pixels, registered by the real ImageJ and written as
// a TIFF stack with its registration applied, read back by tifffile: every
// frame is the first one again, moved back by its shift to the nearest pixel
// (0 where it lies outside the frame), whichever way the estimates miss the
// whole pixel.
TEST_F(StackRegistration, AWholePixelStackRegisteredAndExportedIsItsFirstFrameInEveryFrame)
{
    if (!haveRealImageJ() || !haveTifffile())
        GTEST_SKIP() << "java, javac, xvfb-run, /usr/share/java/ij.jar or python3-tifffile is not installed";
    Setting java("javaProgram", script(path("java-on-xvfb"), "exec xvfb-run -a java \"$@\"\n"));
    const std::vector<std::pair<int, int>> shifts{{0, 0}, {2, -2}, {-3, 1}, {-2, -2}, {1, 3}, {-1, -1}, {3, -3}};
    const int w = 128, h = 128, frames = int(shifts.size());
    SeqImage seq;
    fillImage(seq, 2, w, h, 1, frames, 1, [&](int f, int, int, int k) {
        return cellPicture(k % w - shifts[std::size_t(f)].first, double(k / w) - shifts[std::size_t(f)].second);
    });
    ASSERT_EQ(stackReg(seq), 0) << lastErrorMessage();
    std::string found;
    for (int f = 1; f < frames; ++f)
        found += " (" + std::to_string(shiftOf(seq, f).x) + ", " + std::to_string(shiftOf(seq, f).y) + ")";
    const std::string tif = path("registered.tif");
    fileT target(kv::fileUrl(tif));
    ASSERT_EQ(writeTiffStack(seq, target, -1, 2147483647, 10000, true), 0) << lastErrorMessage();
    std::string out;
    ASSERT_EQ(runCommand(kPython + " -c \"import tifffile,sys; a=tifffile.imread(sys.argv[1]); print(*a.shape); "
                                   "print(*a.ravel())\" '" + tif + "'",
                         out),
              0)
        << out;
    std::istringstream read(out);
    int nf = 0, nh = 0, nw = 0;
    read >> nf >> nh >> nw;
    ASSERT_EQ(nf, frames);
    ASSERT_EQ(nh, h);
    ASSERT_EQ(nw, w);
    for (int f = 0; f < frames; ++f) {
        const auto [dx, dy] = shifts[std::size_t(f)];
        std::size_t off = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int v = -1;
                read >> v;
                const bool inside = x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h;
                off += v != (inside ? int(std::uint16_t(cellPicture(x, y))) : 0);
            }
        EXPECT_EQ(off, 0u) << "frame " << f << " moved by (" << dx << ", " << dy << "); shifts found:" << found;
    }
}
