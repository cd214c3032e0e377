/*
 * Writes recordings in the ABF 1.8 layout through a table of integer handles. abfWriteOpen starts
 * a temporary file with a header, abfMultiplexWrite appends samples and notes where they lie in
 * time, abfUpdateHeader adds those notes as a section and completes the header, and abfClose gives
 * the file its final name. A file closed without a successful abfUpdateHeader is deleted. Headers
 * are plain byte arrays whose fields are read and written by offset, little-endian.
 */
#include "ad/abfFile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "foundation/fileT.h"
#include "foundation/stringf.h"
#include "foundation/win32File.h"
#include "platform/appleDouble.h"
#include "platform/byteOrder.h"
#include "platform/fileIO.h"

// ---------------------------------------------------------------- header fields

std::int16_t ABFFileHeader::i16(int at) const { return std::int16_t(kv::loadLE16(bytes.data() + at)); }
// at is a byte offset from the start of the header. It is not checked, so the whole field must lie
// inside the array.
std::int32_t ABFFileHeader::i32(int at) const { return std::int32_t(kv::loadLE32(bytes.data() + at)); }
float ABFFileHeader::f32(int at) const { return std::bit_cast<float>(kv::loadLE32(bytes.data() + at)); }
std::string ABFFileHeader::chars(int at, int n) const
{
    return std::string(reinterpret_cast<const char*>(bytes.data() + at), std::size_t(n));
}
void ABFFileHeader::setI16(int at, std::int16_t v) { kv::storeLE16(bytes.data() + at, std::uint16_t(v)); }
void ABFFileHeader::setI32(int at, std::int32_t v) { kv::storeLE32(bytes.data() + at, std::uint32_t(v)); }
void ABFFileHeader::setF32(int at, float v) { kv::storeLE32(bytes.data() + at, std::bit_cast<std::uint32_t>(v)); }
void ABFFileHeader::setChars(int at, int n, const char* text)
{
    copyBlankPadded(reinterpret_cast<char*>(bytes.data() + at), text, std::size_t(n));
}

