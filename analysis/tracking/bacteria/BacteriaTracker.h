#pragma once
// The bacteria tracker: cells of an image sequence found in every frame by
// matching an averaged template, taken from ROIs the user drew around a few
// cells and rotated through a set of orientations, against the frame; the
// positions that score above a threshold grouped into particles, and the
// particles linked from frame to frame into tracks.
#include <atomic>
#include <cstdint>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "containers/listT.h"
#include "containers/matT.h"
#include "containers/refsT.h"

class SeqImage;

// The ring contrast of a square window of n x n doubles (row stride given):
// the population variance of the mean values of its rings (rings of 3 pixels
// or more) about the centre n / 2.
double radialProfileContrast(const double* window, std::int64_t n, std::int64_t stride);
// The matrix rotated about its centre by angle (radians): every pixel spread
// over its four nearest targets, on the border mean.
matTb<double> rotateMatrix(const matT<double>& m, double angle);
// The same at five times the resolution, then shrunk back.
matTb<double> rotateSupersampled(const matT<double>& m, double angle);

class BacteriaTracker {
public:
    // One track: the particle's position in every frame from firstFrame to lastFrame.
    struct Particle {
        std::int64_t firstFrame = 0;
        std::int64_t lastFrame = 0;
        listT<vec2<double>> positions{0, 1000};
    };

    struct Template {
        std::int64_t size = 20;
        matTb<double> averagedTemplate;
        refsT<matTb<double>> adjustedTemplates{0, 100};
        refsT<matTb<double>> rotatedTemplateBattery{0, 100};
        heapT<vec2<int>> ovalXranges;

        // At most one adjusted template from a region of the pixel buffer: the
        // window with the strongest ring structure, in its standard orientation.
        template <class T>
        void addFromRegion(const T* pixels, std::int64_t width, std::int64_t height, std::int64_t left,
                           std::int64_t top, std::int64_t rowLength);
        // averagedTemplate from adjustedTemplates.
        void average();
        // The rotation set (the averaged template every interval degrees below
        // 180) and the rows of the inscribed circle. 256 for an interval of 0 or
        // below, which would never end.
        int buildRotations(double intervalDegrees);
        // The match map of a region: each window's best normalised score over
        // the rotation set at the window's centre (method 1 cross correlation,
        // others the correlation coefficient; NaN where no score is defined).
        template <class T>
        void matchFrame(bool oval, int method, const T* pixels, std::int64_t width, std::int64_t height,
                        std::int64_t left, std::int64_t top, std::int64_t rowLength, matTb<double>& map) const;
        // The centroids of the 4-connected sets of map values at or above the threshold, in raster order.
        static listT<vec2<double>> findParticles(const matT<double>& map, double threshold);
        // A frame of the sequence matched and its particles found; map (none: one of
        // the call's own) receives the match map. The rotation set must be built.
        listT<vec2<double>> matchAndFindParticles(SeqImage& seq, int method, std::int64_t frame, int channel,
                                                  double threshold, matTb<double>* map) const;
    };

    // The linking of one run, frame after frame in frame order: a particle
    // within 2 pixels of a track's last position joins it at once, the others
    // go by the smallest distance below the shift limit; the tracks that miss
    // a frame end, and those of at least chunkLimit frames are kept.
    struct Linker {
        Linker(double shiftLimit, std::int64_t chunkLimit, refsT<Particle>& kept);
        // The particles of frame f (the first frame linked: each starts a track),
        // then the tracks that did not reach f retired. Gap frames are not linked.
        void frame(std::int64_t f, const listT<vec2<double>>& positions);
        // The tracks still active after the last frame, kept in order.
        void finish();

        refsT<Particle> active{0, 100};

    private:
        void keep(const Particle& p);
        void startTrack(std::int64_t f, vec2<double> p);
        void link(std::int64_t f, const listT<vec2<double>>& positions);
        double s2;
        std::int64_t chunkLimit;
        refsT<Particle>& kept;
        bool first = true;
    };

    Template templ;
    refsT<Particle> particles{0, 100};
    std::atomic<bool> duringTracking{false};

    // Templates of the given size from the sequence's ROIs at the current frame
    // (clipped to the frame); answers the number of ROIs that gave none.
    std::int64_t takeTemplatesFromRois(SeqImage& seq, std::int64_t size);
    // Finds the particles of every frame from start on, in parallel, and links
    // them frame by frame into tracks while the event loop turns; the tracks of
    // at least chunkLimit frames are kept in particles. 0; 256 for a rotation
    // interval of 0 or below; 1 when the image was closed meanwhile (the
    // caller closes it after returning and touches nothing of it).
    int trackThroughFrames(SeqImage& seq, double rotationInterval, int method, std::int64_t start, double threshold,
                           double shiftLimit, std::int64_t chunkLimit);
};
