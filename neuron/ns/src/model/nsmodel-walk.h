#pragma once
// Tree walks of the model modules, each with a stack of its own, so that the
// depth of a tree never reaches the thread's stack limit, and each visiting a
// vertex at most once, so that a cycle ends the walk. Children are visited in
// the order of their vertex's edge list, which gives the same order as the
// recursive walks these replace.
#include <unordered_set>
#include <vector>

#include "neuron/ns/src/model/nsmodel.h"

namespace nsmodelwalk {

// Pre-order from root: visit(vertex, parent or null, edge parent->vertex or
// null). A visit answering false does not descend below that vertex.
template <class Visit>
void preorder(nsmodelvertex root, Visit&& visit)
{
    struct Item {
        nsmodelvertex v, parent;
        nsmodeledge via;
    };
    std::vector<Item> stack{{root, nullptr, nullptr}};
    std::unordered_set<nsmodelvertex> seen;
    std::vector<Item> children;
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        if (!seen.insert(item.v).second)
            continue;
        if (!visit(item.v, item.parent, item.via))
            continue;
        children.clear();
        for (nsmodeledge e = ns_model_vertex_begin_edges(item.v); e != ns_model_vertex_end_edges(item.v);
             e = ns_model_edge_next(e)) {
            nsmodelvertex d = ns_model_edge_dest(e);
            if (d != item.parent && !seen.count(d))
                children.push_back({d, item.v, e});
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    }
}

// Every vertex of the tree, in pre-order.
template <class Visit>
void forEachInTree(nsmodelvertex root, Visit&& visit)
{
    preorder(root, [&](nsmodelvertex v, nsmodelvertex, nsmodeledge) {
        visit(v);
        return true;
    });
}

// Depth-first emulation of a recursion over edges: enter(v, via) is called
// when the walk arrives at v over the edge via (null at the root), descend(e)
// decides, at the moment the walk reaches edge e of the current vertex (itself
// reached over `via`), whether to go down it, and leave(v, via) is called
// after all of v's edges.
template <class Enter, class Descend, class Leave>
void recurse(nsmodelvertex root, nsmodeledge rootVia, Enter&& enter, Descend&& descend, Leave&& leave)
{
    struct Frame {
        nsmodelvertex v;
        nsmodeledge via;
        nsmodeledge next;
    };
    std::unordered_set<nsmodelvertex> seen;
    std::vector<Frame> stack;
    seen.insert(root);
    enter(root, rootVia);
    stack.push_back({root, rootVia, ns_model_vertex_begin_edges(root)});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == ns_model_vertex_end_edges(f.v)) {
            const Frame done = f;
            stack.pop_back();
            leave(done.v, done.via);
            continue;
        }
        nsmodeledge e = f.next;
        f.next = ns_model_edge_next(e);
        nsmodelvertex d = ns_model_edge_dest(e);
        if (seen.count(d) || !descend(e, f.via))
            continue;
        seen.insert(d);
        enter(d, e);
        stack.push_back({d, e, ns_model_vertex_begin_edges(d)});
    }
}

} // namespace nsmodelwalk
