#include "eeg/edfExport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "eeg/EDFReader.h"
#include "eeg/edfFile.h"
#include "foundation/ReplacingFile.h"
#include "foundation/fileT.h"
#include "platform/cancel.h"
#include "platform/dispatch.h"
#include "platform/url.h"

namespace {

constexpr std::int64_t kScanBlock = std::int64_t(1) << 18;  // samples of one channel a job of the pass reads
constexpr std::int64_t kPieceBytes = std::int64_t(1) << 20;  // of the file, one job of the writing makes
constexpr double kFlushShare = 0.1;                          // of the writing's bar, the file's flush to the disk
constexpr int kMaxSignals = 512;                             // what readers of EDF take (the annotations included)
constexpr std::int64_t kRecordBytes = 61440;                 // the largest data record the EDF rules want

std::string padded(std::string s, std::size_t n)
{
    s.resize(n, ' ');
    return s;
}

// Printable ASCII only, as the header's text fields must be; a character
// outside it (one UTF-8 sequence) becomes one '_'.
std::string asciiField(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80)
                ++i;
            out += '_';
        } else {
            out += c >= 32 && c < 127 ? char(c) : '_';
        }
    }
    return out;
}

std::string trimmed(std::string s)
{
    const std::size_t e = s.find_last_not_of(' ');
    s.erase(e == std::string::npos ? 0 : e + 1);
    const std::size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b);
}

// A decimal number without exponent and trailing zeros.
std::string decimal(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
    }
    if (s == "-0")
        s = "0";
    return s;
}

// The 8-character field of a number that reads back as v, or the nearest one
// that fits; none when v cannot be written in 8 characters at all.
std::optional<std::string> exactField(double v)
{
    std::optional<std::string> nearest;
    double nearestError = std::numeric_limits<double>::infinity();
    for (int d = 7; d >= 0; --d) {
        const std::string s = decimal(v, d);
        if (s.size() > 8)
            continue;
        const double back = std::strtod(s.c_str(), nullptr);
        if (back == v)
            return s;
        if (std::fabs(back - v) < nearestError) {
            nearestError = std::fabs(back - v);
            nearest = s;
        }
    }
    return nearest;
}

// A number in exponent form with a mantissa of the given decimals, as short as
// it reads: "1.25E17", "-4E-9" (the readers take an exponent after the digits).
std::string exponential(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", decimals, v);
    std::string s = buf;
    const std::size_t e = s.find('E');
    std::string mantissa = s.substr(0, e), power = s.substr(e + 1);
    if (mantissa.find('.') != std::string::npos) {
        while (mantissa.back() == '0')
            mantissa.pop_back();
        if (mantissa.back() == '.')
            mantissa.pop_back();
    }
    const bool negative = power[0] == '-';
    power.erase(0, power.find_first_not_of("+-0"));
    return mantissa + "E" + (negative ? "-" : "") + (power.empty() ? "0" : power);
}

// The 8-character field of the nearest number at or beyond v in the direction
// asked (up: not below v; down: not above v), and that number: a plain decimal
// where one fits, else the exponent form (a value of 1e17 and beyond, or a tiny one).
std::optional<std::pair<std::string, double>> outwardField(double v, bool up)
{
    if (!std::isfinite(v))
        return std::nullopt;
    for (int d = 7; d >= 0; --d) {
        const double scale = std::pow(10.0, d);
        double x = (up ? std::ceil(v * scale) : std::floor(v * scale)) / scale;
        std::string s = decimal(x, d);
        double back = std::strtod(s.c_str(), nullptr);
        if (up ? back < v : back > v) {  // rounding of the text went the wrong way: one step further
            x += (up ? 1 : -1) / scale;
            s = decimal(x, d);
            back = std::strtod(s.c_str(), nullptr);
        }
        if (s.size() <= 8)
            return std::make_pair(s, back);
    }
    // The mantissa rounded outward at its last decimal.
    const int power = int(std::floor(std::log10(std::fabs(v))));
    for (int d = 6; d >= 0; --d) {
        const double step = std::pow(10.0, power - d);
        double x = (up ? std::ceil(v / step) : std::floor(v / step)) * step;
        std::string s = exponential(x, d);
        double back = std::strtod(s.c_str(), nullptr);
        if (up ? back < v : back > v) {
            x += up ? step : -step;
            s = exponential(x, d);
            back = std::strtod(s.c_str(), nullptr);
        }
        if (s.size() <= 8 && std::isfinite(back) && (up ? back >= v : back <= v))
            return std::make_pair(s, back);
    }
    return std::nullopt;
}

// A time of a TAL: "+" or "-", then seconds with up to 7 decimals.
std::string talTime(double t)
{
    const std::string s = decimal(std::fabs(t), 7);
    return (t < 0 && s != "0" ? "-" : "+") + s;
}

// An annotation's text with the characters that end TAL fields made blanks.
std::string talText(const std::string& t)
{
    std::string s = t;
    for (char& c : s)
        if (c == '\x14' || c == '\x15' || c == '\0')
            c = ' ';
    return s;
}

