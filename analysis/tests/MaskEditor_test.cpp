// The mask editor on the offscreen host: boxes and pen strokes painted with
// the mouse in the image window, Shift erasing, OK keeping and Cancel restoring.
#include <QCheckBox>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/MaskEditor.h"
#include "foundation/Pref.h"
#include "image/document/BioImageView.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/tests/DialogTesting.h"
#include "image/tests/KeptState.h"

namespace {

constexpr const char* kDialog = "DialogBioImageSettingMask";

struct MaskEditing : ::testing::Test {
    void SetUp() override
    {
        PrefStore::setCurrent(&store);
        dialogtesting::installDialogHosts();
        ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 64, 48, 1, 1, 1), 0);
        std::memset(seq.frameData(0, 0, 0, 0), 50, 64 * 48);
        const std::string title = "masked";
        ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
        kv::qt::testing::pumpEvents(20);
        view = dynamic_cast<QWidget*>(seq.imageViewCore);
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override
    {
        seq.close();
        kv::qt::testing::pumpEvents(10);
        PrefStore::setCurrent(nullptr);
    }
    // Runs the steps, one a tick, while the editor's dialog is open.
    void steps(std::vector<std::function<void()>> list) { dialogtesting::soonSteps(kDialog, std::move(list)); }
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers release = {})
    {
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), view->mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, release, to);
    }
    void button(const char* name) { QTest::mouseClick(dialogtesting::child<QPushButton>(kDialog, name), Qt::LeftButton); }
    // The pixel of plane 0 under a view point, and whether it is masked.
    vec2<int> pixelAt(QPoint p)
    {
        vec2<double> in;
        std::int32_t sub = -1;
        EXPECT_EQ(seq.viewPointToPixel({double(p.x()), double(p.y())}, &sub, nullptr, &in, nullptr), 0);
        return {int(in.x), int(in.y)};
    }
    bool masked(int x, int y)
    {
        const heapT<unsigned char>* m = seq.pixelMasks.count() ? seq.pixelMasks.at(0) : nullptr;
        const int i = y * 64 + x;
        return m && m->data() && ((m->data()[i / 8] >> (i % 8)) & 1);
    }
    std::int64_t count() { return BioImage::Mask(seq).maskedPixelCount(); }

    PrefStore store;
    SeqImageOffline seq;
    QWidget* view = nullptr;
};

} // namespace

TEST_F(MaskEditing, BoxesPaintAndShiftErasesThenOkKeeps)
{
    const QPoint a(8, 8), b(18, 13), c(10, 10), d(14, 12);
    steps({[&] { drag(a, b); }, [&] { drag(c, d, Qt::ShiftModifier); }, [&] { button("ok"); }});
    EXPECT_EQ(MaskEditor(seq).run(), 0);
    const vec2<int> p = pixelAt(a), q = pixelAt(c);
    // A 10 x 5 box at a, less a 4 x 2 box at c.
    EXPECT_EQ(count(), 10 * 5 - 4 * 2);
    EXPECT_TRUE(masked(p.x, p.y));
    EXPECT_TRUE(masked(p.x + 9, p.y + 4));
    EXPECT_FALSE(masked(p.x + 10, p.y));
    EXPECT_FALSE(masked(q.x, q.y));
    EXPECT_FALSE(masked(q.x + 3, q.y + 1));
    EXPECT_TRUE(masked(q.x + 4, q.y + 1));

    // With the eraser preference on, Shift paints.
    Pref(kv::Value("BioImageMask_isEraserMode")).setValue(kv::Value(true));
    steps({[&] { drag(QPoint(30, 30), QPoint(33, 32), Qt::ShiftModifier); }, [&] { button("ok"); }});
    EXPECT_EQ(MaskEditor(seq).run(), 0);
    EXPECT_EQ(count(), 42 + 3 * 2);
}

