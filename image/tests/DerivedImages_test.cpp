// The derived images: the F1/F2 split, the reversed image, the cross mask and
// the floating point image, and the dialogs of the last two.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "image/tools/DerivedImages.h"
#include "image/tests/KeptState.h"
#include "image/tools/ResultImage.h"

namespace {

// T has to be the image's own pixel type: frameData returns an untyped pointer, and the cast
// checks nothing. The index then runs over the whole frame row by row, so pixel (x, y) is at y *
// width + x.
template <class T>
T* pixels(BioImage& im, std::int64_t f, int c, std::int64_t z = 0)
{
    return static_cast<T*>(im.frameData(f, c, 0, z));
}

// An image of w x h pixels, channels and frames, every pixel set by value(f, c, k).
template <class T, class V>
void makeImage(BioImage& im, int type, int w, int h, int channels, int frames, V value, vec2<std::int32_t> bin = {1, 1})
{
    // The ASSERT macros need a function returning void and on failure leave only this helper, so
    // the calling test goes on with an image that is not set up.
    ASSERT_EQ(im.setupFormat(bin, std::uint32_t(type), w, h, channels, frames, 1), 0);
    // Frame times of 1000 + f differ for each frame, so a derived image that took its times from
    // the wrong frames shows it: after a copy of frames 1 to 2, entry 1 must read 1002.
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < w * h; ++k)
                pixels<T>(im, f, c)[k] = T(value(f, c, k));
        *im.frameTimeEntry(f) = 1000 + f;
    }
    im.setLoaded(true);
}

} // namespace

TEST(DerivedImages, SplitTakesTheLeftAndRightHalvesAndDropsAnOddColumn)
{
    // 513 columns give two halves of 256, and column 512 belongs to neither. With y = 1, the last
    // F1 pixel is 513 + 255 = 768 and the last F2 pixel 513 + 256 + 255 = 1024; the dropped column
    // holds 1025.
    const int W = 513, H = 3;
    BioImage im(2);
    makeImage<std::uint16_t>(im, 2, W, H, 1, 2, [](int f, int, int k) { return f * 10000 + k; }, {2, 2});
    int st = -1;
    std::unique_ptr<BioImage> split = makeSplitImage(im, &st);
    ASSERT_TRUE(split) << st;
    EXPECT_EQ(split->wavelengthCount, 2);
    EXPECT_EQ(split->subRect(0).s.x, 256);
    EXPECT_EQ(split->subRect(0).s.y, H);
    EXPECT_EQ(split->binning.x, 2);
    EXPECT_EQ(split->sensorRect.s.x, 512);  // the half in sensor pixels
    EXPECT_EQ(split->frameCount(), 2);
    EXPECT_TRUE(split->databuf_valid);
    for (int f = 0; f < 2; ++f) {
        for (int y = 0; y < H; ++y)
            for (int x : {0, 1, 255}) {
                // The two sides step through rows differently: a row of the split image is 256
                // pixels long, a source row W = 513. A copy that used one stride for both would
                // agree in row 0 and differ from row 1 on.
                EXPECT_EQ(pixels<std::uint16_t>(*split, f, 0)[y * 256 + x], f * 10000 + y * W + x);
                EXPECT_EQ(pixels<std::uint16_t>(*split, f, 1)[y * 256 + x], f * 10000 + y * W + 256 + x);
            }
        EXPECT_EQ(*split->frameTimeEntry(f), 1000 + f);
    }
    // the source is unchanged
    EXPECT_EQ(im.wavelengthCount, 1);
    EXPECT_EQ(im.subRect(0).s.x, W);
}

