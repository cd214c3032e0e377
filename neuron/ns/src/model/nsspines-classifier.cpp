// The spine classifier: classes, training examples, the FANN network, the
// ".nssc" file and the directory of classifier files.
#define NS_MODULE "ns/src/model/nsspines-classifier"
#include "neuron/ns/src/model/nsspines-classifier.h"

#include <fann.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "neuron/ns/src/std/nsconfigdb.h"
#include "neuron/ns/src/std/nsfile.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsprogress.h"
#include "neuron/ns/src/std/nsutil.h"

namespace {

NsSpinesClassifier* current = nullptr;

void verifyText(const nschar* expression, int line) { ns_verify_failed_at(NS_MODULE, expression, line); }

void classFinalize(nspointer p)
{
    auto* c = static_cast<NsSpinesClass*>(p);
    std::free(c->name);
    std::free(c);
}

void datumFinalize(nspointer p)
{
    auto* d = static_cast<NsSpinesClassifierDatum*>(p);
    std::free(d->input);
    std::free(d->output);
    std::free(d);
}

void entryFinalize(nspointer p)
{
    auto* e = static_cast<NsSpinesClassifierEntry*>(p);
    std::free(e->name);
    std::free(e->file);
    std::free(e);
}

NsSpinesClass* classOf(nsspinesclass it) { return static_cast<NsSpinesClass*>(ns_list_iter_get_object(it)); }

nsint getTrainData(fann_train_data* data, nsuint index, nsfloat* input, nsfloat* output)
{
    if (index >= data->num_data) {
        data->errno_f = FANN_E_INDEX_OUT_OF_BOUND;
        return -1;
    }
    std::memcpy(input, data->input[index], data->num_input * sizeof(fann_type));
    std::memcpy(output, data->output[index], data->num_output * sizeof(fann_type));
    return 0;
}

nsint setTrainData(fann_train_data* data, nsuint index, const nsfloat* input, const nsfloat* output)
{
    if (index >= data->num_data) {
        data->errno_f = FANN_E_INDEX_OUT_OF_BOUND;
        return -1;
    }
    std::memcpy(data->input[index], input, data->num_input * sizeof(fann_type));
    std::memcpy(data->output[index], output, data->num_output * sizeof(fann_type));
    return 0;
}

void dropNetwork(NsSpinesClassifier* sc)
{
    if (sc->ann) {
        fann_destroy(sc->ann);
        sc->ann = nullptr;
    }
}

// Moves the pending examples behind the examples of the training set.
nserror movePending(NsSpinesClassifier* sc)
{
    if (ns_list_is_empty(&sc->pending))
        return NS_NO_ERROR;
    auto* first = static_cast<NsSpinesClassifierDatum*>(ns_list_iter_get_object(ns_list_begin(&sc->pending)));
    const nsuint old = sc->data ? sc->data->num_data : 0;
    fann_train_data* fresh = fann_create_train(old + nsuint(ns_list_size(&sc->pending)), nsuint(first->num_input),
                                               nsuint(first->num_output));
    if (!fresh)
        return ns_error_nomem();
    std::vector<nsfloat> in(first->num_input), out(first->num_output);
    nsuint index = 0;
    for (; index < old; ++index) {
        if (sc->data->num_input != first->num_input || sc->data->num_output != first->num_output)
            break;
        if (getTrainData(sc->data, index, in.data(), out.data()) != 0)
            verifyText("0 == fann_get_train_data( sc->data, index, temp_datum->input, temp_datum->output )", 330);
        if (setTrainData(fresh, index, in.data(), out.data()) != 0)
            verifyText("0 == fann_set_train_data( temp_data, index, temp_datum->input, temp_datum->output )", 333);
    }
    index = old;
    for (nslistiter it = ns_list_begin(&sc->pending); it != ns_list_end(&sc->pending); it = ns_list_iter_next(it)) {
        auto* d = static_cast<NsSpinesClassifierDatum*>(ns_list_iter_get_object(it));
        if (d->num_input != first->num_input || d->num_output != first->num_output ||
            setTrainData(fresh, index, d->input, d->output) != 0)
            verifyText("0 == fann_set_train_data( temp_data, index, datum->input, datum->output )", 345);
        ++index;
    }
    ns_list_clear(&sc->pending);
    if (sc->data)
        fann_destroy_train(sc->data);
    sc->data = fresh;
    return NS_NO_ERROR;
}

nschar* trimmedCopy(const nschar* begin, const nschar* end, nssize limit)
{
    while (begin < end && ns_ascii_isspace(static_cast<nsuchar>(*begin)))
        ++begin;
    while (end > begin && ns_ascii_isspace(static_cast<nsuchar>(end[-1])))
        --end;
    nssize n = std::min<nssize>(nssize(end - begin), limit);
    auto* s = static_cast<nschar*>(std::malloc(n + 1));
    if (s) {
        std::memcpy(s, begin, n);
        s[n] = 0;
    }
    return s;
}

nschar* copyText(const nschar* text)
{
    return text ? ns_ascii_strdup(text) : nullptr;
}

// A number key of either kind (files written by hand may hold "1" where "1.0" was meant).
bool numberOf(const NsConfigDb* db, const nschar* group, const nschar* key, nsdouble* value)
{
    switch (ns_config_db_get_type(db, group, key)) {
    case NS_CONFIG_DB_INT: *value = ns_config_db_get_int(db, group, key); return true;
    case NS_CONFIG_DB_DOUBLE: *value = ns_config_db_get_double(db, group, key); return true;
    default: return false;
    }
}

// The digits after a prefix make the whole rest of the name: the number, or false.
bool numberAfter(const nschar* name, nssize prefix, nsuint64* number)
{
    const nschar* p = name + prefix;
    if (!*p)
        return false;
    nsuint64 n = 0;
    for (; *p; ++p) {
        if (!ns_ascii_isdigit(static_cast<nsuchar>(*p)) || n > 100000000)
            return false;
        n = n * 10 + nsuint64(*p - '0');
    }
    *number = n;
    return true;
}

int trainingCallback(fann* ann, fann_train_data*, unsigned, unsigned, float, unsigned)
{
    ns_println("MSE: %f", double(fann_get_MSE(ann)));
    return ns_progress_cancelled(static_cast<NsProgress*>(fann_get_user_data(ann))) ? -1 : 0;
}

void printNetwork(fann* ann)
{
    const nsuint layers = fann_get_num_layers(ann);
    std::vector<unsigned> counts(layers);
    fann_get_layer_array(ann, counts.data());
    const bool shortcut = fann_get_network_type(ann) == FANN_NETTYPE_SHORTCUT;
    ns_print("Input layer                          :%4d neurons, 1 bias\n", int(fann_get_num_input(ann)));
    for (nsuint i = 1; i + 1 < layers; ++i)
        ns_print(shortcut ? "  Hidden layer                       :%4d neurons, 0 bias\n"
                          : "  Hidden layer                       :%4d neurons, 1 bias\n",
                 int(counts[i]));
    ns_print("Output layer                         :%4d neurons\n", int(fann_get_num_output(ann)));
    ns_print("Total neurons and biases             :%4d\n", int(fann_get_total_neurons(ann)));
    ns_print("Total connections                    :%4d\n", int(fann_get_total_connections(ann)));
    ns_print("Connection rate                      :%8.3f\n", double(fann_get_connection_rate(ann)));
    ns_print("Shortcut connections                 :%4d\n", shortcut ? 1 : 0);
    ns_print("Training algorithm                   :   %s\n", FANN_TRAIN_NAMES[fann_get_training_algorithm(ann)]);
    ns_print("Training error function              :   %s\n", FANN_ERRORFUNC_NAMES[fann_get_train_error_function(ann)]);
    ns_print("Training stop function               :   %s\n", FANN_STOPFUNC_NAMES[fann_get_train_stop_function(ann)]);
    ns_print("Learning rate                        :%8.3f\n", double(fann_get_learning_rate(ann)));
    ns_print("Learning momentum                    :%8.3f\n", double(fann_get_learning_momentum(ann)));
    ns_print("Quickprop decay                      :%11.6f\n", double(fann_get_quickprop_decay(ann)));
    ns_print("Quickprop mu                         :%8.3f\n", double(fann_get_quickprop_mu(ann)));
    ns_print("RPROP increase factor                :%8.3f\n", double(fann_get_rprop_increase_factor(ann)));
    ns_print("RPROP decrease factor                :%8.3f\n", double(fann_get_rprop_decrease_factor(ann)));
    ns_print("RPROP delta min                      :%8.3f\n", double(fann_get_rprop_delta_min(ann)));
    ns_print("RPROP delta max                      :%8.3f\n", double(fann_get_rprop_delta_max(ann)));
    ns_print("Cascade output change fraction       :%11.6f\n", double(fann_get_cascade_output_change_fraction(ann)));
    ns_print("Cascade candidate change fraction    :%11.6f\n", double(fann_get_cascade_candidate_change_fraction(ann)));
    ns_print("Cascade output stagnation epochs     :%4d\n", int(fann_get_cascade_output_stagnation_epochs(ann)));
    ns_print("Cascade candidate stagnation epochs  :%4d\n", int(fann_get_cascade_candidate_stagnation_epochs(ann)));
    ns_print("Cascade max output epochs            :%4d\n", int(fann_get_cascade_max_out_epochs(ann)));
    ns_print("Cascade max candidate epochs         :%4d\n", int(fann_get_cascade_max_cand_epochs(ann)));
    ns_print("Cascade weight multiplier            :%8.3f\n", double(fann_get_cascade_weight_multiplier(ann)));
    ns_print("Cascade candidate limit              :%8.3f\n", double(fann_get_cascade_candidate_limit(ann)));
    const enum fann_activationfunc_enum* functions = fann_get_cascade_activation_functions(ann);
    for (nsuint i = 0; i < fann_get_cascade_activation_functions_count(ann); ++i)
        ns_print("Cascade activation functions[%d]      :   %s\n", int(i), FANN_ACTIVATIONFUNC_NAMES[functions[i]]);
    const fann_type* steepnesses = fann_get_cascade_activation_steepnesses(ann);
    for (nsuint i = 0; i < fann_get_cascade_activation_steepnesses_count(ann); ++i)
        ns_print("Cascade activation steepnesses[%d]    :%8.3f\n", int(i), double(steepnesses[i]));
    ns_print("Cascade candidate groups             :%4d\n", int(fann_get_cascade_num_candidate_groups(ann)));
    ns_print("Cascade no. of candidates            :%4d\n", int(fann_get_cascade_num_candidates(ann)));
}

nserror train(NsSpinesClassifier* sc, NsProgress* progress)
{
    const nsuint inputs = sc->data->num_input, outputs = sc->data->num_output;
    ns_progress_set_title(progress, "Training classifier...");
    ns_progress_begin(progress);
    if (sc->method == NS_SPINES_CLASSIFIER_BULK)
        sc->ann = fann_create_standard(3, inputs, 14u, outputs);
    else
        sc->ann = fann_create_shortcut(2, inputs, outputs);
    if (!sc->ann)
        return ns_error_nomem();
    fann_set_user_data(sc->ann, progress);
    fann_set_callback(sc->ann, trainingCallback);
    if (sc->method == NS_SPINES_CLASSIFIER_BULK) {
        ns_println("Bulk Training. Max epochs %8u. Desired error: %.10f.", 200u, 0.0001);
        fann_train_on_data(sc->ann, sc->data, 200, 10, 0.0001f);
    } else {
        ns_println("Cascade Training. Max neurons %8u. Desired error: %.10f.", 200u, 0.0001);
        fann_cascadetrain_on_data(sc->ann, sc->data, 200, 5, 0.0001f);
    }
    printNetwork(sc->ann);
    ns_progress_end(progress);
    return NS_NO_ERROR;
}

// The file name of a classifier within a directory: letters and digits kept,
// everything else "_", then ".nssc"; all within the 1024-byte buffer.
void fileNameFor(NsSpinesClassifierDir* dir, const nschar* name)
{
    nschar* out = dir->buffer;
    const nssize size = sizeof dir->buffer;
    nssize n = 0;
    for (const nschar* p = dir->path ? dir->path : ""; *p && n < size - 2; ++p)
        out[n++] = *p;
    out[n++] = '/';
    for (const nschar* p = name; *p && n < size - 2; ++p) {
        const nschar c = *p;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out[n++] = keep ? c : '_';
    }
    for (const nschar* p = ".nssc"; *p && n < size - 1; ++p)
        out[n++] = *p;
    out[n] = 0;
}

NsSpinesClassifierEntry* entryOf(nsspinesclassifierentry it)
{
    return static_cast<NsSpinesClassifierEntry*>(ns_list_iter_get_object(it));
}

} // namespace

