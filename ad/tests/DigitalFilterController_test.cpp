// The digital filter settings panel: defaults, live changes, Cancel, the order list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "ad/DigitalFilterController.h"
#include "foundation/Pref.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

constexpr const char* kName = "DialogSeqImagePlotButterworth";

QWidget* panel()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == kName && w->isVisible())
            return w;
    return nullptr;
}

template <class W>
W* child(const char* name)
{
    QWidget* p = panel();
    return p ? p->findChild<W*>(name) : nullptr;
}

// Runs the steps one after another, each while the panel's loop waits.
void soonSteps(std::vector<std::function<void()>> steps)
{
    auto queue = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
    auto next = std::make_shared<std::size_t>(0);
    auto* timer = new QTimer(kv::qt::testing::testScope());
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (*next >= queue->size()) {
            timer->deleteLater();
            return;
        }
        QWidget* p = panel();
        kv::host::Window* hw = p ? kv::qt::QtWindow::of(p) : nullptr;
        auto* c = hw ? dynamic_cast<windowControllerT*>(hw->owner()) : nullptr;
        if (!c || !c->windowt() || c->windowt()->lastActionSender)
            return;
        (*queue)[(*next)++]();
    });
    timer->start(15);
}

void press(const char* name)
{
    auto* b = child<QPushButton>(name);
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton);
}

void typeText(const char* name, const char* text)
{
    auto* e = child<QLineEdit>(name);
    ASSERT_NE(e, nullptr) << name;
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, text);
}

// Moves a pop-up's choice down by steps with the keyboard, as the user does.
void chooseDown(const char* name, int steps)
{
    auto* p = child<QComboBox>(name);
    ASSERT_NE(p, nullptr) << name;
    p->setFocus();
    for (int i = 0; i < steps; ++i)
        QTest::keyClick(p, Qt::Key_Down);
}

struct FilterPanel : ::testing::Test {
    PrefStore prefs;
    PrefStore* previous = nullptr;
    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        wincNS::installAsDefaultController();
        previous = PrefStore::current();
        PrefStore::setCurrent(&prefs);
    }
    void TearDown() override { PrefStore::setCurrent(previous); }
};

} // namespace

TEST_F(FilterPanel, FreshRecordStartsFromTheDefaultsAndOkStoresThem)
{
    DigitalFilter f;
    f.type = 3;  // Butterworth with no frequency yet
    std::string order, frequency;
    soonSteps({[&] {
        order = child<QLineEdit>("order")->text().toStdString();
        frequency = child<QLineEdit>("frequency")->text().toStdString();
        press("ok");
    }});
    EXPECT_EQ(editDigitalFilter(f, nullptr, {}, nullptr), 0);
    EXPECT_EQ(order, "2");
    EXPECT_EQ(frequency, "2");
    EXPECT_EQ(f.type, 3);
    EXPECT_EQ(f.option, 1);
    for (double p : f.params)
        EXPECT_EQ(p, 2.0);
    EXPECT_EQ(Pref(kv::Value("DigitalFilterK")).value().intValue(), 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Pref(kv::Value(std::string("DigitalFilterParam") + char('0' + i))).value().doubleValue(), 2.0);
}

TEST_F(FilterPanel, CancelAfterLiveChangesGivesTheRecordBack)
{
    DigitalFilter f;
    f.type = 1;
    f.option = 5;  // its own window: its values are taken
    f.params[4] = 0.25;
    f.failed = true;
    int changes = 0;
    std::vector<std::int32_t> seen;
    auto change = [&] {
        ++changes;
        seen.push_back(f.option);
    };
    std::string window;
    soonSteps({[&] {
                   window = child<QLineEdit>("window")->text().toStdString();
                   typeText("window", "9");
               },
               [&] { chooseDown("kind", 2); },  // Butterworth
               [&] { press("cancel"); }});
    EXPECT_EQ(editDigitalFilter(f, nullptr, change, nullptr), 257);
    EXPECT_EQ(window, "5");
    EXPECT_EQ(changes, 3);  // the typed digit and two kinds
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 9);
    EXPECT_EQ(f.type, 1);
    EXPECT_EQ(f.option, 5);
    EXPECT_EQ(f.params[4], 0.25);
    EXPECT_TRUE(f.failed);
}

