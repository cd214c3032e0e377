// Text export of record store selections.
#include "ad/AdMetaExport.h"

#include "ad/abfFile.h"
#include "bridges/IgorWave.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "foundation/Pref.h"
#include "element/ElOpRecords.h"
#include "element/timeUnitTable.h"
#include "foundation/fileT.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "foundation/stringf.h"
#include "platform/byteOrder.h"
#include "platform/fileIO.h"
#include "platform/status.h"
#include "platform/url.h"

AdTextExportOptions AdTextExportOptions::fromPreferences()
{
    AdTextExportOptions o;
    o.tab = Pref("ViewAdExportAsText_tab", false).boolForKey(false);
    o.singleFile = Pref("ViewAdExportAsText_singleFile", false).boolForKey(false);
    o.titleAtTopLine = Pref("ViewAdExportAsText_titleAtTopLine", false).boolForKey(false);
    return o;
}

std::string proposedExportName(const ElOpFile& dataFile, const AdConv& record)
{
    return dataFile.baseName() + "_" + record.dataId();
}

std::string exportFileBase(const std::string& dataId)
{
    std::string s = dataId;
    for (char& c : s)
        if (c == '/' || c == '\0')
            c = '_';
    if (s.empty() || s == "." || s == "..")
        s = "_";
    return s;
}

namespace {

// "<base>.txt", or "<base>_<k>.txt" for k = 2, 3, ... while that exists.
std::string freeName(const std::string& folder, const std::string& base)
{
    ElOpFile f(folder + "/" + base + ".txt");
    for (int k = 2; f.exists(); ++k)
        f = ElOpFile(folder + "/" + base + "_" + std::to_string(k) + ".txt");
    return f.path();
}

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};

}  // namespace

int writeTextFiles(const std::string& folder, const std::vector<AdConv*>& records, const AdTextExportOptions& o)
{
    if (int st = ElOpFile(folder).createDirectories())
        return st;
    const char sep = o.tab ? '\t' : ',';
    std::string unwritten;
    for (AdConv* r : records) {
        const int channels = r->channelCount;
        if (int st = r->loadRecord(1, 0, false))
            return st;
        const std::string id = r->dataId();
        const std::int32_t n = r->pointsPerChannel();
        // One file per channel from the last to the first, or one for all.
        const int files = o.singleFile ? 1 : channels;
        for (int k = files; k >= 1; --k) {
            std::string base = exportFileBase(id);
            if (!o.singleFile && channels > 1)
                base += "_" + std::to_string(k);
            const std::string path = freeName(folder, base);
            std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "w"));
            bool failed = !out;
            if (out) {
                if (o.singleFile) {
                    if (o.titleAtTopLine)
                        for (int c = 0; c < channels; ++c)
                            std::fprintf(out.get(), "%s_%d%c", id.c_str(), c + 1, c + 1 < channels ? sep : '\n');
                    for (std::int32_t i = 0; i < n; ++i)
                        for (int c = 0; c < channels; ++c) {
                            const std::int16_t* s = r->channelSamples(c);
                            std::fprintf(out.get(), "%f%c", s ? r->channels[c].physical(s[i]) : 0.0,
                                         c + 1 < channels ? sep : '\n');
                        }
                } else {
                    const int c = k - 1;
                    if (o.titleAtTopLine)
                        std::fprintf(out.get(), "%s_%d\n", id.c_str(), k);
                    if (const std::int16_t* s = r->channelSamples(c))
                        for (std::int32_t i = 0; i < n; ++i)
                            std::fprintf(out.get(), "%f\n", r->channels[c].physical(s[i]));
                }
                failed = std::ferror(out.get()) != 0;
                failed = std::fclose(out.release()) != 0 || failed;
                // The name was free: a file that could not be written whole goes again.
                if (failed) {
                    std::remove(path.c_str());
                } else {
                    FSRefT ref;
                    if (makeFSRef(path, ref) == 0)
                        setFileTypeCreator(ref, kv::fourCharCode("keLv"), kv::fourCharCode("TEXT"));
                }
            }
            if (failed && unwritten.empty())
                unwritten = path;
        }
        r->releaseData();
    }
    if (!unwritten.empty())
        return errorf("The text file \"%@\" could not be written.", unwritten);
    return 0;
}

// ---------------------------------------------------------------- Igor