namespace {

using namespace abf;

constexpr std::uint32_t blockSize = 512;
constexpr int synchCacheEntries = 100;

// The section pointers and counts that a new file starts without.
constexpr int clearedAtOpening[] = {actualAcqLength, actualEpisodes, tagSectionPtr, numTagEntries, scopeConfigPtr,
                                    numScopes, dacFilePtrOld, dacFileNumEpisodesOld, deltaArrayPtr, numDeltas,
                                    voiceTagPtr, voiceTagEntries, synchArrayPtr, synchArraySize,
                                    statisticsConfigPtr, annotationSectionPtr, numAnnotations, dacFilePtr,
                                    dacFilePtr + 4, dacFileNumEpisodes, dacFileNumEpisodes + 4};

// Answers false so that callers can store a code and return in one statement. A null error means
// the caller does not want the code.
bool fail(int* error, int code)
{
    if (error)
        *error = code;
    return false;
}

// One synch array entry: start (synch time units), length (samples) and the
// byte offset of its samples in the data section.
struct SynchEntry {
    // offset counts bytes while length counts samples, so the two must be brought to one unit
    // before they are added.
    std::int32_t start = 0, length = 0, offset = 0;
};

// The synch array of a file being written: a cache of up to 100 entries in
// memory (the last entry always among them), whole pages flushed to a
// temporary file that is deleted when closed.
class AbfSynchArray {
public:
    bool create()
    {
        char path[4096];
        if (win32TempFileName("synch", 0, path) == 0)
            return false;
        return file_.create(path, false, FILE_FLAG_DELETE_ON_CLOSE);
    }
    // Entries already flushed plus those still in memory.
    std::int64_t count() const { return inFile_ + std::int64_t(cache_.size()); }
    // Needs an entry in the cache, as extendLast does. put leaves one there; finishWriting empties
    // the cache.
    const SynchEntry& last() const { return cache_.back(); }
    bool put(const SynchEntry& e)
    {
        // Flushing comes before the push, so the newest entry stays in memory where extendLast can
        // still lengthen it. Entries in the file are final.
        if (cache_.size() == synchCacheEntries && !flush())
            return false;
        cache_.push_back(e);
        return true;
    }
    void extendLast(std::int32_t n) { cache_.back().length += n; }
    // Switches to reading: the whole array goes to the temporary file.
    bool finishWriting() { return flush(); }
    // Reads entries [first, first + n) after finishWriting.
    bool read(std::int64_t first, std::int64_t n, std::vector<SynchEntry>& out)
    {
        // An entry takes 12 bytes in the temporary file, so entry 100 starts at byte 1200. The
        // range must lie within what has been flushed.
        std::vector<std::uint8_t> b(std::size_t(n) * 12);
        if (!file_.seek(first * 12, FILE_BEGIN, nullptr) || !file_.read(b.data(), std::uint32_t(b.size()), nullptr))
            return false;
        out.resize(std::size_t(n));
        for (std::int64_t i = 0; i < n; ++i) {
            const std::uint8_t* p = b.data() + 12 * i;
            out[std::size_t(i)] = {std::int32_t(kv::loadLE32(p)), std::int32_t(kv::loadLE32(p + 4)),
                                   std::int32_t(kv::loadLE32(p + 8))};
        }
        return true;
    }

private:
    bool flush()
    {
        if (cache_.empty())
            return true;
        std::vector<std::uint8_t> b(cache_.size() * 12);
        for (std::size_t i = 0; i < cache_.size(); ++i) {
            kv::storeLE32(b.data() + 12 * i, std::uint32_t(cache_[i].start));
            kv::storeLE32(b.data() + 12 * i + 4, std::uint32_t(cache_[i].length));
            kv::storeLE32(b.data() + 12 * i + 8, std::uint32_t(cache_[i].offset));
        }
        // Seeks to the end each time, as read moves the file position. If the write fails, the
        // cache and inFile_ are left unchanged.
        if (!file_.seek(0, FILE_END, nullptr) || !file_.write(b.data(), std::uint32_t(b.size()), nullptr))
            return false;
        inFile_ += std::int64_t(cache_.size());
        cache_.clear();
        return true;
    }
    win32FileT file_;
    std::vector<SynchEntry> cache_;
    std::int64_t inFile_ = 0;
};

// One open output file.
struct AbfFileDescriptor {
    win32FileT file;
    std::string finalPath;  // the name the finished file takes
    std::string tempPath;   // the name it is written under
    unsigned flags = 0;     // 1 parameters only, 2 reading, 4 writing
    int lastError = 0;
    std::int64_t episodes = 0;
    std::int64_t samples = 0;
    AbfSynchArray synch;
    bool finished = false;