// The label EDF+ keeps for its annotation signals, as it stands in the header.
constexpr const char* kAnnotationLabel = "EDF Annotations";

bool sameIgnoringCase(const std::string& a, const char* b)
{
    return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A channel of trigger codes by its name, as EDF and BDF readers take it
// (BioSemi's "Status", "Trigger" of others).
bool triggerLabel(const std::string& label)
{
    return sameIgnoringCase(label, "Status") || sameIgnoringCase(label, "Trigger");
}

// A trigger channel's code at a value: its low 16 bits (0 ... 65535).
std::int64_t triggerCode(double v)
{
    return std::int64_t(v) & 0xFFFF;
}

// A channel's samples without a finite value, by kind.
struct NonFinite {
    std::int64_t nan = 0, plusInf = 0, minusInf = 0;
    std::int64_t total() const { return nan + plusInf + minusInf; }
    void add(const NonFinite& o)
    {
        nan += o.nan;
        plusInf += o.plusInf;
        minusInf += o.minusInf;
    }
};

struct Plan {
    std::string label, unit, physMin, physMax;
    int digMin = -32768, digMax = 32767;
    std::int64_t perRecord = 0;  // samples in a data record
    std::int64_t samples = 0;    // the channel's own samples
    bool exact = false;          // digital values kept, moved by offset
    bool trigger = false;        // codes: the low 16 bits, physical 0 ... 65535 at a gain of 1
    double offset = 0;
    double pmin = 0, pmax = 0;   // the scaled path's physical range
    // Samples without a finite value (NaN, +inf, -inf), written as the digital
    // minimum; a scaled channel that has any keeps that value for them alone.
    NonFinite nonFinite;
    int finiteMin = -32768;      // the least digital value of a finite sample
    bool renamed = false;        // its label was the annotation signal's
    // A trigger channel whose codes run past 16 bits: each change of its value
    // (sample index, the whole code), kept as annotations.
    std::vector<std::pair<std::int64_t, std::int64_t>> codeChanges;
    EEGChannelProtocol::PhysicalScale scale;  // the channel's values to physical ones
};

// One pass over a channel's values: the range of their physical values,
// whether every one is a whole digital value inside the channel's digital
// range, whether every finite one is a whole number, and the samples without a
// finite value.
struct Scan {
    double plo = std::numeric_limits<double>::infinity(), phi = -std::numeric_limits<double>::infinity();
    bool wholeInRange = true;
    bool whole = true;
    NonFinite nonFinite;
    // Kept for a trigger channel only: its value changes, and whether the bits
    // above the 16 of a code differ between its values.
    bool keepChanges = false;
    bool word24 = false;  // a digital range of BDF's full 24 bits: its codes are unsigned words
    std::vector<std::pair<std::int64_t, std::int64_t>> changes;
    std::optional<std::int64_t> last, high;
    bool highVaries = false;
};

// The values of one block of a channel: their finite range, whether each is a
// whole value inside [dlo, dhi], whether each finite one is a whole number, and
// how many have no finite value (NaN, +inf, -inf).
struct BlockScan {
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    bool wholeInRange = true;
    bool whole = true;
    NonFinite nonFinite;
};

BlockScan scanValues(const double* v, std::int64_t n, double dlo, double dhi)
{
    BlockScan b;
    for (std::int64_t k = 0; k < n; ++k) {
        const double x = v[k];
        if (!std::isfinite(x)) {
            b.wholeInRange = false;
            ++(std::isnan(x) ? b.nonFinite.nan : x > 0 ? b.nonFinite.plusInf : b.nonFinite.minusInf);
            continue;
        }
        b.lo = std::min(b.lo, x);
        b.hi = std::max(b.hi, x);
        if (x != std::floor(x) || x < dlo || x > dhi)
            b.wholeInRange = false;
        if (x != std::floor(x) || std::fabs(x) > 9.0e15)
            b.whole = false;
    }
    return b;
}

// A trigger channel's changes of code in the values of samples at ... at + n -
// 1, the blocks of the channel in turn; they stop at its first finite value
// that is not a whole number (the channel then is no trigger channel). Samples
// without a finite value hold no code and change none.
void trackCodes(const double* v, std::int64_t n, std::int64_t at, Scan& s)
{
    for (std::int64_t k = 0; k < n && s.keepChanges; ++k) {
        const double x = v[k];
        if (!std::isfinite(x))
            continue;
        if (x != std::floor(x) || std::fabs(x) > 9.0e15) {
            s.keepChanges = false;
            break;
        }
        // BDF's reader gives its 24-bit words with a sign: 0xFFFFFF is -1.
        const std::int64_t code = s.word24 && x < 0 ? std::int64_t(x) & 0xFFFFFF : std::int64_t(x);
        if (code != s.last.value_or(0))
            s.changes.emplace_back(at + k, code);
        s.last = code;
        const std::int64_t high = code >> 16;
        if (s.high && *s.high != high)
            s.highVaries = true;
        s.high = high;
    }
}

// The physical range from the range of the values: the mapping to physical
// values is monotonic, so its ends are the ends' images.
void addBlock(Scan& s, const BlockScan& b, const EEGChannelProtocol::PhysicalScale& scale)
{
    s.wholeInRange = s.wholeInRange && b.wholeInRange;
    s.whole = s.whole && b.whole;
    s.nonFinite.add(b.nonFinite);
    if (!(b.lo <= b.hi))
        return;  // no finite value
    for (const double p : {scale(b.lo), scale(b.hi)}) {
        s.plo = std::min(s.plo, p);
        s.phi = std::max(s.phi, p);
    }
}

// The plan that keeps a channel's digital values, whole values inside its
// digital range: false where its ranges cannot be kept (not proper ranges, a
// digital range of more than 16 bits, a physical end no header field holds).
bool planDigital(const EEGChannelProtocol& c, Plan& p)
{
    const vec2<int> dr = c.digRange();
    const vec2<double> pr = c.physRange();
    const bool proper = dr.x < dr.y && pr.x != pr.y && std::isfinite(pr.x) && std::isfinite(pr.y);
    if (!proper || double(dr.y) - double(dr.x) > 65535)
        return false;
    const std::optional<std::string> lo = exactField(pr.x), hi = exactField(pr.y);
    if (!lo || !hi)
        return false;
    p.exact = true;
    p.offset = dr.x < -32768 || dr.y > 32767 ? double(dr.x) + 32768 : 0;
    p.digMin = int(dr.x - p.offset);
    p.digMax = int(dr.y - p.offset);
    p.physMin = padded(*lo, 8);
    p.physMax = padded(*hi, 8);
    return true;
}

// A channel that delivers its digital values keeps them where its ranges can
// be kept: its values need no pass.
bool keepsDigitalValuesUnread(const EEGChannelProtocol& c)
{
    Plan p;
    return c.deliversDigitalValues() && planDigital(c, p);
}

kvStatus planChannel(const EEGChannelProtocol& c, const Scan& s, Plan& p)
{
    const std::string name = trimmed(c.label().value_or(""));
    p.samples = c.sampleN();
    p.scale = c.physicalScale();
    p.nonFinite = s.nonFinite;
    p.label = padded(asciiField(name), 16);
    // A data channel under the annotation signal's label would be read as a
    // second annotation signal.
    if (sameIgnoringCase(trimmed(p.label), kAnnotationLabel)) {
        p.label = padded("EDF_Annotations", 16);
        p.renamed = true;
    }
    std::string unit = c.unit().value_or("");
    if (unit.rfind("\xC2\xB5", 0) == 0 || unit.rfind("\xCE\xBC", 0) == 0)
        unit = "u" + unit.substr(2);  // the micro sign as EDF writes it
    p.unit = padded(asciiField(trimmed(unit)), 8);
    if (s.wholeInRange && planDigital(c, p))
        return 0;
    // Trigger codes past 16 bits: the low 16 bits as codes, read as they are
    // by every EDF reader; changes the low bits do not show are kept aside.
    if (s.keepChanges && s.whole) {
        p.trigger = true;
        p.unit = padded("", 8);
        p.physMin = padded("0", 8);
        p.physMax = padded("65535", 8);
        p.digMin = -32768;
        p.digMax = 32767;
        if (s.highVaries)
            p.codeChanges = s.changes;
        return 0;
    }
    // Scaled to 16 bits over the range the physical values span.
    double lo = s.plo, hi = s.phi;
    if (!(lo <= hi))
        lo = hi = 0;  // no finite value
    // A constant channel gets a range around its value: 1 on either side, or a
    // millionth of the value where that is more (past 2^53 adding 1 changes nothing).
    if (lo == hi) {
        const double widening = std::max(1.0, std::fabs(lo) * 1e-6);
        lo -= widening;
        hi += widening;
    }
    // Samples without a finite value keep the digital minimum for themselves:
    // the finite ones span one step less, the range reaching a step below them.
    if (s.nonFinite.total() > 0) {
        lo -= (hi - lo) / 65534;
        p.finiteMin = -32767;
    }
    const auto flo = outwardField(lo, false), fhi = outwardField(hi, true);
    if (!flo || !fhi)
        return errorf("The channel \"%s\" cannot be written as EDF: its values (%g to %g) do not fit the "
                      "8 characters of an EDF physical range.",
                      trimmed(p.label).c_str(), lo, hi);
    p.physMin = padded(flo->first, 8);
    p.physMax = padded(fhi->first, 8);
    p.pmin = flo->second;
    p.pmax = fhi->second;
    p.digMin = -32768;
    p.digMax = 32767;
    return 0;
}

std::int16_t digital(const Plan& p, double v)
{
    // EDF holds no missing or infinite value: the digital minimum marks them.
    if (!std::isfinite(v))
        return std::int16_t(p.digMin);
    double d;
    if (p.exact) {
        d = v - p.offset;
    } else if (p.trigger) {
        d = double(triggerCode(v) - 32768);
    } else {
        const double phys = p.scale(v);
        if (!std::isfinite(phys))
            return std::int16_t(p.digMin);
        d = std::round(-32768.0 + (phys - p.pmin) * 65535.0 / (p.pmax - p.pmin));
    }
    return std::int16_t(std::clamp(d, double(p.trigger ? p.digMin : p.finiteMin), double(p.digMax)));
}

// Between the steps of an export: told the fraction done, false to stop.
using GoOn = std::function<bool(double)>;

// The pass over the values of the channels that need one (scans[i] of the
// others stays as made: whole values in range), one job a block of a channel,
// on every core; between rounds of jobs goOn hears of done + the samples read.
kvStatus scanChannels(const EEGReaderSource& r, const std::vector<bool>& needed, std::vector<Scan>& scans,
                      std::int64_t done, std::int64_t total, const GoOn& goOn)
{
    struct Job {
        std::size_t channel;
        std::int64_t at, n;
    };
    // A trigger channel's changes of code go in order: its blocks are one job.
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < needed.size(); ++i) {
        scans[i].keepChanges = triggerLabel(trimmed(r.channels[i]->label().value_or("")));
        const vec2<int> dr = r.channels[i]->digRange();
        scans[i].word24 = dr.x == -8388608 && dr.y == 8388607;
        const std::int64_t n = r.channels[i]->sampleN();
        if (needed[i] && scans[i].keepChanges)
            jobs.push_back({i, 0, n});
        else if (needed[i])
            for (std::int64_t at = 0; at < n; at += kScanBlock)
                jobs.push_back({i, at, std::min(kScanBlock, n - at)});
    }
    std::vector<std::vector<BlockScan>> found(jobs.size());
    std::atomic<bool> unread{false};
    const std::size_t round = std::size_t(std::max(4, 4 * kv::dispatch::concurrency()));
    for (std::size_t j0 = 0; j0 < jobs.size(); j0 += round) {
        const std::size_t jn = std::min(round, jobs.size() - j0);
        kv::dispatch::parallelFor(jn, [&](std::size_t j) {
            const Job& job = jobs[j0 + j];
            const EEGChannelProtocol& c = *r.channels[job.channel];
            const vec2<int> dr = c.digRange();
            heapT<double> buf;
            for (std::int64_t at = job.at; at < job.at + job.n; at += kScanBlock) {
                const std::int64_t n = std::min(kScanBlock, job.at + job.n - at);
                c.readDataAt(at, n, &buf);
                if (buf.count() != n) {
                    unread = true;
                    return;
                }
                found[j0 + j].push_back(scanValues(buf.data(), n, dr.x, dr.y));
                if (scans[job.channel].keepChanges)
                    trackCodes(buf.data(), n, at, scans[job.channel]);
            }
        });
        if (unread)
            return errorf("The recording could not be read for the export (no memory for its samples).");
        for (std::size_t j = j0; j < j0 + jn; ++j)
            done += jobs[j].n;
        if (!goOn(double(done) / double(std::max<std::int64_t>(total, 1))))
            return kStatusCancelled;
    }
    for (std::size_t j = 0; j < jobs.size(); ++j)
        for (const BlockScan& b : found[j])
            addBlock(scans[jobs[j].channel], b, r.channels[jobs[j].channel]->physicalScale());
    return 0;
}