// ---- Lifetime ----------------------------------------------------------------------

nserror ns_spines_classifier_new(NsSpinesClassifier** classifier, const nschar* name)
{
    auto* sc = static_cast<NsSpinesClassifier*>(std::calloc(1, sizeof(NsSpinesClassifier)));
    *classifier = sc;
    if (!sc)
        return ns_error_nomem();
    ns_list_construct(&sc->classes, classFinalize);
    ns_list_construct(&sc->pending, datumFinalize);
    nserror error = ns_spines_classifier_set_name(sc, name);
    if (ns_is_error(error)) {
        ns_spines_classifier_delete(classifier);
        return error;
    }
    return NS_NO_ERROR;
}

nserror ns_spines_classifier_new_with_classes(NsSpinesClassifier** classifier, const nschar* name,
                                              const nschar* class_text)
{
    nserror error = ns_spines_classifier_new(classifier, name);
    if (ns_is_error(error))
        return error;
    if (ns_is_error(error = ns_spines_classifier_set_classes(*classifier, class_text)) ||
        ns_is_error(error = ns_spines_classifier_set_name(*classifier, name))) {
        ns_spines_classifier_delete(classifier);
        return error;
    }
    return NS_NO_ERROR;
}

nserror ns_spines_classifier_new_from_file(NsSpinesClassifier** classifier, const nschar* file)
{
    nserror error = ns_spines_classifier_new(classifier, nullptr);
    if (ns_is_error(error))
        return error;
    if (ns_is_error(error = ns_spines_classifier_read(*classifier, file)) ||
        ns_is_error(error = ns_spines_classifier_set_file(*classifier, file))) {
        // A classifier that did not read keeps its file unwritten.
        std::free((*classifier)->file_name);
        (*classifier)->file_name = nullptr;
        ns_spines_classifier_delete(classifier);
        return error;
    }
    return NS_NO_ERROR;
}