TEST_F(FilterPanel, AppliedParametersPassThroughSinglePrecision)
{
    DigitalFilter f;
    f.type = 4;
    f.params[1] = 50;
    double applied = 0;
    soonSteps({[&] { typeText("frequency", "0.1"); }, [&] { press("ok"); }});
    EXPECT_EQ(editDigitalFilter(f, nullptr, [&] { applied = f.params[1]; }, nullptr), 0);
    EXPECT_EQ(applied, double(0.1f));
    EXPECT_EQ(f.params[1], double(0.1f));
    EXPECT_NE(f.params[1], 0.1);
}

TEST_F(FilterPanel, OrderListFollowsTheFamily)
{
    DigitalFilter f;
    f.type = 6;
    f.params[1] = 10;
    f.params[3] = 2;  // Haar
    int haarItems = 0, bsplineItems = 0;
    std::string first;
    soonSteps({[&] {
                   haarItems = child<QComboBox>("popupButtonWaveletK")->count();
                   first = child<QComboBox>("popupButtonWaveletK")->itemText(0).toStdString();
                   chooseDown("waveletFamily", 2);  // bspline
               },
               [&] {
                   bsplineItems = child<QComboBox>("popupButtonWaveletK")->count();
                   press("ok");
               }});
    EXPECT_EQ(editDigitalFilter(f, nullptr, {}, nullptr), 0);
    EXPECT_EQ(haarItems, 1);
    EXPECT_EQ(first, "2");
    EXPECT_EQ(bsplineItems, 11);
    EXPECT_EQ(f.params[3], 4);
}

TEST_F(FilterPanel, OnePanelAtATime)
{
    DigitalFilter f, g;
    int inner = -1;
    soonSteps({[&] {
        inner = editDigitalFilter(g, nullptr, {}, nullptr);
        press("cancel");
    }});
    EXPECT_EQ(editDigitalFilter(f, nullptr, {}, nullptr), 257);
    EXPECT_EQ(inner, 256);
}

