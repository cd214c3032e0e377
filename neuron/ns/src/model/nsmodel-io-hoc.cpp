#define NS_MODULE "ns/src/model/nsmodel-io-hoc"
#include "neuron/ns/src/model/nsmodel-io-hoc.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "neuron/ns/src/std/nsfile.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsutil.h"

namespace {

struct Writer {
    std::string text;
    void print(const nschar* format, ...) __attribute__((format(printf, 2, 3)))
    {
        nschar b[1024];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(b, sizeof b, format, args);
        va_end(args);
        if (n < int(sizeof b))
            text += b;
        else {
            std::string big(nssize(n) + 1, '\0');
            va_start(args, format);
            std::vsnprintf(big.data(), big.size(), format, args);
            va_end(args);
            big.resize(nssize(n));
            text += big;
        }
    }
};

struct Soma {
    NsPoint3f centre;  // where the soma's sections are connected (its 0.5)
    nsfloat radius = 0;
};

// The section arrays by the type of the stem a section grows from, as NEURON
// names SWC's types: the axon's sections "axon[...]", the apical dendrite's
// "apic[...]", every other one under the dendrite name given.
const nschar* const kAxonSections = "axon";
const nschar* const kApicalSections = "apic";

struct SectionName {
    const nschar* array = nullptr;
    nsuint64 index = 0;
};

struct Context {
    NsModel* model;
    const NsVoxelInfo* info;
    nsuint64 m;
    const nschar* soma;
    const nschar* dend;
    Writer out;
    nsuint64 points = 0;
    std::vector<Soma> somas;
    std::vector<SectionName> sections;  // by section number (from 1)

    void somaName(nsuint64 i)
    {
        if (m < 2)
            out.print("%s", soma);
        else
            out.print("%s[%llu]", soma, static_cast<unsigned long long>(i));
    }
    SectionName nameOf(nsuint64 section) const
    {
        if (section >= 1 && section < sections.size() && sections[section].array)
            return sections[section];
        return SectionName{dend, section - 1};  // not a section of the model's
    }
    void dendName(nsuint64 section)
    {
        const SectionName n = nameOf(section);
        out.print("%s[%llu]", n.array, static_cast<unsigned long long>(n.index));
    }
    void point(nsdouble x, nsdouble y, nsdouble z, nsdouble d) { out.print("pt3dadd(%f,%f,%f,%f)", x, y, z, d); }
};

nsuint64 sectionOf(nsmodelvertex from, nsmodelvertex to)
{
    nsmodeledge e = ns_model_vertex_find_edge(from, to);
    return e != ns_model_vertex_end_edges(from) ? ns_model_edge(e)->section : 0;
}

nsmodelvertex otherNeighbour(nsmodelvertex v, nsmodelvertex p)
{
    for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
        if (ns_model_edge_dest(e) != p)
            return ns_model_edge_dest(e);
    return nullptr;
}

// Every section end of a stem's tree, depth first in edge order: the section
// that ends there and the section it starts from (0 for the soma). A stack of
// its own: the depth of a tree never reaches the thread's stack.
template <class F>
void forEachSectionEnd(const NsModelStem* stem, F&& f)
{
    struct Item {
        nsmodelvertex p, v;
        nsuint64 section, parent;
    };
    std::vector<Item> stack{{stem->soma_side, stem->stem, sectionOf(stem->soma_side, stem->stem), 0}};
    std::vector<Item> children;
    nssize guard = 0;
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        while (ns_model_vertex_num_edges(it.v) == 2 && guard++ <= ns_model_num_vertices(ns_model_vertex(it.v)->model)) {
            nsmodelvertex next = otherNeighbour(it.v, it.p);
            it.p = it.v;
            it.v = next;
        }
        f(it.section, it.parent);
        children.clear();
        for (nsmodeledge e = ns_model_vertex_begin_edges(it.v); e != ns_model_vertex_end_edges(it.v); e = ns_model_edge_next(e))
            if (ns_model_edge_dest(e) != it.p)
                children.push_back({it.v, ns_model_edge_dest(e), ns_model_edge(e)->section, it.section});
        for (auto c = children.rbegin(); c != children.rend(); ++c)
            stack.push_back(*c);
    }
}

