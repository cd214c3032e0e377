#pragma once
// An octree over untyped objects (the model's edge and vertex iterators): a
// node has eight children or none, and objects live in the leaves. The tree's
// function decides whether an object meets a node's box on insertion, and
// whether a query box meets a node's box on a query.
#include "neuron/nsGeom3d.h"
#include "neuron/ns/src/std/nslist.h"
#include "neuron/ns/src/std/nsvalue.h"

struct NsOctreeNode {
    NsVector objects;
    NsAABBox3d box;
    NsValue value1, value2;
    NsOctreeNode* children[8];
};

// Insertion: (object, node box, depth); queries: (query box, node box).
typedef nsboolean (*NsOctreeFunc)(nsconstpointer a, const NsAABBox3d* box, nssize depth);

struct NsOctree {
    NsOctreeNode* root;
    NsAABBox3d box;
    nssize num_objects;
    nssize max_objects;
    nssize max_depth;
    nssize node_capacity;
    nsdouble min_size;
    NsOctreeFunc func;
};

void ns_octree_construct(NsOctree* octree);
void ns_octree_destruct(NsOctree* octree);
// Frees the nodes, keeping the box, the limits and the function.
void ns_octree_clear(NsOctree* octree);
void ns_octree_set_box(NsOctree* octree, const NsAABBox3d* box);
void ns_octree_set_max_objects(NsOctree* octree, nssize n);
void ns_octree_set_max_depth(NsOctree* octree, nssize n);
void ns_octree_set_node_capacity(NsOctree* octree, nssize n);
void ns_octree_set_min_size(NsOctree* octree, nsdouble size);
void ns_octree_set_func(NsOctree* octree, NsOctreeFunc func);
NsOctreeFunc ns_octree_func(const NsOctree* octree);
nserror ns_octree_insert(NsOctree* octree, nspointer object, nsboolean* added);
// Appends every leaf (NsOctreeNode*) whose box meets the query (a box, a
// sphere: whatever the tree's function takes) by the function.
nserror ns_octree_intersections(const NsOctree* octree, nsconstpointer query, NsVector* leaves);
// The same by the function given, the tree's own left as it is: calls may
// run side by side.
nserror ns_octree_intersections_by(const NsOctree* octree, nsconstpointer query, NsOctreeFunc func, NsVector* leaves);
inline nsboolean ns_octree_node_is_leaf(const NsOctreeNode* node) { return node->children[0] == nullptr; }
// Calls func for every leaf, in child order, depth first.
void ns_octree_for_each_leaf(const NsOctree* octree, void (*func)(const NsOctreeNode* leaf, nspointer user_data),
                             nspointer user_data);
