/*
 * Bundles a class list, a training set, a FANN network and a file name in one record, and declares
 * the calls that work on it. Feature vectors with their wanted outputs go in as examples,
 * classifying fills an output vector, and a further call turns that vector into a class value. One
 * classifier can be made current for the whole program. A separate directory record lists
 * classifier files by name. Most calls that can fail answer an nserror and hand results back
 * through pointer parameters.
 */
#pragma once
// The user-trained spine classifier: named classes with values 1 up to their
// count, training examples (feature vectors of typed spines with one-hot
// outputs) and a FANN network trained on them; its ".nssc" file and the list
// of classifier files of a directory. While a classifier is current the spine
// types are its class values.
#include "neuron/ns/src/model/nsmodel-spines.h"

// Only pointers to these are used here, so including code needs FANN's own header just where it
// looks inside them.
struct fann;
struct fann_train_data;

// With three classes the values are 1, 2 and 3, so 0 belongs to no class.
struct NsSpinesClass {
    nschar* name;
    nsint32 value;
};

// FANN keeps a single input width and a single output width for a whole training set, so examples
// of different lengths cannot share one.
struct NsSpinesClassifierDatum {
    nsfloat* input;
    nssize num_input;
    nsfloat* output;
    nssize num_output;
};

struct NsSpinesClassifier {
    NsList classes;
    fann_train_data* data;
    // FANN fixes the number of output neurons when a network is created: one made for three
    // classes cannot answer for a fourth.
    fann* ann;
    nschar* name;
    nschar* file_name;
    NsList pending;
    nsint32 method;
    // Holds pointers to class records, not copies, so it is usable only as long as those records
    // exist.
    NsSpinesClass** lookup;
};

enum { NS_SPINES_CLASSIFIER_CASCADE = 0, NS_SPINES_CLASSIFIER_BULK = 1 };
enum { NS_SPINES_CLASSIFIER_NUM_FEATURES = 7 };

typedef nslistiter nsspinesclass;

nserror ns_spines_classifier_new(NsSpinesClassifier** classifier, const nschar* name);
nserror ns_spines_classifier_new_with_classes(NsSpinesClassifier** classifier, const nschar* name,
                                              const nschar* class_text);
nserror ns_spines_classifier_new_from_file(NsSpinesClassifier** classifier, const nschar* file);
// Writes the classifier to its file first when it has one: a failed save is
// answered (the caller tells the user), the classifier is deleted all the same.
nserror ns_spines_classifier_delete(NsSpinesClassifier** classifier);
NsSpinesClassifier* ns_spines_classifier_get_current();
// The same spine type number can stand for another class after a switch.
void ns_spines_classifier_set_current(NsSpinesClassifier* classifier);
// Takes no pointer argument, so a caller's own pointer to the current classifier is not reset and
// must not be used afterwards.
nserror ns_spines_classifier_delete_current();
void ns_spines_classifier_clear(NsSpinesClassifier* classifier);

const nschar* ns_spines_classifier_get_name(const NsSpinesClassifier* classifier);
nserror ns_spines_classifier_set_name(NsSpinesClassifier* classifier, const nschar* name);
nserror ns_spines_classifier_set_file(NsSpinesClassifier* classifier, const nschar* file);
nserror ns_spines_classifier_add_class(NsSpinesClassifier* classifier, const nschar* name, nsint32 value);
nserror ns_spines_classifier_set_classes(NsSpinesClassifier* classifier, const nschar* text);
// Needs no classifier, so a text can be checked before one is created or changed.
nsint ns_spines_classifier_check_class_text(const nschar* text);
nssize ns_spines_classifier_num_classes(const NsSpinesClassifier* classifier);
nsspinesclass ns_spines_classifier_classes_begin(const NsSpinesClassifier* classifier);
nsspinesclass ns_spines_classifier_classes_end(const NsSpinesClassifier* classifier);
const nschar* ns_spines_class_name(nsspinesclass it);
nsint32 ns_spines_class_value(nsspinesclass it);
nsspinesclass ns_spines_classifier_find_class_by_name(const NsSpinesClassifier* classifier, const nschar* name);
nsspinesclass ns_spines_classifier_find_class_by_value(const NsSpinesClassifier* classifier, nsint32 value);
nssize ns_spines_classifier_max_class_name_length(const NsSpinesClassifier* classifier);
nserror ns_spines_classifier_class_names(const NsSpinesClassifier* classifier, NsString* string);
nserror ns_spines_classifier_build_lookup(NsSpinesClassifier* classifier);
// The classifier is const here, so this call cannot store a lookup table itself; the build call
// has to come first for the table to serve.
const nschar* ns_spines_classifier_class_name_of(const NsSpinesClassifier* classifier, nsint32 value);
void ns_spines_classifier_drop_lookup(NsSpinesClassifier* classifier);

