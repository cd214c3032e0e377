/*
 * Unpacks 12-bit photon arrival codes into histograms and fits lifetimes to them. A stored pixel
 * finds its records through a start index and a block number, while its photon count comes from
 * the image's own pixel values, so index, blocks and pixels must describe the same data. Runs of
 * pixels go through accumulateHistogram, which checks the run and leaves the unpacking to
 * addRecords. Lifetimes are fitted per pool of pixels or frames and kept in one cache tied to the
 * fit settings. reset comes before filling the tables, since it empties the blocks and zeroes both
 * indices.
 */
#include "image/document/FlimImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "foundation/Pref.h"
#include "image/document/BioImage.h"
#include "image/document/FlimHist.h"
#include "image/document/UtilPanelFlim.h"
#include "platform/dispatch.h"
#include "platform/status.h"

namespace {

// The byte of record m: m + m / 2, in 64 bits (an index past 2^31 records
// lies past 3 GB).
std::int64_t recordByte(std::int64_t m)
{
    // Records 0, 1, 2, 3 start at bytes 0, 1, 3, 4; an odd record begins in the upper half of a
    // byte it shares with the record before it.
    return m + m / 2;
}

// A stored value as a photon count: unsigned values as they are, signed ones
// when above 0, float values truncated toward zero.
template <class T>
std::int64_t photonCount(T v)
{
    // NaN, infinities and values below 1 count as no photons: 3.9 gives 3, 0.7 gives 0. The cap
    // keeps the conversion to 64 bits in range.
    if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(v) && v >= 1 ? std::int64_t(std::min<double>(v, 9.0e18)) : 0;
    else if constexpr (std::is_signed_v<T>)
        return v > 0 ? std::int64_t(v) : 0;
    else
        return std::int64_t(v);
}

// Adds n records of bytes from record m on; false (nothing added) when their
// words do not all lie inside the block.
bool addRecords(const std::vector<std::uint8_t>& bytes, std::int64_t m, std::int64_t n, std::uint32_t* bins,
                int binCount)
{
    if (n <= 0)
        return true;
    const std::int64_t size = std::int64_t(bytes.size());
    // The word of the last record must lie inside the block.
    const std::int64_t last = m + n - 1;
    // Byte offsets grow with the record number, so testing the last record covers the earlier
    // ones. With 6 bytes, record 3 still fits (bytes 4 and 5), record 4 does not. Testing before
    // the loop is what leaves the bins untouched on failure.
    if (m < 0 || recordByte(last) + 1 >= size)
        return false;
    const std::uint8_t* b = bytes.data();
    std::int64_t at = recordByte(m);
    // With 4096 bins the bin number equals the arrival time 4095 - code: code 0 goes to bin 4095,
    // code 4094 to bin 1, and code 4095 is dropped, so bin 0 receives nothing.
    const unsigned keep = unsigned(binCount - 2);
    for (std::int64_t k = m; k <= last; ++k) {
        unsigned word = unsigned(b[at]) | unsigned(b[at + 1]) << 8;
        if (k & 1)
            word >>= 4;
        const unsigned c = word & 0xFFF;
        if (c <= keep)
            ++bins[binCount - 1 - int(c)];
        at += (k & 1) ? 2 : 1;
    }
    return true;
}

} // namespace

FlimImage::FlimImage()
{
    fitRangeMin = Pref(kv::Value("FlimFitRangeMin")).intValue(0);
    const std::int32_t high = Pref(kv::Value("FlimFitRangeMax")).intValue(0);
    if (high > 0)
        fitRangeMax = high;
}

FlimImage::~FlimImage() = default;

// The gate, the fit range and the shown histograms carry over to the new data. The emptied cache
// makes validateLifetimeCache rebuild it on the next request, even under unchanged fit settings.
int FlimImage::reset(const BioImage& image)
{
    fresh = true;
    startIndicesDerivable = true;
    blocks.clear();
    lifetimeCache = LifetimeCache();
    const std::size_t n = std::size_t(std::max<std::int64_t>(image.pixelsForFrames(image.frameCount_), 0));
    // The block index first; the photon index is sized only when that worked.
    try {
        blockNumbers.assign(n, 0);
    } catch (const std::exception&) {
        return -108;
    }
    try {
        startIndices.assign(n, 0);
    } catch (const std::exception&) {
        return -108;
    }
    return 0;
}

