/*
 * Writes an image's pixels as coded records and its FLIM store as a section of coded arrays, and
 * reads both back. Pixels are kept as one stream, as a record per frame, or as a record per plane
 * and component; recordList maps the records of the last two forms to their places in the pixel
 * buffer. Their offset table counts from image.fpos and has one entry more than there are records,
 * so a record's length is the difference of two neighbours. Reading therefore needs
 * readOffsetTable before the records are checked or decoded. Records are coded and decoded in
 * parallel, while the file is accessed in record order.
 */
#include "image/datafile/recordCoding.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/Huffman16.h"
#include "platform/status.h"
#include "image/document/FlimImage.h"
#include "image/datafile/Huffman8.h"
#include "image/datafile/jpegRecord.h"
#include "image/document/BioImage.h"
#include "image/document/headerBytes.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"

namespace recordCoding {

namespace {

// The answer for a size that no record can hold; it leaves room in 64 bits for a caller to add to
// it.
constexpr std::uint64_t kTooLarge = std::uint64_t(1) << 62;

// One record of a frame- or plane-record block.
struct RecordRef {
    std::int64_t index = 0;      // entry in the offset table
    std::int64_t frame = 0;
    std::int64_t destOffset = 0; // from the first pixel
    std::int64_t bytes = 0;      // decoded bytes; 0 for an empty record
    bool lastOfFrame = false;
};

// The records in table order; kind 4 leaves the components a frame does not store empty.
std::vector<RecordRef> recordList(const BioImage& image, std::uint32_t kind)
{
    std::vector<RecordRef> list;
    const std::int64_t F = image.frameCount_, B = image.bytesPerPixel();
    if (kind == kStoredFrameRecords) {
        list.reserve(std::size_t(std::max<std::int64_t>(F, 0)));
        // Frames may differ in size, so both the place and the length are asked for frame by
        // frame.
        for (std::int64_t i = 0; i < F; ++i)
            list.push_back({i, i, image.pixelsForFrames(i) * B, image.frameBytes(i), true});
        return list;
    }
    const std::int64_t planes = std::max(image.planeCount, 1), wl = image.wavelengthCount;
    const std::int64_t ppf = image.pixelsPerFrame();
    list.reserve(std::size_t(std::max<std::int64_t>(F * planes * wl, 0)));
    for (std::int64_t i = 0; i < F; ++i) {
        const std::int64_t comps = image.frameComponents(i), base = image.pixelsForFrames(i);
        for (std::int64_t z = 0; z < planes; ++z)
            for (std::int64_t c = 0; c < wl; ++c) {
                // The table has a slot for each of the wl components, but the pixel buffer packs
                // only the comps stored ones. With wl 3, comps 2 and 100 pixels a plane, plane 1,
                // component 1 is slot 4 of its frame, yet starts 100 * (1 + 1 * 2) = 300 pixels
                // after the frame's base.
                RecordRef r{(i * planes + z) * wl + c, i, 0, 0, false};
                if (c < comps) {
                    r.destOffset = (base + ppf * (c + z * comps)) * B;
                    r.bytes = ppf * B;
                }
                list.push_back(r);
            }
        // the frame is complete with its last stored record
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (it->bytes > 0) {
                // The search runs back from the newest entry. For a frame without stored
                // components it reaches an earlier frame's last record, which carries the mark
                // already.
                it->lastOfFrame = true;
                break;
            }
    }
    return list;
}

// Gives both table widths as signed 64-bit values, so that callers can subtract neighbours. The
// entry r must exist in the table of this kind.
std::int64_t tableEntry(const BioImage& image, std::uint32_t kind, std::int64_t r)
{
    return kind == kStoredPlaneRecords ? *image.recordOffsetTable.at(r) : std::int64_t(*image.frameOffsetTable.at(r));
}

// Pixels decoded from a big-endian block come out as 16-bit words in the
// machine's order: 32-bit values get their halves exchanged, byte pixels
// (coded in pairs) their pair order back.
void fixBigEndian(std::uint8_t* p, std::int64_t bytes, int bytesPerPixel)
{
    if (bytesPerPixel == 4) {
        for (std::int64_t i = 0; i + 4 <= bytes; i += 4) {
            // On a little-endian machine the value 0x01020304 arrives as the bytes 02 01 04 03 and
            // leaves as 04 03 02 01.
            std::uint8_t t[2] = {p[i], p[i + 1]};
            p[i] = p[i + 2], p[i + 1] = p[i + 3], p[i + 2] = t[0], p[i + 3] = t[1];
        }
    } else if (bytesPerPixel == 1) {
        // Only whole pairs are swapped; an odd last byte stays as it is.
        kv::swapBytes(p, bytes & ~std::int64_t(1), 2);
    }
}

// What the coding stage hands to the writing stage. An empty record comes with no words and status
// 0.
struct Coded {
    const RecordRef* ref = nullptr;
    listT<unsigned short> words;
    int status = 0;
};

int writeAll(ElOpFile& f, const std::vector<std::uint8_t>& bytes) { return f.write(bytes.size(), bytes.data()); }

} // namespace

// An upper bound, counted from the image's start, for the end of a block of frame records. 48 bits
// for a 16-bit value are 6 bytes for 2, hence three times the pixel bytes; the other terms are the
// header, the 14-byte tag, frame times, points, the offset table and a tree for each frame.
std::uint64_t worstCaseFrameBlockEnd(const BioImage& image)
{
    const std::uint64_t F = std::uint64_t(std::max<std::int64_t>(image.frameCount_, 0));
    const std::uint64_t P = image.hasPointList() ? std::uint64_t(image.pointList.count()) : 0;
    // A tree of 65536 leaves takes 147456 bytes; no code is longer than 48 bits per 16-bit value.
    const std::uint64_t perRecord = 147456 + 8;
    return std::uint64_t(image.headersize) + 14 + 4 * F + 6 * P + 4 * (F + 1) + F * perRecord +
           3 * std::uint64_t(image.pixelDataBytes()) + 8;
}

// The position that reads of this image must not pass: the file's end or, if nearer, the packet's
// end less 4 bytes. With fpos 100, a packet of 1000 and a file of 5000 bytes it is 1096. A packet
// size below 4 or a negative fpos leaves the file's end as the only limit.
std::int64_t recordDataEnd(const BioImage& image, ElOpFile& f)
{
    const std::int64_t size = f.forkSize();
    std::int64_t end = size;
    if (image.packetSizeInFile_ >= 4 && image.fpos >= 0)
        end = std::min<std::int64_t>(end, image.fpos + std::int64_t(image.packetSizeInFile_) - 4);
    return end;
}

// The least number of bytes the pixel block must occupy if the image's dimensions are true, judged
// from the block's tag without decoding. Comparing it with the bytes present exposes dimensions
// that the record cannot back.
std::uint64_t minimumBlockBytes(const BioImage& image, ElOpFile& f)
{
    const std::uint64_t F = std::uint64_t(std::max<std::int64_t>(image.frameCount_, 0));
    const std::uint64_t P = image.hasPointList() ? std::uint64_t(image.pointList.count()) : 0;
    const std::uint64_t plain = image.dataByteSize() + 6 * P;
    // The position is put back after the probing reads, so the caller's own reading goes on
    // undisturbed.
    const std::int64_t mark = f.position();
    std::uint8_t tag[14] = {};
    const std::int64_t at = image.fpos + image.headersize;
    // The remaining size is tested before the read; a block too short for a tag is judged as plain
    // pixels.
    const bool have = f.setPosition(at) == 0 && f.forkSize() - at >= 14 && f.read(14, tag) == 0;
    // The one-stream form: the length of its stream, after frame 0's time and the points.
    std::uint8_t length[4] = {};
    // 18 is the 14-byte tag plus one 4-byte frame time; each point takes 6 bytes more.
    const bool haveLength = have && f.setPosition(at + 18 + std::int64_t(6 * P)) == 0 &&
                            f.forkSize() - f.position() >= 4 && f.read(4, length) == 0;
    f.setPosition(mark);
    // Ten bytes compare the nine letters and the closing zero, so a longer word that begins the
    // same way does not match.
    if (!have || std::memcmp(tag, "newformat", 10) != 0)
        return plain;
    const std::uint32_t kind = kv::load32(tag + 10, image.isIntel) & 0xFF;
    const std::uint64_t planes = std::uint64_t(std::max(image.planeCount, 1));
    switch (kind) {
    case kStoredFrameRecords: return 14 + 4 * F + 6 * P + 4 * (F + 1);
    case kStoredOneStream: {
        // Two words hold a tree of one leaf, which stands for any number of
        // values; a shorter stream gives none, a longer one at least one bit a value.
        const std::uint64_t stream = haveLength ? kv::load32(length, image.isIntel) : 0;
        const std::uint64_t frameBytes = std::uint64_t(std::max<std::int64_t>(image.frameBytes(0), 0));
        // One bit a value lets a byte stand for 8 values of 2 bytes, or 16 decoded bytes. A stream
        // of 100 bytes gives at most 1600, which is 4 frames of 400 bytes; a fifth makes the claim
        // impossible. Dividing avoids the product of F and frameBytes, which could overflow.
        if (frameBytes > 0 && F > 0 && (stream < 4 || (stream > 4 && F > 16 * stream / frameBytes)))
            return kTooLarge;
        return 14 + 4 + 6 * P + 4 + stream;
    }
    case kStoredPlaneRecords: {
        const std::uint64_t n = F * planes * std::uint64_t(image.wavelengthCount);
        // Tested before multiplying, so that 8 * (n + 1) stays within 64 bits.
        return n > kTooLarge / 16 ? kTooLarge : 14 + 4 * F + 6 * P + 8 * (n + 1);
    }
    // A form this program cannot read is refused once its tag is read; a frame
    // count beyond what a table of frame times could take in the record is
    // not believed before that, so that it never sizes the pixel buffer.
    default: return 14 + 4 * F;
    }
}

// ---------------------------------------------------------------- writing

int writeRecords(BioImage& image, ElOpFile& f, std::uint32_t kind, std::int64_t blockStart)
{
    (void)blockStart;
    // The position on entry becomes the place of the offset table. The records' lengths are
    // unknown until they are coded, so zeros hold the table's space first and the real offsets
    // overwrite them at the end.
    const std::vector<RecordRef> records = recordList(image, kind);
    const std::int64_t n = std::int64_t(records.size());
    const std::int64_t tablePos = f.position();
    const int entry = kind == kStoredPlaneRecords ? 8 : 4;
    std::vector<std::int64_t> table(std::size_t(n + 1), 0);
    std::vector<std::uint8_t> placeholder(std::size_t((n + 1) * entry), 0);
    if (int st = writeAll(f, placeholder))
        return st;

    const std::uint8_t* pixels = image.pixelBase();
    const std::int64_t fpos = image.fpos;
    // Where the next record starts. It advances only by what the writing stage has written, so the
    // file is not asked for its position again.
    std::int64_t pos = f.position();
    int status = 0; // written only by the in-order writer
    // Atomic because the source and the coding workers read it while the writing stage sets it; it
    // makes them stop early after an error.
    std::atomic<bool> failed{false};
    std::int64_t next = 0;
    auto code = [&](const RecordRef* ref) {
        auto c = std::make_shared<Coded>();
        c->ref = ref;
        // An empty record still passes on to the writer, because its table slot needs an offset:
        // it gets that of the record after it and so has length 0.
        if (ref->bytes <= 0 || failed.load())
            return c;
        // Counted in 16-bit words, so bytes / 4 is room for half the raw size: a record of 40000
        // bytes starts with 10000 words, or 20000 bytes.
        const std::int64_t cap = std::max<std::int64_t>(1000, ref->bytes / 4);
        c->words = listT<unsigned short>(0, cap);
        // The coder's tables are work space that parallel workers must not share; one per thread
        // is also reused from record to record.
        thread_local Huffman16::State coder;
        c->status = Huffman16::encode(coder, pixels + ref->destOffset, ref->bytes, &c->words);
        return c;
    };
    auto write = [&](const std::shared_ptr<Coded>& c) {
        if (status)
            return;
        if (c->status) {
            status = int(errorf("Error during data compression."));
            failed = true;
            return;
        }
        // Taken before the write, so it marks the record's start. The end of the last record is
        // tested against the 32-bit limit separately, after the pipeline.
        const std::int64_t offset = pos - fpos;
        if (kind == kStoredFrameRecords && offset > 0xFFFFFFFFll) {
            status = kStatusFileIO; // a 32-bit table cannot hold it
            failed = true;
            return;
        }
        table[std::size_t(c->ref->index)] = offset;
        if (c->words.count() > 0) {
            if (int st = f.write(std::uint64_t(c->words.count()) * 2, c->words.data())) {
                status = st;
                failed = true;
                return;
            }
            pos += c->words.count() * 2;
        }
    };
    using kv::dispatch::PipelineItem;
    // The last stage has to receive the records in source order, one at a time: pos is a running
    // total, and the reader refuses a table whose offsets go down.
    const bool finished = kv::dispatch::orderedPipeline(
        std::size_t(std::max(2, 2 * kv::dispatch::concurrency())),
        [&]() -> PipelineItem {
            if (next >= n || failed.load())
                return nullptr;
            return std::make_shared<std::int64_t>(next++);
        },
        [&](PipelineItem r) -> PipelineItem {
            return code(&records[std::size_t(*std::static_pointer_cast<std::int64_t>(r))]);
        },
        [&](PipelineItem c) { write(std::static_pointer_cast<Coded>(c)); });
    if (!finished)
        return -108;
    if (status)
        return status;
    // The closing entry is the end of the last record; without it that record would have no
    // length.
    table[std::size_t(n)] = pos - fpos;
    if (kind == kStoredFrameRecords && table[std::size_t(n)] > 0xFFFFFFFFll)
        return kStatusFileIO;
    std::vector<std::uint8_t> bytes(std::size_t((n + 1) * entry));
    // Written least significant byte first whatever the machine: the offset 300 becomes 2C 01 00
    // 00 in a 4-byte entry.
    for (std::int64_t i = 0; i <= n; ++i)
        for (int k = 0; k < entry; ++k)
            bytes[std::size_t(i * entry + k)] = std::uint8_t(std::uint64_t(table[std::size_t(i)]) >> (8 * k));
    if (int st = f.setPosition(tablePos))
        return st;
    if (int st = writeAll(f, bytes))
        return st;
    // The table in memory is replaced too, so that it describes the records just written when
    // single frames are read back later.
    if (kind == kStoredFrameRecords) {
        image.frameOffsetTable.allocate(n + 1, false);
        for (std::int64_t i = 0; i <= n; ++i)
            *image.frameOffsetTable.at(i) = std::uint32_t(table[std::size_t(i)]);
    } else {
        image.recordOffsetTable.allocate(n + 1, false);
        for (std::int64_t i = 0; i <= n; ++i)
            *image.recordOffsetTable.at(i) = table[std::size_t(i)];
    }
    // Filling in the table moved the file position back; whatever is written next belongs after
    // the last record.
    return f.setPosition(pos);
}

int writeStream(BioImage& image, ElOpFile& f)
{
    const std::int64_t lengthPos = f.position();
    std::uint8_t zero[4] = {};
    if (int st = f.write(4, zero))
        return st;
    // All frames are taken to be as large as frame 0, so this form suits only images whose frames
    // have equal size.
    const std::int64_t bytes = image.frameBytes(0) * image.frameCount_;
    listT<unsigned short> words(0, std::max<std::int64_t>(1000, bytes / 4));
    Huffman16::State coder;
    if (Huffman16::encode(coder, image.pixelBase(), bytes, &words) != 0)
        return int(errorf("Error during data compression."));
    if (words.count() > 0)
        if (int st = f.write(std::uint64_t(words.count()) * 2, words.data()))
            return st;
    const std::int64_t end = f.position();
    // The length leaves out its own 4 bytes: a field at 1000 and an end at 1504 give 500.
    const std::int64_t length = end - lengthPos - 4;
    if (length > 0xFFFFFFFFll)
        return kStatusFileIO;
    std::uint8_t w[4];
    kv::store32(w, std::uint32_t(length), true);
    if (int st = f.setPosition(lengthPos))
        return st;
    if (int st = f.write(4, w))
        return st;
    return f.setPosition(end);
}

// ---------------------------------------------------------------- reading

int readStream(BioImage& image, ElOpFile& f, std::int64_t recordEnd, std::uint32_t word, bool intel)
{
    std::uint8_t w[4];
    if (f.position() + 4 > recordEnd)
        return kStatusFileIO;
    if (int st = f.read(4, w))
        return st;
    const std::int64_t length = kv::load32(w, intel);
    // The length comes from the file, so it is held against the record's end before it sizes a
    // buffer.
    if (f.position() + length > recordEnd)
        return kStatusFileIO;
    std::vector<std::uint8_t> coded(static_cast<std::size_t>(length));
    if (length > 0)
        if (int st = f.read(std::uint64_t(length), coded.data()))
            return st;
    const std::int64_t out = image.frameBytes(0) * image.frameCount_;
    // The decoded pixels must fit the buffer before anything is written to it; 4 bytes for each
    // allocated frame are not available to pixels.
    if (out > std::int64_t(image.elopDatabuf.count()) - 4 * image.allocatedFrames)
        return int(errorf("File is corrupted!"));
    if (decode(word & 0xFF, coded.data(), length, out, image.pixelBase(), intel, image.bytesPerPixel()) != 0)
        return int(errorf("File is corrupted!"));
    return 0;
}

int readOffsetTable(BioImage& image, ElOpFile& f, std::uint32_t kind, bool intel, std::int64_t recordEnd)
{
    const std::int64_t F = image.frameCount_;
    const std::int64_t n = kind == kStoredPlaneRecords ? F * std::max(image.planeCount, 1) * image.wavelengthCount : F;
    const int entry = kind == kStoredPlaneRecords ? 8 : 4;
    // Bounding the table by the record's end also bounds the allocation below.
    if (n < 0 || f.position() + (n + 1) * entry > recordEnd)
        return kStatusFileIO;
    std::vector<std::uint8_t> raw(std::size_t((n + 1) * entry));
    if (int st = f.read(raw.size(), raw.data()))
        return st;
    const std::int64_t tableEnd = f.position() - image.fpos, limit = recordEnd - image.fpos;
    // Starting from the table's end keeps the first record from overlapping the table. Equal
    // neighbours are accepted, as they mark an empty record: 500, 700, 700, 900 are lengths of
    // 200, 0 and 200.
    std::int64_t previous = tableEnd;
    auto value = [&](std::int64_t i) -> std::int64_t {
        const std::uint8_t* p = raw.data() + i * entry;
        if (entry == 4)
            return kv::load32(p, intel);
        return std::int64_t(kv::load64(p, intel));
    };
    if (kind == kStoredPlaneRecords)
        image.recordOffsetTable.allocate(n + 1, false);
    else
        image.frameOffsetTable.allocate(n + 1, false);
    for (std::int64_t i = 0; i <= n; ++i) {
        const std::int64_t v = value(i);
        // Records lie after the table, in order, inside the record.
        if (v < previous || v > limit)
            return int(errorf("File is corrupted!"));
        previous = v;
        // Narrowing for the frame table loses nothing, since its entries were read as 32-bit
        // values.
        if (kind == kStoredPlaneRecords)
            *image.recordOffsetTable.at(i) = v;
        else
            *image.frameOffsetTable.at(i) = std::uint32_t(v);
    }
    return 0;
}

// Compares each record's decoded size with its coded length, using the offset table alone; no
// pixel is decoded and the file is not touched. False means that the dimensions claim more than
// the records can give.
bool recordsCanHoldTheirPixels(const BioImage& image, std::uint32_t word)
{
    if (((word >> 8) & 0xFF) != 0)
        return true; // JPEG records are checked as they decode
    const std::uint32_t kind = word & 0xFF;
    // Two words hold a tree of one leaf, which stands for any number of
    // values: a plane of one value. Images of several planes are written as
    // plane records, so a frame record of one leaf is one plane; one that
    // would fill many planes says more than its record holds.
    const bool oneLeafFillsAnything = kind == kStoredPlaneRecords || image.planeCount < 2;
    for (const RecordRef& r : recordList(image, kind)) {
        if (r.bytes <= 0)
            continue;
        // For example, 50 coded bytes are 400 bits and so at most 400 values; a record meant to
        // give 1000 bytes needs 500 and is refused.
        const std::int64_t coded = tableEntry(image, kind, r.index + 1) - tableEntry(image, kind, r.index);
        // A stream longer than one leaf gives every value at least one bit.
        if ((coded > 4 || !oneLeafFillsAnything) && r.bytes / 2 > 8 * coded)
            return false;
    }
    return true;
}

int decodeRecords(BioImage& image, ElOpFile& f, std::uint32_t word, bool intel, const std::atomic<bool>* stop,
                  const std::function<void(std::int64_t)>& frameDone)
{
    const std::uint32_t kind = word & 0xFF;
    const std::vector<RecordRef> records = recordList(image, kind);
    const std::int64_t tableCount =
        kind == kStoredPlaneRecords ? image.recordOffsetTable.count() : image.frameOffsetTable.count();
    // Each record reads the entry after its own, so a table that is missing or was made for other
    // dimensions must be turned away here.
    if (tableCount != std::int64_t(records.size()) + 1)
        return kStatusError;
    std::uint8_t* pixels = image.pixelBase();
    const int B = image.bytesPerPixel();
    std::atomic<int> failure{0};
    // Keeps the first error only. Workers can fail at the same time, and the exchange succeeds
    // just while failure is still 0.
    auto fail = [&](int st) {
        int expected = 0;
        failure.compare_exchange_strong(expected, st);
    };
    struct Job {
        const RecordRef* ref;
        std::vector<std::uint8_t> coded;
    };
    // This counter and the file position are not protected by a lock, so only the reading stage
    // uses them and it must run one call at a time.
    std::size_t next = 0;
    auto read = [&]() -> std::shared_ptr<Job> {
        // Returning null ends the supply of jobs. A stop is not recorded as a failure, so the
        // caller must look at its own flag to tell a stopped read from a complete one.
        if (next >= records.size() || failure.load() || (stop && stop->load()))
            return nullptr;
        auto job = std::make_shared<Job>();
        job->ref = &records[next++];
        const std::int64_t a = tableEntry(image, kind, job->ref->index);
        const std::int64_t b = tableEntry(image, kind, job->ref->index + 1);
        // A record that should give pixels but has no coded bytes is still passed on with an empty
        // buffer, and decode decides what it means.
        if (job->ref->bytes > 0 && b > a) {
            job->coded.resize(std::size_t(b - a));
            int st = f.setPosition(image.fpos + a);
            if (!st)
                st = f.read(std::uint64_t(b - a), job->coded.data());
            if (st)
                fail(st);
        }
        return job;
    };
    auto work = [&](std::shared_ptr<Job> job) {
        if (!job || failure.load() || job->ref->bytes <= 0)
            return job;
        // The records' target ranges do not overlap, so the workers write to the pixel buffer
        // without a lock.
        if (int st = decode(word, job->coded.data(), std::int64_t(job->coded.size()), job->ref->bytes,
                            pixels + job->ref->destOffset, intel, B))
            fail(st);
        // Frees the coded bytes now, since the job may wait for earlier records before its turn in
        // the last stage.
        job->coded = std::vector<std::uint8_t>();
        return job;
    };
    auto done = [&](std::shared_ptr<Job> job) {
        // Because jobs arrive here in record order, the frame's last stored record also proves its
        // earlier ones decoded. After a failure no further frame is reported.
        if (job && !failure.load() && job->ref->lastOfFrame && frameDone)
            frameDone(job->ref->frame);
    };
    using kv::dispatch::PipelineItem;
    const bool finished = kv::dispatch::orderedPipeline(
        std::size_t(std::max(2, kv::dispatch::concurrency())), [&]() -> PipelineItem { return read(); },
        [&](PipelineItem job) -> PipelineItem { return work(std::static_pointer_cast<Job>(job)); },
        [&](PipelineItem job) { done(std::static_pointer_cast<Job>(job)); });
    // Recorded through fail, so an error that a stage met earlier is returned in preference to
    // this one.
    if (!finished)
        fail(-108);
    return failure.load();
}

// Reads one frame straight from the file into dest, leaving the image's pixel buffer alone. It
// relies on the offset table and storedCompression already being in place, and dest must hold all
// stored components of all planes of the frame.
int readFrameRecords(BioImage& image, ElOpFile& f, std::int64_t frame, std::uint8_t* dest)
{
    const std::uint32_t kind = image.storedCompression & 0xFF;
    const std::int64_t count = kind == kStoredPlaneRecords ? image.recordOffsetTable.count() : image.frameOffsetTable.count();
    const std::int64_t planes = std::max(image.planeCount, 1), wl = image.wavelengthCount;
    // With 2 planes and 3 wavelengths, frame 4 covers the plane records 24 to 29.
    const std::int64_t first = kind == kStoredPlaneRecords ? frame * planes * wl : frame;
    const std::int64_t last = kind == kStoredPlaneRecords ? first + planes * wl : first + 1;
    // The entry at last is needed as well, as the end of the final record, so last must be below
    // the count.
    if (last >= count)
        return kStatusError;
    const int B = image.bytesPerPixel();
    const std::int64_t comps = image.frameComponents(frame);
    const std::int64_t pieceBytes = kind == kStoredPlaneRecords ? image.pixelsPerFrame() * B : image.frameBytes(frame);
    std::int64_t out = 0;
    for (std::int64_t r = first; r < last; ++r) {
        // The remainder is the component number. Slots of components that the frame does not store
        // are passed over without advancing out, which keeps the pieces packed in dest.
        if (kind == kStoredPlaneRecords && (r - first) % wl >= comps)
            continue;
        const std::int64_t a = tableEntry(image, kind, r), b = tableEntry(image, kind, r + 1);
        std::vector<std::uint8_t> coded(std::size_t(std::max<std::int64_t>(b - a, 0)));
        if (int st = f.setPosition(image.fpos + a))
            return st;
        if (!coded.empty())
            if (int st = f.read(coded.size(), coded.data()))
                return st;
        // An unsupported result is reported as a corrupted file here; other errors go back
        // unchanged.
        if (int st = decode(image.storedCompression, coded.data(), std::int64_t(coded.size()), pieceBytes,
                            dest + out, image.isIntel, B))
            return st == kStatusNotSupported ? int(errorf("File is corrupted!")) : st;
        out += pieceBytes;
    }
    return 0;
}

int decode(std::uint32_t word, const std::uint8_t* coded, std::int64_t codedBytes, std::int64_t outputBytes,
           void* dest, bool intel, int bytesPerPixel)
{
    // The second byte of the word selects the coding: 0 is Huffman16 and 2 is JPEG. The record
    // kind in the lowest byte plays no part in decoding.
    const std::uint32_t coding = (word >> 8) & 0xFF;
    if (coding == 2) {
        return decodeJpegRecord(coded, codedBytes, outputBytes, dest);
    }
    if (coding != 0)
        return kStatusNotSupported; // a coding this program cannot decode: reported, never shown as an empty frame
    // Copied into words of its own so that the byte order can be changed without touching the
    // caller's data; an odd last byte is dropped.
    std::vector<std::uint16_t> words(std::size_t(codedBytes / 2));
    if (!words.empty())
        std::memcpy(words.data(), coded, words.size() * 2);
    if (!intel)
        for (auto& w : words)
            w = std::uint16_t((w >> 8) | (w << 8));
    // Per thread, because decodeRecords calls this function from several workers at once.
    thread_local Huffman16::State decoder;
    const int st = Huffman16::decode(decoder, words.data(), std::int64_t(words.size() * 2), outputBytes, dest);
    if (st)
        return st;
    if (!intel)
        fixBigEndian(static_cast<std::uint8_t*>(dest), outputBytes, bytesPerPixel);
    return 0;
}

} // namespace recordCoding

