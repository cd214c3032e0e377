// What a sequence draws over its panels, the refresh after a data change, the
// tool-view layout of a window, the dependent windows' parameters, and a
// rendered two-panel image window with ROIs against its reference picture.
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "foundation/windowToolPanelT.h"
#include "image/document/BioImageNS.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/BioImageDependant.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/canvas.h"
#include "platform/dispatch.h"
#include "platform/keyed_archive.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "image/tests/KeptState.h"

namespace {

// A two-channel sequence of 40 x 20 pixels with two ROIs drawn at zoom 200.
struct Drawn {
    SeqImage seq;
    QImage target{80, 80, QImage::Format_RGB32};
    Drawn()
    {
        kv::qt::testing::app();
        EXPECT_EQ(seq.setupFormat({1, 1}, 1, 40, 20, 2, 1, 1), 0);
        seq.highlightOff = 1;
        seq.rois().appendCopy(Roi(rectT<double>(5, 5, 10, 6)));
        seq.rois().appendCopy(Roi(rectT<double>(100, 100, 5, 5)));  // outside the frame
        target.fill(Qt::white);
    }
    // Both panels, each mapped from its part of the stacked frame.
    void draw()
    {
        QPainter painter(&target);
        kv::QtCanvas canvas(painter);
        canvas.setShouldAntialias(false);
        kv::CurrentCanvasScope scope(canvas);
        for (int p = 0; p < 2; ++p)
            seq.drawRois(p, rectT<int>(0, 20 * p, 40, 20), rectT<double>(0, 40.0 * p, 80, 40), nullptr, 2, false);
    }
    int countNear(QRgb c, int tolerance = 24) const
    {
        int n = 0;
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x) {
                const QRgb p = target.pixel(x, y);
                if (std::abs(qRed(p) - qRed(c)) <= tolerance && std::abs(qGreen(p) - qGreen(c)) <= tolerance &&
                    std::abs(qBlue(p) - qBlue(c)) <= tolerance)
                    ++n;
            }
        return n;
    }
};

QRgb rgbOf(const kv::Color& c)
{
    return qRgb(int(c.red * 255), int(c.green * 255), int(c.blue * 255));
}

bool isReddish(QRgb p)
{
    return qRed(p) > 150 && qGreen(p) < 90 && qBlue(p) < 90;
}

} // namespace

TEST(RoiDrawing, RoisAppearInEveryPanelOffsetByTheFrameHeight)
{
    Drawn d;
    d.seq.highlightShown = 1;
    d.seq.highlightRect = rectT<int>(2, 2, 3, 3);
    d.draw();
    const QRgb red = rgbOf(d.seq.roiColor(0));
    // The outline's top edge at pixel row 5: view row 10 in panel 0, row 50 in panel 1.
    EXPECT_EQ(d.target.pixel(20, 10), red);
    EXPECT_EQ(d.target.pixel(20, 50), red);
    EXPECT_EQ(d.target.pixel(20, 30), qRgb(255, 255, 255));
    // The highlight keeps its pixel position: no copy in the second panel.
    const QRgb yellow = d.target.pixel(6, 4);
    EXPECT_NE(yellow, qRgb(255, 255, 255));
    EXPECT_EQ(d.target.pixel(6, 44), qRgb(255, 255, 255));
    // The ROI outside the panels draws nothing.
    EXPECT_EQ(d.countNear(rgbOf(d.seq.roiColor(1)), 4), 0);
}

TEST(RoiDrawing, NumbersInTheRoisColourOnlyForRoisThatAreShown)
{
    Drawn d;
    const SequenceSettings kept = sequenceSettings;
    sequenceSettings.showRoiNumbers = 1;
    sequenceSettings.roiNumberFontSize = 9;
    d.draw();
    sequenceSettings = kept;
    // "1" starts 3 points right of and below the outline's corner (10, 10).
    int inNumber = 0;
    for (int y = 13; y < 26; ++y)
        for (int x = 13; x < 22; ++x)
            inNumber += isReddish(d.target.pixel(x, y));
    EXPECT_GT(inNumber, 3);
    EXPECT_EQ(d.countNear(rgbOf(d.seq.roiColor(1)), 4), 0);  // no "2" for the ROI outside
}

