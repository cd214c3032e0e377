/*
 * Runs the modal dialog that sorts spines either by three ratio limits or by a trained classifier,
 * with nested dialogs to create a classifier and to edit its examples. One Run object holds the
 * state: a working copy of the settings, the listing of the classifier folder and the chosen
 * classifier, which may be the very object the library is using. The main loop hands each
 * control's tag to both ratioCommand and classifierCommand. Apply changes the model at once,
 * whereas a change of classifier takes effect only after OK. The editor's picture is painted by a
 * callback that reads the Run's current example.
 */
#include "neuron/app/spineClassifierDialog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/stringf.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/modal_dialog.h"
#include "neuron/ns/src/model/nsspines-classifier.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsstring.h"
#include "platform/canvas.h"

namespace {

constexpr nsuint32 kInfo = 64, kWarning = 48, kCritical = 16, kYesNo = 4;
constexpr int kYes = 6, kNo = 7;

// The ratio fields and buttons, the classifier controls.
constexpr long kNeckRatio = 1030, kThinRatio = 1120, kMushroomSize = 1031, kApply = 3, kDefaults = 4;
constexpr long kUse = 1117, kCombo = 1139, kNew = 1084, kEdit = 1085, kDelete = 1086;
constexpr long kName = 1129, kClasses = 1130, kExamples = 1135;
// The controls greyed out together while the ratios are in use; kUse is not among them, or the
// classifier could not be switched on again.
constexpr long kClassifierControls[] = {1139, 1084, 1086, 1085, 1131, 1132, 1133, 1129, 1130, 1134, 1135};
// The editor's controls.
constexpr long kFirst = 1084, kLast = 1085, kPrevious = 1086, kNext = 1087, kSmaller = 1088, kLarger = 1089;
// Some editor tags repeat those of the main dialog: 1084 is kNew there and kFirst here. Each
// dialog has its own loop and dispatcher, so a tag must not be passed from one to the other.
constexpr long kRemove = 1142, kClassCombo = 1146, kNumber = 1144, kView = 1141, kViewSize = 1147;
// Pairs of a text field and the index of the feature it shows: {1068, 5} puts input[5] into field
// 1068.
constexpr long kAttributeFields[][2] = {{1143, 0}, {1065, 1}, {1068, 5}, {1067, 3}};
constexpr long kAngleField = 1069;

// Can be null, so the callers test it before they touch a combo box or a view.
kv::host::DialogHost* host()
{
    return kv::host::dialogHost();
}

std::string libraryText(nserror e)
{
    // A std::string must not be built from a null pointer, hence the empty text.
    const nschar* s = ns_error_string(e);
    return s ? s : "";
}

void alert(kv::host::Window* w, const std::string& text, nsuint32 type)
{
    gui_message_box(w, text.c_str(), "NeuronTracer", type);
}

// One run of the dialog (one at a time).
struct Run {
    kv::host::Window* window = nullptr;
    HWorkspace ws = nullptr;
    NsSpinesClassifierDir dir{};
    // Either the library's current classifier, which this run must not delete, or one this run
    // loaded or created and has to release or hand over.
    NsSpinesClassifier* chosen = nullptr;
    bool useClassifier = false;
    // copy holds the values being edited, applied those last put into effect; Apply compares the
    // two to see whether there is work to do.
    NsSettings copy{}, applied{};
    nsgui::ModalDialog* main = nullptr;
    // The editor.
    nsgui::ModalDialog* editor = nullptr;
    // example counts from 1, as shown to the user, so the library calls take example - 1.
    nssize example = 1, count = 0, attributes = 0;
    int viewSize = 3;

    NsSpinesClassifier* active() const { return ns_spines_classifier_get_current(); }
    // A chosen classifier that is not the one in use is let go.
    void dropChosen()
    {
        // Deleting the classifier in use would leave the library with a dead pointer; for that one
        // only this reference is cleared.
        if (chosen && chosen != active())
            ns_spines_classifier_delete(&chosen);
        chosen = nullptr;
    }
    bool trainable() const { return chosen && ns_spines_classifier_num_classes(chosen) > 0; }

