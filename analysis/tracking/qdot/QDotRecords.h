#pragma once
// The records of the QDot tracker: spots found in one frame, the per-frame
// background, the linking work records, and the tracks with their chunks and
// points. Plain structures held by the program's containers.
//
// Coordinates are pixels of the binned frame, x to the right and y downward;
// the centre of pixel (c, r) is (c + 0.5, r + 0.5). Frames count from 0.
#include <cstdint>

#include "containers/heapT.h"
#include "containers/linkListT.h"
#include "containers/listT.h"

// One spot detected in one frame. track and D are set by linking only.
struct Objet {
    float x = 0, y = 0;
    std::int32_t track = 0;
    float D = 0;  // µm²/s
};

// The spots of one frame, in row-major order of their pixels.
struct PlanT : listT<Objet> {
    PlanT() : listT<Objet>(300, 300) {}
};

// Background and noise levels of one frame.
struct Fond {
    std::int64_t frame = 0;
    float background = 0;  // mode of the 5 x 5 local means
    float noise = 0;       // mode of the 5 x 5 local deviations
    bool computed = false; // the frame went through detection
};

// The last sighting of a track while linking.
struct s_sT {
    std::int64_t frame = 0;
    std::int64_t spot = 0;
    float D = 0;
};

// Point location classes of the synapse analysis.
enum : std::int32_t { qdotClassNone = 0, qdotClassExtrasynaptic = 1, qdotClassPerisynaptic = 2, qdotClassSynaptic = 4 };

// One point of a track.
struct CoordT {
    float x = 0, y = 0;
    std::int32_t frame = 0;
    std::int32_t locationClass = qdotClassNone;
};

// The linking work buffer of one track: the positions fed to its D estimate
// and the history of its estimates.
struct BufferT {
    listT<CoordT> points{50, 50};
    listT<float> Ds{0, 50};
};

// The confined-diffusion fit of a segment.
struct ConfinedFit {
    std::int32_t count = 0;
    float ratio = 0;  // 0: not confined
    float L = 0;      // µm
    float Dmac = 0;   // µm²/s
    float Dmic = 0;   // µm²/s
};

// A run of points of a track: a chunk (consecutive frames, from linking) or a
// stretch (one location class, from the synapse analysis).
struct segmentT {
    float D = 0;
    std::int32_t synapticCount = 0;
    std::int32_t locationClass = 0;
    listT<CoordT> points{0, 1000};
    bool expanded = false;
    bool overlap = false;  // holds a point whose frame occurs twice in its track
    ConfinedFit fit;
    heapT<float> curves[3];  // the first: the fit's linear curve
};

// One track.
struct spotT {
    float D = 0;
    std::int32_t synapticCount = 0;
    bool expanded = false;
    bool verified = false;
    bool multiplePerFrame = false;
    std::int32_t firstFrame = 0, lastFrame = 0;
    linkListT<segmentT> chunks;
    linkListT<segmentT> stretches;
    listT<CoordT> points{0, 1000};
};
