// The spine classifier dialogs on the offscreen host: the ratio page, making,
// refusing and deleting classifiers in the classifier folder, Cancel taking
// back what the run created, the editor's examples and view size, and the
// schematic spine.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/wincNS.h"
#include "neuron/app/spineClassifierDialog.h"
#include "neuron/ns/src/model/nsspines-classifier.h"
#include "neuron/tests/dialogTestSupport.h"
#include "platform/alertHost.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

using nstest::press;
using nstest::steps;
using nstest::tagged;
using nstest::typeInto;

// Pins two pure helpers without opening a dialog: which names may become classifier files, and how
// the view size moves by a step.
TEST(SpineClassifierDialog, NamesAndViewSizes)
{
    struct Name {
        const char* name;
        bool ok;
    };
    // Path-like names are refused together with the empty one and the one with a leading dot,
    // while a space inside a name is fine.
    for (const Name& n : {Name{"mushrooms", true}, Name{"a b", true}, Name{"", false}, Name{"../x", false},
                          Name{"a/b", false}, Name{".hidden", false}})
        EXPECT_EQ(spine_classifier_name_acceptable(n.name), n.ok) << n.name;
    // The explicit length of 3 keeps the zero byte inside the string. Built from the bare literal,
    // the string would end at "a" and the embedded zero would go untested.
    EXPECT_FALSE(spine_classifier_name_acceptable(std::string("a\0b", 3)));
    // The size stays within 1 to 6: a step down from 1 and a step up from 6 change nothing, while
    // 3 with a step of +1 gives 4.
    EXPECT_EQ(spine_classifier_view_size_step(1, -1), 1);
    EXPECT_EQ(spine_classifier_view_size_step(6, 1), 6);
    EXPECT_EQ(spine_classifier_view_size_step(3, 1), 4);
}

// Draws one spine into an image and samples single pixels, so the limits of 100 and 200 leave room
// for smoothed edges between dark ground and light shape.
TEST(SpineClassifierDialog, TheSchematicDrawsTheHeadOverTheDendrite)
{
    QImage image(200, 200, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        kv::QtImageCanvas canvas(image);
        // Head 1 µm, neck 0.3 µm, length 1.5 µm, base 0.5 µm in a 3 µm view: 66.7 px per µm.
        const float a[7] = {1.0f, 0.3f, 0, 1.5f, 0, 0.5f, 45};
        // The canvas lives in its own block, so it is destroyed before the pixels of the image are
        // read below.
        draw_spine_schematic(canvas, "mushroom", 200, 200, a, 3);
    }
    const auto grey = [&](int x, int y) { return qGray(image.pixel(x, y)); };
    EXPECT_LT(grey(10, 20), 100);         // the dark ground
    EXPECT_GT(grey(100, 195), 200);       // the dendrite band
    // With a height of 200, 0.9 h is row 180. The 1.5 µm length is 100 px, which puts the top of
    // the head at row 80, and 33 px further down, row 113, is about the middle of the 67 px wide
    // head.
    EXPECT_GT(grey(100, 180 - 100 + 33), 200);  // inside the head (top at 0.9 h - 1.5 µm)
    // The head spans about columns 67 to 133 around the middle column 100, so column 40 lies
    // clearly outside it.
    EXPECT_LT(grey(40, 90), 100);         // beside the head
}