    // ---- the ratio page ----
    void fillRatios()
    {
        // The ratio controls and the classifier controls are enabled in opposition, so only one
        // method can be edited at a time.
        for (long t : {kNeckRatio, kThinRatio, kMushroomSize, kApply, kDefaults})
            main->items.setEnabled(t, !useClassifier);
        main->w.setItemString(kNeckRatio, stringf("%.3f", copy.classify.neck_ratio));
        main->w.setItemString(kThinRatio, stringf("%.3f", copy.classify.thin_ratio));
        main->w.setItemString(kMushroomSize, stringf("%.3f", copy.classify.mushroom_size));
    }
    void ratioCommand(long tag)
    {
        // Defaults changes the copy and the fields only; the spines are sorted again when Apply or
        // OK follows.
        if (tag == kDefaults) {
            copy.classify.neck_ratio = 1.1;
            copy.classify.thin_ratio = 2.5;
            copy.classify.mushroom_size = 0.35;
            fillRatios();
        } else if (tag == kApply) {
            // The fields are read here and nowhere else, so OK works with the values of the last
            // Apply or Defaults. Text that does not start with a number reads as 0.
            auto read = [&](long t) { return std::strtod(main->items.text(t, 63).c_str(), nullptr); };
            copy.classify.neck_ratio = read(kNeckRatio);
            copy.classify.thin_ratio = read(kThinRatio);
            copy.classify.mushroom_size = read(kMushroomSize);
            // Differences up to 0.00001 count as none. As the fields show three decimals, a stored
            // 1.1004 appears as 1.100, reads back as 1.1 and does count as changed.
            auto same = [](double a, double b) { return std::fabs(a - b) <= 1e-5; };
            if (same(copy.classify.neck_ratio, applied.classify.neck_ratio) &&
                same(copy.classify.thin_ratio, applied.classify.thin_ratio) &&
                same(copy.classify.mushroom_size, applied.classify.mushroom_size))
                return;
            applyRatios();
            applied = copy;
        }
    }
    void applyRatios()
    {
        if (!ws)
            return;
        // Only the classify part is copied, which leaves the workspace's other settings alone, and
        // it must be in place before the call below reads them.
        ws->settings.classify = copy.classify;
        ns_model_spines_classify_by_ratios(workspace_filtered_model(ws), &ws->settings);
        redrawViews();
    }
    void redrawViews()
    {
        if (NeuronTracerWindowControl* c = gui_window_control(window))
            c->redraw();
    }

