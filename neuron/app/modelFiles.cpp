/*
 * Saves the traced model as SWC or HOC and brings SWC models and spine lists into it. A first save
 * goes through the panel and, for SWC, the header dialog to write_model_file; on success the
 * shared ModelFileState keeps path, format, header and sectioning, so that a plain save can repeat
 * them without asking. An SWC import fills a model of its own and joins it to the workspace's
 * model only after its checks and adjustments, while a spine import reads straight into the
 * workspace's model. The commands act on the current window and return early when it has no
 * workspace.
 */
#include "neuron/app/modelFiles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "neuron/app/tracingModes.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/modal_dialog.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/model/nsmodel-io-hoc.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/std/nsconfigdb.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

// The dialog's control of each header field, in field order.
constexpr long kHeaderTags[NS_SWC_HEADER_NUM_FIELDS] = {1027, 1028, 1026, 1025, 1024, 1023, 1022,
                                                        1021, 1017, 1016, 1018, 1019, 1020, 1029};
constexpr long kSectioningTag = 1117;

// Critical, warning and question alerts of the tracing windows.
constexpr nsuint32 kCritical = 0x10, kWarning = 0x30, kYesNo = 0x04;

bool endsWithIgnoringCase(const std::string& s, std::string_view suffix)
{
    if (s.size() < suffix.size())
        return false;
    // The casts keep tolower defined for bytes above 127, which a signed char would pass as
    // negative numbers.
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) !=
            std::tolower(static_cast<unsigned char>(suffix[i])))
            return false;
    return true;
}

// The extension from the last dot of the name on ("" without one).
std::string extensionOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/data.v2/cell" has no extension, while
    // "/data.v2/cell.swc" gives ".swc".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return path.substr(dot);
}

std::string fileNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void setField(NsSwcHeader* header, nsint i, const std::string& text)
{
    // strncpy writes no terminator when the text fills its count, so the last byte has to be zero
    // beforehand. Longer text is cut to the field's size less one.
    std::memset(header->fields[i], 0, sizeof header->fields[i]);
    std::strncpy(header->fields[i], text.c_str(), sizeof header->fields[i] - 1);
}

NeuronTracerWindowControl* currentWindow()
{
    NeuronTracerWindowControl* w = app_current_window();
    // A window without a workspace counts as none, so callers that got a window can use its
    // workspace without a further test.
    return w && w->workspace() ? w : nullptr;
}

kv::host::Window* hostOf(NeuronTracerWindowControl* w)
{
    return w ? w->hostWindow() : nullptr;
}

void redrawViews(NeuronTracerWindowControl* w)
{
    if (w)
        w->redraw();
    redraw_3d_view();
    app_request_redraw();
}

// A number of a configuration group, whether written as an integer or not.
nsdouble configNumber(const NsConfigDb* db, const nschar* group, const nschar* key)
{
    return ns_config_db_get_type(db, group, key) == NS_CONFIG_DB_INT ? nsdouble(ns_config_db_get_int(db, group, key))
                                                                     : ns_config_db_get_double(db, group, key);
}