AdIgorFileType adIgorFileTypeFromPreferences()
{
    const long t = Pref("ViewAdExportAsIgorBinary_fileType", 0).intValue(0);
    return t == 1 ? AdIgorFileType::packedPerRecord : t == 2 ? AdIgorFileType::onePacked
                                                              : AdIgorFileType::wavePerChannel;
}

namespace {

// "<base>.<ext>" in folder, or "<base>_<k>.<ext>" for k = 2, 3, ... while that exists.
std::string freeName(const std::string& folder, const std::string& base, const char* ext)
{
    std::string p = folder + "/" + base + "." + ext;
    for (int k = 2; ElOpFile(p).exists(); ++k)
        p = folder + "/" + base + "_" + std::to_string(k) + "." + ext;
    return p;
}

void markIgorFile(const std::string& path, std::uint32_t type)
{
    FSRefT ref;
    if (makeFSRef(path, ref) == 0)
        setFileTypeCreator(ref, kv::fourCharCode("IGR0"), type);
}

// Channel c of the loaded record as a wave of 32-bit floats named name.
int channelWave(AdConv& r, int c, const std::string& name, igor::Wave& w)
{
    const std::int32_t n = r.pointsPerChannel();
    const AdConv::Channel& ch = r.channels[c];
    const auto [low, high] = AdConv::shownCounts(ch);
    const std::string unit(ch.unit, ::strnlen(ch.unit, sizeof ch.unit));
    if (int st = igor::setWave(w, name, igor::kFloat32, n, unit, "msec", r.samplingInterval() * 1000, 0,
                               ch.physical(low), ch.physical(high), true))
        return st;
    w.data.resize(std::size_t(n) * sizeof(float));
    const std::int16_t* s = r.channelSamples(c);
    for (std::int32_t i = 0; i < n; ++i) {
        const float v = s ? float(ch.physical(s[i])) : 0.0f;
        std::memcpy(w.data.data() + std::size_t(i) * sizeof v, &v, sizeof v);
    }
    return 0;
}

}  // namespace

int writeIgorBinaryFiles(const std::string& path, const std::vector<AdConv*>& records, AdIgorFileType type)
{
    igor::IgorPackedFile all;
    std::string folder = path;
    if (type == AdIgorFileType::onePacked) {
        const std::filesystem::path chosen(path);
        std::filesystem::path stem = chosen;
        stem.replace_extension();
        std::string p = stem.string() + ".pxp";
        for (int k = 2; ElOpFile(p).exists(); ++k)
            p = stem.string() + "_" + std::to_string(k) + ".pxp";
        if (int st = all.open(p))
            return st;
    } else if (int st = ElOpFile(folder).createDirectories()) {
        return st;
    }
    int status = 0;
    for (AdConv* r : records) {
        const int channels = r->channelCount;
        if (r->loadRecord(1, 0, false) != 0)
            continue;
        const std::string id = r->dataId();
        igor::IgorPackedFile own;
        igor::IgorPackedFile* packed = type == AdIgorFileType::onePacked ? &all : &own;
        status = 0;
        if (type == AdIgorFileType::packedPerRecord)
            status = own.open(freeName(folder, exportFileBase(id), "pxp"));
        for (int n = channels; n >= 1 && status == 0; --n) {
            const std::string name = channels > 1 ? stringf("%@_%d", id, n) : id;
            igor::Wave w;
            if ((status = channelWave(*r, n - 1, name, w)) != 0) {
                r->releaseData();
                return status;
            }
            if (type == AdIgorFileType::wavePerChannel) {
                const std::string file = freeName(folder, exportFileBase(name), "ibw");
                if ((status = igor::writeIbw(w, file)) == 0)
                    markIgorFile(file, kv::fourCharCode("IGBW"));
            } else {
                status = packed->writeWaveRecord(w);
            }
        }
        r->releaseData();
        if (type == AdIgorFileType::packedPerRecord) {
            const int closed = own.close();
            if (status == 0 && (status = closed) == 0)
                markIgorFile(own.path(), kv::fourCharCode("IGsU"));
        }
        if (status != 0)
            return status;
    }
    if (type == AdIgorFileType::onePacked) {
        if (int st = all.close())
            return st;
        markIgorFile(all.path(), kv::fourCharCode("IGsU"));
    }
    return status;
}

// ---------------------------------------------------------------- ABF