// Each pixel gets the sum of the values before it, so values 3, 0, 2 give starts 0, 3, 3. Without
// pixel data the method returns 0 and leaves the index as it was.
int FlimImage::buildPhotonIndex(const BioImage& image)
{
    const std::int64_t n = image.pixelsForFrames(image.frameCount_);
    const std::uint8_t* p = image.pixelBase();
    if (!p || n <= 0)
        return 0;
    startIndices.assign(std::size_t(n), 0);
    // Signed values are added as they are; a float value is added to the sum and
    // the sum truncated toward zero.
    std::int64_t sum = 0;
    bool fits = true;
    visitPixels(image.pixelType_(), p, [&](auto* v) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(v)>>;
        for (std::int64_t i = 0; i < n; ++i) {
            // The sum is tested before it is narrowed to 32 bits, since a wrapped start would
            // point at another pixel's records. The return only leaves the lambda, so fits carries
            // the result out.
            if (sum > std::int64_t(UINT32_MAX) || sum < 0) {
                fits = false;
                return;
            }
            startIndices[std::size_t(i)] = std::uint32_t(sum);
            if constexpr (std::is_floating_point_v<T>)
                sum = std::int64_t(std::trunc(double(sum) + double(v[i])));
            else
                sum += std::int64_t(v[i]);
        }
    });
    if (!fits) {
        // With an empty index the histogram and gate functions turn pixels down instead of working
        // from a half-built table.
        startIndices.clear();
        return kStatusNotSupported;
    }
    return 0;
}

// Numbers 0 and 1 both select the first block, and 3 selects blocks[2]. A pixel outside the table
// also falls back to the first block, so a result does not prove that p exists; callers check p
// against startIndices. The pointer is good only until blocks changes.
const std::vector<std::uint8_t>* FlimImage::blockOf(std::int64_t p) const
{
    std::int64_t block = 0;
    if (p >= 0 && p < std::int64_t(blockNumbers.size()) && blockNumbers[std::size_t(p)] > 1)
        block = std::int64_t(blockNumbers[std::size_t(p)]) - 1;
    return block < std::int64_t(blocks.size()) ? &blocks[std::size_t(block)] : nullptr;
}

int FlimImage::addPixelPhotons(std::int64_t p, std::int64_t n, std::uint32_t* bins, int binCount) const
{
    if (p < 0 || p >= std::int64_t(startIndices.size()))
        return kStatusError;
    const std::vector<std::uint8_t>* block = blockOf(p);
    if (!block)
        return kStatusError;
    return addRecords(*block, std::int64_t(startIndices[std::size_t(p)]), n, bins, binCount) ? 0 : kStatusError;
}

int FlimImage::accumulateHistogram(const BioImage& owner, std::int64_t start, std::int64_t count, std::int64_t step,
                                   std::uint32_t* bins, int binCount) const
{
    const std::int64_t length = std::int64_t(startIndices.size());
    // The run ends at start + step x (count - 1): start 10, step 5, count 4 ends at 25. A negative
    // step is possible, so that end is tested against both limits.
    if (start < 0 || count < 1 || length == 0 || start + step * (count - 1) >= length ||
        start + step * (count - 1) < 0 || blocks.empty() || binCount < 2)
        return kStatusError;
    const std::vector<std::uint8_t>* block = blockOf(start);
    if (!block)
        return kStatusError;
    // The counts come from the stored pixels, which must hold every pixel of the run.
    const std::uint8_t* pixels = owner.pixelBase();
    const std::int64_t stored = owner.pixelsForFrames(std::min<std::int64_t>(owner.frameCount_, owner.allocatedFrames));
    if (!pixels || std::max(start, start + step * (count - 1)) >= stored)
        return kStatusError;
    int status = 0;
    const bool known = visitPixels(owner.pixelType_(), pixels, [&](const auto* v) {
        for (std::int64_t k = 0, p = start; k < count; ++k, p += step)
            if (!addRecords(*block, std::int64_t(startIndices[std::size_t(p)]), photonCount(v[p]), bins, binCount)) {
                status = kStatusError;
                return;
            }
    });
    return known ? status : kStatusError;
}

