#define NS_MODULE "ns/src/model/nsmodel-io-swc"
#include "neuron/ns/src/model/nsmodel-io-swc.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "neuron/ns/src/std/nsfile.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

const nschar* const kKeys[NS_SWC_HEADER_NUM_FIELDS] = {
    "ORIGINAL_SOURCE", "CREATURE", "REGION",     "FIELD/LAYER",         "TYPE",           "CONTRIBUTOR",  "REFERENCE",
    "RAW",             "EXTRAS",   "SOMA_AREA",  "SHINKAGE_CORRECTION", "VERSION_NUMBER", "VERSION_DATE", "SCALE"};

nserror writeHeader(NsFile* file, const NsSwcHeader* header)
{
    for (nsint i = 0; i < NS_SWC_HEADER_NUM_FIELDS; ++i) {
        nschar value[256];
        std::memcpy(value, header ? header->fields[i] : "", header ? 256 : 1);
        value[255] = 0;
        nserror error = ns_file_print(file, "# %s %s\n", kKeys[i], value);
        if (ns_is_error(error))
            return error;
    }
    return ns_file_print(file, "\n");
}

// The tree of root in depth-first pre-order (children in edge-list order),
// numbered from *counter on: visit(vertex, edge from its parent or null, its
// number, its parent's number or -1). The writer and the numbering share it,
// so their numbers agree. Colours: 1 not yet, 3 done.
template <class Visit>
nserror swcPreorder(nsmodelvertex root, nsint64* counter, Visit&& visit)
{
    struct Item {
        nsmodelvertex v, parent;
        nsmodeledge via;
        nsint64 parentNumber;
    };
    std::vector<Item> stack{{root, nullptr, nullptr, -1}};
    std::vector<Item> children;
    while (!stack.empty()) {
        const Item it = stack.back();
        stack.pop_back();
        if (ns_model_vertex_color(it.v) != 1)
            continue;
        ns_model_vertex_set_color(it.v, 3);
        const nsint64 number = (*counter)++;
        nserror error = visit(it.v, it.via, number, it.parentNumber);
        if (ns_is_error(error))
            return error;
        children.clear();
        for (nsmodeledge e = ns_model_vertex_begin_edges(it.v); e != ns_model_vertex_end_edges(it.v);
             e = ns_model_edge_next(e)) {
            nsmodelvertex d = ns_model_edge_dest(e);
            if (d != it.parent && ns_model_vertex_color(d) == 1)
                children.push_back({d, it.v, e, number});
        }
        for (auto r = children.rbegin(); r != children.rend(); ++r)
            stack.push_back(*r);
    }
    return NS_NO_ERROR;
}

// The node lines go out through a buffer of their own, each number written
// as "%lld" and "%f" would write it (std::to_chars gives the same text).
class LineWriter {
public:
    explicit LineWriter(NsFile* file) : file_(file) { buffer_.reserve(kChunk + 512); }
    void integer(long long v) { put(std::to_chars(room(), end(), v)); }
    void unsignedInteger(unsigned long long v) { put(std::to_chars(room(), end(), v)); }
    void fixed(double v)
    {
        // A float's value times 10^6 is exact in a double (24 + 14 bits), so
        // rounding it to the nearest integer, ties to even, is the rounding of
        // "%f"; other values go through std::to_chars.
        if (double(float(v)) == v && std::fabs(v) < 1e12) {
            char* p = room();
            if (std::signbit(v))
                *p++ = '-';
            const auto n = static_cast<unsigned long long>(std::nearbyint(std::fabs(v) * 1e6));
            p = std::to_chars(p, end(), n / 1000000).ptr;
            *p++ = '.';
            for (unsigned long long f = n % 1000000, i = 6; i-- > 0; f /= 10)
                p[i] = char('0' + f % 10);
            length_ = std::size_t(p + 6 - line_);
            return;
        }
        put(std::to_chars(room(), end(), v, std::chars_format::fixed, 6));
    }
    void text(char c)
    {
        if (length_ < sizeof line_)
            line_[length_++] = c;
    }
    // Ends the line; the buffer goes to the file once it holds a chunk.
    nserror endLine()
    {
        text('\n');
        buffer_.append(line_, length_);
        length_ = 0;
        return buffer_.size() >= kChunk ? flush() : NS_NO_ERROR;
    }
    nserror flush()
    {
        if (buffer_.empty())
            return NS_NO_ERROR;
        nssize written = 0;
        const nserror error = ns_file_write(file_, buffer_.data(), 1, buffer_.size(), &written);
        buffer_.clear();
        return error;
    }

private:
    static constexpr std::size_t kChunk = 1 << 16;
    char* room() { return line_ + length_; }
    char* end() { return line_ + sizeof line_; }
    void put(std::to_chars_result r) { length_ = std::size_t(r.ptr - line_); }
    NsFile* file_;
    std::string buffer_;
    // A line's nine numbers: "%f" of a double takes at most 317 characters.
    char line_[2048];
    std::size_t length_ = 0;
};

