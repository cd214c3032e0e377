// Opening and reloading an image from its own data file, the settings kept
// while moving between the records of a file, and the data browser's summary.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "foundation/fileT.h"
#include "image/document/BioImage.h"
#include "image/document/ImageOptions.h"
#include "image/document/headerBytes.h"
#include "platform/dispatch.h"
#include "platform/byteOrder.h"
#include "platform/status.h"

namespace {

// Opens an image record from its data file, reloads it with chosen settings carried over and
// builds the byte summary for the data browser. A reload runs in a fixed order: settings are put
// aside, the record is loaded, the settings are laid over it and the window is refreshed. The bits
// of globalKeepOptions choose what is carried over, and bitKeepAll, tested here, stands for the
// other bits too wherever keeps() is asked. describeForBrowser leaves the frame times open, and a
// later reload fills them in.
bool keepAll() { return BioImage::globalKeepOptions & ImageOptions::bitKeepAll; }
bool keeps(std::uint16_t bit) { return keepAll() || (BioImage::globalKeepOptions & bit); }

// Compares the last four characters without regard to ASCII case, so scan.dtf passes. A name
// shorter than four characters can't match.
bool hasImageExtension(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return ext == ".DTF" || ext == ".DTS";
}

// The most frames a record of the file at the location can describe: the
// most compact stored form takes at least a bit for each 16-bit value, so at
// most 16 frames of a byte each fit in a byte of the record (its stated size,
// within what the file holds after the record's start). A header that comes
// from no file describes an image in memory and is not bounded here.
std::int64_t maxFramesInRecord(const ElOpInfo& location, std::uint32_t recordSize)
{
    constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();
    std::error_code ec;
    if (!location.file.hasLocation() || !std::filesystem::exists(location.file.path(), ec))
        return unbounded;
    const std::uintmax_t fileSize = std::filesystem::file_size(location.file.path(), ec);
    // A record that starts at or beyond the end of the file can hold no frames.
    if (ec || location.value < 0 || fileSize <= std::uintmax_t(location.value))
        return 0;
    std::uint64_t bytes = std::uint64_t(fileSize - std::uintmax_t(location.value));
    if (recordSize > 0)
        bytes = std::min<std::uint64_t>(bytes, recordSize);
    // The cap keeps the product within 64 bits: 2^58 bytes times 16 is 2^62. A record stated as
    // 1000 bytes with 600 left in the file allows 9600 frames.
    return bytes > (std::uint64_t(1) << 58) ? std::int64_t(1) << 62 : std::int64_t(bytes) * 16;
}

} // namespace

// Accepts a file by its Finder type or, failing that, by its extension. Without load the record is
// read but nothing is displayed.
int BioImage::openDataFile(const ElOpInfo& location, bool load, bool bringForward)
{
    setFile(location.file);
    FSRefT ref;
    std::uint8_t finder[16] = {};
    // If the Finder information can't be read, the file merely counts as untyped and the extension
    // decides.
    const bool typed = makeFSRef(location.file.path(), ref) == 0 && getFinderInfo(ref, finder, nullptr, nullptr) == 0 &&
                       std::memcmp(finder, "kvBI", 4) == 0;
    if (!typed && !hasImageExtension(location.file.name()))
        return kStatusNotSupported;
    sourceFormat = 0;
    isElopFormatFile_ = true;
    setFile(location.file);
    fpos = location.value;
    header_overwritable = false;
    if (!load)
        return loadRecord(1, 0, false);
    int st = reloadFromFile(1, 0, 0, bringForward);
    // The second mode is tried just for a record at the very start of the file, and its status
    // then replaces the first.
    if (st != 0 && location.value == 0)
        st = reloadFromFile(2, 0, 0, bringForward);
    return st;
}

// Returns 0 or the status of the step that failed. The steps depend on their order: loading
// overwrites the parameters, so saving back and putting aside come before it and restoring comes
// after.
int BioImage::reloadFromFile(int mode, std::int64_t step, int keep, int show)
{
    if (ImageOptions::saveBackParameters)
        saveBackHeader(false);
    reloading = 1;
    keepOnReload = keep ? 1 : 0;
    floatFrame.allocate(0, false);
    bufferSet.setChangedFlags();
    // The exits below go through this so that reloading is cleared; a new early return has to use
    // it too.
    auto finish = [this](int st) {
        reloading = 0;
        return st;
    };
    if (int st = keepParamsBeforeReload())
        return finish(st);
    // Taken before loading, so that a failed move to another record can return to this place.
    const std::int64_t position = fpos;
    if (int st = loadRecord(mode, int(step), false)) {
        if (keep) {
            // back to the record shown before; the result is the failure
            fpos = position;
            header_overwritable = false;
            loadRecord(1, 0, false);
        }
        return finish(st);
    }
    if (int st = restoreParamsAfterReload())
        return finish(st);
    adoptDependantParams();
    if (keep && keepsParamsOnReload())
        saveBackHeaderNeeded_ = true;
    const int st = openAndDisplay(show != 0);
    keptMasks.clear();
    // Fills in the times that describeForBrowser left open, once the loaded record can supply
    // them.
    if (SeglistRec* rec = currentSeglistRec(false)) {
        std::vector<std::uint8_t>& b = rec->bytes;
        std::int64_t frames = 0;
        if (b.size() >= std::size_t(browserSummaryHead))
            std::memcpy(&frames, b.data(), 8);
        // The entry is used when its frame count matches the image, its bytes cover all frames and
        // byte 42 shows that the times are not yet filled in.
        if (frames > 0 && frames == frameCount_ && b.size() >= std::size_t(browserSummaryHead + 8 * frames) &&
            b[42] == 0) {
            for (std::int64_t i = 0; i < frames; ++i) {
                const float t = float(timeOfFrame(i));
                // Each frame has 8 bytes after the head, and the time is a float in the last 4 of
                // them.
                std::memcpy(b.data() + browserSummaryHead + 8 * i + 4, &t, 4);
            }
            b[42] = 1;
        }
    }
    return finish(st);
}