int FlimImage::accumulatePixelOverFrames(const BioImage& owner, std::int64_t pixel, std::uint32_t* bins,
                                         std::int32_t binning) const
{
    // s is the number of stored values per frame, so pixel splits into frame f and place o. With s
    // = 6, binning 4 and 10 frames, pixel 57 is frame 9, place 3; f drops to 8 and the run starts
    // at 51 with the 2 frames that remain.
    const std::int64_t s =
        std::int64_t(std::max(1, owner.wavelengthCount)) * std::max<std::int64_t>(1, owner.fixedPixelCount);
    if (pixel < 0 || pixel >= s * owner.frameCount())
        return kStatusError;
    std::int64_t f = pixel / s;
    const std::int64_t o = pixel % s;
    // A binning of 0 or less skips the modulo by it, and accumulateHistogram then refuses the
    // empty run.
    if (binning > 0)
        f -= f % binning;
    return accumulateHistogram(owner, o + f * s, std::min<std::int64_t>(binning, owner.frameCount() - f), s, bins);
}

// Where addRecords refuses a run that leaves the block, this counts the records that fit and
// stops. Code 4095 counts too, as arrival time 0, so a fully open gate can give more photons than
// the histogram bins hold.
std::int64_t countGatedPhotons(const FlimImage& store, std::int64_t i, std::int64_t photonCount,
                               std::int64_t minimum, std::int64_t maximum)
{
    if (photonCount <= 0 || i < 0 || i >= std::int64_t(store.startIndices.size()))
        return 0;
    const std::vector<std::uint8_t>* b = store.blockOf(i);
    if (!b || b->empty())
        return 0;
    const std::int64_t size = std::int64_t(b->size());
    std::int64_t s = store.startIndices[std::size_t(i)];
    std::int64_t at = recordByte(s);
    const unsigned char* bytes = b->data();
    std::int64_t n = 0;
    // Every entry is read only while its two bytes lie inside the block: a
    // damaged count or start never reads past it.
    for (std::int64_t k = 0; k < photonCount && at <= size - 2; ++k) {
        unsigned word = unsigned(bytes[at]) | unsigned(bytes[at + 1]) << 8;
        if (s & 1)
            word >>= 4;
        const std::int64_t t = 4095 - std::int64_t(word & 0xFFF);
        if (t >= minimum && t <= maximum)
            ++n;
        at += (s & 1) ? 2 : 1;
        ++s;
    }
    return n;
}

// ---------------------------------------------------------------- lifetime images

struct FlimImage::LifetimeJob {
    // Rows count from the top of the sub-image, while start is the stored index of its first
    // pixel. The pointers are borrowed from lifetimeImage, so a job must finish before that call
    // returns.
    const BioImage* owner;
    std::int64_t start, width, rowBegin, rowEnd;
    std::int32_t binning;
    const FlimHist::Options* options;
    float* out;
};

namespace {

// The processors, read once.
int processorCount()
{
    static const int n = std::max(1, int(std::thread::hardware_concurrency()));
    return n;
}

std::int32_t lifetimeBinning()
{
    // The result serves as a modulus and a loop step, so a 0 would divide by zero or keep the
    // band's loops from advancing.
    return std::max(1, UtilPanelFlim::binning);
}

FlimHist::Options fitOptionsOf(const FlimImage::LifetimeFit& fit)
{
    FlimHist::Options options;
    options.method = fit.method;
    options.offsetFromPeakNs = fit.offsetFromPeakNs;
    options.fitRangeFromPeakNs = fit.fitRangeFromPeakNs;
    return options;
}

} // namespace

FlimImage::LifetimeFit FlimImage::currentLifetimeFit(std::int32_t binning) const
{
    const FlimHist::Options options = FlimHist::currentOptions();
    LifetimeFit fit;
    fit.binning = binning;
    fit.method = options.method;
    fit.fitRangeMin = fitRangeMin;
    fit.fitRangeMax = fitRangeMax;
    fit.offsetFromPeakNs = options.offsetFromPeakNs;
    fit.fitRangeFromPeakNs = options.fitRangeFromPeakNs;
    return fit;
}

