#include "volume/surface/StackSurfaceMesh.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// The published marching-cubes triangle table: row i lists, as hexadecimal
// digits, the edges of the triangles of the cell whose corners k with bit k
// of i set lie outside (three edges per triangle).
const char* const triangleTable[256] = {
#include "volume/surface/triangleTable.inc"
};

std::array<std::vector<std::int8_t>, 256> buildEdgeRows()
{
    std::array<std::vector<std::int8_t>, 256> rows;
    for (int i = 0; i < 256; ++i) {
        // A set bit of the cube index means structure: take the complement's row.
        const char* r = triangleTable[255 - i];
        for (const char* c = r; *c; ++c)
            rows[std::size_t(i)].push_back(std::int8_t(*c <= '9' ? *c - '0' : *c - 'a' + 10));
    }
    return rows;
}

// Bits b and b + 1 of w as a two-bit two's complement number.
int twoBits(unsigned w, int b)
{
    const int v = int((w >> b) & 3u);
    return v >= 2 ? v - 4 : v;
}

} // namespace

const std::vector<std::int8_t>& marchingCubesEdges(std::uint8_t cubeIndex)
{
    static const std::array<std::vector<std::int8_t>, 256> rows = buildEdgeRows();
    return rows[cubeIndex];
}

void marchingCubesCell(SSCubeCellRec& cell)
{
    cell.triangleCount = 0;
    if (cell.cubeIndex == 0 || cell.cubeIndex == 255)
        return;
    std::int16_t vertex[12][4];
    for (int e = 0; e < 12; ++e) {
        const std::int16_t* a = cell.corners[cellEdgeCorners[e][0]];
        const std::int16_t* b = cell.corners[cellEdgeCorners[e][1]];
        for (int l = 0; l < 4; ++l)
            vertex[e][l] = std::int16_t((a[l] + b[l]) / 2);
    }
    const std::vector<std::int8_t>& row = marchingCubesEdges(cell.cubeIndex);
    for (std::size_t i = 0; i + 2 < row.size() && cell.triangleCount < 5; i += 3) {
        const int t = cell.triangleCount++;
        for (int j = 0; j < 3; ++j) {
            const int e = row[i + std::size_t(j)];
            cell.edges[t][j] = std::int8_t(e);
            for (int l = 0; l < 3; ++l)
                cell.triangles[t][j][l] = float(vertex[e][l]);
            cell.triangles[t][j][3] = 0;
        }
    }
}

std::array<int, 3> SSCompactTriangle::corner(int j) const
{
    std::array<int, 3> c{x0, y0, z0};
    if (j > 0) {
        const int b = (j - 1) * 6;
        for (int a = 0; a < 3; ++a)
            c[std::size_t(a)] += twoBits(offsets, b + 2 * a);
    }
    return c;
}

void SSCompactNorm::setNormals(const float normals[3][4])
{
    std::uint64_t b = bits & ~((std::uint64_t(1) << 54) - 1);
    for (int j = 0; j < 3; ++j) {
        const float x = normals[j][0], y = normals[j][1], z = normals[j][2];
        const float s = x * x + y * y + z * z;
        float u[3] = {0, 0, 0};
        if (s > 0 && std::isfinite(s)) {
            // A reciprocal square root refined by one Newton-Raphson step.
            float r = 1.0f / std::sqrt(s);
            r = r * (1.5f - 0.5f * s * r * r);
            u[0] = x * r;
            u[1] = y * r;
            u[2] = z * r;
        }
        for (int a = 0; a < 3; ++a) {
            const int q = int(std::trunc(31.0f * u[a]));
            b |= std::uint64_t(unsigned(q) & 63u) << (18 * j + 6 * a);
        }
    }
    bits = b;
}

int SSCompactNorm::component(int j, int a) const
{
    const int v = int((bits >> (18 * j + 6 * a)) & 63u);
    return v >= 32 ? v - 64 : v;
}

