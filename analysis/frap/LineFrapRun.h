#pragma once
// "line FRAP analysis": the settings of its dialog, and the run that turns each
// channel of an image into a distance-time image and a profile matrix and
// queues the fit of each channel on the background queue.
#include <cstdint>
#include <functional>
#include <memory>

class SeqImage;

struct LineFrapSettings {
    int sourceKind = 1;            // 1 an image sequence (compressed first), 2 a line-scan image
    std::int64_t first = 2;        // recovery frames or rows (0-based)
    std::int64_t last = 0;
    std::int64_t fbaseFirst = 1;   // the prebleach reference
    std::int64_t fbaseCount = 1;
    bool vertical = false;
    int combine = 2;               // 1 the 5 highest pixels, 2 the mean
    bool ignoreMasked = false;
    bool withFbaseRow = false;
    bool lastRoiBackground = true;
    std::int32_t binning = 1;
    bool smoothing = false;
    bool estimateBleach = true;
    int estimateRegion = 2;        // 1 the whole frame, 2 ROI 2
    std::int64_t estimateFirst = 2, estimateLast = 0;
    double bleachTau = 1.0;
    int method = 1;
    int xExponent = 4, timeExponent = 4;
    bool immobileFixed = false;
    double fixedImmobile = 0;
    // A line scan's time from one row to the next (ms) and the image it was
    // set for: another image starts from its own (lineScanRowTimeMs).
    double rowTimeMs = 0;
    std::weak_ptr<const void> rowTimeImage;
    bool initialised = false;      // the once-per-process defaults are set

    static LineFrapSettings& shared();
    // The largest division an exponent allows: 10^k, but 2000 for 3.
    static double maxDivision(int exponent);
};

// The row time a line-scan image gives itself: its line count times its time unit (ms).
double lineScanRowTimeMs(const SeqImage& seq);

// The run for each channel with the settings (no dialog): 0 when every
// channel's fit was queued, else the first failing step's status.
int runLineFrap(SeqImage& seq, const LineFrapSettings& s);
// The command: the dialog (installed by the window side), then the run. 257
// when cancelled, 256 when the dialog cannot be shown.
int fitLineFrap(SeqImage& seq);
// The modal dialog "DialogLineFRAPfitNS" over the settings: 0 OK, 257 Cancel, 256 no dialog.
extern std::function<int(SeqImage&, LineFrapSettings&)> runLineFrapDialog;