    // Closes the file before removing it. abfClose empties tempPath once the file has its final
    // name, so a path still set here belongs to a recording that was abandoned or could not be
    // renamed.
    ~AbfFileDescriptor()
    {
        file.close();
        // The file object gives a new file a sidecar of unknown type codes: it goes too.
        if (!tempPath.empty())
            std::remove(tempPath.c_str());
        if (!sidecar.empty())
            std::remove(sidecar.c_str());
    }
    std::string sidecar;
};

constexpr unsigned modeParamFile = 1, modeRead = 2, modeWrite = 4;

// A handle is an index into this table. A slot owns its descriptor, and resetting the slot closes
// the file and cleans up after it.
std::unique_ptr<AbfFileDescriptor> fileTable[maxFiles];
bool tableReady = false;

AbfFileDescriptor* descriptor(int handle, int* error)
{
    if (handle < 0 || handle >= maxFiles || !fileTable[handle]) {
        fail(error, badHandle);
        return nullptr;
    }
    return fileTable[handle].get();
}

// Format 0 has 2-byte samples; any other value is treated as 4-byte.
int sampleSize(const ABFFileHeader& h) { return h.i16(dataFormat) == 0 ? 2 : 4; }

// Writes bytes at the end of the file; a short write is taken back.
bool writeAtEnd(AbfFileDescriptor& d, const void* data, std::uint32_t n)
{
    std::uint32_t start = 0;
    if (!d.file.seek(0, FILE_END, &start))
        return false;
    std::uint32_t written = 0;
    if (d.file.write(data, n, &written) && written == n)
        return true;
    // Cuts off whatever part was written, so the file ends where it did before and its size still
    // agrees with the samples counted.
    d.file.seek(start, FILE_BEGIN, nullptr);
    d.file.setEndOfFile();
    d.lastError = diskFull;
    return false;
}

// Pads the file with zeros to the next 512-byte boundary; the block number there.
bool alignToBlock(AbfFileDescriptor& d, std::int32_t& block)
{
    const std::uint32_t size = d.file.size();
    // The outer remainder turns a full block of padding into none. A size of 6150 gives 512 - 6 =
    // 506 zeros and block 13; a size of 6144 gives no padding and block 12.
    const std::uint32_t pad = (blockSize - size % blockSize) % blockSize;
    if (pad) {
        const std::vector<std::uint8_t> zeros(pad, 0);
        if (!writeAtEnd(d, zeros.data(), pad))
            return false;
    }
    block = std::int32_t((size + pad) / blockSize);
    return true;
}

// The synch array as 8-byte entries: the leading entries whose samples were
// all written. Answers the number written.
bool writeSynchSection(AbfFileDescriptor& d, const ABFFileHeader& h, std::int64_t samples, std::int32_t& block,
                       std::int32_t& written)
{
    // Expects finishWriting to have run: count includes cached entries, but read takes them from
    // the temporary file.
    written = 0;
    if (!alignToBlock(d, block))
        return false;
    const std::uint32_t start = d.file.size();
    const int bytesPerSample = sampleSize(h);
    std::vector<SynchEntry> page;
    std::vector<std::uint8_t> out;
    for (std::int64_t first = 0; first < d.synch.count(); first += synchCacheEntries) {
        const std::int64_t n = std::min<std::int64_t>(synchCacheEntries, d.synch.count() - first);
        if (!d.synch.read(first, n, page))
            return false;
        out.clear();
        bool stop = false;
        for (const SynchEntry& e : page) {
            // The offset is turned into samples first. With 2-byte samples, an entry at offset
            // 2000 with length 500 needs 1000 + 500 = 1500 samples; if the file holds 1499, this
            // entry and those after it are left out.
            if (samples < std::int64_t(e.offset) / bytesPerSample + e.length) {
                stop = true;
                break;
            }
            out.resize(out.size() + 8);
            // Only start and length go into the file. The offset served just for the check above.
            kv::storeLE32(out.data() + out.size() - 8, std::uint32_t(e.start));
            kv::storeLE32(out.data() + out.size() - 4, std::uint32_t(e.length));
            ++written;
        }
        if (!out.empty() && !writeAtEnd(d, out.data(), std::uint32_t(out.size()))) {
            d.file.seek(start, FILE_BEGIN, nullptr);
            d.file.setEndOfFile();
            return false;
        }
        if (stop)
            break;
    }
    return true;
}

void putDefaultNames(ABFFileHeader& h, int at, int stride, int count, const char* format)
{
    for (int i = 0; i < count; ++i) {
        // The format pads the number to 8 places, which makes 12 characters for "AI #3"; the cut
        // to 10 fits the width of the name field.
        const std::string name = stringf(format, i);
        h.setChars(at + stride * i, 10, name.substr(0, 10).c_str());
    }
}

}  // namespace

namespace abf {

std::string errorText(int code)
{
    switch (code) {
    case badHandle: return "The ABF file is not open.";
    case tooManyFiles: return "Too many ABF files are open.";
    case openFailed: return "The ABF file could not be created.";
    case headerReadFailed: return "The ABF file header could not be read back.";
    case noWriteAccess: return "The ABF file does not accept data.";
    case diskFull: return "The ABF file could not be written (the disk may be full).";
    case tempFileFailed: return "A temporary file for the ABF file could not be made.";
    case systemFilesExhausted: return "The system has too many files open.";
    case headerWriteFailed: return "The ABF file header could not be written.";
    default: return stringf("The ABF file could not be written (error %d).", code);
    }
}

}  // namespace abf

// ---------------------------------------------------------------- the table

