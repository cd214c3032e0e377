#pragma once
// The one interface between the EEG viewer and its readers: a reader holds the
// recording's channels (index 0 drawn at the top) and annotations; a channel
// answers its sample count and interval and hands out blocks of sample values.
// The viewer scales the values only by the reader's yrange and its sliders.
//
// Threads: a reader is opened on the main thread and afterwards only read. The
// trace view asks several channels at once from worker threads (one channel per
// thread): sampleN, sec2idx and readDataAt change no shared state.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "platform/status.h"

struct EEGAnnotation {
    // EDF+: seconds from the start of the recording; Nihon Kohden logs: the
    // clock time of day in seconds.
    double onsetSec = 0;
    double durationSec = 0;  // 0 where the file gives none (the EDF reader carries EDF+'s)
    std::string text;
};

class EEGChannelProtocol {
public:
    virtual ~EEGChannelProtocol() = default;
    virtual std::int64_t sampleN() const = 0;
    virtual double sampleSec() const = 0;
    // The sample index at a time, cut toward zero; not clamped.
    virtual std::int64_t sec2idx(double seconds) const = 0;
    // The name shown beside the trace; none or empty for no name.
    virtual std::optional<std::string> label() const = 0;
    virtual vec2<int> digRange() const = 0;
    virtual vec2<double> physRange() const = 0;
    virtual std::optional<std::string> unit() const = 0;
    // Resizes buf to n values and fills value k with sample start + k. The
    // caller keeps start >= 0, n >= 0 and start + n <= sampleN().
    virtual void readDataAt(std::int64_t start, std::int64_t n, heapT<double>* buf) const = 0;

    // True where every value readDataAt delivers is a whole number inside
    // digRange() (the digital values of a file that stores them).
    virtual bool deliversDigitalValues() const { return false; }

    // The physical value of a delivered value: mapped from the digital range to
    // the physical range when both are proper ranges, else the value itself.
    double physicalValue(double v) const { return physicalScale()(v); }
    // That mapping with the channel's ranges taken once, for loops over many values.
    struct PhysicalScale {
        bool identity = true;
        double digMin = 0, physMin = 0, physSpan = 0, digSpan = 1;
        double operator()(double v) const { return identity ? v : physMin + (v - digMin) * physSpan / digSpan; }
    };
    PhysicalScale physicalScale() const;
};

// One channel's block in a read of several channels at once: the values of
// samples start ... start + n - 1 of channel into buf, as the channel's
// readDataAt gives them.
struct EEGChannelRead {
    std::int64_t channel = 0;
    std::int64_t start = 0, n = 0;
    heapT<double>* buf = nullptr;
};

// The base of every reader, with the reader protocol's operations.
class EEGReaderSource {
public:
    virtual ~EEGReaderSource() = default;

    // Reads the recording's headers and builds the channels and annotations.
    // 0; 270 for a file not of the reader's kind, 256 for a damaged file, 266
    // after storing the reader's own message, 257 when the user interrupted a
    // read, 260 for a short read, or a system file error.
    virtual kvStatus openFile(const std::string& path) = 0;
    virtual bool ready() const = 0;
    virtual double totalDurationSec() const = 0;
    // The range of the values the channels deliver; (-32767, 32767) unless the
    // reader knows better.
    virtual vec2<double> yrange() const { return {-32767, 32767}; }
    // The local calendar time of the recording's first sample, where the file says it.
    virtual std::optional<std::tm> recordingStart() const { return std::nullopt; }
    // The clock time of day of the first sample in seconds (0 ... 86399), where
    // the file says it: that of recordingStart, or a time the file gives
    // without a date.
    virtual std::optional<int> startTimeOfDaySec() const;
    // The duration of one data record of a file made of records (EDF, BDF);
    // none for a recording without records.
    virtual std::optional<double> recordDurationSec() const { return std::nullopt; }
    // Fills every read's buffer as its channel's readDataAt would (a read of a
    // channel the reader lacks gets no values), on every core: here one job a
    // read; a reader whose channels share the file's records reads each record
    // once for all of them.
    virtual void readChannels(const std::vector<EEGChannelRead>& reads) const;

    // One channel's part of a copy of data records (copyDigitalRecords): its
    // samples of each record, less shift, at byte offset of each record.
    struct RecordCopy {
        std::int64_t channel = 0;
        std::int64_t perRecord = 0;  // the channel's samples in a data record
        std::int64_t offset = 0;
        int shift = 0;
    };
    // For a recording made of data records (EDF, BDF) whose channels deliver
    // their digital values: copies[i].channel's values of the reader's records
    // first ... first + count - 1, each less copies[i].shift, as 16-bit
    // little-endian samples: those of record first + r at out + r * recordBytes
    // + copies[i].offset, one after another. The caller makes the results fit 16
    // bits. False, writing nothing, where the reader has no such records (a
    // record of another number of samples, records past the end); a failed read
    // gives zeros, as readChannels.
    virtual bool copyDigitalRecords(std::int64_t first, std::int64_t count, const std::vector<RecordCopy>& copies,
                                    unsigned char* out, std::int64_t recordBytes) const
    {
        (void)first, (void)count, (void)copies, (void)out, (void)recordBytes;
        return false;
    }

    std::vector<std::unique_ptr<EEGChannelProtocol>> channels;
    // Empty for a recording without annotations; none where the reader keeps none.
    std::optional<std::vector<EEGAnnotation>> annotations;
    // After an opening that read only part of a damaged file: the sentence that
    // names the file and what it lacks (the viewer shows it once the window is
    // up). Empty for a whole file.
    std::string damageNote;
};

// The reader for a recording's file by its extension (compared ignoring case):
// "edf" and "bdf" the EDF reader, "eeg" the Nihon Kohden file set, "m00" the
// Nihon Kohden text export; none for any other.
std::unique_ptr<EEGReaderSource> eegReaderForPath(const std::string& path);
