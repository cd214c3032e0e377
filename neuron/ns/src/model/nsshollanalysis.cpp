#define NS_MODULE "ns/src/model/nsshollanalysis"
#include "neuron/ns/src/model/nsshollanalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "neuron/ns/src/model/nsspines-classifier.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsprogress.h"

namespace {

void annulusFinalize(nspointer p)
{
    auto* a = static_cast<NsShollAnnulus*>(p);
    std::free(a->class_counts);
    std::free(a);
}

nsdouble distance(const NsPoint3f& a, const NsPoint3f& b)
{
    const nsdouble dx = nsdouble(a.x) - b.x, dy = nsdouble(a.y) - b.y, dz = nsdouble(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

struct Root {
    nsdouble t;
    bool outer;
};

// The parameters at which A + t (B - A) lies at distance R from c.
void roots(const NsPoint3d& A, const NsPoint3d& D, const NsPoint3f& c, nsdouble R, bool outer, std::vector<Root>& out)
{
    const nsdouble ox = A.x - c.x, oy = A.y - c.y, oz = A.z - c.z;
    const nsdouble a = D.x * D.x + D.y * D.y + D.z * D.z;
    if (!(a > 0))
        return;
    const nsdouble b = 2 * (D.x * ox + D.y * oy + D.z * oz);
    const nsdouble cc = ox * ox + oy * oy + oz * oz - R * R;
    const nsdouble disc = b * b - 4 * a * cc;
    if (disc < 0)
        return;
    const nsdouble s = std::sqrt(disc);
    out.push_back({(-b - s) / (2 * a), outer});
    out.push_back({(-b + s) / (2 * a), outer});
}

// The dendrite pieces of one edge that lie in the annulus.
void addEdge(NsShollAnnulus* an, const NsPoint3f& c, nsmodeledge e)
{
    NsConicalFrustumd f;
    ns_model_edge_frustum(e, &f);
    const NsPoint3d D{f.P2.x - f.P1.x, f.P2.y - f.P1.y, f.P2.z - f.P1.z};
    const nsdouble L = std::sqrt(D.x * D.x + D.y * D.y + D.z * D.z);
    std::vector<Root> rs;
    roots(f.P1, D, c, an->inner_radius, false, rs);
    roots(f.P1, D, c, an->outer_radius, true, rs);
    std::sort(rs.begin(), rs.end(), [](const Root& x, const Root& y) { return x.t < y.t; });
    for (nssize i = 0; i + 1 < rs.size(); ++i) {
        if (!rs[i].outer && !rs[i + 1].outer)
            continue;
        const nsdouble t1 = std::clamp(rs[i].t, 0.0, 1.0), t2 = std::clamp(rs[i + 1].t, 0.0, 1.0);
        if (!(t1 < t2))
            continue;
        const nsdouble h = (t2 - t1) * L;
        const nsdouble r1 = (1 - t1) * f.r1 + t1 * f.r2, r2 = (1 - t2) * f.r1 + t2 * f.r2;
        an->length += h;
        an->volume += M_PI / 3 * h * (r1 * r1 + r1 * r2 + r2 * r2);
        an->surface += M_PI * (r1 + r2) * std::sqrt((r1 - r2) * (r1 - r2) + h * h);
    }
}

bool inAnnulus(const NsShollAnnulus* an, nsdouble d) { return an->inner_radius <= d && d < an->outer_radius; }

} // namespace

void ns_sholl_analysis_construct(NsShollAnalysis* sa)
{
    ns_list_construct(&sa->annuli, annulusFinalize);
    sa->model = nullptr;
    sa->center = NsPoint3f{};
    sa->classifier = nullptr;
    sa->min_radius = sa->max_radius = sa->radius_delta = 0;
    sa->num_annuli = 0;
    sa->progress = nullptr;
    ns_mutex_construct(&sa->lock);
    ns_mutex_create(&sa->lock);
}

void ns_sholl_analysis_destruct(NsShollAnalysis* sa)
{
    ns_sholl_analysis_clear(sa);
    ns_list_destruct(&sa->annuli);
    ns_mutex_destruct(&sa->lock);
}

void ns_sholl_analysis_lock(NsShollAnalysis* sa) { ns_mutex_lock(&sa->lock); }
void ns_sholl_analysis_unlock(NsShollAnalysis* sa) { ns_mutex_unlock(&sa->lock); }

void ns_sholl_analysis_clear(NsShollAnalysis* sa)
{
    ns_sholl_analysis_lock(sa);
    ns_list_clear(&sa->annuli);
    sa->num_annuli = 0;
    ns_sholl_analysis_unlock(sa);
}

nserror ns_model_sholl_analysis(NsShollAnalysis* sa, NsModel* model, NsProgress* progress, nsfloat min_radius,
                                nsfloat max_radius, nsfloat radius_delta)
{
    ns_sholl_analysis_clear(sa);
    sa->model = model;
    sa->progress = progress;
    sa->min_radius = min_radius;
    sa->max_radius = max_radius;
    sa->radius_delta = radius_delta;
    auto done = [&](nserror e) {
        sa->model = nullptr;
        sa->progress = nullptr;
        return e;
    };
    if (ns_model_num_vertices(model) == 0 || ns_model_num_origins(model) == 0)
        return done(NS_NO_ERROR);
    ns_println("Sholl PASSED Min Radius   = %f", double(min_radius));
    ns_println("Sholl PASSED Max Radius   = %f", double(max_radius));
    ns_println("Sholl PASSED Radius Delta = %f", double(radius_delta));
    ns_progress_set_title(progress, "Finding Sholl analysis maximum distance...");
    const NsPoint3f center = ns_model_vertex(ns_model_origin_vertex(ns_model_begin_origins(model)))->position;
    // The vertex distances of this run, kept apart from the vertices' own slots.
    std::unordered_map<nsmodelvertex, nsdouble> vertexDistance;
    nsdouble maxDistance = 0;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        const nsdouble d = nsfloat(distance(ns_model_vertex(v)->position, center));
        vertexDistance[v] = d;
        maxDistance = std::max(maxDistance, d + ns_model_vertex_radius(v));
    }
    for (nsspine it = ns_model_spines_begin(model); it != ns_model_spines_end(model); it = ns_spine_next(it)) {
        const nsfloat d = nsfloat(distance(ns_spine(it)->center, center));
        ns_spine_set_sholl_distance(it, d);
        maxDistance = std::max<nsdouble>(maxDistance, d);
    }
    ns_println("Sholl Max Distance = %f", maxDistance);
    max_radius = std::min<nsfloat>(max_radius, nsfloat(maxDistance));
    if (max_radius < min_radius)
        std::swap(max_radius, min_radius);
    const nsfloat span = max_radius - min_radius;
    radius_delta = std::min(radius_delta, span);
    ns_println("Sholl ACTUAL Min Radius   = %f", double(min_radius));
    ns_println("Sholl ACTUAL Max Radius   = %f", double(max_radius));
    ns_println("Sholl ACTUAL Radius Delta = %f", double(radius_delta));
    // A span of 0 or a step of 0 or less is one annulus over the whole span.
    nsuint64 count = 1;
    if (span > 0 && radius_delta > 0)
        count = std::max<nsuint64>(1, nsuint64(std::ceil(nsdouble(span) / radius_delta)));
    ns_println("Sholl # of Annuli = %llu", static_cast<unsigned long long>(count));
    NsSpinesClassifier* classifier = ns_spines_classifier_get_current();
    const nssize numClasses = classifier ? ns_spines_classifier_num_classes(classifier) : 0;

    NsList annuli;
    ns_list_construct(&annuli, annulusFinalize);
    auto install = [&](nserror e) {
        ns_sholl_analysis_lock(sa);
        ns_list_clear(&sa->annuli);
        ns_list_append_list(&sa->annuli, &annuli);
        sa->center = center;
        sa->classifier = classifier;
        sa->min_radius = min_radius;
        sa->max_radius = max_radius;
        sa->radius_delta = radius_delta;
        sa->num_annuli = ns_list_size(&sa->annuli);
        ns_sholl_analysis_unlock(sa);
        ns_list_destruct(&annuli);
        return done(e);
    };
    std::vector<NsShollAnnulus*> order;
    for (nsuint64 i = 0; i < count; ++i) {
        auto* an = static_cast<NsShollAnnulus*>(std::calloc(1, sizeof(NsShollAnnulus)));
        if (!an)
            return install(ns_error_nomem());
        an->index = i;
        an->inner_radius = min_radius + nsfloat(i) * radius_delta;
        an->outer_radius = i + 1 == count ? max_radius : an->inner_radius + radius_delta;
        if (classifier && !(an->class_counts = static_cast<nsint32*>(std::calloc(numClasses ? numClasses : 1, sizeof(nsint32))))) {
            std::free(an);
            return install(ns_error_nomem());
        }
        if (ns_is_error(ns_list_push_back(&annuli, an))) {
            annulusFinalize(an);
            return install(ns_error_nomem());
        }
        order.push_back(an);
    }

    ns_progress_set_title(progress, "Running Sholl analysis on spines...");
    ns_progress_num_iters(progress, count);
    ns_progress_begin(progress);
    bool cancelled = false;
    for (NsShollAnnulus* an : order) {
        if (ns_progress_cancelled(progress)) {
            cancelled = true;
            break;
        }
        for (nsspine it = ns_model_spines_begin(model); it != ns_model_spines_end(model); it = ns_spine_next(it)) {
            if (!inAnnulus(an, ns_spine_get_sholl_distance(it)))
                continue;
            ++an->spine_count;
            const nsint32 type = ns_spine_get_type(it);
            if (classifier) {
                if (type >= 1 && nssize(type) <= numClasses)
                    ++an->class_counts[type - 1];
            } else if (type >= 0 && type < 5)
                ++an->type_counts[type];
        }
        ns_progress_next_iter(progress);
    }
    if (!cancelled)
        ns_progress_end(progress);

    ns_progress_set_title(progress, "Running Sholl analysis on dendrites...");
    ns_progress_num_iters(progress, count);
    ns_progress_begin(progress);
    for (NsShollAnnulus* an : order) {
        if (ns_progress_cancelled(progress))
            return install(NS_NO_ERROR);
        for (nsmodelorigin o = ns_model_begin_origins(model); o != ns_model_end_origins(model); o = ns_list_iter_next(o)) {
            // The walk keeps its own stack: a long chain walks like a short one.
            struct Item {
                nsmodelvertex v, parent;
            };
            std::vector<Item> stack{{ns_model_origin_vertex(o), nullptr}};
            std::unordered_set<nsmodelvertex> seen;
            while (!stack.empty()) {
                const Item item = stack.back();
                stack.pop_back();
                if (!seen.insert(item.v).second)
                    continue;
                if (ns_model_vertex_num_edges(item.v) > 2 && inAnnulus(an, vertexDistance[item.v]))
                    ++an->branch_points;
                for (nsmodeledge e = ns_model_vertex_begin_edges(item.v); e != ns_model_vertex_end_edges(item.v);
                     e = ns_model_edge_next(e)) {
                    nsmodelvertex w = ns_model_edge_dest(e);
                    if (w == item.parent)
                        continue;
                    addEdge(an, center, e);
                    stack.push_back({w, item.v});
                }
            }
        }
        ns_progress_next_iter(progress);
    }
    ns_progress_end(progress);
    return install(NS_NO_ERROR);
}

nserror ns_sholl_analysis_print(NsShollAnalysis* sa)
{
    ns_sholl_analysis_lock(sa);
    NsSpinesClassifier* classifier = sa->classifier;
    nsint32 numClasses = 0;
    std::string header = "START-RADIUS\tEND-RADIUS\tDEND-LENGTH\tDEND-VOLUME\tDEND-SA\tBRANCH-POINTS\tSPINE-COUNT\t";
    if (classifier) {
        nserror error = ns_spines_classifier_build_lookup(classifier);
        if (ns_is_error(error)) {
            ns_sholl_analysis_unlock(sa);
            return error;
        }
        numClasses = nsint32(ns_spines_classifier_num_classes(classifier));
        for (nsint32 v = 1; v <= numClasses; ++v) {
            std::string name = ns_spines_classifier_class_name_of(classifier, v);
            if (name == "N/A")
                ns_verify_handler()("! ns_ascii_streq( class_name, \"N/A\" )", "ns::" NS_MODULE "::__FUNCTION__()", nullptr);
            for (char& c : name)
                if (c >= 'a' && c <= 'z')
                    c = char(c - 'a' + 'A');
            header += name + "-COUNT";
            if (v < numClasses)
                header += "\t";
        }
    } else
        header += "STUBBY-COUNT\tTHIN-COUNT\tMUSHROOM-COUNT\tOTHER-COUNT";
    ns_print("%s\r", header.c_str());
    for (nslistiter it = ns_list_begin(&sa->annuli); it != ns_list_end(&sa->annuli); it = ns_list_iter_next(it)) {
        const NsShollAnnulus* an = ns_sholl_annulus(it);
        std::string row;
        nschar b[512];
        std::snprintf(b, sizeof b, "%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%d\t%d\t", double(an->inner_radius),
                      double(an->outer_radius), an->length, an->volume, an->surface, an->branch_points, an->spine_count);
        row = b;
        if (classifier)
            for (nsint32 v = 0; v < numClasses; ++v) {
                std::snprintf(b, sizeof b, v + 1 < numClasses ? "%d\t" : "%d", an->class_counts ? an->class_counts[v] : 0);
                row += b;
            }
        else {
            std::snprintf(b, sizeof b, "%d\t%d\t%d\t%d", an->type_counts[NS_SPINE_STUBBY], an->type_counts[NS_SPINE_THIN],
                          an->type_counts[NS_SPINE_MUSHROOM], an->type_counts[NS_SPINE_OTHER]);
            row += b;
        }
        ns_print("%s\n", row.c_str());
    }
    if (classifier)
        ns_spines_classifier_drop_lookup(classifier);
    ns_sholl_analysis_unlock(sa);
    return NS_NO_ERROR;
}

nsuint64 ns_sholl_analysis_num_annuli(const NsShollAnalysis* sa) { return sa->num_annuli; }
const NsPoint3f* ns_sholl_analysis_center(const NsShollAnalysis* sa) { return &sa->center; }
nsshollannulus ns_sholl_analysis_begin(const NsShollAnalysis* sa) { return ns_list_begin(&sa->annuli); }
nsshollannulus ns_sholl_analysis_end(const NsShollAnalysis* sa) { return ns_list_end(&sa->annuli); }
nsuint64 ns_sholl_annulus_index(nsshollannulus it) { return ns_sholl_annulus(it)->index; }
nsfloat ns_sholl_annulus_inner_radius(nsshollannulus it) { return ns_sholl_annulus(it)->inner_radius; }
nsfloat ns_sholl_annulus_outer_radius(nsshollannulus it) { return ns_sholl_annulus(it)->outer_radius; }
