#pragma once
// The image filter dispatcher: one call per output plane of a filter run picks
// the kernel from the filter kind and the pixel type, finds the source planes
// and the output plane, runs the kernel and, on the run's first plane, names
// the result. Kinds 0 to 14, and the OpenCV edge detectors 15 to 17 (which
// name nothing); any other kind does nothing.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/value.h"

class BioImage;
class cstring;

struct FilterPlaneJob {
    std::string* title = nullptr;           // shared: the result's title; the first plane appends the title word
    kv::Value parameters;                   // the run's own copy of the filter parameters
    cstring* description = nullptr;         // shared: the result's description; the first plane sets it
    std::atomic<std::int64_t>* parseStatus = nullptr;  // shared: status of the formula's compilation, 0 parsed
    BioImage* source = nullptr;
    std::int64_t outputFrame = 0;
    const unsigned char* buffer = nullptr;  // optional float planes, one per source frame from the run's first
    std::int64_t bufferPlaneBytes = 0;
    std::int64_t sourceFrame = 0;           // the first source frame of output frame outputFrame
    BioImage* result = nullptr;
    std::int32_t framesToCombine = 1;
    std::int32_t kind = 0;
    std::int32_t pixelType = 0;
    std::int32_t binX = 2, binY = 2;        // bin factors (kind 1) or the window (kind 12)
    std::int32_t width = 0, height = 0;     // one source plane
    bool useBuffer = false;
};

// Filters plane c of output frame job.outputFrame.
void filterPlane(const FilterPlaneJob& job, int c);

// The description text and title word of a kind (with the %d and %s fields
// unfilled); empty for a kind outside 0 .. 14.
struct FilterKindName {
    const char* description;
    const char* titleWord;
};
FilterKindName filterKindName(std::int32_t kind);
