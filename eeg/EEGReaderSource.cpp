/*
 * Picks an unopened reader by a path's extension, and gives readers a default clock time, taken
 * from recordingStart, and a default read of several channels in parallel.
 */
#include "eeg/EEGReaderSource.h"

#include <algorithm>

#include "eeg/EDFReader.h"
#include "eeg/NihonKodenEEGfile.h"
#include "eeg/NihonKodenEEGfile_m00.h"
#include "eeg/eegFiles.h"
#include "platform/dispatch.h"

std::optional<int> EEGReaderSource::startTimeOfDaySec() const
{
    const std::optional<std::tm> t = recordingStart();
    if (!t || t->tm_hour < 0 || t->tm_hour > 23 || t->tm_min < 0 || t->tm_min > 59 || t->tm_sec < 0 || t->tm_sec > 60)
        return std::nullopt;
    // A leap second counts as 59, so 23:59:60 gives 86399 and the result stays below 86400.
    return t->tm_hour * 3600 + t->tm_min * 60 + std::min(t->tm_sec, 59);
}

void EEGReaderSource::readChannels(const std::vector<EEGChannelRead>& reads) const
{
    // Reads may run at the same time, so no two of them may share a buf.
    kv::dispatch::parallelFor(reads.size(), [&](std::size_t i) {
        const EEGChannelRead& r = reads[i];
        if (!r.buf)
            return;
        if (r.channel < 0 || r.channel >= std::int64_t(channels.size()) || !channels[std::size_t(r.channel)]) {
            r.buf->allocate(0, false);
            return;
        }
        // start and n pass through unchecked; the caller keeps them within the channel's
        // sampleN().
        channels[std::size_t(r.channel)]->readDataAt(r.start, r.n, r.buf);
    });
}

std::unique_ptr<EEGReaderSource> eegReaderForPath(const std::string& path)
{
    const std::string ext = lowerExtension(path);
    if (ext == "edf" || ext == "bdf")
        return std::make_unique<EDFReader>();
    if (ext == "eeg")
        return std::make_unique<NihonKodenEEGfile>();
    if (ext == "m00")
        return std::make_unique<NihonKodenEEGfile_m00>();
    return nullptr;
}
