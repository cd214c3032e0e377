// Z-compression and the two-image calculator.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "foundation/messageT.h"
#include "platform/status.h"
#include "image/document/BioImage.h"
#include "image/lut/LutFormulaParser.h"
#include "image/tools/CalcTwoImages.h"
#include "image/tools/ResultImage.h"

namespace {

// The cast is unchecked, so T has to match the type code given to setupFormat: 1 is an unsigned
// byte, 2 an unsigned and 3 a signed 16-bit integer, 6 a float. A null from frameData passes
// through to the caller.
template <class T>
T* pixels(BioImage& im, std::int64_t f, int c, std::int64_t z)
{
    return static_cast<T*>(im.frameData(f, c, 0, z));
}

// The last result image the tools handed over.
BioImage& lastResult()
{
    // back() on an empty list is undefined, so call this only after a tool has added a result. The
    // reference is to the image behind the list's pointer, so it stays good when further results
    // are added.
    return *adoptedResultImages().back();
}

// Hands back, when it goes, the result images the program kept meanwhile: the
// next test finds only the images it makes.
struct KeptResults {
    // The count is taken at construction, so the object has to be declared before the first call
    // that adds a result.
    std::size_t kept = adoptedResultImages().size();
    // Cuts from the end, which relies on new results being appended and on the list not having
    // become shorter than the kept count.
    ~KeptResults() { adoptedResultImages().resize(kept); }
};

} // namespace

TEST(ZCompress, MaximumOverPlanesPerChannel)
{
    KeptResults results;
    // two channels, 3 planes of 2 x 2 unsigned 16-bit pixels
    BioImage im(2);
    // After the binning and the type code come width, height, channels, frames and planes.
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 2, 2, 2, 1, 3), 0);
    // The maxima lie in different planes: 300 in the second, 3 in the third and 65535 in the
    // first. Copying a single plane cannot pass, and 65535 would lose to 1 if the pixels were
    // compared as signed numbers.
    const std::uint16_t planes[3][4] = {{10, 1, 0, 65535}, {300, 2, 0, 0}, {7, 3, 0, 1}};
    for (int z = 0; z < 3; ++z)
        for (int k = 0; k < 4; ++k) {
            pixels<std::uint16_t>(im, 0, 0, z)[k] = planes[z][k];
            // The second channel differs by one so that mixed-up channels show. For the last pixel
            // the planes hold 0, 1 and 2 after the wrap, hence the expected 2.
            pixels<std::uint16_t>(im, 0, 1, z)[k] = std::uint16_t(planes[z][k] + 1);
        }
    const std::size_t before = adoptedResultImages().size();
    ASSERT_EQ(im.zCompress(), 0);
    ASSERT_EQ(adoptedResultImages().size(), before + 1);
    BioImage& r = lastResult();
    EXPECT_EQ(r.planeCount, 1);
    EXPECT_EQ(r.frameCount(), 1);
    EXPECT_EQ(r.pixelType_(), 2);
    const std::uint16_t want0[4] = {300, 3, 0, 65535}, want1[4] = {301, 4, 1, 2};  // 65535 + 1 wraps to 0
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(pixels<std::uint16_t>(r, 0, 0, 0)[k], want0[k]) << k;
        EXPECT_EQ(pixels<std::uint16_t>(r, 0, 1, 0)[k], want1[k]) << k;
    }
}