bool abfInitFileTable()
{
    // Only the first call empties the table, so later calls, such as the one in each abfWriteOpen,
    // leave open files alone.
    if (!tableReady) {
        for (auto& slot : fileTable)
            slot.reset();
        tableReady = true;
    }
    return true;
}

void abfCloseAll()
{
    // Renames nothing: the descriptors' destructors delete their temporary files. A recording gets
    // its final name only through abfClose.
    for (auto& slot : fileTable)
        slot.reset();
}

// Closes a handle and frees its slot whatever the outcome. For a file that abfUpdateHeader has not
// finished, this means discarding it, and the answer is still true.
bool abfClose(int handle, int* error)
{
    AbfFileDescriptor* d = descriptor(handle, error);
    if (!d)
        return false;
    bool ok = true;
    int code = 0;
    if (d->finished) {
        // The finished file takes its name; only then is an older file of that name replaced.
        ok = d->file.close();
        // The temporary has the permissions of the file it replaces (of a new
        // file of the user when there is none).
        if (ok && kv::replaceWithTemporary(d->tempPath, d->finalPath) != 0)
            ok = false;
        // tempPath stays set after a failure, so that the reset below removes the temporary file.
        if (!ok)
            code = openFailed;
        else
            d->tempPath.clear();
    }
    fileTable[handle].reset();
    return ok ? true : fail(error, code);
}

// ---------------------------------------------------------------- headers

void abfInitHeader(ABFFileHeader& h)
{
    // Sets up a gap-free recording of one channel. Fields not named below stay zero from this
    // fill, so it has to come first.
    h.bytes.fill(0);
    h.setChars(fileSignature, 4, "ABF ");
    h.setF32(fileVersion, 1.8f);
    h.setF32(headerVersion, 1.8f);
    h.setI32(headerSizeField, ABFFileHeader::size);
    h.setI16(operationMode, modeGapFree);
    h.setI16(fileType, 1);
    // Counted in 512-byte blocks: the samples start at byte 12 * 512 = 6144.
    h.setI32(dataSectionPtr, 12);
    h.setI16(adcNumChannels, 1);
    h.setF32(adcSampleInterval, 100.0f);
    h.setI32(numSamplesPerEpisode, 512);
    h.setI32(preTriggerSamples, 16);
    h.setI32(episodesPerRun, 1);
    for (int at : {198, 200, 202, 204, 206})
        h.setI16(at, 1);
    h.setI32(214, 10);
    h.setI32(218, 16384);
    h.setI16(230, 1);
    h.setF32(234, 1.0f);
    h.setI32(238, 5);
    h.setF32(adcRange, 10.24f);
    h.setF32(248, 10.24f);
    h.setI32(adcResolution, 32768);
    h.setI32(256, 32768);
    h.setI16(260, 2);
    h.setChars(294, 16, "");
    for (int i = 0; i < 16; ++i) {
        h.setI16(adcPtoLChannelMap + 2 * i, std::int16_t(i));
        // Only the first entry names a channel, in line with the channel count of 1 above; the
        // other fifteen hold -1.
        h.setI16(adcSamplingSeq + 2 * i, i == 0 ? 0 : -1);
        h.setChars(adcUnits + 8 * i, 8, "pA");
        h.setF32(730 + 4 * i, 1.0f);
        h.setF32(794 + 4 * i, 1.0f);
        h.setF32(instrumentScaleFactor + 4 * i, 0.1f);
        h.setF32(signalGain + 4 * i, 1.0f);
        h.setF32(1178 + 4 * i, 100000.0f);
        h.setF32(telegraphAdditGain + 4 * i, 1.0f);
        h.setF32(4640 + 4 * i, 100000.0f);
        h.setF32(5934 + 4 * i, 100000.0f);
    }
    putDefaultNames(h, adcChannelName, 10, 16, "AI #%-8d");
    putDefaultNames(h, 1306, 10, 4, "AO #%-8d");
    for (int i = 0; i < 4; ++i) {
        h.setChars(1346 + 8 * i, 8, "mV");
        h.setF32(1378 + 4 * i, 20.0f);
        h.setF32(2074 + 4 * i, 1.0f);
    }
    h.setChars(1764, 80, "");
    h.setF32(1882, 100.0f);
    h.setF32(1886, -100.0f);
    h.setF32(1894, 1.0f);
    h.setF32(1902, 1.0f);
    h.setChars(1910, 2, "+");
    h.setChars(1912, 8, "");
    h.setI16(1938, 2);
    for (int at : {1972, 1974, 1976, 1978})
        h.setI16(at, 1);
    h.setI16(1980, 64);
    h.setI32(1982, 1);
    h.setF32(2022, 0.1f);
    h.setI16(2028, -1);
    h.setI16(2032, 2);
    h.setI16(2688, 1);
    h.setF32(2708, 1.0f);
    h.setF32(2712, 1.0f);
    h.setChars(2736, 512, "");
    h.setChars(3376, 1024, "");
    h.setI16(4460, 1);
    h.setI16(4462, 1);
    h.setI16(4832, 1);
    h.setChars(5154, 128, "");
    h.setI16(5414, 1);
    h.setI16(5420, 1);
    h.setI16(5424, -3);
    for (int r = 0; r < 8; ++r) {
        h.setI32(5434 + 4 * r, 3);
        h.setI16(5530 + 2 * r, 10);
        h.setI16(5546 + 2 * r, 90);
        h.setI16(5562 + 2 * r, 10);
        h.setI16(5578 + 2 * r, 90);
        h.setI16(5626 + 2 * r, -2);
    }
    // Copies five characters and the terminating NUL directly, so the bytes after them keep the
    // zeros of the fill.
    std::memcpy(h.bytes.data() + 5836, "IN #0", 6);
    std::memcpy(h.bytes.data() + 5846, "IN #1", 6);
}