void FlimImage::validateLifetimeCache(const LifetimeFit& fit)
{
    // A lifetime depends on every setting of its fit: a changed fit range or
    // fit window must not show the lifetimes of the old one.
    LifetimeCache& c = lifetimeCache;
    // Only the settings are compared, not the tables. A change discards the stored lifetimes, so
    // lifetimeAt calls this under its mutex and lifetimeImage before its bands start.
    if (static_cast<const LifetimeFit&>(c) == fit && !c.lifetimes.empty() && !c.computed.empty())
        return;
    static_cast<LifetimeFit&>(c) = fit;
    c.lifetimes.assign(startIndices.size(), 0.0f);
    c.computed.assign(startIndices.size(), 0);
}

int FlimImage::lifetimeImage(BioImage& owner, std::int64_t frame, std::int64_t subImage, int channel,
                             heapT<float>& out)
{
    if (frame < 0 || frame >= owner.frameCount() || subImage < 0 || subImage >= owner.subImageCount() ||
        channel < 0 || channel >= owner.frameComponents(frame))
        return kStatusError;
    const rectT<int> r = owner.subRect(subImage);
    const std::int64_t width = std::abs(r.s.x), height = std::abs(r.s.y);
    // The frame's pixels as stored in memory: the index of its first one.
    const void* first = owner.frameData(frame, channel, subImage, -1);
    const std::uint8_t* base = owner.pixelBase();
    const int bytes = owner.bytesPerPixel();
    const std::int64_t inMemory =
        owner.pixelsForFrames(std::min<std::int64_t>(owner.frameCount_, owner.allocatedFrames));
    if (!first || !base || bytes <= 0 || first < base)
        return kStatusError;
    const std::int64_t start = (static_cast<const std::uint8_t*>(first) - base) / bytes;
    if (start + width * height > std::min<std::int64_t>(inMemory, std::int64_t(startIndices.size())))
        return kStatusError;
    if (const std::int64_t st = out.allocate(width * height, true))
        return int(st);
    const std::int32_t binning = lifetimeBinning();
    const LifetimeFit fit = currentLifetimeFit(binning);
    validateLifetimeCache(fit);
    const FlimHist::Options options = fitOptionsOf(fit);
    const int jobs = processorCount();
    // Bands are rounded down to whole pools so that no pool is split between two jobs. Height 100,
    // 8 jobs and binning 5 give 10 rows each, with the last job taking rows 70 to 99. Height 16
    // with binning 4 rounds to 0, so one job takes all rows.
    std::int64_t rowsPerJob = height / jobs;
    rowsPerJob -= rowsPerJob % binning;
    const int jobCount = rowsPerJob < 1 ? 1 : jobs;
    if (rowsPerJob < 1)
        rowsPerJob = height;
    float* o = out.data();
    kv::dispatch::parallelFor(std::size_t(jobCount), [&](std::size_t job) {
        const std::int64_t from = std::int64_t(job) * rowsPerJob;
        const std::int64_t to = int(job) == jobCount - 1 ? height : from + rowsPerJob;
        lifetimeImageBand(LifetimeJob{&owner, start, width, from, to, binning, &options, o});
    });
    return 0;
}