// The running maximum begins at 0, not at the first plane's value, so negative pixels come out as
// 0 even when there is just one plane to look at.
TEST(ZCompress, SignedAndFloatPlanesStartFromZero)
{
    KeptResults results;
    BioImage s16(3);
    ASSERT_EQ(s16.setupFormat({1, 1}, 3, 3, 1, 1, 1, 1), 0);
    const std::int16_t v[3] = {-5, -32768, 12};
    std::copy(v, v + 3, pixels<std::int16_t>(s16, 0, 0, 0));
    ASSERT_EQ(s16.zCompress(), 0);
    const std::int16_t* out = pixels<std::int16_t>(lastResult(), 0, 0, 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 12);

    BioImage f32(6);
    ASSERT_EQ(f32.setupFormat({1, 1}, 6, 2, 1, 1, 1, 2), 0);
    // A comparison with NaN is false, so NaN does not replace the running value: a pixel that is
    // NaN in both planes ends at the starting 0.
    pixels<float>(f32, 0, 0, 0)[0] = std::numeric_limits<float>::quiet_NaN();
    pixels<float>(f32, 0, 0, 1)[0] = std::numeric_limits<float>::quiet_NaN();
    pixels<float>(f32, 0, 0, 0)[1] = 2.5f;
    // Here the NaN comes after a number and must not displace the 2.5 already found.
    pixels<float>(f32, 0, 0, 1)[1] = std::numeric_limits<float>::quiet_NaN();
    ASSERT_EQ(f32.zCompress(), 0);
    EXPECT_EQ(pixels<float>(lastResult(), 0, 0, 0)[0], 0.0f);
    EXPECT_EQ(pixels<float>(lastResult(), 0, 0, 0)[1], 2.5f);

    // no planes at all: zeros
    BioImage none(1);
    ASSERT_EQ(none.setupFormat({1, 1}, 1, 2, 1, 1, 1, 1), 0);
    pixels<std::uint8_t>(none, 0, 0, 0)[0] = 9;
    // Set after setupFormat, so the buffer holding the 9 is still there. A 9 in the result would
    // mean that a plane was read in spite of the count.
    none.planeCount = 0;
    ASSERT_EQ(none.zCompress(), 0);
    EXPECT_EQ(pixels<std::uint8_t>(lastResult(), 0, 0, 0)[0], 0);
}

// Runs once with each flag, which makes frame 0 an auxiliary frame with its own number of
// channels. The values 50 and 51 tell the two channels apart in the projection.
TEST(ZCompress, AuxiliaryFramesProjectOneChannel)
{
    KeptResults results;
    for (const std::int32_t flags : {Fura2Exp::expExtra1, Fura2Exp::expDark}) {
        BioImage im(1);
        im.expFlags = flags;
        ASSERT_EQ(im.setupFormat({1, 1}, 1, 2, 1, 2, 3, 1), 0);
        // The number of channels is asked of the image because it depends on the flag. Writing a
        // fixed two would go through a pointer to a channel that the extra frame does not have.
        const int components = im.frameComponents(0);
        for (int c = 0; c < components; ++c)
            pixels<std::uint8_t>(im, 0, c, 0)[0] = std::uint8_t(50 + c);
        im.currentFrame = 0;
        ASSERT_EQ(im.zCompress(), 0);
        BioImage& r = lastResult();
        EXPECT_EQ(pixels<std::uint8_t>(r, 0, 0, 0)[0], 50) << flags;
        // the dark frame holds both channels; the extra frame (and so the result's) only one
        const std::uint8_t* second = pixels<std::uint8_t>(r, 0, 1, 0);
        if (flags == Fura2Exp::expDark) {
            ASSERT_NE(second, nullptr);
            EXPECT_EQ(*second, 51);
        } else {
            // Either answer is accepted for the absent channel: no pixel data at all, or data left
            // at zero.
            EXPECT_TRUE(second == nullptr || *second == 0);
        }
    }
}

namespace {

// A one-channel image of w x h pixels of a type with the given values per frame.
template <class T>
void fill(BioImage& im, int type, int w, int h, std::initializer_list<std::initializer_list<double>> frames,
          vec2<std::int32_t> bin = {1, 1})
{
    // A failed ASSERT leaves only this helper, and the calling test goes on with an image that was
    // not filled. The number of inner lists sets the frame count: {{1, 2}, {3, 4}} makes two
    // frames.
    ASSERT_EQ(im.setupFormat(bin, std::uint32_t(type), w, h, 1, std::int64_t(frames.size()), 1), 0);
    std::int64_t f = 0;
    for (const auto& values : frames) {
        // The values are not counted against w x h, so an inner list must not be longer than that.
        // A shorter one leaves the remaining pixels as setupFormat made them.
        T* p = pixels<T>(im, f++, 0, 0);
        int k = 0;
        for (double v : values)
            p[k++] = T(v);
    }
}

// The cast holds because the calculator's results have type 6, float. The pointer leads into the
// image that r owns, so fetch it again after r has been given another result.
const float* resultFrame(std::unique_ptr<BioImage>& r, std::int64_t f = 0)
{
    return static_cast<const float*>(r->frameData(f, 0, 0, 0));
}

} // namespace