nserror writeTree(LineWriter& out, nsmodelvertex root, nsint64* counter, nsulong flags)
{
    return swcPreorder(root, counter, [&](nsmodelvertex v, nsmodeledge via, nsint64 number, nsint64 parentNumber) {
        const NsModelVertex* mv = ns_model_vertex(v);
        out.integer((long long)number);
        out.text(' ');
        out.integer((long long)ns_model_vertex_swc_type(v));
        for (const double c : {double(mv->position.x), double(mv->position.y), double(mv->position.z), double(mv->radius)}) {
            out.text(' ');
            out.fixed(c);
        }
        out.text(' ');
        out.integer((long long)parentNumber);
        if (flags & NS_MODEL_SWC_SECTION_COLUMNS) {
            out.text(' ');
            out.unsignedInteger(via ? ns_model_edge(via)->section : 0);
            out.text(' ');
            out.unsignedInteger(via ? ns_model_edge(via)->order : 0);
        }
        return out.endLine();
    });
}

void numberTree(nsmodelvertex root, nsint64* counter)
{
    swcPreorder(root, counter, [](nsmodelvertex v, nsmodeledge, nsint64 number, nsint64) {
        ns_model_vertex(v)->scratch = number;
        return NS_NO_ERROR;
    });
}

nserror writeFile(const nschar* name, const NsSwcHeader* header, nsmodelvertex const* roots, nssize count,
                  nsulong flags)
{
    // Written beside the target and renamed over it once complete: a failed
    // write leaves the file that was there.
    NsFileReplace replace;
    nserror error = ns_file_replace_begin(&replace, name);
    if (ns_is_error(error))
        return error;
    error = writeHeader(&replace.file, header);
    nsint64 counter = 1;
    LineWriter out(&replace.file);
    for (nssize i = 0; i < count && !ns_is_error(error); ++i)
        error = writeTree(out, roots[i], &counter, flags);
    if (!ns_is_error(error))
        error = out.flush();
    if (ns_is_error(error)) {
        ns_file_replace_abandon(&replace);
        return error;
    }
    return ns_file_replace_commit(&replace, name);
}

bool isBlank(nschar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The fields of a node line ("%lld%lld%f%f%f%f%lld%llu%llu"), read with
// std::from_chars where every field up to the ninth is a plain decimal number
// separated by blanks; the count of fields read, or -1 for a line of any other
// form (signs '+', hexadecimal, values out of range ...), which sscanf reads.
struct NodeFields {
    long long number = 0, type = 0, parent = 0;
    float x = 0, y = 0, z = 0, r = 0;
    unsigned long long section = 0, order = 0;
};

int readNodeFields(const nschar* p, NodeFields& f)
{
    float* const floats[4] = {&f.x, &f.y, &f.z, &f.r};
    int got = 0;
    for (; got < 9; ++got) {
        while (*p && isBlank(*p))
            ++p;
        if (!*p)
            break;
        const nschar* end = p;
        while (*end && !isBlank(*end))
            ++end;
        std::from_chars_result r;
        if (got < 2 || got == 6)
            r = std::from_chars(p, end, got == 0 ? f.number : got == 1 ? f.type : f.parent);
        else if (got < 6)
            r = std::from_chars(p, end, *floats[got - 2]);
        else
            r = std::from_chars(p, end, got == 7 ? f.section : f.order);
        if (r.ec != std::errc() || r.ptr != end)
            return -1;
        p = end;
    }
    return got;
}

} // namespace