nserror ns_spines_classifier_delete(NsSpinesClassifier** classifier)
{
    NsSpinesClassifier* sc = *classifier;
    if (!sc)
        return NS_NO_ERROR;
    nserror saved = NS_NO_ERROR;
    if (sc->file_name) {
        saved = ns_spines_classifier_write(sc, sc->file_name);
        if (ns_is_error(saved))
            ns_println("The classifier \"%s\" could not be saved to \"%s\": %s", sc->name ? sc->name : "",
                       sc->file_name, ns_error_string(saved));
    }
    if (current == sc)
        current = nullptr;
    ns_spines_classifier_clear(sc);
    ns_list_destruct(&sc->classes);
    ns_list_destruct(&sc->pending);
    std::free(sc);
    *classifier = nullptr;
    return saved;
}

NsSpinesClassifier* ns_spines_classifier_get_current() { return current; }
void ns_spines_classifier_set_current(NsSpinesClassifier* classifier) { current = classifier; }

nserror ns_spines_classifier_delete_current()
{
    NsSpinesClassifier* sc = current;
    current = nullptr;
    return ns_spines_classifier_delete(&sc);
}

void ns_spines_classifier_clear(NsSpinesClassifier* sc)
{
    ns_list_clear(&sc->classes);
    ns_list_clear(&sc->pending);
    if (sc->data) {
        fann_destroy_train(sc->data);
        sc->data = nullptr;
    }
    dropNetwork(sc);
    std::free(sc->name);
    std::free(sc->file_name);
    std::free(sc->lookup);
    sc->name = sc->file_name = nullptr;
    sc->lookup = nullptr;
    sc->method = NS_SPINES_CLASSIFIER_CASCADE;
}

// ---- Names and classes -----------------------------------------------------------------

const nschar* ns_spines_classifier_get_name(const NsSpinesClassifier* sc) { return sc->name ? sc->name : ""; }

nserror ns_spines_classifier_set_name(NsSpinesClassifier* sc, const nschar* name)
{
    const nschar* p = name ? name : "";
    while (*p && ns_ascii_isspace(static_cast<nsuchar>(*p)))
        ++p;
    nschar generated[64];
    if (!*p) {
        ns_snprint(generated, sizeof generated, "Spine Classifier %u", unsigned(ns_rand()));
        p = generated;
    }
    nschar* copy = ns_ascii_strdup(p);
    if (!copy)
        return ns_error_nomem();
    std::free(sc->name);
    sc->name = copy;
    return NS_NO_ERROR;
}