// The date and time fields and the recording field's start date.
void startFields(const EEGReaderSource& r, std::string& date, std::string& time, std::string& recording)
{
    static const char* kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const std::optional<std::tm> t = r.recordingStart();
    if (!t || t->tm_mon < 0 || t->tm_mon > 11 || t->tm_mday < 1 || t->tm_mday > 31 || t->tm_hour < 0 ||
        t->tm_hour > 23 || t->tm_min < 0 || t->tm_min > 59 || t->tm_sec < 0 || t->tm_sec > 60) {
        // No date known: the format's own stand-in, with the clock time where
        // the recording gives one.
        date = "01.01.85";
        time = "00.00.00";
        if (const std::optional<int> s = r.startTimeOfDaySec(); s && *s >= 0 && *s < 86400) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", *s / 3600, *s / 60 % 60, *s % 60);
            time = buf;
        }
        recording = "Startdate X X X X";
        return;
    }
    const int year = t->tm_year + 1900;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", t->tm_mday, t->tm_mon + 1, ((year % 100) + 100) % 100);
    date = buf;
    std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", t->tm_hour, t->tm_min, std::min(t->tm_sec, 59));
    time = buf;
    std::snprintf(buf, sizeof buf, "Startdate %02d-%s-%04d X X X", t->tm_mday, kMonths[t->tm_mon], year);
    recording = buf;
}

