#pragma once
// "Particle analysis 3D...": counts the 3-D particles inside each ROI of a
// sequence over a series of thresholds (the ROI's bounding box through every
// slice of a z-stack, or every data frame of a time series), writes the table
// to the log window and opens the histogram of particle sizes per threshold.
#include <cstdint>
#include <string>
#include <vector>

class SeqImage;
struct DialogControls;

struct ParticleNumberReportSettings {
    bool initialised = false;  // the thresholds are taken from the first image's display range
    double first = 0, last = 0;
    std::int32_t steps = 20, minimumSize = 50, binWidth = 10, maximumSize = 100;
    // The values of the process, shown again at the next use.
    static ParticleNumberReportSettings& shared();
};

// The report of a sequence for the settings: the log text and the histogram
// (one row of bin counts per threshold). 0, or 266 with "No ROI is specified."
// or the sentence refusing the settings.
struct ParticleNumberReport {
    std::string text;
    std::vector<std::vector<std::int32_t>> histogram;
    int columns = 0;
};
int particleNumberReport(SeqImage& seq, const ParticleNumberReportSettings& s, ParticleNumberReport& out);

// What the report makes: at most this many thresholds (rows of the histogram
// image) and size bins (its columns), so the histogram is at most 16 M counts.
inline constexpr std::int64_t kParticleReportMaxSteps = 4096;
inline constexpr std::int64_t kParticleReportMaxColumns = 4096;
// The histogram's columns: the maximum size (at least the bin width) rounded up
// to a multiple of the bin width, over the bin width, in 64 bits.
std::int64_t particleReportColumns(const ParticleNumberReportSettings& s);
// The sentence refusing settings the report cannot make (thresholds that are not
// finite, too many steps or columns), or empty; the report answers 266 with it.
std::string particleNumberReportRefusal(const ParticleNumberReportSettings& s);

// The command: the dialog "Dialog3DParticleAnalysis" (dialog none: the
// settings as they are), the report into the log and the histogram image
// "histogram of 3D particle analysis". 0, 257 when cancelled, 266 without a
// ROI, else the histogram image's set-up code. OK with a value the report
// cannot make shows the sentence refusing it and the dialog waits again.
int runParticleNumberReport(SeqImage& seq, ParticleNumberReportSettings& s, DialogControls* dialog);