nserror somaGeometry(Context& c, nsuint64 i)
{
    nsmodelorigin o = ns_model_find_origin_by_conn_comp(c.model, i);
    if (!o)
        return NS_NO_ERROR;
    nsmodelvertex origin = ns_model_origin_vertex(o);
    std::vector<NsSphered> spheres;
    const nsdouble big = std::numeric_limits<nsdouble>::max();
    NsPoint3d lo{big, big, big}, hi{-big, -big, -big};
    nsdouble wx = 0, wy = 0, wz = 0, rsum = 0;
    std::vector<std::vector<nsmodelvertex>> arms;
    bool chain = true;
    auto add = [&](nsmodelvertex v) {
        const NsModelVertex* mv = ns_model_vertex(v);
        const NsSphered s{{mv->position.x, mv->position.y, mv->position.z}, mv->radius};
        spheres.push_back(s);
        lo = {std::min(lo.x, s.centre.x - s.radius), std::min(lo.y, s.centre.y - s.radius), std::min(lo.z, s.centre.z - s.radius)};
        hi = {std::max(hi.x, s.centre.x + s.radius), std::max(hi.y, s.centre.y + s.radius), std::max(hi.z, s.centre.z + s.radius)};
        wx += s.centre.x * s.radius;
        wy += s.centre.y * s.radius;
        wz += s.centre.z * s.radius;
        rsum += s.radius;
    };
    try {
        add(origin);
        struct Item {
            nsmodelvertex v, from;
        };
        std::vector<Item> stack{{origin, nullptr}};
        while (!stack.empty()) {
            const Item it = stack.back();
            stack.pop_back();
            size_t onward = 0;
            for (nsmodeledge e = ns_model_vertex_begin_edges(it.v); e != ns_model_vertex_end_edges(it.v); e = ns_model_edge_next(e)) {
                nsmodelvertex w = ns_model_edge_dest(e);
                if (w == it.from || ns_model_vertex_func_type(w) != NS_MODEL_FUNCTION_SOMA || w == origin)
                    continue;
                add(w);
                stack.push_back({w, it.v});
                ++onward;
                // The soma's points in a row: the origin's arms (at most two)
                // each going on through one soma point at a time.
                if (it.v == origin && arms.size() < 2)
                    arms.push_back({w});
                else if (it.v != origin && onward == 1 && std::any_of(arms.begin(), arms.end(), [&](const std::vector<nsmodelvertex>& a) { return a.back() == it.v; }))
                    for (std::vector<nsmodelvertex>& a : arms)
                        if (a.back() == it.v)
                            a.push_back(w);
            }
            if ((it.v == origin && onward > 2) || (it.v != origin && onward > 1))
                chain = false;
        }
    } catch (const std::bad_alloc&) {
        return ns_error_nomem();
    }
    NsPoint3f center;
    nsfloat radius;
    if (spheres.size() == 1) {
        center = ns_model_vertex(origin)->position;
        radius = ns_model_vertex(origin)->radius;
    } else {
        center = rsum > 0 ? NsPoint3f{nsfloat(wx / rsum), nsfloat(wy / rsum), nsfloat(wz / rsum)}
                          : ns_model_vertex(origin)->position;
        std::stable_sort(spheres.begin(), spheres.end(), [](const NsSphered& a, const NsSphered& b) { return a.radius > b.radius; });
        const NsVector3f& size = c.info->size;
        nsuint64 count = 0;
        for (nsdouble z = lo.z; z <= hi.z; z += size.z)
            for (nsdouble y = lo.y; y <= hi.y; y += size.y)
                for (nsdouble x = lo.x; x <= hi.x; x += size.x)
                    for (const NsSphered& s : spheres) {
                        const nsdouble dx = x - s.centre.x, dy = y - s.centre.y, dz = z - s.centre.z;
                        if (dx * dx + dy * dy + dz * dz <= s.radius * s.radius) {
                            ++count;
                            break;
                        }
                    }
        radius = nsfloat(std::pow(nsdouble(count) * c.info->volume * 0.75 / M_PI, 1.0 / 3.0));
    }
    c.out.print("\n");
    c.somaName(i);
    c.out.print(" {\n\tpt3dclear()\n");
    if (spheres.size() > 1 && chain) {
        // Soma points in a row (the three-point soma of radius r at y - r, y
        // and y + r among them): NEURON's import makes them frusta from point
        // to point with the points' diameters, so they are written as the
        // section's points in their order along the row.
        std::vector<nsmodelvertex> row;
        if (arms.size() == 2)
            row.assign(arms[1].rbegin(), arms[1].rend());
        row.push_back(origin);
        if (!arms.empty())
            row.insert(row.end(), arms[0].begin(), arms[0].end());
        for (nsmodelvertex v : row) {
            const NsModelVertex* mv = ns_model_vertex(v);
            c.out.print("\t");
            c.point(mv->position.x, mv->position.y, mv->position.z, 2.0 * mv->radius);
            c.out.print("\n");
        }
    } else {
        // A sphere as NEURON takes a one-point soma: a cylinder through the
        // centre whose length is its diameter, along x, so that its membrane is
        // the sphere's 4 pi r^2 and its middle (where the stems connect) the
        // centre.
        for (const nsdouble dx : {-1.0, 0.0, 1.0}) {
            c.out.print("\t");
            c.point(center.x + dx * radius, center.y, center.z, 2.0 * radius);
            c.out.print("\n");
        }
    }
    c.out.print("\t}\n");
    c.somas[i] = Soma{center, radius};
    return NS_NO_ERROR;
}

