#include "eeg/EEGReaderSource.h"

#include "eeg/EDFReader.h"
#include "eeg/NihonKodenEEGfile.h"
#include "eeg/NihonKodenEEGfile_m00.h"
#include "eeg/eegFiles.h"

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
