#pragma once
// A set of voxels of one volume, each with a caller's pointer and a value,
// hashed by position so that a neighbour's membership costs one bucket walk.
// A recycling table takes its nodes from a process-wide pool of 1024-node
// blocks; a table without finalizer or recycling frees its nodes on a
// background job when it is cleared.
// A table given its volume's dimensions also keeps a spatial index: a
// directory of blocks of 8 x 8 x 8 node pointers, a block made when its first
// voxel comes. A look-up then reads one directory entry and one block slot,
// and the 26 neighbours of a voxel mostly share its block, where the buckets
// would take two cache misses a look-up. The buckets stay: they give the
// order in which the table's voxels are walked. A node outside the dimensions,
// a second node at one position, dimensions given to a table that holds
// voxels already or a block that cannot be had leave the look-ups to the
// buckets until the table is cleared.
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
    // The spatial index: null while not in use.
    NsVoxel*** index;
    nsint index_x, index_y, index_z; // blocks along each axis
    nsboolean index_refused;          // the buckets answer until the next clear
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
NsVoxel* _ns_voxel_table_find_hashed(const NsVoxelTable* table, const NsPoint3s* position);
inline NsVoxel* ns_voxel_table_find(const NsVoxelTable* table, const NsPoint3s* p)
{
    if (NsVoxel*** index = table->index) {
        if (p->x < 0 || p->y < 0 || p->z < 0 || p->x >= table->width || p->y >= table->height || p->z >= table->length)
            return nullptr;
        NsVoxel** block = index[(nssize(p->z >> 3) * nssize(table->index_y) + nssize(p->y >> 3)) * nssize(table->index_x) +
                                nssize(p->x >> 3)];
        return block ? block[((p->z & 7) << 6) | ((p->y & 7) << 3) | (p->x & 7)] : nullptr;
    }
    return _ns_voxel_table_find_hashed(table, p);
}
// The nodes at a voxel's neighbours (null where none): out[k] for the
// position of v moved by offsets[k], each offset at most one voxel along each
// axis. v must be a node of the table. A voxel inside its index block finds
// all of them in that block.
inline void ns_voxel_table_neighbours(const NsVoxelTable* table, const NsVoxel* v, const NsVoxelOffset* offsets,
                                      nssize count, NsVoxel** out)
{
    const NsPoint3s& p = v->position;
    if (NsVoxel*** index = table->index) {
        const nsint bx = p.x & 7, by = p.y & 7, bz = p.z & 7;
        if (bx >= 1 && bx <= 6 && by >= 1 && by <= 6 && bz >= 1 && bz <= 6 && p.x >= 0 && p.y >= 0 && p.z >= 0 &&
            p.x < table->width && p.y < table->height && p.z < table->length) {
            if (NsVoxel** block = index[(nssize(p.z >> 3) * nssize(table->index_y) + nssize(p.y >> 3)) *
                                            nssize(table->index_x) +
                                        nssize(p.x >> 3)]) {
                NsVoxel* const* at = block + ((bz << 6) | (by << 3) | bx);
                for (nssize k = 0; k < count; ++k)
                    out[k] = at[offsets[k].dz * 64 + offsets[k].dy * 8 + offsets[k].dx];
                return;
            }
        }
    }
    for (nssize k = 0; k < count; ++k) {
        const NsPoint3s q{nsint16(p.x + offsets[k].dx), nsint16(p.y + offsets[k].dy), nsint16(p.z + offsets[k].dz)};
        out[k] = ns_voxel_table_find(table, &q);
    }
}
inline nssize ns_voxel_table_size(const NsVoxelTable* table) { return table->num_voxels; }

// How many node blocks the pool has taken from the system so far.
nssize _ns_voxel_table_pool_blocks();
