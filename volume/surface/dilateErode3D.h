#pragma once
// One morphological pass over a byte cube into a second cube of the same
// size: 3-D (3 x 3 x 3, every plane) or 2-D (3 x 3, the first plane only),
// dilation or erosion, on every voxel (neighbours outside left out) or on the
// interior only (face voxels copied), binary (0 or 1) or grey (the
// neighbourhood's largest or smallest byte). Each of the sixteen combinations
// is its own loop.
#include <cstdint>

#include "containers/cubeT.h"

struct DilateErodePass {
    bool threeD = true;
    bool dilate = true;
    bool interiorOnly = true;
    bool binaryResult = true;
};

// Source and destination are different cubes of the same dimensions.
void dilateErode3D(const DilateErodePass& pass, const cubeT<unsigned char>& source, cubeT<unsigned char>& destination);
