#pragma once
// Pulse raw data files (type 'BINA', creator 'Puls'): the whole data fork is
// signed 16-bit samples as stored, with no header. The user tells the sampling
// interval, the amplifier gain and the part of the file to read; the samples
// become a one-channel record in pA on the "ITC16" board, whose clock step is
// one microsecond per divider unit with one channel.
#include <cstdint>
#include <string>

#include "ad/AdConv.h"

// The dialog's settings, remembered for the program run (not saved).
struct PulseRawSettings {
    double gain = 100.0;          // amplifier gain, mV per pA
    std::int32_t intervalUs = 100;
    bool readAll = true;
};
PulseRawSettings& pulseRawRemembered();

// The state of the pulse raw data dialog ("PulseRawDataReadDialog") between
// its controls, by tag: 5 gain, 8 interval, 9 total text, 10 read all (cell 1)
// or a range (cell 2), 12 and 14 start and end in seconds, 16 and 18 first and
// last point, 20 the file name; 1 reads, 2 cancels.
class PulseRawDialogState {
public:
    PulseRawDialogState(std::int64_t totalPoints, const PulseRawSettings& remembered);

    // "total: %ld data points, %.2f sec"
    std::string totalText() const;
    double intervalSeconds() const { return intervalUs * 1e-6; }
    double startSeconds() const { return double(first) * intervalSeconds(); }
    double endSeconds() const { return double(last) * intervalSeconds(); }

    void setInterval(std::int32_t us) { intervalUs = us; }
    void setReadAll(bool all) { readAll = all; }
    // A time that differs from the shown one selects a range from that point.
    void enterStartSeconds(double t);
    void enterEndSeconds(double t);
    void enterFirstPoint(std::int64_t p);
    void enterLastPoint(std::int64_t p);
    // The points to read: the first and the count.
    std::int64_t firstToRead() const { return readAll ? 0 : first; }
    std::int64_t countToRead() const;

    std::int64_t total;
    std::int64_t first = 0;
    std::int64_t last;
    double gain;
    std::int32_t intervalUs;
    bool readAll;
};

// What the offline record window reads from a file: pulse raw data (type
// 'BINA', creator 'Puls'), an A/D data file (type 'kvAd' or a name ending in
// ".dta", case ignored), or neither.
enum class AdFileKind { none, pulseRaw, dataFile };
AdFileKind adFileKind(std::uint32_t type, std::uint32_t creator, const std::string& fileName);
// The data id a pulse record takes from its file name: the first 10
// characters, each that is not a letter or digit replaced by "_".
std::string pulseDataId(const std::string& fileName);

// Reads count points from point first of the open file into the record as
// its one channel: the record takes the "ITC16" board, the interval, the
// point count, channel 0 in pA at 0.3125 / gain per count, the displayed
// range and display window of its samples, and its data id from fileName.
// 0; 260 when the file ends first; 257 when cancelled; the allocation's status.
int readPulseRawData(AdConv& record, ElOpFile& file, const std::string& fileName, std::int64_t first,
                     std::int64_t count, double gain, std::int32_t intervalUs);