const nschar* ns_swc_header_key(nsint index)
{
    return index >= 0 && index < NS_SWC_HEADER_NUM_FIELDS ? kKeys[index] : "";
}

nsint ns_model_vertex_swc_type(nsmodelvertex v)
{
    switch (ns_model_vertex(v)->func_type) {
    case NS_MODEL_FUNCTION_UNKNOWN: {
        if (ns_model_vertex_is_origin(v))
            return 1;
        const nssize d = ns_model_vertex_num_edges(v);
        return d > 2 ? 5 : d == 2 ? 3 : 6;
    }
    case NS_MODEL_FUNCTION_SOMA:
        return 1;
    case NS_MODEL_FUNCTION_BASAL_DENDRITE:
        return 3;
    case NS_MODEL_FUNCTION_APICAL_DENDRITE:
        return 4;
    case NS_MODEL_FUNCTION_AXON:
        return 2;
    default:
        return 0;
    }
}

void ns_model_number_swc_nodes(NsModel* model, nsboolean per_tree)
{
    ns_graph_set_vertex_colors(&model->graph, 1);
    nsint64 counter = 1;
    for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins); o = ns_list_iter_next(o)) {
        if (per_tree)
            counter = 1;
        numberTree(ns_model_origin_vertex(o), &counter);
    }
}

nserror ns_model_write_swc(NsModel* model, const NsSwcHeader* header, const nschar* file_name, nsulong flags)
{
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 NS_MODULE "::__FUNCTION__( model=\"%s\", header=%p, file_name=\"%s\", flags=%lu )",
                 ns_string_get(&model->name), static_cast<const void*>(header), file_name, flags);
    std::vector<nsmodelvertex> roots;
    for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins); o = ns_list_iter_next(o))
        roots.push_back(ns_model_origin_vertex(o));
    if (!(flags & NS_MODEL_SWC_ONE_FILE_PER_TREE)) {
        ns_graph_set_vertex_colors(&model->graph, 1);
        return writeFile(file_name, header, roots.data(), roots.size(), flags);
    }
    const bool pad = (flags & NS_MODEL_SWC_ZERO_PAD) != 0;
    nschar number[1024] = "";
    if (roots.size() >= 2)
        std::snprintf(number, sizeof number, pad ? "%04llu" : "%llu", (unsigned long long)roots.size());
    if (std::strlen(file_name) + 4 + std::strlen(number) >= 1024)
        return ns_error_make(NS_ERROR_NAMETOOLONG, NS_ERROR_LEVEL_RECOVERABLE);
    std::string base = file_name;
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && base.compare(dot, std::string::npos, ".swc") == 0)
        base.erase(dot);
    ns_graph_set_vertex_colors(&model->graph, 1);
    if (roots.empty())
        return NS_NO_ERROR;
    if (roots.size() == 1)
        return writeFile((base + ".swc").c_str(), header, roots.data(), 1, flags);
    unsigned long long n = (flags & NS_MODEL_SWC_NUMBER_FROM_ONE) ? 1 : 0;
    for (nsmodelvertex root : roots) {
        std::snprintf(number, sizeof number, pad ? "%04llu" : "%llu", n++);
        nserror error = writeFile((base + number + ".swc").c_str(), header, &root, 1, flags);
        if (ns_is_error(error))
            return error;
    }
    return NS_NO_ERROR;
}

