// Slide-text-edit fields: stepping tables, value lists, dragging, cancelling,
// the wheel and the notifications, on the offscreen Qt host.
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

#include "foundation/SlideTextEditNS.h"
#include "platform/notificationCenter.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace qtt = kv::qt::testing;

namespace {

struct SlideTest : ::testing::Test {
    QWidget window;
    SlideTextEditNS* field = nullptr;
    SlideTextEdit* te = nullptr;
    std::vector<std::string> posted;
    std::vector<float> reported;
    std::vector<std::uint64_t> tokens;

    void SetUp() override
    {
        qtt::host();
        kv::qt::installDialogHost();
        window.resize(200, 100);
        field = new SlideTextEditNS(&window);
        field->setGeometry(50, 40, 80, 20);
        te = field->slideTextEdit();
        for (const char* n : {"SlideTextEditNS_startSliding", "SlideTextEditNS_finishSlidingWithResult",
                              "SlideTextEditNS_finishSlidingWithoutResult"})
            tokens.push_back(kv::NotificationCenter::defaultCenter().addObserver(
                n, field, [this](std::string_view name, const void*) { posted.emplace_back(name); }));
        te->callbackObject = this;
        te->callback = [](void*, void* self, float v) { static_cast<SlideTest*>(self)->reported.push_back(v); };
    }
    void TearDown() override
    {
        for (auto t : tokens)
            kv::NotificationCenter::defaultCenter().removeObserver(t);
    }
    // Starts a slide in the middle of the field and drags to (x, y) in field coordinates.
    std::string dragTo(const std::string& start, double x, double y)
    {
        field->setStringValue(start);
        field->slideMouseDown({40, 10});
        field->slideMouseDragged({x, y});
        return field->stringValue();
    }
    // The text shown after a slide of count steps.
    std::string countOf(const std::string& start, int count)
    {
        field->setStringValue(start);
        field->startAction();
        field->shift(count);
        return field->stringValue();
    }
};

} // namespace

TEST(SlideTables, LogarithmicStepsWalkTheDecadesAndCrossZero)
{
    Autostep3T a3;
    a3.startAt(1);
    const std::pair<int, double> three[] = {{1, 2},     {2, 5},     {3, 10},    {-1, 0.5},   {-2, 0.2},
                                            {-3, 0.1},  {-4, 0.05}, {-5, 0.02}, {-6, -0.01}, {-7, -0.02}};
    for (auto [d, want] : three)
        EXPECT_NEAR(a3.valueAfter(d), want, std::abs(want) * 1e-6) << d;
    Autostep10T a10;
    a10.startAt(1);
    const std::pair<int, double> ten[] = {{1, 1.1}, {10, 2}, {18, 10}, {-1, 0.9}};
    for (auto [d, want] : ten)
        EXPECT_NEAR(a10.valueAfter(d), want, want * 1e-6) << d;
    a3.startAt(3); // the first mantissa not below the start
    EXPECT_EQ(a3.index, 2);
    EXPECT_EQ(a3.valueAfter(0), 5);
    a3.startAt(-40);
    EXPECT_EQ(a3.sign, -1);
    EXPECT_EQ(a3.exponent, 1);
    EXPECT_EQ(a3.valueAfter(0), -50);
}

TEST_F(SlideTest, LinearStepsFormatsAndTheFineButton)
{
    te->isInteger = false;
    te->step = 0.5f;
    EXPECT_EQ(countOf("2.5", 3), "4");
    EXPECT_EQ(countOf("2.5", -1), "2");
    te->format = "%.2f";
    EXPECT_EQ(countOf("2.5", 3), "4.00");
    te->format.clear();
    EXPECT_EQ(countOf("1e-3", 0).find('e') != std::string::npos, true); // "%e" while sliding
    field->impl().fine = true;
    te->isInteger = true;
    te->step = 1;
    EXPECT_EQ(countOf("10", 7), "11");
    EXPECT_EQ(countOf("10", -7), "9");
    field->impl().fine = false;
    // The range clamps, in either order of its ends.
    te->minValue = 20;
    te->maxValue = 0;
    EXPECT_EQ(countOf("18", 5), "20");
    // An empty format shows the value cut toward zero.
    double v = 3.9;
    field->setText("", &v, "");
    EXPECT_EQ(field->stringValue(), "3");
}

TEST_F(SlideTest, ValueListsStepThroughTheirEntries)
{
    static const std::int32_t list[4] = {1, 2, 5, 10};
    te->valueCount = 4;
    te->values = list;
    EXPECT_EQ(countOf("2", 1), "5");
    EXPECT_EQ(countOf("2", 5), "10");
    EXPECT_EQ(countOf("2", -3), "1");
    EXPECT_EQ(countOf("3", 0), "1");  // not in the list
    EXPECT_EQ(countOf("3", -1), "10");
    static const float reals[3] = {0.5f, 1.5f, 2.5f};
    te->isInteger = false;
    te->values = reals;
    te->valueCount = 3;
    EXPECT_EQ(countOf("1.5", 1), "2.5");
}