TEST(RoiDrawing, EditedShapeIsDrawnAsTheExtraItemInTheNextRoisColour)
{
    Drawn d;
    d.seq.roiDrag.editing = true;
    d.seq.roiDrag.targetRoi = -1;
    d.seq.roiDrag.rubberBand = rectT<double>(20, 2, 10, 10);
    d.draw();
    const QRgb third = rgbOf(d.seq.roiColor(2));
    for (const int y : {4, 44}) {
        const QRgb p = d.target.pixel(50, y);
        EXPECT_LE(std::abs(qRed(p) - qRed(third)) + std::abs(qGreen(p) - qGreen(third)) +
                      std::abs(qBlue(p) - qBlue(third)),
                  3)
            << y;
    }
}

TEST(RoiDrawing, CommentMarkersFollowEachPixOpening)
{
    struct Case {
        const char* comment;
        int markers;
    };
    const Case cases[] = {{"pix(10,20) and pix(a", 1}, {"pix(3,4pix(5,6)", 2}, {"none", 0}};
    for (const Case& c : cases) {
        Drawn d;
        d.seq.rois().clear();
        d.seq.setComment(c.comment);
        QPainter painter(&d.target);
        {
            // The canvas gives the painter back before it ends.
            kv::QtCanvas canvas(painter);
            canvas.setShouldAntialias(false);
            kv::CurrentCanvasScope scope(canvas);
            d.seq.drawRois(0, rectT<int>(0, 0, 40, 40), rectT<double>(0, 0, 40, 40), nullptr, 2, false);
        }
        painter.end();
        // Each plus sign is 5 + 5 points of red: count the red pixels.
        int red = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x)
                red += isReddish(d.target.pixel(x, y));
        EXPECT_NEAR(red, 10 * c.markers, 2 * c.markers) << c.comment;
    }
}

TEST(RoiDrawing, PicturesLeaveTheRoisOutAsThePictureOptionsSay)
{
    struct Case {
        bool forPicture;
        std::uint8_t includeRois, activeRoiOnly;
        bool outlined;
    };
    const Case cases[] = {{false, 0, 1, true}, {true, 1, 0, true}, {true, 0, 0, false}, {true, 1, 1, false}};
    kdtest::KeptValue kept(sequenceSettings);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.forPicture << int(c.includeRois) << int(c.activeRoiOnly));
        Drawn d;
        sequenceSettings.picture.includeRois = c.includeRois;
        sequenceSettings.picture.activeRoiOnly = c.activeRoiOnly;
        {
            QPainter painter(&d.target);
            kv::QtCanvas canvas(painter);
            canvas.setShouldAntialias(false);
            kv::CurrentCanvasScope scope(canvas);
            d.seq.drawBioImagePanelCore(0, rectT<int>(0, 0, 40, 20), rectT<double>(0, 0, 80, 40), nullptr, 0,
                                        c.forPicture);
        }
        // The first ROI's top edge lies on view row 10.
        EXPECT_EQ(d.target.pixel(20, 10) == rgbOf(d.seq.roiColor(0)), c.outlined);
    }
}