TEST(CalcTwoImages, SevenOperationsWithCoefficients)
{
    BioImage a(1), b(1);
    fill<std::uint8_t>(a, 1, 3, 1, {{200, 6, 4}});
    fill<std::uint8_t>(b, 1, 3, 1, {{200, 0, 8}});
    // The codes are 1 sum, 2 difference, 3 product, 4 quotient, 5 mean, 6 maximum and 7 minimum.
    // Each image's pixels are scaled by their own coefficient first: the last row gives 2 x 200 -
    // 0.5 x 200 = 300, then 12 - 0 and 8 - 4.
    struct Case {
        int op;
        double c1, c2;
        float want[3];
    } cases[] = {
        {1, 1, 1, {400, 6, 12}},         // float: no clipping at 255
        {2, 1, 1, {0, 6, -4}},
        {3, 1, 1, {40000, 0, 32}},
        {4, 1, 1, {1, 0, 0.5f}},         // b = 0 gives 0
        {5, 1, 1, {200, 3, 6}},
        {6, 1, 1, {200, 6, 8}},
        {7, 1, 1, {200, 0, 4}},
        {2, 2, 0.5, {300, 12, 4}},
    };
    for (const Case& c : cases) {
        CalcTwoImagesSettings s;
        s.operation = c.op;
        s.coefficient1 = c.c1;
        s.coefficient2 = c.c2;
        std::unique_ptr<BioImage> r;
        ASSERT_EQ(calcTwoImagesResult(a, b, s, nullptr, r), 0);
        EXPECT_EQ(r->pixelType_(), 6);
        EXPECT_EQ(r->frameCount(), 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(resultFrame(r)[k], c.want[k]) << "op " << c.op << " pixel " << k;
    }
    // NaN compares false: maximum and minimum both keep the NaN of a
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(calcOperation(6, nan, 1)));
    EXPECT_TRUE(std::isnan(calcOperation(7, nan, 1)));
    // A code outside 1 to 7 yields 0 and not one of the operands.
    EXPECT_EQ(calcOperation(9, 1, 1), 0);
}

TEST(CalcTwoImages, ShiftNeverReadsOutsideTheSecondImage)
{
    BioImage a(1), b(1);
    fill<std::uint8_t>(a, 1, 4, 2, {{1, 2, 3, 4, 5, 6, 7, 8}});
    fill<std::uint8_t>(b, 1, 4, 2, {{10, 20, 30, 40, 50, 60, 70, 80}});
    CalcTwoImagesSettings s;
    // Pixel x of the first image meets pixel x + 3 of the second, so only x = 0 finds a partner: 1
    // + 40 = 41 and 5 + 80 = 85. The others become 0, not the first image's value alone, and must
    // not run on into the next row.
    s.shiftX = 3;
    std::unique_ptr<BioImage> r;
    ASSERT_EQ(calcTwoImagesResult(a, b, s, nullptr, r), 0);
    const float want[8] = {41, 0, 0, 0, 85, 0, 0, 0};
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(resultFrame(r)[k], want[k]) << k;
    // shifts far outside, either way and on both axes, read nothing and give 0
    for (auto [dx, dy] : {std::pair{-100000, 0}, {0, 7}, {1 << 30, -(1 << 30)}, {-1, -1}}) {
        // The pair with 1 << 30 is there for the arithmetic: a row offset of that size times the
        // width of 4 is beyond 32 bits, so a check made on a wrapped 32-bit index could let a
        // wrong pixel through.
        s.shiftX = dx;
        s.shiftY = dy;
        ASSERT_EQ(calcTwoImagesResult(a, b, s, nullptr, r), 0);
        // With (-1, -1), pixel 5 is at column 1, row 1 and meets the second image's first pixel: 6
        // + 10 = 16. Pixel 0 would need column -1 and stays 0.
        const bool any = dx == -1;  // (-1, -1) still meets pixels 5, 6 and 7
        EXPECT_FLOAT_EQ(resultFrame(r)[5], any ? 6 + 10 : 0) << dx << "," << dy;
        EXPECT_FLOAT_EQ(resultFrame(r)[0], 0) << dx << "," << dy;
    }
}