TEST(DerivedImages, ReversedPixelsUseTheTypeMaximumAndWrap)
{
    struct Case {
        int type;
        double in, out;
    };
    // The result is the type's maximum minus the value, cut to the storage word. 12-bit data uses
    // 4095, so 5000 gives -905, which is 64631 in 16 bits. For signed types the maximum is the
    // positive end: 32767 - (-1) = 32768 wraps to -32768, and 127 - (-128) = 255 wraps to -1.
    const Case cases[] = {
        {kPixelU16, 0, 65535},   {kPixelU16, 65535, 0},  {kPixel12Bit, 0, 4095}, {kPixel12Bit, 4095, 0},
        {kPixel12Bit, 5000, 64631},  // above 4095: wraps in the 16-bit word
        {kPixel14Bit, 1, 16382}, {kPixelS16, -1, -32768}, {kPixelS16, 32767, 0}, {kPixelU8, 5, 250},
        {kPixelS8, -128, -1},    {kPixelS32, -1, -2147483648.0},
    };
    for (const Case& c : cases) {
        BioImage im(c.type);
        ASSERT_EQ(im.setupFormat({1, 1}, std::uint32_t(c.type), 1, 1, 1, 1, 1), 0);
        // visitPixels picks the pointer type from the type number at run time and hands it over as
        // const. The test owns the image, so it casts the const away to store the one input pixel.
        visitPixels(c.type, im.frameData(0, 0, 0, 0), [&](const auto* p) {
            using T = std::remove_const_t<std::remove_pointer_t<decltype(p)>>;
            const_cast<T*>(p)[0] = T(static_cast<long long>(c.in));
        });
        ASSERT_TRUE(reversePixelValues(im));
        double v = 0;
        visitPixels(c.type, im.frameData(0, 0, 0, 0), [&](const auto* p) { v = double(p[0]); });
        EXPECT_EQ(v, c.out) << "type " << c.type << " value " << c.in;
    }
    // Floating point pixels have no type maximum to subtract from, so the call answers false
    // instead of changing them.
    BioImage f(kPixelFloat);
    ASSERT_EQ(f.setupFormat({1, 1}, 6, 1, 1, 1, 1, 1), 0);
    EXPECT_FALSE(reversePixelValues(f));
}

TEST(DerivedImages, ReversedImageIsACopyWithItsDisplayRangeTurnedAround)
{
    BioImage im(kPixel12Bit);
    makeImage<std::uint16_t>(im, kPixel12Bit, 2, 2, 1, 2, [](int f, int, int k) { return f * 100 + k; });
    im.dataIdString("ABC", false);
    ASSERT_NE(im.displayRange, nullptr);
    // Both ranges are mirrored at 4095, and their ends trade places so that the minimum stays the
    // smaller one: the display range 100..1000 becomes 3095..3995, and 50..2000 becomes
    // 2095..4045.
    im.displayRange->rangeMin = 50;
    im.displayRange->rangeMax = 2000;
    im.setDisplayRange(100, 1000);
    const bool invertedBefore = im.displayRange->inverted;
    int st = -1;
    std::unique_ptr<BioImage> rev = makeReversedImage(im, &st);
    ASSERT_TRUE(rev) << st;
    EXPECT_EQ(pixels<std::uint16_t>(*rev, 1, 0)[3], 4095 - 103);
    EXPECT_EQ(pixels<std::uint16_t>(im, 1, 0)[3], 103);  // the source keeps its pixels
    ASSERT_NE(rev->displayRange, nullptr);
    EXPECT_EQ(rev->displayRange->dispMin, 3095);
    EXPECT_EQ(rev->displayRange->dispMax, 3995);
    EXPECT_NE(rev->displayRange->inverted, invertedBefore);
    EXPECT_LE(rev->displayRange->rangeMin, rev->displayRange->rangeMax);
    EXPECT_EQ(rev->displayRange->rangeMin, 4095 - 2000);  // the LUT range turned around too
    EXPECT_EQ(rev->displayRange->rangeMax, 4095 - 50);
    EXPECT_EQ(rev->dataId(), "ABC");

    BioImage f(kPixelFloat);
    makeImage<float>(f, kPixelFloat, 1, 1, 1, 1, [](int, int, int) { return 1; });
    EXPECT_FALSE(makeReversedImage(f, &st));
    // The command has to agree with the function above: makeReversedImage gives no image for float
    // data, and message 31132 then answers 270. The commands are installed before the message is
    // sent.
    messageT m;
    m.code = 31132;
    installDerivedImageCommands();
    EXPECT_EQ(f.handleMessage(&m), 270);  // not for float images
}