// A ratio display whose F0 comes from the external image draws the image only
// when that image is loaded in the sequence's format; otherwise it says why
// in place of the pixels. Other displays, and ratios with F0 of their own
// frames, do not need the image.
TEST(RoiDrawing, AnExternalF0ImageThatIsMissingOrOfAnotherFormatIsReportedInsteadOfThePixels)
{
    kv::qt::testing::app();
    enum class F0 { none, unloaded, loaded, otherSize };
    struct Case {
        F0 f0;
        std::int32_t displayMode, f0mode;
        int status;
        const char* reason;  // none: the image is drawn
    };
    const Case cases[] = {
        {F0::none, 3, 3, 256, "is not Loaded!"},
        {F0::unloaded, 13, 3, 256, "is not Loaded!"},
        {F0::otherSize, 3, 3, 256, "format Incompatible!"},
        {F0::loaded, 3, 3, 0, nullptr},
        {F0::none, 0, 3, 0, nullptr},  // Raw
        {F0::none, 3, 0, 0, nullptr},  // F0 from frames
    };
    // The rightmost column with text in it, of each reason.
    std::map<std::string, int> textEnds;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.f0) << " mode " << c.displayMode << " f0mode " << c.f0mode);
        SeqImageOffline seq(false);
        ASSERT_EQ(seq.setupFormat({1, 1}, 1, 40, 20, 1, 1, 1), 0);
        std::memset(seq.frameData(0, 0, 0, 0), 255, 40 * 20);
        seq.ratioParams.ratioMode = 1;  // F/F0
        seq.ratioParams.f0mode = c.f0mode;
        ASSERT_EQ(seq.setDisplayMode(c.displayMode, false), 0);
        if (c.f0 != F0::none) {
            seq.externalF0 = std::make_unique<BioImage>(1);
            const int w = c.f0 == F0::otherSize ? 20 : 40;
            ASSERT_EQ(seq.externalF0->setupFormat({1, 1}, 1, w, 20, 1, 1, 1), 0);
            if (c.f0 == F0::unloaded)
                seq.externalF0->releaseData();
        }
        QImage target(300, 60, QImage::Format_RGB32);
        target.fill(Qt::white);
        int status;
        {
            QPainter painter(&target);
            kv::QtCanvas canvas(painter);
            kv::CurrentCanvasScope scope(canvas);
            status = seq.drawBioImagePanelCore(0, rectT<int>(0, 0, 40, 20), rectT<double>(0, 0, 300, 60));
        }
        EXPECT_EQ(status, c.status);
        if (!c.reason)
            continue;
        // Nothing but the text: white around dark letters from 10 points in.
        int dark = 0, right = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 300; ++x)
                if (qGray(target.pixel(x, y)) < 128) {
                    ++dark;
                    right = std::max(right, x);
                    EXPECT_GE(x, 10);
                }
        EXPECT_GT(dark, 40);
        textEnds[c.reason] = right;
    }
    // "External F0 image format Incompatible!" runs longer than "External F0 image is not Loaded!".
    EXPECT_GT(textEnds["format Incompatible!"], textEnds["is not Loaded!"] + 20);
}

TEST(RoiDrawing, TheBlinkPhaseTurnsOverOnShortAndLongTicks)
{
    SeqImage seq;
    SeqImageBlinkingProc* blink = SeqImageBlinkingProc::shared();
    ASSERT_NE(blink, nullptr);
    seq.rois().appendCopy(Roi(rectT<double>(1, 1, 4, 4)));
    seq.roiSet.activeRoi = 0;
    int ticks = 0;
    SeqImageBlinkingProc::onTick = [&] { ++ticks; };
    const bool before = SeqImageBlinkingProc::blinkPhase.load();
    blink->timerProc(blink);
    EXPECT_NE(SeqImageBlinkingProc::blinkPhase.load(), before);
    EXPECT_EQ(seq.highlightsCurrentRoi(true), SeqImageBlinkingProc::blinkPhase.load());
    EXPECT_FALSE(seq.highlightsCurrentRoi(false));  // pictures never blink
    blink->timerProc(blink);
    EXPECT_EQ(SeqImageBlinkingProc::blinkPhase.load(), before);
    SeqImageBlinkingProc::onTick = nullptr;
    EXPECT_EQ(ticks, 2);
    EXPECT_DOUBLE_EQ(SeqImageBlinkingProc::intervalAfter(true), 0.2);
    EXPECT_DOUBLE_EQ(SeqImageBlinkingProc::intervalAfter(false), 0.9);
}

namespace {

std::vector<std::int64_t> plotMessages;

struct RecordingPlot : SeqPlot {
    using SeqPlot::SeqPlot;
    int message(messageT& m) override
    {
        plotMessages.push_back(m.code);
        return 0;
    }
};

// A window that remembers the messages every window gets.
struct ListeningWindow : windowToolPanelT {
    std::vector<std::int64_t> got;
    int message(messageT* m) override
    {
        got.push_back(m->code);
        return 0;
    }
};

} // namespace