// The samples a data record holds: the recording's own record duration where
// it has one, else about one second of the first channel.
struct Records {
    double duration = 1;
    std::int64_t count = 0;
    bool padded = false;
};

kvStatus chooseRecords(const EEGReaderSource& r, std::vector<Plan>& plans, Records& rec)
{
    const EEGChannelProtocol* first = r.channels.empty() ? nullptr : r.channels.front().get();
    const std::optional<double> own = r.recordDurationSec();
    if (own && *own > 0 && first) {
        rec.duration = *own;
        rec.count = std::llround(r.totalDurationSec() / *own);
        if (rec.count < 1)
            rec.count = 1;
    } else if (first && first->sampleN() > 0 && first->sampleSec() > 0) {
        const double dt = first->sampleSec();
        const std::int64_t n = first->sampleN();
        std::int64_t second = std::max<std::int64_t>(1, std::llround(1.0 / dt));
        // A whole number of samples near one second that divides the count.
        std::int64_t per = 0;
        for (std::int64_t k = second; k >= std::max<std::int64_t>(1, second / 2); --k)
            if (n % k == 0) {
                per = k;
                break;
            }
        if (per == 0)
            for (std::int64_t k = second + 1; k <= 2 * second && k <= n; ++k)
                if (n % k == 0) {
                    per = k;
                    break;
                }
        // Otherwise the divisor of the count nearest to a second (by ratio)
        // whose record stays within the rules' size (or that of a one-second
        // record, where a second is already larger), and at least a hundredth
        // of a second long: records of 41 samples, or one record, before a
        // padded last one.
        if (per == 0) {
            std::int64_t bytesPerSample = 0;  // every channel's bytes per sample of the first
            for (const auto& c : r.channels)
                bytesPerSample += c->sampleSec() > 0 ? 2 * std::max<std::int64_t>(1, std::llround(dt / c->sampleSec())) : 2;
            const std::int64_t most = std::max(kRecordBytes, second * bytesPerSample) / std::max<std::int64_t>(1, bytesPerSample);
            const std::int64_t least = std::max<std::int64_t>(1, second / 100);
            double best = std::numeric_limits<double>::infinity();
            auto consider = [&](std::int64_t k) {
                if (k < least || k > most)
                    return;
                const double off = std::fabs(std::log(double(k) / double(second)));
                if (off < best) {
                    best = off;
                    per = k;
                }
            };
            for (std::int64_t d = 1; d * d <= n; ++d)
                if (n % d == 0) {
                    consider(d);
                    consider(n / d);
                }
        }
        if (per == 0) {
            per = std::min(second, n);
            rec.padded = n % per != 0;
        }
        rec.duration = double(per) * dt;
        rec.count = (n + per - 1) / per;
    } else {
        rec.duration = 1;
        rec.count = 1;
    }
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const EEGChannelProtocol& c = *r.channels[i];
        std::int64_t per = c.sampleSec() > 0 ? std::llround(rec.duration / c.sampleSec()) : 0;
        if (own && rec.count > 0 && c.sampleN() % rec.count == 0)
            per = c.sampleN() / rec.count;  // the file's own samples per record
        if (per < 1)
            return errorf("The channel \"%s\" cannot be written as EDF: its sampling rate does not give whole "
                          "samples in a data record of %g s.",
                          trimmed(plans[i].label).c_str(), rec.duration);
        if (per > 32767 * 8)
            return errorf("The channel \"%s\" cannot be written as EDF: a data record of %g s would hold %lld of "
                          "its samples.",
                          trimmed(plans[i].label).c_str(), rec.duration, static_cast<long long>(per));
        plans[i].perRecord = per;
        if (per * rec.count != c.sampleN())
            rec.padded = rec.padded || per * rec.count > c.sampleN();
    }
    return 0;
}

} // namespace