TEST(CalcTwoImages, FormulaIgnoresShiftAndGivesZeroOnErrors)
{
    BioImage a(1), b(1);
    fill<std::uint8_t>(a, 1, 3, 1, {{6, 5, 9}});
    fill<std::uint8_t>(b, 1, 3, 1, {{3, 0, 2}});
    // The string names the variables: p takes the first image's pixel and q the second's. The
    // expression has to be parsed before the parser is handed to the calculation.
    LutFormulaParser f("pq");
    ASSERT_EQ(f.parseExpression("p/q"), 0);
    CalcTwoImagesSettings s;
    s.formulaMode = true;
    // If the shift were applied, the first pixel would be 6 / 2 = 3. The 2 expected below comes
    // from 6 / 3, the pixel at the same place.
    s.shiftX = 2;
    std::unique_ptr<BioImage> r;
    ASSERT_EQ(calcTwoImagesResult(a, b, s, &f, r), 0);
    EXPECT_FLOAT_EQ(resultFrame(r)[0], 2);
    EXPECT_FLOAT_EQ(resultFrame(r)[1], 0);  // division by zero
    EXPECT_FLOAT_EQ(resultFrame(r)[2], 4.5f);
    // Empty text counts as a formula that does not compile, just like one that breaks off after an
    // operator.
    EXPECT_FALSE(calcFormulaCompiles(""));
    EXPECT_FALSE(calcFormulaCompiles("p+"));
    EXPECT_TRUE(calcFormulaCompiles("p*q+1"));
}

TEST(CalcTwoImages, AllFramesAndGeometry)
{
    BioImage a(1), b(1), c(1), binned(1);
    fill<std::uint8_t>(a, 1, 2, 1, {{1, 2}, {3, 4}, {5, 6}});
    fill<std::uint8_t>(b, 1, 2, 1, {{10, 20}, {30, 40}, {50, 60}});
    fill<std::uint8_t>(c, 1, 2, 1, {{7, 7}, {8, 8}});
    fill<std::uint8_t>(binned, 1, 2, 1, {{0, 0}}, {2, 2});
    *a.frameTimeEntry(2) = 1234;
    CalcTwoImagesSettings s;
    s.allFrames = true;
    std::unique_ptr<BioImage> r;
    ASSERT_EQ(calcTwoImagesResult(a, b, s, nullptr, r), 0);
    ASSERT_EQ(r->frameCount(), 3);
    EXPECT_FLOAT_EQ(resultFrame(r, 2)[1], 66);
    // The result frame carries the time of the matching frame in the first image.
    EXPECT_EQ(*r->frameTimeEntry(2), 1234);
    // frame counts differ: only the current frames, one result frame
    a.currentFrame = 1;
    // allFrames is still set, but 3 frames against 2 cannot be paired. Frame 1 of the first image
    // and frame 0 of the second are used: 3 + 7 = 10.
    c.currentFrame = 0;
    ASSERT_EQ(calcTwoImagesResult(a, c, s, nullptr, r), 0);
    ASSERT_EQ(r->frameCount(), 1);
    EXPECT_FLOAT_EQ(resultFrame(r)[0], 10);
    // the image itself is a valid second image; another binning is not
    EXPECT_TRUE(calcGeometry(a) == calcGeometry(a));
    EXPECT_TRUE(calcGeometry(a) == calcGeometry(b));
    // Width and height are equal here, so the binning alone makes the two geometries differ.
    EXPECT_FALSE(calcGeometry(a) == calcGeometry(binned));
}