void abfSetAdcUnits(ABFFileHeader& h, int channel, const char* text)
{
    // A channel outside 0 to 15 is ignored without notice, as writing it would hit neighbouring
    // fields.
    if (channel >= 0 && channel < 16)
        h.setChars(adcUnits + 8 * channel, 8, text);
}

// Outside episodic mode, or with no second interval, just the first interval is set. Otherwise
// both are scaled: 100 and 400 with 50 given have a factor of 50 / 100 = 0.5 and become 50 and
// 200. If the smaller one is 0, the factor is 1 and both stay as they are.
void abfSetSampleInterval(ABFFileHeader& h, float microseconds)
{
    const float second = h.f32(adcSecondSampleInterval);
    if (h.i16(operationMode) != modeEpisodic || second == 0) {
        h.setF32(adcSampleInterval, microseconds);
        return;
    }
    // Both intervals keep their ratio; the smaller becomes the one given.
    const float first = h.f32(adcSampleInterval);
    const float smaller = std::min(first, second);
    const float factor = smaller != 0 ? microseconds / smaller : 1.0f;
    h.setF32(adcSampleInterval, first * factor);
    h.setF32(adcSecondSampleInterval, second * factor);
}

bool abfIsCurrentHeader(const ABFFileHeader& h)
{
    // The signature, version and size must all agree. The version is compared with a small
    // tolerance because it is stored as a 32-bit float.
    return h.chars(fileSignature, 4) == "ABF " && std::fabs(h.f32(headerVersion) - 1.8f) < 1e-4f &&
           h.i32(headerSizeField) == ABFFileHeader::size;
}

// Makes a header of the current layout from either kind. out and in may be the same object. A
// current header is passed on unchanged.
void abfPromoteHeader(ABFFileHeader& out, const ABFFileHeader& in)
{
    if (&out != &in)
        out = in;
    if (abfIsCurrentHeader(in))
        return;
    // Bytes past the old size have no meaning in an old header, so they are cleared before the
    // fields that live there are set.
    std::fill(out.bytes.begin() + ABFFileHeader::oldSize, out.bytes.end(), std::uint8_t(0));
    out.setF32(headerVersion, 1.8f);
    out.setI32(headerSizeField, ABFFileHeader::size);
    // The single waveform of the old layout becomes waveform 0.
    out.setI32(dacFilePtr, in.i32(dacFilePtrOld));
    out.setI32(dacFileNumEpisodes, in.i32(dacFileNumEpisodesOld));
}

