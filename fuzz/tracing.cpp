// The tracing library's text readers on any bytes; the first byte picks the
// reader, the rest is the file: 0 an SWC file into a model, 1 an SWC file for
// the Sholl ("bonfire") analysis of one cell, 2 a spines table (once with the
// built-in types and once with a classifier current), 3 a spine classifier
// (".nssc") and what it answers, 4 a NeuronJ data file (".ndf") turned into SWC.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzzSupport.h"
#include "neuron/app/ShollBonfireResult.h"
#include "neuron/app/neuronJImport.h"
#include "neuron/app/swcFolderAnalysis.h"
#include "neuron/ns/src/model/nsmodel-io-swc.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/model/nsspines-classifier.h"

namespace {

void readSpines(const std::string& path)
{
    NsModel model;
    if (ns_is_error(ns_model_construct(&model)))
        return;
    nssize line = 0;
    ns_model_read_spines(&model, path.c_str(), &line);
    ns_model_destruct(&model);
}

void readClassifier(const std::string& path)
{
    NsSpinesClassifier* sc = nullptr;
    if (ns_is_error(ns_spines_classifier_new(&sc, "fuzz")))
        return;
    if (!ns_is_error(ns_spines_classifier_read(sc, path.c_str()))) {
        if (!ns_is_error(ns_spines_classifier_build_lookup(sc))) {
            for (nsint32 v = -1; v < 4; ++v)
                ns_spines_classifier_class_name_of(sc, v);
            ns_spines_classifier_drop_lookup(sc);
        }
        NsString names;
        ns_string_construct(&names);
        ns_spines_classifier_class_names(sc, &names);
        ns_string_destruct(&names);
        ns_spines_classifier_max_class_name_length(sc);
        // An example is the seven features in and one output a class.
        nssize classes = 0;
        for (nsspinesclass c = ns_spines_classifier_classes_begin(sc); c != ns_spines_classifier_classes_end(sc);
             c = ns_list_iter_next(c))
            ++classes;
        std::vector<nsfloat> in(NS_SPINES_CLASSIFIER_NUM_FEATURES), out(classes + 1);
        const nssize n = ns_spines_classifier_num_examples(sc);
        for (nssize i = 0; i < n && i < 64; ++i)
            ns_spines_classifier_get_example(sc, i, in.data(), out.data());
    }
    // With the classifier current, the spines reader reads its class names.
    const std::string spines = inputFile("classes.txt", reinterpret_cast<const std::uint8_t*>("ID TYPE\n1 a\n2 b\n"), 17);
    ns_spines_classifier_set_current(sc);
    readSpines(spines);
    ns_spines_classifier_set_current(nullptr);
    ns_spines_classifier_delete(&sc);
    std::remove(spines.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int kind = data[0] % 5;
    static const char* const names[] = {"input.swc", "cell.swc", "spines.txt", "input.nssc", "input.ndf"};
    const std::string path = inputFile(names[kind], data + 1, size - 1);
    switch (kind) {
    case 0: {
        NsModel model;
        if (!ns_is_error(ns_model_construct(&model))) {
            NsSwcHeader header{};
            nsuint64 line = 0;
            ns_model_read_swc(&model, &header, path.c_str(), 0, &line);
            ns_model_destruct(&model);
        }
        break;
    }
    case 1: {
        ShollBonfireResult record;
        SwcCellMeasures cell;
        analyseSwcCell(record, path, cell);
        destroyBonfireAnalysis(&record);
        break;
    }
    case 2: readSpines(path); break;
    case 3: readClassifier(path); break;
    default: {
        // The data file lies beside its image: the image's name with ".ndf".
        const std::string image = path.substr(0, path.size() - 4) + ".tif";
        const std::string out = path.substr(0, path.size() - 4) + "-out.swc";
        neuronJTracingToSwc(image, out, 1.0f);
        std::remove(out.c_str());
        break;
    }
    }
    std::remove(path.c_str());
    kv::dispatch::drainMainQueue();
    return 0;
}
