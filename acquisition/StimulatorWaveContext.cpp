/*
 * Interprets waveform text directly: a recursive descent over p_ parses each piece and writes its
 * samples at once, so no tree is built and a repeat simply moves p_ back and reads the same text
 * again. evalChannel sets up the read position and buffer, evalSequence, evalElementBody and
 * evalSegment call each other down the grammar, and compileAndEval handles the counts, durations
 * and record parameters. The parameter lists are parsed first because expressions read them. A
 * nonzero return unwinds the whole recursion, and kFull uses that path too until evalChannel turns
 * it into 0.
 */
#include "acquisition/StimulatorWaveContext.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ad/AdConv.h"
#include "containers/vecT.h"
#include "image/lut/LutFormulaParser.h"

namespace {
constexpr int kFull = -1;  // the buffer is full: the channel ends, successfully
constexpr int kFileError = 256;
constexpr int kSyntax = 264;
constexpr std::uint64_t kLongestDuration = 1000000000000000ull;  // µs, far beyond any sweep

bool isBlank(char c) { return c == ' ' || c == '\t'; }
const char* skip(const char* p)
{
    while (isBlank(*p))
        ++p;
    return p;
}

// Sets n samples to v at memset speed: zeros by memset, other levels by a
// short run copied onto itself in doubling blocks.
void fillSamples(std::int16_t* p, std::size_t n, std::int16_t v)
{
    if (n == 0)
        return;
    if (v == 0) {
        std::memset(p, 0, n * sizeof *p);
        return;
    }
    // The first 64 samples are written one by one, then the filled part is copied behind itself.
    // For n = 200 the filled length goes 64, 128, 200. A step is never longer than what is already
    // filled, so source and target do not overlap, as memcpy requires.
    std::size_t done = std::min<std::size_t>(n, 64);
    for (std::size_t i = 0; i < done; ++i)
        p[i] = v;
    while (done < n) {
        const std::size_t step = std::min(done, n - done);
        std::memcpy(p + done, p, step * sizeof *p);
        done += step;
    }
}

// The variable values and list views of a compilation over `names`.
struct Binding {
    // Slot i belongs to the i-th letter of the names string given to the compiler, so the two must
    // be kept in the same order.
    double values[LutFormulaParser::maxVariables] = {};
    const arrayBaseT<double>* lookups[LutFormulaParser::maxVariables] = {};
};
}  // namespace

StimulatorWaveContext::StimulatorWaveContext(const std::string& xText, const std::string& yText,
                                             const std::string& zText, RecordLookup lookup)
    : lookup_(std::move(lookup))
{
    // The order matters: with "5" as the x text, an x inside the y text already reads 5, while a z
    // there still reads 0.
    parseValueList(xText.c_str(), 0);
    parseValueList(yText.c_str(), 1);
    parseValueList(zText.c_str(), 2);
}

std::int16_t StimulatorWaveContext::sampleOf(double level, double scale)
{
    double v = level * scale;
    // This test has to come first: both comparisons below are false for a NaN, and converting it
    // to an integer is undefined.
    if (std::isnan(v))
        return -32767;
    if (v >= 32767)
        return 32767;
    if (v <= -32767)
        return -32767;
    return std::int16_t(v);  // truncates toward zero
}

void StimulatorWaveContext::skipBlanks() { p_ = skip(p_); }

// Compiles and evaluates one expression after another until the text ends or one fails. Values
// read before a failure stay in the list, so a nonzero status can go with a usable first value.
int StimulatorWaveContext::parseValueList(const char* text, int which)
{
    std::vector<double>& list = lists[which];
    list.clear();
    int status = 0;
    const char* p = text ? text : "";
    while (*p) {
        LutFormulaParser e("ncxyz");
        status = e.parseExpression(p);
        if (e.usesRandom)
            randomUsed = true;
        if (status)
            break;
        // Inside the parameter texts n and c are 0 and the lists read as 0.
        const double values[5] = {0, 0, vars[0], vars[1], vars[2]};
        double v = 0;
        status = e.evaluate(&v, values, nullptr);
        if (status)
            break;
        list.push_back(v);
        p = e.cursor;
    }
    // Set only after the loop, so a text that names its own variable reads the value from before
    // this call.
    vars[which] = list.empty() ? 0 : list.front();
    paramStatus[which] = status;
    return status;
}