nserror ns_spines_classifier_set_file(NsSpinesClassifier* sc, const nschar* file)
{
    nschar* copy = copyText(file);
    if (file && !copy)
        return ns_error_nomem();
    std::free(sc->file_name);
    sc->file_name = copy;
    return NS_NO_ERROR;
}

nserror ns_spines_classifier_add_class(NsSpinesClassifier* sc, const nschar* name, nsint32 value)
{
    auto* c = static_cast<NsSpinesClass*>(std::calloc(1, sizeof(NsSpinesClass)));
    if (!c || !(c->name = ns_ascii_strdup(name))) {
        std::free(c);
        return ns_error_nomem();
    }
    for (nschar* p = c->name; *p; ++p)
        if (*p == ' ')
            *p = '-';
    c->value = value;
    nserror error = ns_list_push_back(&sc->classes, c);
    if (ns_is_error(error))
        classFinalize(c);
    std::free(sc->lookup);
    sc->lookup = nullptr;
    return error;
}

nserror ns_spines_classifier_set_classes(NsSpinesClassifier* sc, const nschar* text)
{
    ns_spines_classifier_clear(sc);
    if (!text)
        return NS_NO_ERROR;
    nsint32 value = 1;
    const nschar* start = text;
    bool afterCut = false;
    for (const nschar* p = text;; ++p) {
        // A comma right after a cut is not a cut: it starts the next piece.
        const bool cut = *p == 0 || (*p == ',' && !afterCut);
        afterCut = false;
        if (!cut)
            continue;
        nschar* piece = trimmedCopy(start, p, 127);
        if (!piece)
            return ns_error_nomem();
        nserror error = NS_NO_ERROR;
        if (*piece && !ns_ascii_streq(piece, ","))
            error = ns_spines_classifier_add_class(sc, piece, value++);
        std::free(piece);
        if (ns_is_error(error))
            return error;
        if (*p == 0)
            break;
        start = p + 1;
        afterCut = true;
    }
    return NS_NO_ERROR;
}

nsint ns_spines_classifier_check_class_text(const nschar* text)
{
    NsSpinesClassifier* sc = nullptr;
    if (ns_is_error(ns_spines_classifier_new(&sc, "check")))
        return 1;
    nsint result = 0;
    if (ns_is_error(ns_spines_classifier_set_classes(sc, text)) || ns_spines_classifier_num_classes(sc) == 0)
        result = 1;
    else
        for (nsspinesclass a = ns_list_begin(&sc->classes); a != ns_list_end(&sc->classes) && !result;
             a = ns_list_iter_next(a))
            for (nsspinesclass b = ns_list_iter_next(a); b != ns_list_end(&sc->classes); b = ns_list_iter_next(b))
                if (ns_ascii_streq(classOf(a)->name, classOf(b)->name)) {
                    result = 2;
                    break;
                }
    ns_spines_classifier_delete(&sc);
    return result;
}

nssize ns_spines_classifier_num_classes(const NsSpinesClassifier* sc) { return ns_list_size(&sc->classes); }
nsspinesclass ns_spines_classifier_classes_begin(const NsSpinesClassifier* sc) { return ns_list_begin(&sc->classes); }
nsspinesclass ns_spines_classifier_classes_end(const NsSpinesClassifier* sc) { return ns_list_end(&sc->classes); }
const nschar* ns_spines_class_name(nsspinesclass it) { return classOf(it)->name; }
nsint32 ns_spines_class_value(nsspinesclass it) { return classOf(it)->value; }

nsspinesclass ns_spines_classifier_find_class_by_name(const NsSpinesClassifier* sc, const nschar* name)
{
    for (nsspinesclass it = ns_list_begin(&sc->classes); it != ns_list_end(&sc->classes); it = ns_list_iter_next(it))
        if (ns_ascii_streq(classOf(it)->name, name))
            return it;
    return ns_list_end(&sc->classes);
}

nsspinesclass ns_spines_classifier_find_class_by_value(const NsSpinesClassifier* sc, nsint32 value)
{
    for (nsspinesclass it = ns_list_begin(&sc->classes); it != ns_list_end(&sc->classes); it = ns_list_iter_next(it))
        if (classOf(it)->value == value)
            return it;
    return ns_list_end(&sc->classes);
}

nssize ns_spines_classifier_max_class_name_length(const NsSpinesClassifier* sc)
{
    nssize n = 0;
    for (nsspinesclass it = ns_list_begin(&sc->classes); it != ns_list_end(&sc->classes); it = ns_list_iter_next(it))
        n = std::max(n, ns_ascii_strlen(classOf(it)->name));
    return n;
}

nserror ns_spines_classifier_class_names(const NsSpinesClassifier* sc, NsString* string)
{
    std::string joined;
    for (nsspinesclass it = ns_list_begin(&sc->classes); it != ns_list_end(&sc->classes); it = ns_list_iter_next(it)) {
        if (!joined.empty())
            joined += ", ";
        joined += classOf(it)->name;
    }
    return ns_string_set(string, joined.c_str());
}

nserror ns_spines_classifier_build_lookup(NsSpinesClassifier* sc)
{
    std::free(sc->lookup);
    const nssize n = ns_list_size(&sc->classes);
    sc->lookup = static_cast<NsSpinesClass**>(std::calloc(n ? n : 1, sizeof(NsSpinesClass*)));
    if (!sc->lookup)
        return ns_error_nomem();
    for (nsspinesclass it = ns_list_begin(&sc->classes); it != ns_list_end(&sc->classes); it = ns_list_iter_next(it)) {
        const nsint32 v = classOf(it)->value;
        if (v >= 1 && nssize(v) <= n)
            sc->lookup[v - 1] = classOf(it);
    }
    return NS_NO_ERROR;
}