void prepareAbfExport(const std::vector<AdConv*>& records)
{
    if (records.empty())
        return;
    Pref("exportABFconcat", 0).intValue(0);
    int fewest = AdConv::maxChannelCount;
    for (const AdConv* r : records)
        fewest = std::min<int>(fewest, r->channelCount);
    for (int n = 1; n <= AdConv::maxChannelCount; ++n) {
        Pref(stringf("exportABFchan%dEnabled", n)).setValue(kv::Value(fewest >= n));
        Pref(stringf("exportABFchan%d", n)).value(kv::Value(n));  // a missing switch is stored as its number (on)
    }
}

namespace {

// The channel description of output channel k from channel c of the record:
// readers of the format take (count x range / (resolution x scale factor)) +
// offset, so the scale factor is 1 / scale with the range equal to the
// resolution, and the offset the physical value of count 0.
void describeAbfChannel(ABFFileHeader& h, int k, const AdConv::Channel& ch)
{
    h.setI16(abf::adcSamplingSeq + 2 * k, std::int16_t(k));
    h.setChars(abf::adcUnits + 8 * k, 8, std::string(ch.unit, strnlen(ch.unit, sizeof ch.unit)).c_str());
    h.setF32(abf::instrumentScaleFactor + 4 * k, float(1.0 / ch.scale));
    h.setF32(abf::instrumentOffset + 4 * k, float(-double(ch.offset) * ch.scale));
}

int abfFailure(int code) { return errorf("%@", abf::errorText(code)); }

// Closes the file; true when it was finished and took its name.
int closeAbf(int handle, int status)
{
    int error = 0;
    const bool closed = abfClose(handle, &error);
    if (status == 0 && !closed)
        return abfFailure(error);
    return status;
}

}  // namespace

int writeAbfFile(const std::string& path, const std::vector<AdConv*>& records)
{
    if (records.empty())
        return 0;
    bool on[AdConv::maxChannelCount];
    for (int n = 1; n <= AdConv::maxChannelCount; ++n) {
        const kv::Value v = Pref(stringf("exportABFchan%d", n), kv::Value(n)).value(kv::Value(n));
        on[n - 1] = v.isNumber() ? v.doubleValue() != 0 : true;
    }
    const bool combined = Pref("exportABFconcat", 0).intValue(0) != 0;
    int channels = 0;
    std::int64_t sweepLength = 0;
    if (!combined) {
        for (const AdConv* r : records)
            for (int c = r->channelCount; c < AdConv::maxChannelCount; ++c)
                on[c] = false;
        for (bool b : on)
            channels += b ? 1 : 0;
    } else {
        sweepLength = records.front()->pointsPerChannel();
        for (const AdConv* r : records) {
            sweepLength = std::min<std::int64_t>(sweepLength, r->pointsPerChannel());
            for (int c = 0; c < r->channelCount && channels < 16; ++c)
                channels += on[c] ? 1 : 0;
            if (channels >= 16)
                break;
        }
    }
    if (channels == 0)
        return errorf("No channel is selected.");
    // One file has one sampling interval: records taken at another would be
    // written on a wrong time axis.
    for (const AdConv* r : records)
        if (std::fabs(r->samplingInterval() - records.front()->samplingInterval()) >
            1e-9 * records.front()->samplingInterval())
            return errorf("The records have different sampling intervals and cannot share one ABF file.");

    abfInitFileTable();
    ABFFileHeader h;
    abfInitHeader(h);
    h.setI16(abf::channelCountAcquired, std::int16_t(channels));
    h.setI16(abf::adcNumChannels, std::int16_t(channels));
    h.setF32(abf::adcRange, float(h.i32(abf::adcResolution)));
    abfSetSampleInterval(h, float(records.front()->samplingInterval() * 1e6 / channels));
    if (!combined) {
        // One episode per record, each with its own length.
        h.setI16(abf::operationMode, abf::modeEpisodic);
        std::int64_t longest = 0;
        for (const AdConv* r : records)
            longest = std::max<std::int64_t>(longest, r->pointsPerChannel());
        h.setI32(abf::numSamplesPerEpisode, std::int32_t(std::min<std::int64_t>(longest * channels, INT32_MAX)));
    }
    std::int64_t total = 0;
    for (const AdConv* r : records)
        total += combined ? 0 : std::int64_t(r->pointsPerChannel()) * channels;
    if (combined)
        total = sweepLength * channels;
    if (total * 2 + ABFFileHeader::size > std::int64_t(INT32_MAX))
        return errorf("The records are too long for one ABF file.");

    int handle = -1, error = 0;
    if (!abfWriteOpen(path.c_str(), &handle, 0, h, &error)) {
        if (handle >= 0)
            abfClose(handle, nullptr);
        return abfFailure(error);
    }
    std::vector<std::int16_t> buffer;
    if (!combined) {
        std::uint32_t start = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            AdConv* r = records[i];
            if (int st = r->loadRecord(1, 0, false))
                return closeAbf(handle, st);
            const std::int64_t points = r->pointsPerChannel();
            buffer.assign(std::size_t(points * channels), 0);
            int k = 0;
            for (int c = 0; c < r->channelCount && c < AdConv::maxChannelCount; ++c) {
                if (!on[c])
                    continue;
                if (i == 0)
                    describeAbfChannel(h, k, r->channels[c]);
                if (const std::int16_t* s = r->channelSamples(c))
                    for (std::int64_t p = 0; p < points; ++p)
                        buffer[std::size_t(p * channels + k)] = s[p];
                ++k;
            }
            r->releaseData();
            const std::uint32_t n = std::uint32_t(buffer.size());
            if (!abfMultiplexWrite(handle, h, 0, buffer.data(), start, n, &error))
                return closeAbf(handle, abfFailure(error));
            start += n;
        }
    } else {
        buffer.assign(std::size_t(sweepLength * channels), 0);
        int k = 0;
        for (AdConv* r : records) {
            if (k >= channels)
                break;
            if (int st = r->loadRecord(1, 0, false))
                return closeAbf(handle, st);
            for (int c = 0; c < r->channelCount && k < channels; ++c, ++k) {
                describeAbfChannel(h, k, r->channels[c]);
                if (const std::int16_t* s = r->channelSamples(c))
                    for (std::int64_t p = 0; p < sweepLength; ++p)
                        buffer[std::size_t(p * channels + k)] = s[p];
            }
            r->releaseData();
        }
        if (!abfMultiplexWrite(handle, h, 0, buffer.data(), 0, std::uint32_t(buffer.size()), &error))
            return closeAbf(handle, abfFailure(error));
    }
    if (!abfUpdateHeader(handle, h, &error))
        return closeAbf(handle, abfFailure(error));
    return closeAbf(handle, 0);
}