TEST(DerivedImages, CrossMaskKeepsDataWhereTheMaskReachesTheThreshold)
{
    BioImage im(kPixelU16);
    const std::uint16_t f1[4] = {10, 20, 30, 40}, f2[4] = {0, 5, 6, 65535};
    // Adding the frame number makes 65535 wrap to 0 in frame 1, so the wanted pixels below hold
    // for frame 0 only; frame 1 is checked just for its time.
    makeImage<std::uint16_t>(im, kPixelU16, 2, 2, 2, 2,
                             [&](int f, int c, int k) { return (c == 0 ? f1[k] : f2[k]) + f; });
    struct Case {
        double threshold;
        int choice;
        std::uint16_t want[4];  // frame 0
    };
    // Choice 1 keeps F1 where F2 reaches the threshold, choice 2 the other way round, and equality
    // counts as reached. With threshold 6 the mask 0, 5, 6, 65535 passes its last two pixels,
    // leaving 0, 0, 30, 40. A threshold of 6.9 must still pass the mask value 6, and 1e9 lies
    // above even 65535, so nothing passes.
    const Case cases[] = {
        {0, 1, {10, 20, 30, 40}},  // threshold 0 copies every data pixel
        {-5, 1, {10, 20, 30, 40}}, // a threshold below the type passes everything too
        {6, 1, {0, 0, 30, 40}},
        {6.9, 1, {0, 0, 30, 40}},  // the integer part
        {20, 2, {0, 5, 6, 65535}},  // F2 masked by F1
        {1e9, 1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        int st = -1;
        std::unique_ptr<BioImage> out = makeCrossMaskImage(im, c.threshold, c.choice, &st);
        ASSERT_TRUE(out) << st;
        EXPECT_EQ(out->wavelengthCount, 1);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(pixels<std::uint16_t>(*out, 0, 0)[k], c.want[k]) << c.threshold << " " << k;
        EXPECT_EQ(*out->frameTimeEntry(1), 1001);
    }

    // signed and float types compare in their own arithmetic; a NaN mask pixel gives 0
    BioImage s(kPixelS16);
    // The mask pixels are -1, 0 and 1. With the threshold -1 the first one passes only by equality
    // in signed arithmetic. The null status pointer in the call below is allowed too.
    makeImage<std::int16_t>(s, kPixelS16, 3, 1, 2, 1, [](int, int c, int k) { return c == 0 ? 7 : k - 1; });
    std::unique_ptr<BioImage> so = makeCrossMaskImage(s, -1, 1, nullptr);
    ASSERT_TRUE(so);
    EXPECT_EQ(pixels<std::int16_t>(*so, 0, 0)[0], 7);
    BioImage fl(kPixelFloat);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // For float images the fraction of the threshold counts: at 0.3 the mask 0.5 passes and 0.25
    // does not, although cutting 0.3 to 0 would let it through. A comparison with NaN is false, so
    // that pixel falls on the masked side.
    const float masks[3] = {0.5f, nan, 0.25f};
    makeImage<float>(fl, kPixelFloat, 3, 1, 2, 1, [&](int, int c, int k) { return c == 0 ? 2.0f : masks[k]; });
    std::unique_ptr<BioImage> fo = makeCrossMaskImage(fl, 0.3, 1, nullptr);
    ASSERT_TRUE(fo);
    EXPECT_EQ(pixels<float>(*fo, 0, 0)[0], 2.0f);
    EXPECT_EQ(pixels<float>(*fo, 0, 0)[1], 0.0f);
    EXPECT_EQ(pixels<float>(*fo, 0, 0)[2], 0.0f);
}

TEST(DerivedImages, CrossMaskCancelAndTheSplitOfSeveralChannelsPassOn)
{
    installDerivedImageCommands();
    BioImage im(kPixelU8);
    makeImage<std::uint8_t>(im, kPixelU8, 2, 1, 2, 1, [](int, int, int) { return 1; });
    int asked = 0;
    // The dialog is a replaceable function, so the test answers it without a window. The answer 2
    // is Cancel: the command returns 270 and no result image is added.
    crossMaskDialog() = [&](BioImage&, CrossMaskChoice&) {
        ++asked;
        return 2L;
    };
    const std::size_t before = adoptedResultImages().size();
    messageT m;
    m.code = 31127;
    EXPECT_EQ(im.handleMessage(&m), 270);
    EXPECT_EQ(asked, 1);
    m.code = 31131;
    EXPECT_EQ(im.handleMessage(&m), 0);  // two channels: nothing to split
    EXPECT_EQ(adoptedResultImages().size(), before);
    // The function stored above refers to the local variable asked, so it must be taken out before
    // the test returns.
    crossMaskDialog() = nullptr;
}

TEST(DerivedImages, FloatImageDialogOffersTheDataFrames)
{
    const kdtest::KeptValue keptDialog{floatImageDialog()};
    installDerivedImageCommands();
    struct Case {
        int frames;
        std::int32_t expFlags, firstF2, lastF2;
        bool rangeShown;
        long first, last;
    };
    // dark frame + extra 1: two auxiliary frames; a trailing F2 is no data frame
    const Case cases[] = {
        {5, 0, 0, 0, true, 1, 5},
        {5, Fura2Exp::expDark | Fura2Exp::expExtra1, 0, 1, true, 3, 4},
        {2, Fura2Exp::expDark, 0, 0, false, 2, 2},  // a single data frame: no range
    };
    // Frame numbers in the request count from 1. With five frames, a dark frame and one extra
    // frame take numbers 1 and 2, and one trailing F2 takes number 5, so the range offered is
    // 3..4. When first and last are the same frame, the range is not shown.
    for (const Case& c : cases) {
        BioImage im(kPixelU8);
        im.expFlags = c.expFlags;
        im.lastF2 = c.lastF2;
        ASSERT_EQ(im.setupFormat({1, 1}, 1, 2, 1, 1, c.frames, 1), 0);
        FloatImageRequest seen;
        // The request is copied while the dialog function runs, because the reference is only good
        // during that call; the checks further down read the copy.
        floatImageDialog() = [&](BioImage&, FloatImageRequest& r) {
            seen = r;
            return 2L;
        };
        messageT m;
        m.code = 31130;
        EXPECT_EQ(im.handleMessage(&m), 0);  // Cancel answers 0
        EXPECT_EQ(seen.rangeShown, c.rangeShown) << c.frames;
        EXPECT_EQ(seen.firstFrame, c.first);
        EXPECT_EQ(seen.lastFrame, c.last);
    }
    // no data frames: 256 without a dialog
    BioImage none(kPixelU8);
    // The only frame is the dark frame, which leaves nothing to convert. The command therefore
    // answers 256 before it gets to the dialog, unlike Cancel, which answers 0 after it.
    none.expFlags = Fura2Exp::expDark;
    ASSERT_EQ(none.setupFormat({1, 1}, 1, 2, 1, 1, 1, 1), 0);
    int asked = 0;
    floatImageDialog() = [&](BioImage&, FloatImageRequest&) {
        ++asked;
        return 2L;
    };
    messageT m;
    m.code = 31130;
    EXPECT_EQ(none.handleMessage(&m), 256);
    EXPECT_EQ(asked, 0);
    floatImageDialog() = nullptr;
}

// ---- the commands with their windows and dialogs, on the offscreen host

#include <QLineEdit>
#include <QRadioButton>

#include "foundation/wincNS.h"
#include "image/document/BioImageNS.h"
#include "image/tests/DialogTesting.h"
#include "platform/qt/qtHost.h"
#include "image/tools/DerivedImageDialogsController.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "image/sequence/SeqImage.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

#include <fstream>
#include <sstream>

namespace {
using namespace dialogtesting;

// What there was before a command: the results the program kept and the image windows.
struct Before {
    // The initializers take the snapshot at the moment a Before is created. It must be created
    // after the source image's own window is open and right before the command, or newResult would
    // take the source window for a new one. Assigning a fresh Before() starts over for the next
    // command.
    std::size_t kept = adoptedResultImages().size();
    std::set<windowT*> windows = imageWindowsNow();
};

// The new images a test made that went with their windows, deleted at its end.
std::vector<std::pair<BioImage*, std::weak_ptr<const void>>>& windowOwnedResults()
{
    // Each pointer is stored with a weak reference to the image's liveness token, which tells
    // later whether the image still exists without touching the image itself.
    static std::vector<std::pair<BioImage*, std::weak_ptr<const void>>> made;
    return made;
}

struct DerivedWindows : ::testing::Test {
    keptstate::KeptUserInterface keptUi;
    void SetUp() override
    {
        installDialogHosts();
        installDerivedImageDialogs();
        // The count at the start is the size TearDown cuts the list back to, so results that were
        // kept before the test stay.
        kept = adoptedResultImages().size();
    }
    // The new images and their windows go while the application still runs.
    void TearDown() override
    {
        adoptedResultImages().resize(kept);
        // An image may already have gone together with its window. Its token has then expired, and
        // deleting it here would free it twice.
        for (auto& [image, alive] : windowOwnedResults())
            if (!alive.expired())
                delete image;
        windowOwnedResults().clear();
    }
    std::size_t kept = 0;
};

std::string titleOf(BioImage& im)
{
    kv::host::Window* w = im.window();
    return w ? w->title() : std::string();
}

// The image a command made: the one the program keeps, or one that went with
// the window it opened (a new offline sequence).
BioImage* newResult(const Before& before)
{
    // The list of kept results is looked at first, and its last entry is the newest. Only if it
    // has not grown are the open windows compared with the snapshot. If neither shows anything new
    // the answer is null, which the Cancel case relies on.
    if (adoptedResultImages().size() > before.kept)
        return adoptedResultImages().back().get();
    for (windowT* w : imageWindowsNow())
        if (!before.windows.count(w)) {
            auto* image = dynamic_cast<BioImage*>(w);
            // Registering the image makes TearDown delete it, so a test must neither delete it
            // itself nor ask twice with the same snapshot, which would register the same image
            // again.
            windowOwnedResults().push_back({image, image->liveness()});
            return image;
        }
    return nullptr;
}

int send(BioImage& im, std::int64_t code)
{
    messageT m;
    m.code = code;
    return im.handleMessage(&m);
}

} // namespace

TEST_F(DerivedWindows, SplitAndReversedImagesOpenUnderTheirNames)
{
    BioImage im(kPixelU8);
    // Five columns split into halves of two. The right half starts at column 2, so its pixel 1 is
    // column 3 with the value 3. In the reversed image pixel 4 becomes 255 - 4 = 251.
    makeImage<std::uint8_t>(im, kPixelU8, 5, 1, 1, 1, [](int, int, int k) { return k; });
    im.dataIdString("A123456789XYZ", false);
    const std::string title = "source";
    ASSERT_EQ(im.openImageWindow(false, &title, nullptr, false, -1, false), 0);
    Before before;
    ASSERT_EQ(send(im, 31131), 0);
    BioImage* split = newResult(before);
    ASSERT_NE(split, nullptr);
    // Only the first ten characters of the data id go into the title: A123456789XYZ gives
    // "A123456789 f1/f2".
    EXPECT_EQ(split->title, im.dataId().substr(0, 10) + " f1/f2");
    EXPECT_EQ(pixels<std::uint8_t>(*split, 0, 1)[1], 3);

    // The split image and its window are there by now. Without a new snapshot newResult could
    // return the split image for the reverse command.
    before = Before();
    ASSERT_EQ(send(im, 31132), 0);
    BioImage* rev = newResult(before);
    ASSERT_NE(rev, nullptr);
    EXPECT_EQ(titleOf(*rev), titleOf(im) + " rev");
    EXPECT_EQ(pixels<std::uint8_t>(*rev, 0, 0)[4], 251);
    im.close();
}

TEST_F(DerivedWindows, CrossMaskDialogReadsThresholdAndChoice)
{
    BioImage im(kPixelU16);
    const std::uint16_t f1[3] = {1, 50, 100}, f2[3] = {9, 10, 11};
    makeImage<std::uint16_t>(im, kPixelU16, 3, 1, 2, 1, [&](int, int c, int k) { return c == 0 ? f1[k] : f2[k]; });
    im.dataIdString("XM", false);
    const char* kName = "DialogBioImageCrossMask";
    // The steps are queued before the command is sent, since the dialog is open only while send
    // runs. The input is entered in one step and OK is clicked in the next. F2 is kept where F1 is
    // at least 50, so 1, 50, 100 turn 9, 10, 11 into 0, 10, 11.
    soonSteps(kName, {[&] {
                   child<QLineEdit>(kName, "threshold")->setText("50");
                   child<QRadioButton>(kName, "f2MaskedByF1")->click();
               },
               [&] { click(kName, "ok"); }});
    const Before before;
    ASSERT_EQ(send(im, 31127), 0);
    BioImage* out = newResult(before);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->title, "XM crossmask");
    const std::uint16_t want[3] = {0, 10, 11};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(pixels<std::uint16_t>(*out, 0, 0)[k], want[k]) << k;

    soonSteps(kName, {[&] { click(kName, "cancel"); }});
    const Before cancelled;
    EXPECT_EQ(send(im, 31127), 270);
    EXPECT_EQ(newResult(cancelled), nullptr);
}