void sectionPoints(Context& c, const NsModelStem* stem)
{
    const Soma& soma = c.somas[stem->conn_comp];
    struct Item {
        nsmodelvertex p, v;
        nsuint64 section;
        bool header;
    };
    std::vector<Item> stack{{stem->soma_side, stem->stem, sectionOf(stem->soma_side, stem->stem), false}};
    std::vector<Item> children;
    nssize guard = 0;
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        if (it.header) {
            c.out.print("\n");
            c.dendName(it.section);
            c.out.print(" {\n\tpt3dclear()\n");
        }
        for (;;) {
            const NsModelVertex* P = ns_model_vertex(it.p);
            // A stem begins with its own first vertex, as NEURON reads an SWC
            // stem: the soma's membrane is the soma section's. Only a stem of a
            // single vertex starts at the soma's centre, with that vertex's
            // diameter, so that it has a length.
            const bool atSoma = it.p == stem->soma_side && P->func_type == NS_MODEL_FUNCTION_SOMA;
            if (!atSoma || ns_model_vertex_num_edges(it.v) != 2) {
                c.out.print("\t");
                if (atSoma)
                    c.point(soma.centre.x, soma.centre.y, soma.centre.z, 2.0 * ns_model_vertex(it.v)->radius);
                else
                    c.point(P->position.x, P->position.y, P->position.z, 2.0 * P->radius);
                c.out.print("\n");
                if (++c.points == 400) {
                    c.points = 0;
                    c.out.print("\t}\n\n");
                    c.dendName(it.section);
                    c.out.print(" {\n");
                }
            }
            if (ns_model_vertex_num_edges(it.v) != 2 || guard++ > ns_model_num_vertices(c.model))
                break;
            nsmodelvertex next = otherNeighbour(it.v, it.p);
            it.p = it.v;
            it.v = next;
        }
        const NsModelVertex* V = ns_model_vertex(it.v);
        c.out.print("\t");
        c.point(V->position.x, V->position.y, V->position.z, 2.0 * V->radius);
        c.out.print("\n\t}\n");
        c.points = 0;
        children.clear();
        for (nsmodeledge e = ns_model_vertex_begin_edges(it.v); e != ns_model_vertex_end_edges(it.v); e = ns_model_edge_next(e))
            if (ns_model_edge_dest(e) != it.p)
                children.push_back({it.v, ns_model_edge_dest(e), ns_model_edge(e)->section, true});
        for (auto ch = children.rbegin(); ch != children.rend(); ++ch)
            stack.push_back(*ch);
    }
}

struct Pair {
    nsuint64 stem_index, section;
};

