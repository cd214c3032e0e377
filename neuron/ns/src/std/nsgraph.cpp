// Builds, walks and takes apart an adjacency-list graph whose vertices and edges are malloc'd
// blocks, headed by the list node that callers hold as a handle. Adding links a filled block at
// the end of a list; removal goes through that list's finalizer, which runs the user's callback on
// the data. The two records of an undirected pair name each other as mirror, so destroying one
// takes the other out of its list too. When adding fails, the data pointer still belongs to the
// caller. Vertex colours double as visited marks for the reachability walk.
#define NS_MODULE "ns/src/std/nsgraph"
#include "neuron/ns/src/std/nsgraph.h"

#include <cstdlib>
#include <cstring>

#include "neuron/ns/src/std/nshashtable.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsutil.h"

namespace {

// An edge has no graph pointer of its own, so this goes through its source vertex, which must
// still be alive.
NsGraph* graphOfEdge(const NsGraphEdge* edge)
{
    return ns_graph_vertex(edge->src_vertex)->graph;
}

// A vertex or edge record and its list node are one block, the node first:
// the list releases the block when it erases the node.
struct VertexBlock {
    NsListNode node;
    NsGraphVertex vertex;
};
struct EdgeBlock {
    NsListNode node;
    NsGraphEdge edge;
};

// The records of a node of the graph's lists, from the block it heads
// (one load fewer than through the node's data pointer).
NsGraphVertex* vertexOf(nslistiter node)
{
    // The cast holds only while node stays the first member of VertexBlock. The end position of a
    // list heads no block and must not be passed.
    return &reinterpret_cast<VertexBlock*>(node)->vertex;
}
NsGraphEdge* edgeOf(nslistiter node)
{
    return &reinterpret_cast<EdgeBlock*>(node)->edge;
}

// Leaves the edge record itself unset; only the node's data pointer is ready, which ns_graph_edge
// depends on once the node is linked.
EdgeBlock* newEdge()
{
    auto* block = static_cast<EdgeBlock*>(std::malloc(sizeof(EdgeBlock)));
    if (block)
        block->node.data = &block->edge;
    return block;
}

// The edge lists' finalizer: also destroys the mirror of an undirected pair.
void destroyEdge(nspointer p)
{
    auto* edge = static_cast<NsGraphEdge*>(p);
    NsGraph* const graph = graphOfEdge(edge);
    if (edge->mirror) {
        nslistiter const mirrorNode = edge->mirror;
        auto* mirror = ns_graph_edge(mirrorNode);
        // Cutting the way back first keeps the nested destroyEdge from turning round to this edge,
        // so the recursion is one level deep.
        mirror->mirror = nullptr;
        // The mirror is unlinked here and its block freed below by hand, because the list
        // operation in progress releases only the edge it was called for.
        _ns_list_unlink(&ns_graph_vertex(mirror->src_vertex)->edges, mirrorNode);
        destroyEdge(mirror);
        std::free(mirrorNode); // its block
    }
    // Each record of a pair gets its own call, the mirror's first: with data 1 on this edge and 2
    // on its mirror, 2 is finalized before 1.
    if (graph->edge_finalize)
        graph->edge_finalize(edge->data);
}

// The vertex list's finalizer.
void destroyVertex(nspointer p)
{
    auto* vertex = static_cast<NsGraphVertex*>(p);
    NsGraph* const graph = vertex->graph;
    // Begin is asked again on each turn: destroying one record of a self-loop pair also removes
    // its mirror from this same list, so a saved next node could already be freed.
    while (!ns_list_is_empty(&vertex->edges))
        ns_list_erase(&vertex->edges, ns_list_begin(&vertex->edges));
    if (graph->vertex_finalize)
        graph->vertex_finalize(vertex->data);
}

// Appends a single record without a mirror, the form a directed edge takes. On failure the data is
// not finalized; ns_graph_merge does that itself.
nserror addEdge(nsgraphvertex src, nsgraphvertex dest, nspointer data, nsgraphedge* out)
{
    EdgeBlock* block = newEdge();
    if (!block)
        return ns_error_nomem();
    block->edge = NsGraphEdge{src, dest, nullptr, data, 0};
    NsList* edges = &ns_graph_vertex(src)->edges;
    _ns_list_link(edges, ns_list_end(edges), &block->node);
    if (out)
        *out = &block->node;
    return NS_NO_ERROR;
}

} // namespace