const nschar* ns_spines_classifier_class_name_of(const NsSpinesClassifier* sc, nsint32 value)
{
    const nssize n = ns_list_size(&sc->classes);
    if (value < 1 || nssize(value) > n)
        return "N/A";
    if (sc->lookup)
        return sc->lookup[value - 1] ? sc->lookup[value - 1]->name : "N/A";
    nsspinesclass it = ns_spines_classifier_find_class_by_value(sc, value);
    return it != ns_list_end(&sc->classes) ? classOf(it)->name : "N/A";
}

void ns_spines_classifier_drop_lookup(NsSpinesClassifier* sc)
{
    std::free(sc->lookup);
    sc->lookup = nullptr;
}

// ---- Examples and training ---------------------------------------------------------------

nssize ns_spines_classifier_num_examples(const NsSpinesClassifier* sc)
{
    return (sc->data ? sc->data->num_data : 0) + ns_list_size(&sc->pending);
}

nserror ns_spines_classifier_add_example(NsSpinesClassifier* sc, const nsfloat* input, nssize input_count,
                                         const nsfloat* output, nssize output_count)
{
    auto* d = static_cast<NsSpinesClassifierDatum*>(std::calloc(1, sizeof(NsSpinesClassifierDatum)));
    if (!d)
        return ns_error_nomem();
    d->input = static_cast<nsfloat*>(std::malloc((input_count ? input_count : 1) * sizeof(nsfloat)));
    d->output = static_cast<nsfloat*>(std::malloc((output_count ? output_count : 1) * sizeof(nsfloat)));
    if (!d->input || !d->output) {
        datumFinalize(d);
        return ns_error_nomem();
    }
    std::memcpy(d->input, input, input_count * sizeof(nsfloat));
    std::memcpy(d->output, output, output_count * sizeof(nsfloat));
    d->num_input = input_count;
    d->num_output = output_count;
    nserror error = ns_list_push_back(&sc->pending, d);
    if (ns_is_error(error)) {
        datumFinalize(d);
        return error;
    }
    dropNetwork(sc);
    return NS_NO_ERROR;
}

nserror ns_spines_classifier_get_example(NsSpinesClassifier* sc, nssize index, nsfloat* input, nsfloat* output)
{
    nserror error = movePending(sc);
    if (ns_is_error(error))
        return error;
    if (!sc->data || getTrainData(sc->data, nsuint(index), input, output) != 0)
        verifyText("0 == fann_get_train_data( sc->data, ( nsuint )at, input, output )", 561);
    return NS_NO_ERROR;
}

nserror ns_spines_classifier_set_example(NsSpinesClassifier* sc, nssize index, const nsfloat* input,
                                         const nsfloat* output)
{
    nserror error = movePending(sc);
    if (ns_is_error(error))
        return error;
    if (!sc->data || setTrainData(sc->data, nsuint(index), input, output) != 0)
        verifyText("0 == fann_set_train_data( sc->data, ( nsuint )at, ( fann_type* )input, ( fann_type* )output )", 580);
    dropNetwork(sc);
    return NS_NO_ERROR;
}

nserror ns_spines_classifier_remove_example(NsSpinesClassifier* sc, nssize index)
{
    nserror error = movePending(sc);
    if (ns_is_error(error))
        return error;
    dropNetwork(sc);
    if (!sc->data)
        return NS_NO_ERROR;
    const nsuint n = sc->data->num_data;
    if (n <= 1) {
        fann_destroy_train(sc->data);
        sc->data = nullptr;
        return NS_NO_ERROR;
    }
    if (index >= n)
        return NS_NO_ERROR;
    fann_train_data* fresh = fann_create_train(n - 1, sc->data->num_input, sc->data->num_output);
    if (!fresh)
        return ns_error_nomem();
    std::vector<nsfloat> in(sc->data->num_input), out(sc->data->num_output);
    for (nsuint src = 0, dest = 0; src < n; ++src) {
        if (src == index)
            continue;
        if (getTrainData(sc->data, src, in.data(), out.data()) != 0)
            verifyText("0 == fann_get_train_data( sc->data, src, temp_datum->input, temp_datum->output )", 620);
        if (setTrainData(fresh, dest++, in.data(), out.data()) != 0)
            verifyText("0 == fann_set_train_data( temp_data, dest, temp_datum->input, temp_datum->output )", 623);
    }
    fann_destroy_train(sc->data);
    sc->data = fresh;
    return NS_NO_ERROR;
}

nserror ns_spines_classifier_class_output(NsSpinesClassifier* sc, nsspinesclass class_iter, nsfloat* output,
                                          nssize output_count)
{
    nserror error = movePending(sc);
    if (ns_is_error(error))
        return error;
    std::fill(output, output + output_count, 0.0f);
    const nsint32 v = classOf(class_iter)->value;
    if (v >= 1 && nssize(v) <= output_count)
        output[v - 1] = 1.0f;
    return NS_NO_ERROR;
}

nsint32 ns_spines_classifier_output_to_class(const NsSpinesClassifier*, const nsfloat* output, nssize count)
{
    nssize best = 0;
    for (nssize i = 1; i < count; ++i)
        if (output[i] > output[best])
            best = i;
    return nsint32(best + 1);
}

nserror ns_spines_classifier_classify(NsSpinesClassifier* sc, const nsfloat* input, nssize, nsfloat* output,
                                      nssize output_count, nsboolean* classified, NsProgress* progress)
{
    *classified = NS_TRUE;
    nserror error = movePending(sc);
    if (ns_is_error(error))
        return error;
    if (!sc->data) {
        *classified = NS_FALSE;
        return NS_NO_ERROR;
    }
    if (!sc->ann && ns_is_error(error = train(sc, progress)))
        return error;
    fann_type* result = fann_run(sc->ann, const_cast<fann_type*>(input));
    const nssize n = std::min<nssize>(output_count, fann_get_num_output(sc->ann));
    std::copy(result, result + n, output);
    return NS_NO_ERROR;
}

