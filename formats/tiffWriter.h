#pragma once
// The TIFF writer: little-endian, uncompressed, one strip per page, one page
// per written frame, each page's directory built in memory as a list of
// entries, sorted by tag and written after the page's data.
//
// exportTiff writes the first channel (or the colour image) to the target and
// every further grey channel to "<name>_F<k>.tif" beside it; writeTiffFile
// writes one file. writeTiffStack writes an ImageJ hyperstack: every frame,
// slice and channel as pages of one file, channel fastest, each page carrying
// the hyperstack description.
//
// Every file is written to a temporary file beside its target and replaces the
// target only when complete: a failed or cancelled export leaves no partial
// file and an existing file whole.
#include <cstdint>
#include <string>
#include <vector>

#include "containers/refsT.h"
#include "platform/status.h"

class BioImage;
class fileT;

namespace kv_tiff {

// One directory entry in the form it is written (12 bytes, little-endian).
struct Entry_ {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;   // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
    std::uint32_t count = 0;
    std::uint32_t value = 0;  // the value when it fits (a SHORT in the low half), else the offset of the values
};

// The entries of one page; each is allocated on its own and owned by the list.
class Entries : public refsT<Entry_> {
public:
    Entries() : refsT<Entry_>(0, 100) {}
    // Adds an entry; false when it cannot be allocated.
    bool add(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value);
    // Orders the entries by ascending tag.
    void sortByTag();
    // The directory: entry count, entries, and a next-directory offset of 0.
    std::vector<std::uint8_t> directoryBytes() const;
};

// -1 when the first entry's tag is smaller, else 1.
int compareEntries(const Entry_* a, const Entry_* b);

// The date text of a frame ("YYYY:MM:DD hh:mm:ss", local time of the image's
// start time plus the frame's time offset) and its milliseconds as three digits.
struct FrameDate {
    char dateTime[20] = {};
    char subSec[4] = {};
};
FrameDate frameDate(const BioImage& img, std::int64_t frame);

// Appends the pages of one file: the header first, then each page's data and
// directory at the end of the file, each directory linked from the previous one.
class PageWriter {
public:
    explicit PageWriter(fileT& file) : file_(file) {}
    kvStatus writeHeader();
    // Writes n bytes at the end of the file; offset gets where they start. An
    // odd count is followed by one zero byte when pad is set.
    kvStatus append(const void* bytes, std::int64_t n, std::uint32_t& offset, bool pad = false);
    // Keeps n bytes at the end of the file for data written later with writeAt;
    // answers where they start.
    std::int64_t reserve(std::int64_t n);
    kvStatus writeAt(std::int64_t offset, const void* bytes, std::int64_t n);
    // Sorts the entries, writes the directory and links it from the previous page.
    kvStatus finishPage(Entries& entries);

private:
    fileT& file_;
    std::int64_t end_ = 0;
    std::int64_t link_ = 4;
};

// Output format codes and their script names ("native" ... "gray 32 float").
enum TiffFormat : int { tiffNative = 0, tiffGray8, tiffIndex8, tiffGray16, tiffColor8, tiffColor16, tiffGray32Float };
// The code of a script format name; -1 for a name that is none of them.
int tiffFormatOfName(const std::string& name);

} // namespace kv_tiff

// Writes frames first .. last (segmentCount n >= 1: n whole segments) in the
// format, every plane of a frame a page of its own (plane order inside frame
// order; with allPlanes off only the shown plane); the names of the written files (empty when the first one failed).
// status, when given, gets the status of the first file that failed (0 when
// every file was written).
std::vector<std::string> exportTiff(BioImage& img, fileT& target, int format, std::int64_t firstFrame,
                                    std::int64_t lastFrame, int segmentCount, std::uint32_t creator,
                                    bool rgbFromChannelData, bool modification, int* status = nullptr,
                                    bool allPlanes = true);
// The channel files exportTiff writes beside the file at path: for every
// channel from the second on, "<name>_F<k>.tif" in the same folder; none for a
// computed display or a colour format.
std::vector<std::string> tiffChannelFilePaths(const BioImage& img, const std::string& path, int format);
// Writes one channel (or, computed, the image of the computed display mode) to
// one file, every plane of each frame (allPlanes off: the shown plane); the
// window's frame and plane are given back, drawn again, when it ends: 0, a file error, the allocation error, 257 cancelled, 266 for an
// image too large for a TIFF file, 270 for a format code outside 0 .. 6.
int writeTiffFile(BioImage& img, int channel, bool computed, fileT& target, int format, std::int64_t firstFrame,
                  std::int64_t lastFrame, int segmentCount, std::uint32_t creator, bool rgbFromChannelData,
                  bool modification, bool allPlanes = true);

// The ImageJ version the hyperstack description names: the oldest one whose
// hyperstack keys it uses, as tifffile writes it.
inline constexpr const char* kImageJDescriptionVersion = "1.11a";
// The hyperstack description of an image with these counts; a frame interval
// (seconds) or a spacing (µm) of 0 or less is not known and left out.
std::string imageJHyperstackDescription(std::int64_t channels, std::int64_t slices, std::int64_t frames,
                                        double frameInterval, double spacing);
// Whether a TIFF description is an ImageJ hyperstack description: both the
// "ImageJ=" form and the older "[ImageJ=" form that the program once wrote.
bool isImageJHyperstackDescription(const std::string& description);
// Writes every frame (first .. last of the current segment, or segmentCount
// whole segments), slice and channel as one ImageJ hyperstack TIFF. 0, a file
// error, 256, 257 cancelled, or 266 with a stored message.
int writeTiffStack(BioImage& img, fileT& target, std::int64_t firstFrame, std::int64_t lastFrame, int segmentCount,
                   bool modification);
