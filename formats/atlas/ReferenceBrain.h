#pragma once
// The model of the reference-brain window: the atlas's annotation volume
// (region codes in the reference space), the displacement field ("warp")
// that moves a host position into it, the inverse-warped reference volume,
// the region table read from JSON, the selected regions and the region
// lookup at a host voxel.
//
// codeAt runs on any thread, also from parallel mask jobs, while the main
// thread may replace the volumes: it works on shared snapshots, so a
// replaced volume goes only when the last lookup that holds it is done.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "platform/value.h"

class BioImage;
struct NiftiVolumeFile;

class ReferenceBrain {
public:
    ReferenceBrain();
    ~ReferenceBrain();  // waits for lookups under way
    ReferenceBrain(const ReferenceBrain&) = delete;
    ReferenceBrain& operator=(const ReferenceBrain&) = delete;

    // "bin", "referenceImageURL", "warpURL", "inverseWarpedURL",
    // "annotationImageURL", "acronymArrayURL".
    kv::Value param;
    // The bin factor of the exported host volume, never below 1 (8 by default).
    std::int32_t bin() const;
    // Stores "bin" (values below 1 count as 1) for the lookups that follow.
    void setBin(std::int64_t bin);

    // A three-component float vector field (dim5 3, intent 1007, datatype
    // 16): 0, stored as "warpURL"; anything else 256 (or the opener's
    // status) and the previous field stays.
    kvStatus openWarpFile(const std::string& path);
    // A NIfTI volume: 0, stored as "inverseWarpedURL"; else the status.
    kvStatus openInverseWarpedFile(const std::string& path);
    // ".nii" or ".nii.gz" of unsigned 16-bit voxels, or ".nrrd" of signed
    // 32-bit ones: 0; another type or a file that does not open 256, the
    // previous volume staying. A name of another ending clears the volume
    // (0). The path is stored as "annotationImageURL" on 0.
    kvStatus openAnnotationImage(const std::string& path);
    // The rows of a JSON region table: each element of the top-level array
    // that is an array of more than three values gives {"index", "rgb",
    // "acronym", "fullname"}. False (nothing changed) for a file without
    // such rows; else the rows replace the table and its selection. A table
    // of more than 65536 rows, or with a row of more than 256 values, is
    // refused with its sentence in why.
    bool setupAcronymTable(const std::string& path, std::string* why = nullptr);

    // The region code at host voxel (x, y, z): through the warp when there
    // is one (x / bin, y / bin, z indexes the field; the position moves by
    // bin x the first two components and by the third, truncated), then the
    // annotation voxel there. 0 without an annotation, and for a position
    // whose warp element or annotation voxel lies outside its volume.
    int codeAt(std::int32_t x, std::int32_t y, std::int32_t z) const;

    // What a lookup reads, fixed when the annotation, the warp or the bin
    // changes: lookups under way keep the volumes of theirs alive.
    struct Lookup {
        std::shared_ptr<BioImage> annotation;
        std::shared_ptr<NiftiVolumeFile> warp;
        std::int32_t bin = 1;
        const std::uint8_t* planes = nullptr;  // plane 0 of the annotation
        std::int64_t planeBytes = 0, width = 0, height = 0, depth = 0;
        bool wide = false;  // signed 32-bit codes, else unsigned 16-bit
        const std::uint8_t* field = nullptr;
        std::int64_t fieldBytes = 0, W1 = 0, H1 = 0, D1 = 0, T1 = 1;
        int codeAt(std::int32_t x, std::int32_t y, std::int32_t z) const;
    };
    std::shared_ptr<const Lookup> lookup() const;

    // The overlay mask of the host's current plane, W x H bytes (host pixels
    // from the origin of its first sub-image): 255 where the annotation voxel
    // that the host pixel's position (scaled by the two images' pixel sizes,
    // aspect ratios and binnings; the annotation plane by the z steps) falls
    // on holds a positive selected code, else 0. False, mask empty, when
    // nothing is selected or there is no annotation plane; rows run in parallel.
    bool regionMask(const BioImage& host, std::int64_t W, std::int64_t H, std::vector<std::uint8_t>& mask) const;

    kv::Value regionRows = kv::Value::array();
    std::vector<std::size_t> selectedRows;  // indices of regionRows, in table order
    // The "index" values of the selected rows (0 for a row without one).
    std::vector<int> selectedIndice() const;

    bool hasAnnotation() const;
    bool hasWarp() const;
    std::shared_ptr<BioImage> inverseWarped() const;
    std::shared_ptr<BioImage> annotation() const;

private:
    void rebuildLookup();
    // Frees the replaced lookups once no lookup is under way; true when none is left.
    bool freeRetired();
    mutable std::mutex lock_;  // guards the pointers below, not what they point to
    std::shared_ptr<BioImage> annotation_;
    std::shared_ptr<NiftiVolumeFile> warp_;
    std::shared_ptr<BioImage> inverseWarped_;
    // The lookup codeAt reads, without a lock: lookups under way are counted in
    // slots of their own threads, and a replaced lookup goes only when every
    // count is 0 (a lookup that starts after the replacement reads the new one).
    std::shared_ptr<const Lookup> current_;
    std::vector<std::shared_ptr<const Lookup>> retired_;
    std::atomic<const Lookup*> currentRaw_{nullptr};
    struct alignas(64) ReaderSlot {
        std::atomic<int> count{0};
    };
    mutable ReaderSlot readers_[32];
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The registration script's arguments after its path: -d 3 -f REF -m MOVING
// -o PREFIX -p f, then -x MASK when a mask is given. Each path is one
// argument: no shell reads them.
std::vector<std::string> registrationArguments(const std::string& reference, const std::string& moving,
                                               const std::string& prefix, const std::string& mask);

// Whether the path ends in tail, ignoring case.
bool pathEndsWithNoCase(const std::string& path, std::string_view tail);