// ---------------------------------------------------------------- one record's sweeps

AdSweepTextOptions& AdSweepTextOptions::current()
{
    static AdSweepTextOptions options;
    return options;
}

void AdSweepTextOptions::pack(std::uint8_t* r, bool little) const
{
    r[344] = channels;
    r[346] = std::uint8_t((wholeSweep ? 1 : 0) | (timeColumn ? 2 : 0) | (headerLine ? 4 : 0) | (allSweeps ? 8 : 0) |
                          (separateFiles ? 16 : 0) | (namesFromDataIds ? 32 : 0));
    kv::store32(r + 348, std::uint32_t(sweepCount), little);
    kv::store16(r + 352, std::uint16_t(timeUnit), little);
}

void AdSweepTextOptions::unpack(const std::uint8_t* r, bool little)
{
    channels = r[344];
    const std::uint8_t b = r[346];
    wholeSweep = b & 1;
    timeColumn = b & 2;
    headerLine = b & 4;
    allSweeps = b & 8;
    separateFiles = b & 16;
    namesFromDataIds = b & 32;
    sweepCount = std::max<std::int32_t>(1, std::int32_t(kv::load32(r + 348, little)));
    timeUnit = std::int16_t(kv::load16(r + 352, little));
}

namespace {

// A refusal of the file road keeps its own sentence (a locked file, a pipe nobody reads, ...).
int unwritten(const std::string& path, int e = 0)
{
    if (e == kv::kErrnoMessageStored)
        return kStatusMessageStored;
    return errorf("The text file \"%@\" could not be written.", path);
}

}  // namespace