TEST_F(MaskEditing, AFastPenStrokeLeavesNoGapsAndCancelRestores)
{
    Pref(kv::Value("BioImageMask_boxOrPen")).setValue(kv::Value(std::int64_t(1)));
    Pref(kv::Value("BioImageMask_pencilSize")).setValue(kv::Value(std::int64_t(1)));
    steps({[&] { drag(QPoint(10, 10), QPoint(20, 13)); }, [&] { button("ok"); }});
    EXPECT_EQ(MaskEditor(seq).run(), 0);
    const vec2<int> p = pixelAt(QPoint(10, 10)), q = pixelAt(QPoint(20, 13));
    for (int x = p.x; x <= q.x; ++x) {
        bool column = false;
        for (int y = p.y; y <= q.y; ++y)
            column = column || masked(x, y);
        EXPECT_TRUE(column) << x;
    }
    const std::int64_t kept = count();
    EXPECT_EQ(kept, q.x - p.x + 1);

    // Painting, clearing and thresholding are all undone by Cancel.
    Pref(kv::Value("BioImageMask_boxOrPen")).setValue(kv::Value(std::int64_t(0)));
    steps({[&] { drag(QPoint(30, 20), QPoint(40, 30)); }, [&] { button("clear"); }, [&] { button("cancel"); }});
    EXPECT_EQ(MaskEditor(seq).run(), 257);
    EXPECT_EQ(count(), kept);
}

TEST_F(MaskEditing, OkWithoutActionOrAfterClearLeavesNoMasks)
{
    ASSERT_EQ(seq.pixelMasks.count(), 0);
    steps({[&] { button("ok"); }});
    EXPECT_EQ(MaskEditor(seq).run(), 0);
    EXPECT_EQ(seq.pixelMasks.count(), 0);

    steps({[&] { drag(QPoint(8, 8), QPoint(18, 13)); }, [&] { button("clear"); }, [&] { button("ok"); }});
    EXPECT_EQ(MaskEditor(seq).run(), 0);
    EXPECT_EQ(seq.pixelMasks.count(), 0);

    // Cancel on an image that had none keeps all-clear masks of the right size.
    steps({[&] { drag(QPoint(8, 8), QPoint(18, 13)); }, [&] { button("cancel"); }});
    EXPECT_EQ(MaskEditor(seq).run(), 257);
    ASSERT_EQ(seq.pixelMasks.count(), 1);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(seq.pixelMasks.at(0)->count(), BioImage::Mask(seq).planeByteSize(0));
}

TEST_F(MaskEditing, TheThresholdFieldFollowsTheDisplayRange)
{
    seq.displayRanges[0].setDisplayRange(40, 200);
    std::string shown, after;
    steps({[&] { shown = dialogtesting::child<QLineEdit>(kDialog, "threshold")->text().toStdString(); },
           [&] {
               seq.setDisplayRange(77, 200);  // tells the windows
               after = dialogtesting::child<QLineEdit>(kDialog, "threshold")->text().toStdString();
           },
           [&] { button("thresholdAll"); },
           [&] { button("ok"); }});
    EXPECT_EQ(MaskEditor(seq).run(), 0);
    EXPECT_EQ(shown, "40");
    EXPECT_EQ(after, "77");
    EXPECT_EQ(count(), 64 * 48);  // every pixel (50) is at or under 77
}

TEST_F(MaskEditing, TheColourWellPicksTheMaskColour)
{
    const kdtest::KeptValue keptPicker{MaskEditor::colorPicker()};
    std::uint16_t was[3];
    std::memcpy(was, BioImage::maskColor, sizeof was);
    RGBColor offered{};
    std::string prompt;
    std::optional<RGBColor> answer = RGBColor{100, 200, 300};
    MaskEditor::colorPicker() = [&](const RGBColor& now, const std::string& p) {
        offered = now;
        prompt = p;
        return answer;
    };
    BioImage::maskColor[0] = 1, BioImage::maskColor[1] = 2, BioImage::maskColor[2] = 3;
    steps({[&] { button("color"); }, [&] { button("ok"); }});
    EXPECT_EQ(MaskEditor(seq).run(), 0);
    EXPECT_EQ(offered, (RGBColor{1, 2, 3}));
    EXPECT_EQ(prompt, "\nmask color");
    EXPECT_EQ(BioImage::maskColor[0], 100);
    EXPECT_EQ(BioImage::maskColor[1], 200);
    EXPECT_EQ(BioImage::maskColor[2], 300);
    // Cancelling the picker keeps the colour.
    answer.reset();
    steps({[&] { button("color"); }, [&] { button("ok"); }});
    EXPECT_EQ(MaskEditor(seq).run(), 0);
    EXPECT_EQ(BioImage::maskColor[2], 300);
    // The well shows the mask colour when the dialog opens and after each pick.
    auto wellColour = [] {
        const QAbstractButton* b = dialogtesting::child<QPushButton>(kDialog, "color");
        const QImage swatch = b->icon().pixmap(b->iconSize()).toImage();
        return swatch.isNull() ? QColor() : swatch.pixelColor(swatch.width() / 2, swatch.height() / 2);
    };
    QColor opened, picked;
    BioImage::maskColor[0] = 65535, BioImage::maskColor[1] = 0, BioImage::maskColor[2] = 32896;
    answer = RGBColor{0, 65535, 0};
    steps({[&] { opened = wellColour(); }, [&] { button("color"); }, [&] { picked = wellColour(); },
           [&] { button("ok"); }});
    EXPECT_EQ(MaskEditor(seq).run(), 0);
    EXPECT_EQ(opened, QColor(255, 0, 128));
    EXPECT_EQ(picked, QColor(0, 255, 0));
    std::memcpy(BioImage::maskColor, was, sizeof was);
}