TEST_F(SlideTest, DraggingStepsEveryThreePointsOutsideAndCancelsSideways)
{
    // Above the field (y < 0 here) counts up, below counts down.
    EXPECT_EQ(dragTo("10", 40, -1), "11");
    EXPECT_EQ(dragTo("10", 40, -3), "12");
    EXPECT_EQ(dragTo("10", 40, -6), "13");
    EXPECT_EQ(dragTo("10", 40, 21), "9");
    // Back inside the field's height: the start value again.
    field->slideMouseDragged({41, 10});
    EXPECT_EQ(field->stringValue(), "10");

    // More than 10 points sideways: the start text returns and is reported once.
    dragTo("10", 40, -6);
    reported.clear();
    field->slideMouseDragged({95, -6});
    EXPECT_EQ(field->stringValue(), "10");
    field->slideMouseDragged({100, -9});
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], 10.0f);
    EXPECT_TRUE(field->impl().cancelled);
    // Coming back resumes the slide.
    field->slideMouseDragged({60, -9});
    EXPECT_FALSE(field->impl().cancelled);
    EXPECT_EQ(field->stringValue(), "14");
}

TEST_F(SlideTest, TheThreeNotificationsFrameEachSlide)
{
    field->setStringValue("10");
    field->slideMouseDown({40, 10});
    field->slideMouseUp();
    EXPECT_EQ(posted, (std::vector<std::string>{"SlideTextEditNS_startSliding",
                                                "SlideTextEditNS_finishSlidingWithoutResult"}));
    posted.clear();
    dragTo("10", 40, -3);
    field->slideMouseUp();
    EXPECT_EQ(posted, (std::vector<std::string>{"SlideTextEditNS_startSliding",
                                                "SlideTextEditNS_finishSlidingWithResult"}));
    posted.clear();
    dragTo("10", 40, -3);
    field->slideMouseDragged({200, -3}); // cancelled
    field->slideMouseUp();
    EXPECT_EQ(posted.back(), "SlideTextEditNS_finishSlidingWithoutResult");
    // A disabled field ignores the mouse.
    posted.clear();
    field->setEnabled(false);
    field->slideMouseDown({40, 10});
    EXPECT_TRUE(posted.empty());
}

TEST_F(SlideTest, WheelTurnsStartFromTheCurrentText)
{
    field->setStringValue("10");
    field->slideWheel(-2); // two notches toward the user
    EXPECT_EQ(field->stringValue(), "12");
    field->slideWheel(-1);
    EXPECT_EQ(field->stringValue(), "13");
    field->slideWheel(0.5); // below one step: the start value shows
    EXPECT_EQ(field->stringValue(), "13");
    te->isLinear = false;
    te->autoStep = true;
    te->autoStepKind = 3;
    te->isInteger = false;
    field->setStringValue("3");
    field->slideWheel(0.5);
    EXPECT_EQ(field->stringValue(), "5");
}

TEST_F(SlideTest, SetupHelpersPrepareUpToFourFields)
{
    SlideTextEdit a, b;
    SlideTextEdit* fields[4] = {&a, nullptr, &b, nullptr};
    const bool ints[4] = {true, false, false, false};
    const double steps[4] = {2, 0, 0.25, 0};
    const vec2<double> ranges[4] = {{0, 10}, {}, {-1, 1}, {}};
    const char* formats[4] = {"%.1f", nullptr, nullptr, nullptr};
    setupSlideTextEdits(fields, ints, steps, ranges, formats, 0, nullptr, nullptr, nullptr);
    EXPECT_TRUE(a.isLinear);
    EXPECT_FALSE(a.autoStep);
    EXPECT_EQ(a.step, 2.0f);
    EXPECT_EQ(a.format, "%.1f");
    EXPECT_EQ(b.step, 0.25f);
    EXPECT_FALSE(b.isInteger);
    EXPECT_EQ(b.maxValue, 1);
    const std::int32_t kinds[4] = {3, 0, 10, 0};
    setupSlideTextEditsInt(fields, ints, kinds, ranges, formats, 0, nullptr, nullptr, nullptr);
    EXPECT_FALSE(a.isLinear);
    EXPECT_TRUE(a.autoStep);
    EXPECT_EQ(a.step, 0.0f);
    EXPECT_EQ(a.autoStepKind, 3);
    EXPECT_EQ(b.autoStepKind, 10);

    // A field bound to another core object no longer owns its own.
    field->setSlideTextEdit(&a);
    EXPECT_EQ(field->slideTextEdit(), &a);
}

