/*
 * Opens a TIFF or LSM file through the callback table, walks its chain of directories, turns each
 * usable directory into an image description and copies the strips of all images one after another
 * into a single buffer. The steps build on each other: the file length is measured first because
 * the offset checks rely on it, the byte order comes next because the integer reads depend on it,
 * and the strips are read only once every image has been accepted. A Reader carries this state
 * between the steps and owns the texts and the LSM block until they are handed over. The caller's
 * record is written at the very end, so a failed or cancelled read leaves it as it was.
 */
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <set>
#include <vector>

#include "neuron/tiff/tiff.h"
#include "platform/dispatch.h"
#include "platform/memoryInfo.h"

// The reader keeps its lists in vectors it owns; the caller's memory comes
// only from the table's malloc, and nothing read from the file sizes an
// allocation before it has been checked against the file's length.

namespace {

// One 12-byte directory entry. The value bytes stay in file order, because only the type and count
// tell whether they hold one LONG, up to two SHORTs, up to four characters or the offset of data
// stored elsewhere.
struct Field {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::uint8_t value[4];
};

// Strip offsets or strip byte counts; SHORT entries are widened, so later code handles one width.
struct Strips {
    std::vector<std::uint32_t> values;
};

// What one directory says about its image. total is the sum of the strip byte counts, which may
// exceed what width and height need, and present collects the bits below for the fields met so
// far.
struct Image {
    std::uint32_t width = 0, height = 0;
    // A directory without a compression field counts as uncompressed, so the default has to be 1.
    std::uint16_t compression = 1;
    std::uint32_t num_bits = 0;
    std::uint16_t bits = 0;
    std::uint32_t pixel_type = 0;
    Strips offsets, counts;
    std::uint64_t total = 0;
    std::uint32_t present = 0;
};

enum : std::uint32_t { kWidth = 1, kHeight = 2, kBits = 4, kCompression = 8, kPhotometric = 16, kOffsets = 32, kCounts = 64 };

// State of one read. The stream is closed by tiff_file_do_read, not by the destructor.
struct Reader {
    void* stream = nullptr;
    void* user_data = nullptr;
    bool swap = false;
    std::uint64_t file_size = 0;
    // All directories are read before any is interpreted, so following offsets to strip tables or
    // texts cannot disturb the walk along the chain.
    std::vector<std::vector<Field>> directories;
    std::vector<Image> images;
    // In the order of the tags in textIndex, which tiff_file_do_read repeats when it hands the
    // texts over; the three must change together.
    char* texts[9] = {};
    TiffLsmInfo* lsm = nullptr;
    bool is_lsm = false;
    std::uint64_t max_value = 0;

