#define NS_MODULE "ns/src/model/nsoctree"
#include "neuron/ns/src/model/nsoctree.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

NsOctreeNode* newNode(const NsAABBox3d* box, nssize capacity)
{
    auto* node = static_cast<NsOctreeNode*>(std::calloc(1, sizeof(NsOctreeNode)));
    if (!node)
        return nullptr;
    if (ns_is_error(ns_vector_construct(&node->objects, capacity, nullptr))) {
        std::free(node);
        return nullptr;
    }
    node->box = *box;
    ns_value_construct(&node->value1);
    ns_value_construct(&node->value2);
    return node;
}

void freeNode(NsOctreeNode* root)
{
    std::vector<NsOctreeNode*> stack{root};
    while (!stack.empty()) {
        NsOctreeNode* node = stack.back();
        stack.pop_back();
        for (NsOctreeNode* child : node->children)
            if (child)
                stack.push_back(child);
        ns_value_destruct(&node->value1);
        ns_value_destruct(&node->value2);
        ns_vector_destruct(&node->objects);
        std::free(node);
    }
}

// The child boxes: half the sizes, offset from the corner (least x, greatest
// y, greatest z) by +w/2 along x, -h/2 along y, -l/2 along z per bit.
NsAABBox3d childBox(const NsAABBox3d& box, int i)
{
    NsAABBox3d c = box;
    c.width = box.width / 2;
    c.height = box.height / 2;
    c.length = box.length / 2;
    if (i & 1)
        c.origin.x += c.width;
    if (i & 2)
        c.origin.y -= c.height;
    if (i & 4)
        c.origin.z -= c.length;
    return c;
}

// Recursion depth is bounded by the tree's max_depth.
nserror insertNode(NsOctree* tree, NsOctreeNode* node, nspointer object, nssize depth, nsboolean* added)
{
    if (!tree->func(object, &node->box, depth))
        return NS_NO_ERROR;
    if (!ns_octree_node_is_leaf(node)) {
        for (NsOctreeNode* child : node->children) {
            nserror error = insertNode(tree, child, object, depth + 1, added);
            if (ns_is_error(error))
                return error;
        }
        return NS_NO_ERROR;
    }
    nserror error = ns_vector_push_back(&node->objects, object);
    if (ns_is_error(error))
        return error;
    *added = NS_TRUE;
    if (ns_vector_size(&node->objects) <= tree->max_objects || depth >= tree->max_depth ||
        node->box.width < tree->min_size)
        return NS_NO_ERROR;
    for (int i = 0; i < 8; ++i) {
        const NsAABBox3d b = childBox(node->box, i);
        if (!(node->children[i] = newNode(&b, tree->node_capacity))) {
            for (int j = 0; j < i; ++j) {
                freeNode(node->children[j]);
                node->children[j] = nullptr;
            }
            return ns_error_nomem();
        }
    }
    std::vector<nspointer> held(node->objects.begin, node->objects.end);
    ns_vector_resize(&node->objects, 0);
    for (nspointer o : held)
        for (NsOctreeNode* child : node->children) {
            nsboolean ignored = NS_FALSE;
            if (ns_is_error(error = insertNode(tree, child, o, depth + 1, &ignored)))
                return error;
        }
    return NS_NO_ERROR;
}

} // namespace

void ns_octree_construct(NsOctree* octree)
{
    std::memset(static_cast<void*>(octree), 0, sizeof(NsOctree));
}

void ns_octree_destruct(NsOctree* octree)
{
    if (octree->root)
        freeNode(octree->root);
    octree->root = nullptr;
    octree->num_objects = 0;
}

void ns_octree_clear(NsOctree* octree)
{
    ns_octree_destruct(octree);
}

void ns_octree_set_box(NsOctree* octree, const NsAABBox3d* box) { octree->box = *box; }
void ns_octree_set_max_objects(NsOctree* octree, nssize n) { octree->max_objects = n; }
void ns_octree_set_max_depth(NsOctree* octree, nssize n) { octree->max_depth = n; }
void ns_octree_set_node_capacity(NsOctree* octree, nssize n) { octree->node_capacity = n; }
void ns_octree_set_min_size(NsOctree* octree, nsdouble size) { octree->min_size = size; }
void ns_octree_set_func(NsOctree* octree, NsOctreeFunc func) { octree->func = func; }
NsOctreeFunc ns_octree_func(const NsOctree* octree) { return octree->func; }

nserror ns_octree_insert(NsOctree* octree, nspointer object, nsboolean* added)
{
    nsboolean landed = NS_FALSE;
    if (added)
        *added = NS_FALSE;
    if (!octree->func)
        return ns_error_inval();
    if (!octree->root && !(octree->root = newNode(&octree->box, octree->node_capacity)))
        return ns_error_nomem();
    nserror error = insertNode(octree, octree->root, object, 0, &landed);
    if (landed)
        ++octree->num_objects;
    if (added)
        *added = landed;
    return error;
}

nserror ns_octree_intersections(const NsOctree* octree, nsconstpointer query, NsVector* leaves)
{
    return ns_octree_intersections_by(octree, query, octree->func, leaves);
}

nserror ns_octree_intersections_by(const NsOctree* octree, nsconstpointer query, NsOctreeFunc func, NsVector* leaves)
{
    if (!octree->root || !func)
        return NS_NO_ERROR;
    std::vector<NsOctreeNode*> stack{octree->root};
    while (!stack.empty()) {
        NsOctreeNode* node = stack.back();
        stack.pop_back();
        if (!func(query, &node->box, 0))
            continue;
        if (ns_octree_node_is_leaf(node)) {
            nserror error = ns_vector_push_back(leaves, node);
            if (ns_is_error(error))
                return error;
        } else
            for (int i = 7; i >= 0; --i)
                stack.push_back(node->children[i]);
    }
    return NS_NO_ERROR;
}

void ns_octree_for_each_leaf(const NsOctree* octree, void (*func)(const NsOctreeNode*, nspointer), nspointer user_data)
{
    if (!octree->root)
        return;
    std::vector<const NsOctreeNode*> stack{octree->root};
    while (!stack.empty()) {
        const NsOctreeNode* node = stack.back();
        stack.pop_back();
        if (ns_octree_node_is_leaf(node))
            func(node, user_data);
        else
            for (int i = 7; i >= 0; --i)
                stack.push_back(node->children[i]);
    }
}
