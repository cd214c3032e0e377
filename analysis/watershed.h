#pragma once
// Watershed segmentation of a 2-D image into bright particles: flooding from
// the brightest value down (the immersion method of Vincent and Soille on the
// 8-neighbourhood), an optional merge of neighbouring regions whose separation
// is weak, a boundary mask and the regions as pixel lists. One implementation
// serves the watershed window's per-ROI run, the automatic ROI placement and
// the AFM analysis.
#include <cstdint>
#include <mutex>

#include "containers/listT.h"
#include "containers/matT.h"
#include "containers/refsT.h"
#include "numeric/ParticleAnalysis.h"

// Splits image into regions. Result in analysis: volume = W x H x 1 boundary
// mask (1 on boundary pixels), particles = one list per non-empty region,
// pixels (x, y, 0) in raster order, largest region first. With mergeNeighbor,
// two regions merge when the lower peak rises no more than mergeMinProminence
// above their saddle, when the saddle reaches mergeSaddleRatioThres of the
// lower peak (a peak above 0), or when the smaller has fewer than
// mergeRegionArea pixels (above 0). 0 on success; 256 for an image without
// width or height, or (with a message) one wider or taller than 32767 pixels,
// the record left as it was; the mask allocation's status when that fails.
// Instances: float, unsigned short, unsigned char, signed char, short, int.
template <class T>
std::int64_t watershedParticleAnalysis(matT<T> image, ParticleAnalysis* analysis, bool mergeNeighbor,
                                       double mergeMinProminence, double mergeSaddleRatioThres,
                                       long mergeRegionArea);

// One ROI's watershed result.
struct WatershedSegmentationResultRoi {
    struct Pixel {
        std::int32_t x = 0, y = 0;
        double value = 0;
    };
    struct Particle {
        double centerX = 0, centerY = 0;  // the area-weighted centre of the kept pixels' polygon
        std::int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;
        double mean = 0, min = 0, max = 0;
        listT<Pixel> pixels{0, 1000};
        Particle* self = nullptr;
    };
    refsT<Particle> particles{0, 100};
    matTb<unsigned char> boundary;
};

// The parameters of one watershed analysis (the window's keys, spelling included).
struct WatershedParam {
    WatershedSegmentationResultRoi* resultRoi = nullptr;
    std::int64_t minPixN = 0;
    double inensityThres = 0;
    bool cutAboveDisplayRange = false;
    bool mergeNeighbor = false;
    double mergeMinProminence = 0;
    double mergeSaddleRatioThres = 0;
    std::int64_t mergeRegionArea = 0;
};

// The ROI analysis names the same record by its role.
using WatershedRoiSettings = WatershedParam;

// Segments a ROI's rectangle image (0 outside the ROI) and replaces the
// result's particles and boundary: each region's pixels at or above
// inensityThres (NaN left out) form a particle when at least minPixN remain.
// Particles are made in parallel, one job per region; they are listed by their
// first kept pixel in raster order, whatever order the jobs finish in.
template <class T>
void runWatershedSegmentation(WatershedParam* param, matT<T> image);
// The ROI statistics' name for the same run.
template <class T>
void analyzeRoiParticles(WatershedRoiSettings* settings, matT<T> image)
{
    runWatershedSegmentation(settings, image);
}

// The centre of the polygon the pixels form in list order: with b the first
// pixel, the fan terms o = (r.y - b.y)(q.x - b.x) + (b.y - q.y)(r.x - b.x) of
// each pixel q and the one before it r (the last before the first) weight
// q + r - 2b; the centre is b + sum o (q + r - 2b) / (3 sum o). Pixels on one
// line have no area: the centre is then not a number.
vec2<double> watershedParticleCentre(const listT<WatershedSegmentationResultRoi::Pixel>& pixels);