TEST(ImageCommands, WindowCommandsAndPanelServices)
{
    KeptResults results;
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 2, 1, 1, 1, 2), 0);
    // Only the second plane gets the 77, so finding it in the result shows that the command
    // projected the planes and did not just copy the first.
    pixels<std::uint8_t>(im, 0, 0, 1)[1] = 77;
    messageT zc;
    zc.code = 31133;
    const std::size_t before = adoptedResultImages().size();
    EXPECT_EQ(im.message(&zc), 0);
    ASSERT_EQ(adoptedResultImages().size(), before + 1);
    EXPECT_EQ(pixels<std::uint8_t>(lastResult(), 0, 0, 0)[1], 77);
    // the calculator's command reaches it: without an image window it stores its message
    messageT calc;
    calc.code = 31129;
    // The command is recognised and then fails for want of a window, which gives 266. A code that
    // nothing handles gives 270, as the next message shows.
    EXPECT_EQ(im.handleMessage(&calc), 266);
    EXPECT_EQ(lastErrorMessage(), "There is no image window.");
    messageT other;
    other.code = 31137;  // a command without an action here
    EXPECT_EQ(im.handleMessage(&other), 270);

    ASSERT_EQ(BioImage::stepValueCount(), 20);
    EXPECT_EQ(BioImage::stepValueList()[0], 1);
    EXPECT_EQ(BioImage::stepValueList()[15], 1200);
    EXPECT_EQ(BioImage::stepValueList()[19], 3000);

    EXPECT_EQ(im.rotationFieldText(), "0.0°");
    // The two slices' own corrections: the field shows the current slice's.
    using ShiftRotate = BioImage::DeformCorrectT::ShiftRotate;
    // One frame by two slices. Only the first slice gets an angle, so changing currentZ has to
    // change the text.
    im.bufferSet.perFrame = matTb<ShiftRotate>(1, 2, true);
    // 3/2 pi is 270 degrees, which the field shows as the equivalent turn of -90.
    im.bufferSet.perFrame.data()[0].angle = 3 * M_PI / 2;
    EXPECT_EQ(im.rotationFieldText(), "-90.0°");
    im.currentZ = 1;
    EXPECT_EQ(im.rotationFieldText(), "0.0°");
    im.currentZ = 0;
    im.bufferSet.perFrame = matTb<ShiftRotate>();

    // With white as the screen's text colour, passing false returns that white, while passing true
    // gives 0 as long as no overlay colour is set. A colour set in globalOverlayColor then takes
    // precedence for true.
    BioImage::screenTextColor = [] { return std::array<std::uint16_t, 3>{65535, 65535, 65535}; };
    EXPECT_EQ(im.overlayTextColor(false)[0], 65535);
    EXPECT_EQ(im.overlayTextColor(true)[0], 0);
    BioImage::globalOverlayColor = std::array<std::uint16_t, 3>{1, 2, 3};
    EXPECT_EQ(im.overlayTextColor(true)[2], 3);
    // The colour and the hook are static members, so both are put back by hand or later tests
    // would see them.
    BioImage::globalOverlayColor.reset();
    BioImage::screenTextColor = nullptr;
}


// ---- the calculator's dialog, run modally on the offscreen host

#include <QComboBox>
#include <optional>
#include <QLineEdit>
#include <QRadioButton>
#include <QStandardItemModel>

#include "foundation/wincNS.h"
#include "image/document/BioImageNS.h"
#include "image/tools/CalcTwoImagesController.h"
#include "image/tests/DialogTesting.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "image/tests/KeptState.h"

namespace {
using namespace dialogtesting;

// Each test queues its clicks with soonSteps and then calls calcTwoImages, which runs the dialog
// modally; the steps are carried out while that call waits. Queued after the call, they would come
// too late to close the dialog.
struct CalcDialog : ::testing::Test {
    keptstate::KeptUserInterface keptUi;
    KeptResults results;  // made after the user interface: it goes first
    // The steps use this name to find the open dialog and its controls.
    static constexpr const char* kName = "DialogBioImageCalc2images";
    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        BioImageNS::install();
        installCalcTwoImagesDialog();
        // The settings outlive a dialog, since OK stores into them. Without this reset a test
        // would start with the operation, shift or formula of the one before.
        calcTwoImagesSettings() = CalcTwoImagesSettings{};
    }
    void open(BioImage& im, const std::string& title)
    {
        // snprintf cuts a title that is too long for data_id and still ends it with a zero.
        std::snprintf(im.data_id, sizeof im.data_id, "%s", title.c_str());
        ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    }
};

} // namespace

