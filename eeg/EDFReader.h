#pragma once
// The reader of EDF, EDF+, BDF and BDF+ recordings on the EDF layer: one channel
// per data signal, one annotation per EDF+ annotation. Channels deliver the raw
// digital values (clamped to the signal's digital range) as doubles.
#include <atomic>
#include <memory>

#include "eeg/EEGReaderSource.h"
#include "eeg/edfFile.h"

class EDFReader;

class EDFChannel final : public EEGChannelProtocol {
public:
    EDFChannel(const EDFReader* reader, int chan);
    std::int64_t sampleN() const override;
    double sampleSec() const override { return sampleSec_; }
    void setSampleSec(double s) { sampleSec_ = s; }
    std::int64_t sec2idx(double seconds) const override;
    std::optional<std::string> label() const override;
    vec2<int> digRange() const override;
    vec2<double> physRange() const override;
    std::optional<std::string> unit() const override;
    void readDataAt(std::int64_t start, std::int64_t n, heapT<double>* buf) const override;
    // The layer's values: digital ones, clamped to the digital range.
    bool deliversDigitalValues() const override { return true; }

    int chan() const { return chan_; }

private:
    const EDFReader* edfReader_;
    int chan_;
    const edf_hdr_struct* hdr_;
    const edf_param_struct* prm_;
    double sampleSec_ = 0;
};

class EDFReader final : public EEGReaderSource {
public:
    EDFReader();
    ~EDFReader() override;
    EDFReader(const EDFReader&) = delete;
    EDFReader& operator=(const EDFReader&) = delete;

    // 0, or 266 with the layer's message stored. A reader already open closes
    // its file first.
    kvStatus openFile(const std::string& path) override;
    bool ready() const override { return ready_; }
    void setReady(bool r) { ready_ = r; }
    double totalDurationSec() const override;
    std::optional<std::tm> recordingStart() const override;
    std::optional<double> recordDurationSec() const override;
    // Walks the records the reads cover once, one job per range of records,
    // each record's bytes decoded for every channel read from it. Buffers it
    // makes of kChannelBufferForLargePages bytes or more ask for huge pages.
    void readChannels(const std::vector<EEGChannelRead>& reads) const override;
    static constexpr std::int64_t kChannelBufferForLargePages = std::int64_t(4) << 20;
    // The file's records through the layer, each record once for every copy.
    bool copyDigitalRecords(std::int64_t first, std::int64_t count, const std::vector<RecordCopy>& copies,
                            unsigned char* out, std::int64_t recordBytes) const override;
    int chanN() const { return ready_ ? hdr_->edfsignals : 0; }
    const edf_hdr_struct* hdr() const { return hdr_.get(); }
    const std::string& edfURL() const { return edfURL_; }

    // The sentence of a layer error code.
    static const char* messageForError(int code);

    // After a read of samples the file no longer holds (another program cut
    // or rewrote it while it was open): the values read are zeros, and the
    // user is told once, on the main thread, whichever thread read them.
    void readFailed() const;

private:
    std::unique_ptr<edf_hdr_struct> hdr_;
    bool ready_ = false;
    std::string edfURL_;
    mutable std::atomic<bool> changeTold_{false};
};