void ns_spine_classifier_features(const NsSpine* s, nsfloat f[NS_SPINES_CLASSIFIER_NUM_FEATURES])
{
    f[0] = nsfloat(s->head_diameter);
    f[1] = nsfloat(s->neck_diameter);
    f[2] = s->has_neck ? 1.0f : -1.0f;
    f[3] = s->max_dts;
    f[4] = nsfloat(s->length);
    f[5] = nsfloat(s->width);
    f[6] = nsfloat(s->xyplane_angle);
}

nserror ns_model_classify_spines(NsModel* model, NsSpinesClassifier* sc, NsProgress* progress)
{
    const nssize n = ns_spines_classifier_num_classes(sc);
    std::vector<nsfloat> output(n ? n : 1);
    for (nsspine it = ns_model_spines_begin(model); it != ns_model_spines_end(model); it = ns_spine_next(it)) {
        NsSpine* spine = ns_spine(it);
        if (!spine->is_auto)
            continue;
        nsfloat features[NS_SPINES_CLASSIFIER_NUM_FEATURES];
        ns_spine_classifier_features(spine, features);
        nsboolean classified;
        nserror error = ns_spines_classifier_classify(sc, features, NS_SPINES_CLASSIFIER_NUM_FEATURES, output.data(),
                                                      n, &classified, progress);
        if (ns_is_error(error))
            return error;
        spine->type = classified && n ? ns_spines_classifier_output_to_class(sc, output.data(), n) : 0;
    }
    return NS_NO_ERROR;
}

nserror ns_model_spines_add_selected_to_classifier(NsModel* model, NsSpinesClassifier* sc)
{
    const nssize n = ns_spines_classifier_num_classes(sc);
    std::vector<nsfloat> output(n ? n : 1);
    for (nsspine it = ns_model_spines_begin(model); it != ns_model_spines_end(model); it = ns_spine_next(it)) {
        const NsSpine* spine = ns_spine(it);
        if (!spine->is_auto || !spine->is_selected || spine->type < 1 || nssize(spine->type) > n)
            continue;
        nsfloat features[NS_SPINES_CLASSIFIER_NUM_FEATURES];
        ns_spine_classifier_features(spine, features);
        std::fill(output.begin(), output.end(), 0.0f);
        output[spine->type - 1] = 1.0f;
        nserror error = ns_spines_classifier_add_example(sc, features, NS_SPINES_CLASSIFIER_NUM_FEATURES,
                                                         output.data(), n);
        if (ns_is_error(error))
            return error;
    }
    return NS_NO_ERROR;
}

// ---- File ------------------------------------------------------------------------------------

nserror ns_spines_classifier_read(NsSpinesClassifier* sc, const nschar* file)
{
    NsConfigDb db;
    nserror error = ns_config_db_construct(&db);
    if (ns_is_error(error))
        return error;
    if (ns_is_error(error = ns_config_db_read(&db, file, nullptr))) {
        ns_config_db_destruct(&db);
        return error;
    }
    ns_spines_classifier_clear(sc);
    const nserror bad = ns_error_inval();
    auto fail = [&](nserror e) {
        ns_config_db_destruct(&db);
        return e;
    };
    if (!ns_config_db_has_key(&db, "name", "value") ||
        ns_config_db_get_type(&db, "name", "value") != NS_CONFIG_DB_STRING)
        return fail(bad);
    if (ns_is_error(error = ns_spines_classifier_set_name(sc, ns_config_db_get_string(&db, "name", "value"))))
        return fail(error);
    if (!ns_config_db_has_group(&db, "classes"))
        return fail(bad);
    nsconfigdbiter group = ns_config_db_find_group(&db, "classes");
    for (nsconfigdbiter k = ns_config_db_keys_begin(group); k != ns_config_db_keys_end(group); k = ns_config_db_iter_next(k)) {
        const nschar* name = ns_config_db_iter_name(k);
        if (ns_config_db_get_type(&db, "classes", name) != NS_CONFIG_DB_INT)
            return fail(bad);
        const nsint32 value = ns_config_db_get_int(&db, "classes", name);
        for (nsspinesclass c = ns_list_begin(&sc->classes); c != ns_list_end(&sc->classes); c = ns_list_iter_next(c))
            if (ns_ascii_streq(classOf(c)->name, name) || classOf(c)->value == value)
                return fail(bad);
        if (ns_is_error(error = ns_spines_classifier_add_class(sc, name, value)))
            return fail(error);
    }
    ns_list_sort(&sc->classes, [](nsconstpointer a, nsconstpointer b) -> nsboolean {
        return static_cast<const NsSpinesClass*>(a)->value < static_cast<const NsSpinesClass*>(b)->value;
    });
    // The tables index by value - 1: the values must be exactly 1 up to the count.
    nsint32 expected = 1;
    for (nsspinesclass c = ns_list_begin(&sc->classes); c != ns_list_end(&sc->classes); c = ns_list_iter_next(c))
        if (classOf(c)->value != expected++)
            return fail(bad);
    if (!ns_config_db_has_key(&db, "training", "method") ||
        ns_config_db_get_type(&db, "training", "method") != NS_CONFIG_DB_INT)
        return fail(bad);
    const nsint method = ns_config_db_get_int(&db, "training", "method");
    if (method != 0 && method != 1)
        return fail(bad);
    sc->method = method;

    std::vector<nsconfigdbiter> examples;
    for (nsconfigdbiter g = ns_config_db_groups_begin(&db); g != ns_config_db_groups_end(&db); g = ns_config_db_iter_next(g))
        if (ns_ascii_strneq(ns_config_db_iter_name(g), "data", 4))
            examples.push_back(g);
    if (examples.empty())
        return fail(NS_NO_ERROR);
    const nssize count = examples.size();
    std::vector<nsconfigdbiter> byNumber(count, nullptr);
    for (nsconfigdbiter g : examples) {
        nsuint64 number;
        if (!numberAfter(ns_config_db_iter_name(g), 4, &number) || number >= count || byNumber[number])
            return fail(bad);
        byNumber[number] = g;
    }
    nssize inputs = 0, outputs = 0;
    for (nssize i = 0; i < count; ++i) {
        nssize ni = 0, no = 0;
        for (nsconfigdbiter k = ns_config_db_keys_begin(byNumber[i]); k != ns_config_db_keys_end(byNumber[i]);
             k = ns_config_db_iter_next(k)) {
            const nschar* key = ns_config_db_iter_name(k);
            if (key[0] == 'i')
                ++ni;
            else if (key[0] == 'o')
                ++no;
        }
        if (ni == 0 || no == 0 || (i > 0 && (ni != inputs || no != outputs)))
            return fail(bad);
        inputs = ni;
        outputs = no;
    }
    sc->data = fann_create_train(nsuint(count), nsuint(inputs), nsuint(outputs));
    if (!sc->data)
        return fail(ns_error_nomem());
    std::vector<nsfloat> in(inputs), out(outputs);
    std::vector<char> haveIn(inputs), haveOut(outputs);
    for (nssize i = 0; i < count; ++i) {
        const nschar* group_name = ns_config_db_iter_name(byNumber[i]);
        std::fill(haveIn.begin(), haveIn.end(), 0);
        std::fill(haveOut.begin(), haveOut.end(), 0);
        for (nsconfigdbiter k = ns_config_db_keys_begin(byNumber[i]); k != ns_config_db_keys_end(byNumber[i]);
             k = ns_config_db_iter_next(k)) {
            const nschar* key = ns_config_db_iter_name(k);
            if (key[0] != 'i' && key[0] != 'o')
                continue;
            const bool isInput = key[0] == 'i';
            nsuint64 index;
            nsdouble value;
            if (!numberAfter(key, 1, &index) || index >= (isInput ? inputs : outputs) ||
                !numberOf(&db, group_name, key, &value))
                return fail(bad);
            (isInput ? in : out)[index] = nsfloat(value);
            (isInput ? haveIn : haveOut)[index] = 1;
        }
        if (std::count(haveIn.begin(), haveIn.end(), 0) || std::count(haveOut.begin(), haveOut.end(), 0))
            return fail(bad);
        if (setTrainData(sc->data, nsuint(i), in.data(), out.data()) != 0)
            verifyText("0 == fann_set_train_data( sc->data, index, input, output )", 900);
    }
    return fail(NS_NO_ERROR);
}