TEST(DataChangeRefresh, PlotsAlwaysFollowOtherWindowsOnlyWhileMeasuring)
{
    keptstate::KeptUserInterface keptUi;
    kv::qt::testing::host();
    SeqPlot::maker = [](SeqImage& s, SeqPlot::Kind k, std::int32_t id, const char* n, double x, double y) {
        return std::unique_ptr<SeqPlot>(new RecordingPlot(&s, k, id, n, x, y));
    };
    SeqImage seq;
    SeqPlot::maker = nullptr;
    ListeningWindow listener;
    auto* controller = new wincNS();
    ASSERT_TRUE(controller->initWithWindow(new QWidget(), &listener));
    for (const bool measureOff : {false, true}) {
        plotMessages.clear();
        listener.got.clear();
        seq.roiMeasureOff = measureOff;
        seq.lineBoundsShown = 1;
        seq.refreshAfterDataChange();
        // No window: no 31260, but every plot still gets 31257.
        EXPECT_EQ(std::count(plotMessages.begin(), plotMessages.end(), 31257), 11);
        EXPECT_EQ(std::count(plotMessages.begin(), plotMessages.end(), 31260), 0);
        EXPECT_EQ(std::count(listener.got.begin(), listener.got.end(), 31185), measureOff ? 0 : 1);
        EXPECT_EQ(seq.lineBoundsShown, 0);
        EXPECT_TRUE(seq.isModified());
    }
    listener.close();
}

TEST(DataChangeRefresh, ABackgroundRoiRendersTheFrameAgain)
{
    keptstate::KeptUserInterface keptUi;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    kv::qt::installDialogHost();
    BioImageNS::install();
    SeqPlot::maker = [](SeqImage& s, SeqPlot::Kind k, std::int32_t id, const char* n, double x, double y) {
        return std::unique_ptr<SeqPlot>(new RecordingPlot(&s, k, id, n, x, y));
    };
    SeqImage seq;
    SeqPlot::maker = nullptr;
    ASSERT_EQ(seq.setupFormat({1, 1}, 1, 20, 10, 1, 1, 1), 0);
    const std::string title = "refresh";
    ASSERT_EQ(seq.openImageWindow(false, &title, nullptr, false, -1, false), 0);
    seq.rois().appendCopy(Roi(rectT<double>(1, 1, 4, 4)));
    for (const bool background : {false, true}) {
        seq.expFlags = background ? Fura2Exp::expLastRoiBackground : 0;
        seq.needsRender = 0;
        plotMessages.clear();
        seq.refreshAfterDataChange();
        EXPECT_EQ(seq.needsRender.load(), background ? 1 : 0);
        EXPECT_EQ(seq.timeCoursesPending, 1);
        EXPECT_EQ(std::count(plotMessages.begin(), plotMessages.end(), 31260), 10);  // the plots, not the file plot
    }
    seq.close();
}

TEST(ToolViewLayout, SideViewsInARowTopViewsInAColumn)
{
    keptstate::KeptUserInterface keptUi;
    kv::qt::testing::host();
    windowToolPanelT w;
    auto* window = new QWidget();
    window->resize(400, 300);
    auto child = [&](long tag, int width, int height, bool hidden) {
        auto* v = new QWidget(window);
        v->setProperty("tag", int(tag));
        v->setGeometry(100, 100, width, height);
        v->setHidden(hidden);
        return v;
    };
    QWidget* s1 = child(1, 40, 10, false);
    QWidget* s2 = child(2, 50, 10, true);
    QWidget* s3 = child(3, 60, 10, false);
    QWidget* t1 = child(4, 10, 20, false);
    QWidget* t2 = child(5, 10, 30, false);
    for (long t : {1L, 2L, 3L, 9L})  // 9: no such view
        w.sideToolViewTags.appendCopy(t);
    for (long t : {4L, 9L, 5L})
        w.topToolViewTags.appendCopy(t);
    auto* controller = new wincNS();
    ASSERT_TRUE(controller->initWithWindow(window, &w));
    fitScrollViewToWindow(w);
    EXPECT_EQ(s1->x(), 0);
    EXPECT_EQ(s2->x(), 100);  // hidden: stays, takes no room
    EXPECT_EQ(s3->x(), 40);
    // Origins y = 278 and 246 with y growing upward from the bottom of 300 points.
    EXPECT_EQ(300 - (t1->y() + t1->height()), 278);
    EXPECT_EQ(300 - (t2->y() + t2->height()), 246);
    w.close();
}

namespace {

struct AtlasWindow : BioImageDependant {
    using BioImageDependant::BioImageDependant;
    std::string className() const override { return "AtlasWindow"; }
    rectT<double> windowFrame() const override { return rectT<double>(10, 20, 300, 200); }
};

kv::Value decoded(const kv::Value& data)
{
    kv::Value root;
    const kv::Bytes* b = data.asData();
    EXPECT_NE(b, nullptr);
    if (b)
        EXPECT_EQ(kv::archive::decode(*b, root), 0);
    return root;
}

} // namespace