TEST_F(DerivedWindows, FloatImageOfAFrameRange)
{
    BioImage im(kPixelU16);
    makeImage<std::uint16_t>(im, kPixelU16, 2, 1, 1, 4, [](int f, int, int k) { return f * 10 + k; });
    im.dataIdString("FL", false);
    im.currentFrame = 3;
    const char* kName = "DialogBioImageMakeFloatImage";
    bool rangeVisible = false;
    std::string firstShown, lastShown;
    // The widgets can be read only while the dialog is open, so the step stores what they show in
    // local variables and the checks follow after send. The shown range is read before the choice
    // of frame range is clicked.
    soonSteps(kName, {[&] {
                   rangeVisible = child<QLineEdit>(kName, "firstFrame")->isVisible();
                   firstShown = child<QLineEdit>(kName, "firstFrame")->text().toStdString();
                   lastShown = child<QLineEdit>(kName, "lastFrame")->text().toStdString();
                   child<QRadioButton>(kName, "frameRange")->click();
               },
               [&] {
                   // The dialog counts frames from 1, the image from 0: frames 2 to 3 are indices
                   // 1 and 2. Pixel 1 of the first copied frame is then 1 * 10 + 1 = 11, and pixel
                   // 0 of the second is 20.
                   child<QLineEdit>(kName, "firstFrame")->setText("2");
                   child<QLineEdit>(kName, "lastFrame")->setText("3");
                   click(kName, "ok");
               }});
    const Before before;
    ASSERT_EQ(send(im, 31130), 0);
    EXPECT_TRUE(rangeVisible);
    EXPECT_EQ(firstShown, "1");
    EXPECT_EQ(lastShown, "4");
    BioImage* out = newResult(before);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pixelType_(), kPixelFloat);
    EXPECT_EQ(out->frameCount(), 2);
    EXPECT_EQ(out->title, "FL float 2");
    EXPECT_EQ(pixels<float>(*out, 0, 0)[1], 11.0f);
    EXPECT_EQ(pixels<float>(*out, 1, 0)[0], 20.0f);
    EXPECT_EQ(*out->frameTimeEntry(1), 1002);

    // the current frame alone; a request beyond the frames keeps to them
    soonSteps(kName, {[&] { click(kName, "ok"); }});
    const Before second;
    ASSERT_EQ(send(im, 31130), 0);
    out = newResult(second);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->frameCount(), 1);
    // OK without any other choice takes the current frame, index 3, whose first pixel is 30. In
    // the direct call below the indices count from 0, and the end 99 is cut to the last frame 3,
    // which leaves frames 2 and 3.
    EXPECT_EQ(pixels<float>(*out, 0, 0)[0], 30.0f);
    const Before third;
    ASSERT_EQ(im.makeFloatImage(2, 99), 0);
    out = newResult(third);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->frameCount(), 2);
}