nserror ns_spines_classifier_write(NsSpinesClassifier* sc, const nschar* file)
{
    nserror error = movePending(sc);
    if (ns_is_error(error))
        return error;
    NsConfigDb db;
    if (ns_is_error(error = ns_config_db_construct(&db)))
        return error;
    auto done = [&](nserror e) {
        ns_config_db_destruct(&db);
        return e;
    };
    if (ns_is_error(error = ns_config_db_add_group(&db, "name")) ||
        ns_is_error(error = ns_config_db_add_string(&db, "name", "value", ns_spines_classifier_get_name(sc))) ||
        ns_is_error(error = ns_config_db_add_group(&db, "classes")))
        return done(error);
    for (nsspinesclass c = ns_list_begin(&sc->classes); c != ns_list_end(&sc->classes); c = ns_list_iter_next(c))
        if (ns_is_error(error = ns_config_db_add_int(&db, "classes", classOf(c)->name, classOf(c)->value)))
            return done(error);
    if (ns_is_error(error = ns_config_db_add_group(&db, "training")) ||
        ns_is_error(error = ns_config_db_add_int(&db, "training", "method", sc->method)))
        return done(error);
    if (sc->data) {
        std::vector<nsfloat> in(sc->data->num_input), out(sc->data->num_output);
        for (nsuint i = 0; i < sc->data->num_data; ++i) {
            nschar group[32], key[32];
            ns_snprint(group, sizeof group, "data%u", i);
            if (ns_is_error(error = ns_config_db_add_group(&db, group)))
                return done(error);
            if (getTrainData(sc->data, i, in.data(), out.data()) != 0)
                verifyText("0 == fann_get_train_data( sc->data, idx_data, input, output )", 960);
            for (nsuint j = 0; j < in.size(); ++j) {
                ns_snprint(key, sizeof key, "i%u", j);
                if (ns_is_error(error = ns_config_db_add_double(&db, group, key, in[j])))
                    return done(error);
            }
            for (nsuint j = 0; j < out.size(); ++j) {
                ns_snprint(key, sizeof key, "o%u", j);
                if (ns_is_error(error = ns_config_db_add_double(&db, group, key, out[j])))
                    return done(error);
            }
        }
    }
    return done(ns_config_db_write(&db, file));
}

// ---- Directory ------------------------------------------------------------------------------------

void ns_spines_classifier_dir_construct(NsSpinesClassifierDir* dir)
{
    ns_list_construct(&dir->entries, entryFinalize);
    dir->path = nullptr;
    dir->buffer[0] = 0;
}

void ns_spines_classifier_dir_destruct(NsSpinesClassifierDir* dir)
{
    ns_list_destruct(&dir->entries);
    std::free(dir->path);
    dir->path = nullptr;
}