TEST(DependentWindows, ClosingStoresFrameActiveRoiAndPlaneUnderTheClassName)
{
    keptstate::KeptUserInterface keptUi;
    kv::qt::testing::host();
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 1, 8, 8, 1, 1, 5), 0);
    seq.rois().appendCopy(Roi(rectT<double>(1, 1, 4, 4)));
    seq.roiSet.activeRoi = 3;  // beyond the list
    seq.currentZ = 7;          // stale plane index
    {
        AtlasWindow first(&seq, nullptr, "Atlas", "atlasWindow");
        kv::qt::testing::pumpEvents(10);  // filed and shown from the next turn of the loop
        EXPECT_EQ(seq.dependants.at("AtlasWindow"), &first);
        first.param.set("own", kv::Value(1));
        first.windowWillClose();
        EXPECT_EQ(first.image(), nullptr);
        EXPECT_EQ(seq.dependants.count("AtlasWindow"), 0u);
    }
    const kv::Value p = decoded(seq.dependantParams.get("AtlasWindow"));
    EXPECT_EQ(p.get("activeRoi").intValue(), -1);
    EXPECT_EQ(p.get("curZ").intValue(), 4);
    EXPECT_EQ(p.get("windowFrame").asString() ? *p.get("windowFrame").asString() : "", "{{10, 20}, {300, 200}}");

    // Reopened from the stored parameters; the one closed last wins.
    const kv::Value stored = seq.dependantParams.get("AtlasWindow");
    AtlasWindow again(&seq, &stored, "Atlas", "atlasWindow");
    EXPECT_EQ(again.param.get("own").intValue(), 1);
    again.param.set("own", kv::Value(2));
    seq.roiSet.activeRoi = 0;
    again.windowWillClose();
    const kv::Value q = decoded(seq.dependantParams.get("AtlasWindow"));
    EXPECT_EQ(q.get("own").intValue(), 2);
    EXPECT_EQ(q.get("activeRoi").intValue(), 0);

    // Empty parameters start from an empty dictionary.
    const kv::Value empty = kv::Value(kv::Bytes{});
    AtlasWindow fresh(&seq, &empty, "Atlas", "atlasWindow");
    EXPECT_TRUE(fresh.param.isDictionary());
    EXPECT_EQ(fresh.param.size(), 0);

    messageT m;
    m.code = 30065;
    EXPECT_EQ(fresh.message(&m), 0);
    EXPECT_TRUE(m.object.isDictionary());
}

// The image window of a two-channel sequence with two ROIs and their numbers,
// drawn offscreen with DejaVu Sans for every font, against the stored picture.
TEST(ImageWindowPicture, TwoPanelsWithRoisMatchTheReferencePicture)
{
    keptstate::KeptUserInterface keptUi;
    OwnPrefs prefs;  // pixels drawn as squares, whatever earlier tests stored
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    ColorLut::reloadAppProper();
    ColorLut::setLutsUserPref({});
    Pref(kv::Value("BioImageInterpolatePixels")).setValue(kv::Value(false));
    kv::qt::installDialogHost();
    BioImageNS::install();
    kv::qt::testing::app();
    // The substitutions go again when the test ends: later tests draw with the
    // fonts the system gives these families.
    struct KeptSubstitutes {
        std::map<QString, QStringList> kept;
        KeptSubstitutes()
        {
            for (const char* family : {"Geneva", "Helvetica"}) {
                kept[family] = QFont::substitutes(family);
                QFont::insertSubstitution(family, "DejaVu Sans");
            }
        }
        ~KeptSubstitutes()
        {
            for (const auto& [family, substitutes] : kept) {
                QFont::removeSubstitutions(family);
                if (!substitutes.isEmpty())
                    QFont::insertSubstitutions(family, substitutes);
            }
        }
    } substitutes;
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 1, 40, 20, 2, 1, 1), 0);
    for (int c = 0; c < 2; ++c) {
        auto* p = static_cast<std::uint8_t*>(seq.frameData(0, c, 0, 0));
        for (int i = 0; i < 800; ++i)
            p[i] = std::uint8_t(c == 0 ? (i % 40) * 6 : (i / 40) * 12);
        seq.displayRanges[c].setDisplayRange(0, 255);
    }
    seq.displayRanges[0].setDisplayRange(0, 255);
    seq.highlightOff = 1;
    seq.rois().appendCopy(Roi(rectT<double>(4, 3, 12, 8)));
    seq.rois().appendCopy(Roi(rectT<double>(22, 6, 10, 10)));
    seq.zoomPercent = 200;
    const SequenceSettings kept = sequenceSettings;
    sequenceSettings.showRoiNumbers = 1;
    const std::string title = "two panels";
    ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    auto* controller = dynamic_cast<BioImageNS*>(seq.controller());
    ASSERT_NE(controller, nullptr);
    QWidget* view = controller->imageView();
    ASSERT_EQ(seq.displayChannelCount(), 2);
    view->resize(80, 80);
    view->parentWidget()->parentWidget()->resize(80, 80);
    kv::qt::testing::pumpEvents(20);
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    sequenceSettings = kept;
    seq.close();

    const QString reference = KD_SOURCE_DIR "/image/tests/data/two_panel_rois.png";
    if (std::getenv("KD_WRITE_REFERENCE_PICTURES"))
        shot.save(reference);
    QImage expected(reference);
    ASSERT_FALSE(expected.isNull()) << "missing " << reference.toStdString();
    expected = expected.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), expected.size());
    int differing = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb a = shot.pixel(x, y), b = expected.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 8 || std::abs(qGreen(a) - qGreen(b)) > 8 ||
                std::abs(qBlue(a) - qBlue(b)) > 8)
                ++differing;
        }
    EXPECT_LE(differing, shot.width() * shot.height() / 200);
}