TEST_F(DerivedWindows, FloatImageOpensAroundItsSourceWindow)
{
    BioImage im(kPixelU16);
    makeImage<std::uint16_t>(im, kPixelU16, 40, 30, 1, 1, [](int, int, int k) { return k; });
    im.dataIdString("FW", false);
    const std::string title = "source";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    im.moveTo(200, 200);  // room on every side
    soonSteps("DialogBioImageMakeFloatImage", {[&] { click("DialogBioImageMakeFloatImage", "ok"); }});
    const Before before;
    ASSERT_EQ(send(im, 31130), 0);
    BioImage* out = newResult(before);
    ASSERT_NE(out, nullptr);
    auto* source = dynamic_cast<kv::qt::QtWindow*>(im.window());
    auto* result = dynamic_cast<kv::qt::QtWindow*>(out->window());
    ASSERT_NE(source, nullptr);
    ASSERT_NE(result, nullptr);
    // The source window's place, 30 points further out on every side.
    const QRect s = source->widget()->geometry(), r = result->widget()->geometry();
    // Moving the corner by -30 in both directions while growing by 60 leaves 30 points on each
    // side. The move to 200, 200 above makes sure that the new corner does not reach the edge of
    // the screen.
    EXPECT_EQ(r.topLeft() - s.topLeft(), QPoint(-30, -30));
    EXPECT_EQ(r.size() - s.size(), QSize(60, 60));
    im.close();
}

