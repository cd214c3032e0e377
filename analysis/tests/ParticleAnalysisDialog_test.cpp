// The particle analysis dialog on the offscreen host: the live preview of the
// frame, ROIs from the previewed particles, Cancel, and the result overlay.
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

#include "analysis/ParticleAnalysisRun.h"
#include "analysis/tests/LogCapture.h"
#include "analysis/tests/ViewPixels.h"
#include "foundation/Pref.h"
#include "image/document/BioImageView.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/tests/DialogTesting.h"

namespace {

constexpr const char* kDialog = "DialogSeqImageParticleAnalysis";

struct ParticleDialog : ::testing::Test {
    void SetUp() override
    {
        PrefStore::setCurrent(&store);
        dialogtesting::installDialogHosts();
        kv::Value g = kv::Value::dictionary();
        g.set("thresMethod", kv::Value(1.0));
        g.set("thresFixVal", kv::Value(100.0));
        g.set("minPixN", kv::Value(1.0));
        Pref(kv::Value("SeqImageParticleAnalysis")).setValue(g);
        // 40 x 30, value 10: a 6 x 6 ring at (4, 4), a filled 5 x 3 box at (20, 6), one pixel at (30, 20); all 200.
        ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 40, 30, 1, 2, 1), 0);
        auto* px = static_cast<std::uint8_t*>(seq.frameData(0, 0, 0, 0));
        std::memset(px, 10, 40 * 30);
        std::memset(seq.frameData(1, 0, 0, 0), 10, 40 * 30);
        for (int y = 4; y < 10; ++y)
            for (int x = 4; x < 10; ++x)
                if (x == 4 || x == 9 || y == 4 || y == 9)
                    px[y * 40 + x] = 200;
        for (int y = 6; y < 9; ++y)
            for (int x = 20; x < 25; ++x)
                px[y * 40 + x] = 200;
        px[20 * 40 + 30] = 200;
        seq.displayRanges[0].setDisplayRange(0, 255);
        const std::string title = "particles";
        ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
        kv::qt::testing::pumpEvents(20);
    }
    void TearDown() override
    {
        seq.close();
        kv::qt::testing::pumpEvents(10);
        PrefStore::setCurrent(nullptr);
    }
    bool previewed()
    {
        std::lock_guard<std::mutex> hold(seq.particleAnalysis.previewLock);
        return seq.particleAnalysis.previewMask.data() != nullptr;
    }
    bool previewBit(int x, int y)
    {
        std::lock_guard<std::mutex> hold(seq.particleAnalysis.previewLock);
        const matTb<unsigned char>& m = seq.particleAnalysis.previewMask;
        return m.data() && (m.data()[y * m.strideX_ + x / 8] & (0x80 >> (x % 8)));
    }
    // Runs step once the first preview is on screen.
    void afterPreview(std::function<void()> step)
    {
        auto* timer = new QTimer(kv::qt::testing::testScope());
        QObject::connect(timer, &QTimer::timeout, timer, [=] {
            if (!dialogtesting::openDialog(kDialog) || !previewed())
                return;
            timer->deleteLater();
            step();
        });
        timer->start(15);
    }
    void click(const char* name) { QTest::mouseClick(dialogtesting::child<QPushButton>(kDialog, name), Qt::LeftButton); }
    PrefStore store;
    SeqImageOffline seq;
};

} // namespace

TEST_F(ParticleDialog, ThePreviewBecomesOutlineRoisOfItsOuterBorders)
{
    seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 3, 3)));
    bool ringShown = false, dotShown = false;
    afterPreview([&] {
        ringShown = previewBit(4, 4) && !previewBit(6, 6);
        dotShown = previewBit(30, 20);
        click("makeRois");
    });
    EXPECT_EQ(seq.particleAnalysis.doDialog(), 0);
    EXPECT_TRUE(ringShown);
    EXPECT_TRUE(dotShown);
    // The ring gives its outer border, the box four corners, the single pixel nothing.
    ASSERT_EQ(seq.rois().count(), 2);
    EXPECT_EQ(seq.rois()[1].elements[0].points.count(), 4);
    EXPECT_EQ(seq.rois()[0].elements[0].points.count(), 4);
    EXPECT_FALSE(previewed());
    EXPECT_EQ(seq.particleAnalysis.dialogOpen.load(), 0);
}