// ---------------------------------------------------------------- FLIM section

namespace recordCoding {

namespace {

// Appends the coded length and the byte-coded bytes.
int appendCoded(std::vector<std::uint8_t>& out, Huffman8::State& coder, const void* bytes, std::int64_t n)
{
    // Coded into a list of its own first, since the length that goes in front is known only
    // afterwards.
    listT<unsigned char> coded(0, std::max<std::int64_t>(1000, n));
    if (int st = Huffman8::encode(coder, bytes, n, nullptr, &coded))
        return st;
    kv::appendLE32(out, std::uint32_t(coded.count()));
    if (coded.count() > 0)
        out.insert(out.end(), coded.data(), coded.data() + coded.count());
    return 0;
}

} // namespace

// Builds the whole section in memory and writes it with one call, so the length at its head can be
// filled in without moving back in the file.
int writeFlimSection(const FlimImage& store, ElOpFile& f)
{
    std::vector<std::uint8_t> s;
    Huffman8::State coder;
    kv::appendLE32(s, 0); // the section length, filled in below
    kv::appendLE32(s, 65536);
    kv::appendLE32(s, 0x3F800000u); // version 1.0
    kv::appendLE32(s, std::uint32_t(store.blocks.size()));
    for (const auto& block : store.blocks) {
        // The uncoded size is stored because a Huffman8 stream does not tell how many bytes it
        // stands for.
        kv::appendLE32(s, std::uint32_t(block.size()));
        if (appendCoded(s, coder, block.data(), std::int64_t(block.size())) != 0)
            return int(errorf("Error during data compression."));
    }
    // A start count of 0 tells the reader to rebuild the index from the pixel values. That is done
    // only for a single block; with several blocks the index is stored in full.
    const bool derivable = store.blocks.size() == 1 && store.startIndicesDerivable;
    const std::uint32_t starts = derivable ? 0 : std::uint32_t(store.startIndices.size());
    kv::appendLE32(s, starts);
    if (starts && appendCoded(s, coder, store.startIndices.data(), std::int64_t(starts) * 4))
        return int(errorf("Error during data compression."));
    // Only a flag is written, not the number of entries: the reader takes that from the image, so
    // blockNumbers must hold one entry for each stored pixel.
    const bool numbers = store.blocks.size() > 1;
    kv::appendLE32(s, numbers ? 1 : 0);
    if (numbers && appendCoded(s, coder, store.blockNumbers.data(), std::int64_t(store.blockNumbers.size()) * 2))
        return int(errorf("Error during data compression."));
    // The length does not count its own 4 bytes.
    const std::uint32_t length = std::uint32_t(s.size() - 4);
    for (int i = 0; i < 4; ++i)
        s[std::size_t(i)] = std::uint8_t(length >> (8 * i));
    return writeAll(f, s);
}

int readFlimSection(BioImage& image, FlimImage& store, ElOpFile& f, std::int64_t recordEnd)
{
    // Besides emptying the store, this sizes blockNumbers to the stored pixels, and that size is
    // used further down as the number of entries to decode. An error later on does not restore the
    // earlier content, so the store is usable only after a return of 0.
    store.reset(image);
    auto need = [&](std::int64_t n) { return f.position() + n <= recordEnd; };
    auto u32 = [&](std::uint32_t& v) -> int {
        std::uint8_t b[4];
        if (!need(4))
            return kStatusFileIO;
        if (int st = f.read(4, b))
            return st;
        v = kv::load32(b, true);
        return 0;
    };
    Huffman8::State coder;
    // Reads a coded length and its bytes, sizes out to n elements of T and decodes
    // into it. A size is believed only as far as the coded bytes can hold it: at
    // least one bit a byte, or, for a stream of one repeated byte, no more than 64
    // bytes a stored pixel.
    const std::int64_t pixels = std::max<std::int64_t>(image.pixelsForFrames(image.frameCount_), 0);
    auto coded = [&](auto& out, std::int64_t n) -> int {
        std::uint32_t length;
        if (int st = u32(length))
            return st;
        if (!need(length))
            return kStatusFileIO;
        std::vector<std::uint8_t> bytes(length);
        if (length > 0)
            if (int st = f.read(length, bytes.data()))
                return st;
        const std::int64_t total = n * std::int64_t(sizeof(out[0]));
        // The first bit of a stream is its root's flag, and 0 there means that the tree is a
        // single leaf.
        const bool singleLeaf = length > 0 && (bytes[0] & 0x80) == 0;
        // Tested before out is sized. Ten coded bytes may claim at most 80 decoded ones; a single
        // leaf may claim 64 bytes a pixel and 1048576 more, so small images are not held to a tiny
        // limit.
        if (total > (singleLeaf ? 64 * pixels + (1 << 20) : 8 * std::int64_t(length)))
            return kStatusNotSupported;
        out.assign(std::size_t(n), 0);
        return Huffman8::decode(coder, bytes.data(), length, total, out.data()) ? 270 : 0;
    };
    std::uint32_t length, tag, version, count;
    if (int st = u32(length))
        return st;
    if (int st = u32(tag))
        return st;
    if (tag != 65536)
        return kStatusError;
    if (int st = u32(version))
        return st;
    if (int st = u32(count))
        return st;
    // The count needs no limit of its own: each block takes at least 8 bytes of input for its two
    // sizes, so a false count soon runs into the record's end.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t bytes;
        if (int st = u32(bytes))
            return st;
        store.blocks.emplace_back();
        if (int st = coded(store.blocks.back(), bytes))
            return st;
    }
    std::uint32_t starts;
    if (int st = u32(starts))
        return st;
    if (starts == 0) {
        // The index follows from the pixel values: wait until a background
        // reader has decoded every frame.
        if (image.frameCount_ > 0 && !image.frameData(image.frameCount_ - 1, 0, 0, -1) && image.loadFailed.load())
            return kStatusFileIO;
        if (int st = store.buildPhotonIndex(image))
            return st;
    } else {
        if (int st = coded(store.startIndices, starts))
            return st;
    }
    std::uint32_t numbers;
    if (int st = u32(numbers))
        return st;
    if (numbers == 1) {
        if (int st = coded(store.blockNumbers, std::int64_t(store.blockNumbers.size())))
            return st;
    } else {
        // Clears the zeros that reset put there, since without stored numbers no pixel needs one.
        store.blockNumbers.clear();
    }
    // Remembers which form was read, so that writing a store of one block leaves the index out
    // again only if it was left out here.
    store.startIndicesDerivable = starts == 0;
    return 0;
}

} // namespace recordCoding
