// The spine classifier: class lists, examples, training with FANN, the
// ".nssc" file and the directory of classifier files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "neuron/ns/src/model/nsspines-classifier.h"
#include "nsTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

// Owns one classifier for the length of a test. The destructor hands over the address of sc, not
// its value, so a test may swap sc or delete it early and the destructor works on whatever is left
// there. Pass it by reference: a copy would hold the same pointer, and both destructors would
// delete it.
struct Classifier {
    NsSpinesClassifier* sc = nullptr;
    explicit Classifier(const char* classes = nullptr, const char* name = "test")
    {
        // Without a class list the plain constructor function is used. The result is checked with
        // EXPECT because gtest's fatal assertions cannot be used in a constructor; a failure is
        // recorded and the test goes on.
        EXPECT_EQ(classes ? ns_spines_classifier_new_with_classes(&sc, name, classes) : ns_spines_classifier_new(&sc, name), 0u);
    }
    ~Classifier() { ns_spines_classifier_delete(&sc); }
    std::vector<std::pair<std::string, nsint32>> classes() const
    {
        // Pairs of name and value in list order, so comparing two of these vectors checks order
        // and numbering as well as content.
        std::vector<std::pair<std::string, nsint32>> out;
        for (nsspinesclass c = ns_spines_classifier_classes_begin(sc); c != ns_spines_classifier_classes_end(sc);
             c = ns_list_iter_next(c))
            out.emplace_back(ns_spines_class_name(c), ns_spines_class_value(c));
        return out;
    }
};

using Classes = std::vector<std::pair<std::string, nsint32>>;

TEST(SpinesClassifier, ClassTextsCutAtCommas)
{
    struct Case {
        const char* text;
        Classes classes;
        // Expected answer of the separate text check: 0 for a usable list, 1 when no class is
        // left, 2 when a name occurs twice.
        nsint check;
    };
    // Blanks around a name are trimmed and blanks inside it become a hyphen. A part holding only
    // blanks is dropped without using up a number, so b is 2 in the second case. A comma directly
    // after a comma is not a separator but starts the next name, which gives ",b".
    const Case cases[] = {
        {" stubby , thin,mushroom ", {{"stubby", 1}, {"thin", 2}, {"mushroom", 3}}, 0},
        {"a,   ,b", {{"a", 1}, {"b", 2}}, 0},
        {"a,,b", {{"a", 1}, {",b", 2}}, 0},
        {"long neck,x", {{"long-neck", 1}, {"x", 2}}, 0},
        {"a, b, a", {{"a", 1}, {"b", 2}, {"a", 3}}, 2},
        {"  , ,  ", {}, 1},
    };
    for (const Case& c : cases) {
        // The fixture expects creation to succeed for every text, even those the check rejects:
        // "a, b, a" still builds three classes. Refusing such a list is therefore up to whoever
        // calls the check.
        Classifier k(c.text);
        EXPECT_EQ(k.classes(), c.classes) << c.text;
        EXPECT_EQ(ns_spines_classifier_check_class_text(c.text), c.check) << c.text;
    }
    Classifier k("ab, abcdef");
    EXPECT_EQ(ns_spines_classifier_max_class_name_length(k.sc), 6u);
    NsString names;
    ns_string_construct(&names);
    // The names come back joined by a comma and a blank, in the form the constructor accepts.
    ASSERT_EQ(ns_spines_classifier_class_names(k.sc, &names), 0u);
    EXPECT_STREQ(ns_string_get(&names), "ab, abcdef");
    ns_string_destruct(&names);
    // Class values start at 1, so with two classes both 0 and 3 lie outside and give the text N/A
    // instead of a null pointer.
    EXPECT_STREQ(ns_spines_classifier_class_name_of(k.sc, 2), "abcdef");
    EXPECT_STREQ(ns_spines_classifier_class_name_of(k.sc, 3), "N/A");
    EXPECT_STREQ(ns_spines_classifier_class_name_of(k.sc, 0), "N/A");
}

TEST(SpinesClassifier, BlankNamesGetAGeneratedOne)
{
    Classifier k(nullptr, "   ");
    const std::string name = ns_spines_classifier_get_name(k.sc);
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // prefix is 17 characters long, so the size check below demands that something follows it.
    EXPECT_EQ(name.rfind("Spine Classifier ", 0), 0u) << name;
    EXPECT_GT(name.size(), 17u);
}

TEST(SpinesClassifier, OutputToClassTakesTheFirstLargest)
{
    // The two 0.7 values tie at indices 1 and 2. The earlier one wins, and index 1 is class 2
    // because classes count from 1. The classifier argument is null here, so the answer has to
    // come from the outputs alone.
    const nsfloat out[] = {0.2f, 0.7f, 0.7f};
    EXPECT_EQ(ns_spines_classifier_output_to_class(nullptr, out, 3), 2);
}