TEST_F(MaskEditing, UnderARigidCorrectionABoxFillsThePixelsShownInsideIt)
{
    // The display moves the masks by -shift and turns them by -angle about the
    // frame's origin: a quarter turn with shift (0, -64) shows pixel (x, y) at
    // (y, 63 - x).
    const double quarter = 1.5707963267948966;
    const struct {
        struct {
            double x, y, angle;
        } shift;
        vec2<int> origin, size;
        int x0, y0, x1, y1;  // the pixels expected, inclusive
    } cases[] = {
        {{2, 1, 0}, {0, 0}, {3, 2}, 2, 1, 4, 2},
        {{0, -64, quarter}, {0, 0}, {2, 64}, 0, 0, 63, 1},
        {{0, -64, quarter}, {4, 10}, {3, 5}, 49, 4, 53, 6},
    };
    for (const auto& c : cases) {
        seq.zoomPercent = 100;
        seq.aspectPercent = 100;
        seq.pixelMasks.clear();
        ASSERT_EQ(BioImage::Mask(seq).ensure(), 0);
        seq.bufferSet.fixed = BioImage::DeformCorrectT::ShiftRotate{c.shift.x, c.shift.y, c.shift.angle};
        MaskEditor editor(seq);
        editor.fillBox(c.origin, c.size, seq.subRect(0), 0, false);
        std::int64_t inside = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool expected = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
                inside += expected;
                EXPECT_EQ(masked(x, y), expected) << x << ", " << y << " angle " << c.shift.angle;
            }
        EXPECT_EQ(count(), inside);
        // Shift erases the same pixels.
        editor.fillBox(c.origin, c.size, seq.subRect(0), 0, true);
        EXPECT_EQ(count(), 0);
    }
    seq.bufferSet.fixed = BioImage::DeformCorrectT::ShiftRotate{};
}

TEST_F(MaskEditing, UnderARigidCorrectionThePaintedBoxIsShownWhereItWasDrawn)
{
    // A turned and shifted frame: the box dragged on the view is shown, in the
    // mask colour, over the points inside it and not beyond.
    seq.bufferSet.fixed = BioImage::DeformCorrectT::ShiftRotate{3, 2, 0.3};
    std::uint16_t was[3];
    std::memcpy(was, BioImage::maskColor, sizeof was);
    BioImage::maskColor[0] = 65535, BioImage::maskColor[1] = 0, BioImage::maskColor[2] = 0;
    const QPoint from(20, 12), to(40, 30);
    QImage shot;
    steps({[&] { drag(from, to); },
           [&] {
               seq.setNeedsDisplayInRect(nullptr);
               kv::qt::testing::pumpEvents(5);
               shot = view->grab().toImage();
           },
           [&] { button("ok"); }});
    EXPECT_EQ(MaskEditor(seq).run(), 0);
    std::memcpy(BioImage::maskColor, was, sizeof was);
    seq.bufferSet.fixed = BioImage::DeformCorrectT::ShiftRotate{};
    ASSERT_FALSE(shot.isNull());
    const double ratio = shot.devicePixelRatio();
    auto red = [&](int x, int y) {
        const QColor c = shot.pixelColor(int(x * ratio), int(y * ratio));
        return c.red() > 200 && c.green() < 50 && c.blue() < 50;
    };
    int insideRed = 0, inside = 0, outsideRed = 0, outside = 0;
    for (int y = from.y() - 6; y <= to.y() + 6; ++y)
        for (int x = from.x() - 6; x <= to.x() + 6; ++x) {
            const bool in = x >= from.x() + 2 && x < to.x() - 2 && y >= from.y() + 2 && y < to.y() - 2;
            const bool out = x < from.x() - 2 || x >= to.x() + 2 || y < from.y() - 2 || y >= to.y() + 2;
            if (in) {
                ++inside;
                insideRed += red(x, y);
            } else if (out) {
                ++outside;
                outsideRed += red(x, y);
            }
        }
    EXPECT_EQ(insideRed, inside);
    EXPECT_EQ(outsideRed, 0);
    EXPECT_NEAR(double(count()), double((to.x() - from.x()) * (to.y() - from.y())), 40);
}