TEST_F(CalcDialog, OperationWithCoefficientAndShiftOpensTheResult)
{
    BioImage a(1), b(1), binned(1);
    fill<std::uint8_t>(a, 1, 3, 1, {{200, 6, 4}});
    fill<std::uint8_t>(b, 1, 3, 1, {{100, 1, 8}});
    fill<std::uint8_t>(binned, 1, 3, 1, {{0, 0, 0}}, {2, 2});
    open(a, "alpha");
    open(b, "beta");
    open(binned, "binned");
    // Both start at the opposite of what is expected below, so the test also fails if the first
    // step does not get as far as setting them.
    bool binnedDisabled = false, allFramesEnabled = true;
    soonSteps(kName, {[&] {
                   auto* images = child<QComboBox>(kName, "secondImage");
                   ASSERT_NE(images, nullptr);
                   ASSERT_EQ(images->count(), 3);  // sorted by title, the current image too
                   EXPECT_EQ(images->itemText(0).toStdString(), "alpha");
                   EXPECT_EQ(images->itemText(2).toStdString(), "binned");
                   auto* model = qobject_cast<QStandardItemModel*>(images->model());
                   // The image with 2 x 2 binning stays in the list but cannot be picked, because
                   // its geometry differs from the current image's.
                   binnedDisabled = model && !model->item(2)->isEnabled();
                   allFramesEnabled = child<QWidget>(kName, "allFrames")->isEnabled();
                   EXPECT_EQ(child<QLineEdit>(kName, "coefficient1")->text().toStdString(), "1.00");
                   EXPECT_EQ(child<QLineEdit>(kName, "currentTitle")->text().toStdString(), "alpha");
                   images->setCurrentIndex(1);
                   // The list counts from 0 and the operation codes from 1, so index 1 is stored
                   // as operation 2.
                   child<QComboBox>(kName, "operation")->setCurrentIndex(1);  // difference
                   child<QLineEdit>(kName, "coefficient1")->setText("2");
                   child<QLineEdit>(kName, "shiftX")->setText("1");
               },
               [&] { click(kName, "ok"); }});
    const std::size_t before = adoptedResultImages().size();
    ASSERT_EQ(a.calcTwoImages(), 0);
    EXPECT_TRUE(binnedDisabled);
    EXPECT_FALSE(allFramesEnabled);  // one frame each
    ASSERT_EQ(adoptedResultImages().size(), before + 1);
    BioImage& r = lastResult();
    ASSERT_NE(r.window(), nullptr);
    EXPECT_EQ(r.window()->title(), "alpha vs beta");
    const float* v = static_cast<const float*>(r.frameData(0, 0, 0, 0));
    EXPECT_FLOAT_EQ(v[0], 400 - 1);  // 2 x 200 - b(1, 0)
    EXPECT_FLOAT_EQ(v[1], 12 - 8);
    EXPECT_FLOAT_EQ(v[2], 0);  // shifted in from outside
    // A reference to the shared settings, which now hold what the dialog had when OK was clicked.
    const CalcTwoImagesSettings& s = calcTwoImagesSettings();
    EXPECT_EQ(s.operation, 2);
    EXPECT_EQ(s.coefficient1, 2);
    EXPECT_EQ(s.shiftX, 1);
    EXPECT_FALSE(s.formulaMode);
    r.close();
    for (BioImage* im : {&a, &b, &binned})
        im->close();
}