    // ---- the classifier controls ----
    int indexOfChosen()
    {
        // The match is by name and the first one wins; -1 also stands for a classifier that has no
        // name or no entry in the folder.
        if (!chosen)
            return -1;
        const nschar* name = ns_spines_classifier_get_name(chosen);
        nssize i = 0;
        for (nsspinesclassifierentry it = ns_spines_classifier_dir_begin(&dir); it != ns_spines_classifier_dir_end(&dir);
             it = ns_list_iter_next(it), ++i)
            if (name && std::string(ns_spines_classifier_entry_name(it)) == name)
                return int(i);
        return -1;
    }
    void fillCombo(const std::string& folder)
    {
        if (const nserror e = ns_spines_classifier_read_dir(&dir, folder.c_str()); ns_is_error(e))
            alert(window, libraryText(e), kCritical);
        // Without a classifier in use the first of the folder is preselected. This comes before
        // the combo box is filled, so that its entry can be selected at the end.
        if (!chosen && ns_spines_classifier_dir_size(&dir) > 0)
            load(ns_spines_classifier_dir_begin(&dir));
        kv::host::View* combo = main->items.item(kCombo);
        if (!combo || !host())
            return;
        // The first item is removed until none is left, so a second call does not list the names
        // twice.
        while (host()->itemCount(combo) > 0)
            host()->removeItem(combo, 0);
        for (nsspinesclassifierentry it = ns_spines_classifier_dir_begin(&dir); it != ns_spines_classifier_dir_end(&dir);
             it = ns_list_iter_next(it))
            host()->addItem(combo, ns_spines_classifier_entry_name(it));
        if (const int i = indexOfChosen(); i >= 0)
            host()->selectItem(combo, i);
    }
    void load(nsspinesclassifierentry entry)
    {
        // Loading goes through a local pointer, so chosen changes only on success. The caller must
        // have let go of the old one, because a successful load overwrites the pointer.
        NsSpinesClassifier* loaded = nullptr;
        const nserror e = ns_spines_classifier_new_from_file(&loaded, ns_spines_classifier_dir_path(&dir, entry));
        if (ns_is_error(e)) {
            alert(window, libraryText(e), kCritical);
            return;
        }
        chosen = loaded;
    }
    void chooseClassifier(int index)
    {
        // Ignores an empty selection, an index past the listing and the entry already chosen,
        // which would otherwise be dropped and read again.
        if (index < 0 || nssize(index) >= ns_spines_classifier_dir_size(&dir) || index == indexOfChosen())
            return;
        // The one in use stays loaded; choosing it again takes that copy.
        const nsspinesclassifierentry entry = ns_spines_classifier_dir_at(&dir, nssize(index));
        dropChosen();
        NsSpinesClassifier* a = active();
        // Sharing the loaded object matters at OK: chosen then equals the active classifier and
        // the spines are not sorted again.
        if (a && ns_spines_classifier_get_name(a) &&
            std::string(ns_spines_classifier_get_name(a)) == ns_spines_classifier_entry_name(entry))
            chosen = a;
        else
            load(entry);
        showInfo();
    }
    void showInfo()
    {
        if (!chosen) {
            for (long t : {kName, kClasses, kExamples})
                main->w.setItemString(t, "");
            return;
        }
        NsString classes;
        ns_string_construct(&classes);
        ns_spines_classifier_class_names(chosen, &classes);
        const nschar* name = ns_spines_classifier_get_name(chosen);
        main->w.setItemString(kName, name ? name : "");
        main->w.setItemString(kClasses, ns_string_get(&classes) ? ns_string_get(&classes) : "");
        main->w.setItemString(kExamples,
                              stringf("%llu", (unsigned long long)ns_spines_classifier_num_examples(chosen)));
        // Only after the text has been handed to the control, since ns_string_get points into this
        // string.
        ns_string_destruct(&classes);
    }
    void enableControls(bool on)
    {
        for (long t : kClassifierControls)
            main->items.setEnabled(t, on);
    }
    void fillClassifierPage(const std::string& folder)
    {
        // fillCombo may load a first classifier, which showInfo then displays; in the other order
        // the fields would stay empty.
        fillCombo(folder);
        main->items.setChecked(kUse, useClassifier);
        showInfo();
        enableControls(useClassifier);
    }