int writeSweepText(AdConv& r, const std::string& path, const AdSweepTextOptions& o)
{
    const double dt = r.samplingInterval();
    const std::int64_t points = r.pointsPerChannel();
    std::int64_t first = 0, last = points - 1;
    if (!o.wholeSweep && dt > 0) {
        first = std::clamp<std::int64_t>(std::int64_t(r.shownFrom / dt), 0, std::max<std::int64_t>(points - 1, 0));
        last = std::clamp<std::int64_t>(std::int64_t(r.shownTo / dt), 0, std::max<std::int64_t>(points - 1, 0));
    }
    const std::int64_t n = last >= first ? last - first + 1 : 0;
    std::vector<std::uint8_t> marks(std::size_t(n), 0);
    bool anyMark = false;
    if (dt > 0) {
        for (double t : r.commentMarkTimes()) {
            const double k = std::trunc(t / dt);
            if (k >= double(first) && k <= double(last)) {
                marks[std::size_t(std::int64_t(k) - first)] = 1;
                anyMark = true;
            }
        }
        const double start = double(r.exp_time) + r.exp_time_subsec / 65535.0;
        const double spanStart = start + double(first) * dt, spanEnd = start + double(last) * dt;
        for (const ExpTimeInquiry& e : inquireExposures()) {
            const auto [a, b] = e.rangeSec();
            if (b < spanStart || a > spanEnd)
                continue;
            const double from = std::trunc((std::max(a, spanStart) - start) / dt);
            const double to = std::trunc((std::min(b, spanEnd) - start) / dt);
            for (double k = std::max(from, double(first)); k <= std::min(to, double(last)); ++k) {
                marks[std::size_t(std::int64_t(k) - first)] |= 2;
                anyMark = true;
            }
        }
    }

    // Written beside the chosen file and renamed over it only when whole, so a
    // failed export leaves a file of that name as it was.
    std::string temporary;
    const int fd = kv::createTemporaryBeside(path, temporary);
    if (fd < 0)
        return unwritten(path, errno);
    std::unique_ptr<std::FILE, FileCloser> out(::fdopen(fd, "w"));
    if (!out) {
        ::close(fd);
        std::remove(temporary.c_str());
        return unwritten(path);
    }
    std::vector<int> chosen;
    for (int c = 0; c < r.channelCount && c < AdConv::maxChannelCount; ++c)
        if (o.channels & (1u << c))
            chosen.push_back(c);
    const std::string id = r.dataId().substr(0, ElOp::dataIdLength);
    std::FILE* f = out.get();
    if (o.headerLine) {
        const char* sep = "";
        if (o.timeColumn) {
            std::fprintf(f, "lapse[%s]", timeUnitTable::name(o.timeUnit, 0));
            sep = "\t";
        }
        for (int c : chosen) {
            const AdConv::Channel& ch = r.channels[c];
            std::fprintf(f, "%s%s-%d[%s]", sep, id.c_str(), c + 1,
                         std::string(ch.unit, strnlen(ch.unit, sizeof ch.unit)).c_str());
            sep = "\t";
        }
        if (anyMark)
            std::fprintf(f, "%smark (1: mark, 2: overlap timing with other data", sep);
        std::fputc('\n', f);
    }
    const double factor = timeUnitTable::factor(o.timeUnit);
    std::vector<const std::int16_t*> samples;
    for (int c : chosen)
        samples.push_back(r.channelSamples(c));
    for (std::int64_t k = first; k <= last && n > 0; ++k) {
        const char* sep = "";
        if (o.timeColumn) {
            std::fprintf(f, "%f", double(k) * dt * factor);
            sep = "\t";
        }
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            std::fprintf(f, "%s%f", sep, samples[i] ? r.channels[chosen[i]].physical(samples[i][k]) : 0.0);
            sep = "\t";
        }
        if (anyMark)
            std::fprintf(f, "%s%d", sep, int(marks[std::size_t(k - first)]));
        std::fputc('\n', f);
    }
    bool failed = std::ferror(f) != 0 || std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0;
    failed = std::fclose(out.release()) != 0 || failed;
    if (const int e = failed ? EIO : kv::replaceWithTemporary(temporary, path); e != 0) {
        std::remove(temporary.c_str());
        return unwritten(path, e);
    }
    FSRefT ref;
    if (makeFSRef(path, ref) == 0)
        setFileTypeCreator(ref, kv::fourCharCode("XCEL"), kv::fourCharCode("TEXT"));
    return 0;
}

