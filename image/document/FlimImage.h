#pragma once
// The FLIM data of an image: the arrival time of every detected photon, kept
// beside the pixels, whose values are the photon counts. The arrival times are
// 12-bit codes packed two into three bytes in one or more blocks: record k of a
// block starts at byte k + k / 2; an even record is bits 0-11 of the
// little-endian 16-bit word there, an odd one bits 4-15. Stored pixel p (frames
// one after another from the first stored value) owns the records
// startIndices[p] .. startIndices[p] + n - 1 of block blockNumbers[p] (1-based;
// 0, or no table, the first block), n being its value as a photon count.
//
// This is the one FLIM model: the data-file reader and acquisition fill it, and
// the histograms, lifetimes and the gated photon-count display read it.
#include <cstdint>
#include <memory>
#include <vector>

class BioImage;
struct FlimHist;
template <class T>
class heapT;

struct FlimImage {
    // The bins a lifetime fit may use: the preferences "FlimFitRangeMin" and
    // "FlimFitRangeMax" (the latter only above 0) when made; fitRangeEdited
    // once the utility panel set them.
    std::int32_t fitRangeMin = 0;
    std::int32_t fitRangeMax = 4095;
    bool fitRangeEdited = false;
    bool fresh = true;                 // set when made and by reset
    bool startIndicesDerivable = true; // the start indices follow from the pixel values
    std::vector<std::vector<std::uint8_t>> blocks;
    std::vector<std::uint32_t> startIndices;  // the photon index: first record of each stored pixel
    std::vector<std::uint16_t> blockNumbers;  // the block index
    // The arrival-time gate (channels 0-4095) of the photon-count display.
    std::int32_t gateMin = 0;
    std::int32_t gateMax = 4095;
    std::uint8_t gateChanged = 0;
    // Lifetimes of the stored pixels for one binning, fit method, fit range
    // and fit window: each pixel's pool's first lifetime (0 when its fit
    // failed) once computed.
    struct LifetimeFit {
        std::int32_t binning = 0, method = 0;
        std::int32_t fitRangeMin = 0, fitRangeMax = 0;
        double offsetFromPeakNs = 0, fitRangeFromPeakNs = 0;
        bool operator==(const LifetimeFit&) const = default;
    };
    struct LifetimeCache : LifetimeFit {
        std::vector<float> lifetimes;
        std::vector<std::uint8_t> computed;
    };
    LifetimeCache lifetimeCache;

    // The histograms the FLIM view shows: one for the whole image, or one per
    // shown pixel (at most 5) of a sparse-pixel image. Cleared before every
    // redraw; copying and exporting reuse what the last redraw built.
    std::vector<std::shared_ptr<FlimHist>> shownHistograms;

    FlimImage();
    ~FlimImage();

    // Whether the gate is narrower than the full range of channels.
    bool gateActive() const { return gateMin >= 1 || gateMax < 4095; }

    // Empties the blocks and the lifetime cache and sizes the block index, then
    // the photon index, to the image's stored pixels, zero-filled. -108 when a
    // table cannot be had; the photon index is left as it was when the block
    // index could not be sized.
    int reset(const BioImage& image);
    // The start indices as the running sum of the pixel values (the photon
    // counts), all photons in one block in stored pixel order. The sum runs in
    // 64 bits; an image whose photons reach past the 32-bit index is refused
    // with 270 (the index then stays empty).
    int buildPhotonIndex(const BioImage& image);

    // The block holding stored pixel p's records; null when its block number
    // names no block or there is none.
    const std::vector<std::uint8_t>* blockOf(std::int64_t p) const;
    // Adds the n records of stored pixel p to the bins (code c to bin
    // binCount - 1 - c; codes above binCount - 2 are dropped). 256 when p has
    // no index entry or block, or its records do not lie inside the block
    // (nothing added then); 0 otherwise, also for n <= 0.
    int addPixelPhotons(std::int64_t p, std::int64_t n, std::uint32_t* bins, int binCount = 4096) const;
    // Adds the photons of the stored pixels start, start + step, ...,
    // start + (count - 1) x step, their counts read from the owner's pixels, to
    // the bins. The block is chosen once, by the first pixel of the run. 0; 256
    // for a bad range, no index, no block, a pixel type without photon counts
    // or a pixel whose records lie outside the block (the bins added so far stay).
    int accumulateHistogram(const BioImage& owner, std::int64_t start, std::int64_t count, std::int64_t step,
                            std::uint32_t* bins, int binCount = 4096) const;
    // Adds the photons of one stored value of a sparse-pixel image over the
    // frames of its temporal bin (binning frames from a multiple of binning).
    int accumulatePixelOverFrames(const BioImage& owner, std::int64_t pixel, std::uint32_t* bins,
                                  std::int32_t binning) const;

    // The lifetime (ns) of every pixel of a frame's sub-image and channel, row
    // by row, into out (sized to the sub-image): pixels pooled in blocks of
    // the lifetime binning a side, each block fitted once per binning and fit
    // method and kept in the cache. The rows run in bands on all processors.
    // 256 for a frame, sub-image or channel out of range or a frame whose
    // pixels are not in memory; out's sizing status when it cannot be sized.
    int lifetimeImage(BioImage& owner, std::int64_t frame, std::int64_t subImage, int channel, heapT<float>& out);
    // The lifetime (ns) of the first stored value of a frame and channel of a
    // sparse-pixel image, pooled over the frames of its temporal bin.
    double lifetimeAtFrame(BioImage& owner, std::int64_t frame, int channel);
    // The same for stored value `point` of the frame and channel (0 for a
    // point, frame or channel the image does not have). Callers may ask at
    // the same time from several threads.
    double lifetimeAt(BioImage& owner, std::int64_t point, std::int64_t frame, int channel);

    // One band of rows of a lifetime image.
    struct LifetimeJob;
    void lifetimeImageBand(const LifetimeJob& job);

private:
    // The settings a lifetime fit made now would use.
    LifetimeFit currentLifetimeFit(std::int32_t binning) const;
    // Starts the cache anew when it was made for other settings.
    void validateLifetimeCache(const LifetimeFit& fit);
};

// The photons of stored pixel i (photonCount of them) whose arrival time
// (4095 - code) lies inside minimum..maximum. Records are read only inside the
// pixel's block.
std::int64_t countGatedPhotons(const FlimImage& store, std::int64_t i, std::int64_t photonCount,
                               std::int64_t minimum, std::int64_t maximum);
