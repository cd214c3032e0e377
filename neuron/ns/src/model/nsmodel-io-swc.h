#pragma once
// The SWC file of a neuron model: a header of fourteen "# KEY value" comment
// lines, then one line per node (number, SWC type, x, y, z, radius, parent),
// every node after its parent, numbered from 1.
#include "neuron/ns/src/model/nsmodel.h"

enum {
    NS_SWC_HEADER_ORIGINAL_SOURCE,
    NS_SWC_HEADER_CREATURE,
    NS_SWC_HEADER_REGION,
    NS_SWC_HEADER_FIELD_LAYER,
    NS_SWC_HEADER_TYPE,
    NS_SWC_HEADER_CONTRIBUTOR,
    NS_SWC_HEADER_REFERENCE,
    NS_SWC_HEADER_RAW,
    NS_SWC_HEADER_EXTRAS,
    NS_SWC_HEADER_SOMA_AREA,
    NS_SWC_HEADER_SHINKAGE_CORRECTION,
    NS_SWC_HEADER_VERSION_NUMBER,
    NS_SWC_HEADER_VERSION_DATE,
    NS_SWC_HEADER_SCALE,
    NS_SWC_HEADER_NUM_FIELDS
};

struct NsSwcHeader {
    nschar fields[NS_SWC_HEADER_NUM_FIELDS][256];
};

// The key of a header field ("SHINKAGE_CORRECTION" spelled so).
const nschar* ns_swc_header_key(nsint index);

enum : nsulong {
    NS_MODEL_SWC_ONE_FILE_PER_TREE = 1,
    NS_MODEL_SWC_NUMBER_FROM_ONE = 2,
    NS_MODEL_SWC_ZERO_PAD = 4,
    NS_MODEL_SWC_SECTION_COLUMNS = 16
};
// The reader's flag: read nothing, only copy the vertex types onto the edges.
constexpr nsulong NS_MODEL_SWC_PROPAGATE_ONLY = 1;

nserror ns_model_write_swc(NsModel* model, const NsSwcHeader* header, const nschar* file_name, nsulong flags);
// Adds the file's trees to the model; line_num (optional) ends on the line
// that failed.
nserror ns_model_read_swc(NsModel* model, NsSwcHeader* header, const nschar* file_name, nsulong flags,
                          nsuint64* line_num);
// The node numbers the writer gives, into each vertex's scratch slot.
void ns_model_number_swc_nodes(NsModel* model, nsboolean per_tree);
// The SWC type a vertex is written with.
nsint ns_model_vertex_swc_type(nsmodelvertex v);
