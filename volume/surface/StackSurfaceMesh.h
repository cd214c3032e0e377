#pragma once
// Marching cubes over a two-valued voxel grid and the compact records the
// stack-surface window draws and hit-tests. A triangle corner on a cell edge
// sits at the edge's lower end, on the voxel lattice, so all corners are
// integers and the corners of one triangle differ by at most one voxel on an
// axis: a triangle packs into 8 bytes and its three corner normals into 7.
#include <array>
#include <cstdint>
#include <vector>

// Corner k of a cell is its origin plus cellCornerOffset[k].
inline constexpr int cellCornerOffset[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                               {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// The two corners of each of the 12 cell edges.
inline constexpr int cellEdgeCorners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                               {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// One cell: the caller sets the corners and the cube index (bit k: corner k is
// structure); marchingCubesCell writes the triangles and their edge numbers.
struct SSCubeCellRec {
    std::int32_t triangleCount = 0;
    float triangles[5][3][4] = {};  // three corners of (x, y, z, 0)
    std::int8_t edges[5][3] = {};
    std::int16_t corners[8][4] = {};
    std::uint8_t cubeIndex = 0;

    // Corners origin + d(k) and the cube index from a structure test per corner.
    template <class IsStructure>
    void setCell(int ox, int oy, int oz, IsStructure&& isStructure)
    {
        cubeIndex = 0;
        for (int k = 0; k < 8; ++k) {
            corners[k][0] = std::int16_t(ox + cellCornerOffset[k][0]);
            corners[k][1] = std::int16_t(oy + cellCornerOffset[k][1]);
            corners[k][2] = std::int16_t(oz + cellCornerOffset[k][2]);
            corners[k][3] = 0;
            if (isStructure(corners[k][0], corners[k][1], corners[k][2]))
                cubeIndex = std::uint8_t(cubeIndex | (1u << k));
        }
    }
};

// Triangulates one cell (nothing for cube index 0 or 255). The triangles of
// non-zero area face from structure toward background (counter-clockwise seen
// from outside); many collapse to a point or a segment and are kept all the same.
void marchingCubesCell(SSCubeCellRec& cell);

// The edge numbers of the triangles of a cube index, three per triangle
// (row 255 - index of the published table, whose bits mark corners outside).
const std::vector<std::int8_t>& marchingCubesEdges(std::uint8_t cubeIndex);

// The vertex-buffer record of one triangle, 8 bytes little-endian: the first
// corner, then 2-bit two's complement offsets of the second and third.
struct SSCompactTriangle {
    std::int16_t x0 = 0, y0 = 0, z0 = 0;
    std::uint16_t offsets = 0;  // bits 0-5 second corner (x, y, z), 6-11 third
    // Corner j (0-2) of the triangle.
    std::array<int, 3> corner(int j) const;
};
static_assert(sizeof(SSCompactTriangle) == 8, "a compact triangle is 8 bytes");

// The corner normals of one triangle: nine 6-bit two's complement components
// trunc(31 c) of unit vectors, bits 0-53 (corner 0 x, y, z, corner 1 ...).
struct SSCompactNorm {
    std::uint64_t bits = 0;
    // Each normal n: (x, y, z, ignored); bits 54-63 are kept.
    void setNormals(const float normals[3][4]);
    // Component a (0-2) of corner j's normal, -31 .. 31.
    int component(int j, int a) const;
};
static_assert(sizeof(SSCompactNorm) == 8, "a compact normal record is 8 bytes");

// The triangles (and normals) of one voxel task.
struct SSCompactMesh {
    std::vector<SSCompactTriangle> triangles;
    std::vector<SSCompactNorm> norms;
    SSCompactMesh()
    {
        triangles.reserve(20);
        norms.reserve(20);
    }
    // Appends the triangle of three float corners and, when given, its normals.
    void appendTriangle(const float corners[3][4], const float normals[3][4]);
};

// For each cell edge, the three other cells sharing it: the neighbour's origin
// offset (dx, dy, dz) and the edge's number there.
extern const std::int8_t edgeNeighbourTable[12][3][4];

// Face normal (c1 - c0) x (c2 - c0) of triangle t of a cell, not normalised.
std::array<float, 3> cellFaceNormal(const SSCubeCellRec& cell, int t);

// The corner normals of triangle t of a triangulated cell: its face normal plus
// those of the cell's other triangles on the corner's edge (fast), and, when
// neighbour is given, those of the triangles of the three neighbouring cells on
// that edge (full). neighbour(o', cell) builds and triangulates the cell at
// origin o' and answers false when it lies outside the cell range.
using NeighbourCell = bool (*)(const void* context, int ox, int oy, int oz, SSCubeCellRec& cell);
void cornerNormals(const SSCubeCellRec& cell, int t, NeighbourCell neighbour, const void* context,
                   float normals[3][4]);