    // ---- a new classifier ----
    bool askNew(std::string* name, std::string* classes)
    {
        nsgui::ModalDialog d;
        if (!d.open("NEW_SPINE_CLASSIFIER", window, false))
            return false;
        for (;;) {
            const long tag = d.w.modalLoop(false);
            if (tag == 2 || tag == 0)
                return false;
            // Tags 0 and 2 cancel and 1 is OK; any other control just returns to the loop. The
            // refusals below also continue, so the typed text stays for correction.
            if (tag != 1)
                continue;
            *name = d.items.text(1128, 255);
            *classes = d.items.text(1127, 511);
            const nsint check = ns_spines_classifier_check_class_text(classes->c_str());
            if (check == 2) {
                alert(d.w.window(), "Duplicate class names found. Please make sure\neach class name is unique.",
                      kCritical);
                continue;
            }
            if (check != 0) {
                alert(d.w.window(), "Please specify at least 1 valid class name.", kCritical);
                continue;
            }
            // The name is tested before the folder is asked about it, so a "/" never gets into
            // that lookup.
            if (!spine_classifier_name_acceptable(*name)) {
                alert(d.w.window(),
                      "A classifier name must not be empty, hold \"/\" or begin with \".\".\nPlease try a "
                      "different name.",
                      kCritical);
                continue;
            }
            // A name is refused when the lookup fails, when it is not free in the folder or when
            // the listing already holds it. An error thus counts as taken and no existing file is
            // put at risk.
            nsboolean free = NS_TRUE;
            if (ns_is_error(ns_spines_classifier_dir_is_free(&dir, name->c_str(), &free)) || !free ||
                ns_spines_classifier_dir_find(&dir, name->c_str()) != ns_spines_classifier_dir_end(&dir)) {
                alert(d.w.window(),
                      stringf("A classifier named \"%s\" already exists.\nPlease try a different name.",
                              name->c_str()),
                      kCritical);
                continue;
            }
            return true;
        }
    }
    void newClassifier()
    {
        std::string name, classes;
        if (!askNew(&name, &classes))
            return;
        // Only after the questions were answered, so cancelling them leaves the previous choice
        // untouched.
        dropChosen();
        NsSpinesClassifier* created = nullptr;
        nserror e = ns_spines_classifier_new_with_classes(&created, name.c_str(), classes.c_str());
        if (ns_is_error(e)) {
            alert(window, libraryText(e), kCritical);
            return;
        }
        nsspinesclassifierentry entry{};
        // The file goes into the classifier folder under the name made safe
        // for a file; it is marked so that Cancel takes it away again.
        e = ns_spines_classifier_dir_add(&dir, created, NS_TRUE, &entry);
        // The path is known only once the folder has an entry, so the classifier learns its file
        // after being added.
        if (!ns_is_error(e))
            e = ns_spines_classifier_set_file(created, ns_spines_classifier_dir_path(&dir, entry));
        if (ns_is_error(e))
            alert(window, libraryText(e), kCritical);
        chosen = created;
        if (kv::host::View* combo = main->items.item(kCombo); combo && host()) {
            host()->addItem(combo, name);
            host()->selectItem(combo, host()->itemCount(combo) - 1);
        }
        showInfo();
    }
    void deleteClassifier()
    {
        if (!chosen)
            return;
        const nschar* n = ns_spines_classifier_get_name(chosen);
        const std::string name = n ? n : "";
        // The library still works with this classifier, so it has to be replaced by OK before it
        // can be deleted.
        if (chosen == active()) {
            alert(window, stringf("Can't delete classifier \"%s\" since it is currently active.", name.c_str()),
                  kWarning);
            return;
        }
        if (gui_message_box(window, stringf("Are you sure you want to delete classifier \"%s\"?", name.c_str()).c_str(),
                            "NeuronTracer", kYesNo | 32) == kNo)
            return;
        // Looked up while chosen still has its name; the index is needed again for the folder
        // entry after the classifier is gone.
        const int index = indexOfChosen();
        if (kv::host::View* combo = main->items.item(kCombo); combo && host() && index >= 0)
            host()->removeItem(combo, index);
        // The file goes first: deleting the classifier would write it back.
        std::free(chosen->file_name);
        chosen->file_name = nullptr;
        ns_spines_classifier_delete(&chosen);
        if (index >= 0)
            ns_spines_classifier_dir_remove(&dir, ns_spines_classifier_dir_at(&dir, nssize(index)));
        showInfo();
    }