nserror ns_spines_classifier_read_dir(NsSpinesClassifierDir* dir, const nschar* path)
{
    ns_list_clear(&dir->entries);
    std::free(dir->path);
    if (!(dir->path = ns_ascii_strdup(path)))
        return ns_error_nomem();
    // Listed and read by path: the working directory stays where it is, as
    // worker threads may be using it meanwhile.
    NsDir listing;
    ns_dir_construct(&listing);
    nserror error = ns_dir_open(&listing, path);
    if (ns_is_error(error)) {
        ns_dir_destruct(&listing);
        return error;
    }
    NsConfigDb db;
    if (ns_is_error(error = ns_config_db_construct(&db))) {
        ns_dir_destruct(&listing);
        return error;
    }
    std::vector<std::string> names;
    for (const nschar* name; (name = ns_dir_read(&listing));) {
        const nschar* dot = ns_ascii_strrchr(name, '.');
        if (dot && ns_ascii_streq(dot, ".nssc"))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string full = std::string(path) + "/" + name;
        nsboolean found = NS_FALSE;
        ns_config_db_clear(&db);
        if (ns_is_error(error = ns_config_db_read_group(&db, full.c_str(), "name", &found, nullptr)))
            break;
        if (!found || !ns_config_db_has_key(&db, "name", "value") ||
            ns_config_db_get_type(&db, "name", "value") != NS_CONFIG_DB_STRING)
            continue;
        auto* e = static_cast<NsSpinesClassifierEntry*>(std::calloc(1, sizeof(NsSpinesClassifierEntry)));
        if (!e || !(e->name = ns_ascii_strdup(ns_config_db_get_string(&db, "name", "value"))) ||
            !(e->file = ns_ascii_strdup(name.c_str())) || ns_is_error(ns_list_push_back(&dir->entries, e))) {
            if (e)
                entryFinalize(e);
            error = ns_error_nomem();
            break;
        }
    }
    ns_config_db_destruct(&db);
    ns_dir_destruct(&listing);
    if (ns_is_error(error))
        ns_list_clear(&dir->entries);
    return error;
}

nsspinesclassifierentry ns_spines_classifier_dir_begin(const NsSpinesClassifierDir* dir) { return ns_list_begin(&dir->entries); }
nsspinesclassifierentry ns_spines_classifier_dir_end(const NsSpinesClassifierDir* dir) { return ns_list_end(&dir->entries); }
nssize ns_spines_classifier_dir_size(const NsSpinesClassifierDir* dir) { return ns_list_size(&dir->entries); }

nsspinesclassifierentry ns_spines_classifier_dir_at(const NsSpinesClassifierDir* dir, nssize index)
{
    nsspinesclassifierentry it = ns_list_begin(&dir->entries);
    for (; it != ns_list_end(&dir->entries) && index > 0; --index)
        it = ns_list_iter_next(it);
    return it;
}

nsspinesclassifierentry ns_spines_classifier_dir_find(const NsSpinesClassifierDir* dir, const nschar* name)
{
    for (nsspinesclassifierentry it = ns_list_begin(&dir->entries); it != ns_list_end(&dir->entries);
         it = ns_list_iter_next(it))
        if (ns_ascii_streq(entryOf(it)->name, name))
            return it;
    return ns_list_end(&dir->entries);
}

const nschar* ns_spines_classifier_entry_name(nsspinesclassifierentry entry) { return entryOf(entry)->name; }

const nschar* ns_spines_classifier_dir_path(NsSpinesClassifierDir* dir, nsspinesclassifierentry entry)
{
    ns_snprint(dir->buffer, sizeof dir->buffer, "%s/%s", dir->path ? dir->path : "", entryOf(entry)->file);
    return dir->buffer;
}

nserror ns_spines_classifier_dir_is_free(NsSpinesClassifierDir* dir, const nschar* name, nsboolean* free)
{
    fileNameFor(dir, name);
    NsFile file;
    ns_file_construct(&file);
    nserror error = ns_file_open(&file, dir->buffer, NS_FILE_MODE_READ);
    *free = NS_FALSE;
    if (!ns_is_error(error)) {
        ns_file_destruct(&file);
        return NS_NO_ERROR;
    }
    ns_file_destruct(&file);
    if (ns_error_code(error) == NS_ERROR_NOENT) {
        *free = NS_TRUE;
        return NS_NO_ERROR;
    }
    return error;
}

nserror ns_spines_classifier_dir_add(NsSpinesClassifierDir* dir, NsSpinesClassifier* sc, nsboolean marked,
                                     nsspinesclassifierentry* entry)
{
    fileNameFor(dir, ns_spines_classifier_get_name(sc));
    const nschar* slash = ns_ascii_strrchr(dir->buffer, '/');
    auto* e = static_cast<NsSpinesClassifierEntry*>(std::calloc(1, sizeof(NsSpinesClassifierEntry)));
    if (!e || !(e->name = ns_ascii_strdup(ns_spines_classifier_get_name(sc))) ||
        !(e->file = ns_ascii_strdup(slash ? slash + 1 : dir->buffer)) || ns_is_error(ns_list_push_back(&dir->entries, e))) {
        if (e)
            entryFinalize(e);
        return ns_error_nomem();
    }
    e->marked = marked;
    if (entry)
        *entry = ns_list_rev_begin(&dir->entries);
    return ns_spines_classifier_write(sc, dir->buffer);
}

void ns_spines_classifier_dir_remove(NsSpinesClassifierDir* dir, nsspinesclassifierentry entry)
{
    ns_println("Removing classifier file \"%s\"", entryOf(entry)->file);
    ns_snprint(dir->buffer, sizeof dir->buffer, "%s/%s", dir->path ? dir->path : "", entryOf(entry)->file);
    ns_remove(dir->buffer);
    ns_list_erase(&dir->entries, entry);
}

void ns_spines_classifier_dir_remove_marked(NsSpinesClassifierDir* dir)
{
    for (nsspinesclassifierentry it = ns_list_begin(&dir->entries); it != ns_list_end(&dir->entries);) {
        nsspinesclassifierentry next = ns_list_iter_next(it);
        if (entryOf(it)->marked)
            ns_spines_classifier_dir_remove(dir, it);
        it = next;
    }
}