void ns_graph_construct(NsGraph* graph, nsboolean is_directed, NsFinalizeFunc vertex_finalize,
                        NsFinalizeFunc edge_finalize)
{
    // The list gets the wrapper rather than the user's callback, because a vertex's edges have to
    // go before its data. The callbacks are kept aside and may be null.
    ns_list_construct(&graph->vertices, destroyVertex);
    graph->is_directed = is_directed;
    graph->vertex_finalize = vertex_finalize;
    graph->edge_finalize = edge_finalize;
}

void ns_graph_destruct(NsGraph* graph)
{
    ns_list_clear(&graph->vertices);
}

// The callbacks and the directedness stay, so the graph can be filled again.
void ns_graph_clear(NsGraph* graph)
{
    ns_list_clear(&graph->vertices);
}

// The handle is the address of the block's node, so it stays valid until this vertex is removed,
// whatever else is added.
nserror ns_graph_add_vertex(NsGraph* graph, nspointer data, nsgraphvertex* out)
{
    auto* block = static_cast<VertexBlock*>(std::malloc(sizeof(VertexBlock)));
    if (!block)
        return ns_error_nomem();
    NsGraphVertex* const vertex = &block->vertex;
    block->node.data = vertex;
    ns_list_construct(&vertex->edges, destroyEdge);
    vertex->graph = graph;
    vertex->data = data;
    vertex->color = 0;
    _ns_list_link(&graph->vertices, ns_list_end(&graph->vertices), &block->node);
    if (out)
        *out = &block->node;
    return NS_NO_ERROR;
}

// An undirected graph needs no search: an incoming edge is the mirror of one in the vertex's own
// list, and destroyVertex takes it along. In a directed graph without remove_incoming, edges from
// other vertices keep the address of the released node, so the caller has to know that there are
// none.
void ns_graph_remove_vertex(NsGraph* graph, nsgraphvertex vertex, nsboolean remove_incoming)
{
    if (remove_incoming && graph->is_directed) {
        for (nsgraphvertex v = ns_list_begin(&graph->vertices); v != ns_list_end(&graph->vertices); v = v->next) {
            NsList* edges = &ns_graph_vertex(v)->edges;
            // After an erase e is gone, so the successor comes from ns_list_erase instead of
            // e->next.
            for (nsgraphedge e = ns_list_begin(edges); e != ns_list_end(edges);)
                e = ns_graph_edge(e)->dest_vertex == vertex ? ns_list_erase(edges, e) : e->next;
        }
    }
    ns_list_erase(&graph->vertices, vertex);
}

// Makes both directions of one connection. a and b may be the same vertex, which puts both records
// in one list.
nserror ns_graph_add_edge_pair(nsgraphvertex a, nsgraphvertex b, nspointer data_ab, nspointer data_ba,
                               nsgraphedge* edge_ab, nsgraphedge* edge_ba)
{
    EdgeBlock* first = newEdge();
    EdgeBlock* second = newEdge();
    // Both blocks exist before either is linked, so running out of memory leaves the edge lists as
    // they were.
    if (!first || !second) {
        std::free(first);
        std::free(second);
        return ns_error_nomem();
    }
    nslistiter const firstNode = &first->node;
    nslistiter const secondNode = &second->node;
    first->edge = NsGraphEdge{a, b, secondNode, data_ab, 0};
    second->edge = NsGraphEdge{b, a, firstNode, data_ba, 0};
    NsList* const aEdges = &ns_graph_vertex(a)->edges;
    NsList* const bEdges = &ns_graph_vertex(b)->edges;
    _ns_list_link(aEdges, ns_list_end(aEdges), firstNode);
    _ns_list_link(bEdges, ns_list_end(bEdges), secondNode);
    if (edge_ab)
        *edge_ab = firstNode;
    if (edge_ba)
        *edge_ba = secondNode;
    return NS_NO_ERROR;
}

// The vertex must be the edge's source, since the erase works on that vertex's list. A handle to
// the mirror is dead afterwards too.
void ns_graph_remove_edge(nsgraphvertex vertex, nsgraphedge edge)
{
    ns_list_erase(&ns_graph_vertex(vertex)->edges, edge);
}