TEST_F(CalcDialog, FormulaCheckShowsTheFailureAndCancelOrBadFormulasStop)
{
    BioImage a(1), b(1);
    fill<std::uint8_t>(a, 1, 2, 1, {{6, 1}, {8, 2}});
    fill<std::uint8_t>(b, 1, 2, 1, {{3, 0}, {4, 1}});
    open(a, "a");
    open(b, "b");
    bool failureShown = false, formulaCell = false, allFramesEnabled = false;
    soonSteps(kName, {[&] {
                   EXPECT_FALSE(child<QWidget>(kName, "formulaError")->isVisible());
                   child<QLineEdit>(kName, "formula")->setText("p+");
                   click(kName, "check");
               },
               [&] {
                   // Typing a formula has also selected the formula option, though the step before
                   // did not click it.
                   failureShown = child<QWidget>(kName, "formulaError")->isVisible();
                   formulaCell = child<QRadioButton>(kName, "formulaCell")->isChecked();
                   allFramesEnabled = child<QWidget>(kName, "allFrames")->isEnabled();
                   click(kName, "cancel");
               }});
    // 257 reports a cancelled dialog; a formula that does not compile gives 256 further down.
    EXPECT_EQ(a.calcTwoImages(), 257);
    EXPECT_TRUE(failureShown);
    EXPECT_TRUE(formulaCell);
    EXPECT_TRUE(allFramesEnabled);  // two frames each
    EXPECT_TRUE(calcTwoImagesSettings().formulaText.empty());  // Cancel keeps nothing

    // OK with a formula that does not compile
    soonSteps(kName, {[&] { child<QRadioButton>(kName, "formulaCell")->click(); }, [&] { click(kName, "ok"); }});
    // The earlier Cancel dropped the "p+", so the formula field is empty here, and empty text does
    // not compile.
    EXPECT_EQ(a.calcTwoImages(), 256);

    // a good formula over all frames
    const std::size_t before = adoptedResultImages().size();
    soonSteps(kName, {[&] {
                   child<QRadioButton>(kName, "formulaCell")->click();
                   child<QLineEdit>(kName, "formula")->setText("p/q");
                   child<QComboBox>(kName, "secondImage")->setCurrentIndex(1);
               },
               [&] { child<QAbstractButton>(kName, "allFrames")->setChecked(true); },
               [&] { click(kName, "ok"); }});
    ASSERT_EQ(a.calcTwoImages(), 0);
    // Compared with the count taken just before, so that neither the cancelled nor the failed run
    // can be mistaken for this result.
    ASSERT_EQ(adoptedResultImages().size(), before + 1);
    BioImage& r = lastResult();
    ASSERT_EQ(r.frameCount(), 2);
    EXPECT_FLOAT_EQ(static_cast<const float*>(r.frameData(0, 0, 0, 0))[0], 2);
    EXPECT_FLOAT_EQ(static_cast<const float*>(r.frameData(0, 0, 0, 0))[1], 0);  // 1 / 0
    // Second frame, second pixel: 2 / 1. The same pixel in the first frame divides by zero and
    // gives 0.
    EXPECT_FLOAT_EQ(static_cast<const float*>(r.frameData(1, 0, 0, 0))[1], 2);
    EXPECT_TRUE(calcTwoImagesSettings().formulaMode);
    EXPECT_EQ(calcTwoImagesSettings().formulaText, "p/q");
    r.close();
    a.close();
    b.close();
}

// Coefficients that "%.2f" does not hold (0.125, 1/3) reopen in full: OK on the
// untouched dialog computes with the same coefficients, as often as it is repeated.
TEST_F(CalcDialog, UntouchedCoefficientsKeepTheirValue)
{
    BioImage a(1), b(1);
    fill<std::uint8_t>(a, 1, 3, 1, {{200, 7, 3}});
    fill<std::uint8_t>(b, 1, 3, 1, {{9, 100, 255}});
    open(a, "a");
    open(b, "b");
    // Two decimals would change both: 0.125 has three, and 1/3 would come back as 0.33.
    const double c1 = 0.125, c2 = 1.0 / 3;
    // A reference, so the checks after each run see what the dialog stored and the next round
    // starts from it.
    CalcTwoImagesSettings& s = calcTwoImagesSettings();
    s.operation = 3;  // product
    s.coefficient1 = c1;
    s.coefficient2 = c2;
    const double av[] = {200, 7, 3}, bv[] = {9, 100, 255};
    // Repeated because a value that is rounded when shown and read back on OK would be passed on
    // to the next dialog.
    for (int repeat = 0; repeat < 3; ++repeat) {
        std::string shown1, shown2;
        soonSteps(kName, {[&] {
                       shown1 = child<QLineEdit>(kName, "coefficient1")->text().toStdString();
                       shown2 = child<QLineEdit>(kName, "coefficient2")->text().toStdString();
                       child<QComboBox>(kName, "secondImage")->setCurrentIndex(1);
                   },
                   [&] { click(kName, "ok"); }});
        ASSERT_EQ(a.calcTwoImages(), 0);
        // Compared without tolerance: the text in the field has to read back as exactly the same
        // double.
        EXPECT_EQ(std::strtod(shown1.c_str(), nullptr), c1) << shown1;
        EXPECT_EQ(std::strtod(shown2.c_str(), nullptr), c2) << shown2;
        EXPECT_EQ(s.coefficient1, c1);
        EXPECT_EQ(s.coefficient2, c2);
        BioImage& r = lastResult();
        // The expected values are worked out in double and narrowed to float once at the end,
        // which allows an exact comparison. The first pixel is (0.125 x 200) x (9 / 3) = 75.
        const float* v = static_cast<const float*>(r.frameData(0, 0, 0, 0));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(v[i], float((c1 * av[i]) * (c2 * bv[i]))) << "repeat " << repeat << " pixel " << i;
        r.close();
    }
    // Values "%.2f" holds keep that form; others show the shortest text that reads back.
    EXPECT_EQ(calcCoefficientText(1), "1.00");
    EXPECT_EQ(calcCoefficientText(-2.5), "-2.50");
    EXPECT_EQ(calcCoefficientText(0.125), "0.125");
    EXPECT_EQ(calcCoefficientText(1e-7), "1e-07");
    a.close();
    b.close();
}

