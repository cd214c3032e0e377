#pragma once
// The reader of a Nihon Kohden text export (.m00): a header line, a line of
// channel names (Shift JIS) and one line of values per time point, the values
// taken as microvolts as they stand. The whole file is read at opening into one
// row of single-precision values per channel.
//
// Numbers are read in the C form whatever the user's locale, and lines may end
// in a line feed, a carriage return or both. The header's counts must be
// positive and fit the file (one value needs at least one byte of it), and the
// sampling interval must be positive; otherwise the opening fails.
#include <cstdint>
#include <string>
#include <vector>

#include "eeg/EEGReaderSource.h"

class NihonKodenEEGfile_m00;

class NihonKoden_m00_Channel final : public EEGChannelProtocol {
public:
    NihonKoden_m00_Channel(const NihonKodenEEGfile_m00* reader, int chan) : reader_(reader), chan_(chan) {}
    std::int64_t sampleN() const override;
    double sampleSec() const override;
    std::int64_t sec2idx(double seconds) const override;
    std::optional<std::string> label() const override;
    vec2<int> digRange() const override;
    vec2<double> physRange() const override;
    std::optional<std::string> unit() const override { return std::string("\xC2\xB5V"); }
    void readDataAt(std::int64_t start, std::int64_t n, heapT<double>* buf) const override;

private:
    const NihonKodenEEGfile_m00* reader_;
    int chan_;
};

class NihonKodenEEGfile_m00 final : public EEGReaderSource {
public:
    kvStatus openFile(const std::string& path) override;
    bool ready() const override { return ready_; }
    void setReady(bool r) { ready_ = r; }
    double totalDurationSec() const override { return double(sampleN_) * sampleSec(); }
    vec2<double> yrange() const override { return yrange_; }
    // The header's "Time=" (no date is given), when it is a time of day.
    std::optional<int> startTimeOfDaySec() const override
    {
        return ready_ && absTime0sec >= 0 && absTime0sec < 86400 ? std::optional<int>(absTime0sec) : std::nullopt;
    }

    NihonKoden_m00_Channel* channel(int index) const;
    std::int64_t sampleN() const { return sampleN_; }
    double sampleSec() const { return double(intervalMs) * 0.001; }
    std::int64_t sec2idx(double t) const;
    // The value of channel c at time point i.
    float value(int c, std::int64_t i) const { return data_[std::size_t(c) * std::size_t(sampleN_) + std::size_t(i)]; }
    const std::vector<vec2<double>>& mnmx() const { return mnmx_; }
    const std::vector<std::string>& labels() const { return labels_; }

    int chanN = 0;
    int absTime0sec = 0;
    float delayMs = 0;
    float intervalMs = 0;
    float intervalMs_rev = 0;
    float uV = 0;

private:
    std::int64_t sampleN_ = 0;
    std::vector<std::string> labels_;
    std::vector<float> data_;  // chanN rows of sampleN values
    std::vector<vec2<double>> mnmx_;
    vec2<double> yrange_{0, 0};
    bool ready_ = false;
};