void sectionLists(Context& c, nsuint64 i, const nschar* names[5])
{
    // Lists by stem type: 0 unknown, 2 basal, 3 apical, 4 axon; 1 stands for the invalid (mixed) stems.
    std::vector<Pair> lists[5];
    nsuint64 counts[5] = {0, 0, 0, 0, 0};
    for (nslistiter s = ns_list_begin(&c.model->stems); s != ns_list_end(&c.model->stems); s = ns_list_iter_next(s)) {
        const auto* stem = static_cast<const NsModelStem*>(ns_list_iter_get_object(s));
        if (stem->conn_comp != i)
            continue;
        const nsint32 t = stem->func_type;
        const nsint slot = t == NS_MODEL_FUNCTION_UNKNOWN || t == NS_MODEL_FUNCTION_BASAL_DENDRITE ||
                                   t == NS_MODEL_FUNCTION_APICAL_DENDRITE || t == NS_MODEL_FUNCTION_AXON
                               ? t
                               : 1;
        if (slot != 1)
            ++counts[slot];
        forEachSectionEnd(stem, [&](nsuint64 section, nsuint64) { lists[slot].push_back({stem->type_number, section}); });
    }
    const bool many = c.m >= 2;
    const unsigned long long I = i;
    Writer& o = c.out;
    o.print("\n");
    if (!lists[1].empty()) {
        if (!many)
            o.print("/* objref %s*/\n", names[1]);
        else
            o.print("/* objref %s%llu */\n", names[1], I);
    }
    const nsint order[4] = {0, 2, 3, 4};
    for (nsint t : order) {
        if (lists[t].empty() || counts[t] < 1)
            continue;
        const unsigned long long N = counts[t];
        if (!many)
            N == 1 ? o.print("objref %s\n", names[t]) : o.print("objref %s[%llu]\n", names[t], N);
        else
            N == 1 ? o.print("objref %s%llu\n", names[t], I) : o.print("objref %s%llu[%llu]\n", names[t], I, N);
    }
    if (!many)
        o.print("\nproc section_lists() { local i\n");
    else
        o.print("\nproc section_lists%llu() { local i\n", I);
    for (const Pair& p : lists[1]) {
        const SectionName s = c.nameOf(p.section);
        if (!many)
            o.print("\t/* %s[%llu] %s.append() */\n", s.array, static_cast<unsigned long long>(s.index), names[1]);
        else
            o.print("\t/* %s[%llu] %s%llu.append() */\n", s.array, static_cast<unsigned long long>(s.index), names[1], I);
    }
    for (nsint t : order) {
        if (lists[t].empty() || counts[t] < 1)
            continue;
        const unsigned long long N = counts[t];
        if (!many)
            N == 1 ? o.print("\n\t%s = new SectionList()\n\n", names[t])
                   : o.print("\n\tfor i = 0, %llu %s[i] = new SectionList()\n\n", N - 1, names[t]);
        else
            N == 1 ? o.print("\n\t%s%llu = new SectionList()\n\n", names[t], I)
                   : o.print("\n\tfor i = 0, %llu %s%llu[i] = new SectionList()\n\n", N - 1, names[t], I);
        for (const Pair& p : lists[t]) {
            const SectionName s = c.nameOf(p.section);
            const unsigned long long S = s.index, K = p.stem_index;
            if (!many)
                N == 1 ? o.print("\t%s[%llu] %s.append()\n", s.array, S, names[t])
                       : o.print("\t%s[%llu] %s[%llu].append()\n", s.array, S, names[t], K);
            else
                N == 1 ? o.print("\t%s[%llu] %s%llu.append()\n", s.array, S, names[t], I)
                       : o.print("\t%s[%llu] %s%llu[%llu].append()\n", s.array, S, names[t], I, K);
        }
    }
    if (!many)
        o.print("\t}\n\nsection_lists()\n");
    else
        o.print("\t}\n\nsection_lists%llu()\n", I);
}

} // namespace

