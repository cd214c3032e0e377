#pragma once
// The reader of a Nihon Kohden recording: the waveform file (.EEG), kept in
// memory as a whole, with its event log (.LOG), patient file (.pnt, only its
// device signature is checked) and optional electrode table (.21E, the channel
// names). The sibling files are looked for with the extension as written here,
// then in lower and in upper case.
//
// Sample words. After the data block's 39-byte header and 10 bytes per channel,
// the block holds its time points in order; each time point is one 16-bit
// little-endian word per channel followed by one word more (the device's status
// word). A raster is `raster` (sampling frequency / 10) consecutive time points,
// so raster r of a block starts 2 x r x raster x (chanN + 1) bytes after the
// data start. A word is offset binary: the value is the word minus 32768,
// within -32768 ... 32767.
#include <cstdint>
#include <vector>

#include "eeg/EEGReaderSource.h"

struct NihonKodenDataBlock {
    std::uint32_t address = 0;
    std::uint32_t rasterCount = 0;  // record duration in tenths of a second
};

struct NihonKodenControlBlock {
    std::uint32_t address = 0;
    std::int64_t rasterTotal = 0;
    std::vector<NihonKodenDataBlock> dataBlocks;
};

class NihonKodenEEGfile;

class NihonKodenChannel final : public EEGChannelProtocol {
public:
    NihonKodenChannel(const NihonKodenEEGfile* reader, int chan) : reader_(reader), chan_(chan) {}
    std::int64_t sampleN() const override;
    double sampleSec() const override;
    std::int64_t sec2idx(double seconds) const override;
    std::optional<std::string> label() const override { return label_; }
    vec2<int> digRange() const override { return digRange_; }
    vec2<double> physRange() const override { return physRange_; }
    std::optional<std::string> unit() const override { return unit_; }
    void readDataAt(std::int64_t start, std::int64_t n, heapT<double>* buf) const override;

    void setLabel(std::optional<std::string> l) { label_ = std::move(l); }
    void setUnit(std::optional<std::string> u) { unit_ = std::move(u); }
    int chan() const { return chan_; }

private:
    const NihonKodenEEGfile* reader_;
    int chan_;
    std::optional<std::string> label_;
    std::optional<std::string> unit_;
    vec2<double> physRange_{0, 0};
    vec2<int> digRange_{0, 0};
};

class NihonKodenEEGfile final : public EEGReaderSource {
public:
    kvStatus openFile(const std::string& path) override;
    bool ready() const override { return ready_; }
    double totalDurationSec() const override { return double(sampleN()) * sampleSec(); }

    NihonKodenChannel* channel(int index) const;
    // The byte offset of raster r (from 0) in rawdata; 0 when no block holds it.
    std::int64_t rasterOffset(std::int64_t r) const;
    // The byte offset of sample s of channel c in rawdata; 0 beyond the recording.
    std::int64_t dataOffset(std::int64_t s, int c) const;
    // The value of sample s of channel c; 0 beyond the recording.
    double sampleValue(std::int64_t s, int c) const;

    std::int64_t sampleN() const { return raster_ * rasterN_; }
    double sampleSec() const { return samplefrequency_ > 0 ? 1.0 / double(samplefrequency_) : 0; }
    std::int64_t sec2idx(double t) const;

    std::int64_t rasterN() const { return rasterN_; }
    std::int64_t chanN() const { return chanN_; }
    std::int64_t raster() const { return raster_; }
    std::int64_t samplefrequency() const { return samplefrequency_; }
    const std::vector<NihonKodenControlBlock>& controlBlocks() const { return controlBlocks_; }
    const std::string& fileEEG() const { return fileEEG_; }
    const std::string& filePnt() const { return filePnt_; }
    const std::vector<std::uint8_t>& rawdata() const { return rawdata_; }

    // The device signature kind of 16 bytes at p (0 when none, or when fewer
    // than 16 bytes are there).
    static int signatureKind(const std::uint8_t* p, std::size_t available);
    // The 256 channel names by electrode code before an electrode table is read.
    static std::vector<std::string> defaultLabels();
    // Reads an electrode table's [ELECTRODE] section into labels.
    static void readElectrodeTable(const std::string& text, std::vector<std::string>& labels);
    // One character of an electrode name, as it is kept.
    static char transliterate(unsigned char c);

private:
    kvStatus readLog(const std::vector<std::uint8_t>& log, std::vector<EEGAnnotation>& out);
    std::int64_t dataStart(const NihonKodenDataBlock& b) const;

    std::vector<NihonKodenControlBlock> controlBlocks_;
    std::int64_t rasterN_ = 0, chanN_ = 0, raster_ = 0, samplefrequency_ = 0;
    bool ready_ = false;
    std::string filePnt_, fileEEG_;
    std::vector<std::uint8_t> rawdata_;
};
