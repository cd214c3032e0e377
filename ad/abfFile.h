#pragma once
// The writer of Axon Binary Files, version 1.8: a table of 64 open output files
// named by handles, the header with the format's defaults, multiplexed sample
// data with its episode bookkeeping (the synch array), and the final header with
// the counts and section pointers.
//
// The file is made under a temporary name beside the chosen one and takes the
// chosen name only when abfClose follows a successful abfUpdateHeader, so a file
// the user already has is never left half-written; a file that is not finished
// is removed.
//
// Every operation answers true on success; on failure false with the error code
// (below) through the error pointer when one is given.
#include <array>
#include <cstdint>
#include <string>

// The 6144-byte header, little-endian, fields by byte offset.
struct ABFFileHeader {
    static constexpr int size = 6144;
    static constexpr int oldSize = 2048;
    std::array<std::uint8_t, size> bytes{};

    std::int16_t i16(int at) const;
    std::int32_t i32(int at) const;
    float f32(int at) const;
    std::string chars(int at, int n) const;
    void setI16(int at, std::int16_t v);
    void setI32(int at, std::int32_t v);
    void setF32(int at, float v);
    // n bytes from text, padded with blanks (no terminator).
    void setChars(int at, int n, const char* text);
};

namespace abf {

// Offsets of the fields the writer and its callers set.
enum Field : int {
    fileSignature = 0, fileVersion = 4, operationMode = 8, actualAcqLength = 10, numPointsIgnored = 14,
    actualEpisodes = 16, headerVersion = 32, fileType = 36, msBinFormat = 38, dataSectionPtr = 40,
    tagSectionPtr = 44, numTagEntries = 48, scopeConfigPtr = 52, numScopes = 56, dacFilePtrOld = 60,
    dacFileNumEpisodesOld = 64, deltaArrayPtr = 72, numDeltas = 76, voiceTagPtr = 80, voiceTagEntries = 84,
    synchArrayPtr = 92, synchArraySize = 96, dataFormat = 100, statisticsConfigPtr = 104,
    annotationSectionPtr = 108, numAnnotations = 112, channelCountAcquired = 118, adcNumChannels = 120,
    adcSampleInterval = 122, adcSecondSampleInterval = 126, synchTimeUnit = 130, numSamplesPerEpisode = 138,
    preTriggerSamples = 142, episodesPerRun = 146, runsPerTrial = 150, triggerThreshold = 164, adcRange = 244,
    adcResolution = 252, adcPtoLChannelMap = 378, adcSamplingSeq = 410, adcChannelName = 442, adcUnits = 602,
    instrumentScaleFactor = 922, instrumentOffset = 986, signalGain = 1050, signalOffset = 1114,
    dacHoldingLevel = 1394, digitalHolding = 1584, headerSizeField = 2034, dacFilePtr = 2048,
    dacFileNumEpisodes = 2056, telegraphAdditGain = 4576
};

// Operation modes.
constexpr std::int16_t modeEpisodic = 5;
constexpr std::int16_t modeGapFree = 3;
// abfMultiplexWrite: the samples extend the last episode.
constexpr unsigned flagAppend = 2;
// abfWriteOpen: a file of parameters only.
constexpr unsigned flagParamFile = 1;

// Error codes.
enum Error : int {
    badHandle = 1002, tooManyFiles = 1003, openFailed = 1004, headerReadFailed = 1006, noWriteAccess = 1014,
    diskFull = 1015, tempFileFailed = 1023, systemFilesExhausted = 1025, headerWriteFailed = 2002
};

// The text of an error code, for the user.
std::string errorText(int code);

constexpr int maxFiles = 64;

}  // namespace abf

class win32FileT;

bool abfInitFileTable();
void abfCloseAll();
bool abfClose(int handle, int* error);
void abfInitHeader(ABFFileHeader& h);
void abfSetAdcUnits(ABFFileHeader& h, int channel, const char* text);
void abfSetSampleInterval(ABFFileHeader& h, float microseconds);
bool abfIsCurrentHeader(const ABFFileHeader& h);
void abfPromoteHeader(ABFFileHeader& out, const ABFFileHeader& in);
void abfDemoteHeader(ABFFileHeader& out, const ABFFileHeader& in);
bool abfWriteHeader(win32FileT& file, ABFFileHeader& h, int* error);
bool abfWriteOpen(const char* path, int* handle, unsigned flags, ABFFileHeader& h, int* error);
// count samples (all channels) from buffer; startTime in synch time units.
bool abfMultiplexWrite(int handle, ABFFileHeader& h, unsigned flags, const void* buffer, std::uint32_t startTime,
                       std::uint32_t count, int* error);
bool abfUpdateHeader(int handle, ABFFileHeader& h, int* error);