nserror ns_model_write_hoc(NsModel* model, const NsVoxelInfo* voxel_info, const nschar* file_name, nsulong flags,
                           const nschar* soma_name, const nschar* dend_name, const nschar* invalid_name,
                           const nschar* unknown_name, const nschar*, const nschar* basal_name,
                           const nschar* apical_name, const nschar* axon_name)
{
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 NS_MODULE "::__FUNCTION__( model=\"%s\", voxel_info=%p, file_name=\"%s\", flags=%lu, soma_name=\"%s\", "
                           "dend_name=\"%s\" )",
                 ns_string_get(&model->name) ? ns_string_get(&model->name) : "", static_cast<const void*>(voxel_info),
                 file_name, flags, soma_name, dend_name);
    const nsint32 previous = model->section_type;
    nserror error = ns_model_section_edges(model, NS_MODEL_SECTION_DEPTH_FIRST);
    if (ns_is_error(error) || ns_is_error(error = ns_model_create_stems(model)))
        return error;

    Context c{model, voxel_info, ns_model_num_origins(model), soma_name, dend_name, {}, 0, {}};
    const unsigned long long m = c.m;
    nschar when[26];
    c.out.print("/*\nGenerated by NeuronTracer %d.%d.%d on %s%s", 0, 9, 92, ns_ctime_now(when), "*/\n\n");
    if (m >= 1) {
        c.out.print("create ");
        if (m == 1)
            c.out.print("%s", soma_name);
        else
            c.out.print("%s[%llu]", soma_name, m);
        c.out.print("\n");
    }
    // Stems of a component without an origin of its own have no soma to start from.
    std::vector<const NsModelStem*> stems;
    for (nslistiter s = ns_list_begin(&model->stems); s != ns_list_end(&model->stems); s = ns_list_iter_next(s)) {
        const auto* stem = static_cast<const NsModelStem*>(ns_list_iter_get_object(s));
        if (stem->conn_comp < m)
            stems.push_back(stem);
    }
    // Each section in the array of its stem's type, numbered in the order of
    // the section numbers; a section no written stem reaches stays a dendrite.
    const nsuint64 L = ns_model_max_section(model);
    try {
        std::vector<const nschar*> arrayOf(L + 1, dend_name);
        for (const NsModelStem* stem : stems) {
            const nschar* a = stem->func_type == NS_MODEL_FUNCTION_AXON            ? kAxonSections
                              : stem->func_type == NS_MODEL_FUNCTION_APICAL_DENDRITE ? kApicalSections
                                                                                     : dend_name;
            forEachSectionEnd(stem, [&](nsuint64 section, nsuint64) {
                if (section >= 1 && section <= L)
                    arrayOf[section] = a;
            });
        }
        c.sections.assign(L + 1, SectionName{});
        const nschar* arrays[3] = {dend_name, kApicalSections, kAxonSections};
        nsuint64 counts[3] = {0, 0, 0};
        for (nsuint64 s = 1; s <= L; ++s)
            for (int k = 0; k < 3; ++k)
                if (arrayOf[s] == arrays[k]) {
                    c.sections[s] = SectionName{arrays[k], counts[k]++};
                    break;
                }
        for (int k = 0; k < 3; ++k)
            if (counts[k] >= 1)
                c.out.print("create %s[%llu]\n", arrays[k], static_cast<unsigned long long>(counts[k]));
    } catch (const std::bad_alloc&) {
        return ns_error_nomem();
    }
    c.out.print("\n");
    if (flags & NS_MODEL_HOC_ACCESS) {
        if (m == 1)
            c.out.print("access %s\n", soma_name);
        else
            for (nsuint64 i = 0; i < m; ++i)
                c.out.print("access %s[%llu]\n", soma_name, static_cast<unsigned long long>(i));
        c.out.print("\n");
    }
    for (const NsModelStem* stem : stems)
        forEachSectionEnd(stem, [&](nsuint64 section, nsuint64 parent) {
            c.out.print("connect ");
            c.dendName(section);
            c.out.print("(0), ");
            if (parent == 0) {
                c.somaName(stem->conn_comp);
                c.out.print("(0.5)\n");
            } else {
                c.dendName(parent);
                c.out.print("(1)\n");
            }
        });
    try {
        c.somas.assign(m, Soma{});
    } catch (const std::bad_alloc&) {
        return ns_error_nomem();
    }
    for (nsuint64 i = 0; i < m; ++i)
        if (ns_is_error(error = somaGeometry(c, i)))
            return error;
    for (const NsModelStem* stem : stems) {
        c.out.print("\n");
        c.dendName(sectionOf(stem->soma_side, stem->stem));
        c.out.print(" {\n\tpt3dclear()\n");
        sectionPoints(c, stem);
    }
    const nschar* names[5] = {unknown_name, invalid_name, basal_name, apical_name, axon_name};
    for (nsuint64 i = 0; i < m; ++i)
        sectionLists(c, i, names);

    NsFileReplace replace;
    if (ns_is_error(error = ns_file_replace_begin(&replace, file_name)))
        return error;
    nssize written = 0;
    if (ns_is_error(error = ns_file_write(&replace.file, c.out.text.data(), 1, c.out.text.size(), &written))) {
        ns_file_replace_abandon(&replace);
        return error;
    }
    if (ns_is_error(error = ns_file_replace_commit(&replace, file_name)))
        return error;
    if (previous != NS_MODEL_SECTION_DEPTH_FIRST)
        error = ns_model_section_edges(model, previous);
    return error;
}
