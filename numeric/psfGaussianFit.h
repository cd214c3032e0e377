#pragma once
// The fit of a 3-D Gaussian with offset to the pixels of a z-stack region: with
// its axes along the image axes (7 parameters) or turned by three angles (10).
//   c0 amplitude, c1 offset, c2 = 1 / sigma_rho^2, c3 = 1 / sigma_z^2 (pixels,
//   slices), c4..c6 centre x, y, z, c7..c9 angles about x, y and z (radians).
// The rotation turns (x - c4, y - c5, z - c6) about z by c9, then about y by
// c8, then about x by c7.
#include <cstdint>
#include <string>
#include <vector>

struct PsfFitData {
    std::vector<double> x, y, z;  // coordinates of each point (pixels, slices)
    std::vector<double> value;
    // the region's box: columns x0 .. x1, rows y0 .. y1, slices z0 .. z1
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0;
    double width = 0;   // w, for the start of c2
    double slices = 0;  // nz, for the start of c3
};

struct PsfFitResult {
    int completion = 0;  // the fitting library's code; 2 when the step tolerance was reached
    double c[10] = {};
    double rms = 0;
};

double psfGaussianModel(const double* c, double x, double y, double z);
double psfTiltedGaussianModel(const double* c, double x, double y, double z);

// The aligned or tilted fit started from the data's maximum. An amplitude
// range that is empty (maximum below 0.5) or a refusal of the library gives a
// completion code other than 2.
PsfFitResult fitPsfGaussian(const PsfFitData& d, bool tilted);

// The log line of a fit: pixel size (um per pixel, 0 when unset) and z spacing
// (0 when not valid) turn pixels and slices into micrometres. roiNumber 0 when
// the image has a single ROI.
std::string psfFitLine(const PsfFitResult& r, bool tilted, int roiNumber, double pixelSize, double zSpacing);
