#pragma once
// A set of voxels of one volume, each with a caller's pointer and a value,
// hashed by position so that a neighbour's membership costs one bucket walk.
// A recycling table takes its nodes from a process-wide pool of 1024-node
// blocks; a table without finalizer or recycling frees its nodes on a
// background job when it is cleared.
#include "neuron/ns/src/std/nserror.h"
#include "neuron/nsGeom3d.h"

struct NsVoxel {
    nspointer data;
    NsVoxel* next;
    NsPoint3s position;
    nsuint16 flags;
    nsfloat value;
};

struct NsVoxelTable {
    NsVoxel** buckets;
    nssize num_buckets;
    nssize num_voxels;
    nssize grow_limit;
    nsuint64 plane_size;
    nssize cursor;
    NsFinalizeFunc finalize;
    nsboolean recycle;
    nsint width, height, length;
};

nserror ns_voxel_table_construct(NsVoxelTable* table, NsFinalizeFunc finalize);
void ns_voxel_table_destruct(NsVoxelTable* table);
void ns_voxel_table_set_dimensions(NsVoxelTable* table, nsint width, nsint height, nsint length);
void ns_voxel_table_set_recycle(NsVoxelTable* table, nsboolean recycle);
// Adds a node (a position added twice gives two nodes).
nserror ns_voxel_table_add(NsVoxelTable* table, const NsPoint3s* position, nspointer data, NsVoxel** voxel,
                           nsfloat value);
void ns_voxel_table_clear(NsVoxelTable* table);
// The bucket of a position, and the node at it (null when absent).
nssize ns_voxel_table_hash(const NsVoxelTable* table, const NsPoint3s* position);
NsVoxel* ns_voxel_table_find(const NsVoxelTable* table, const NsPoint3s* position);
inline nssize ns_voxel_table_size(const NsVoxelTable* table) { return table->num_voxels; }

// How many node blocks the pool has taken from the system so far.
nssize _ns_voxel_table_pool_blocks();