// Gives each test an empty classifier folder and an alert host that records messages instead of
// showing them. The alert host, the dialog controller and the active classifier belong to the
// process, so what one test leaves there must not reach the next.
class SpineClassifierRun : public kdtest::TempFolderTest {
protected:
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    kv::AlertHost* keptAlerts = nullptr;
    std::string folder;
    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        wincNS::installAsDefaultController();
        // setCurrent hands back the host that was installed before, and TearDown puts it back.
        keptAlerts = kv::AlertHost::setCurrent(&alerts);
        alerts.setEcho(false);
        // The recorder is shared by the tests of the process. Without clearing it, the exact
        // message counts checked below would include earlier alerts.
        alerts.clear();
        folder = path("classifiers");
        std::filesystem::create_directory(folder);
    }
    void TearDown() override
    {
        // A run closed with OK leaves its classifier active after the dialog has gone. It is
        // deleted first and the pointer then reset, so the next test starts with none.
        ns_spines_classifier_delete_current();
        ns_spines_classifier_set_current(nullptr);
        kv::AlertHost::setCurrent(keptAlerts);
    }
    // Returns the message texts in the order they were raised since SetUp, across all runs of one
    // test.
    std::vector<std::string> messages()
    {
        std::vector<std::string> m;
        for (const auto& r : alerts.records())
            m.push_back(r.request.message);
        return m;
    }
    // A classifier file with two classes and the given number of examples.
    void writeClassifier(const char* name, int examples)
    {
        NsSpinesClassifier* sc = nullptr;
        ASSERT_EQ(ns_spines_classifier_new_with_classes(&sc, name, "thin, stubby"), NS_NO_ERROR);
        for (int i = 0; i < examples; ++i) {
            // The first value grows by 0.1 with the index, which makes the examples
            // distinguishable: example 0 has 0.5 and example 1 has 0.6, the number the editor test
            // looks for.
            const nsfloat in[7] = {0.5f + 0.1f * nsfloat(i), 0.2f, 0, 1, 0, 0.4f, 30};
            // One output per class, with 1 for the class the example belongs to: even indexes are
            // "thin", odd ones "stubby".
            const nsfloat out[2] = {i % 2 ? 0.0f : 1.0f, i % 2 ? 1.0f : 0.0f};
            ASSERT_EQ(ns_spines_classifier_add_example(sc, in, 7, out, 2), NS_NO_ERROR);
        }
        // The dialog is given the folder, so the classifier has to be there as a file before the
        // run starts. The copy in memory is not needed after that.
        ASSERT_EQ(ns_spines_classifier_write(sc, (folder + "/" + name + ".nssc").c_str()), NS_NO_ERROR);
        ns_spines_classifier_delete(&sc);
    }
};

constexpr const char* kMain = "SPINE_CLASSIFIER";
constexpr const char* kNew = "NEW_SPINE_CLASSIFIER";
constexpr const char* kEditor = "SPINE_CLASSIFIER_EDITOR";

std::string field(const char* dialog, int tag)
{
    if (auto* e = tagged<QLineEdit>(dialog, tag))
        return e->text().toStdString();
    if (auto* l = tagged<QLabel>(dialog, tag))
        return l->text().toStdString();
    return "<none>";
}

TEST_F(SpineClassifierRun, RatiosAndATrainableClassifierAreAskedFor)
{
    // The steps are handed over before the run, because the call that opens the dialog returns
    // only when the dialog closes. The typed 9 must be gone after button 4 has restored the
    // ratios.
    steps({[&] { typeInto(kMain, 1030, "9"); },
           [&] { press(kMain, 4); },  // the default ratios
           [&] {
               EXPECT_EQ(field(kMain, 1030), "1.100");
               EXPECT_EQ(field(kMain, 1120), "2.500");
               EXPECT_EQ(field(kMain, 1031), "0.350");
               press(kMain, 1117);
           },
           [&] { press(kMain, 1); },  // no classifier to use: the dialog stays
           [&] { press(kMain, 2); }});
    EXPECT_FALSE(run_spine_classifier_dialog(nullptr, nullptr, folder));
    EXPECT_EQ(messages(), std::vector<std::string>{"Please create or select a trainable classifier."});
}