    // ---- the editor ----
    void readExample(std::vector<nsfloat>* input, std::string* className)
    {
        // At least the full number of features, because showExample and the schematic read up to
        // input[6] without a check.
        input->assign(std::max<nssize>(attributes, NS_SPINES_CLASSIFIER_NUM_FEATURES), 0.0f);
        std::vector<nsfloat> output(std::max<nssize>(ns_spines_classifier_num_classes(chosen), 1));
        ns_spines_classifier_get_example(chosen, example - 1, input->data(), output.data());
        std::vector<nsfloat> classified(output.size());
        nsboolean done = NS_FALSE;
        // When the classifier can answer, its own class for these features is shown; otherwise the
        // class stored with the example.
        ns_spines_classifier_classify(chosen, input->data(), attributes, classified.data(), classified.size(), &done,
                                      nullptr);
        const nsint32 value = ns_spines_classifier_output_to_class(chosen, done ? classified.data() : output.data(),
                                                                   output.size());
        const nsspinesclass c = ns_spines_classifier_find_class_by_value(chosen, value);
        *className = c != ns_spines_classifier_classes_end(chosen) ? ns_spines_class_name(c) : "";
    }
    void showExample()
    {
        std::vector<nsfloat> input;
        std::string className;
        readExample(&input, &className);
        editor->w.setItemString(kNumber, stringf("%u of %u", unsigned(example), unsigned(count)));
        for (const auto& f : kAttributeFields)
            editor->w.setItemString(f[0], stringf("%f \xC2\xB5m", double(input[std::size_t(f[1])])));
        editor->w.setItemString(kAngleField, stringf("%f \xC2\xB0", double(input[6])));
        // The entry is found by its title; a class that is not in the list leaves the selection as
        // it was.
        if (kv::host::View* combo = editor->items.item(kClassCombo); combo && host())
            for (int i = 0; i < host()->itemCount(combo); ++i)
                if (host()->itemTitle(combo, i) == className)
                    host()->selectItem(combo, i);
        redrawExample();
    }
    void showViewSize()
    {
        editor->w.setItemString(kViewSize, stringf("View: %d.0 \xC2\xB5m x %d.0 \xC2\xB5m", viewSize, viewSize));
        redrawExample();
    }
    void redrawExample()
    {
        // Only marks the view; the painting is done later by the callback that edit() installed.
        if (kv::host::View* v = editor->items.item(kView))
            v->setNeedsDisplay(nullptr);
    }
    void chooseClass()
    {
        kv::host::View* combo = editor->items.item(kClassCombo);
        if (!combo || !host())
            return;
        const std::string text = host()->itemTitle(combo, host()->selectedItem(combo));
        if (text.size() > 127)
            return;
        const nsspinesclass c = ns_spines_classifier_find_class_by_name(chosen, text.c_str());
        if (c == ns_spines_classifier_classes_end(chosen))
            return;
        // The features are read and written back unchanged; only the output is replaced by the
        // pattern of the chosen class, because set_example takes both.
        std::vector<nsfloat> input(std::max<nssize>(attributes, NS_SPINES_CLASSIFIER_NUM_FEATURES));
        std::vector<nsfloat> output(ns_spines_classifier_num_classes(chosen));
        ns_spines_classifier_get_example(chosen, example - 1, input.data(), output.data());
        ns_spines_classifier_class_output(chosen, c, output.data(), output.size());
        if (!ns_is_error(ns_spines_classifier_set_example(chosen, example - 1, input.data(), output.data())))
            redrawExample();
    }
    // False when the editor is to close.
    bool editorCommand(long tag)
    {
        // Only the four navigation tags get past the switch; the others return from it. Next on
        // the last example leaves next equal to example, so nothing is redrawn.
        nssize next = example;
        switch (tag) {
        case kFirst: next = 1; break;
        case kLast: next = count; break;
        case kPrevious: next = example > 1 ? example - 1 : 1; break;
        case kNext: next = example < count ? example + 1 : count; break;
        case kSmaller:
        case kLarger:
            if (const int s = spine_classifier_view_size_step(viewSize, tag == kLarger ? 1 : -1); s != viewSize) {
                viewSize = s;
                showViewSize();
            }
            return true;
        case kRemove:
            ns_spines_classifier_remove_example(chosen, example - 1);
            // With the last example gone there is nothing to show, so the editor closes.
            if (count <= 1)
                return false;
            --count;
            // Removing number 5 of 5 moves to number 4, while removing number 2 of 5 stays at 2.
            example = std::min(example, count);
            showExample();
            return true;
        case kClassCombo: chooseClass(); return true;
        default: return true;
        }
        if (next != example) {
            example = next;
            showExample();
        }
        return true;
    }
    void edit()
    {
        // Example 1 must exist, since the editor starts by reading it.
        if (!chosen || ns_spines_classifier_num_examples(chosen) == 0)
            return;
        viewSize = 3;
        example = 1;
        count = ns_spines_classifier_num_examples(chosen);
        attributes = NS_SPINES_CLASSIFIER_NUM_FEATURES;
        nsgui::ModalDialog d;
        if (!d.open("SPINE_CLASSIFIER_EDITOR", window, false))
            return;
        // showExample and showViewSize write through this pointer, so it is set before them and
        // cleared when the loop ends. The class list is also filled first, as showExample selects
        // from it.
        editor = &d;
        if (kv::host::View* combo = d.items.item(kClassCombo); combo && host())
            for (nsspinesclass c = ns_spines_classifier_classes_begin(chosen);
                 c != ns_spines_classifier_classes_end(chosen); c = ns_list_iter_next(c))
                host()->addItem(combo, ns_spines_class_name(c));
        if (kv::host::View* view = d.items.item(kView); view && host())
            host()->setDrawing(view, [this](kv::Canvas& canvas, double w, double h) {
                if (!editor || !chosen || count == 0)
                    return;
                // Read anew at each painting, so the picture follows the current example without a
                // copy to keep up to date.
                std::vector<nsfloat> input;
                std::string className;
                readExample(&input, &className);
                draw_spine_schematic(canvas, className, w, h, input.data(), viewSize);
            });
        showExample();
        showViewSize();
        for (;;) {
            const long tag = d.w.modalLoop(false);
            if (tag == 0 || tag == 1 || tag == 2 || !editorCommand(tag))
                break;
        }
        // The callback refers to this Run and to the editor, so it is removed before the dialog
        // goes out of scope.
        if (kv::host::View* view = d.items.item(kView); view && host())
            host()->setDrawing(view, nullptr);
        editor = nullptr;
        // Examples may have been removed, so the count in the main dialog is written again.
        showInfo();
    }