// Channel 0 is selected even when nothing is kept. The copies made here are read back by
// restoreParamsAfterReload under the same option tests, so the two must stay in step.
int BioImage::keepParamsBeforeReload()
{
    selectDisplayChannel(0);
    if (!globalKeepOnReload || !keepOnReload)
        return 0;
    // The second argument sets the byte order and must match the true given to the reader of
    // keptHeader later.
    packImageHeader(keptHeader, true);
    if (keeps(ImageOptions::bitKeepDisplayRange))
        for (int i = 0; i < maxChannels; ++i)
            modeRanges[i] = displayRanges[i];
    // Cleared before the option test, so masks from an earlier reload can't be restored by
    // mistake.
    keptMasks.clear();
    if (keeps(ImageOptions::bitKeepMask))
        for (std::int64_t i = 0; i < pixelMasks.count(); ++i)
            keptMasks.appendCopy(*pixelMasks.at(i));
    if (keeps(ImageOptions::bitKeepBackground)) {
        keptBackground[0] = fixedBackgroundOn;
        keptBackground[1] = (expFlags & expLastRoiBackground) ? 1 : 0;
    }
    return 0;
}

// Lays the kept settings over the loaded record. The whole header comes first, since the narrower
// steps after it refine its result.
int BioImage::restoreParamsAfterReload()
{
    if (globalKeepOnReload && keepOnReload) {
        const headerBytes::Reader kept{keptHeader, true};
        if (keepAll()) {
            char linked[11];
            // The linked id belongs to the record just loaded, so it is held aside while the kept
            // header is unpacked over everything.
            std::memcpy(linked, linkedAdId_, 11);
            unpackImageHeader(keptHeader, true, true);
            std::memcpy(linkedAdId_, linked, 11);
        }
        if (keeps(ImageOptions::bitKeepDisplayRange)) {
            unpackDisplayModeFlags(keptHeader, true);
            for (int i = 0; i < maxChannels; ++i)
                displayRanges[i] = modeRanges[i];
            refreshDisplayRecord();
        }
        // Left out with keepAll, which has already unpacked the whole kept header.
        if (!keepAll() && (globalKeepOptions & ImageOptions::bitKeepWindowPosition)) {
            const int top = kept.i16(222), left = kept.i16(224), bottom = kept.i16(226), right = kept.i16(228);
            // The edges may be stored in either order: left 300 and right 100 give x = 100 and a
            // width of 200.
            windowFrame = rectT<double>(std::min(left, right), std::min(top, bottom), std::abs(left - right),
                                        std::abs(top - bottom));
            scrollOrigin[0] = kept.i16(266);
            scrollOrigin[1] = kept.i16(268);
        }
        if (keeps(ImageOptions::bitKeepMask) && keptMasks.count() > 0 && keptMasks.at(0)->count() > 0) {
            // Masks fit only the sub-image layout they were drawn on.
            const std::int32_t n = kept.i32(32);
            // Count and binning must match, then the rectangles of up to seven sub-images, 8 bytes
            // apiece from offset 36; sub-image 2 is at 52.
            bool same = subImageCount() == n && binning.x == kept.i16(28) && binning.y == kept.i16(30);
            for (std::int32_t i = 0; same && i < n && i < 7; ++i) {
                const rectT<int> r = subRect(i);
                const int at = 36 + 8 * i;
                same = r.top() == kept.i16(at) && r.left() == kept.i16(at + 2) && r.bottom() == kept.i16(at + 4) &&
                       r.right() == kept.i16(at + 6);
            }
            if (same) {
                pixelMasks.clear();
                for (std::int64_t i = 0; i < keptMasks.count(); ++i)
                    pixelMasks.appendCopy(*keptMasks.at(i));
                validateFrameMasks(*this);
            }
        }
        if (keeps(ImageOptions::bitKeepBackground)) {
            unpackFixedBackground(keptHeader, true);
            // The flags follow the unpacking so that the values put aside have the last word.
            setLastRoiBackground(keptBackground[1] != 0);
            fixedBackgroundOn = keptBackground[0];
            // A fixed background excludes the other two kinds, so both are switched off.
            if (fixedBackgroundOn == 1) {
                frameBackgroundOn = 0;
                expFlags &= ~expLastRoiBackground;
            }
        }
    }
    // The loaded record may have fewer frames than the one shown before.
    if (currentFrame >= frameCount_)
        setCurrentFrame(0, false);
    return 0;
}