// Three refusals, each leaving the new-classifier dialog open for the next try, then a name that
// is accepted, then Cancel in the main dialog.
TEST_F(SpineClassifierRun, NewClassifiersAreCheckedAndCancelTakesThemBack)
{
    writeClassifier("kept", 0);
    steps({[&] { press(kMain, 1117); },
           [&] { press(kMain, 1084); },
           [&] { typeInto(kNew, 1128, "fresh"); },
           [&] { typeInto(kNew, 1127, "thin, thin"); },
           [&] { press(kNew, 1); },
           [&] { typeInto(kNew, 1127, "thin, stubby"); },
           [&] { typeInto(kNew, 1128, "kept"); },
           [&] { press(kNew, 1); },
           [&] { typeInto(kNew, 1128, "../escape"); },
           [&] { press(kNew, 1); },
           [&] { typeInto(kNew, 1128, "fresh"); },
           [&] { press(kNew, 1); },
           [&] {
               EXPECT_EQ(field(kMain, 1129), "fresh");
               EXPECT_EQ(tagged<QComboBox>(kMain, 1139)->count(), 2);
               // The file is written as soon as the new classifier is accepted, not at OK. That is
               // why Cancel has something to remove, as checked after the run.
               EXPECT_TRUE(std::filesystem::exists(folder + "/fresh.nssc"));
               press(kMain, 2);
           }});
    EXPECT_FALSE(run_spine_classifier_dialog(nullptr, nullptr, folder));
    const auto m = messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0], "Duplicate class names found. Please make sure\neach class name is unique.");
    EXPECT_EQ(m[1], "A classifier named \"kept\" already exists.\nPlease try a different name.");
    // rfind with position 0 matches at the start of the string alone, so this compares the
    // beginning of the message and leaves the rest of its wording open.
    EXPECT_EQ(m[2].rfind("A classifier name must not", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder + "/fresh.nssc"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/kept.nssc"));
    // Joined to the classifier folder, "../escape" would name a file one level up, so that is
    // where this looks.
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.nssc"));
}

TEST_F(SpineClassifierRun, TheActiveClassifierIsKeptAndOthersDeleteAfterYes)
{
    writeClassifier("alpha", 2);
    writeClassifier("beta", 0);
    // OK with "use classifier": the first one becomes the one in use.
    steps({[&] { press(kMain, 1117); }, [&] { press(kMain, 1); }});
    EXPECT_TRUE(run_spine_classifier_dialog(nullptr, nullptr, folder));
    ASSERT_NE(ns_spines_classifier_get_current(), nullptr);
    EXPECT_STREQ(ns_spines_classifier_get_name(ns_spines_classifier_get_current()), "alpha");

    // The answer is queued before the run, since the question is asked while the test is still
    // inside the dialog call.
    alerts.pushResponse(kv::kAlertFirstButtonReturn);  // Yes to deleting beta
    steps({[&] { press(kMain, 1086); },
           [&] {
               QComboBox* c = tagged<QComboBox>(kMain, 1139);
               c->setCurrentIndex(1);
               // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the
               // signal is sent by hand to make the dialog follow the selection.
               Q_EMIT c->activated(1);
           },
           [&] { EXPECT_EQ(field(kMain, 1129), "beta"); },
           [&] { press(kMain, 1086); },
           [&] { press(kMain, 2); }});
    // Cancel returns false, yet the confirmed deletion of beta stands: Cancel takes back created
    // classifiers, not deleted ones.
    EXPECT_FALSE(run_spine_classifier_dialog(nullptr, nullptr, folder));
    const auto m = messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], "Can't delete classifier \"alpha\" since it is currently active.");
    EXPECT_EQ(m[1], "Are you sure you want to delete classifier \"beta\"?");
    EXPECT_FALSE(std::filesystem::exists(folder + "/beta.nssc"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/alpha.nssc"));
}

TEST_F(SpineClassifierRun, TheEditorStepsThroughExamplesAndClosesWithTheLast)
{
    writeClassifier("alpha", 2);
    steps({[&] { press(kMain, 1117); },
           [&] { press(kMain, 1085); },
           [&] {
               EXPECT_EQ(field(kEditor, 1144), "1 of 2");
               // The bytes C2 B5 are the micro sign in UTF-8, spelled out so the text does not
               // depend on the source file's encoding.
               EXPECT_EQ(field(kEditor, 1147), "View: 3.0 \xC2\xB5m x 3.0 \xC2\xB5m");
               // The view draws the example: dark ground, light dendrite band.
               const QImage shown = tagged<QWidget>(kEditor, 1141)->grab().toImage();
               EXPECT_LT(qGray(shown.pixel(5, 5)), 100);
               EXPECT_GT(qGray(shown.pixel(shown.width() / 2, shown.height() - 3)), 200);
               press(kEditor, 1087);
           },
           [&] { press(kEditor, 1087); },  // beyond the last: nothing
           [&] {
               EXPECT_EQ(field(kEditor, 1144), "2 of 2");
               EXPECT_EQ(field(kEditor, 1143), "0.600000 \xC2\xB5m");
               // First of three presses of the button that shrinks the view. From 3.0 they lead to
               // 2.0, 1.0 and again 1.0, because the size stops at its lower end.
               press(kEditor, 1088);
           },
           [&] { press(kEditor, 1088); },
           [&] { press(kEditor, 1088); },
           [&] {
               EXPECT_EQ(field(kEditor, 1147), "View: 1.0 \xC2\xB5m x 1.0 \xC2\xB5m");
               // Deletes the example shown. It was the second of two, so the editor falls back to
               // the remaining one and counts "1 of 1".
               press(kEditor, 1142);
           },
           [&] {
               EXPECT_EQ(field(kEditor, 1144), "1 of 1");
               press(kEditor, 1142);  // the only example: the editor closes
           },
           [&] {
               EXPECT_EQ(nstest::dialog(kEditor), nullptr);
               // The main dialog's example count has followed the deletions down to 0.
               EXPECT_EQ(field(kMain, 1135), "0");
               press(kMain, 2);
           }});
    EXPECT_FALSE(run_spine_classifier_dialog(nullptr, nullptr, folder));
}

} // namespace
