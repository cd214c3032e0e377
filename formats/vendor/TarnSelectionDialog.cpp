// The Tarn lab open dialog ("DialogTarnImageOpenFile"): the raw recording, the
// runs averaged into it, the full-frame image, the baseline correction with its
// recording, the autofluorescence recording or value and the F0 ranges. It
// edits copies; OK writes them into the image and loads the chosen files.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "foundation/alert.h"
#include "foundation/log.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "formats/vendor/TarnImage.h"
#include "platform/dialogHost.h"
#include "platform/panels.h"
#include "platform/status.h"

namespace {

// These numbers are the view tags of the dialog's resource, and modalLoop returns the tag of the
// control that was used, so both must change together.
enum : long {
    tOK = 1, tCancel = 2, tMainName = 5, tBaselineName = 7, tAfName = 9, tReferenceOn = 10, tReferenceName = 11,
    tChooseReference = 12, tChooseBaseline = 13, tChooseAf = 14, tBleach0 = 15, tBleach1 = 16, tBleach4 = 17,
    tBleach5 = 18, tAfLabel = 19, tAfFactor = 20, tChooseMain = 21, tRange1Count = 23, tRange2On = 24,
    tRange2Start = 27, tRange2Count = 28, tRange2Current = 29, tRange1Start = 31, tRange1Current = 33,
    tBleach6 = 34, tAfImage = 35, tAfValue = 36, tAfValueField = 37, tAfNone = 38, tAddAverage = 39,
    tAverageText = 40, tClearAverage = 41, tRange2Subtract = 42, tRange2Divide = 43, tAfFit = 44, tMarkUnfitted = 45,
    tMarkFailed = 46, tBleach2 = 47, tFitEnd = 48, tFitEndLabel = 49, tFitStart = 50, tFitStartLabel = 51,
    tSettings = 52, tBleach3 = 54, tListRuns = 56
};
// Indexed by baselineMode. The tags are not consecutive (mode 2 is tag 47, mode 3 tag 54), so a
// mode cannot be computed from its tag.
constexpr long bleachRadios[7] = {tBleach0, tBleach1, tBleach2, tBleach3, tBleach4, tBleach5, tBleach6};

std::string nameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A location that names a file: a path that is no existing folder.
bool namesFile(const std::string& path)
{
    // A file that no longer exists passes here; fileExists is the stricter test. The error_code
    // keeps an unreadable path from throwing.
    std::error_code ec;
    return !path.empty() && !std::filesystem::is_directory(path, ec);
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// The header values the dialog compares files by.
struct Shape {
    TarnHeader h{};
    bool ok = false;
};
Shape shapeOf(const std::string& path)
{
    Shape s;
    s.ok = !nameOf(path).empty() && TarnImageSimple::readHeader(&s.h, path) == 0;
    return s;
}
bool sameFormat(const TarnHeader& a, const TarnHeader& b)  // frame interval, frames per file, binning
{
    return a.frameIntervalMs == b.frameIntervalMs && a.frameCount == b.frameCount && a.binX == b.binX &&
           a.binY == b.binY;
}
bool sameRegion(const TarnHeader& a, const TarnHeader& b)
{
    return a.originX == b.originX && a.originY == b.originY && a.width == b.width && a.linesPerFrame == b.linesPerFrame;
}

struct Controls {
    windowT& w;
    kv::host::View* item(long tag)
    {
        kv::host::View* content = w.contentView();
        return content ? content->viewWithTag(tag) : nullptr;
    }
    void show(long tag, bool on)
    {
        if (kv::host::View* v = item(tag))
            v->setHidden(!on);
    }
    void enable(long tag, bool on)
    {
        if (kv::host::View* v = item(tag))
            v->setEnabled(on);
    }
    void check(long tag, bool on) { w.setItemInteger(tag, on ? 1 : 0); }
    long whole(long tag)
    {
        const double v = w.itemDoubleValue(tag);
        // The limits keep the conversion to long defined and leave room for the -1 that turns a
        // frame number into an index. "2.9" gives 2, and a value that is not finite gives 0.
        return std::isfinite(v) ? long(std::clamp(std::trunc(v), -1.0e9, 1.0e9)) : 0;
    }
};

// An open panel of the dialog: the chosen paths, none for Cancel.
std::optional<std::vector<std::string>> choose(const std::string& title, bool several, const std::string& near)
{
    kv::PanelOptions o;
    o.isOpenPanel = true;
    o.allowsMultipleSelection = several;
    o.title = title;
    if (!near.empty())
        o.directory = std::filesystem::path(near).parent_path().string();
    auto chosen = kv::PanelHost::current().runPanel(o);
    // An empty choice counts as Cancel, so a caller may take front() of what it gets.
    if (chosen && chosen->empty())
        return std::nullopt;
    return chosen;
}

} // namespace

void setTarnBleachRadios(windowT& w, int mode)
{
    for (int m = 0; m < 7; ++m)
        w.setItemInteger(bleachRadios[m], m == mode ? 1 : 0);
}

// Each pass of the loop writes the working copies into the controls, waits for one action and
// applies it to the copies, so a branch only has to continue for the window to be refreshed. The
// first pass and the one after a new main file also check the side files against that file.
// changed is set and never cleared here, so a true passed in by the caller survives.
int TarnImage::runOpenDialog(bool& changed)
{
    TarnSettings s = settings;
    std::string mainFile = datafile.path();
    std::string referenceFile = reference.databuf_valid ? reference.datafile.path() : std::string();
    const std::filesystem::path base = std::filesystem::path(mainFile).parent_path();
    // An alias holds a path relative to the folder of the .pic as plain bytes: "full/f.pic" beside
    // /data/a.pic becomes /data/full/f.pic. A file that is not there gives an empty name.
    auto resolved = [&](const std::vector<std::uint8_t>& alias) -> std::string {
        if (alias.empty())
            return {};
        const std::string p = (base / std::string(alias.begin(), alias.end())).string();
        return fileExists(p) ? p : std::string();
    };
    if (referenceFile.empty())
        referenceFile = resolved(fullFrameAlias);
    std::string baselineFile = baselineImage ? baselineImage->datafile.path() : resolved(baselineAlias);
    std::string afFile = afImage ? afImage->datafile.path() : resolved(afAlias);
    bool referenceOn = !referenceFile.empty();
    std::vector<std::string> averaged = runFiles;

    windowT dialog;
    if (dialog.loadNibWindow("DialogTarnImageOpenFile") != 0 || !dialog.hasController())
        return kStatusError;
    Controls c{dialog};
    // Frames count from 0 in the settings and from 1 in the fields, so a stimLast of 8 shows as 9;
    // the code after OK takes the 1 off again.
    dialog.setItemInteger(tFitEnd, s.stimFirst + 1);
    dialog.setItemInteger(tFitStart, s.stimLast + 1);
    dialog.setItemText(tAfFactor, "%.3f", double(s.afFactor));
    dialog.setItemText(tAfValueField, "%.2f", double(s.afFixedValue));
    dialog.setItemInteger(tRange1Count, s.f0Count);
    dialog.setItemInteger(tRange2Start, s.f0First2 + 1);
    dialog.setItemInteger(tRange2Count, s.f0Count2);
    c.enable(tSettings, databuf_valid);

    int status = 0;
    bool outer = true;
    for (;;) {
        if (outer) {
            // Written only in these passes: the field is read back after OK, and writing it every
            // time would undo what the user typed or the current-frame button set.
            dialog.setItemInteger(tRange1Start, s.f0First + 1);
            // Averaged runs must have the main file's format and region.
            const Shape mainShape = shapeOf(mainFile);
            // Going backwards keeps the indices still to visit valid after an erase. If the main
            // file's header does not parse, every averaged run is dropped.
            for (std::size_t i = averaged.size(); i-- > 0;) {
                const Shape a = shapeOf(averaged[i]);
                const bool keep = mainShape.ok && a.ok && a.h.frameIntervalMs == mainShape.h.frameIntervalMs &&
                                  a.h.frameCount == mainShape.h.frameCount && a.h.binX == mainShape.h.binX &&
                                  a.h.originX == mainShape.h.originX && a.h.width == mainShape.h.width;
                if (!keep)
                    averaged.erase(averaged.begin() + std::ptrdiff_t(i));
            }
            // The baseline recording must match in full, while the autofluorescence recording may
            // differ in its region (result 1), which the user can accept below.
            if (compareTarnFiles(mainFile, baselineFile) != 0)
                baselineFile.clear();
            if (compareTarnFiles(mainFile, afFile) == 2)
                afFile.clear();
            // A mode that depends on a file falls back to none once its file name has been
            // cleared; this has to follow the two checks above.
            if (!namesFile(baselineFile) && s.baselineMode >= 4 && s.baselineMode <= 6)
                s.baselineMode = 0;
            if (!namesFile(afFile) && s.afMode == 1)
                s.afMode = 0;
            outer = false;
        }
        dialog.setItemString(tMainName, nameOf(mainFile));
        dialog.setItemString(tAverageText, averaged.empty() ? std::string("no averaging")
                                                            : stringf("averaging %ld files", long(averaged.size()) + 1));
        c.show(tClearAverage, !averaged.empty());
        c.check(tReferenceOn, referenceOn);
        dialog.setItemString(tReferenceName, nameOf(referenceFile));
        setTarnBleachRadios(dialog, s.baselineMode);
        const bool fitted = s.baselineMode >= 4 && s.baselineMode <= 6;
        c.show(tBaselineName, fitted);
        c.show(tChooseBaseline, fitted);
        if (fitted)
            dialog.setItemString(tBaselineName, nameOf(baselineFile));
        c.check(tMarkFailed, s.markFailedFits);
        for (long t : {tFitEnd, tFitEndLabel, tFitStart, tFitStartLabel})
            c.show(t, s.baselineMode == 2 || s.baselineMode == 3);
        c.enable(tMarkFailed, s.baselineMode >= 2 && s.baselineMode <= 6);
        c.check(tAfNone, s.afMode == 0);
        c.check(tAfImage, s.afMode == 1);
        c.check(tAfValue, s.afMode == 2);
        for (long t : {tAfName, tChooseAf, tAfLabel, tAfFactor, tAfFit})
            c.show(t, s.afMode == 1);
        if (s.afMode == 1)
            dialog.setItemString(tAfName, nameOf(afFile));
        c.check(tAfFit, s.afUseFit);
        c.check(tMarkUnfitted, s.markUnfittedAf);
        c.enable(tMarkUnfitted, s.afMode == 1);
        c.show(tAfValueField, s.afMode == 2);
        c.check(tRange2On, s.roiUsesF0Range2);
        c.enable(tRange2Subtract, s.roiUsesF0Range2);
        c.enable(tRange2Divide, s.roiUsesF0Range2);
        c.check(tRange2Subtract, s.roiSubtract);
        c.check(tRange2Divide, !s.roiSubtract);
        c.enable(tListRuns, namesFile(mainFile));

        long tag = dialog.modalLoop(false);
        if (tag == tCancel || tag == 0) {
            dialog.setVisible(false);
            return kStatusCancelled;
        }
        if (tag == tOK)
            break;
        // The choosers, also of a bleach or autofluorescence radio whose file is missing.
        if ((tag == tBleach4 || tag == tBleach5 || tag == tBleach6) && namesFile(baselineFile)) {
            // Every click on a fitting mode asks for a recomputation, even on the mode already
            // chosen; modes 0 to 3 do so only when the mode differs.
            s.baselineMode = std::uint16_t(tag == tBleach4 ? 4 : tag == tBleach5 ? 5 : 6);
            changed = true;
            continue;
        }
        if (tag == tAfImage && namesFile(afFile)) {
            changed = changed || s.afMode != 1;
            s.afMode = 1;
            continue;
        }
        // From here on the radio acts as the choose button and gets its title and its looser
        // format rule. If the panel is cancelled afMode has not changed, and the next pass sets
        // the radio back.
        if (tag == tAfImage)
            tag = tChooseAf;
        if (tag == tReferenceOn) {
            if (!dialog.isItemChecked(tReferenceOn)) {
                referenceOn = false;
                continue;
            }
            if (fileExists(referenceFile)) {
                referenceOn = true;
                continue;
            }
            tag = tChooseReference;
        }
        if (tag == tChooseReference || tag == tChooseBaseline || tag == tChooseAf || tag == tChooseMain ||
            tag == tAddAverage || tag == tBleach4 || tag == tBleach5 || tag == tBleach6) {
            // The title is more than text: tarnPanelShouldEnable offers .pic files without an .elc
            // only under "Open a full frame image" and files with one under any other title, so
            // changing that string changes which files can be chosen.
            const char* title = tag == tChooseReference ? "Open a full frame image"
                                : tag == tChooseBaseline ? "Open a baseline image file"
                                : tag == tChooseAf       ? "Open an aufofluorescence image file"
                                : tag == tChooseMain     ? "Open a raw image file"
                                : tag == tAddAverage     ? "Open averaged image files"
                                                         : "";
            const auto chosen = choose(title, tag == tAddAverage, mainFile);
            if (!chosen)
                continue;
            const std::string& file = chosen->front();
            if (tag == tChooseReference) {
                referenceFile = file;
                referenceOn = true;
                continue;
            }
            if (tag == tChooseMain) {
                if (file == mainFile)
                    continue;
                const Shape chosenShape = shapeOf(file);
                if (!chosenShape.ok) {
                    status = kStatusError;
                    continue;
                }
                // The baseline is compared only while a fitting mode is chosen, and its region has
                // to agree too, because its fits are kept per pixel.
                const bool baselineDiffers = fitted && namesFile(baselineFile) &&
                                             [&] {
                                                 const Shape b = shapeOf(baselineFile);
                                                 return !b.ok || !sameFormat(b.h, chosenShape.h) ||
                                                        !sameRegion(b.h, chosenShape.h);
                                             }();
                const Shape af = shapeOf(afFile);
                const bool afNamed = namesFile(afFile);
                const bool afIncompatible = afNamed && (!af.ok || !sameFormat(af.h, chosenShape.h));
                // Left false when the format already differs, so that one file does not raise two
                // questions.
                const bool afRegionOnly = afNamed && !afIncompatible && !sameRegion(af.h, chosenShape.h);
                if (baselineDiffers || afIncompatible) {
                    const char* question =
                        baselineDiffers && afIncompatible
                            ? "those of Baseline and Autofluorecence files. Cancel Baseline and Autofluorescnece?"
                        : baselineDiffers ? "that of Baseline. Cancel Baseline?"
                                          : "that of Autofluorescence. Cancel Autofluorescence?";
                    // Agreeing clears no file here; the checks that outer = true brings on in the
                    // next pass do that against the new main file.
                    if (alertf(nullptr, true, "The format differs from %@", question) == kStatusCancelled)
                        continue;
                }
                if (afRegionOnly &&
                    alertf(nullptr, true, "The format of autofluorescent file is not compatible. Use it anyway?") ==
                        kStatusCancelled)
                    continue;
                mainFile = file;
                s.f0First = std::int16_t(chosenShape.h.firstBaselineFrame);
                changed = true;
                outer = true;
                continue;
            }
            const int r = compareTarnFiles(mainFile, file);
            // Result 1 is refused for a baseline or averaged run but leads to a question for
            // autofluorescence. The full-frame image is not held to this test, since its branch
            // ends earlier.
            if (tag == tChooseAf ? r == 2 : r != 0) {
                alertf(nullptr, false, "Data format of %@ is incompatible!", nameOf(file));
                continue;
            }
            if (tag == tBleach4 || tag == tBleach5 || tag == tBleach6) {
                s.baselineMode = std::uint16_t(tag == tBleach4 ? 4 : tag == tBleach5 ? 5 : 6);
                baselineFile = file;
            } else if (tag == tChooseBaseline) {
                baselineFile = file;
            } else if (tag == tChooseAf) {
                if (r == 1 &&
                    alertf(nullptr, true, "The format of autofluorescent file is not compatible. Use it anyway?") ==
                        kStatusCancelled)
                    continue;
                s.afMode = 1;
                afFile = file;
            } else {
                averaged.insert(averaged.end(), chosen->begin(), chosen->end());
            }
            changed = true;
            continue;
        }
        switch (tag) {
        case tBleach0:
        case tBleach1:
        case tBleach2:
        case tBleach3: {
            const std::uint16_t mode = std::uint16_t(tag == tBleach0 ? 0 : tag == tBleach1 ? 1 : tag == tBleach2 ? 2 : 3);
            changed = changed || s.baselineMode != mode;
            s.baselineMode = mode;
            break;
        }
        case tAfValue:
            changed = changed || s.afMode != 2;
            s.afMode = 2;
            break;
        case tAfNone:
            changed = changed || s.afMode != 0;
            s.afMode = 0;
            break;
        // The second range steers how ROIs are measured and not the computed frames, so changed
        // stays as it is.
        case tRange2On: s.roiUsesF0Range2 = !s.roiUsesF0Range2; break;
        case tRange2Current:
            dialog.setItemInteger(tRange2Start, long(currentFrame + 1));
            s.roiUsesF0Range2 = 1;
            break;
        case tRange1Current: dialog.setItemInteger(tRange1Start, long(currentFrame + 1)); break;
        case tClearAverage:
            averaged.clear();
            changed = true;
            break;
        case tRange2Subtract:
        case tRange2Divide: s.roiSubtract = !s.roiSubtract; break;
        case tAfFit: s.afUseFit = !s.afUseFit; break;
        case tMarkUnfitted:
            s.markUnfittedAf = !s.markUnfittedAf;
            changed = true;
            break;
        case tMarkFailed:
            s.markFailedFits = !s.markFailedFits;
            changed = true;
            break;
        case tSettings: alertForError(storePendingText("This feature is not supported!")); break;
        case tListRuns:
            // Disabled while the headers of the runs are read. The lines are printed even when a
            // run fails to read, as the list keeps those before it.
            c.enable(tListRuns, false);
            if (namesFile(mainFile)) {
                std::string lines;
                status = listTarnRecordings(mainFile, lines);
                kv::log::printText(true, lines);
            }
            c.enable(tListRuns, true);
            break;
        default: break;
        }
    }

    // OK: the fields, the main file, then the side images.
    const std::int16_t fitEnd = std::int16_t(c.whole(tFitEnd) - 1), fitStart = std::int16_t(c.whole(tFitStart) - 1);
    changed = changed || fitEnd != s.stimFirst || fitStart != s.stimLast;
    s.stimFirst = fitEnd;
    s.stimLast = fitStart;
    const float factor = float(dialog.itemDoubleValue(tAfFactor));
    if (std::isfinite(factor) && factor != s.afFactor) {
        s.afFactor = factor;
        changed = true;
    }
    if (s.afMode == 2) {
        const float value = float(dialog.itemDoubleValue(tAfValueField));
        if (std::isfinite(value) && value != s.afFixedValue) {
            s.afFixedValue = value;
            changed = true;
        }
    }
    // The ranges are read while the dialog is open but limited only after the load, because the
    // limit is the frame count of the file then in place.
    const long range1 = c.whole(tRange1Start), count1 = c.whole(tRange1Count);
    const long range2 = c.whole(tRange2Start), count2 = c.whole(tRange2Count);
    dialog.setVisible(false);
    // The run is read again only when another main file was chosen or raw holds no frames. A
    // failed load returns before settings and runFiles take the dialog's choices.
    if (!raw.databuf_valid || raw.datafile.path() != mainFile) {
        if (int st = loadSeqFile(mainFile, nullptr, nullptr))
            return st;
        changed = true;
    }
    const long n = std::max<long>(long(frameCount()), 1);
    // std::clamp needs its lower limit not above the upper one, which the max ensures. With 20
    // frames, a start of 19 and a count of 4 give index 18 and a count cut to 2, so the range ends
    // on the last frame.
    auto limited = [](long v, long lo, long hi) { return std::int16_t(std::clamp(v, lo, std::max(lo, hi))); };
    const std::int16_t first1 = limited(range1 - 1, 0, n - 1), c1 = limited(count1, 1, n - first1);
    changed = changed || first1 != s.f0First || c1 != s.f0Count;
    s.f0First = first1;
    s.f0Count = c1;
    s.f0First2 = limited(range2 - 1, 0, n - 1);
    s.f0Count2 = limited(count2, 1, n - s.f0First2);
    // Assigned after loadSeqFile, so that the dialog's choices win over parameters restored by the
    // load. lastSettings makes them the starting point of the next new run.
    settings = s;
    lastSettings = s;
    runFiles = averaged;

    int last = status;
    if (referenceOn && !referenceFile.empty()) {
        last = loadFullFrame(referenceFile);
    } else if (reference.databuf_valid) {
        reference.requestClose();
    }
    if (s.baselineMode >= 4 && s.baselineMode <= 6)
        last = loadBaselineImage(baselineFile);
    else
        baselineImage.reset();
    if (s.afMode == 1)
        last = loadAutofluorescenceImage(afFile);
    else
        afImage.reset();
    storeAliases();
    return last;
}

int TarnImage::fitAutofluorescence()
{
    TarnImageFit& a = *afImage;
    // firstBaselineFrame may lie past the end, as it is 2 for a one-frame file without shutter
    // delay; the clamp then leaves a count of 0.
    const std::int64_t frames = a.frameCount(), first = std::clamp<std::int64_t>(a.header.firstBaselineFrame, 0, frames);
    const rectT<int> r = a.subRect(0);
    const std::int64_t n = std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y), count = frames - first;
    if (a.fitValid.allocate(n, true) || a.coef0.allocate(n, true) || a.coef1.allocate(n, true) ||
        a.coef2.allocate(n, true))
        return -108;
    std::vector<double> times(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    // The times come from this run's table and not from the recording, so the curve is a function
    // of this run's time. That requires equal frame intervals and frame counts, and
    // compareTarnFiles returns 2 when they differ.
    for (std::int64_t k = 0; k < count; ++k)
        times[k] = frameTimeMs(first + k);
    for (std::int64_t p = 0; p < n; ++p) {
        // Collects one pixel through all frames: p is the place within a frame, k the frame
        // counted from first. The cast relies on the 16-bit pixels readFile sets up.
        std::vector<double> values(static_cast<std::size_t>(count));
        for (std::int64_t k = 0; k < count; ++k)
            values[k] = static_cast<const std::uint16_t*>(a.frameData(first + k, 0, 0, 0))[p];
        // Without frames to fit ok stays 0 and the coefficients 0, which marks the pixel as having
        // no fit. Otherwise the curve is c2 t^2 + c1 t + c0: 500, -1 and 0.001 for c0, c1 and c2
        // give 410 at 100 ms.
        unsigned char ok = 0;
        float c0 = 0, c1 = 0, c2 = 0;
        if (count > 0)
            BioImage::fitFrameValues(values.data(), times.data(), count, 2, true, ok, c0, c1, c2);
        *a.fitValid.at(p) = ok;
        *a.coef0.at(p) = c0;
        *a.coef1.at(p) = c1;
        *a.coef2.at(p) = c2;
    }
    // openDialog tests for this 5 and does not fit the same recording twice.
    a.fittedMode = 5;
    return 0;
}

int TarnImage::doUtilDialogEvent(int event)
{
    if (event != 16)
        return SeqImageOfflineHeaderInResource::doUtilDialogEvent(event);
    const int st = openDialog(false, false);
    // Cancel is no error and shows no alert; a failure is reported here, and the event counts as
    // handled either way.
    if (st != 0 && st != kStatusCancelled)
        alertForError(st);
    return 0;
}

// Runs dialog, fit, computation and display in that order, each needing the one before. Cancelling
// the fit or the computation opens the dialog again with the choices already stored in the image;
// changed keeps its value, so a recomputation still due is not lost.
int TarnImage::openDialog(bool changed, bool recomputeRanges)
{
    for (;;) {
        if (int st = runOpenDialog(changed))
            return st;
        if (settings.afMode == 1 && afImage && settings.afUseFit && afImage->fittedMode != 5) {
            const int st = fitAutofluorescence();
            if (st == kStatusCancelled)
                continue;
            if (st)
                return st;
        }
        if (changed) {
            int st = compute();
            if (st == 0)
                st = present();
            if (st == kStatusCancelled)
                continue;
            if (st)
                return st;
        }
        break;
    }
    if (recomputeRanges)
        for (int ch = 0; ch < wavelengthCount; ++ch) {
            double lo = 0, hi = 0;
            DisplayRangeRecord* d = displayRangeRecord(ch);
            if (!d || !minMaxOfFrame(currentFrame, ch, 0, lo, hi))
                continue;
            // Widens a uniform frame's range by 1 without leaving the channel's range: in 0 to
            // 1000 a frame of 1000 gives 999 to 1000, and one of 5 gives 5 to 6.
            if (lo == hi) {
                if (hi == d->rangeMax)
                    lo -= 1;
                else
                    hi += 1;
            }
            d->dispMin = lo;
            d->dispMax = hi;
            if (lo < d->rangeMin)
                d->rangeMin = lo;
            else if (hi > d->rangeMax)
                d->rangeMax = hi;
        }
    return 0;
}