// Compiles an expression over `names` at the read position and evaluates it
// with n and the current c, x, y, z; the read position moves past it.
int StimulatorWaveContext::compileAndEval(const char* names, double n, double& value, bool countsRandom,
                                          const char** endAt)
{
    LutFormulaParser e(names);
    int status = e.parseExpression(p_);
    // Noted before the status is checked, so a text that fails to compile can still set the flag.
    if (e.usesRandom && countsRandom)
        randomUsed = true;
    if (status)
        return status;
    // With endAt the caller gets the end position and p_ stays where it is; parseRecordRef needs
    // this because it moves p_ only once the whole reference has resolved.
    if (endAt)
        *endAt = e.cursor;
    else
        p_ = e.cursor;
    vecT<double> views[3];
    for (int i = 0; i < 3; ++i)
        views[i] = vecT<double>(lists[i].empty() ? nullptr : const_cast<double*>(lists[i].data()),
                                std::int64_t(lists[i].size()));
    Binding b;
    // Binds by letter, so the same loop serves "cxyz" and "ncxyz"; in "cxyz" there is no n and the
    // argument n is ignored.
    for (int i = 0; names[i]; ++i) {
        switch (names[i]) {
        case 'n': b.values[i] = n; break;
        case 'c': b.values[i] = c_; break;
        case 'x': case 'y': case 'z':
            b.values[i] = vars[names[i] - 'x'];
            b.lookups[i] = &views[names[i] - 'x'];
            break;
        default: break;
        }
    }
    return e.evaluate(&value, b.values, b.lookups);
}

// heldLevel is not reset here, so a channel whose text writes no sample and sets no level is
// filled with the level left by the channel before it. On an error the samples written so far stay
// and the rest of the buffer is left untouched.
int StimulatorWaveContext::evalChannel(const char* text, std::int16_t* buffer, std::int32_t points,
                                       std::int32_t T, double scale, std::int32_t c)
{
    p_ = skip(text ? text : "");
    out_ = buffer;
    end_ = buffer + std::max<std::int32_t>(0, points);
    // T_ is a divisor in the sample count of evalSegment, so it must not be 0.
    T_ = T > 0 ? T : 1;
    scale_ = scale;
    c_ = c;
    if (*p_ == '"')
        return readPulseFile(p_);
    int status = evalSequence(0, 0);
    if (status == kFull)
        status = 0;
    // After kFull out_ equals end_ and this fills nothing; otherwise the last level is held to the
    // end of the sweep.
    if (status == 0)
        fillSamples(out_, std::size_t(end_ - out_), heldLevel);
    return status;
}

int StimulatorWaveContext::evalElementBody(int pass, int depth)
{
    if (*p_ != '[')
        return evalSegment(pass);
    while (*p_ == '[') {
        // The outermost group arrives with depth 0, so 32 nested groups pass and the 33rd fails.
        // This bounds the recursion whatever the text holds.
        if (depth >= maxGroupDepth)
            return kSyntax;
        ++p_;
        skipBlanks();
        if (int st = evalSequence(pass, depth + 1))
            return st;
        if (*p_ != ']')
            return kSyntax;
        ++p_;
        skipBlanks();
    }
    return 0;
}

// The body runs once before its count is read, because the count stands behind it in the text. A
// count of 0, a negative one or a NaN therefore still gives one pass, and 2.9 gives two. In
// "n,5,3" evalSegment takes the 5 as duration and the 3 arrives here as count, giving 5 ms each at
// levels 0, 1 and 2.
int StimulatorWaveContext::evalSequence(int pass, int depth)
{
    for (;;) {
        const char* begin = p_;
        // A segment keeps the pass it is called with; a run of groups starts
        // its sequences at pass 0.
        if (int st = evalElementBody(*p_ == '[' ? 0 : pass, depth))
            return st;
        if (*p_ == ',') {
            ++p_;
            skipBlanks();
            double count = 0;
            if (int st = compileAndEval("cxyz", 0, count, true, nullptr))
                return st;
            const char* after = p_;
            std::int64_t passes = 1;
            if (count >= double(maxRepeatCount))
                passes = maxRepeatCount;
            else if (count > 1)
                passes = std::int64_t(count);
            // A pass that writes nothing is the last one, unless the passes
            // differ by their index.
            bool usesPass = false;
            // Any letter n counts, even inside a longer word or in the count itself. A false hit
            // only gives up the early exit below, which spares up to maxRepeatCount empty passes.
            for (const char* q = begin; q < after; ++q)
                usesPass = usesPass || *q == 'n' || *q == 'N';
            for (std::int64_t k = 1; k < passes; ++k) {
                const std::int16_t* before = out_;
                p_ = begin;
                if (int st = evalElementBody(int(std::min<std::int64_t>(k, 0x7fffffff)), depth))
                    return st;
                if (out_ == before && !usesPass)
                    break;
            }
            // The last pass left p_ in front of the count, so it is moved behind it again.
            p_ = after;
        }
        if (*p_ != ';')
            return 0;
        ++p_;
        skipBlanks();
    }
}