    void classifierCommand(long tag)
    {
        switch (tag) {
        case kNew: newClassifier(); break;
        case kEdit: edit(); break;
        case kDelete: deleteClassifier(); break;
        case kUse:
            // The flag is flipped, not read from the checkbox; the two agree because
            // fillClassifierPage sets the box from the flag at the start.
            useClassifier = !useClassifier;
            enableControls(useClassifier);
            for (long t : {kNeckRatio, kThinRatio, kMushroomSize, kApply, kDefaults})
                main->items.setEnabled(t, !useClassifier);
            break;
        case kCombo:
            if (kv::host::View* combo = main->items.item(kCombo); combo && host())
                chooseClassifier(host()->selectedItem(combo));
            break;
        default: break;
        }
    }
};

// Sorts the spines with the library's current classifier, so the chosen one has to be installed
// before this job starts. The param is the workspace, and reporting done comes last, after the
// model has been changed.
void classifyJob(GuiProgressContext* context, nspointer param)
{
    gui_progress_set_current(context);
    auto* ws = static_cast<HWorkspace>(param);
    NsProgress progress;
    workspace_progress_init(&progress);
    ns_model_classify_spines(workspace_filtered_model(ws), ns_spines_classifier_get_current(), &progress);
    gui_progress_done(context, 0);
}

} // namespace

