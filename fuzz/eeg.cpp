// The EEG readers on any bytes: the bytes as an EDF/BDF file, as a Nihon
// Kohden text export (.m00) and as a Nihon Kohden file set (the same bytes as
// its waveform file .EEG, its event log .LOG, its patient file .PNT and its
// electrode table .21E, so that one input can pass the signature checks of
// the first three), every channel's samples read back in blocks.
#include <cstdio>

#include "eeg/EEGReaderSource.h"
#include "fuzz/fuzzSupport.h"

namespace {

void readAll(const std::string& path)
{
    std::unique_ptr<EEGReaderSource> reader = eegReaderForPath(path);
    if (!reader || reader->openFile(path) != 0)
        return;
    reader->yrange();
    reader->totalDurationSec();
    heapT<double> values;
    for (const auto& c : reader->channels) {
        c->digRange();
        c->physRange();
        c->label();
        c->sec2idx(1.0);
        const std::int64_t n = std::min<std::int64_t>(c->sampleN(), 1 << 16);
        for (std::int64_t at = 0; at < n; at += 4096) {
            c->readDataAt(at, std::min<std::int64_t>(4096, n - at), &values);
            for (std::int64_t i = 0; i < values.count(); ++i)
                c->physicalValue(values.data()[i]);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (const char* name : {"input.edf", "input.bdf", "input.m00"}) {
        const std::string path = inputFile(name, data, size);
        readAll(path);
        std::remove(path.c_str());
    }
    const char* const setNames[] = {"input.EEG", "input.LOG", "input.PNT", "input.21E"};
    std::string set[4];
    for (int i = 0; i < 4; ++i)
        set[i] = inputFile(setNames[i], data, size);
    readAll(set[0]);
    for (const std::string& path : set)
        std::remove(path.c_str());
    return 0;
}
