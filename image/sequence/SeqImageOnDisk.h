#pragma once
// SeqImageOnDisk: the sequence layer that lets a sequence of the program's own
// data file leave its frames in the file. With frames on disk only the time
// table, the leading frames (the auxiliary ones and the first regular frame),
// a one-frame cache slot and the trailing auxiliary frame are in memory; any
// other frame is read from the open data fork when it is asked for.
//
// Readers on other threads (the ROI measurement) each get a one-frame slot of
// their own, so a frame one thread is reading is never overwritten by another;
// frames are read with positioned reads, so no reader moves another's mark.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "element/ElOpFile.h"
#include "image/sequence/SeqImageTracker.h"

class SeqImageOnDisk : public SeqImageNeuronTracer {
public:
    SeqImageOnDisk() : BioImage(1) {}
    ~SeqImageOnDisk() override;

    // Whether the frames of this image may stay in its file; this layer says no.
    virtual bool framesMayStayOnDisk() const { return false; }
    // The whole block, or with frames on disk the reduced block; 266 with
    // "Size too large." when that exceeds 80 % of the physical memory.
    int allocateData() override;
    // Closes the frame fork around the image's header write-back, then reopens it.
    int saveBackHeader(bool final) override;
    // Loads an element, leaving its frames on disk when the allocation says so.
    int loadRecord(int mode, int count, bool keepOpen) override;
    // The first pixel of a sub-image; an on-disk frame is read into the cache
    // first. Null for indices outside the image or when the frame cannot be read.
    void* frameData(std::int64_t f, int channel, std::int64_t sub, std::int64_t z) override;
    void releaseData() override;
    // Bytes of the block kept in memory with frames on disk.
    std::uint64_t inMemorySize() const;
    // Whether the utility panel shows its control 18, which recomputes the time
    // courses of an image whose frames stayed on disk: frames on disk, ROIs,
    // and no recomputation since the load.
    bool showsTimeCourseControl() const;
    // The utility panel's event 18: recomputes the time courses, tells the plots
    // (31260) when that and their update succeeded, and clears the stale flag.
    // Other events go to the sequence's handling (17, 31) and the image's.
    int doUtilDialogEvent(int event) override;

    // ---- members, in declaration order
    std::int64_t cachedFrameIndex = -1;
    ElOpFile frameFile;
    bool framesOnDisk = false;
    bool onDiskTimeCoursesStale = false;

private:
    // Bytes of one regular frame (every plane of every channel).
    std::int64_t regularFrameBytes() const;
    // Reads frame f from the frame fork into dest.
    int readFrameAt(std::int64_t f, void* dest);
    // The cache slot of a thread other than the main thread.
    struct ThreadSlot {
        std::int64_t frame = -1;
        std::vector<std::uint8_t> bytes;
    };
    bool loadingFromFile = false;  // set while a load allocates
    std::mutex cacheLock;  // the cache slots, their indices and the fork
    std::map<std::thread::id, std::unique_ptr<ThreadSlot>> threadSlots;
};
