#pragma once
// The stimulus waveform language: one line of text per output channel, turned
// into the 16-bit samples of one sweep.
//
//   channel  := "\"" path "\"" (a pulse-list file) | sequence
//   sequence := element { ";" element }
//   element  := ( group { group } | segment ) [ "," count ]
//   group    := "[" sequence "]"
//   segment  := level [ "," duration ]        duration in ms
//   level    := "{" record reference "}" | expression over s m n c x y z
//
// s and m are the time since the segment started (seconds, milliseconds), n the
// pass of the innermost repetition, c the sweep number, x y z the first values
// of the three parameter texts and x(i) y(i) z(i) their values by index.
// Expressions are compiled by the program's formula compiler each time a
// segment is reached; a level that is a single constant is written without
// evaluation.
//
// One context serves one generation pass over all channels of a sweep: it is
// built from the parameter texts, evaluates the channels in turn and keeps the
// held level and the random-used flag across them.
//
// Statuses: 0 (also when the buffer filled before the text ended), 256
// (pulse-list file), 259, 264 (syntax, unresolved record reference, missing
// "]", negative duration, groups nested too deep), 265, 267.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class AdConv;

class StimulatorWaveContext {
public:
    // Groups nest at most this deep; a deeper "[" is a syntax error.
    static constexpr int maxGroupDepth = 32;
    // A repeat count is limited to this many passes.
    static constexpr std::int64_t maxRepeatCount = 100000000;
    // The end of a segment without a duration of its own, in microseconds.
    static constexpr std::uint64_t bareSegmentLimit = 4026531839u;

    // Finds the record a reference plays: a data id of an open record, or with
    // igor set an Igor Pro wave (an empty name: the waves of Igor's front
    // window; exactly one must result). Null when nothing is found. The record
    // is held for one evaluation of the segment.
    using RecordLookup = std::function<std::shared_ptr<AdConv>(const std::string& name, bool igor)>;

    // Sets the held level and the variables to 0 and parses the x, y and z
    // texts in this order, keeping each status.
    StimulatorWaveContext(const std::string& xText, const std::string& yText, const std::string& zText,
                          RecordLookup lookup = {});

    // Evaluates one channel into buffer[0 .. points-1]. T is the sample
    // interval in units of 10 ns, scale the counts per level unit, c the sweep.
    int evalChannel(const char* text, std::int16_t* buffer, std::int32_t points, std::int32_t T, double scale,
                    std::int32_t c);

    // Reads a parameter text into the list of variable `which` (0 x, 1 y, 2 z)
    // and sets that variable to the list's first value; the status.
    int parseValueList(const char* text, int which);

    // A level as a sample: level x scale limited to -32767 .. 32767 and
    // truncated toward zero; not a number gives -32767.
    static std::int16_t sampleOf(double level, double scale);

    std::int16_t heldLevel = 0;
    bool randomUsed = false;
    int paramStatus[3] = {0, 0, 0};
    std::vector<double> lists[3];
    double vars[3] = {0, 0, 0};  // x, y, z

private:
    struct Segment;
    const char* p_ = nullptr;  // read position
    std::int16_t* out_ = nullptr;
    std::int16_t* end_ = nullptr;
    std::int32_t T_ = 100;
    double scale_ = 1.0;
    double c_ = 0;
    RecordLookup lookup_;

    void skipBlanks();
    int evalSequence(int pass, int depth);
    int evalElementBody(int pass, int depth);
    int evalSegment(int pass);
    int readPulseFile(const char* text);
    // 0 when resolved; any other value: the reference cannot be resolved.
    int parseRecordRef(int pass, std::shared_ptr<AdConv>& record, int& channel, double params[4]);
    int compileAndEval(const char* variables, double n, double& value, bool countsRandom,
                       const char** endAt);
};
