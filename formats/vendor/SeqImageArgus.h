#pragma once
// SeqImageArgus: image files of Argus imaging systems (extension img,
// signature "HPK"): single-channel or two-wavelength ratio series with
// optional extra frames, 8- or 16-bit pixels, a colour table, frame times, a
// comment and up to ten named time marks. The whole file is read at once.
//
// Numbers of the file are big-endian when it starts with "II", else
// little-endian; pixels and the colour table are little-endian either way.
#include <array>
#include <cstdint>
#include <string>

#include "formats/BioImageExternalFormat.h"
#include "formats/tiffFork.h"

class SeqImageArgus : public BioImageExternalFormat {
public:
    enum : std::int32_t { formatCode = 9 };
    static constexpr int markCount = 10;

    // The experiment record (info entry of kind 2): the channel layout, the
    // extra frames and the marks; its other bytes are kept as read.
    struct ExperimentRecord {
        static constexpr int bytes = 644;
        std::uint8_t present = 0;
        std::uint8_t singleChannel = 0;
        std::uint8_t firstExtraFrame = 0;
        std::uint8_t lastExtraFrame = 0;
        struct Mark {
            std::int64_t time = 0;  // seconds since 1970, local time
            std::int32_t milliseconds = 0;
            char name[14] = {};     // up to 13 characters
        } marks[markCount];
        std::array<std::uint8_t, bytes> raw{};
    };
    // The info entry of kind 3, kept as read.
    struct Kind3Record {
        static constexpr int bytes = 256;
        std::uint8_t present = 0;
        std::array<std::uint8_t, bytes> raw{};
    };

    SeqImageArgus();
    ~SeqImageArgus() override;

    // Reads the whole file: 0; 256 for a missing file, a wrong signature, a
    // bit depth other than 8 or 16 or sizes the file does not hold; 257
    // cancelled; 260 short read; 266 with a stored message for another data
    // kind or compressed data; the allocation's status.
    int readFile(const std::string& path, const ElOpFile* parameterLocation = nullptr);
    std::string formatName() const override { return "Argus format"; }

    static int readExperimentRecord(ExperimentRecord& record, kv_tiff::Fork& file, bool swap);
    static int readKind3Record(Kind3Record& record, kv_tiff::Fork& file, bool swap);
    // Seconds of a 14-byte time (year, month, day, hour, minute, second,
    // millisecond) as local time without daylight saving; the millisecond is left out.
    static std::int64_t argusTimeToSeconds(bool swap, const std::uint8_t* time);

    std::uint8_t swapBytes = 0;
    std::int32_t headerWord = 0;
    std::int32_t frameTableOffset = 0;
    std::int32_t recordCount = 0;
    std::int16_t headerValue = 0;
    std::int16_t headerValues[7] = {};
    ExperimentRecord experiment;
    Kind3Record kind3Record;
};