// The second image chosen at OK is where the next dialog starts, also when
// results have opened since; once its window is gone, the first image that fits.
TEST_F(CalcDialog, ReopensOnTheSecondImageChosenBefore)
{
    BioImage a(1), b(1), c(1);
    fill<std::uint8_t>(a, 1, 2, 1, {{10, 20}});
    fill<std::uint8_t>(b, 1, 2, 1, {{1, 2}});
    fill<std::uint8_t>(c, 1, 2, 1, {{3, 4}});
    open(a, "a");
    open(b, "b");
    open(c, "c");
    // Opens the dialog once and returns the second image it started on, read before any pick is
    // made. Without a pick the selection is left alone, so OK confirms what the dialog proposed.
    auto run = [&](std::optional<int> pick) {
        std::string shown;
        soonSteps(kName, {[&] {
                       auto* images = child<QComboBox>(kName, "secondImage");
                       shown = images->currentText().toStdString();
                       if (pick)
                           images->setCurrentIndex(*pick);
                   },
                   [&] { click(kName, "ok"); }});
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
        // string.
        EXPECT_EQ(a.calcTwoImages(), 0);
        return shown;
    };
    // The results stay open until the end, so the remembered choice has to hold while new windows
    // appear between the runs.
    std::vector<BioImage*> results;
    EXPECT_EQ(run(2), "a");  // the first of the list at the first use; c chosen
    results.push_back(&lastResult());
    EXPECT_EQ(results.back()->window()->title(), "a vs c");
    for (int repeat = 0; repeat < 2; ++repeat) {
        EXPECT_EQ(run(std::nullopt), "c") << repeat;  // not the head of the list
        results.push_back(&lastResult());
        EXPECT_EQ(results.back()->window()->title(), "a vs c") << repeat;
    }
    for (BioImage* r : results)
        r->close();
    c.close();
    // With c's window gone the remembered choice no longer applies, and the dialog starts on the
    // first image again.
    EXPECT_EQ(run(std::nullopt), "a");
    lastResult().close();
    a.close();
    b.close();
}

TEST(ZCompress, TheResultDoesNotOpenOverItsSource)
{
    KeptResults results;
    keptstate::KeptUserInterface keptUi;  // the hosts and window hooks installed here go again
    dialogtesting::installDialogHosts();
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 60, 40, 1, 1, 2), 0);
    const std::string title = "stack";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    ASSERT_EQ(im.zCompress(), 0);
    // The cast gives null if there is no window or it is not a Qt one, which the two ASSERTs catch
    // before widget() is called.
    auto* source = dynamic_cast<kv::qt::QtWindow*>(im.window());
    auto* result = dynamic_cast<kv::qt::QtWindow*>(lastResult().window());
    ASSERT_NE(source, nullptr);
    ASSERT_NE(result, nullptr);
    // Both geometries are read while the windows are still open. Checking for any overlap is
    // stricter than checking that the two corners differ.
    const QRect s = source->widget()->geometry(), r = result->widget()->geometry();
    EXPECT_FALSE(r.intersects(s)) << "source " << s.x() << "," << s.y() << " result " << r.x() << "," << r.y();
    lastResult().close();
    im.close();
}