void FlimImage::lifetimeImageBand(const LifetimeJob& job)
{
    const BioImage& owner = *job.owner;
    const std::int64_t width = job.width;
    const std::int64_t b = job.binning;
    // The x values are made once for every fit of the band.
    std::vector<double> x;
    const int method = job.options->method;
    if (method == 1 || method == 2 || method == 4) {
        const double binWidth = flim::flimBinWidth(owner);
        x.assign(FlimHist::binCount, 0);
        for (int i = 1; i < FlimHist::binCount; ++i)
            x[std::size_t(i)] = x[std::size_t(i - 1)] + binWidth;
    }
    LifetimeCache& cache = lifetimeCache;
    for (std::int64_t row = job.rowBegin; row < job.rowEnd; row += b) {
        const std::int64_t rows = std::min(b, job.rowEnd - row);
        for (std::int64_t column = 0; column < width; column += b) {
            const std::int64_t columns = std::min(b, width - column);
            // The pool is looked up by its first pixel, since its entries are filled together.
            // Pools are cut short at the edges: width 10 with binning 4 gives 4, 4 and 2 columns.
            const std::int64_t key = job.start + row * width + column;
            float lifetime = 0;
            if (cache.computed[std::size_t(key)]) {
                lifetime = cache.lifetimes[std::size_t(key)];
            } else {
                FlimHist h(&owner);
                // The pool's rows lie width values apart in memory, so each is added as its own
                // run. If one fails, the partial histogram is dropped and the lifetime stays 0.
                bool built = true;
                for (std::int64_t k = 0; k < rows && built; ++k)
                    built = accumulateHistogram(owner, key + k * width, columns, 1, h.counts.data()) == 0;
                if (built) {
                    h.fit(fitRangeMin, fitRangeMax, *job.options, x.empty() ? nullptr : x.data());
                    if (h.fitted)
                        lifetime = float(h.tau1);
                }
                // A failed fit is also marked computed, so it is not retried until the cache is
                // rebuilt. The bands of one call write without a lock because they own separate
                // rows, and byte flags, unlike packed bool bits, can be written by different
                // threads.
                for (std::int64_t k = 0; k < rows; ++k)
                    for (std::int64_t c = 0; c < columns; ++c) {
                        const std::size_t at = std::size_t(key + k * width + c);
                        cache.lifetimes[at] = lifetime;
                        cache.computed[at] = 1;
                    }
            }
            for (std::int64_t k = 0; k < rows; ++k)
                for (std::int64_t c = 0; c < columns; ++c)
                    job.out[(row + k) * width + column + c] = lifetime;
        }
    }
}

double FlimImage::lifetimeAtFrame(BioImage& owner, std::int64_t frame, int channel)
{
    return lifetimeAt(owner, 0, frame, channel);
}

double FlimImage::lifetimeAt(BioImage& owner, std::int64_t point, std::int64_t frame, int channel)
{
    const std::int32_t binning = lifetimeBinning();
    const std::int64_t frames = owner.frameCount();
    const std::int64_t sparse = std::max<std::int64_t>(1, owner.fixedPixelCount);
    if (frame < 0 || frame >= frames || channel < 0 || channel >= std::max(1, owner.wavelengthCount) || point < 0 ||
        point >= sparse)
        return 0;
    // Rounding down lets the frames of a temporal bin share one entry. With 2 channels, 5 points
    // and binning 4, frame 6, channel 1, point 3 becomes frame 4 and t = 40 + 5 + 3 = 48; given 8
    // frames or more, the pool goes on at 58, 68 and 78.
    frame -= frame % binning;
    const std::int64_t s = std::int64_t(std::max(1, owner.wavelengthCount)) * sparse;
    const std::int64_t t = frame * s + std::int64_t(channel) * sparse + point;
    const std::int64_t pooled = std::min<std::int64_t>(binning, frames - frame);
    // Traces of several points are read at once (the kernel correlation, the
    // spike detection): the cache is looked up and filled under a lock, the
    // fit itself runs outside it.
    static std::mutex cacheLock;
    const LifetimeFit fit = currentLifetimeFit(binning);
    {
        std::lock_guard<std::mutex> g(cacheLock);
        validateLifetimeCache(fit);
        if (t < 0 || t >= std::int64_t(startIndices.size()))
            return 0;
        if (lifetimeCache.computed[std::size_t(t)])
            return lifetimeCache.lifetimes[std::size_t(t)];
    }
    // Two threads that miss the same entry may both run the fit; that costs time but stores the
    // same pool twice. The fit range comes from the copied settings, not the members, which may
    // change meanwhile.
    FlimHist h(&owner);
    float lifetime = 0;
    if (accumulateHistogram(owner, t, pooled, s, h.counts.data()) == 0) {
        h.fit(fit.fitRangeMin, fit.fitRangeMax, fitOptionsOf(fit), nullptr);
        if (h.fitted)
            lifetime = float(h.tau1);
    }
    std::lock_guard<std::mutex> g(cacheLock);
    LifetimeCache& cache = lifetimeCache;
    // Settings changed while this fit ran: its lifetime is not kept.
    if (!(static_cast<const LifetimeFit&>(cache) == fit) || cache.computed.size() != startIndices.size())
        return lifetime;
    for (std::int64_t k = 0; k < pooled && t + k * s < std::int64_t(startIndices.size()); ++k) {
        cache.lifetimes[std::size_t(t + k * s)] = lifetime;
        cache.computed[std::size_t(t + k * s)] = 1;
    }
    return lifetime;
}