// Works on a local p and moves p_ only on success. "{a1:2,0.5}" looks up "a1" and gives channel
// index 1, scale 0.5 and the defaults for the rest. Blanks inside a name are dropped, and an
// eleventh character makes the reference fail.
int StimulatorWaveContext::parseRecordRef(int pass, std::shared_ptr<AdConv>& record, int& channel,
                                          double params[4])
{
    const char* p = skip(p_ + 1);
    std::string name;
    while (*p && *p != ',' && *p != ':' && *p != '}') {
        if (!isBlank(*p)) {
            if (name.size() >= 10)
                return 1;
            name += *p;
        }
        ++p;
    }
    if (!*p || !lookup_)
        return 1;
    std::string lowered = name;
    for (char& ch : lowered)
        ch = char(std::tolower((unsigned char)ch));
    int number = 1;
    if (lowered == "igor" && *p == ':') {
        p = skip(p + 1);
        std::string wave;
        while (*p && *p != ',' && *p != '}') {
            if (!isBlank(*p))
                wave += *p;
            ++p;
        }
        record = lookup_(wave, true);
    } else {
        if (*p == ':') {
            p = skip(p + 1);
            if (!std::isdigit((unsigned char)*p))
                return 1;
            number = 0;
            while (std::isdigit((unsigned char)*p)) {
                // Held at 1000 so that a long run of digits cannot overflow the int; the range
                // check below then decides.
                number = std::min(number * 10 + (*p - '0'), 1000);
                ++p;
            }
            p = skip(p);
        }
        record = lookup_(name, false);
    }
    if (!record || number < 1 || number > record->channelCount || number > AdConv::maxChannelCount)
        return 1;
    params[0] = 1;  // scale
    params[1] = 0;  // offset
    params[2] = 0;  // start, seconds
    params[3] = 1;  // speed
    // At most four parameters are read; a fifth leaves p on its "," and fails the test for "}".
    for (int k = 0; k < 4 && *p == ','; ++k) {
        // The expression starts right after the ",": a blank there fails it.
        const char* savedAt = p_;
        p_ = p + 1;
        double v = 0;
        const char* next = nullptr;
        // The parameters are compiled again on every pass and may use n, so a repeated record can
        // change its scale or start from pass to pass. Random use in them is not recorded in
        // randomUsed.
        int st = compileAndEval("ncxyz", pass, v, false, &next);
        p_ = savedAt;
        if (st)
            return 1;
        params[k] = v;
        p = skip(next);
    }
    if (*p != '}')
        return 1;
    p_ = skip(p + 1);
    channel = number - 1;
    return 0;
}

