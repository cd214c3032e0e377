#pragma once
// Combined segments: many short records of a ratio or calcium experiment (one
// record per trial in one data file, or one file per trial) joined into one
// sequence in order of their start times, with a time table that keeps the
// real time between segments. Only the regular frames (F1, or F1/F2 pairs)
// are joined; when the segments hold auxiliary frames only, one auxiliary
// frame of one kind is taken from each. The combined image keeps the first
// segment's file, so that its parameters are written back into that record.
#include <cstdint>
#include <memory>

#include "containers/refsT.h"
#include "foundation/PacketLocation.h"
#include "image/sequence/SeqImageOffline.h"

class SeqImageOfflineCombinedSegments : public SeqImageOffline {
public:
    SeqImageOfflineCombinedSegments();
    ~SeqImageOfflineCombinedSegments() override;

    std::int64_t regularFrames = 0;
    std::uint64_t planeBytes = 0;
    bool takeExtraFrame = false;
    bool takeFlag2Frame = false;
    bool takeFlag3Frame = false;
    bool takeFlag4Frame = false;
    SeqImage segmentImage;

    // While the image's file is the first segment's: the first segment's
    // loaded flag; after a "Save as", the image's own.
    bool isDirty() const;
    // Mode 1 while the file is the first segment's writes the combined
    // image's parameters back into that record; another mode then is 256.
    int saveToDataFile(int mode) override;

    // Takes the segment that reader holds (header read) as the first: loads it
    // into segmentImage, copies its header, chooses the mode and channels.
    int setUpFromFirstSegment(SeqImage& reader);
    // Whether a further segment (header read) joins the image.
    bool acceptsSegment(const SeqImage& reader) const;

    // R of an image: its frames without the auxiliary ones.
    static std::int64_t regularFrameCount(const BioImage& image);
    // The index of the source frame of a segment in the mode; -1 when it lacks one.
    std::int64_t sourceFrame(const BioImage& segment) const;
};

// Opens the locations (sorted in place by their start times) as one combined
// image in its window: 0, 266 with "No valid (F1 or F1/F2) frames in the
// selected file(s)." stored, or the failing status.
int openCombinedSegments(refsT<PacketLocation>& locations);
// The same, handing the opened image to the caller instead of leaving it to its window.
int openCombinedSegments(refsT<PacketLocation>& locations, std::unique_ptr<SeqImageOfflineCombinedSegments>* keep);

// -1 when the first location's element started earlier, else 1; 0 when
// either header cannot be read.
int compareSegmentStart(PacketLocation& a, PacketLocation& b);
