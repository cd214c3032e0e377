#pragma once
// The height field of one channel panel: every pixel of a region becomes a
// vertex (column, row, value) coloured by the channel's colour table, laid
// out as one triangle strip per pair of rows, with vertex normals summed from
// the faces around each pixel. The arrays are what the height-field viewer
// hands to the GPU.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "containers/geometry.h"

// The shader's material record (64 bytes).
struct I3DMaterial {
    float ambient[4];
    float diffuse[4];
    float specular[4];
    float shininess;
    float padding[3];
};
static_assert(sizeof(I3DMaterial) == 64);

struct HeightFieldMesh {
    int width = 0, height = 0;                  // of the region
    std::vector<std::array<float, 4>> vertices;  // (x, y, z, 0), (height - 1) x 2 width
    std::vector<std::array<float, 4>> normals;
    std::vector<I3DMaterial> materials;
    // Vertex count of one strip and the number of strips.
    int stripVertices() const { return 2 * width; }
    int strips() const { return height > 1 ? height - 1 : 0; }
};

// zmin and zmax of a panel: the display minimum, and the minimum plus the
// display range divided by the height gain.
std::pair<double, double> heightFieldRange(double dispMin, double dispMax, double zgain);
// The colour-table index of a value: 255 steps over zmin .. zmax, truncated
// and clamped; 0 when the range is empty.
int heightFieldColourIndex(double v, double zmin, double zmax);

// Builds the mesh of region (binned pixels) from pixel data that holds
// dataRect row by row, in the pixel type code given (1 u8, 2/4/5 u16, 3 s16,
// 6 float, 7 s8, 8 s32); lut holds the 256 colours. False for an unknown
// type or a region outside the data (the mesh is then empty).
bool buildHeightFieldMesh(const void* pixels, int pixelType, const rectT<int>& dataRect, const rectT<int>& region,
                          double zmin, double zmax, const std::array<vec3<float>, 256>& lut, HeightFieldMesh& out);