TEST(SlideKnob, VariableKnobsKeepTheirPlaceAlongTheBar)
{
    // Horizontal: bar 100 wide, standard knob 20 x 10 at x 40; a 30 x 6 knob.
    const rectT<double> k(40, 5, 20, 10), bar(0, 0, 100, 20);
    const rectT<double> r = variableKnobRect(k, bar, false, 30, 6);
    EXPECT_DOUBLE_EQ(r.s.x, 32);
    EXPECT_DOUBLE_EQ(r.s.y, 8);
    EXPECT_DOUBLE_EQ(r.o.x, (100 - 30) * 40.0 / 80 + 10 - 15 - 1);
    EXPECT_DOUBLE_EQ(r.o.y, 10 - 3 - 1);
    // Vertical: a square of the knob width.
    const rectT<double> v = variableKnobRect(rectT<double>(0, 30, 16, 20), rectT<double>(0, 0, 20, 100), true, 12, 99);
    EXPECT_DOUBLE_EQ(v.s.x, 14);
    EXPECT_DOUBLE_EQ(v.s.y, 14);
}

TEST_F(SlideTest, SlidersDrawTheirKnobAtItsOwnSize)
{
    SlideCellWithVariableNobSizeNS slider(Qt::Horizontal, &window);
    slider.setGeometry(0, 0, 150, 24);
    slider.setRange(0, 100);
    slider.setValue(50);
    const QRectF standard = slider.knobRect();
    slider.setKnobWidth(40);
    slider.setKnobHeight(10);
    const QRectF k = slider.knobRect();
    EXPECT_DOUBLE_EQ(k.width(), 42);
    EXPECT_DOUBLE_EQ(k.height(), 12);
    EXPECT_NEAR(k.center().y(), standard.center().y(), 0.01);
    const QImage shot = slider.grab().toImage();
    EXPECT_EQ(shot.pixelColor(int(k.center().x()), int(k.center().y())), QColor(Qt::white));
}

TEST(SlideNumbers, PlainNumbersAreOneDecimalNumberAndNothingElse)
{
    const std::pair<const char*, bool> cases[] = {
        {"0", true},      {"0.12", true},  {"-3.5", true}, {"+2", true},   {".5", true},   {"7.", true},
        {"4 ", true},     {"", false},     {" 4", false},  {"-", false},   {".", false},   {"1e-3", false},
        {"1,050", false}, {"5,10", false}, {"1 2", false}, {"1.2.3", false}, {"sin(t)", false},
        {"2*x", false},   {"0x10", false}, {"nan", false}, {"inf", false},
    };
    for (auto [text, plain] : cases)
        EXPECT_EQ(isPlainNumber(text), plain) << '"' << text << '"';
}

// A field that slides numbers only leaves a formula as it is: no drag, wheel or
// press replaces it; the press edits the text; a plain number slides as usual.
TEST_F(SlideTest, ANumbersOnlyFieldRefusesToSlideAFormula)
{
    te->numbersOnly = true;
    field->setStringValue("sin(t)");
    EXPECT_TRUE(field->slideRefused());
    field->slideMouseDown({40, 10});
    field->slideMouseDragged({40, -6});
    field->slideMouseUp();
    field->slideWheel(-2);
    EXPECT_EQ(field->stringValue(), "sin(t)");
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(std::count(posted.begin(), posted.end(), "SlideTextEditNS_startSliding"), 0);

    // A real press goes to the text: the caret lands in it, nothing is selected.
    window.show();
    ASSERT_TRUE(qtt::showAndWait(&window));
    QTest::mousePress(field, Qt::LeftButton, {}, QPoint(3, 10));
    QTest::mouseMove(field, QPoint(40, -6));
    QTest::mouseRelease(field, Qt::LeftButton, {}, QPoint(40, -6));
    EXPECT_EQ(field->stringValue(), "sin(t)");
    EXPECT_EQ(field->cursor().shape(), Qt::IBeamCursor);

    // Once it holds a number it slides, with the up-down cursor.
    field->setStringValue("10");
    EXPECT_FALSE(field->slideRefused());
    EXPECT_NE(field->cursor().shape(), Qt::IBeamCursor);
    EXPECT_EQ(dragTo("10", 40, -3), "12");
    field->slideMouseUp();
    EXPECT_EQ(posted.back(), "SlideTextEditNS_finishSlidingWithResult");
    // Without the flag a formula slides like any text (read as 0).
    te->numbersOnly = false;
    EXPECT_EQ(dragTo("sin(t)", 40, -1), "1");
}