kvStatus writeEDFRecording(const EEGReaderSource& reader, const std::string& path, std::string* note,
                           const std::function<bool(double)>& progress)
{
    if (note)
        note->clear();
    if (!reader.ready())
        return errorf("The recording is not open: there is nothing to export.");
    const std::size_t ns = reader.channels.size();
    if (ns + 1 > std::size_t(kMaxSignals))
        return errorf("The recording cannot be written as EDF: it has %lld channels, more than %d.",
                      static_cast<long long>(ns), kMaxSignals - 1);
    const GoOn goOn = progress ? progress : GoOn([](double) { return !kv::cancelRequested(); });
    // The bar: the pass over the values that need one, then the writing, each
    // by the samples it goes through.
    std::vector<bool> scanned(ns);
    std::int64_t scanSamples = 0, samples = 0;
    for (std::size_t i = 0; i < ns; ++i) {
        scanned[i] = !keepsDigitalValuesUnread(*reader.channels[i]);
        if (scanned[i])
            scanSamples += reader.channels[i]->sampleN();
        samples += reader.channels[i]->sampleN();
    }
    const double scanShare = double(scanSamples) / double(std::max<std::int64_t>(scanSamples + samples, 1));
    std::vector<Scan> scans(ns);
    if (kvStatus st = scanChannels(reader, scanned, scans, 0, scanSamples + samples, goOn))
        return st;
    std::vector<Plan> plans(ns);
    for (std::size_t i = 0; i < ns; ++i)
        if (kvStatus st = planChannel(*reader.channels[i], scans[i], plans[i]))
            return st;
    Records rec;
    if (kvStatus st = chooseRecords(reader, plans, rec))
        return st;
    if (rec.count > 99999999)
        return errorf("The recording cannot be written as EDF: it would need %lld data records.",
                      static_cast<long long>(rec.count));
    const std::optional<std::string> durationField = exactField(rec.duration);
    if (!durationField)
        return errorf("The recording cannot be written as EDF: its data record of %g s does not fit the header.",
                      rec.duration);
    const double duration = std::strtod(durationField->c_str(), nullptr);

    // The TALs of every record: its time stamp, then the annotations whose
    // onset falls in it (those before the start in the first record, those
    // after the end in the last).
    std::vector<std::string> tals(std::size_t(rec.count));
    for (std::int64_t r = 0; r < rec.count; ++r)
        tals[std::size_t(r)] = talTime(double(r) * duration) + "\x14\x14" + std::string(1, '\0');
    auto addTal = [&](const EEGAnnotation& a) {
        if (!std::isfinite(a.onsetSec))
            return;
        const std::int64_t r =
            std::clamp<std::int64_t>(std::int64_t(std::floor(a.onsetSec / duration)), 0, rec.count - 1);
        std::string tal = talTime(a.onsetSec);
        if (a.durationSec > 0 && std::isfinite(a.durationSec))
            tal += "\x15" + decimal(a.durationSec, 7);
        tal += "\x14" + talText(a.text) + "\x14" + std::string(1, '\0');
        tals[std::size_t(r)] += tal;
    };
    if (reader.annotations)
        for (const EEGAnnotation& a : *reader.annotations)
            addTal(a);
    // The trigger codes 16 bits do not hold: each change as "<label> <code>".
    for (std::size_t i = 0; i < ns; ++i)
        for (const auto& [at, code] : plans[i].codeChanges)
            addTal({double(at) * reader.channels[i]->sampleSec(), 0, trimmed(plans[i].label) + " " + std::to_string(code)});
    std::size_t talBytes = 0;
    for (const std::string& t : tals)
        talBytes = std::max(talBytes, t.size());
    const std::int64_t annotationSamples = std::int64_t((talBytes + 1) / 2);
    if (annotationSamples > 32767 * 8)
        return errorf("The recording cannot be written as EDF: its annotations do not fit its data records.");

    std::string date, time, recording;
    startFields(reader, date, time, recording);
    std::string h;
    h += padded("0", 8);
    h += padded("X X X X", 80);
    h += padded(recording, 80);
    h += date;
    h += time;
    h += padded(std::to_string(256 * (ns + 2)), 8);
    h += padded("EDF+C", 44);
    h += padded(std::to_string(rec.count), 8);
    h += padded(*durationField, 8);
    h += padded(std::to_string(ns + 1), 4);
    for (const Plan& p : plans) h += p.label;
    h += padded("EDF Annotations", 16);
    for (std::size_t i = 0; i <= ns; ++i) h += padded("", 80);
    for (const Plan& p : plans) h += p.unit;
    h += padded("", 8);
    for (const Plan& p : plans) h += p.physMin;
    h += padded("-1", 8);
    for (const Plan& p : plans) h += p.physMax;
    h += padded("1", 8);
    for (const Plan& p : plans) h += padded(std::to_string(p.digMin), 8);
    h += padded("-32768", 8);
    for (const Plan& p : plans) h += padded(std::to_string(p.digMax), 8);
    h += padded("32767", 8);
    for (std::size_t i = 0; i <= ns; ++i) h += padded("", 80);
    for (const Plan& p : plans) h += padded(std::to_string(p.perRecord), 8);
    h += padded(std::to_string(annotationSamples), 8);
    for (std::size_t i = 0; i <= ns; ++i) h += padded("", 32);
    if (h.size() != 256 * (ns + 2))
        return kStatusError;

    fileT target(kv::fileUrl(path));
    ReplacingFile out;
    if (kvStatus st = out.open(target))
        return st;
    if (kvStatus st = out.fork().write(std::int64_t(h.size()), h.data()))
        return st;

    // The file after its header in pieces of about kPieceBytes: whole data
    // records, or the channels of one record in turn where a record is larger.
    // Pieces are made on every core, several at once, and written in order.
    std::vector<std::int64_t> at(ns + 1, 0);  // each channel's bytes in a record, the annotations' at ns
    for (std::size_t i = 0; i < ns; ++i)
        at[i + 1] = at[i] + plans[i].perRecord * 2;
    const std::int64_t bytesPerRecord = at[ns] + annotationSamples * 2;
    struct Piece {
        std::int64_t r0 = 0, rn = 0;  // records
        std::size_t c0 = 0, c1 = 0;   // channels; the annotations with the last
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Piece> pieces;
    if (bytesPerRecord <= kPieceBytes) {
        const std::int64_t per = kPieceBytes / bytesPerRecord;
        for (std::int64_t r0 = 0; r0 < rec.count; r0 += per)
            pieces.push_back({r0, std::min(per, rec.count - r0), 0, ns, {}});
    } else {
        for (std::int64_t r = 0; r < rec.count; ++r)
            for (std::size_t c0 = 0; c0 < ns;) {
                std::size_t c1 = c0 + 1;
                while (c1 < ns && at[c1 + 1] - at[c0] <= kPieceBytes)
                    ++c1;
                pieces.push_back({r, 1, c0, std::min(c1, ns), {}});
                c0 = c1;
            }
    }
    // The channels whose digital values the reader copies from its own records.
    std::vector<bool> copied(ns, false);
    {
        std::vector<EEGReaderSource::RecordCopy> all;
        for (std::size_t i = 0; i < ns; ++i)
            if (plans[i].exact && plans[i].perRecord * rec.count == plans[i].samples)
                all.push_back({std::int64_t(i), plans[i].perRecord, at[i], int(plans[i].offset)});
        std::uint8_t probe = 0;
        if (!all.empty() && reader.copyDigitalRecords(rec.count, 0, all, &probe, bytesPerRecord) &&
            reader.copyDigitalRecords(0, 0, all, &probe, bytesPerRecord))
            for (const EEGReaderSource::RecordCopy& c : all)
                copied[std::size_t(c.channel)] = true;
    }
    std::vector<double> lastValue(ns, 0);
    for (std::size_t i = 0; i < ns; ++i)
        if (plans[i].samples > 0 && !copied[i] && plans[i].perRecord * rec.count > plans[i].samples) {
            heapT<double> one;
            reader.channels[i]->readDataAt(plans[i].samples - 1, 1, &one);
            if (one.count() == 1)
                lastValue[i] = one.data()[0];
        }

    // One piece's bytes: each channel's samples of its records, then the annotations.
    std::atomic<bool> stop{false}, unread{false};
    auto make = [&](Piece& piece) {
        const std::int64_t from = at[piece.c0];
        const std::int64_t stride = piece.c1 == ns ? bytesPerRecord - from : at[piece.c1] - from;
        piece.bytes.assign(std::size_t(piece.rn * stride), 0);
        std::uint8_t* const out = piece.bytes.data();
        std::vector<EEGReaderSource::RecordCopy> copies;
        std::vector<EEGChannelRead> reads;
        std::vector<heapT<double>> bufs(piece.c1 - piece.c0);
        for (std::size_t i = piece.c0; i < piece.c1; ++i) {
            if (copied[i]) {
                copies.push_back({std::int64_t(i), plans[i].perRecord, at[i] - from, int(plans[i].offset)});
                continue;
            }
            const std::int64_t start = std::min(piece.r0 * plans[i].perRecord, plans[i].samples);
            const std::int64_t n = std::min(piece.rn * plans[i].perRecord, plans[i].samples - start);
            reads.push_back(EEGChannelRead{std::int64_t(i), start, n, &bufs[i - piece.c0]});
        }
        if (!copies.empty() && !reader.copyDigitalRecords(piece.r0, piece.rn, copies, out, stride)) {
            unread = true;
            return;
        }
        if (!reads.empty()) {
            reader.readChannels(reads);
            kv::dispatch::parallelFor(reads.size(), [&](std::size_t k) {
                const std::size_t i = std::size_t(reads[k].channel);
                const Plan& p = plans[i];
                const heapT<double>& b = *reads[k].buf;
                if (b.count() != reads[k].n) {
                    unread = true;
                    return;
                }
                // Past the channel's end the record repeats its last value.
                for (std::int64_t r = 0; r < piece.rn; ++r) {
                    std::uint8_t* w = out + r * stride + (at[i] - from);
                    for (std::int64_t j = 0; j < p.perRecord; ++j) {
                        const std::int64_t s = r * p.perRecord + j;
                        const std::int16_t d = digital(p, s < b.count() ? b.data()[s] : lastValue[i]);
                        *w++ = std::uint8_t(std::uint16_t(d) & 0xff);
                        *w++ = std::uint8_t(std::uint16_t(d) >> 8);
                    }
                }
            });
        }
        if (piece.c1 == ns)
            for (std::int64_t r = 0; r < piece.rn; ++r) {
                const std::string& tal = tals[std::size_t(piece.r0 + r)];
                std::memcpy(out + r * stride + (at[ns] - from), tal.data(), tal.size());
            }
    };
    std::int64_t written = 0;
    const std::int64_t toWrite = rec.count * bytesPerRecord;
    bool cancelled = false;
    kvStatus failed = 0;
    // Writes a made piece after the ones before it.
    auto put = [&](Piece& piece) {
        std::vector<std::uint8_t> bytes = std::move(piece.bytes);
        if (stop)
            return;
        if (unread) {
            stop = true;
            return;
        }
        if (kvStatus st = out.fork().write(std::int64_t(bytes.size()), bytes.data())) {
            failed = st;
            stop = true;
            return;
        }
        written += std::int64_t(bytes.size());
        const double share = double(written) / double(std::max<std::int64_t>(toWrite, 1));
        if (!goOn(scanShare + (1 - scanShare) * (1 - kFlushShare) * share)) {
            cancelled = true;
            stop = true;
        }
    };
    bool finished = true;
    if (std::all_of(copied.begin(), copied.end(), [](bool c) { return c; })) {
        // Every channel a copy of the reader's records: making a piece costs
        // no more than writing it, so pieces are made and written in turn here,
        // where workers would only wait for the disk, spinning.
        for (Piece& piece : pieces) {
            if (stop)
                break;
            make(piece);
            put(piece);
        }
    } else {
        std::size_t next = 0;
        using kv::dispatch::PipelineItem;
        const std::size_t inFlight = std::size_t(std::clamp<std::int64_t>(
            (std::int64_t(64) << 20) / std::max<std::int64_t>(5 * kPieceBytes, 1), 2, 2 * kv::dispatch::concurrency()));
        finished = kv::dispatch::orderedPipeline(
            inFlight,
            [&]() -> PipelineItem {
                if (next >= pieces.size() || stop)
                    return nullptr;
                return std::shared_ptr<void>(&pieces[next++], [](void*) {});
            },
            [&](PipelineItem item) -> PipelineItem {
                if (!stop)
                    make(*static_cast<Piece*>(item.get()));
                return item;
            },
            [&](PipelineItem item) { put(*static_cast<Piece*>(item.get())); });
    }
    if (cancelled)
        return kStatusCancelled;
    if (failed)
        return failed;
    if (!finished || unread)
        return errorf("The recording could not be read for the export (no memory for its samples).");
    // The written header must read back as the file it describes before the
    // file replaces the target.
    int dataSignals = -1;
    if (const int code = edf_check_file_header(out.temporaryPath().c_str(), &dataSignals); code != 0)
        return errorf("The EDF file was not written: its header does not read back (%s).",
                      EDFReader::messageForError(code));
    if (dataSignals != int(ns))
        return errorf("The EDF file was not written: its header reads back with %d channels in place of %lld.",
                      dataSignals, static_cast<long long>(ns));
    // On the disk before the last step, which can still stop the export: the
    // flush of a long file takes a while, and an abort meanwhile leaves no file.
    if (kvStatus st = out.fork().flush())
        return st;
    if (!goOn(1.0))
        return kStatusCancelled;
    if (kvStatus st = out.commit())
        return st;
    if (note) {
        std::vector<std::string> said;
        if (rec.padded)
            said.push_back("The EDF file's last data record is filled out with each channel's last value: its " +
                           decimal(double(rec.count) * duration, 3) + " s run past the recording's " +
                           decimal(reader.totalDurationSec(), 3) + " s.");
        std::int64_t missing = 0;
        std::string missingIn;
        for (const Plan& p : plans)
            if (const std::int64_t n = p.nonFinite.total(); n > 0) {
                missing += n;
                std::string kinds;
                for (const auto& [count, kind] : {std::pair{p.nonFinite.nan, "NaN"},
                                                  std::pair{p.nonFinite.plusInf, "+inf"},
                                                  std::pair{p.nonFinite.minusInf, "-inf"}})
                    if (count > 0)
                        kinds += (kinds.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
                missingIn += (missingIn.empty() ? "" : ", ") + ("\"" + trimmed(p.label) + "\" (" + kinds + ")");
            }
        if (missing > 0)
            said.push_back(std::to_string(missing) + (missing == 1 ? " sample has" : " samples have") +
                           " no finite value and " + (missing == 1 ? "is written as its" : "are written as their") +
                           " channel's digital minimum (EDF holds no missing or infinite values): " + missingIn + ".");
        for (std::size_t i = 0; i < ns; ++i) {
            const std::string name = trimmed(reader.channels[i]->label().value_or(""));
            if (plans[i].renamed)
                said.push_back("The channel \"" + name + "\" is written as \"" + trimmed(plans[i].label) +
                               "\": EDF+ keeps its label for the annotations.");
            if (!plans[i].codeChanges.empty())
                said.push_back("The trigger channel \"" + name + "\" has codes past 16 bits: it is written as their " +
                               "low 16 bits (0 to 65535), and each of its " +
                               std::to_string(plans[i].codeChanges.size()) +
                               " changes of code as an annotation \"" + trimmed(plans[i].label) + " <code>\".");
        }
        *note = "";
        for (const std::string& t : said)
            *note += (note->empty() ? "" : "\n") + t;
    }
    return 0;
}