    // Frees whatever was not handed over. A successful read nulls these pointers first; otherwise
    // the record would be left with freed memory.
    ~Reader()
    {
        for (char* t : texts)
            if (t)
                tiff_io.free(t);
        if (lsm)
            tiff_io.free(lsm);
    }
};

// The shifts run in int and the cast drops the excess: 0x1234 gives 0x123400 | 0x12, cut to
// 0x3412.
std::uint16_t swap16(std::uint16_t v) { return std::uint16_t(v << 8 | v >> 8); }
std::uint32_t swap32(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

bool readBytes(Reader& r, void* into, std::size_t n)
{
    // Asks for one item of n bytes, not n items of one byte, so a short read answers 0 and counts
    // as a failure.
    return tiff_io.read(into, n, 1, r.stream, r.user_data) == 1;
}

bool read16(Reader& r, std::uint16_t* v)
{
    if (!readBytes(r, v, 2))
        return false;
    if (r.swap)
        *v = swap16(*v);
    return true;
}

bool read32(Reader& r, std::uint32_t* v)
{
    if (!readBytes(r, v, 4))
        return false;
    if (r.swap)
        *v = swap32(*v);
    return true;
}

bool seekTo(Reader& r, std::uint64_t offset)
{
    return tiff_io.seek(r.stream, offset, 1, tiff_io.seek_set, r.user_data) == 0;
}

std::uint32_t word32(const Reader& r, const std::uint8_t value[4])
{
    std::uint32_t v;
    std::memcpy(&v, value, 4);
    return r.swap ? swap32(v) : v;
}

// A SHORT occupies the first two of the four value bytes in either byte order, so it is taken from
// there and not cut out of word32.
std::uint16_t word16(const Reader& r, const std::uint8_t* at)
{
    std::uint16_t v;
    std::memcpy(&v, at, 2);
    return r.swap ? swap16(v) : v;
}

// A SHORT or LONG value of a field with one value.
bool scalar(const Reader& r, const Field& f, std::uint32_t* v)
{
    if (f.type == 3)
        *v = word16(r, f.value);
    else if (f.type == 4)
        *v = word32(r, f.value);
    else
        return false;
    return true;
}

// Bytes of an item at an offset must lie inside the file.
bool inFile(const Reader& r, std::uint64_t offset, std::uint64_t bytes)
{
    // The offset is compared first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. In a file of 100 bytes, offset 90 with 20 bytes fails because 20 > 10.
    return offset <= r.file_size && bytes <= r.file_size - offset;
}

// Reads the table of strip offsets or of strip byte counts, one entry per strip.
int readStrips(Reader& r, const Field& f, Strips* strips)
{
    if ((f.type != 3 && f.type != 4) || f.count == 0)
        return TIFF_ERROR_NOT_TIFF;
    const std::uint64_t size = f.type == 3 ? 2 : 4;
    const std::uint64_t total = std::uint64_t(f.count) * size;
    // Up to four bytes sit in the field itself: two SHORTs (4 bytes) or one LONG. Three SHORTs (6
    // bytes) are already stored elsewhere, and the value is their offset.
    if (total <= 4) {
        for (std::uint32_t i = 0; i < f.count; ++i)
            strips->values.push_back(size == 2 ? word16(r, f.value + 2 * i) : word32(r, f.value));
        return TIFF_NO_ERROR;
    }
    const std::uint32_t at = word32(r, f.value);
    if (!inFile(r, at, total))
        return TIFF_ERROR_NOT_TIFF;
    std::uint64_t back;
    if (tiff_io.tell(r.stream, &back, r.user_data) != 0 || !seekTo(r, at))
        return TIFF_ERROR_FILE_SEEK;
    // The count was checked against the file's length above, so the reservation stays in
    // proportion to the file; the later push_back calls then need no further memory.
    try {
        strips->values.reserve(f.count);
    } catch (...) {
        return TIFF_ERROR_OUT_OF_MEMORY;
    }
    for (std::uint32_t i = 0; i < f.count; ++i) {
        std::uint32_t v = 0;
        if (size == 2) {
            std::uint16_t s;
            if (!read16(r, &s))
                return TIFF_ERROR_FILE_READ;
            v = s;
        } else if (!read32(r, &v)) {
            return TIFF_ERROR_FILE_READ;
        }
        strips->values.push_back(v);
    }
    return seekTo(r, back) ? TIFF_NO_ERROR : TIFF_ERROR_FILE_SEEK;
}

// Reads an ASCII field into memory from the table's malloc, as the caller later releases it with
// the table's free.
int readText(Reader& r, const Field& f, char** text)
{
    if (f.type != 2 || f.count == 0)
        return TIFF_ERROR_NOT_TIFF;
    // The texts belong to the whole stack, not to a page, so a later directory does not replace or
    // leak the one already held.
    if (*text)
        return TIFF_NO_ERROR; // the first one stays
    if (f.count > 4 && !inFile(r, word32(r, f.value), f.count))
        return TIFF_ERROR_NOT_TIFF;
    char* t = static_cast<char*>(tiff_io.malloc(f.count));
    if (!t)
        return TIFF_ERROR_OUT_OF_MEMORY;
    *text = t;
    // The pointer is already stored in the Reader here, so the error returns below need no free of
    // their own.
    if (f.count <= 4) {
        std::memcpy(t, f.value, f.count);
    } else {
        std::uint64_t back;
        if (tiff_io.tell(r.stream, &back, r.user_data) != 0 || !seekTo(r, word32(r, f.value)))
            return TIFF_ERROR_FILE_SEEK;
        if (!readBytes(r, t, f.count))
            return TIFF_ERROR_FILE_READ;
        if (!seekTo(r, back))
            return TIFF_ERROR_FILE_SEEK;
    }
    // The count includes the terminator, but a file may omit it. Writing it here ends the string
    // in any case, at the cost of the last character if there was none.
    t[f.count - 1] = '\0';
    return TIFF_NO_ERROR;
}

// Reads the block field by field, so that each value is swapped by its own width. The 64 bytes
// checked are 10 words of 4 bytes and 3 doubles of 8.
int readLsm(Reader& r, const Field& f)
{
    // The first block found serves the whole stack.
    if (r.lsm)
        return TIFF_NO_ERROR;
    const std::uint32_t at = word32(r, f.value);
    if (!inFile(r, at, 64))
        return TIFF_ERROR_NOT_LSM;
    std::uint64_t back;
    if (tiff_io.tell(r.stream, &back, r.user_data) != 0 || !seekTo(r, at))
        return TIFF_ERROR_FILE_SEEK;
    r.lsm = static_cast<TiffLsmInfo*>(tiff_io.calloc(1, sizeof(TiffLsmInfo)));
    if (!r.lsm)
        return TIFF_ERROR_OUT_OF_MEMORY;
    if (!read32(r, &r.lsm->magic))
        return TIFF_ERROR_FILE_READ;
    if (r.lsm->magic != 0x0400494Cu)
        return TIFF_ERROR_NOT_LSM;
    for (std::uint32_t* v : {&r.lsm->structure_size, &r.lsm->dimension_x, &r.lsm->dimension_y, &r.lsm->dimension_z,
                             &r.lsm->num_channels, &r.lsm->num_time_points, &r.lsm->data_type, &r.lsm->thumbnail_x,
                             &r.lsm->thumbnail_y})
        if (!read32(r, v))
            return TIFF_ERROR_FILE_READ;
    for (double* d : {&r.lsm->voxel_size_x, &r.lsm->voxel_size_y, &r.lsm->voxel_size_z}) {
        std::uint64_t bits;
        if (!readBytes(r, &bits, 8))
            return TIFF_ERROR_FILE_READ;
        // Reversing eight bytes means swapping each half and exchanging the two, so the low word
        // read becomes the high word of the double.
        if (r.swap)
            bits = (std::uint64_t(swap32(std::uint32_t(bits))) << 32) | swap32(std::uint32_t(bits >> 32));
        // The double is formed only once its bits are in order; the factor then turns metres into
        // micrometres.
        std::memcpy(d, &bits, 8);
        *d *= 1000000.0;
    }
    return seekTo(r, back) ? TIFF_NO_ERROR : TIFF_ERROR_FILE_SEEK;
}

// Gives a text tag its slot in Reader::texts, or -1 for a tag that is not kept.
int textIndex(std::uint16_t tag)
{
    static const std::uint16_t kTags[9] = {269, 270, 271, 272, 285, 305, 306, 315, 316};
    for (int i = 0; i < 9; ++i)
        if (kTags[i] == tag)
            return i;
    return -1;
}

// Applies one directory entry to the image, or to the Reader for what belongs to the whole stack.
// Unknown tags are passed over; a status other than TIFF_NO_ERROR ends the work on this directory.
int handle(Reader& r, Image& im, const Field& f)
{
    std::uint32_t v = 0;
    switch (f.tag) {
    case 256:
    case 257:
        if (!scalar(r, f, &v) || v == 0)
            return TIFF_ERROR_NOT_TIFF;
        (f.tag == 256 ? im.width : im.height) = v;
        im.present |= f.tag == 256 ? kWidth : kHeight;
        return TIFF_NO_ERROR;
    case 258:
        if (f.type != 3 || f.count == 0)
            return TIFF_ERROR_NOT_TIFF;
        // More than one sample per pixel is unsupported rather than malformed, which lets
        // readImages skip a colour thumbnail in an LSM file and carry on. As TIFF sorts entries by
        // tag, this is met before the compression field, whose error would end the read.
        if (f.count > 1)
            return TIFF_ERROR_UNSUPPORTED;
        im.num_bits = f.count;
        im.bits = word16(r, f.value);
        if (im.bits == 0)
            return TIFF_ERROR_NOT_TIFF;
        im.present |= kBits;
        return TIFF_NO_ERROR;
    case 259:
        if (f.type != 3)
            return TIFF_ERROR_NOT_TIFF;
        im.compression = word16(r, f.value);
        im.present |= kCompression;
        return im.compression == 1 ? TIFF_NO_ERROR : TIFF_ERROR_COMPRESSED;
    case 262: im.present |= kPhotometric; return TIFF_NO_ERROR;
    case 273: im.present |= kOffsets; return readStrips(r, f, &im.offsets);
    case 279: im.present |= kCounts; return readStrips(r, f, &im.counts);
    case 284:
        if (f.type != 3 || f.count == 0)
            return TIFF_ERROR_NOT_TIFF;
        // Value 1 means interleaved samples. LSM files may say otherwise, which makes no
        // difference for the one-sample images accepted here.
        return word16(r, f.value) == 1 || r.is_lsm ? TIFF_NO_ERROR : TIFF_ERROR_UNSUPPORTED;
    case 34412: return r.is_lsm ? readLsm(r, f) : TIFF_NO_ERROR;
    default: {
        const int t = textIndex(f.tag);
        return t >= 0 ? readText(r, f, &r.texts[t]) : TIFF_NO_ERROR;
    }
    }
}

// Loads the raw entries of every directory, following the chain until a next offset of 0. A first
// offset of 0 yields no directories, which tiff_file_do_read later refuses for want of images.
int readDirectories(Reader& r, std::uint32_t first)
{
    std::set<std::uint32_t> visited;
    for (std::uint32_t at = first; at != 0;) {
        // A chain that comes back to a directory it passed is not a TIFF file.
        if (!visited.insert(at).second || !inFile(r, at, 2))
            return TIFF_ERROR_NOT_TIFF;
        if (!seekTo(r, at))
            return TIFF_ERROR_FILE_SEEK;
        std::uint16_t n;
        if (!read16(r, &n))
            return TIFF_ERROR_FILE_READ;
        // The entries and the next offset must fit behind the 2-byte count: 10 entries need 10 *
        // 12 + 4 = 124 bytes. The 64-bit sum keeps an offset near 4 GiB from wrapping.
        if (!inFile(r, at + 2ull, std::uint64_t(n) * 12 + 4))
            return TIFF_ERROR_NOT_TIFF;
        std::vector<Field> fields(n);
        for (Field& f : fields)
            if (!read16(r, &f.tag) || !read16(r, &f.type) || !read32(r, &f.count) || !readBytes(r, f.value, 4))
                return TIFF_ERROR_FILE_READ;
        r.directories.push_back(std::move(fields));
        if (!read32(r, &at))
            return TIFF_ERROR_FILE_READ;
    }
    return TIFF_NO_ERROR;
}

// Turns directories into images in file order, which becomes the slice order. In an LSM file,
// directories of an unsupported kind are dropped; elsewhere they end the read.
int readImages(Reader& r)
{
    for (const auto& fields : r.directories) {
        Image im;
        int status = TIFF_NO_ERROR;
        for (const Field& f : fields)
            if ((status = handle(r, im, f)) != TIFF_NO_ERROR)
                break;
        if (status == TIFF_ERROR_UNSUPPORTED && r.is_lsm)
            continue; // LSM thumbnails and other images of other kinds
        if (status != TIFF_NO_ERROR)
            return status;
        // Compression and photometric fields are not demanded. Offsets and counts are paired by
        // index later on, so their tables must be equally long.
        const std::uint32_t needed = kWidth | kHeight | kBits | kOffsets | kCounts;
        if ((im.present & needed) != needed || im.offsets.values.size() != im.counts.values.size())
            return TIFF_ERROR_NOT_TIFF;
        if (im.num_bits != 1)
            return TIFF_ERROR_UNSUPPORTED;
        switch (im.bits) {
        case 8: im.pixel_type = TIFF_PIXEL_LUM_U8; break;
        case 12: im.pixel_type = TIFF_PIXEL_LUM_U12; break;
        case 16: im.pixel_type = TIFF_PIXEL_LUM_U16; break;
        default:
            if (r.is_lsm)
                continue;
            return TIFF_ERROR_UNSUPPORTED;
        }
        // Strips that hold fewer bytes than the image (a packed 12-bit file,
        // a cut table) are refused; every strip must lie inside the file.
        for (std::size_t s = 0; s < im.counts.values.size(); ++s) {
            if (!inFile(r, im.offsets.values[s], im.counts.values[s]))
                return TIFF_ERROR_NOT_TIFF;
            im.total += im.counts.values[s];
        }
        // 12-bit values are expected in two bytes each. A 100 x 10 image needs 2000 bytes, so a
        // packed one with 1500 is refused.
        const std::uint64_t bytes = std::uint64_t(im.width) * im.height * (im.pixel_type == TIFF_PIXEL_LUM_U8 ? 1 : 2);
        if (im.total == 0 || im.total < bytes || im.total > 0xFFFFFFFFull)
            return TIFF_ERROR_NOT_TIFF;
        r.images.push_back(std::move(im));
    }
    return TIFF_NO_ERROR;
}

// The words of a strip just read, in place: swapped, and their largest (both
// built also for AVX2, chosen when the processor has it).
__attribute__((target_clones("avx2", "default"), optimize("tree-vectorize", "vect-cost-model=dynamic"))) void
swapWords(std::uint8_t* at, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t a = at[2 * k];
        at[2 * k] = at[2 * k + 1];
        at[2 * k + 1] = a;
    }
}

__attribute__((target_clones("avx2", "default"), optimize("tree-vectorize", "vect-cost-model=dynamic"))) std::uint16_t
largestWord(const std::uint8_t* at, std::size_t n)
{
    std::uint16_t m = 0;
    for (std::size_t k = 0; k < n; ++k) {
        std::uint16_t w;
        // Copied rather than read through a word pointer, because a strip that follows one of odd
        // length starts at an odd address.
        std::memcpy(&w, at + 2 * k, 2);
        m = w > m ? w : m;
    }
    return m;
}

// Strips [first, last) of an image into the buffer at at, swapped, with the
// largest word of a 16-bit image into *largest. Read at their offsets when the
// table can (the call may then run beside others), else through seek and read.
int readStrips(Reader& r, const Image& im, std::size_t first, std::size_t last, std::uint8_t* at,
               std::uint8_t* end, std::uint16_t* largest)
{
    for (std::size_t s = first; s < last; ++s) {
        const std::uint32_t n = im.counts.values[s];
        if (n == 0)
            continue; // an empty strip, also one at the buffer's end
        // The buffer was sized from these same counts; this keeps a strip from being written past
        // its end should the two ever disagree.
        if (at + n > end)
            return TIFF_ERROR_NOT_TIFF;
        if (tiff_io.read_at) {
            // read_at answers bytes, while read answers items; hence the comparison with n here
            // and with 1 in readBytes.
            if (tiff_io.read_at(at, n, im.offsets.values[s], r.stream, r.user_data) != n)
                return TIFF_ERROR_FILE_READ;
        } else {
            if (!seekTo(r, im.offsets.values[s]))
                return TIFF_ERROR_FILE_SEEK;
            if (!readBytes(r, at, n))
                return TIFF_ERROR_FILE_READ;
        }
        if (im.pixel_type != TIFF_PIXEL_LUM_U8) {
            if (r.swap)
                swapWords(at, n / 2);
            // 12-bit words are swapped but not measured, since the record's max_value is filled
            // for 16-bit stacks only.
            if (im.pixel_type == TIFF_PIXEL_LUM_U16)
                *largest = std::max(*largest, largestWord(at, n / 2));
        }
        at += n;
    }
    return TIFF_NO_ERROR;
}

// A run of consecutive strips of one image, read by one worker.
struct StripRun {
    // Strips [first, last) of the image, going to at. Each run has its own target, status and
    // largest value, so workers share nothing they write and need no lock.
    std::size_t image, first, last;
    std::uint8_t* at;
    int status = TIFF_NO_ERROR;
    std::uint16_t largest = 0;
};

// Reads the images' strips into the buffer, the images starting at starts.
// Images go in batches: before each the caller's cancel is asked, after it
// the progress of each image is told, on the calling thread; within a batch
// the workers read runs of strips of at least 1 MiB side by side (each into
// its own pages). The first failure in file order is the answer.
int readAllStrips(Reader& r, const std::vector<std::uint8_t*>& starts, std::uint8_t* end, int (*cancelled)(void*),
                  void (*update)(void*, float), void* user_data, bool* stopped)
{
    constexpr std::uint64_t kRunBytes = std::uint64_t(1) << 20;
    const std::size_t count = r.images.size();
    // Two images per worker keep all of them busy: with 8 workers, 16 images form a batch. Without
    // read_at the stream's single position is shared, so images go one at a time on the calling
    // thread.
    const std::size_t batch =
        tiff_io.read_at ? std::size_t(std::max(1, kv::dispatch::concurrency())) * 2 : std::size_t(1);
    const float n = float(count);
    std::vector<StripRun> runs;
    for (std::size_t i0 = 0; i0 < count; i0 += batch) {
        // Asked only between batches, so a cancel takes effect once the batch under way has been
        // read.
        if (cancelled && cancelled(user_data)) {
            *stopped = true;
            return TIFF_NO_ERROR;
        }
        const std::size_t i1 = std::min(count, i0 + batch);
        runs.clear();
        for (std::size_t i = i0; i < i1; ++i) {
            const Image& im = r.images[i];
            std::uint8_t* at = starts[i];
            std::uint64_t bytes = 0;
            std::size_t first = 0;
            for (std::size_t s = 0; s < im.counts.values.size(); ++s) {
                bytes += im.counts.values[s];
                // A run closes when it reaches 1 MiB or the image ends, so the last may be
                // smaller. Seven strips of 400 KiB give the runs [0,3), [3,6) and [6,7).
                if (bytes >= kRunBytes || s + 1 == im.counts.values.size()) {
                    runs.push_back(StripRun{i, first, s + 1, at});
                    at += bytes;
                    first = s + 1;
                    bytes = 0;
                }
            }
        }
        auto readRun = [&](std::size_t k) {
            StripRun& run = runs[k];
            run.status = readStrips(r, r.images[run.image], run.first, run.last, run.at, end, &run.largest);
        };
        // The list of runs is complete before any worker starts, because a growing vector would
        // move the elements they write to.
        if (batch > 1)
            kv::dispatch::parallelFor(runs.size(), readRun);
        else
            for (std::size_t k = 0; k < runs.size(); ++k)
                readRun(k);
        // Results are merged on the calling thread after the runs have finished; walking them in
        // file order makes the reported error independent of which worker failed first.
        for (const StripRun& run : runs) {
            if (run.status != TIFF_NO_ERROR)
                return run.status;
            r.max_value = std::max<std::uint64_t>(r.max_value, run.largest);
        }
        if (update)
            for (std::size_t i = i0; i < i1; ++i)
                update(user_data, float(i) / n * 100.0f);
    }
    return TIFF_NO_ERROR;
}

} // namespace