int StimulatorWaveContext::evalSegment(int pass)
{
    const double n = pass;
    LutFormulaParser level("smncxyz");
    std::shared_ptr<AdConv> record;  // held for this evaluation only
    int channel = 0;
    double params[4] = {1, 0, 0, 1};
    if (*p_ == '{') {
        // An unresolved reference is read as an expression, which fails on "{".
        if (parseRecordRef(pass, record, channel, params))
            return kSyntax;
    } else {
        int st = level.parseExpression(p_);
        if (level.usesRandom)
            randomUsed = true;
        if (st)
            return st;
        p_ = level.cursor;
    }

    bool bare = true;
    std::uint64_t D = bareSegmentLimit;
    if (*p_ == ',') {
        ++p_;
        skipBlanks();
        double ms = 0;
        if (int st = compileAndEval("ncxyz", n, ms, true, nullptr))
            return st;
        if (ms < 0)
            return kSyntax;
        // Written as a negation so that a NaN is caught too.
        if (!(ms > 0))
            return 0;  // a duration of 0 (or not a number) writes nothing
        // Durations count in whole microseconds: 0.0005 ms becomes 0 and writes nothing. The upper
        // limit keeps 100 * D below within 64 bits.
        const double us = std::trunc(ms * 1000);
        if (us < 1)
            return 0;
        D = us >= double(kLongestDuration) ? kLongestDuration : std::uint64_t(us);
        bare = false;
    }
    const std::uint64_t T = std::uint64_t(T_);

    if (!record && level.program.size() == 1 && level.program[0].code == LutFormulaParser::pushValue) {
        const std::int16_t v = sampleOf(level.program[0].value, scale_);
        // A constant without a duration writes no samples; it only changes the level that
        // evalChannel later holds to the end.
        if (bare) {
            heldLevel = v;
            return 0;
        }
        // Samples k with floor(k T / 100) < D, the first one always.
        const std::uint64_t count = std::max<std::uint64_t>(1, (100 * D + T - 1) / T);
        const std::uint64_t room = std::uint64_t(end_ - out_);
        if (room == 0)
            return kFull;
        heldLevel = v;
        // A segment that fits exactly returns 0; a later one that wants to write then finds no
        // room and returns kFull.
        if (count > room) {
            fillSamples(out_, std::size_t(room), v);
            out_ = end_;
            return kFull;
        }
        fillSamples(out_, std::size_t(count), v);
        out_ += count;
        return 0;
    }

    Binding b;
    vecT<double> views[3];
    for (int i = 0; i < 3; ++i)
        views[i] = vecT<double>(lists[i].empty() ? nullptr : lists[i].data(), std::int64_t(lists[i].size()));
    // s m n c x y z
    b.values[2] = n;
    b.values[3] = c_;
    for (int i = 0; i < 3; ++i) {
        b.values[4 + i] = vars[i];
        b.lookups[4 + i] = &views[i];
    }
    const std::int16_t* raw = nullptr;
    std::int64_t rawPoints = 0;
    double delta = 0, rawOffset = 0, rawGain = 1;
    if (record) {
        raw = record->rawChannel(channel);
        rawPoints = record->pointsPerChannel();
        delta = record->samplingInterval();
        rawOffset = record->channels[channel].offset;
        rawGain = record->channels[channel].scale;
    }
    for (std::uint64_t k = 0;; ++k) {
        // Computed from k each time rather than summed, so rounding does not build up: with T =
        // 250 the times are 0, 2, 5, 7 µs.
        const std::uint64_t t = k * T / 100;  // whole µs, the remainder carried by k
        if (t >= D)
            return 0;
        double v = 0;
        if (record) {
            std::int64_t i = 1;
            if (delta > 0) {
                const double at = std::trunc((double(t) * 1e-6 * params[3] + params[2]) / delta);
                // Times outside the record give -1, and so does a NaN, which fails both
                // comparisons; such samples get the level 0.
                i = (at >= -1 && at < double(rawPoints)) ? std::int64_t(at) : -1;
            }
            if (raw && i >= 0 && i < rawPoints)
                v = ((raw[i] - rawOffset) * rawGain + params[1]) * params[0];
        } else {
            b.values[0] = double(t) * 1e-6;
            b.values[1] = double(t) * 0.001;
            if (int st = level.evaluate(&v, b.values, b.lookups))
                return st;
        }
        if (out_ >= end_)
            return kFull;
        *out_++ = heldLevel = sampleOf(v, scale_);
    }
}

// Writes a pulse one level unit high at each time listed in the file and 0 elsewhere. It fills the
// whole buffer on success and leaves heldLevel as it was.
int StimulatorWaveContext::readPulseFile(const char* text)
{
    const char* open = text + 1;
    const char* close = std::strchr(open, '"');
    if (!close)
        return kFileError;
    std::int16_t* begin = out_;
    const std::int64_t n = end_ - out_;
    if (n <= 0)
        return 0;
    std::ifstream file(std::string(open, close), std::ios::binary);
    if (!file)
        return kFileError;
    const double dms = double(T_) * 1e-5;
    // A pulse lasts 0.2 ms, but at least one sample interval, so that slow sampling cannot step
    // over it. At T = 2500 a pulse at 1 ms covers samples 40 to 47.
    const double width = std::max(0.2, dms);
    const std::int16_t pulse = sampleOf(1.0, scale_);
    std::int64_t j = 0;
    double P = 0;
    bool fromStart = true;
    std::string token;
    while (j < n && file >> token) {
        char* stop = nullptr;
        const double v = std::strtod(token.c_str(), &stop);
        if (stop == token.c_str() || *stop || !std::isfinite(v))
            return kFileError;
        // The first value is a time from the start and later ones are intervals: "5 3" gives
        // pulses at 5 and 8 ms. Once P is negative, the next value counts from the start again.
        P = fromStart ? v : P + v;
        fromStart = P < 0;
        // j only moves forward, so a pulse that begins before the previous one ends extends it.
        while (j < n && double(j) * dms < P)
            begin[j++] = 0;
        while (j < n && double(j) * dms < P + width)
            begin[j++] = pulse;
    }
    if (!file.eof() && j < n && file.bad())
        return kFileError;
    std::fill(begin + j, end_, std::int16_t(0));
    out_ = end_;
    return 0;
}