// A current header keeps its size and version here; only the values of waveform 0 are copied back
// to their old places. A header of the old layout is stamped 1.5 with the old size.
void abfDemoteHeader(ABFFileHeader& out, const ABFFileHeader& in)
{
    if (&out != &in)
        out = in;
    if (!abfIsCurrentHeader(in)) {
        std::fill(out.bytes.begin() + ABFFileHeader::oldSize, out.bytes.end(), std::uint8_t(0));
        out.setF32(fileVersion, 1.5f);
        out.setF32(headerVersion, 1.5f);
        out.setI32(headerSizeField, ABFFileHeader::oldSize);
    }
    out.setI32(dacFilePtrOld, in.i32(dacFilePtr));
    out.setI32(dacFileNumEpisodesOld, in.i32(dacFileNumEpisodes));
}

bool abfWriteHeader(win32FileT& file, ABFFileHeader& h, int* error)
{
    ABFFileHeader w;
    abfPromoteHeader(w, h);
    w.setChars(fileSignature, 4, "ABF ");
    w.setF32(fileVersion, 1.8f);
    w.setF32(headerVersion, 1.8f);
    w.setI16(fileType, 1);
    w.setI16(msBinFormat, 0);
    // The header must not run into the samples. With the data section at block 4, at most 2048
    // bytes are declared and written.
    if (const std::int32_t ptr = w.i32(dataSectionPtr); ptr > 0)
        w.setI32(headerSizeField, std::min<std::int32_t>(w.i32(headerSizeField), 512 * ptr));
    // The caller's header takes the normalised values even if the write below fails.
    h = w;
    // The size comes from the header itself, so it is bounded to keep the write inside the byte
    // array.
    const std::int32_t n = std::clamp<std::int32_t>(w.i32(headerSizeField), 0, ABFFileHeader::size);
    std::uint32_t written = 0;
    if (!file.seek(0, FILE_BEGIN, nullptr) || !file.write(w.bytes.data(), std::uint32_t(n), &written) ||
        written != std::uint32_t(n))
        return fail(error, headerWriteFailed);
    return true;
}

// ---------------------------------------------------------------- writing

bool abfWriteOpen(const char* path, int* handle, unsigned flags, ABFFileHeader& h, int* error)
{
    abfInitFileTable();
    if (handle)
        *handle = -1;
    int slot = 0;
    // Takes the lowest free slot, so handles are used again after a close.
    while (slot < maxFiles && fileTable[slot])
        ++slot;
    if (slot == maxFiles)
        return fail(error, tooManyFiles);
    fileTable[slot].reset(new (std::nothrow) AbfFileDescriptor);
    if (!fileTable[slot])
        return fail(error, tempFileFailed);
    AbfFileDescriptor& d = *fileTable[slot];
    if (handle)
        *handle = slot;
    // Written under a fresh name beside the chosen file (where a link of that
    // name leads); renamed over it when finished.
    d.finalPath = path ? path : "";
    std::string temp;
    const int fd = d.finalPath.empty() ? -1 : kv::createTemporaryBeside(d.finalPath, temp);
    if (fd < 0)
        return fail(error, errno == EMFILE || errno == ENFILE ? systemFilesExhausted : openFailed);
    ::close(fd);
    d.tempPath = temp;
    d.sidecar = kv::forks::sidecarPath(temp);
    // The descriptor from createTemporaryBeside only served to make the name, and it is closed by
    // now. All writing goes through this file object.
    if (!d.file.create(temp.c_str(), false, FILE_ATTRIBUTE_NORMAL))
        return fail(error, d.file.lastError() == 4 ? systemFilesExhausted : openFailed);
    d.flags = modeWrite;
    if (!d.synch.create())
        return fail(error, tempFileFailed);
    // Works on a copy, so the caller's header changes only after everything has succeeded.
    ABFFileHeader w = h;
    w.setI32(dataSectionPtr, 12);
    w.setI16(numPointsIgnored, 0);
    // A header taken over from another recording may still point to that file's sections. Left in
    // place, such pointers would also make abfUpdateHeader return without finishing this file.
    for (int at : clearedAtOpening)
        w.setI32(at, 0);
    if (flags & flagParamFile)
        d.flags |= modeParamFile;
    if (!abfWriteHeader(d.file, w, error)) {
        fileTable[slot].reset();  // closes and removes the temporary file
        if (handle)
            *handle = -1;
        // The slot is already free here, and the caller sees diskFull in place of the code set by
        // abfWriteHeader.
        return fail(error, diskFull);
    }
    h = w;
    return true;
}