void SSCompactMesh::appendTriangle(const float corners[3][4], const float normals[3][4])
{
    std::int32_t q[3][3];
    for (int j = 0; j < 3; ++j)
        for (int a = 0; a < 3; ++a)
            q[j][a] = std::int32_t(corners[j][a] + 0.1f);
    SSCompactTriangle t;
    t.x0 = std::int16_t(q[0][0]);
    t.y0 = std::int16_t(q[0][1]);
    t.z0 = std::int16_t(q[0][2]);
    unsigned w = 0;
    for (int j = 1; j < 3; ++j)
        for (int a = 0; a < 3; ++a)
            w |= (unsigned(std::int16_t(q[j][a] - q[0][a])) & 3u) << ((j - 1) * 6 + 2 * a);
    t.offsets = std::uint16_t(w);
    // The k-th records of the two lists belong together: a triangle whose
    // record cannot be had in either list is dropped from both.
    try {
        triangles.push_back(t);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (normals) {
        SSCompactNorm n;
        n.setNormals(normals);
        try {
            norms.push_back(n);
        } catch (const std::bad_alloc&) {
            triangles.pop_back();
        }
    }
}

const std::int8_t edgeNeighbourTable[12][3][4] = {
    {{0, -1, 0, 2}, {0, -1, -1, 6}, {0, 0, -1, 4}},  {{1, 0, 0, 3}, {1, 0, -1, 7}, {0, 0, -1, 5}},
    {{0, 0, -1, 6}, {0, 1, -1, 4}, {0, 1, 0, 0}},    {{0, 0, -1, 7}, {-1, 0, -1, 5}, {-1, 0, 0, 1}},
    {{0, -1, 0, 6}, {0, -1, 1, 2}, {0, 0, 1, 0}},    {{1, 0, 0, 7}, {1, 0, 1, 3}, {0, 0, 1, 1}},
    {{0, 1, 0, 4}, {0, 1, 1, 0}, {0, 0, 1, 2}},      {{0, 0, 1, 3}, {-1, 0, 1, 1}, {-1, 0, 0, 5}},
    {{0, -1, 0, 11}, {-1, -1, 0, 10}, {-1, 0, 0, 9}}, {{1, 0, 0, 8}, {1, -1, 0, 11}, {0, -1, 0, 10}},
    {{1, 0, 0, 11}, {1, 1, 0, 8}, {0, 1, 0, 9}},     {{0, 1, 0, 8}, {-1, 1, 0, 9}, {-1, 0, 0, 10}},
};

std::array<float, 3> cellFaceNormal(const SSCubeCellRec& cell, int t)
{
    const float* c0 = cell.triangles[t][0];
    const float* c1 = cell.triangles[t][1];
    const float* c2 = cell.triangles[t][2];
    const float a[3] = {c1[0] - c0[0], c1[1] - c0[1], c1[2] - c0[2]};
    const float b[3] = {c2[0] - c0[0], c2[1] - c0[1], c2[2] - c0[2]};
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

namespace {

bool hasEdge(const SSCubeCellRec& cell, int t, int e)
{
    return cell.edges[t][0] == e || cell.edges[t][1] == e || cell.edges[t][2] == e;
}

void addTo(float n[4], const std::array<float, 3>& f)
{
    n[0] += f[0];
    n[1] += f[1];
    n[2] += f[2];
}

} // namespace

void cornerNormals(const SSCubeCellRec& cell, int t, NeighbourCell neighbour, const void* context,
                   float normals[3][4])
{
    const std::array<float, 3> own = cellFaceNormal(cell, t);
    const int ox = cell.corners[0][0], oy = cell.corners[0][1], oz = cell.corners[0][2];
    for (int j = 0; j < 3; ++j) {
        float* n = normals[j];
        n[0] = n[1] = n[2] = n[3] = 0;
        addTo(n, own);
        const int e = cell.edges[t][j];
        for (int u = 0; u < cell.triangleCount; ++u)
            if (u != t && hasEdge(cell, u, e))
                addTo(n, cellFaceNormal(cell, u));
        if (!neighbour)
            continue;
        for (const auto& nb : edgeNeighbourTable[e]) {
            SSCubeCellRec other;
            if (!neighbour(context, ox + nb[0], oy + nb[1], oz + nb[2], other))
                continue;
            for (int u = 0; u < other.triangleCount; ++u)
                if (hasEdge(other, u, nb[3]))
                    addTo(n, cellFaceNormal(other, u));
        }
    }
}