namespace {

// The float copy of a one-channel F/F0 ratio whose F0 is the mean of the
// baseline frames smoothed over n x n pixels holds, pixel for pixel, F of its
// frame divided by that F0, as numpy computes it from the same pixels (the box
// mean over the neighbours inside the frame).
TEST_F(DerivedWindows, FloatCopyOfARatioOverASmoothedF0)
{
    // A trial import decides whether the comparison can run at all. A machine without these
    // modules skips the test instead of failing it.
    if (kdtest::runChild({"/usr/bin/python3", "-c", "import numpy, scipy.signal"}).exitCode != 0)
        GTEST_SKIP() << "numpy and scipy (python3-numpy, python3-scipy) are not installed";
    constexpr int W = 9, H = 7, Frames = 5;
    // The remainder by 53 makes neighbouring pixels differ, so smoothing changes F0, and 20 * f
    // separates the frames. All values are at least 100, so the division by F0 is never by zero.
    auto value = [](int f, int, int k) { return 100 + (k * 37 + f * 11) % 53 + 20 * f; };
    for (const int box : {3, 5}) {
        SCOPED_TRACE(box);
        SeqImage seq;
        makeImage<std::uint16_t>(seq, kPixelU16, W, H, 1, Frames, value);
        seq.dataIdString("RT", false);
        seq.ratioParams.ratioMode = 1;
        seq.ratioParams.f0mode = 4;
        seq.ratioParams.f0Smooth.nxn = box;
        seq.ratioParams.f0Frame_ = 0;
        seq.ratioParams.f0AverageFrameN_ = 2;
        ASSERT_EQ(seq.setDisplayMode(3, false), 0);
        const int m = 3;
        kdtest::TempFolder dir;
        {
            // The inner block closes the stream, so the file is complete before the child process
            // reads it. The single write starts at frame 0 and takes in all frames, which relies
            // on their following one another in memory; this image has one channel and one plane.
            std::ofstream raw(dir.path("frames.u16"), std::ios::binary);
            raw.write(static_cast<const char*>(seq.frameData(0, 0, 0, 0)), std::streamsize(W * H * Frames * 2));
        }
        // Dividing by the convolution of ones makes the mean count only neighbours inside the
        // frame. At pixel 0 with a 3 x 3 box these are four pixels; over frames 0 and 1 they sum
        // to 504 + 575, so F0 is 1079 / 8 = 134.875. Frame 3 holds 193 there, which gives a ratio
        // of about 1.431.
        const std::string script =
            "import sys, numpy as np\nfrom scipy.signal import convolve2d\n"
            "a = np.fromfile(sys.argv[1], dtype='<u2').astype(float).reshape(" +
            std::to_string(Frames) + ", " + std::to_string(H) + ", " + std::to_string(W) +
            ")\nk = np.ones((" + std::to_string(box) + ", " + std::to_string(box) +
            "))\nf0 = a[0:2].mean(axis=0)\n"
            "f0 = convolve2d(f0, k, mode='same') / convolve2d(np.ones_like(f0), k, mode='same')\n"
            "print(' '.join('%.9g' % v for v in (a[" +
            std::to_string(m) + "] / f0).ravel()))\n";
        const kdtest::ChildRun run = kdtest::runChild({"/usr/bin/python3", "-c", script, dir.path("frames.u16")});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        std::istringstream in(run.out);
        std::vector<double> want;
        for (double v; in >> v;)
            want.push_back(v);
        // A short or unreadable output would leave fewer numbers, and the pixel loop below would
        // read past the end of the list.
        ASSERT_EQ(want.size(), std::size_t(W * H));

        const Before before;
        ASSERT_EQ(seq.makeFloatImage(m, m), 0);
        BioImage* out = newResult(before);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->pixelType_(), kPixelFloat);
        const float* got = pixels<float>(*out, 0, 0);
        for (int k = 0; k < W * H; ++k)
            ASSERT_NEAR(got[k], want[std::size_t(k)], 1e-5 * want[std::size_t(k)]) << "pixel " << k;
        // and the ratio image's own values of frame m are the same
        heapT<float> shown;
        const void* values = nullptr;
        int type = 0;
        ASSERT_EQ(seq.valueInDisplayMode(3, m, 0, 0, &values, shown, &type, true), 0);
        for (int k = 0; k < W * H; ++k)
            ASSERT_FLOAT_EQ(got[k], static_cast<const float*>(values)[k]) << "pixel " << k;
    }
}