bool spine_classifier_name_acceptable(const std::string& name)
{
    // "pyramidal 2" passes; "", ".cells" and "a/b" do not. The empty test stands first because
    // front() needs a character, and an embedded zero would cut the name short in the library's C
    // strings.
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

int spine_classifier_view_size_step(int size, int step)
{
    // Size 3 steps to 4, while 6 + 1 stays 6 and 1 - 1 stays 1; an unchanged result tells the
    // caller that there is nothing to redraw.
    return std::clamp(size + step, 1, 6);
}

bool run_spine_classifier_dialog(kv::host::Window* window, HWorkspace ws, const std::string& classifiersFolder)
{
    Run r;
    r.window = window;
    r.ws = ws;
    ns_spines_classifier_dir_construct(&r.dir);
    if (ws)
        r.copy = ws->settings;
    else
        ns_settings_init(&r.copy);
    r.applied = r.copy;
    // Starts from the classifier in use, so the dialog opens on the method by which the spines are
    // sorted now.
    r.chosen = r.active();
    r.useClassifier = r.chosen != nullptr;
    nsgui::ModalDialog d;
    if (!d.open("SPINE_CLASSIFIER", window, false)) {
        ns_spines_classifier_dir_destruct(&r.dir);
        return false;
    }
    // Must be set before the pages are filled, as the fill methods reach the controls through it.
    r.main = &d;
    r.fillRatios();
    r.fillClassifierPage(classifiersFolder);
    bool ok = false;
    for (;;) {
        const long tag = d.w.modalLoop(false);
        if (tag == 2 || tag == 0)
            break;
        if (tag == 1) {
            // OK is refused while the classifier method is on without a classifier that has
            // classes; the dialog stays open.
            if (r.useClassifier && !r.trainable()) {
                alert(d.w.window(), "Please create or select a trainable classifier.", kInfo);
                continue;
            }
            ok = true;
            break;
        }
        // Each of the two ignores tags that are not its own, so their order does not matter.
        r.ratioCommand(tag);
        r.classifierCommand(tag);
    }
    if (!ok) {
        // Deleting a classifier can write its file, so the marked files are taken away after it,
        // not before. Ratios already applied stay in the workspace.
        r.dropChosen();
        ns_spines_classifier_dir_remove_marked(&r.dir);
    } else if (r.useClassifier) {
        if (r.chosen != r.active()) {
            // The old classifier is released before its successor is installed, and the job runs
            // last because it asks the library for the current one.
            ns_spines_classifier_delete_current();
            ns_spines_classifier_set_current(r.chosen);
            if (ws) {
                nsint cancelled = 0;
                gui_progress_run(window, ws, classifyJob, nullptr, nullptr, &cancelled);
            }
        }
    } else {
        if (ws)
            ws->settings = r.copy;
        // Must precede the deletion of the current classifier: if both are the same object, only
        // the reference is cleared here and the object is freed once, below. Afterwards the
        // comparison with the active one would no longer protect it.
        r.dropChosen();
        ns_spines_classifier_delete_current();
        ns_spines_classifier_set_current(nullptr);
        if (ws)
            ns_model_spines_classify_by_ratios(workspace_filtered_model(ws), &ws->settings);
    }
    ns_spines_classifier_dir_destruct(&r.dir);
    return ok;
}

void spine_classifier_command()
{
    NeuronTracerWindowControl* w = app_current_window();
    if (!w)
        return;
    // The window is redrawn whatever the answer, since Apply may have changed the spines before a
    // Cancel.
    run_spine_classifier_dialog(w->hostWindow(), w->workspace(), app_startup_state().classifiersFolder);
    w->redraw();
}

// Draws a spine standing on a strip of dendrite, with y growing downwards. From their use, a[0] is
// the head's diameter, a[1] the neck's width, a[3] the height above the dendrite and a[5] the
// width at its foot, in micrometres; a[6] is the angle in degrees.
void draw_spine_schematic(kv::Canvas& c, const std::string& className, double w, double h, const float a[7],
                          int viewSize)
{
    const kv::Color dark = kv::Color::rgb(0.25, 0.25, 0.25), background = kv::Color::rgb(0.93, 0.93, 0.93),
                    grid = kv::Color::rgb(0.5, 0.5, 0.5), white = kv::Color::white();
    // A view 300 pixels wide at size 3 gives 0.01, so a head of 0.5 micrometres is 50 pixels wide.
    // The fallback avoids a division by a zero width.
    const double s = w > 0 ? double(viewSize) / w : 1;  // micrometres per pixel
    c.setFillColor(dark);
    c.fillRect({0, 0, w, h});
    const double dendrite = std::trunc(0.9 * h);
    c.setFillColor(background);
    c.setStrokeColor(grid);
    c.fillRect({0, dendrite, w, h - dendrite});
    c.strokeRect({0, dendrite, w, h - dendrite});
    // With h = 300, a[3] = 1.2 and s = 0.01 the head's upper edge lies at 270 - 120 = 150.
    const double cx = w / 2, top = 0.9 * h - a[3] / s;
    double ym = dendrite;
    if (a[1] <= a[0]) {
        const double y0 = top + a[0] / (2 * s);
        // The neck starts at the head's centre, where the circle covers the joint. For a very
        // short spine that centre lies below the dendrite's edge, and the height is held at 0.
        const kv::CanvasRect neck{cx - a[1] / (2 * s), y0, a[1] / s, std::max(0.0, dendrite - y0)};
        c.fillRect(neck);
        c.strokeRect(neck);
    } else {
        const double yHead = top + a[0] / (2 * s);
        // A neck wider than the head spreads down to ym, a third of the length below the head
        // above the dendrite: h = 300, a[3] = 1.2, a[0] = 0.3 and s = 0.01 give 270 - 30 = 240. If
        // the head is taller than the spine, the minimum keeps ym at the dendrite.
        ym = std::min(dendrite, 0.9 * h - (a[3] - a[0]) / (3 * s));
        kv::CanvasPath q;
        q.moveTo(cx - a[0] / (2 * s), yHead);
        q.lineTo(cx + a[0] / (2 * s), yHead);
        q.lineTo(cx + a[1] / (2 * s), ym);
        q.lineTo(cx - a[1] / (2 * s), ym);
        q.closeSubpath();
        c.fillPath(q);
    }
    // Only the wide neck can leave this gap; it is closed by a foot that runs from the neck's
    // width to a[5] at the dendrite.
    if (ym < dendrite) {
        kv::CanvasPath base;
        base.moveTo(cx - a[1] / (2 * s), ym);
        base.lineTo(cx + a[1] / (2 * s), ym);
        base.lineTo(cx + a[5] / (2 * s), dendrite);
        base.lineTo(cx - a[5] / (2 * s), dendrite);
        base.closeSubpath();
        c.fillPath(base);
    }
    // The head comes after the neck so that it covers the neck's upper end.
    const double d = a[0] / s;
    kv::CanvasPath head;
    head.addEllipse({cx - d / 2, top, d, d});
    c.fillPath(head);
    c.strokePath(head);

    // The axis sign in the lower left corner and the spine's angle as an arrow.
    const double ox = 8, oy = h - (h / 8 + 8), len = h / 8;
    // For h = 320 the origin is at (8, 272) and each arm is 40 long, so the vertical line ends at
    // 312, 8 pixels above the lower edge.
    kv::CanvasPath axes;
    axes.moveTo(ox, oy - len);
    axes.lineTo(ox, oy + len);
    axes.moveTo(ox, oy);
    axes.lineTo(ox + len, oy);
    // Moves to the point where the arc begins, otherwise the path would draw a line to it from the
    // end of the horizontal axis.
    axes.moveTo(ox, oy - 5);
    axes.addArc(ox, oy, 5, -M_PI / 2, M_PI / 2, false);
    c.strokePath(axes);
    const double angle = a[6] * M_PI / 180;  // counter-clockwise with y up on the screen
    // The sine is subtracted because y grows downwards: an angle of 90 degrees gives a point above
    // the start.
    auto at = [&](double x, double y, double r, double t) { return kv::CanvasPoint{x + r * std::cos(t), y - r * std::sin(t)}; };
    const kv::CanvasPoint tip = at(ox, oy, len, angle);
    kv::CanvasPath arrow;
    arrow.moveTo(ox, oy);
    arrow.lineTo(tip.x, tip.y);
    // Turning by 135 and 225 degrees from the shaft's direction gives two barbs that point back at
    // 45 degrees on either side, each a third of the shaft's length.
    for (double turn : {135.0, 225.0}) {
        const kv::CanvasPoint p = at(tip.x, tip.y, h / 24, angle + turn * M_PI / 180);
        arrow.moveTo(tip.x, tip.y);
        arrow.lineTo(p.x, p.y);
    }
    c.setStrokeColor(white);
    c.strokePath(arrow);

    kv::Font font;
    font.family = "DejaVu Sans";
    font.size = 10;
    c.setFont(font);
    c.setFillColor(white);
    c.drawText({w / 2, 0.95 * h}, className);
    c.setStrokeColor(grid);
    // The frame is stroked last, so no shape that reaches the edge can cover it.
    c.strokeRect({0, 0, w, h});
}