// The bits serve as an exact key: for coordinates that are not NaN, two keys are equal exactly
// when the numbers compare equal.
nsuint32 coordinateBits(nsfloat v)
{
    if (v == 0)
        v = 0;  // -0 lies where 0 does
    nsuint32 bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// What the consistency report finds, gathered in one pass over the model:
// the vertices grouped by position through a hash of the coordinates' bits
// (for each vertex in list order the next vertex at its place, -1 after the
// last, and the first of its place, -1 for a position with a NaN), the edges
// back to their own vertex and the pairs of edges of one vertex to one vertex.
struct ModelOddities {
    std::vector<nsmodelvertex> vertices;
    std::vector<std::int32_t> next, first;
    nssize selfLoops = 0, duplicateEdges = 0;

    explicit ModelOddities(const NsModel* model)
    {
        using Key = std::array<nsuint32, 3>;
        std::vector<Key> key;
        const nssize count = ns_model_num_vertices(model);
        vertices.reserve(count);
        key.reserve(count);
        std::vector<nsmodelvertex> dests;
        for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
            vertices.push_back(v);
            const NsPoint3f& p = ns_model_vertex(v)->position;
            key.push_back({coordinateBits(p.x), coordinateBits(p.y), coordinateBits(p.z)});
            const nssize degree = ns_model_vertex_num_edges(v);
            if (degree <= 2) {
                // Most vertices of a tree: no list to sort.
                nsmodelvertex d[2] = {nullptr, nullptr};
                // The array holds two entries, so ns_model_vertex_num_edges must count the same
                // edges that this loop visits.
                nssize k = 0;
                for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v);
                     e = ns_model_edge_next(e))
                    d[k++] = ns_model_edge_dest(e);
                // With a single edge d[1] stays null and cannot match v. The test for k == 2 is
                // needed because without edges both entries are null and would pass for a pair.
                selfLoops += nssize(d[0] == v) + nssize(d[1] == v);
                duplicateEdges += k == 2 && d[0] == d[1];
                continue;
            }
            dests.clear();
            for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
                dests.push_back(ns_model_edge_dest(e));
            for (nsmodelvertex d : dests)
                selfLoops += d == v;
            // k edges to one vertex make k (k - 1) / 2 pairs.
            std::sort(dests.begin(), dests.end());
            // Sorting has put equal destinations side by side, and each round takes one run from i
            // up to j. Three edges to one vertex and two to another add 3 + 1 = 4.
            for (std::size_t i = 0, j = 0; i < dests.size(); i = j) {
                while (j < dests.size() && dests[j] == dests[i])
                    ++j;
                duplicateEdges += (j - i) * (j - i - 1) / 2;
            }
        }
        const std::size_t n = vertices.size();
        next.assign(n, -1);
        first.assign(n, -1);
        // Indexed by the first vertex of a place: the last vertex of its chain so far, so that
        // appending needs no walk along the chain.
        std::vector<std::int32_t> tail(n, -1);
        // The size is a power of two, so that a mask can pick the slot, and at least twice the
        // vertex count, so that free slots remain and each probe ends. For 100 vertices it grows
        // from 64 over 128 to 256.
        std::size_t size = 64;
        while (size < 2 * n)
            size *= 2;
        std::vector<std::int32_t> slots(size, -1);
        for (std::size_t i = 0; i < n; ++i) {
            const NsPoint3f& p = ns_model_vertex(vertices[i])->position;
            if (p.x != p.x || p.y != p.y || p.z != p.z)
                continue;  // a NaN equals nothing
            std::uint64_t h = key[i][0];
            h = (h * 0x9E3779B97F4A7C15ull) ^ key[i][1];
            h = (h * 0x9E3779B97F4A7C15ull) ^ key[i][2];
            h *= 0x9E3779B97F4A7C15ull;
            // Coordinates such as 1.0 and 2.0 differ only in their high bits, and the low bits of
            // a product depend only on the low bits of its factors. The slot is therefore taken
            // from bit 24 upwards.
            std::size_t slot = std::size_t(h >> 24) & (size - 1);
            // A slot holds the index of the first vertex of a place. The probe moves on past other
            // places, wrapping at the end of the table, until it meets this vertex's place or a
            // free slot.
            while (slots[slot] >= 0 && key[std::size_t(slots[slot])] != key[i])
                slot = (slot + 1) & (size - 1);
            if (slots[slot] < 0) {
                slots[slot] = first[i] = tail[i] = std::int32_t(i);
                continue;
            }
            // If vertices 0, 3 and 5 share a place, first is 0 for all three, next leads from 0 to
            // 3 and from 3 to 5, and next of 5 stays -1. Chains thus run in list order.
            const std::size_t f = std::size_t(slots[slot]);
            first[i] = std::int32_t(f);
            next[std::size_t(tail[f])] = std::int32_t(i);
            tail[f] = std::int32_t(i);
        }
    }
};

} // namespace

