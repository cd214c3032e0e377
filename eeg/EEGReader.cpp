/*
 * Connects a recording's reader to the viewer: it opens the file, turns the slider settings into
 * the scales, sizes and colours the views draw with, and guards the export. A controller from
 * openRecording owns a reader whose file opened without error, and the other methods go through
 * that reader. The settings are plain fields, read afresh at each call, so a change takes effect
 * at the next drawing; they reach the preferences only through storePreferences.
 */
#include "eeg/EEGReader.h"
#include "eeg/edfExport.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "containers/heapT.h"
#include "eeg/EEGPlotView.h"
#include "foundation/Pref.h"

kvStatus EEGReader::openRecording(const std::string& path, std::unique_ptr<EEGReader>& out)
{
    // Cleared first, so that after any failure out is empty and does not still hold an earlier
    // recording.
    out.reset();
    std::unique_ptr<EEGReaderSource> reader = eegReaderForPath(path);
    if (!reader)
        return kStatusNotSupported;
    if (kvStatus st = reader->openFile(path); st != 0)
        return st;
    auto self = std::make_unique<EEGReader>();
    self->reader_ = std::move(reader);
    self->eegFile_ = path;
    out = std::move(self);
    return 0;
}

EEGChannelProtocol* EEGReader::chan(std::int64_t index) const
{
    // Without a reader chanN is 0, so each index is refused here before reader_ is used. The
    // pointer returned stays owned by the reader.
    if (index < 0 || index >= chanN())
        return nullptr;
    return reader_->channels[std::size_t(index)].get();
}

vec2<double> EEGReader::yrange() const
{
    const vec2<double> r = reader_ ? reader_->yrange() : vec2<double>{-32767, 32767};
    // A range of -32768 to 32767 with the slider at 16 gives m = 2048; a larger slider value makes
    // the traces taller.
    const double m = std::max(std::fabs(r.x), std::fabs(r.y)) / yRangeValue;
    return {-m, m};
}

double EEGReader::fittedAmplitude(double t0, double t1) const
{
    if (!ready())
        return yRangeValue;
    const vec2<double> r = reader_->yrange();
    const double m = std::max(std::fabs(r.x), std::fabs(r.y));
    double fitted = yRangeValue;
    heapT<double> buf;
    for (std::int64_t c = 0; c < chanN(); ++c) {
        const EEGChannelProtocol* ch = chan(c);
        if (!ch)
            continue;
        const std::int64_t s = std::max<std::int64_t>(ch->sec2idx(t0), 0);
        const std::int64_t e = std::min<std::int64_t>(ch->sec2idx(t1) + 1, ch->sampleN());
        if (e <= s)
            continue;
        ch->readDataAt(s, e - s, &buf);
        const vec2<double> span = EEGPlotView::valueSpan(buf.data(), buf.count());
        // Drawn centred, the span covers (span / 2m) x divisor of the row.
        if (const double spread = span.y - span.x; spread > 0)
            fitted = std::min(fitted, kRowFill * 2 * m / spread);
    }
    return fitted;
}

kv::Color EEGReader::colorOfChan(std::int64_t c, const kv::Color& foreground) const
{
    if (!colorSw())
        return foreground;
    static const kv::Color palette[9] = {
        kv::Color::rgb(1, 0, 0),         kv::Color::rgb(0, 1, 0),       kv::Color::rgb(1, 0.5, 0),
        kv::Color::rgb(0, 0, 1),         kv::Color::rgb(0.5, 0.5, 0.5), kv::Color::rgb(0.5, 0, 0.5),
        kv::Color::rgb(2.0 / 3, 2.0 / 3, 2.0 / 3), kv::Color::rgb(0, 1, 1), kv::Color::rgb(1, 0, 1),
    };
    // Adding 10 keeps the remainder of a negative index in 0 to 9: -1 gives 9. Channel 11 gives 1,
    // red.
    const std::int64_t k = ((c % 10) + 10) % 10;
    return k == 0 ? foreground : palette[k - 1];
}

vec2<double> EEGReader::frameSize() const
{
    // One hour at 0.004 seconds per point is 900000 points wide. A zero or unusable time scale
    // gives width 0, which the drawing code checks for before dividing.
    const double w = xgain() != 0 ? totalDurationSec() / xgain() : 0;
    return {std::isfinite(w) ? w : 0, vInterval() * double(chanN()) + 2 * vMargin()};
}

vec2<double> EEGReader::keptOrigin(const rectT<double>& visible, vec2<double> oldSize, vec2<double> newSize)
{
    const double rx = oldSize.x != 0 ? visible.o.x / oldSize.x : 0;
    // y runs upward, so the top edge is origin plus height. From height 800 to 1600, a part 200
    // high at y 400 has its top at 0.75 and moves to 1200 - 200 = 1000.
    const double ry = oldSize.y != 0 ? (visible.o.y + visible.s.y) / oldSize.y : 0;
    return {newSize.x * rx, newSize.y * ry - std::fabs(visible.s.y)};
}

bool EEGReader::restorePreferences()
{
    auto take = [](const char* key, double& control) {
        const double v = Pref(key).doubleForKey(0);
        if (v == 0 || !std::isfinite(v))
            return false;
        control = v;
        return true;
    };
    take(kXRangeKey, xRangeValue);
    const bool amplitude = take(kYRangeKey, yRangeValue);
    take(kYIntervalKey, yIntervalValue);
    // Taken without the zero test, since 0 is a real setting here: the switch is off.
    colorState = long(Pref(kColorSwKey).doubleForKey(0));
    return amplitude;
}

void EEGReader::storePreferences() const
{
    Pref(kXRangeKey).setValue(kv::Value(xRangeValue));
    Pref(kYRangeKey).setValue(kv::Value(yRangeValue));
    Pref(kYIntervalKey).setValue(kv::Value(yIntervalValue));
    Pref(kColorSwKey).setValue(kv::Value(colorState));
}

EEGViewerOpener& eegViewerOpener()
{
    // Built at the first call, so it can be installed during static initialization. Until then it
    // is empty, and calling an empty std::function throws, so test it first.
    static EEGViewerOpener opener;
    return opener;
}

namespace {

// Whether two paths name one file (the same file through another spelling or
// link, or the same path where the file does not exist yet).
bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec))
        return true;
    // equivalent fails when a file does not exist, so the spelling decides: "a/../x.edf" and
    // "x.edf" become the same absolute path.
    return std::filesystem::absolute(a, ec).lexically_normal() == std::filesystem::absolute(b, ec).lexically_normal();
}

} // namespace

kvStatus EEGReader::exportEDF(const std::string& path, std::string* note,
                              const std::function<bool(double)>& progress) const
{
    if (!reader_)
        return kStatusError;
    // Has to come before the writer gets the path, because the reader still draws its samples from
    // that file.
    if (sameFile(path, eegFile_))
        return errorf("The EDF file would replace the recording \"%@\" it is exported from: choose another name.",
                      std::filesystem::path(eegFile_).filename().string());
    return writeEDFRecording(*reader_, path, note, progress);
}

std::string EEGReader::exportFileName() const
{
    const std::filesystem::path source(eegFile_);
    const std::filesystem::path folder = source.parent_path();
    const std::string stem = source.stem().string();
    const std::string plain = stem + ".edf";
    // Asking sameFile, not comparing extensions, also catches "x.EDF" where the file system
    // ignores case. Other files already in the folder are not looked at.
    return sameFile((folder / plain).string(), eegFile_) ? stem + " export.edf" : plain;
}
