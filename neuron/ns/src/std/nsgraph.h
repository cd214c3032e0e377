#pragma once
// The adjacency-list graph NsGraph. A vertex is addressed by its node in the
// graph's vertex list, an edge by its node in its source vertex's edge list.
// In an undirected graph every connection is a pair of edge records, one in
// each endpoint's list, each the other's mirror.
#include "neuron/ns/src/std/nslist.h"

struct NsGraph;

struct NsGraphVertex {
    NsList edges;
    NsGraph* graph;
    nspointer data;
    nsuint64 color;
};

struct NsGraphEdge {
    nslistiter src_vertex;
    nslistiter dest_vertex;
    nslistiter mirror;
    nspointer data;
    nsuint64 color;
};

struct NsGraph {
    NsList vertices;
    nsint is_directed;
    NsFinalizeFunc vertex_finalize;
    NsFinalizeFunc edge_finalize;
};

typedef nslistiter nsgraphvertex;
typedef nslistiter nsgraphedge;
// Replaces the slot's data pointer by its copy.
typedef nserror (*NsGraphCopyFunc)(nspointer* slot, nsconstpointer data);

void ns_graph_construct(NsGraph* graph, nsboolean is_directed, NsFinalizeFunc vertex_finalize,
                        NsFinalizeFunc edge_finalize);
void ns_graph_destruct(NsGraph* graph);
void ns_graph_clear(NsGraph* graph);
nserror ns_graph_add_vertex(NsGraph* graph, nspointer data, nsgraphvertex* vertex);
// With remove_incoming, a directed graph also loses the edges of other
// vertices that point at the vertex.
void ns_graph_remove_vertex(NsGraph* graph, nsgraphvertex vertex, nsboolean remove_incoming);
nserror ns_graph_add_edge_pair(nsgraphvertex a, nsgraphvertex b, nspointer data_ab, nspointer data_ba,
                               nsgraphedge* edge_ab, nsgraphedge* edge_ba);
// Destroys the edge (and, undirected, its mirror).
void ns_graph_remove_edge(nsgraphvertex vertex, nsgraphedge edge);
nssize ns_graph_num_vertices(const NsGraph* graph);
// Undirected pairs count once.
nssize ns_graph_num_edges(const NsGraph* graph);
void ns_graph_set_vertex_colors(NsGraph* graph, nsuint64 color);
void ns_graph_set_edge_colors(NsGraph* graph, nsuint64 color);
// Colors the vertex and everything reachable from it, depth first, with a
// stack of its own (long chains do not reach the thread's stack limit).
nserror ns_graph_color_reachable(nsgraphvertex vertex, nsuint64 color);
// Adds copies of the source's vertices and edges to dest; without copy
// callbacks the two share data pointers.
nserror ns_graph_merge(NsGraph* dest, const NsGraph* src, NsGraphCopyFunc vertex_copy, NsGraphCopyFunc edge_copy);

inline NsGraphVertex* ns_graph_vertex(nsgraphvertex v) { return static_cast<NsGraphVertex*>(v->data); }
inline NsGraphEdge* ns_graph_edge(nsgraphedge e) { return static_cast<NsGraphEdge*>(e->data); }
inline nsgraphvertex ns_graph_begin_vertices(const NsGraph* graph) { return ns_list_begin(&graph->vertices); }
inline nsgraphvertex ns_graph_end_vertices(const NsGraph* graph) { return ns_list_end(&graph->vertices); }
inline nsgraphedge ns_graph_vertex_begin_edges(nsgraphvertex v) { return ns_list_begin(&ns_graph_vertex(v)->edges); }
inline nsgraphedge ns_graph_vertex_end_edges(nsgraphvertex v) { return ns_list_end(&ns_graph_vertex(v)->edges); }
inline nssize ns_graph_vertex_num_edges(nsgraphvertex v) { return ns_list_size(&ns_graph_vertex(v)->edges); }
inline nspointer ns_graph_vertex_get_data(nsgraphvertex v) { return ns_graph_vertex(v)->data; }
inline nsuint64 ns_graph_vertex_get_color(nsgraphvertex v) { return ns_graph_vertex(v)->color; }
inline void ns_graph_vertex_set_color(nsgraphvertex v, nsuint64 c) { ns_graph_vertex(v)->color = c; }
inline nsgraphvertex ns_graph_edge_get_src_vertex(nsgraphedge e) { return ns_graph_edge(e)->src_vertex; }
inline nsgraphvertex ns_graph_edge_get_dest_vertex(nsgraphedge e) { return ns_graph_edge(e)->dest_vertex; }
inline nsgraphedge ns_graph_edge_get_mirror(nsgraphedge e) { return ns_graph_edge(e)->mirror; }
inline nspointer ns_graph_edge_get_data(nsgraphedge e) { return ns_graph_edge(e)->data; }
inline nsuint64 ns_graph_edge_get_color(nsgraphedge e) { return ns_graph_edge(e)->color; }