// Appends one buffer of count samples and decides whether it starts a new synch entry, lengthens
// the last one or needs no entry at all. startTime is in synch time units. The totals are put into
// the caller's header in memory; the header on disk is not touched.
bool abfMultiplexWrite(int handle, ABFFileHeader& h, unsigned flags, const void* buffer, std::uint32_t startTime,
                       std::uint32_t count, int* error)
{
    AbfFileDescriptor* d = descriptor(handle, error);
    if (!d)
        return false;
    if ((d->flags & modeParamFile) || (d->flags & modeRead))
        return fail(error, noWriteAccess);
    const int size = sampleSize(h);
    // The byte count must fit in 32 bits, since that is what the file write takes. The product is
    // formed in 64 bits so that the test itself cannot overflow.
    if (std::uint64_t(count) * std::uint64_t(size) > 0xFFFFFFFFull ||
        !writeAtEnd(*d, buffer, std::uint32_t(std::uint64_t(count) * std::uint64_t(size))))
        return fail(error, diskFull);
    bool newEntry = d->synch.count() == 0 || !(flags & flagAppend);
    bool record = true;
    if (h.i16(operationMode) == modeGapFree) {
        const int channels = std::max<int>(1, h.i16(adcNumChannels));
        // Rounds the time of one pass over all channels to a tenth, then divides it again. Three
        // channels at 33.33 take 99.99, which becomes 100.0, so the interval used is 33.3333.
        const double interval =
            std::round(double(channels) * h.f32(adcSampleInterval) * 10.0) / (double(channels) * 10.0);
        // Without a synch time unit, start times count samples.
        const double unit = h.f32(synchTimeUnit) > 0 ? h.f32(synchTimeUnit) : interval;
        // Turns a start time into a sample number: time 200 in units of 10 at an interval of 100
        // is sample 20. An interval of 0 gives 0 and avoids the division.
        auto toIndex = [&](double t) { return interval > 0 ? std::llround(t * unit / interval) : 0ll; };
        const long long expected = toIndex(startTime);
        if (d->synch.count() == 0) {
            // As long as gap-free data arrives without a gap, no synch array is built and the
            // whole recording is one episode. The samples written so far reach the expected start,
            // as with a first buffer at time 0.
            if (d->samples >= expected) {
                record = false;
                d->episodes = 1;
            } else if (d->samples > 0) {
                // The first gap: everything written before it becomes one entry, from time 0 at
                // offset 0. With 2000 samples on file and a buffer that starts at sample 2500,
                // this records {0, 2000, 0}, and the buffer then gets the second entry.
                if (!d->synch.put({0, std::int32_t(d->samples), 0}))
                    return fail(error, tempFileFailed);
                d->episodes = 1;
            }
        } else if (toIndex(d->synch.last().start) + d->synch.last().length >= expected) {
            // The buffer joins the last entry without a gap, so that entry grows even when
            // flagAppend is not set. An entry from sample 2500 with length 500 reaches 3000, where
            // the next buffer is expected.
            newEntry = false;
        }
    }
    if (record) {
        if (newEntry) {
            if (!d->synch.put({std::int32_t(startTime), std::int32_t(count), std::int32_t(d->samples * size)}))
                return fail(error, tempFileFailed);
            ++d->episodes;
        } else {
            d->synch.extendLast(std::int32_t(count));
        }
    }
    // Must follow the put above, whose offset is the number of samples written before this buffer.
    d->samples += count;
    h.setI32(actualAcqLength, std::int32_t(d->samples));
    h.setI32(actualEpisodes, std::int32_t(d->episodes));
    return true;
}

