#pragma once
// The EEG viewer's controller: it owns the recording's reader, answers the
// drawing parameters its views ask for (time scale, amplitude range, row
// spacing, channel colours) and keeps the settings of its three sliders and its
// colour switch in the preferences, shared by every viewer: the last change in
// any viewer is what the next one starts with.
//
// The window itself (EEGReaderNS) reads the controls into the slider values
// below and draws through the views of EEGPlotView.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "containers/geometry.h"
#include "eeg/EEGReaderSource.h"
#include "platform/attributedText.h"
#include "platform/status.h"

class EEGReader {
public:
    // Preference keys of the controls.
    static constexpr const char* kXRangeKey = "EEGReader_xRangeSlider";
    static constexpr const char* kYRangeKey = "EEGReader_yRangeSlider";
    static constexpr const char* kYIntervalKey = "EEGReader_yIntervalSlider";
    static constexpr const char* kColorSwKey = "EEGReader_colorSw";

    // Opens the recording with the reader its extension names ("edf" and "bdf",
    // "eeg", "m00", ignoring case): 0 with the controller in out; 270 for any
    // other extension; otherwise the reader's status (266 with its message).
    static kvStatus openRecording(const std::string& path, std::unique_ptr<EEGReader>& out);

    EEGReaderSource* reader() const { return reader_.get(); }
    const std::string& eegFile() const { return eegFile_; }
    bool ready() const { return reader_ && reader_->ready(); }
    std::int64_t chanN() const { return reader_ ? std::int64_t(reader_->channels.size()) : 0; }
    // The channel at the index; none outside 0 ... chanN - 1.
    EEGChannelProtocol* chan(std::int64_t index) const;
    double totalDurationSec() const { return reader_ ? reader_->totalDurationSec() : 0; }
    // Seconds per point.
    double xgain() const { return xRangeValue; }
    // (-m, +m): m the larger magnitude of the reader's range over the amplitude slider.
    vec2<double> yrange() const;
    // The largest amplitude divisor, no larger than the present one, at which
    // every channel's values from t0 to t1 seconds, drawn centred on its row,
    // stay inside that row with a little room to its neighbours; the present
    // one when no channel asks for less.
    double fittedAmplitude(double t0, double t1) const;
    // The share of a row a fitted channel's values span.
    static constexpr double kRowFill = 0.9;
    double vInterval() const { return yIntervalValue; }
    double vMargin() const { return vInterval() * 0.5; }
    bool colorSw() const { return colorState == 1; }
    // The colour of a channel's trace and label: with the switch on one of ten
    // (the foreground, red, green, orange, blue, gray, purple, light gray, cyan,
    // magenta) by the index modulo 10, else the foreground.
    kv::Color colorOfChan(std::int64_t c, const kv::Color& foreground) const;

    // The trace view's size for the settings: the recording's length over the
    // time scale, and one row per channel with the margins.
    vec2<double> frameSize() const;
    // The origin that keeps the visible part's left and top edges at the same
    // relative place when the view goes from the old size to the new one.
    static vec2<double> keptOrigin(const rectT<double>& visible, vec2<double> oldSize, vec2<double> newSize);

    // The controls' settings; the window's defaults until restored.
    double xRangeValue = 0.004;
    double yRangeValue = 16;
    double yIntervalValue = 40;
    long colorState = 0;

    // Writes the recording as an EDF+ file at path (writeEDFRecording): 0, or
    // the failure's status with its sentence stored; note and progress as
    // there. The recording's own file is never replaced: 266 with a sentence.
    kvStatus exportEDF(const std::string& path, std::string* note = nullptr,
                       const std::function<bool(double)>& progress = {}) const;
    // The file name the export proposes, in the recording's folder: the
    // recording's name with ".edf" for its extension ("x.bdf" -> "x.edf"), or
    // "x export.edf" where that names the recording's own file.
    std::string exportFileName() const;

    // Takes the stored settings (a missing key is stored as 0 and leaves the
    // control's value; so does a stored 0). True when the amplitude was taken.
    bool restorePreferences();
    // Stores all four settings.
    void storePreferences() const;

private:
    std::unique_ptr<EEGReaderSource> reader_;
    std::string eegFile_;
};

// What opens a recording in a viewer window: installed by the window's host
// (EEGReaderNS) at start; none in programs without windows.
using EEGViewerOpener = std::function<void(const std::string& path)>;
EEGViewerOpener& eegViewerOpener();