// Does the work for both public readers. file->is_lsm is an input and must be set beforehand; it
// decides whether the LSM block is read and unsupported images are skipped.
int tiff_file_do_read(TiffFile* file, const char* file_name, void* buffer, std::uint64_t buffer_size, bool allocate,
                      int (*cancelled)(void*), void (*update)(void*, float), void* user_data)
{
    if (!file || !file_name)
        return TIFF_ERROR_INVALID;
    Reader r;
    r.user_data = user_data;
    r.is_lsm = file->is_lsm;
    r.stream = tiff_io.open(file_name, "rb", user_data);
    if (!r.stream)
        return TIFF_ERROR_FILE_OPEN;
    std::uint8_t* pixels = nullptr;
    // Every return after the open goes through here, so the stream is closed exactly once. Pixels
    // are freed only when they were allocated here and not yet handed over; a caller's buffer is
    // left alone.
    auto finish = [&](int status) {
        tiff_io.close(r.stream, user_data);
        if (pixels && allocate)
            tiff_io.free(pixels);
        return status;
    };
    // The length found at the end of the file is the bound for every later offset check.
    if (tiff_io.seek(r.stream, 0, 1, tiff_io.seek_end, user_data) != 0 ||
        tiff_io.tell(r.stream, &r.file_size, user_data) != 0 || !seekTo(r, 0))
        return finish(TIFF_ERROR_FILE_SEEK);
    std::uint16_t order, version;
    std::uint32_t first;
    if (!readBytes(r, &order, 2))
        return finish(TIFF_ERROR_FILE_READ);
    // Both marks consist of two equal bytes, so they can be compared before the byte order is
    // known.
    if (order != 0x4949 && order != 0x4D4D)
        return finish(TIFF_ERROR_NOT_TIFF);
    r.swap = order == 0x4D4D;
    if (!read16(r, &version) || !read32(r, &first))
        return finish(TIFF_ERROR_FILE_READ);
    if (version != 42)
        return finish(TIFF_ERROR_NOT_TIFF);
    int status = readDirectories(r, first);
    if (status == TIFF_NO_ERROR)
        status = readImages(r);
    if (status != TIFF_NO_ERROR)
        return finish(status);
    if (r.images.empty())
        return finish(TIFF_ERROR_NOT_TIFF);
    const Image& im0 = r.images.front();
    std::uint64_t size = 0;
    for (const Image& im : r.images) {
        // The record has one width, height and pixel type for all slices, so every accepted image
        // must match the first.
        if (im.width != im0.width || im.height != im0.height || im.pixel_type != im0.pixel_type)
            return finish(TIFF_ERROR_UNSUPPORTED);
        size += im.total;
    }
    // Each image passed this limit alone, but the sum may not: pages of 2048 x 2048 16-bit values
    // take 8 MiB, so 511 fit and 512 do not.
    if (size == 0 || size > 0xFFFFFFFFull)
        return finish(TIFF_ERROR_NOT_TIFF);
    if (allocate) {
        pixels = static_cast<std::uint8_t*>(tiff_io.malloc(size));
        if (!pixels)
            return finish(TIFF_ERROR_OUT_OF_MEMORY);
        kv::adviseLargePages(pixels, std::int64_t(size)); // filled whole below
    } else {
        // The buffer must hold the strips' full byte counts, which can be more than width * height
        // * length values.
        if (buffer_size < size)
            return finish(TIFF_ERROR_BUFFER_TOO_SMALL);
        pixels = static_cast<std::uint8_t*>(buffer);
    }
    std::vector<std::uint8_t*> starts(r.images.size());
    std::uint8_t* at = pixels;
    // Each image's place follows from the totals before it, so images can be read in any order and
    // still lie in file order.
    for (std::size_t i = 0; i < r.images.size(); ++i) {
        starts[i] = at;
        at += r.images[i].total;
    }
    bool stopped = false;
    if ((status = readAllStrips(r, starts, pixels + size, cancelled, update, user_data, &stopped)) != TIFF_NO_ERROR)
        return finish(status);
    // Asked once more because the cancel may have come during the last batch. The pixels are
    // dropped and the record stays untouched, although the status is TIFF_NO_ERROR.
    if (stopped || (cancelled && cancelled(user_data)))
        return finish(TIFF_NO_ERROR);
    file->width = im0.width;
    file->height = im0.height;
    file->length = r.images.size();
    tiff_pixel_info(&file->pixel_info, im0.pixel_type);
    file->max_value = im0.pixel_type == TIFF_PIXEL_LUM_U16 ? r.max_value : 0;
    char** texts[9] = {&file->document_name, &file->image_description, &file->make,   &file->model,
                       &file->page_name,     &file->software,          &file->date_time, &file->artist,
                       &file->host_computer};
    // Ownership passes to the record, and clearing the Reader's pointers keeps its destructor from
    // freeing them. Pointers the record held before are overwritten without being released, so it
    // should come in empty.
    for (int t = 0; t < 9; ++t) {
        *texts[t] = r.texts[t];
        r.texts[t] = nullptr;
    }
    file->lsm_info = r.lsm;
    r.lsm = nullptr;
    if (allocate) {
        file->pixels = pixels;
        // Cleared so that finish closes the stream without freeing what the record now owns.
        pixels = nullptr;
    }
    return finish(TIFF_NO_ERROR);
}

int tiff_file_read(TiffFile* file, const char* file_name, int (*cancelled)(void*), void (*update)(void*, float),
                   void* user_data)
{
    return tiff_file_do_read(file, file_name, nullptr, 0, true, cancelled, update, user_data);
}

int tiff_file_read_into(TiffFile* file, const char* file_name, void* buffer, std::uint64_t buffer_size,
                        int (*cancelled)(void*), void (*update)(void*, float), void* user_data)
{
    // file->pixels is not set on this path. After a failure or a cancel the buffer may already
    // hold part of the stack.
    return tiff_file_do_read(file, file_name, buffer, buffer_size, false, cancelled, update, user_data);
}