bool abfUpdateHeader(int handle, ABFFileHeader& h, int* error)
{
    AbfFileDescriptor* d = descriptor(handle, error);
    if (!d)
        return false;
    if (d->flags & modeRead)
        return fail(error, noWriteAccess);
    ABFFileHeader w = h;
    // The samples are counted from the file size, which sections after the data would falsify. A
    // header that already points to one is therefore left as it is, and a repeated call does not
    // add a second synch array.
    for (int at : {synchArrayPtr, tagSectionPtr, voiceTagPtr, annotationSectionPtr, deltaArrayPtr})
        if (w.i32(at) != 0)
            return true;
    const std::uint32_t sizeBefore = d->file.size();
    // Taken before anything is appended. With data from block 12, 2-byte samples and a file of
    // 26144 bytes, this gives (26144 - 6144) / 2 = 10000.
    const std::int64_t samples = (std::int64_t(sizeBefore) - 512 * std::int64_t(w.i32(dataSectionPtr))) / sampleSize(w);
    const std::int32_t perEpisode = w.i32(numSamplesPerEpisode);
    if (d->synch.count() > 0) {
        if (!d->synch.finishWriting())
            return fail(error, tempFileFailed);
        if (!(d->flags & modeParamFile)) {
            std::int32_t block = 0, written = 0;
            if (!writeSynchSection(*d, w, samples, block, written)) {
                // Cuts back to the size before the call, which also removes the padding added to
                // reach a block boundary.
                d->file.seek(sizeBefore, FILE_BEGIN, nullptr);
                d->file.setEndOfFile();
                return fail(error, diskFull);
            }
            w.setI32(synchArrayPtr, block);
            w.setI32(synchArraySize, written);
            // Counts the entries that were kept, so an entry whose samples are incomplete is not
            // reported as an episode.
            w.setI32(actualEpisodes, written);
            w.setI32(actualAcqLength, std::int32_t(samples));
        }
    } else if (w.i16(operationMode) == modeEpisodic) {
        // Only whole episodes count: 10000 samples at 512 each make 19 episodes, and the length is
        // reported as 19 * 512 = 9728.
        const std::int64_t episodes = perEpisode > 0 ? samples / perEpisode : 0;
        w.setI32(actualEpisodes, std::int32_t(episodes));
        w.setI32(actualAcqLength, std::int32_t(episodes * perEpisode));
    } else if (w.i16(operationMode) == modeGapFree) {
        w.setI32(episodesPerRun, 1);
        w.setI32(runsPerTrial, 1);
        w.setI32(actualAcqLength, std::int32_t(samples));
        // A header without an episode length counts the data as one episode.
        const std::int64_t episodes =
            perEpisode > 0 ? (samples + perEpisode - 1) / perEpisode : (samples > 0 ? 1 : 0);
        // Here a partly filled last episode counts as well: 10000 samples at 512 each give 20.
        w.setI32(actualEpisodes, std::int32_t(episodes));
    }
    // The fields the acquisition may have changed on disk come from there.
    static constexpr std::pair<int, int> fromDisk[] = {
        {dacHoldingLevel, 16}, {digitalHolding, 2}, {triggerThreshold, 4}, {preTriggerSamples, 4},
        {telegraphAdditGain, 64}};
    ABFFileHeader disk;
    const std::uint32_t n = abfIsCurrentHeader(w) ? ABFFileHeader::size : ABFFileHeader::oldSize;
    ABFFileHeader finished = w;
    // Failing to read the old header does not stop the update. The code is noted in lastError, and
    // the caller's own values are written for these fields.
    if (!d->file.seek(0, FILE_BEGIN, nullptr) || !d->file.read(disk.bytes.data(), n, nullptr))
        d->lastError = headerReadFailed;
    else
        for (auto [at, bytes] : fromDisk)
            std::memcpy(finished.bytes.data() + at, disk.bytes.data() + at, std::size_t(bytes));
    if (!abfWriteHeader(d->file, finished, error))
        return fail(error, diskFull);
    // Set only once the final header is on disk; this is what lets abfClose rename the file.
    d->finished = true;
    // The values from disk go into the file alone. The caller gets its own values for these fields
    // back, together with the other changes made here.
    for (auto [at, bytes] : fromDisk)
        std::memcpy(finished.bytes.data() + at, w.bytes.data() + at, std::size_t(bytes));
    h = finished;
    return true;
}