TEST_F(ParticleDialog, AChangedSettingRecomputesThePreviewAndCancelForgetsIt)
{
    bool before = false, after = false;
    afterPreview([&] {
        before = previewBit(30, 20);
        auto* field = dialogtesting::child<QLineEdit>(kDialog, "minPixN");
        field->setText("2");
        // any control's use takes the fields and starts the preview again
        QTest::mouseClick(dialogtesting::child<QAbstractButton>(kDialog, "allZstack"), Qt::LeftButton, {},
                          QPoint(6, 11));
    });
    auto* timer = new QTimer(kv::qt::testing::testScope());
    QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
        if (!dialogtesting::openDialog(kDialog) || !before || previewBit(30, 20))
            return;  // waiting for the preview without the single pixel
        after = true;
        timer->deleteLater();
        click("cancel");
    });
    timer->start(15);
    EXPECT_EQ(seq.particleAnalysis.doDialog(), 257);
    EXPECT_TRUE(before);
    EXPECT_TRUE(after);
    EXPECT_EQ(SeqImage::AnalyzeParticle::settings().get("minPixN").doubleValue(), 1.0);
    EXPECT_EQ(seq.rois().count(), 0);
}

// With no settings of the user's, the dialog's own threshold finds the bright
// objects of a dark, noisy frame shown over its whole range, not the frame.
TEST_F(ParticleDialog, ItsDefaultsFindTheBrightObjectsOfADarkImage)
{
    Pref(kv::Value("SeqImageParticleAnalysis")).setValue(kv::Value());
    auto* px = static_cast<std::uint8_t*>(seq.frameData(0, 0, 0, 0));
    for (int i = 0; i < 40 * 30; ++i)
        px[i] = std::uint8_t(10 + (i * 7) % 5);
    for (int k = 0; k < 5; ++k)  // five 5 x 5 squares
        for (int y = 3 + 5 * (k % 2); y < 8 + 5 * (k % 2); ++y)
            for (int x = 2 + 7 * k; x < 7 + 7 * k; ++x)
                px[y * 40 + x] = 200;
    seq.displayRanges[0].setDisplayRange(10, 200);
    LogCapture log;
    afterPreview([&] { click("analyze"); });
    EXPECT_EQ(seq.particleAnalysis.doDialog(), 0);
    EXPECT_NE(log.text.find("number of particles\t5\n"), std::string::npos) << log.text;
    EXPECT_FALSE(previewed()) << "the preview goes with the dialog";
}

TEST_F(ParticleDialog, AnalyzeReportsAndTheResultIsDrawnOverTheImage)
{
    LogCapture log;
    afterPreview([&] { click("analyze"); });
    EXPECT_EQ(seq.particleAnalysis.doDialog(), 0);
    EXPECT_NE(log.text.find("number of particles\t3\n"), std::string::npos) << log.text;
    EXPECT_EQ(seq.particleAnalysis.resultValid[0], 1);
    // Particles add red over the image; elsewhere it is as it was.
    auto* view = dynamic_cast<QWidget*>(seq.imageViewCore);
    ASSERT_NE(view, nullptr);
    kv::qt::testing::pumpEvents(20);
    const QImage shot = view->grab().toImage();
    const QColor particle = colourAtPixel(seq, shot, 22, 7), background = colourAtPixel(seq, shot, 15, 15);
    ASSERT_TRUE(particle.isValid() && background.isValid());
    EXPECT_EQ(particle.red(), 255);
    EXPECT_LT(particle.green(), 255);
    EXPECT_EQ(background.red(), background.green());
}