nserror ns_model_read_swc(NsModel* model, NsSwcHeader* header, const nschar* file_name, nsulong flags,
                          nsuint64* line_num)
{
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 NS_MODULE "::__FUNCTION__( model=\"%s\", header=%p, file_name=\"%s\", flags=%lu, line_num=%p )",
                 ns_string_get(&model->name), static_cast<void*>(header), file_name, flags, static_cast<void*>(line_num));
    if (flags & NS_MODEL_SWC_PROPAGATE_ONLY) {
        ns_model_propagate_func_types(model);
        return NS_NO_ERROR;
    }
    NsFile file;
    ns_file_construct(&file);
    nserror error = ns_file_open(&file, file_name, NS_FILE_MODE_READ);
    if (ns_is_error(error)) {
        ns_file_destruct(&file);
        return error;
    }
    // Node numbers run 1, 2, 3 ... in the file: node n is entry n - 1.
    std::vector<nsmodelvertex> byNumber;
    nsuint64 lines = 0;
    if (line_num)
        *line_num = 0;
    long long last = 0;
    nschar buffer[1024];
    nsboolean eof = NS_FALSE;
    while (!eof) {
        // One byte is kept for the terminator of a line that fills the buffer.
        error = ns_file_readline(&file, buffer, sizeof buffer - 1, &eof);
        if (ns_is_error(error))
            break;
        buffer[sizeof buffer - 1] = 0;
        ++lines;
        if (line_num)
            *line_num = lines;
        const nschar* p = buffer;
        while (*p && isBlank(*p))
            ++p;
        if (!*p)
            continue;
        if (*p == '#') {
            ++p;
            while (*p && isBlank(*p))
                ++p;
            for (nsint i = 0; i < NS_SWC_HEADER_NUM_FIELDS; ++i) {
                const size_t n = std::strlen(kKeys[i]);
                if (std::strncmp(p, kKeys[i], n) != 0)
                    continue;
                const nschar* value = p + n;
                while (*value && isBlank(*value))
                    ++value;
                if (header) {
                    std::memset(header->fields[i], 0, 256);
                    std::strncpy(header->fields[i], value, 255);
                }
                break;
            }
            continue;
        }
        NodeFields f;
        int got = readNodeFields(p, f);
        if (got < 0) {
            f = NodeFields{};
            got = std::sscanf(p, "%lld%lld%f%f%f%f%lld%llu%llu", &f.number, &f.type, &f.x, &f.y, &f.z, &f.r,
                              &f.parent, &f.section, &f.order);
        }
        const long long number = f.number, type = f.type, parent = f.parent;
        const float x = f.x, y = f.y, z = f.z, r = f.r;
        unsigned long long section = f.section, order = f.order;
        if (got < 7 || number != last + 1 || !(parent == -1 || (parent >= 1 && parent <= number - 1))) {
            error = ns_error_inval();
            break;
        }
        if (got < 9)
            order = 0;
        if (got < 8)
            section = 0;
        nsmodelvertex v;
        if (ns_is_error(error = ns_model_add_vertex(model, &v)))
            break;
        try {
            byNumber.push_back(v);
        } catch (const std::bad_alloc&) {
            error = ns_error_nomem();
            break;
        }
        NsModelVertex* mv = ns_model_vertex(v);
        mv->position = NsPoint3f{x, y, z};
        mv->radius = r;
        if (parent == -1) {
            if (ns_is_error(error = ns_model_add_origin(model, v, nullptr)))
                break;
        } else {
            nsmodeledge e;
            if (ns_is_error(error = ns_model_vertex_add_edge(v, byNumber[std::size_t(parent - 1)], &e, nullptr)))
                break;
            ns_model_edge_set_section(e, section);
            ns_model_edge_set_order(e, nsuint16(order));
        }
        switch (type) {
        case 1:
            mv->func_type = NS_MODEL_FUNCTION_SOMA;
            break;
        case 2:
            mv->func_type = NS_MODEL_FUNCTION_AXON;
            break;
        case 3:
            mv->func_type = NS_MODEL_FUNCTION_BASAL_DENDRITE;
            break;
        case 4:
            mv->func_type = NS_MODEL_FUNCTION_APICAL_DENDRITE;
            break;
        default:
            break;
        }
        last = number;
    }
    ns_file_close(&file);
    ns_file_destruct(&file);
    if (!ns_is_error(error))
        ns_model_propagate_func_types(model);
    return error;
}