nssize ns_graph_num_vertices(const NsGraph* graph)
{
    return ns_list_size(&graph->vertices);
}

// An undirected edge a-b plus a self-loop on a gives 3 records in a's list and 1 in b's: 4 / 2 = 2
// edges.
nssize ns_graph_num_edges(const NsGraph* graph)
{
    nssize n = 0;
    for (nsgraphvertex v = ns_list_begin(&graph->vertices); v != ns_list_end(&graph->vertices); v = v->next)
        n += ns_list_size(&ns_graph_vertex(v)->edges);
    return graph->is_directed ? n : n / 2;
}

void ns_graph_set_vertex_colors(NsGraph* graph, nsuint64 color)
{
    for (nsgraphvertex v = ns_list_begin(&graph->vertices); v != ns_list_end(&graph->vertices); v = v->next)
        ns_graph_vertex(v)->color = color;
}

void ns_graph_set_edge_colors(NsGraph* graph, nsuint64 color)
{
    for (nsgraphvertex v = ns_list_begin(&graph->vertices); v != ns_list_end(&graph->vertices); v = v->next) {
        const NsList* edges = &ns_graph_vertex(v)->edges;
        for (nsgraphedge e = ns_list_begin(edges); e != ns_list_end(edges); e = e->next)
            ns_graph_edge(e)->color = color;
    }
}

// A vertex that already has the colour is not walked through, so to reach everything the caller
// needs a colour that none of these vertices has yet. When memory runs out, the vertices coloured
// so far keep the colour.
nserror ns_graph_color_reachable(nsgraphvertex start, nsuint64 color)
{
    NsGraphVertex* const first = ns_graph_vertex(start);
    if (first->color == color)
        return NS_NO_ERROR;
    first->color = color;
    // The walk follows one vertex's edges at a time (e up to end) and keeps
    // the rest of its parents' edges as frames on the heap, in the order of a
    // recursive walk: a parent whose last edge is taken leaves no frame, so a
    // chain needs none.
    struct Frame {
        nsgraphedge next;
        nsgraphedge end;
    };
    Frame local[64];
    Frame* stack = local;
    nssize capacity = 64, depth = 0;
    nsgraphedge e = ns_list_begin(&first->edges), end = ns_list_end(&first->edges);
    nserror result = NS_NO_ERROR;
    for (;;) {
        if (e == end) {
            if (!depth)
                break;
            --depth;
            e = stack[depth].next;
            end = stack[depth].end;
            continue;
        }
        const NsGraphEdge* const via = edgeOf(e);
        NsGraphVertex* const v = vertexOf(via->dest_vertex);
        // Stepping on before the descent makes the frame saved below start at the edge after the
        // one taken.
        e = e->next;
        if (v->color == color)
            continue;
        v->color = color;
        // For a vertex with uncoloured neighbours x, y and z, taking x parks {y, end}, taking y
        // parks {z, end} and taking z parks nothing.
        if (e != end) {
            if (depth == capacity) {
                Frame* grown = static_cast<Frame*>(std::malloc(2 * capacity * sizeof(Frame)));
                if (!grown) {
                    result = ns_error_nomem();
                    break;
                }
                std::memcpy(grown, stack, capacity * sizeof(Frame));
                // The first array is the local one, which free must not see; after the first
                // growth, from 64 to 128 frames, the stack is on the heap.
                if (stack != local)
                    std::free(stack);
                stack = grown;
                capacity *= 2;
            }
            stack[depth++] = Frame{e, end};
        }
        e = ns_list_begin(&v->edges);
        end = ns_list_end(&v->edges);
        // The way back (the mirror of the edge taken, most often v's first)
        // leads to a coloured vertex: passed over without reading it.
        if (e == via->mirror)
            e = e->next;
    }
    if (stack != local)
        std::free(stack);
    return result;
}