// A ROI's regression line: the line through the record's point with the slope
// of its direction, in binned pixels, drawn within the ROI's outline only when
// the ROI analysis shows regression lines for the panel's channel.
TEST(RoiDrawing, RegressionLinesPassThroughTheRecordsPointWithItsSlope)
{
    struct Case {
        vec2<double> point, direction;
        std::uint8_t lineFit;
        std::vector<std::pair<int, int>> on, off;  // view pixels (zoom 2); the ROI spans 10..30 x 10..22
    };
    const Case cases[] = {
        {{0, 8}, {1, 0}, 1, {{14, 16}, {20, 16}, {26, 16}}, {{20, 19}, {40, 16}}},
        {{0, 0}, {2, 1}, 1, {{22, 11}, {26, 13}}, {{22, 17}, {26, 19}, {14, 16}}},
        {{0, 8}, {1, 0}, 0, {}, {{14, 16}, {20, 16}, {26, 16}}},
    };
    const SequenceSettings kept = sequenceSettings;
    for (const Case& c : cases) {
        Drawn d;
        d.seq.lineBoundsShown = 1;
        sequenceSettings.roiAnalysis.lineFit = c.lineFit;
        sequenceSettings.roiAnalysis.lineSegments = 0;
        sequenceSettings.roiAnalysis.channelF1 = 1;
        for (int k = 0; k < 5; ++k) {
            refsT<SeqImage::LineBound>* lines = d.seq.lineBounds.addNew();
            ASSERT_NE(lines, nullptr);
            for (int r = 0; r < 2; ++r) {
                SeqImage::LineBound* lb = lines->addNew();
                ASSERT_NE(lb, nullptr);
                lb->point = c.point;
                lb->direction = c.direction;
            }
        }
        {
            QPainter painter(&d.target);
            kv::QtCanvas canvas(painter);
            canvas.setShouldAntialias(false);
            kv::CurrentCanvasScope scope(canvas);
            d.seq.drawRois(0, rectT<int>(0, 0, 40, 20), rectT<double>(0, 0, 80, 40), nullptr, 2, false);
        }
        // A stroke of one point lands on one of the two rows beside its line.
        auto inked = [&](int x, int y) {
            for (int dy = -1; dy <= 1; ++dy)
                if (d.target.pixel(x, y + dy) != qRgb(255, 255, 255))
                    return true;
            return false;
        };
        for (const auto& [x, y] : c.on)
            EXPECT_TRUE(inked(x, y)) << x << "," << y;
        for (const auto& [x, y] : c.off)
            EXPECT_FALSE(inked(x, y)) << x << "," << y;
    }
    sequenceSettings = kept;
}
