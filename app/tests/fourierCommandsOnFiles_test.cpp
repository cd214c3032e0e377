// The 3-D Fourier commands on a z-stack written by another program, opened as
// a user opens it: the Gaussian-PSF deconvolution fills its window while the
// bar advances, the Fourier filter opens its result, the PSF fit writes its
// lines into the log.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QWidget>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "app/tests/openedWindows.h"
#include "foundation/Pref.h"
#include "foundation/log.h"
#include "foundation/messageT.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/windowT.h"
#include "formats/openFileDispatcher.h"
#include "image/sequence/SeqImage.h"
#include "image/tests/DialogTesting.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {

struct LogText : kv::log::Sink {
    std::mutex lock;
    std::string text;
    kv::log::Sink* previous = kv::log::setSink(this);
    ~LogText() override { kv::log::setSink(previous); }
    void write(std::string_view t) override
    {
        std::lock_guard g(lock);
        text += t;
    }
};

}  // namespace

TEST(FourierCommandsOnFiles, AnImageJZStackIsDeconvolvedFilteredAndFitted)
{
    KD_REQUIRE_TESTDATA(data);
    const std::string path = data + "/imagej-tiff/imagej_zstack4_float32.tif";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is not in the test data";
    dialogtesting::installDialogHosts();
    kv::qt::testing::NewWindowsClosed closeWhenDone;
    OwnPrefs prefs;
    BioImage* opened = openedAsTheUserOpensIt(path);
    ASSERT_NE(opened, nullptr) << lastErrorMessage();
    auto* image = dynamic_cast<SeqImage*>(opened);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->planeCount, 4);
    const rectT<int> frame = image->firstSubRect();

    // Deconvolution 3D...: sigma in the image's own calibration.
    std::set<windowT*> before = windowsNow();
    const char* D = "DialogDeconvolution3Dclarity";
    std::string unit;
    dialogtesting::soonSteps(D, {[&] {
                                     unit = dialogtesting::child<QWidget>(D, "sigmaUnit")->property("text").toString()
                                                .toStdString();
                                     dialogtesting::child<QLineEdit>(D, "sigma")->setText("0.2");
                                     dialogtesting::child<QLineEdit>(D, "sigmaZ")->setText("1.5");
                                     dialogtesting::child<QLineEdit>(D, "iterations")->setText("5");
                                     dialogtesting::child<QWidget>(D, "floatData")->setProperty("checked", true);
                                     dialogtesting::pressAsUser(D, "ok");
                                 }});
    messageT deconvolve{31121};
    ASSERT_EQ(image->message(&deconvolve), 0) << lastErrorMessage();
    EXPECT_EQ(unit, "[µm]");  // the file says 0.1 µm a pixel
    BioImage* result = newImage(before, "deconvolved");
    ASSERT_NE(result, nullptr);
    auto* controller = dynamic_cast<wincNS*>(result->nsWindowController);
    ASSERT_NE(controller, nullptr);
    auto* bar = controller->widget()->findChild<QProgressBar*>("workProgressBar");
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return !bar->isVisible(); }, 60000));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(result->pixelType_(), kPixelFloat);
    EXPECT_EQ(result->planeCount, 4);
    EXPECT_EQ(result->firstSubRect().s.x, frame.s.x);
    // The total of each stack stays what it was (the iteration keeps the observed sum).
    double in = 0, out = 0;
    bool finite = true;
    for (int z = 0; z < 4; ++z) {
        const auto* a = static_cast<const float*>(image->correctedFramePixels(0, 0, 0, z));
        const auto* b = static_cast<const float*>(result->frameData(0, 0, 0, z));
        ASSERT_TRUE(a && b);
        for (int i = 0; i < frame.s.x * frame.s.y; ++i) {
            in += a[i];
            out += b[i];
            finite = finite && std::isfinite(b[i]);
        }
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(out, 0);
    EXPECT_LE(out, in * 1.0001);

    // Fourier Transform filter...: the spectrum of the whole stack.
    before = windowsNow();
    const char* F = "DialogBioImageFFT3D";
    dialogtesting::soonSteps(F, {[&] { dialogtesting::click(F, "threeD"); },
                                 [&] { dialogtesting::click(F, "spectrum"); },
                                 [&] { dialogtesting::click(F, "ok"); }});
    messageT filter{31115};
    ASSERT_EQ(image->message(&filter), 0) << lastErrorMessage();
    BioImage* spectrum = newImage(before, "FFT filtered");
    ASSERT_NE(spectrum, nullptr);
    EXPECT_EQ(spectrum->frameCount(), 2);  // 4 planes cut to the power of two below
    EXPECT_EQ(spectrum->firstSubRect().s.x, 32);
    EXPECT_EQ(spectrum->firstSubRect().s.y, 16);

    // PSF fitting...: one ROI over the frame, two lines in the log.
    image->rois().plist.appendCopy(new Roi(rectT<double>(0, 0, frame.s.x, frame.s.y)));
    LogText log;
    const char* P = "DialogPSF";
    dialogtesting::soonSteps(P, {[&] { dialogtesting::pressAsUser(P, "ok"); }});
    messageT fit{31119};
    ASSERT_EQ(image->message(&fit), 0) << lastErrorMessage();
    int lines = 0;
    for (char c : log.text)
        lines += c == '\n';
    EXPECT_EQ(lines, 2) << log.text;
    EXPECT_TRUE(log.text.find("PSF gaussian fit") != std::string::npos || log.text.find("fit error") != std::string::npos)
        << log.text;
}