nssize ns_spines_classifier_num_examples(const NsSpinesClassifier* classifier);
nserror ns_spines_classifier_add_example(NsSpinesClassifier* classifier, const nsfloat* input, nssize input_count,
                                         const nsfloat* output, nssize output_count);
// No lengths are passed, so the buffers must fit the classifier's own widths: with seven features
// and four classes, 7 and 4 floats.
nserror ns_spines_classifier_get_example(NsSpinesClassifier* classifier, nssize index, nsfloat* input,
                                         nsfloat* output);
nserror ns_spines_classifier_set_example(NsSpinesClassifier* classifier, nssize index, const nsfloat* input,
                                         const nsfloat* output);
nserror ns_spines_classifier_remove_example(NsSpinesClassifier* classifier, nssize index);
nserror ns_spines_classifier_class_output(NsSpinesClassifier* classifier, nsspinesclass class_iter, nsfloat* output,
                                          nssize output_count);
nsint32 ns_spines_classifier_output_to_class(const NsSpinesClassifier* classifier, const nsfloat* output,
                                             nssize count);
// The classified flag is separate from the returned error, so check both before using the output.
nserror ns_spines_classifier_classify(NsSpinesClassifier* classifier, const nsfloat* input, nssize input_count,
                                      nsfloat* output, nssize output_count, nsboolean* classified,
                                      NsProgress* progress);
// The seven features of a spine, in the classifier's order.
void ns_spine_classifier_features(const NsSpine* spine, nsfloat features[NS_SPINES_CLASSIFIER_NUM_FEATURES]);
nserror ns_model_classify_spines(NsModel* model, NsSpinesClassifier* classifier, NsProgress* progress);
// Spine types are the current classifier's values, so passing another classifier would read them
// against the wrong classes.
nserror ns_model_spines_add_selected_to_classifier(NsModel* model, NsSpinesClassifier* classifier);

nserror ns_spines_classifier_read(NsSpinesClassifier* classifier, const nschar* file);
nserror ns_spines_classifier_write(NsSpinesClassifier* classifier, const nschar* file);

struct NsSpinesClassifierEntry {
    nschar* name;
    nschar* file;
    nsint32 marked;
};
struct NsSpinesClassifierDir {
    NsList entries;
    nschar* path;
    // Has room for 1023 characters and the terminating null.
    nschar buffer[1024];
};
// The same underlying type as nsspinesclass, so the compiler does not notice when the two are
// mixed up.
typedef nslistiter nsspinesclassifierentry;

// The caller provides the storage, and this must run before any other call on the record.
void ns_spines_classifier_dir_construct(NsSpinesClassifierDir* dir);
void ns_spines_classifier_dir_destruct(NsSpinesClassifierDir* dir);
nserror ns_spines_classifier_read_dir(NsSpinesClassifierDir* dir, const nschar* path);
nsspinesclassifierentry ns_spines_classifier_dir_begin(const NsSpinesClassifierDir* dir);
nsspinesclassifierentry ns_spines_classifier_dir_end(const NsSpinesClassifierDir* dir);
nssize ns_spines_classifier_dir_size(const NsSpinesClassifierDir* dir);
nsspinesclassifierentry ns_spines_classifier_dir_at(const NsSpinesClassifierDir* dir, nssize index);
nsspinesclassifierentry ns_spines_classifier_dir_find(const NsSpinesClassifierDir* dir, const nschar* name);
const nschar* ns_spines_classifier_entry_name(nsspinesclassifierentry entry);
const nschar* ns_spines_classifier_dir_path(NsSpinesClassifierDir* dir, nsspinesclassifierentry entry);
nserror ns_spines_classifier_dir_is_free(NsSpinesClassifierDir* dir, const nschar* name, nsboolean* free);
nserror ns_spines_classifier_dir_add(NsSpinesClassifierDir* dir, NsSpinesClassifier* classifier, nsboolean marked,
                                     nsspinesclassifierentry* entry);
void ns_spines_classifier_dir_remove(NsSpinesClassifierDir* dir, nsspinesclassifierentry entry);
void ns_spines_classifier_dir_remove_marked(NsSpinesClassifierDir* dir);