// Works in two passes, vertices first, so that an edge's destination has its counterpart in dest
// when the edge is copied; ht maps a source vertex node to that counterpart. dest must be another
// graph than src, or the first loop would keep meeting the vertices it appends. An error ends the
// merge where it stands, and what was added by then stays in dest.
nserror ns_graph_merge(NsGraph* dest, const NsGraph* src, NsGraphCopyFunc vertex_copy, NsGraphCopyFunc edge_copy)
{
    if (dest->vertex_finalize != src->vertex_finalize)
        ns_warning(NS_WARNING_LEVEL_CAUTION NS_LOCATION
                   " The destination graphs vertex finalize function may not be valid for the source graphs vertices.");
    if (dest->edge_finalize != src->edge_finalize)
        ns_warning(NS_WARNING_LEVEL_CAUTION NS_LOCATION
                   " The destination graphs edge finalize function may not be valid for the source graphs edges.");
    NsHashTable ht;
    nserror error = ns_hash_table_construct(&ht, ns_pointer_hash, ns_pointer_equal, nullptr, nullptr);
    if (ns_is_error(error))
        return error;

    for (nsgraphvertex v = ns_list_begin(&src->vertices); v != ns_list_end(&src->vertices); v = v->next) {
        nspointer data = ns_graph_vertex(v)->data;
        if (vertex_copy && ns_is_error(error = vertex_copy(&data, data)))
            goto done;
        nsgraphvertex added;
        if (ns_is_error(error = ns_graph_add_vertex(dest, data, &added))) {
            if (dest->vertex_finalize)
                dest->vertex_finalize(data);
            goto done;
        }
        if (ns_is_error(error = ns_hash_table_insert(&ht, v, added)))
            goto done;
    }

    for (nsgraphvertex rhs_curr_vertex = ns_list_begin(&src->vertices); rhs_curr_vertex != ns_list_end(&src->vertices);
         rhs_curr_vertex = rhs_curr_vertex->next) {
        nsgraphvertex lhs_curr_vertex = nullptr;
        ns_verify( ns_hash_table_lookup( &ht, rhs_curr_vertex, (nspointer* )&lhs_curr_vertex ) );
        const NsList* edges = &ns_graph_vertex(rhs_curr_vertex)->edges;
        for (nsgraphedge e = ns_list_begin(edges); e != ns_list_end(edges); e = e->next) {
            const NsGraphEdge* edge = ns_graph_edge(e);
            nspointer found;
            // For an undirected a-b, a's turn adds the whole pair and then drops a from the table.
            // In b's turn the edge back to a is not found and is skipped, so the pair is not added
            // twice.
            if (!ns_hash_table_lookup(&ht, edge->dest_vertex, &found))
                continue;
            nsgraphvertex const lhs_dest = static_cast<nsgraphvertex>(found);
            if (!src->is_directed && edge->dest_vertex == rhs_curr_vertex) {
                if (ns_hash_table_contains(&ht, e))
                    continue; // the second record of a self-loop pair
                // A self-loop's two records sit in the same list, where the table still knows the
                // vertex. The mirror's node is therefore entered as a key of its own, and the
                // check above skips it when the loop arrives there.
                if (ns_is_error(error = ns_hash_table_insert(&ht, edge->mirror, edge->mirror)))
                    goto done;
            }
            nspointer data = edge->data;
            if (edge_copy && ns_is_error(error = edge_copy(&data, data)))
                goto done;
            if (src->is_directed) {
                if (ns_is_error(error = addEdge(lhs_curr_vertex, lhs_dest, data, nullptr))) {
                    if (dest->edge_finalize)
                        dest->edge_finalize(data);
                    goto done;
                }
                continue;
            }
            // The two directions may carry different data, so the mirror's is copied separately.
            nspointer mirrorData = ns_graph_edge(edge->mirror)->data;
            if (edge_copy && ns_is_error(error = edge_copy(&mirrorData, mirrorData))) {
                if (dest->edge_finalize)
                    dest->edge_finalize(data);
                goto done;
            }
            if (ns_is_error(error = ns_graph_add_edge_pair(lhs_curr_vertex, lhs_dest, data, mirrorData, nullptr,
                                                           nullptr))) {
                if (dest->edge_finalize) {
                    dest->edge_finalize(data);
                    dest->edge_finalize(mirrorData);
                }
                goto done;
            }
        }
        // Must wait until the vertex's own edges are through, as they look it up for self-loops.
        if (!src->is_directed)
            ns_verify( ns_hash_table_remove( &ht, rhs_curr_vertex ) );
    }

done:
    ns_hash_table_destruct(&ht);
    return error;
}