namespace {

// A save panel that looks at its option view, switches the option on and is cancelled.
struct OptionPanel : kv::PanelHost {
    bool sawView = false, optionEnabled = false, optionShown = true;
    std::string title, name;
    std::optional<std::vector<std::string>> runPanel(const kv::PanelOptions& o) override
    {
        title = o.title;
        name = o.defaultName;
        auto* v = dynamic_cast<kv::qt::QtView*>(o.accessoryView);
        QCheckBox* box = v ? v->widget()->findChild<QCheckBox*>("BioImageMaskExport_isZ") : nullptr;
        sawView = box != nullptr;
        if (box) {
            optionEnabled = box->isEnabled();
            optionShown = box->isChecked();
            box->setChecked(true);
        }
        return std::nullopt;
    }
};

} // namespace

// The mask export's save panel shows its option view: the z option shows the
// stored preference, is usable for an image of two or more z planes only
// (as the first export of the run found), and a change is stored.
TEST_F(MaskEditing, TheMaskExportPanelShowsAndStoresItsZOption)
{
    OptionPanel panel;
    kv::PanelHost* kept = kv::PanelHost::setCurrent(&panel);
    {
        MaskEditor editor(seq);
        editor.control(50);
    }
    kv::PanelHost::setCurrent(kept);
    EXPECT_TRUE(panel.sawView);
    EXPECT_EQ(panel.title, "export mask");
    EXPECT_FALSE(panel.optionShown) << "off until set";
    EXPECT_FALSE(panel.optionEnabled) << "one z plane";
    EXPECT_TRUE(Pref("BioImageMaskExport_isZ").boolForKey(false));
    EXPECT_FALSE(Global("BioImageMaskExport_isZenable").boolForKey(true));
}

// OK in the mask export's panel hands the chosen file to the NIfTI writer for
// the mask alone, on every z plane of the image, at binning 1 in NIfTI-1.
TEST_F(MaskEditing, TheMaskExportWritesTheMaskAloneOnEveryPlane)
{
    struct ChoosingPanel : kv::PanelHost {
        std::optional<std::vector<std::string>> runPanel(const kv::PanelOptions&) override
        {
            return std::vector<std::string>{"/data/cells_mask.nii.gz"};
        }
    } panel;
    struct Request {
        std::string target;
        int bin = 0;
        bool niftiOne = false, merge = true, maskOnly = false, everyZ = false;
    };
    std::vector<Request> requests;
    BioImage::NiftiExporter kept = BioImage::niftiExporter();
    BioImage::niftiExporter() = [&](BioImage&, const std::string* target, std::uint8_t*, std::int32_t bin,
                                    bool niftiOne, std::vector<std::string>*, bool merge, bool maskOnly, bool everyZ) {
        requests.push_back({target ? *target : std::string(), bin, niftiOne, merge, maskOnly, everyZ});
        return 0;
    };
    kv::PanelHost* keptPanel = kv::PanelHost::setCurrent(&panel);
    {
        MaskEditor editor(seq);
        editor.control(50);
    }
    kv::PanelHost::setCurrent(keptPanel);
    BioImage::niftiExporter() = kept;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/data/cells_mask.nii.gz");
    EXPECT_EQ(requests[0].bin, 1);
    EXPECT_TRUE(requests[0].niftiOne);
    EXPECT_FALSE(requests[0].merge) << "one file per channel";
    EXPECT_TRUE(requests[0].maskOnly);
    EXPECT_TRUE(requests[0].everyZ) << "the mask on every z plane, not one slice";
}