TEST(SpinesClassifier, FileRoundTripsClassesAndExamples)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("c.nssc");
    Classifier k("stubby, thin, mushroom");
    k.sc->method = NS_SPINES_CLASSIFIER_BULK;
    // Seven inputs per example and one output per class. The second example has its 1 at the last
    // output, so it stands for the third class, mushroom.
    const nsfloat in0[7] = {0.5f, 0.25f, 1, 0.75f, 1.125f, 0.625f, -12.5f}, in1[7] = {1, 2, -1, 3, 4, 5, 6};
    const nsfloat out0[3] = {1, 0, 0}, out1[3] = {0, 0, 1};
    ASSERT_EQ(ns_spines_classifier_add_example(k.sc, in0, 7, out0, 3), 0u);
    ASSERT_EQ(ns_spines_classifier_add_example(k.sc, in1, 7, out1, 3), 0u);
    EXPECT_EQ(ns_spines_classifier_num_examples(k.sc), 2u);
    ASSERT_EQ(ns_spines_classifier_write(k.sc, path.c_str()), 0u);
    const std::string text = nstest::readText(path);
    for (const char* group : {"[name]", "[classes]", "[training]", "[data0]", "[data1]"})
        EXPECT_NE(text.find(group), std::string::npos) << group;
    // Inputs and outputs are numbered from 0: seven inputs end at i6 and three outputs at o2, so
    // i7 must not appear.
    EXPECT_NE(text.find("i6="), std::string::npos);
    EXPECT_NE(text.find("o2="), std::string::npos);
    EXPECT_EQ(text.find("i7="), std::string::npos);

    NsSpinesClassifier* back = nullptr;
    ASSERT_EQ(ns_spines_classifier_new_from_file(&back, path.c_str()), 0u);
    EXPECT_STREQ(ns_spines_classifier_get_name(back), "test");
    EXPECT_EQ(back->method, NS_SPINES_CLASSIFIER_BULK);
    Classifier view;
    std::swap(view.sc, back);
    EXPECT_EQ(view.classes(), (Classes{{"stubby", 1}, {"thin", 2}, {"mushroom", 3}}));
    ASSERT_EQ(ns_spines_classifier_num_examples(view.sc), 2u);
    // The buffers must have room for the seven inputs and three outputs of the stored examples,
    // since the call is given no sizes.
    nsfloat in[7], out[3];
    ASSERT_EQ(ns_spines_classifier_get_example(view.sc, 0, in, out), 0u);
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(in[i], in0[i], 1e-6);
    ASSERT_EQ(ns_spines_classifier_get_example(view.sc, 1, in, out), 0u);
    EXPECT_EQ(out[2], 1.0f);
    // Deleting a classifier read from a file writes it back there.
    std::filesystem::remove(path);
    // The file was removed just before, so finding it afterwards proves that the delete wrote it.
    // The temporary folder is declared first and therefore outlives the classifiers.
    EXPECT_EQ(ns_spines_classifier_delete(&view.sc), 0u);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(SpinesClassifier, MalformedFilesAreRefused)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("bad.nssc");
    // Two classes, matching the two outputs of the example text below. Each case departs from this
    // pattern in one respect, so a refusal can be traced to a single rule.
    const std::string head = "[name]\nvalue=x\n[classes]\na=1\nb=2\n[training]\nmethod=0\n";
    const std::string example = "i0=1.0\ni1=2.0\no0=1.0\no1=0.0\n";
    const std::string cases[] = {
        head + "[data0]\n" + example + "[data2]\n" + example,            // numbers not 0..N-1
        head + "[data0]\n" + example + "[data1]\n" + example + "i7=1.0\n",  // more inputs than the others
        head + "[data0]\ni0=1.0\ni2=1.0\no0=1.0\no1=0.0\n",                // an input number past the count
        "[name]\nvalue=x\n[classes]\na=1\nb=3\n[training]\nmethod=0\n",   // values not exactly 1..N
        "[name]\nvalue=x\n[classes]\na=0\nb=1\n[training]\nmethod=0\n",
        "[name]\nvalue=x\n[classes]\na=1\nb=1\n[training]\nmethod=0\n",   // a value twice
        "[name]\nvalue=x\n[classes]\na=1\n[training]\nmethod=2\n",        // no such method
        "[classes]\na=1\n[training]\nmethod=0\n",                         // no name
    };
    for (const std::string& text : cases) {
        nstest::writeText(path, text);
        NsSpinesClassifier* sc = nullptr;
        // Only the code part of the error is compared. The pointer starts as null and must still
        // be null after a refusal, so a caller has nothing to delete.
        EXPECT_EQ(ns_error_code(ns_spines_classifier_new_from_file(&sc, path.c_str())), NS_ERROR_INVAL) << text;
        EXPECT_EQ(sc, nullptr);
    }
    // A classifier without examples reads; its classes come sorted by value.
    nstest::writeText(path, "[name]\nvalue=x\n[classes]\nb=2\na=1\n[training]\nmethod=0\n");
    // Reads into an existing classifier instead of creating one from the file. The file names b
    // before a, and the expected order shows that the values decide.
    Classifier k;
    ASSERT_EQ(ns_spines_classifier_read(k.sc, path.c_str()), 0u);
    EXPECT_EQ(k.classes(), (Classes{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(ns_spines_classifier_num_examples(k.sc), 0u);
}

TEST(SpinesClassifier, DeletingReportsAFailedSave)
{
    Classifier k("a, b");
    const nsfloat in[7] = {}, out[2] = {1, 0};
    ASSERT_EQ(ns_spines_classifier_add_example(k.sc, in, 7, out, 2), 0u);
    // The folder does not exist, so the save made during deletion has to fail.
    ASSERT_EQ(ns_spines_classifier_set_file(k.sc, "/nonexistent-folder/x.nssc"), 0u);
    // The failure is reported, yet the classifier is gone and its pointer cleared. A caller cannot
    // retry the save after this call.
    EXPECT_NE(ns_spines_classifier_delete(&k.sc), 0u);
    EXPECT_EQ(k.sc, nullptr);
}

TEST(SpinesClassifier, LearnsXorAndClassifiesAutomaticSpines)
{
    // FANN's own smoke test: XOR, given as two classes of the output. The
    // network starts from weights the library draws at random (it seeds itself
    // from the system), and now and then 200 epochs of bulk training from such
    // a start end in a local minimum: a fresh classifier is trained again, as
    // its user would, up to five times.
    const nsfloat inputs[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    int right = 0;
    std::string text;
    // Stops as soon as all four inputs are classified correctly. Both right and text keep the
    // values of the last attempt, which is the one checked after the loop.
    for (int attempt = 0; attempt < 5 && right < 4; ++attempt) {
        nstest::PrintedText printed;
        Classifier k("off, on");
        k.sc->method = NS_SPINES_CLASSIFIER_BULK;
        // Starts as true so that the false expected below must have been written by the call.
        // Classifying without examples is no error: it returns 0 and reports that nothing was
        // classified.
        nsboolean classified = NS_TRUE;
        nsfloat out[2];
        ASSERT_EQ(ns_spines_classifier_classify(k.sc, inputs[0], 2, out, 2, &classified, nullptr), 0u);
        EXPECT_FALSE(classified);
        // Eight rounds over the four inputs give 32 examples.
        for (int repeat = 0; repeat < 8; ++repeat)
            for (const auto& in : inputs) {
                // The signs differ exactly when XOR is on: for {-1, 1} this is false != true. The
                // target then has its 1 in the second output, the class "on", and otherwise in the
                // first, "off".
                const bool on = (in[0] > 0) != (in[1] > 0);
                const nsfloat target[2] = {on ? 0.0f : 1.0f, on ? 1.0f : 0.0f};
                ASSERT_EQ(ns_spines_classifier_add_example(k.sc, in, 2, target, 2), 0u);
            }
        right = 0;
        for (const auto& in : inputs) {
            // No training call stands between adding the examples and this one; classifying uses
            // them as they are.
            ASSERT_EQ(ns_spines_classifier_classify(k.sc, in, 2, out, 2, &classified, nullptr), 0u);
            EXPECT_TRUE(classified);
            // Adds 1 for each input whose class, counted from 1, is the expected one, so 4 means
            // all correct.
            right += ns_spines_classifier_output_to_class(k.sc, out, 2) == ((in[0] > 0) != (in[1] > 0) ? 2 : 1);
        }
        text = printed.take();
    }
    EXPECT_EQ(right, 4);
    EXPECT_NE(text.find("Bulk Training. Max epochs      200. Desired error: 0.0001000000."), std::string::npos);
    EXPECT_NE(text.find("Input layer                          :   2 neurons, 1 bias"), std::string::npos);
    EXPECT_NE(text.find("MSE: "), std::string::npos);

    // Removing the one example of a classifier leaves no data to classify with.
    Classifier one("a, b");
    const nsfloat in7[7] = {}, o[2] = {1, 0};
    ASSERT_EQ(ns_spines_classifier_add_example(one.sc, in7, 7, o, 2), 0u);
    // Index 5 lies past the only example, which has index 0, and still the count drops to 0.
    ASSERT_EQ(ns_spines_classifier_remove_example(one.sc, 5), 0u);
    EXPECT_EQ(ns_spines_classifier_num_examples(one.sc), 0u);

    NsModel model;
    ns_model_construct(&model);
    nsspine a, manual;
    ns_model_new_spine(&model, &a);
    ns_model_new_spine(&model, &manual);
    // Both spines start with type 2 and differ only in is_auto. With no examples to learn from,
    // classifying resets the automatic spine to type 0 and leaves the manual one alone.
    ns_spine(a)->is_auto = 1;
    ns_spine(a)->type = 2;
    ns_spine(manual)->type = 2;
    ASSERT_EQ(ns_model_classify_spines(&model, one.sc, nullptr), 0u);
    EXPECT_EQ(ns_spine_get_type(a), 0);
    EXPECT_EQ(ns_spine_get_type(manual), 2);
    // Typed, selected, automatic spines become examples of their class.
    ns_spine(a)->type = 2;
    ns_spine(a)->is_selected = 1;
    ns_spine(manual)->is_selected = 1;
    // Both selected spines have a type at this point, so none counts as unclassified.
    EXPECT_FALSE(ns_model_spines_selected_unclassified(&model));
    ASSERT_EQ(ns_model_spines_add_selected_to_classifier(&model, one.sc), 0u);
    // Two spines are selected but only the automatic one is taken, hence one example. Its type 2
    // becomes a 1 in the second output.
    EXPECT_EQ(ns_spines_classifier_num_examples(one.sc), 1u);
    nsfloat in[7], target[2];
    ASSERT_EQ(ns_spines_classifier_get_example(one.sc, 0, in, target), 0u);
    EXPECT_EQ(target[1], 1.0f);
    EXPECT_EQ(in[2], -1.0f);  // no neck
    ns_model_destruct(&model);
}

TEST(SpinesClassifier, DirectoryListsClassifiersByPath)
{
    kdtest::TempFolder dir;
    // Kept to check at the end that working on the directory leaves the process in the folder it
    // started from.
    const std::string cwd = std::filesystem::current_path().string();
    NsSpinesClassifierDir d;
    ns_spines_classifier_dir_construct(&d);
    ASSERT_EQ(ns_spines_classifier_read_dir(&d, dir.dir().c_str()), 0u);
    EXPECT_EQ(ns_spines_classifier_dir_size(&d), 0u);
    // Starts as false so that the true expected after the call must come from it.
    nsboolean free = NS_FALSE;
    ASSERT_EQ(ns_spines_classifier_dir_is_free(&d, "My spines #1", &free), 0u);
    EXPECT_TRUE(free);
    Classifier k("a, b", "My spines #1");
    nsspinesclassifierentry e;
    ASSERT_EQ(ns_spines_classifier_dir_add(&d, k.sc, NS_TRUE, &e), 0u);
    // The file name is made from the classifier's name: the blank and the # each become an
    // underscore, which puts two in front of the 1.
    EXPECT_TRUE(std::filesystem::exists(dir.path("My_spines__1.nssc")));
    ASSERT_EQ(ns_spines_classifier_dir_is_free(&d, "My spines #1", &free), 0u);
    EXPECT_FALSE(free);
    // Neither new file may be listed: the first has a name but the wrong extension, the second the
    // right extension but no name. The size staying at 1 also shows that reading again does not
    // list the known classifier twice.
    nstest::writeText(dir.path("other.txt"), "[name]\nvalue=no\n");
    nstest::writeText(dir.path("nameless.nssc"), "[classes]\na=1\n");
    ASSERT_EQ(ns_spines_classifier_read_dir(&d, dir.dir().c_str()), 0u);
    ASSERT_EQ(ns_spines_classifier_dir_size(&d), 1u);
    // Looked up afresh by name, since the list has been read again since the entry was added.
    e = ns_spines_classifier_dir_find(&d, "My spines #1");
    ASSERT_NE(e, ns_spines_classifier_dir_end(&d));
    EXPECT_EQ(std::string(ns_spines_classifier_dir_path(&d, e)), dir.path("My_spines__1.nssc"));
    EXPECT_EQ(std::filesystem::current_path().string(), cwd);
    // The mark is set on the entry itself. Removing marked entries takes them off the list and
    // also deletes their files from disk.
    reinterpret_cast<NsSpinesClassifierEntry*>(ns_list_iter_get_object(e))->marked = 1;
    ns_spines_classifier_dir_remove_marked(&d);
    EXPECT_EQ(ns_spines_classifier_dir_size(&d), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.path("My_spines__1.nssc")));
    ns_spines_classifier_dir_destruct(&d);
}

} // namespace