// A windowed kind (moving average, linear regression, median) starts from a
// window that filters where the record holds none (a pass type, or 0), and OK
// with a window below one point is refused with a sentence in the panel, which
// stays open until the window is one that filters.
TEST_F(FilterPanel, AWindowedKindStartsFromAWindowThatFiltersAndRefusesOneBelowOnePoint)
{
    struct Case {
        const char* what;
        DigitalFilter f;
        int kindSteps;  // down from the record's kind to the median
    };
    DigitalFilter lowPass;
    lowPass.type = 3;  // a Butterworth low pass of its own: k 0
    lowPass.params[1] = 100;
    DigitalFilter medianOfNothing;
    medianOfNothing.type = 7;  // a median with a cutoff kept but a window of 0
    medianOfNothing.params[1] = 100;
    const Case cases[] = {{"from a low pass", lowPass, 4}, {"a median of 0 points", medianOfNothing, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        DigitalFilter f = k.f;
        std::string started, note, noteAfterRefusal;
        bool openAfterRefusal = false;
        std::vector<std::function<void()>> steps;
        if (k.kindSteps)
            steps.push_back([&] { chooseDown("kind", k.kindSteps); });
        steps.push_back([&] {
            started = child<QLineEdit>("window")->text().toStdString();
            typeText("window", "0");
        });
        steps.push_back([&] { press("ok"); });
        steps.push_back([&] {
            openAfterRefusal = panel() != nullptr;
            if (auto* l = child<QLabel>("windowNote"))
                noteAfterRefusal = l->text().toStdString();
            typeText("window", "3");
        });
        steps.push_back([&] {
            if (auto* l = child<QLabel>("windowNote"))
                note = l->text().toStdString();
            press("ok");
        });
        soonSteps(steps);
        EXPECT_EQ(editDigitalFilter(f, nullptr, {}, nullptr), 0);
        EXPECT_EQ(started, "5");
        EXPECT_TRUE(openAfterRefusal);
        EXPECT_EQ(noteAfterRefusal, "The window must hold at least 1 point.");
        EXPECT_EQ(note, "");
        EXPECT_EQ(f.type, 7);
        EXPECT_EQ(f.option, 3);
    }
}

// Leaving a windowed kind for a pass kind, the pass applied is the one the
// pass pop-up shows, whatever window (or refused 0) the window field held; so
// is the pass of a setting opened with a pass kind that names no pass.
TEST_F(FilterPanel, APassKindRunsThePassItsPopUpShows)
{
    struct Case {
        const char* what;
        int type, option;  // the record's own setting
        bool refuseZero;   // 0 typed in the window and refused first
        int kindSteps;     // up from the record's kind
        int passSteps;     // up in the pass pop-up once there
    };
    const Case cases[] = {
        {"median, 0 refused, then Butterworth", 7, 5, true, 4, 0},
        {"median, then FFT", 7, 9, false, 3, 0},
        {"moving average, then Bessel, high pass chosen", 1, 7, false, -4, 1},
        {"Butterworth that names no pass", 3, 5, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DigitalFilter f;
        f.type = c.type;
        f.option = c.option;
        f.params[0] = 2;
        f.params[1] = 100;
        DigitalFilter applied;
        int shown = -1;
        std::vector<std::function<void()>> steps;
        if (c.refuseZero) {
            steps.push_back([&] { typeText("window", "0"); });
            steps.push_back([&] { press("ok"); });
        }
        if (c.kindSteps)
            steps.push_back([&] {
                auto* kind = child<QComboBox>("kind");
                kind->setFocus();
                for (int i = 0; i < std::abs(c.kindSteps); ++i)
                    QTest::keyClick(kind, c.kindSteps > 0 ? Qt::Key_Up : Qt::Key_Down);
            });
        if (c.passSteps)
            steps.push_back([&] {
                auto* pass = child<QComboBox>("passType");
                pass->setFocus();
                for (int i = 0; i < c.passSteps; ++i)
                    QTest::keyClick(pass, Qt::Key_Up);
            });
        steps.push_back([&] {
            shown = child<QComboBox>("passType")->currentIndex();
            press("ok");
        });
        soonSteps(steps);
        EXPECT_EQ(editDigitalFilter(f, nullptr, [&] { applied = f; }, nullptr), 0);
        ASSERT_GE(shown, 0);
        EXPECT_EQ(f.option, shown);
        EXPECT_GE(f.type, 3);
        EXPECT_LE(f.type, 6);
        if (c.kindSteps)
            EXPECT_EQ(applied.option, shown);  // the live change ran it too
    }
}

// The cut-off fields show the frequencies the filter uses, not one digit of them.
TEST_F(FilterPanel, TheCutOffFieldsShowTheFrequenciesAsUsed)
{
    struct Case {
        double p1, p2;
        const char* first;
        const char* second;
    };
    for (const Case& k : {Case{150, 2500, "150", "2500"}, Case{0.35, 12.5, "0.35", "12.5"}}) {
        DigitalFilter f;
        f.type = 3;
        f.params[0] = 2;
        f.params[1] = k.p1;
        f.params[2] = k.p2;
        std::string first, second;
        soonSteps({[&] {
            first = child<QLineEdit>("frequency")->text().toStdString();
            QWidget* p = panel();
            for (QLineEdit* e : p->findChildren<QLineEdit*>()) {
                if (e->property("tag").toInt() == 11)
                    second = e->text().toStdString();
            }
            press("cancel");
        }});
        editDigitalFilter(f, nullptr, {}, nullptr);
        EXPECT_EQ(first, k.first);
        EXPECT_EQ(second, k.second);
    }
}
