#pragma once
// Small records that carry facts about elements between parts of the program:
// the exposure-time answer of open images and the A/D channel unit record.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What an open image answers when asked when it was exposed.
class ExpTimeInquiry;
// Asks every window for the exposures of its data: objectRef points to a
// std::vector<ExpTimeInquiry> that each window may add its records to.
constexpr long long msgExpTimeInquiry = 31027;

class ExpTimeInquiry {
public:
    const std::string& name() const { return name_; }
    void setName(const std::string& n) { name_ = n; }
    double expTimeSec() const { return expTimeSec_; }
    void setExpTimeSec(double s) { expTimeSec_ = s; }
    double durationSec() const { return durationSec_; }
    void setDurationSec(double s) { durationSec_ = s; }
    // (start, start + duration)
    std::pair<double, double> rangeSec() const { return {expTimeSec_, expTimeSec_ + durationSec_}; }

private:
    std::string name_;
    double expTimeSec_ = 0;
    double durationSec_ = 0;
};

// The exposures of their data that the open windows report (none once the
// program is terminating).
std::vector<ExpTimeInquiry> inquireExposures();

// The unit record of one A/D channel: how its counts become physical values
// and how it is shown. A/D records keep one per channel (AdConv::Channel), and
// stimulus and on-line A/D settings flatten it as a block with tag 1000. A
// count c is the physical value (c - offset) x scale, in unit.
struct AdUnitRecord {
    double scale = 1.0;          // physical units per count
    std::int16_t offset = 0;     // the count of the physical value 0
    char unit[6] = {'m', 'V', 0, 0, 0, 0};
    std::int16_t minCount = 0;   // lowest and highest sample of the channel
    std::int16_t maxCount = 0;
    // 1: the vertical display is displayBottom .. displayBottom + displaySpan - 1;
    // 0: it is rangeLow .. rangeHigh.
    std::int16_t displayMode = 1;
    std::int16_t rangeLow = 0;
    std::int16_t rangeHigh = 0;
    std::uint16_t displaySpan = 65534;
    std::int16_t displayBottom = -32767;  // kept within -32767..32767
    bool enabled = true;

    double physical(int count) const { return (count - offset) * scale; }
    int displayTop() const { return displayBottom + int(displaySpan) - 1; }
};

constexpr std::uint32_t adUnitTag = 1000;
constexpr std::uint32_t adUnitStimulusTag = 1001;
constexpr std::size_t adUnitPayloadSize = 50;

// Starts a flattened record with tag 1000 in `out` and appends the payload; 0.
int adUnitFlatten(const AdUnitRecord& record, std::vector<std::uint8_t>& out);
// Fills the record from a 50-byte payload (a shorter one leaves the rest); 0.
int adUnitUnflatten(AdUnitRecord& record, const std::uint8_t* payload, std::size_t length);
// The stimulus wrapper (tag 1001): the tag-1000 record, then a 16-bit channel
// flag. 256 when the inner record's length plus 8 exceeds the wrapper's payload.
int adUnitStimulusFlatten(const AdUnitRecord& record, bool channelFlag, std::vector<std::uint8_t>& out);
int adUnitStimulusUnflatten(AdUnitRecord& record, bool& channelFlag, const std::uint8_t* payload,
                            std::size_t length);