// One state for the whole program, made at the first call; the save names are not kept per window.
ModelFileState& model_file_state()
{
    static ModelFileState state;
    return state;
}

// Proposes save names from the image's path and forgets the last save, so that the next plain save
// asks for a file again. A null path leaves both names empty. The import counter is not reset.
void reset_save_names(const nschar* image_path)
{
    ModelFileState& s = model_file_state();
    s.neuriteFile.clear();
    if (image_path) {
        s.neuriteFile = image_path;
        for (std::string_view ext : {".tiff", ".tif", ".raw"})
            if (endsWithIgnoringCase(s.neuriteFile, ext)) {
                s.neuriteFile.resize(s.neuriteFile.size() - ext.size());
                // At most one extension comes off: "cell.raw.tif" becomes "cell.raw". Without the
                // break the later ".raw" would be removed as well.
                break;
            }
        if (s.neuriteFile.size() > 1024)
            s.neuriteFile.resize(1024);
    }
    s.spinesFile = s.neuriteFile;
    s.movedExtension.clear();
    s.saved = false;
    s.format = 0;
    s.sectioning = false;
    s.header = NsSwcHeader{};
    if (NeuronTracerWindowControl* w = app_current_window())
        w->setStatusText(nullptr, 1);
}

// Fills in only the fields that are empty, so text entered earlier survives. The version date is
// the exception: it is set to the current local day on every call.
void swc_header_defaults(NsSwcHeader* header)
{
    char text[256];
    if (!header->fields[NS_SWC_HEADER_ORIGINAL_SOURCE][0]) {
        std::snprintf(text, sizeof text, "NeuronTracer %d.%d.%d", 0, 9, 92);
        setField(header, NS_SWC_HEADER_ORIGINAL_SOURCE, text);
    }
    if (!header->fields[NS_SWC_HEADER_SHINKAGE_CORRECTION][0])
        setField(header, NS_SWC_HEADER_SHINKAGE_CORRECTION, "1.0 1.0 1.0");
    if (!header->fields[NS_SWC_HEADER_VERSION_NUMBER][0])
        setField(header, NS_SWC_HEADER_VERSION_NUMBER, "1.0");
    if (!header->fields[NS_SWC_HEADER_SCALE][0])
        setField(header, NS_SWC_HEADER_SCALE, "1.0 1.0 1.0");
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
    std::snprintf(text, sizeof text, "%d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    setField(header, NS_SWC_HEADER_VERSION_DATE, text);
}

// Returns 1 when the dialog is accepted, and 0 when it is cancelled or cannot be opened. The
// defaults go into the header before the loop, so a cancelled dialog can leave them there, but
// none of the typed text and no change to the sectioning choice.
nsint run_swc_dialog(kv::host::Window* parent, NsSwcHeader* header, bool* sectioning)
{
    nsgui::ModalDialog d;
    if (!d.open("SWC_DIALOG", parent, false))
        return 0;
    swc_header_defaults(header);
    for (nsint i = 0; i < NS_SWC_HEADER_NUM_FIELDS; ++i)
        d.w.setItemString(kHeaderTags[i], header->fields[i]);
    d.items.setChecked(kSectioningTag, *sectioning);
    for (;;) {
        const long tag = d.w.modalLoop(false);
        if (tag == 1) {
            for (nsint i = 0; i < NS_SWC_HEADER_NUM_FIELDS; ++i)
                setField(header, i, d.items.text(kHeaderTags[i], 255));
            *sectioning = d.w.isItemChecked(kSectioningTag);
            return 1;
        }
        // Any other tag comes from a control that does not end the dialog, and the loop goes on.
        if (tag == 2 || tag == 0)
            return 0;
    }
}

// Sections the model if asked and then writes it. An error of either step is shown here, so
// callers need only test the result. Without a workspace the call returns an error and shows no
// box.
nserror write_model_file(const nschar* path, nsint format, const NsSwcHeader* header, bool sectioning)
{
    NeuronTracerWindowControl* w = currentWindow();
    if (!w)
        return ns_error_inval();
    HWorkspace ws = w->workspace();
    NsModel* model = workspace_filtered_model(ws);
    nserror error = NS_NO_ERROR;
    if (sectioning) {
        nsint32 type = model->section_type;
        // A model that already has a section type is sectioned again by that type; only one
        // without a type gets the depth-first one.
        if (type == NS_MODEL_SECTION_NONE) {
            ns_println("No sections set. Defaulting to spine sectioning type.");
            type = NS_MODEL_SECTION_DEPTH_FIRST;
        } else
            ns_println("Running sectioning type %s.", ns_model_section_type_name(type));
        error = ns_model_section_edges(model, type);
    }
    // If sectioning failed, nothing is written and its error is the one reported.
    if (!ns_is_error(error)) {
        // The axon's section list is "axon_tree": "axon" names its sections.
        if (format == MODEL_FILE_HOC)
            error = ns_model_write_hoc(model, workspace_voxel_info(ws), path, NS_MODEL_HOC_ACCESS, "soma", "dend",
                                       "invalid", "unknown_tree", "soma_not_used!!!", "basal_tree", "apical_tree",
                                       "axon_tree");
        else
            error = ns_model_write_swc(model, header, path, sectioning ? nsulong(NS_MODEL_SWC_SECTION_COLUMNS) : nsulong(0));
    }
    if (ns_is_error(error))
        gui_message_box(hostOf(w), ns_error_string(error), "NeuronTracer", kCritical);
    // This also runs after a failed write, because the sectioning has been applied to the model in
    // memory by then.
    if (sectioning) {
        const AppOptions& o = app_options();
        // "By Section" colours with a shape that shows them.
        if ((o.vertex_scheme == 40345 && o.vertex_mode != 40189) || (o.edge_scheme == 40188 && o.edge_mode != 40190)) {
            ns_println("Sectioning was updated. Redrawing...");
            redrawViews(w);
        }
    }
    return error;
}

// The path comes in as the panel's proposal and goes out as the file written. When the result is
// false, the path is unchanged, but format, header and sectioning may already have been set, so
// the caller should pass copies and keep them only on success.
bool run_save_neurites_panel(std::string& path, nsint* format, NsSwcHeader* header, bool* sectioning)
{
    NeuronTracerWindowControl* w = currentWindow();
    const nschar* const types[] = {"swc", "hoc"};
    nschar chosen[1025] = "";
    if (!gui_save_file_panel(hostOf(w), "Save Neurites", "Use \".swc\" or \".hoc\" as an extension.", chosen,
                             sizeof chosen, types, 2, path.c_str()))
        return false;
    const std::string file = chosen;
    *sectioning = true;
    // Sectioning stays on for HOC. For SWC it is just the starting state of the check box, and the
    // dialog decides.
    const std::string ext = extensionOf(file);
    if (ext == ".swc" || ext == ".SWC") {
        *format = MODEL_FILE_SWC;
        if (!run_swc_dialog(hostOf(w), header, sectioning))
            return false;
    } else if (ext == ".hoc" || ext == ".HOC")
        *format = MODEL_FILE_HOC;
    else
        return false;
    if (ns_is_error(write_model_file(file.c_str(), *format, header, *sectioning)))
        return false;
    path = file;
    return true;
}

void save_neurites(bool saveAs)
{
    NeuronTracerWindowControl* w = currentWindow();
    if (!w)
        return;
    ModelFileState& s = model_file_state();
    NsModel* model = workspace_filtered_model(w->workspace());
    // The answer 7 is No and ends the save before anything is changed. A model with all its
    // function types set gets no question.
    if (!ns_model_func_types_complete(model) &&
        gui_message_box(hostOf(w),
                        "One or more of the vertices and/or edges of the model still has a function\n"
                        "type of \"unknown\". The format of the saved file will be affected.\n\n"
                        "Are you sure you want to proceed?",
                        "NeuronTracer", kYesNo) == 7)
        return;
    // A failed repeat leaves the remembered choices as they were; write_model_file has already
    // shown the error.
    if (!saveAs && s.saved) {
        if (!ns_is_error(write_model_file(s.neuriteFile.c_str(), s.format, &s.header, s.sectioning)))
            status_bar_print(0, "Saved %s", s.neuriteFile.c_str());
    } else {
        // This header starts empty, so the dialog offers the defaults and not the fields of the
        // last save, and the stored header is replaced only once the file has been written.
        NsSwcHeader header{};
        s.movedExtension.clear();
        // The panel is offered the bare name: for "cell.swc" it proposes "cell". If no file is
        // written, the ".swc" is put back below.
        for (std::string_view ext : {".swc", ".hoc"})
            if (endsWithIgnoringCase(s.neuriteFile, ext)) {
                s.movedExtension = s.neuriteFile.substr(s.neuriteFile.size() - ext.size());
                s.neuriteFile.resize(s.neuriteFile.size() - ext.size());
            }
        nsint format = 0;
        bool sectioning = false;
        if (run_save_neurites_panel(s.neuriteFile, &format, &header, &sectioning)) {
            s.saved = true;
            s.format = format;
            s.header = header;
            s.sectioning = sectioning;
        } else
            s.neuriteFile += s.movedExtension;
        s.movedExtension.clear();
    }
    // After a cancelled panel this can still be true from an earlier save, and the status line
    // then goes on naming that file.
    if (s.saved) {
        w->setStatusText(fileNameOf(s.neuriteFile).c_str(), 1);
        ns_print("path = %s\n", s.neuriteFile.c_str());
    } else
        w->setStatusText(nullptr, 1);
}

// The configuration counts whole or not at all: unless both groups hold x, y and z, all six
// numbers keep the defaults of SwcImportAdjust. A null or unreadable file gives the defaults too.
SwcImportAdjust swc_import_adjust(const nschar* config_file)
{
    SwcImportAdjust a;
    NsConfigDb db;
    if (!config_file || ns_is_error(ns_config_db_construct(&db)))
        return a;
    const nschar* const axes[3] = {"x", "y", "z"};
    bool complete = !ns_is_error(ns_config_db_read(&db, config_file, nullptr));
    for (const nschar* group : {"shrinkage", "translate"}) {
        // Once complete is false, the && skips the remaining lookups, so a file that could not be
        // read is not asked for its groups.
        complete = complete && ns_config_db_has_group(&db, group);
        for (const nschar* axis : axes)
            complete = complete && ns_config_db_has_key(&db, group, axis);
    }
    if (complete)
        for (int i = 0; i < 3; ++i) {
            a.shrinkage[i] = configNumber(&db, "shrinkage", axes[i]);
            a.translate[i] = configNumber(&db, "translate", axes[i]);
        }
    ns_config_db_destruct(&db);
    return a;
}

// The model is only read and nothing is removed from it, whatever the function names in the
// printed lines suggest.
void swc_consistency_report(const NsModel* model)
{
    ns_println("begin ns_model_clean_dup_vertices()");
    // Each vertex meets only those at its own place, so a large file costs a
    // pass through a hash, not a comparison of every pair.
    const ModelOddities odd(model);
    for (std::size_t i = 0; i < odd.vertices.size(); ++i) {
        const std::int32_t f = odd.first[i];
        // Skips a vertex with a NaN coordinate and one that is alone at its place.
        if (f < 0 || (f == std::int32_t(i) && odd.next[i] < 0))
            continue;
        const NsModelVertex* a = ns_model_vertex(odd.vertices[i]);
        // The walk starts at the first vertex of the place, not at i, so each pair is printed once
        // from either side: three vertices at one place give six lines.
        for (std::int32_t j = f; j >= 0; j = odd.next[std::size_t(j)]) {
            if (j == std::int32_t(i))
                continue;
            const NsModelVertex* b = ns_model_vertex(odd.vertices[std::size_t(j)]);
            ns_println("duplicate vertex detected %f,%f,%f,%f,%u == %f,%f,%f,%f,%u", a->position.x, a->position.y,
                       a->position.z, a->radius, nsuint(a->id), b->position.x, b->position.y, b->position.z, b->radius,
                       nsuint(b->id));
        }
    }
    ns_println("begin ns_model_clean_self_loops()");
    for (nssize k = 0; k < odd.selfLoops; ++k)
        ns_println("self-loop detected");
    ns_println("begin ns_model_clean_dup_edges()");
    for (nssize k = 0; k < odd.duplicateEdges; ++k)
        ns_println("duplicate edge detected");
}

// Everything up to ns_model_move_into works on a separate model, so an error before that point
// leaves the target as it was. Once the separate model has been constructed, every way out
// destructs it, the successful one included.
nserror import_swc_model(NsModel* target, const nschar* path, const SwcImportAdjust& adjust, nsint32 file_number,
                         nsuint64* failing_line)
{
    NsModel imported;
    nserror error = ns_model_construct(&imported);
    if (ns_is_error(error))
        return error;
    NsSwcHeader header{};
    error = ns_model_read_swc(&imported, &header, path, 0, failing_line);
    if (ns_is_error(error)) {
        ns_model_destruct(&imported);
        return error;
    }
    ns_println("read swc OK");
    ns_println("marking manually traced...");
    ns_model_set_all_manual(&imported, NS_TRUE);
    swc_consistency_report(&imported);
    ns_println("setting file number...");
    ns_model_set_file_numbers(&imported, file_number);
    const NsVector3f shift{nsfloat(adjust.translate[0]), nsfloat(adjust.translate[1]), nsfloat(adjust.translate[2])};
    ns_println("translating vertices by %f, %f, %f", shift.x, shift.y, shift.z);
    ns_model_translate(&imported, &shift);
    ns_println("applying SHRINKAGE %f%%, %f%%, %f%%", adjust.shrinkage[0], adjust.shrinkage[1], adjust.shrinkage[2]);
    error = ns_model_apply_shrinkage(&imported, nsfloat(adjust.shrinkage[0]), nsfloat(adjust.shrinkage[1]),
                                     nsfloat(adjust.shrinkage[2]));
    if (!ns_is_error(error)) {
        ns_println("adding imported model to existing model...");
        ns_println("Calculating error...");
        error = ns_model_section_edges(&imported, NS_MODEL_SECTION_DEPTH_FIRST);
    }
    if (!ns_is_error(error)) {
        // The distances compare the imported model with the target, so they have to be taken
        // before the move joins the two.
        ns_println(" 2D=%f 3D=%f", ns_model_mean_distance_2d(&imported, target),
                   ns_model_mean_distance_3d(&imported, target));
        ns_model_move_into(target, &imported);
        // The target has gained parts that its earlier component labels did not cover, so it is
        // labelled afresh.
        ns_model_label_conn_comps(target);
    }
    ns_model_destruct(&imported);
    return error;
}

void import_swc(const nschar* path)
{
    NeuronTracerWindowControl* w = currentWindow();
    if (!w)
        return;
    nschar chosen[1024] = "";
    if (!path) {
        const nschar* const types[] = {"swc"};
        if (!gui_open_file_panel(hostOf(w), "Import SWC", chosen, sizeof chosen, types, 1, nullptr))
            return;
        // The path now points into the local buffer, which lasts until the function returns.
        path = chosen;
    }
    ModelFileState& s = model_file_state();
    // The configuration is read at every import, so a change to the file takes effect with the
    // next one.
    const SwcImportAdjust adjust = swc_import_adjust(app_startup_state().configFile.c_str());
    // Zero means that no line is known, and the message below then leaves the line out.
    nsuint64 line = 0;
    const nserror error = import_swc_model(workspace_filtered_model(w->workspace()), path, adjust, s.importCounter, &line);
    if (ns_is_error(error)) {
        // The file is refused whole: nothing of it joins the model.
        nschar text[512];
        if (line > 0)
            std::snprintf(text, sizeof text, "%s\n\nAn error was found on line %llu.", ns_error_string(error),
                          static_cast<unsigned long long>(line));
        else
            std::snprintf(text, sizeof text, "%s", ns_error_string(error));
        gui_message_box(hostOf(w), text, "NeuronTracer", kCritical);
        return;
    }
    // The counter gives each import its file number and moves on only after success, so a refused
    // file uses up no number.
    ++s.importCounter;
    // The model is no longer what the file saved last holds: the status line
    // names the file read instead.
    status_bar_print(0, "Imported %s", path);
    w->setStatusText(nullptr, 1);
    redrawViews(w);
}

void import_spines(const nschar* path)
{
    NeuronTracerWindowControl* w = currentWindow();
    if (!w)
        return;
    nschar chosen[1024] = "";
    if (!path) {
        const nschar* const types[] = {"txt"};
        if (!gui_open_file_panel(hostOf(w), "Import Spines", chosen, sizeof chosen, types, 1, nullptr))
            return;
        path = chosen;
    }
    HWorkspace ws = w->workspace();
    NsModel* model = workspace_filtered_model(ws);
    nssize line = 0;
    // The spines go straight into the workspace's model, with no separate model in between as
    // import_swc_model has.
    nserror error = ns_model_read_spines(model, path, &line);
    // The spines read get the angles and attachments a file does not carry.
    if (!ns_is_error(error) && ns_model_num_spines(model) > 0 && ns_model_spines_have_missing_angles(model)) {
        NsProgress progress;
        error = ns_model_spines_compute_missing_angles(model, workspace_settings(ws), workspace_progress_init(&progress));
    }
    if (ns_is_error(error)) {
        nschar text[512];
        // This must be a string even when there is nothing to add, since its first character is
        // read below; an empty one leaves out the blank line as well.
        const nschar* problem = ns_spines_read_problem();
        std::snprintf(text, sizeof text, "An error was found on line %lld.%s%s", static_cast<long long>(line),
                      *problem ? "\n\n" : "", problem);
        gui_message_box(hostOf(w), text, "NeuronTracer", kCritical);
    }
    // Unknown types are not an error: the warning appears after a successful read too, and can
    // follow the error box.
    if (const nschar* unknown = ns_spines_unknown_types(); unknown && *unknown) {
        std::string text = std::string("Unknown spine types: ") + unknown +
                           "\n\nThe above types were not defined in the current classification scheme.\n\n"
                           "Spines of these types were set to invalid. You may re-classify by selecting\n"
                           "the appropriate classifier from the Spine Classifier dialog box.";
        gui_message_box(hostOf(w), text.c_str(), "NeuronTracer", kWarning);
    }
    // The views are redrawn after an error as well, because the model may have changed before it
    // occurred.
    redrawViews(w);
}

// These tags and the cases of model_files_command have to agree; a tag added to one belongs in the
// other.
bool model_files_command_available(nsint32 tag)
{
    return tag == 40032 || tag == 40256 || tag == 40094 || tag == 40297;
}

// True means that the tag belongs here, not that a file was written or read: a cancelled panel
// returns true as well.
bool model_files_command(nsint32 tag)
{
    switch (tag) {
    case 40032: save_neurites(false); return true;
    case 40256: save_neurites(true); return true;
    case 40094: import_swc(nullptr); return true;
    case 40297: import_spines(nullptr); return true;
    default: return false;
    }
}