int BioImage::openAndDisplay(bool bringForward)
{
    title = datafile.name();
    // Where a user interface is installed the image opens (or refreshes) its window,
    // titled with the data file's name; tests and batch runs have none, and only the
    // redraw below applies to them.
    if (makeImageWindowController || hasController()) {
        int st = 0;
        const std::string shownName = title;
        auto open = [&] {
            kv::host::Window* w = window();
            // A window that is already visible stays shown even when bringForward is false.
            const bool show = bringForward || (w && w->isVisible());
            st = openImageWindow(show, &shownName, nullptr, hasController(), 0, true);
        };
        // The lambda uses st and shownName by reference, so it must finish before the status is
        // tested; off the main thread a synchronous call ensures this.
        if (kv::dispatch::isMainThread())
            open();
        else
            kv::dispatch::sync(open);
        if (st != 0)
            return st;
    }
    needsRender = 1;
    setNeedsDisplayInRect(nullptr);
    if (currentFrame >= frameCount_)
        setCurrentFrame(0, false);
    return 0;
}

// Writes a head with counts, duration and linked id, then 8 bytes for each listed frame. The
// return value is the status of makeSeglistEntry, not of the unpacking.
int BioImage::describeForBrowser(SeglistRec& entry, const ElOpInfo& location, const std::uint8_t* header)
{
    ElOpInfo copy = location;
    const int result = ElOp::makeSeglistEntry(entry, copy, header);
    // The header is unpacked into a temporary image so that this one keeps its state. If that
    // fails, this image is described instead.
    BioImage probe(1);
    const BioImage* described = &probe;
    probe.is_old_version = false;
    if (probe.unpackHeader(header) != 0)
        described = this;
    const std::int64_t F = described->frameCount_;
    // Per-frame entries only for as many frames as the record can hold.
    const std::int64_t listed =
        described == &probe && F > maxFramesInRecord(location, entry.recordSize) ? 0 : std::max<std::int64_t>(F, 0);
    // Three listed frames need the head plus 24 bytes. Zero filling also leaves byte 42 at 0,
    // which marks the times as open. A frame count beyond the bound is still stored in the head,
    // but without entries.
    entry.bytes.assign(std::size_t(browserSummaryHead + 8 * listed), 0);
    std::uint8_t* b = entry.bytes.data();
    kv::storeLE64(b, std::uint64_t(F));
    kv::storeLE64(b + 8, std::uint64_t(described->wavelengthCount));
    kv::storeLE64(b + 16, std::uint64_t(described->subImageCount()));
    kv::storeLE64(b + 24, std::uint64_t(described->planeCount));
    double duration = F > 0 ? described->timeOfFrame(F - 1) / 1000.0 : 0.0;
    // Written as a negation so that a NaN also takes the estimate. 100 frames at an interval of 20
    // units of 1 ms give 2 seconds.
    if (!(duration > 0)) {
        auto [first, end] = described->dataFrameRange();
        duration = described->timeUnitMs() * double(described->frameIntervalOrExposure()) * double(end - first) / 1000.0;
    }
    std::memcpy(b + 32, &duration, 8);
    std::memcpy(b + 43, described->linkedAdId_, 10);
    // Per-frame entries from this image's own record when it has them.
    const SeglistRec* own = currentSeglistRec(true);
    std::int64_t ownFrames = 0;
    // The entry being filled can't serve as its own source, because its old bytes were replaced
    // above.
    if (own && own != &entry && own->bytes.size() >= std::size_t(browserSummaryHead))
        std::memcpy(&ownFrames, own->bytes.data(), 8);
    // The stored count is checked against the bytes really present before it is used, and the copy
    // stops at the shorter of the two lists.
    const std::int64_t copied =
        own && ownFrames > 0 && ownFrames <= std::int64_t(own->bytes.size() - browserSummaryHead) / 8
            ? std::min(ownFrames, listed)
            : 0;
    for (std::int64_t i = 0; i < listed; ++i) {
        std::uint8_t* e = b + browserSummaryHead + 8 * i;
        if (i < copied) {
            std::memcpy(e, own->bytes.data() + browserSummaryHead + 8 * i, 8);
        } else {
            // A time of -1 marks a frame whose time is unknown; the first 4 bytes of its entry
            // stay zero.
            const float none = -1.0f;
            std::memcpy(e + 4, &none, 4);
        }
    }
    return result;
}