// The float copy of a ratio window shows the numbers the ratio window shows,
// frame for frame: shown raw, without the display mode, filters, averaging or
// registration that already made them applied a second time.
TEST_F(DerivedWindows, FloatCopyOfARatioShowsTheRatioWindowsNumbers)
{
    constexpr int W = 9, H = 7, Frames = 5;
    // Pixel 30, at column 3 of row 3, stands 400 above its surroundings, which gives the median
    // and outlier filters something to change.
    auto value = [](int f, int, int k) { return 100 + (k * 37 + f * 11) % 53 + 20 * f + (k == 30 ? 400 : 0); };
    using ShiftRotate = BioImage::DeformCorrectT::ShiftRotate;
    const struct {
        const char* name;
        std::function<void(SeqImage&)> set;
    } cases[] = {
        {"no correction", [](SeqImage&) {}},
        {"display filter median 3x3", [](SeqImage& s) { s.displayFilter = 6; }},
        {"outlier filter", [](SeqImage& s) { s.outlierFilters[0].radius = 1, s.outlierFilters[0].threshold = 0.01f; }},
        {"display averaging of 2 frames", [](SeqImage& s) { s.averageCount = 2; }},
        {"registration", [](SeqImage& s) {
             // Each frame gets a different shift, 1 + f in x, so a shift left out, applied twice
             // or taken from another frame moves the pixels visibly.
             s.bufferSet.perFrame = matTb<ShiftRotate>(Frames, 1, true);
             for (int f = 0; f < Frames; ++f)
                 s.bufferSet.perFrame.data()[f].x = 1 + f;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SeqImage seq;
        makeImage<std::uint16_t>(seq, kPixelU16, W, H, 1, Frames, value);
        seq.dataIdString("RS", false);
        seq.ratioParams.ratioMode = 1;  // F/F0
        seq.ratioParams.f0mode = 4;     // F0 "n x n"
        seq.ratioParams.f0Smooth.nxn = 3;
        seq.ratioParams.f0Frame_ = 0;
        seq.ratioParams.f0AverageFrameN_ = 2;
        ASSERT_EQ(seq.setDisplayMode(3, false), 0);
        // The correction is set on the source before the copy is made, so it has to be part of the
        // numbers the copy stores.
        c.set(seq);
        const Before before;
        ASSERT_EQ(seq.makeFloatImage(0, Frames - 1), 0);
        BioImage* out = newResult(before);
        ASSERT_NE(out, nullptr);
        for (int m = 0; m < Frames; ++m) {
            SCOPED_TRACE(m);
            // Two buffers are needed: values may point into source, and it must stay valid while
            // the copy's own values are written to shown.
            heapT<float> source, shown;
            const void* values = nullptr;
            int type = 0;
            ASSERT_EQ(seq.valueInDisplayMode(3, m, 0, 0, &values, source, &type, true), 0);
            ASSERT_EQ(type, kPixelFloat);
            // what the copy's window, its mouse values and its exports read
            const void* copyValues = nullptr;
            // The copy is read in the way its own display mode calls for: computed modes go
            // through valueInDisplayMode, the others through copyFramePixels with the averaging
            // set for that frame.
            if (BioImage::isComputedDisplayMode(out->displayMode(), true)) {
                ASSERT_EQ(out->valueInDisplayMode(out->displayMode(), m, 0, 0, &copyValues, shown, &type, true), 0);
            } else {
                ASSERT_EQ(out->copyFramePixels(0, m, out->averageCountAt(m), shown, 0), 0);
                copyValues = shown.data();
            }
            const float* held = pixels<float>(*out, m, 0);
            for (int k = 0; k < W * H; ++k) {
                // The first check proves that the stored pixels already contain the ratio with its
                // correction, the second that displaying the copy adds nothing more. A copy that
                // averaged its averaged frames again would pass the first and fail the second.
                ASSERT_FLOAT_EQ(held[k], static_cast<const float*>(values)[k]) << "pixel " << k;
                ASSERT_FLOAT_EQ(static_cast<const float*>(copyValues)[k], held[k]) << "pixel " << k;
            }
        }
    }
}

} // namespace
