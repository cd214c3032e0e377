#pragma once
// Tree walks of the model modules, each with a stack of its own, so that the
// depth of a tree never reaches the thread's stack limit, and each visiting a
// vertex at most once, so that a cycle ends the walk. Children are visited in
// the order of their vertex's edge list, which gives the same order as the
// recursive walks these replace.
#include <cstdint>
#include <vector>

#include "neuron/ns/src/model/nsmodel.h"

namespace nsmodelwalk {

// The vertices a walk has visited: an open-addressing set of node pointers in
// one growing array (a walk of a large tree makes no allocation per vertex).
class VisitedSet {
public:
    // True when v was not in the set before.
    bool insert(nsmodelvertex v)
    {
        if (2 * (count_ + 1) > slots_.size())
            grow();
        std::size_t i = slotOf(v);
        while (slots_[i]) {
            if (slots_[i] == v)
                return false;
            i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = v;
        ++count_;
        return true;
    }
    bool contains(nsmodelvertex v) const
    {
        if (slots_.empty())
            return false;
        for (std::size_t i = slotOf(v); slots_[i]; i = (i + 1) & (slots_.size() - 1))
            if (slots_[i] == v)
                return true;
        return false;
    }

private:
    std::size_t slotOf(nsmodelvertex v) const
    {
        const std::uint64_t h = std::uint64_t(reinterpret_cast<std::uintptr_t>(v)) * 0x9E3779B97F4A7C15ull;
        return std::size_t(h >> 20) & (slots_.size() - 1);
    }
    void grow()
    {
        std::vector<nsmodelvertex> old(slots_.empty() ? 64 : 2 * slots_.size(), nullptr);
        old.swap(slots_);
        count_ = 0;
        for (nsmodelvertex v : old)
            if (v)
                insert(v);
    }
    std::vector<nsmodelvertex> slots_;
    std::size_t count_ = 0;
};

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
    VisitedSet seen;
    std::vector<Item> children;
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        if (!seen.insert(item.v))
            continue;
        if (!visit(item.v, item.parent, item.via))
            continue;
        children.clear();
        for (nsmodeledge e = ns_model_vertex_begin_edges(item.v); e != ns_model_vertex_end_edges(item.v);
             e = ns_model_edge_next(e)) {
            nsmodelvertex d = ns_model_edge_dest(e);
            if (d != item.parent && !seen.contains(d))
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
    VisitedSet seen;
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
        if (seen.contains(d) || !descend(e, f.via))
            continue;
        seen.insert(d);
        enter(d, e);
        stack.push_back({d, e, ns_model_vertex_begin_edges(d)});
    }
}

} // namespace nsmodelwalk