int exportSweepTexts(AdConv& r, const std::string& chosenPath, const AdSweepTextOptions& o)
{
    if ((o.channels & ((1u << std::min(r.channelCount, 8)) - 1)) == 0)
        return errorf("No channel is selected.");
    const std::filesystem::path chosen(chosenPath);
    const std::string folder = chosen.parent_path().string();
    const std::string base = (chosen.parent_path() / chosen.stem()).string();
    const std::int64_t remembered = r.fpos;
    const std::int32_t count = std::max<std::int32_t>(1, o.sweepCount);
    int number = 0;
    auto nameFor = [&]() -> std::string {
        ++number;
        if (o.namesFromDataIds)
            return (std::filesystem::path(folder) / (exportFileBase(r.dataId()) + ".txt")).string();
        if ((o.allSweeps && o.separateFiles) || count > 1)
            return stringf("%s%d.txt", base.c_str(), number);
        return chosenPath;
    };
    int status = 0;
    if (o.allSweeps && r.loadRecord(0, 0, false) != 0) {
        // The data file gives no first record: nothing is written, and the
        // record shown before comes back.
        r.fpos = remembered;
        r.loadRecord(1, 0, false);
        return 0;
    }
    if (o.allSweeps && o.separateFiles) {
        while ((status = writeSweepText(r, nameFor(), o)) == 0)
            if (r.loadRecord(1, 1, false) != 0)
                break;
    } else {
        for (std::int32_t i = 0; i < count; ++i) {
            if ((status = writeSweepText(r, nameFor(), o)) != 0)
                break;
            if (i + 1 < count && r.loadRecord(1, 1, false) != 0)
                break;
        }
    }
    if (o.allSweeps || count > 1) {
        r.fpos = remembered;
        r.loadRecord(1, 0, false);
    }
    return status;
}

AdSweepTextPanelFacts sweepTextPanelFacts(AdConv& r)
{
    AdSweepTextPanelFacts f;
    f.channelCount = std::clamp(r.channelCount, 0, AdConv::maxChannelCount);
    const std::int64_t points = r.pointsPerChannel();
    f.wholePoints = points;
    const double dt = r.samplingInterval();
    if ((r.shownFrom != 0 || r.shownTo != r.duration) && dt > 0 && points > 0) {
        const std::int64_t first = std::clamp<std::int64_t>(std::int64_t(r.shownFrom / dt), 0, points - 1);
        const std::int64_t last = std::clamp<std::int64_t>(std::int64_t(r.shownTo / dt), 0, points - 1);
        f.rangePoints = last - first + 1;
    }
    return f;
}

AdSweepTextChoice sweepTextChoice(bool allSweeps, bool separateFiles, bool separateBoxUsed)
{
    AdSweepTextChoice c;
    c.separateFiles = (separateFiles || separateBoxUsed) && allSweeps;
    c.separateEnabled = allSweeps;
    c.companion = !c.separateFiles;
    c.countHidden = c.separateFiles;
    return c;
}

AdSweepTextViewMaker& sweepTextViewMaker()
{
    static AdSweepTextViewMaker make;
    return make;
}

int runTextExportPanel(AdConv& r)
{
    AdSweepTextOptions& o = AdSweepTextOptions::current();
    // Options that tick none of the record's channels (the first export, or a
    // record with fewer channels) offer all of them, so that OK writes its data.
    const auto existing = std::uint8_t((1u << std::clamp(r.channelCount, 0, 8)) - 1);
    if ((o.channels & existing) == 0)
        o.channels = std::uint8_t(o.channels | existing);
    const AdSweepTextViewMaker& make = sweepTextViewMaker();
    const std::unique_ptr<AdSweepTextView> view = make ? make(o, sweepTextPanelFacts(r)) : nullptr;
    fileT::savePanelRequestT request;
    request.accessoryView = view ? view->view() : nullptr;
    const std::string folder = r.exportFolder();
    const kv::Url where = kv::fileUrl(folder, true);
    if (const int st = fileT::runSavePanel(request, folder.empty() ? nullptr : &where, kv::Value(),
                                           r.dataId() + ".txt", "", "Export as text file(s).", ""))
        return st;
    const std::optional<std::string> path = request.file.url ? kv::filePathOfUrl(*request.file.url) : std::nullopt;
    if (!path)
        return kStatusError;
    if (view)
        o = view->options();
    // A record of a store may be shown without its samples in memory.
    if (!r.databuf_valid)
        if (const int st = r.loadRecord(1, 0, false))
            return st;
    return exportSweepTexts(r, *path, o);
}

