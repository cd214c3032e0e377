// The sweep image's parameter dialog: the bleach correction and its fit ranges,
// the background mode, the averaging lists, the pixel-exclusion thresholds and
// the crosstalk parameters. It edits copies; OK writes them back and computes
// the sweep again. The crosstalk fields act at once and the threshold drag
// preview is undone when the dialog ends.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "foundation/nalvoExtension.h"
#include "foundation/stringf.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/sequence/SeqImageBackground.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "image/sequence/SweepImageFactory.h"
#include "platform/dialogHost.h"
#include "platform/status.h"
#include "processing/HighImage.h"

namespace {

// Carries sweep settings from the image through a modal window and back. editSweepParams copies
// them into a SweepParams and a context, runSweepParamDialog shows these and runs the event loop,
// and on OK editSweepParams stores the result and recomputes or rereads the sweep. Inside the loop
// handle changes the shared DialogState for one control tag, then refresh writes that state to the
// controls. Numbers typed for ranges, thresholds and background values are read when OK ends the
// loop, not as they are typed.
constexpr long kBleachTags[7] = {15, 16, 47, 54, 17, 18, 34};
// DialogState::background stores the tag itself, so the order of this list carries no meaning,
// unlike that of kBleachTags, where the position is the mode.
constexpr long kBackgroundTags[6] = {36, 38, 52, 56, 26, 63};
// The position is the index into the fixed background values.
constexpr long kFixedTags[4] = {37, 27, 74, 73};
// The position is the channel whose display minimum the preview uses.
constexpr long kThresholdTags[4] = {67, 78, 79, 82};
constexpr double kFieldMax = 2147483647.0;

int indexOf(const long* tags, int n, long tag)
{
    const long* p = std::find(tags, tags + n, tag);
    return p == tags + n ? -1 : int(p - tags);
}

// A typed number kept inside lo..hi, or keep when the field holds no number.
double fieldValue(windowT& d, long tag, double keep, double lo, double hi)
{
    kv::host::View* content = contentViewOf(d.window());
    kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
    if (!v || !kv::host::dialogHost())
        return keep;
    const std::string text = kv::host::dialogHost()->stringValue(v);
    char* end = nullptr;
    const double x = std::strtod(text.c_str(), &end);
    // Rejects an empty field, text without a leading number, infinity and NaN.
    if (end == text.c_str() || !std::isfinite(x))
        return keep;
    // Trailing blanks are accepted but other trailing text is not: "12 " gives 12, while "12a"
    // gives keep. A number outside the limits is moved to the nearer one; keep itself is returned
    // unclamped.
    while (*end == ' ')
        ++end;
    return *end ? keep : std::clamp(x, lo, hi);
}

void redraw(BioImage& im)
{
    im.needsRender = 1;
    im.setNeedsDisplayInRect(nullptr);
}

std::string averagingText(const HighImage::SweepSet& s)
{
    // The first sweep is stored apart from further, hence the added one: two further sweeps read
    // "averaging 3 sweeps".
    return s.further.empty() ? std::string("not averaging") : stringf("averaging %d sweeps", int(s.further.size() + 1));
}

// The dialog's window: the four fit-range fields keep their frame numbers
// ordered, and the threshold fields preview their mask while dragged.
class HIdialogT : public windowT {
public:
    HIdialogT(HighImage& image, const HighImage::SweepDialogContext& c) : image_(image), context_(c), preview_(image) {}

    void prepareSlideEdit(kv::host::View* control) override
    {
        // applySlideEdit is a hook that may be unset; the fields then work without slide editing.
        if (!control || !BioImageUtilDlg::applySlideEdit)
            return;
        const long tag = control->tag();
        // Frames count from 0 in the code and from 1 in the fields.
        const double lo = double(context_.firstRegular + 1), hi = double(context_.lastRegular + 1);
        BioImageUtilDlg::SlideEditSettings e;
        e.isInteger = true;
        e.step = 1;
        // Each field is limited by the present value of its partner, 68 with 48 and 50 with 69,
        // and on the outer side by the regular frames. With regular frames 0 to 99 and 30 in field
        // 48, field 68 may run from 1 to 30.
        if (tag == 68) {
            e.minValue = lo;
            e.maxValue = itemDoubleValue(48);
        } else if (tag == 48) {
            e.minValue = itemDoubleValue(68);
            e.maxValue = hi;
        } else if (tag == 50) {
            e.minValue = lo;
            e.maxValue = itemDoubleValue(69);
        } else if (tag == 69) {
            e.minValue = itemDoubleValue(50);
            e.maxValue = hi;
        } else {
            return;
        }
        BioImageUtilDlg::applySlideEdit(control, e);
    }

    bool doCommand(long tag) override
    {
        const int channel = indexOf(kThresholdTags, 4, tag);
        if (channel < 0)
            return windowT::doCommand(tag);
        // The accessor returns a callable that may be empty, so it is tested before it is called.
        const bool held = backgroundSliderMouseHeld() && backgroundSliderMouseHeld()();
        if (held)
            preview_.show(channel, fieldValue(*this, tag, 0, 0, kFieldMax) + image_.displayRanges[channel].dispMin,
                          image_.frameCount() - 1);
        else
            preview_.restore();
        redraw(image_);
        // The base class still sees the command, but its answer is dropped because the tag has
        // been dealt with here.
        windowT::doCommand(tag);
        return true;
    }

    void restoreMask() { preview_.restore(); }

private:
    HighImage& image_;
    // Held by reference, so the context must outlive the window.
    const HighImage::SweepDialogContext& context_;
    BackgroundMaskPreview preview_;
};

// What handle and refresh share during one run of the dialog. p is the caller's editable copy,
// whereas im is the live image, so a handler that writes to im takes effect before OK and is not
// undone by Cancel.
struct DialogState {
    HIdialogT& d;
    HighImage& im;
    HighImage::SweepParams& p;
    bool& referenceChosen;
    HighImage::SweepDialogContext& c;
    // A tag from kBackgroundTags; 38 stands for no background mode.
    long background = 38;
};

bool baselineMode(int m) { return m >= 4 && m <= 6; }
bool rangeMode(int m) { return m >= 1 && m <= 3; }

// Writes the state into the controls and sets which are visible or enabled. It leaves the typed
// number fields alone, so calling it after each handled command does not overwrite unfinished
// input.
void refresh(DialogState& s)
{
    HIdialogT& d = s.d;
    const HighImage::SweepParams& p = s.p;
    d.setItemText(5, "%s", p.signalSweeps.first.dataId.substr(0, 11));
    const HighImage::SweepSet* sets[3] = {&p.signalSweeps, &p.baselineSweeps, &p.autofluoSweeps};
    const long texts[3] = {40, 58, 61}, clears[3] = {41, 59, 62};
    for (int i = 0; i < 3; ++i) {
        d.setItemText(texts[i], "%s", averagingText(*sets[i]));
        hideDialogItem(d, clears[i], sets[i]->further.empty());
    }
    d.setItemInteger(10, s.referenceChosen ? 1 : 0);
    BioImage* ref = s.im.referenceImage();
    d.setItemText(11, "%s", ref ? ref->dataId().substr(0, 11) : std::string());

    const int m = p.bleachMode;
    for (int i = 0; i < 7; ++i)
        d.setItemInteger(kBleachTags[i], i == m ? 1 : 0);
    enableDialogItem(d, 75, m != 0);
    for (long t : {7L, 13L, 57L})
        hideDialogItem(d, t, !baselineMode(m));
    // The loop above has already set item 59 by its list alone; this later call adds the mode
    // condition and has to follow it. Item 62 is treated the same way below.
    hideDialogItem(d, 59, !baselineMode(m) || p.baselineSweeps.further.empty());
    d.setItemText(7, "%s", p.baselineSweeps.first.dataId);
    d.setItemInteger(42, p.keepFitResults ? 1 : 0);
    // fitOnly keeps its value while keepFitResults is off, but shows as unchecked, matching
    // correctBleaching, which acts on it only when both are set.
    d.setItemInteger(28, p.keepFitResults && p.fitOnly ? 1 : 0);
    d.setItemInteger(46, p.markUnfitPixels ? 1 : 0);
    for (long t : {68L, 48L, 49L})
        hideDialogItem(d, t, !(rangeMode(m) && p.useFirstRange));
    for (long t : {50L, 69L, 51L})
        hideDialogItem(d, t, !(rangeMode(m) && p.useLastRange));
    enableDialogItem(d, 33, rangeMode(m));
    enableDialogItem(d, 64, rangeMode(m));
    enableDialogItem(d, 42, baselineMode(m));
    enableDialogItem(d, 46, baselineMode(m));
    enableDialogItem(d, 28, m != 0 && p.keepFitResults);
    // Read from the checkbox because p.eachPixel is not updated until OK. The choice between
    // dividing and subtracting matters for per-pixel curves alone, since applyBleachCurve divides
    // in any case.
    const bool divisiveShown = m != 0 && d.isItemChecked(75);
    enableDialogItem(d, 43, divisiveShown);
    enableDialogItem(d, 65, divisiveShown);
    d.setItemInteger(43, p.divisiveCorrection ? 1 : 0);
    d.setItemInteger(65, p.divisiveCorrection ? 0 : 1);

    const long b = s.background;
    for (long t : kBackgroundTags)
        d.setItemInteger(t, t == b ? 1 : 0);
    for (long t : {61L, 60L, 44L, 45L})
        hideDialogItem(d, t, b != 26);
    hideDialogItem(d, 62, b != 26 || p.autofluoSweeps.further.empty());
    for (long t : {30L, 31L, 32L, 23L})
        hideDialogItem(d, t, b != 63);
    for (long t : {9L, 19L, 20L})
        hideDialogItem(d, t, b != 26 && b != 63);
    if (b == 26 || b == 63)
        d.setItemText(9, "%s", p.autofluoSweeps.first.dataId);
    enableDialogItem(d, 14, b == 26 || b == 63);
    if (b == 26) {
        d.setItemInteger(44, p.autofluoFitted ? 1 : 0);
        d.setItemInteger(45, p.markUnfitAutofluo ? 1 : 0);
    }
    hideDialogItem(d, 25, b != 36);
    hideDialogItem(d, 37, b != 36);
    // The second value also appears for a single-wavelength image when multiChannel was set from
    // firstF2 or lastF2; the third and fourth go by the channel count.
    hideDialogItem(d, 27, !(b == 36 && s.c.multiChannel));
    hideDialogItem(d, 22, !(b == 36 && s.c.multiChannel));
    hideDialogItem(d, 74, !(b == 36 && s.c.channelCount >= 3));
    hideDialogItem(d, 72, !(b == 36 && s.c.channelCount >= 3));
    hideDialogItem(d, 73, !(b == 36 && s.c.channelCount >= 4));
    hideDialogItem(d, 71, !(b == 36 && s.c.channelCount >= 4));
}

// The autofluorescence differences the background mode refuses (the
// external image may differ in timing and frame count).
int autofluoRefused(long background) { return background == 63 ? (4 | 8 | 16) : (2 | 4 | 8 | 16); }

std::string fileNameOf(const HighImage::SweepLocation& l) { return std::filesystem::path(l.path).filename().string(); }

// Reads the signal sweep's header into the dialog's work image; its data id names the set.
void loadSignalHeader(SeqImageOffline& signal, HighImage::SweepLocation& l)
{
    signal.setFilePath(l.path);
    signal.fpos = l.position;
    signal.setLoaded(false);
    // After a failed read the location keeps the data id it had.
    if (signal.readFromDataFile(1, 0, false) == 0)
        l.dataId = signal.dataId().substr(0, 10);
}

// The baseline chooser (tag 13, or a baseline bleach radio without a baseline sweep).
void chooseBaseline(DialogState& s, long tag, BioImage& signal)
{
    HighImage::SweepLocation l;
    // Leaving here keeps the old mode, and the refresh that follows puts the radio buttons back to
    // it.
    if (HighImage::chooseSweepFile(l, &signal, false, false) != 0)
        return;
    // Any difference refuses a baseline sweep, whereas the autofluorescence chooser tolerates
    // some.
    if (HighImage::checkSweepFileCompatibility(&signal, &l) != 0) {
        alertf(nullptr, false, "Data format of %@ is incompatible!", fileNameOf(l));
        return;
    }
    s.p.baselineSweeps.first = l;
    // The chooser button starts a new set and empties the averaging list; coming from a radio
    // button, the choice also switches the mode to that button's position.
    if (tag == 13)
        s.p.baselineSweeps.further.clear();
    else
        s.p.bleachMode = indexOf(kBleachTags, 7, tag);
}

// The autofluorescence chooser (tag 14): another frame rectangle only after a question.
void chooseAutofluo(DialogState& s, BioImage& signal)
{
    HighImage::SweepLocation l;
    if (HighImage::chooseSweepFile(l, &signal, true, s.background == 63) != 0)
        return;
    const int bits = HighImage::checkSweepFileCompatibility(&signal, &l);
    // The accepted differences depend on the mode. A result of 2 is refused under 26 but passes
    // under 63; a result of 3 under 63 gets past this test and leads to the question below.
    if (bits & autofluoRefused(s.background)) {
        alertf(nullptr, false, "Data format of %@ is incompatible!", fileNameOf(l));
        return;
    }
    if ((bits & 1) &&
        alertf(nullptr, true, "The format of autofluorescent file is not compatible. Use it anyway?") == kStatusCancelled)
        return;
    s.p.autofluoSweeps.first = l;
    s.p.autofluoSweeps.further.clear();
}

// Sweeps added to an averaging list (39 signal, 57 baseline, 60 autofluorescence).
void addAveragedSweeps(DialogState& s, long tag, BioImage& signal)
{
    std::vector<HighImage::SweepLocation> chosen;
    if (HighImage::chooseSweepFiles(chosen, &signal, tag == 60, false) != 0)
        return;
    HighImage::SweepSet& set = tag == 39 ? s.p.signalSweeps : tag == 57 ? s.p.baselineSweeps : s.p.autofluoSweeps;
    // Signal and baseline sweeps must match in every respect; for autofluorescence bit 1 alone is
    // let through, here without a question.
    const int refused = tag == 60 ? (2 | 4 | 8 | 16) : ~0;
    for (HighImage::SweepLocation& l : chosen) {
        if (HighImage::checkSweepFileCompatibility(&signal, &l) & refused) {
            alertf(nullptr, false, "Data format incompatible! (%@)", fileNameOf(l));
            // A sweep that does not fit is reported and skipped, and the remaining ones are still
            // added.
            continue;
        }
        set.addSweep(l);
    }
}

void dropUnfitSweeps(DialogState& s, BioImage& signal);

// Another signal sweep (tag 21): a baseline or autofluorescence sweep that no
// longer fits is dropped once the user agrees.
void chooseSignal(DialogState& s, SeqImageOffline& signal)
{
    HighImage::SweepParams& p = s.p;
    HighImage::SweepLocation l;
    if (HighImage::chooseSweepFile(l, nullptr, false, false) != 0 || l.sameAs(p.signalSweeps.first))
        return;
    // The candidate is read into its own image, so that a bad file or a refusal leaves both the
    // parameters and the work image as they were.
    SeqImageOffline fresh(false);
    fresh.setFilePath(l.path);
    fresh.fpos = l.position;
    if (fresh.readFromDataFile(1, 0, false) != 0) {
        alertf(nullptr, false, "File is not valid!");
        return;
    }
    // A baseline counts here only while a baseline mode is on. Otherwise an unfit one is removed
    // by dropUnfitSweeps without a question.
    const bool baselineDiffers = baselineMode(p.bleachMode) && p.baselineSweeps.first.namesFile() &&
                                 HighImage::checkSweepFileCompatibility(&fresh, &p.baselineSweeps.first) != 0;
    const bool autofluoNamed = p.autofluoSweeps.first.namesFile();
    const int autofluoBits = autofluoNamed ? HighImage::checkSweepFileCompatibility(&fresh, &p.autofluoSweeps.first) : 0;
    const bool autofluoDiffers = (autofluoBits & autofluoRefused(s.background)) != 0;
    if (baselineDiffers || autofluoDiffers) {
        const char* question =
            baselineDiffers && autofluoDiffers
                ? "those of Baseline and Autofluorecence files. Cancel Baseline and Autofluorescnece?"
            : baselineDiffers ? "that of Baseline. Cancel Baseline?"
                              : "that of Autofluorescence. Cancel Autofluorescence?";
        if (alertf(nullptr, true, "The format differs from %@", std::string(question)) == kStatusCancelled)
            return;
    }
    if (autofluoNamed && (autofluoBits & 1) &&
        alertf(nullptr, true, "The format of autofluorescent file is not compatible. Use it anyway?") == kStatusCancelled)
        return;
    p.signalSweeps.first = l;
    // The new header must be in the work image before dropUnfitSweeps runs, because that compares
    // the other sweeps with it.
    loadSignalHeader(signal, p.signalSweeps.first);
    dropUnfitSweeps(s, signal);
}

// The reference image chooser (tag 12): any element of an own data file.
void chooseReferenceImage(DialogState& s)
{
    HighImage::SweepLocation l;
    BioImage* ref = s.im.referenceImage();
    if (!ref || HighImage::chooseSweepFile(l, nullptr, false, false) != 0)
        return;
    // Only the file and position are set here; the image is opened after OK, and editSweepParams
    // puts the old location back on Cancel.
    ref->setFilePath(l.path);
    ref->fpos = l.position;
    ref->setModified(false);
    s.referenceChosen = true;
}

// The sweeps that no longer fit the signal sweep are dropped.
void dropUnfitSweeps(DialogState& s, BioImage& signal)
{
    HighImage::SweepParams& p = s.p;
    auto& further = p.signalSweeps.further;
    further.erase(std::remove_if(further.begin(), further.end(),
                                 [&](HighImage::SweepLocation& l) {
                                     return HighImage::checkSweepFileCompatibility(&signal, &l) != 0;
                                 }),
                  further.end());
    if (p.baselineSweeps.first.namesFile() &&
        HighImage::checkSweepFileCompatibility(&signal, &p.baselineSweeps.first) != 0)
        p.baselineSweeps.clear();
    // Keeps the rule that a baseline mode has a baseline sweep. It also covers parameters that
    // arrive with such a mode and no file, and the same holds for the background modes 26 and 63
    // below.
    if (!p.baselineSweeps.first.namesFile() && baselineMode(p.bleachMode))
        p.bleachMode = 0;
    if (p.autofluoSweeps.first.namesFile() &&
        (HighImage::checkSweepFileCompatibility(&signal, &p.autofluoSweeps.first) & autofluoRefused(s.background)) != 0)
        p.autofluoSweeps.clear();
    if (!p.autofluoSweeps.first.namesFile() && (s.background == 26 || s.background == 63))
        s.background = 38;
}

// Handles one tag; answers whether the refresh follows.
bool handle(DialogState& s, long tag, SeqImageOffline& signal)
{
    HighImage::SweepParams& p = s.p;
    HighImage& im = s.im;
    // The position in kBleachTags is the mode: tag 54 is at position 3 and selects the exponential
    // fit, tag 17 at position 4 is the first baseline mode.
    if (const int i = indexOf(kBleachTags, 7, tag); i >= 0) {
        // The baseline modes need a baseline sweep: without one its chooser
        // opens, and only a fitting choice sets the mode.
        if (i < 4 || p.baselineSweeps.first.namesFile())
            p.bleachMode = i;
        else
            chooseBaseline(s, tag, signal);
        return true;
    }
    if (const int i = indexOf(kBackgroundTags, 6, tag); i >= 0) {
        s.background = tag;
        if ((tag == 26 || tag == 63) && p.autofluoSweeps.first.namesFile()) {
            // A sweep accepted under 63 can be refused under 26, so the stored one is tested again
            // for the newly chosen mode.
            if ((HighImage::checkSweepFileCompatibility(&signal, &p.autofluoSweeps.first) & autofluoRefused(tag)) != 0)
                p.autofluoSweeps.clear();
        } else if (tag == 26 || tag == 63) {
            // No sweep yet: the mode's items show and its chooser opens at once.
            refresh(s);
            chooseAutofluo(s, signal);
        }
        return true;
    }
    const int ct = int(tag - 200);
    switch (tag) {
    case 12: chooseReferenceImage(s); return true;
    case 10:
        // Ticking the box asks for a file only when no reference image is loaded yet.
        if (s.referenceChosen && !(im.referenceImage() && im.referenceImage()->databuf_valid))
            chooseReferenceImage(s);
        return true;
    case 13: chooseBaseline(s, tag, signal); return true;
    case 14: chooseAutofluo(s, signal); return true;
    case 21: chooseSignal(s, signal); return true;
    case 39:
    case 57:
    case 60: addAveragedSweeps(s, tag, signal); return true;
    case 41: p.signalSweeps.further.clear(); return true;
    case 59: p.baselineSweeps.further.clear(); return true;
    case 62: p.autofluoSweeps.further.clear(); return true;
    // These flags are flipped in the state and the following refresh sets the boxes from them,
    // whereas 33 and 64 are read from their boxes.
    case 28: p.fitOnly = !p.fitOnly; return true;
    case 42: p.keepFitResults = !p.keepFitResults; return true;
    case 44: p.autofluoFitted = !p.autofluoFitted; return true;
    case 45: p.markUnfitAutofluo = !p.markUnfitAutofluo; return true;
    case 46: p.markUnfitPixels = !p.markUnfitPixels; return true;
    case 33: p.useFirstRange = s.d.isItemChecked(33); return true;
    case 64: p.useLastRange = s.d.isItemChecked(64); return true;
    case 43: p.divisiveCorrection = 1; return true;
    case 65: p.divisiveCorrection = 0; return true;
    case 199:
        im.bleedThroughOn = s.d.isItemChecked(199) ? 1 : 0;
        if (im.bleedThroughOn) {
            // Grown before the nine parameters are addressed, since the image may hold fewer.
            if (im.bleedThroughParams.count() < 9)
                im.bleedThroughParams.resize(9, true);
            for (int k = 0; k < 9; ++k)
                *im.bleedThroughParams.at(k) = fieldValue(s.d, 200 + k, *im.bleedThroughParams.at(k), 0, 5);
        }
        redraw(im);
        return true;
    default: break;
    }
    // Tags 200 to 208 stand for parameters 0 to 8, so 204 changes number 4, kept within 0 to 5.
    // The live image is written and redrawn at once.
    if (ct >= 0 && ct <= 8) {
        if (im.bleedThroughParams.count() < 9)
            im.bleedThroughParams.resize(9, true);
        *im.bleedThroughParams.at(ct) = fieldValue(s.d, tag, *im.bleedThroughParams.at(ct), 0, 5);
        redraw(im);
        return true;
    }
    return false;
}

std::string crosstalkParamKey(int i) { return stringf("BioImageCaConcCrosstalkParam%d", i); }

bool installSweepParamDialog()
{
    sweepParamDialog() = [](SeqImage& seq, int& status) {
        auto* h = dynamic_cast<HighImage*>(&seq);
        // Answers false for an image of another class, leaving status untouched.
        if (!h)
            return false;
        // The command itself always succeeds.
        h->editSweepParams();
        status = 0;
        return true;
    };
    return true;
}

} // namespace

// Its initialiser puts the hook in place during static initialisation, without an explicit call.
bool kdSweepParamDialogInstalled = installSweepParamDialog();

// Fills the controls, runs the modal loop and, after OK, reads the fields into p and c. A window
// that fails to load returns the same status as Cancel. The handlers may already have altered p
// when Cancel comes, so the caller has to pass a copy.
int HighImage::runSweepParamDialog(SweepParams& p, bool& referenceChosen, SweepDialogContext& c)
{
    HIdialogT d(*this, c);
    auto* controller = new wincNS;
    if (d.loadNibWindow("DialogHighImageBleachParam", controller, nullptr, "") != 0 || !controller->widget())
        return kStatusCancelled;
    DialogState s{d, *this, p, referenceChosen, c};
    // An autofluorescence mode takes precedence over the background flags of the context, and 38
    // is what remains when none applies.
    s.background = p.autofluoMode == 2 ? 63
                   : p.autofluoMode == 1 ? 26
                   : c.fixedBackground ? 36
                   : c.lastRoiBackground ? 52
                   : c.firstFrameBackground ? 56
                                            : 38;
    // Set before the first refresh, which reads this box to enable the divide and subtract
    // buttons.
    d.setItemInteger(75, p.eachPixel ? 1 : 0);
    // The outer limits are stored as distances from the regular frames, the inner ones as frame
    // numbers. With a last regular frame of 99 and an end offset of 5, field 69 shows 95.
    d.setItemInteger(68, long(c.firstRegular + p.firstRangeStart + 1));
    d.setItemInteger(48, long(p.firstRangeEnd) + 1);
    d.setItemInteger(50, long(p.lastRangeStart) + 1);
    d.setItemInteger(69, long(c.lastRegular - p.lastRangeEndOffset + 1));
    d.setItemText(20, "%.2f", double(p.autofluoFactor));
    for (std::size_t i = 0; i < std::min<std::size_t>(c.fixedValues.size(), 4); ++i)
        d.setItemText(kFixedTags[i], "%.1f", c.fixedValues[i]);
    d.setItemInteger(66, c.ignoreUnderThreshold ? 1 : 0);
    for (int i = 0; i < 4; ++i)
        d.setItemInteger(kThresholdTags[i], long(c.thresholds[i]));
    d.setItemInteger(24, c.ignoreUnderThresholdF1 ? 1 : 0);
    d.setItemInteger(29, c.ignoreMasked ? 1 : 0);
    d.setItemInteger(31, long(p.extImageFirstFrame + 1));
    d.setItemInteger(23, long(p.extImageFrameCount));
    d.setItemInteger(33, p.useFirstRange ? 1 : 0);
    d.setItemInteger(64, p.useLastRange ? 1 : 0);
    hideDialogItem(d, 76, c.channelCount <= 1);
    hideDialogItem(d, 78, c.channelCount <= 1);
    hideDialogItem(d, 81, c.channelCount <= 2);
    hideDialogItem(d, 79, c.channelCount <= 2);
    hideDialogItem(d, 80, c.channelCount <= 3);
    hideDialogItem(d, 82, c.channelCount <= 3);

    // The signal sweep's header is the reference of every compatibility test.
    SeqImageOffline signal(false);
    if (p.signalSweeps.first.namesFile())
        loadSignalHeader(signal, p.signalSweeps.first);

    Global{kv::Value("BioImageCrosstalkEnable")}.setValue(kv::Value(c.channelCount > 1));
    Global{kv::Value("BioImageCrosstalk")}.setValue(kv::Value(bleedThroughOn != 0));
    Global{kv::Value("BioImageCaConcCrosstalk2var")}.setValue(kv::Value(c.channelCount < 3));
    if (bleedThroughOn)
        for (std::int64_t i = 0; i < bleedThroughParams.count(); ++i)
            Pref{kv::Value(crosstalkParamKey(int(i)))}.setValue(kv::Value(*bleedThroughParams.at(i)));
    d.setItemInteger(199, bleedThroughOn ? 1 : 0);
    for (int k = 0; k < 9; ++k)
        d.setItemText(200 + k, "%.2f", k < bleedThroughParams.count() ? *bleedThroughParams.at(k) : 0.0);

    // Run before the first refresh, so the dialog opens with sweeps that fit and with modes that
    // have their sweep.
    dropUnfitSweeps(s, signal);
    refresh(s);

    // Beside the image window, which stays usable meanwhile, as does the utility panel.
    std::vector<kv::host::Window*> others;
    if (kv::host::Window* iw = window())
        others.push_back(iw);
    if (kv::host::Window* uw = BioImageUtilDlg::shared().window())
        others.push_back(uw);
    if (kv::host::Window* dw = d.window()) {
        if (!dw->isVisible())
            dw->show();
        // The front entry is the image window only if the image has one; otherwise it may be the
        // utility panel, beside which the dialog is not placed.
        if (!others.empty() && others.front() == window())
            moveWindowSideBySide(dw, others.front(), 0, 0, true);
    }
    const long end = runModalPanel(
        d.window(), nullptr,
        [&](long tag, const kv::host::ModalEvent&) -> long {
            // 1 and 2 end the loop with that value; returning 0 keeps it running.
            if (tag == 1 || tag == 2)
                return tag;
            if (tag > 0 && handle(s, tag, signal))
                refresh(s);
            return 0;
        },
        &others, [](const kv::host::ModalEvent&) { return false; });
    // Done before the result is looked at, so the preview mask goes after OK as well as after
    // Cancel.
    d.restoreMask();
    if (end != 1)
        return kStatusCancelled;

    // Reading back: frame numbers are 1-based in the fields.
    p.eachPixel = d.isItemChecked(75);
    p.useFirstRange = d.isItemChecked(33);
    p.useLastRange = d.isItemChecked(64);
    const double top = kFieldMax;
    p.firstRangeEnd = std::int32_t(fieldValue(d, 48, p.firstRangeEnd + 1, 1, top) - 1);
    p.lastRangeStart = std::int32_t(fieldValue(d, 50, p.lastRangeStart + 1, 1, top) - 1);
    // Turns the field back into a distance: with a first regular frame of 1, an entry of 5 gives 5
    // - 1 - 1 = 3. An entry before the first regular frame gives 0.
    const std::int64_t S1 = std::int64_t(fieldValue(d, 68, double(c.firstRegular + p.firstRangeStart + 1), 1, top)) -
                            1 - c.firstRegular;
    p.firstRangeStart = S1 < 1 ? 0 : S1;
    // The reverse of the value shown: 95 with a last regular frame of 99 gives 99 - 94 = 5, and an
    // entry beyond that frame gives 0.
    const std::int64_t off = c.lastRegular - (std::int64_t(fieldValue(d, 69, double(c.lastRegular - p.lastRangeEndOffset + 1),
                                                                       1, top)) - 1);
    p.lastRangeEndOffset = off < 1 ? 0 : off;
    p.autofluoFactor = float(fieldValue(d, 20, p.autofluoFactor, 0, 100));
    p.autofluoMode = s.background == 26 ? 1 : s.background == 63 ? 2 : 0;
    const double first = fieldValue(d, 31, double(p.extImageFirstFrame + 1), 1, top);
    p.extImageFirstFrame = first < 2 ? 0 : std::int64_t(first) - 1;
    const double count = fieldValue(d, 23, double(p.extImageFrameCount), 1, top);
    p.extImageFrameCount = count < 2 ? 1 : std::int64_t(count);
    // background is a single tag, so at most one of these three flags ends up true; 38, 26 and 63
    // leave them all false.
    c.lastRoiBackground = s.background == 52;
    c.firstFrameBackground = s.background == 56;
    c.fixedBackground = s.background == 36;
    // Under other modes the values in the context stay as they came, so they are not lost by
    // switching the mode.
    if (c.fixedBackground) {
        c.fixedValues.resize(4, 0.0);
        for (int i = 0; i < 4; ++i)
            c.fixedValues[i] = fieldValue(d, kFixedTags[i], c.fixedValues[i], -10000, 10000);
    }
    c.ignoreUnderThreshold = d.isItemChecked(66);
    // Four of the five thresholds have a field; the fifth travels through the context unchanged.
    for (int i = 0; i < 4; ++i)
        c.thresholds[i] = float(fieldValue(d, kThresholdTags[i], c.thresholds[i], 0, top));
    c.ignoreUnderThresholdF1 = d.isItemChecked(24);
    c.ignoreMasked = d.isItemChecked(29);
    clearImageBufferSet(bufferSet);
    return 0;
}

// Works on copies until OK, then stores them and takes one of four ways: reread another signal
// sweep, compute the sweep, just announce changed settings, or go back to the plain pixels. The
// last applies when processing has been switched off.
int HighImage::editSweepParams()
{
    SweepParams edit = params;
    BioImage* ref = referenceImage();
    bool referenceChosen = ref && ref->databuf_valid;
    SweepDialogContext c;
    c.channelCount = wavelengthCount;
    c.multiChannel = wavelengthCount > 1 || firstF2 || lastF2;
    // The background mode is looked up only without an autofluorescence mode, which would take
    // precedence in the dialog.
    if (params.autofluoMode == 0) {
        const int mode = backgroundMode(*this);
        c.fixedBackground = mode == bgFixedValues;
        c.lastRoiBackground = mode == bgLastRoi;
        c.firstFrameBackground = mode == bgFrame;
    }
    for (int i = 0; i < 4; ++i)
        c.fixedValues.push_back(i < backgroundValues.count() ? *backgroundValues.at(i) : 0.0);
    c.ignoreUnderThreshold = ignoreUnderThreshold;
    std::copy(ratioLevels, ratioLevels + 5, c.thresholds);
    c.ignoreUnderThresholdF1 = ignoreUnderThresholdF1;
    c.ignoreMasked = ignoreMaskedPixels;
    c.firstRegular = firstRegularFrame(*this);
    c.lastRegular = lastRegularFrame(*this);
    // Noted before params is replaced, since the end of this method needs to know whether
    // processing was on earlier.
    c.nothingApplied = !params.processing();

    // The reference chooser points the reference image at its choice; Cancel points it back.
    const std::string referencePath = ref ? ref->datafile.path() : std::string();
    const std::int64_t referencePosition = ref ? ref->fpos : 0;
    if (runSweepParamDialog(edit, referenceChosen, c) != 0) {
        // Touched only if the chooser really moved the reference image.
        if (ref && (ref->datafile.path() != referencePath || ref->fpos != referencePosition)) {
            ref->setFilePath(referencePath);
            ref->fpos = referencePosition;
        }
        return kStatusCancelled;
    }

    // When none of the flags is set, as under an autofluorescence mode, the image's own background
    // mode becomes bgNone.
    applyBackgroundMode(*this, c.fixedBackground ? bgFixedValues
                               : c.lastRoiBackground ? bgLastRoi
                               : c.firstFrameBackground ? bgFrame
                                                         : bgNone);
    if (backgroundValues.count() < 4)
        backgroundValues.resize(4, true);
    for (int i = 0; i < 4; ++i)
        *backgroundValues.at(i) = c.fixedValues[i];
    ignoreUnderThreshold = c.ignoreUnderThreshold;
    std::copy(c.thresholds, c.thresholds + 5, ratioLevels);
    ignoreUnderThresholdF1 = c.ignoreUnderThresholdF1;
    ignoreMaskedPixels = c.ignoreMasked;
    setModified(true);
    // From here on params holds the new settings, which the signal sweep test and processing()
    // below rely on.
    params = edit;

    if (ref) {
        if (referenceChosen) {
            openReference(ref->datafile.path(), ref->fpos, true);
        } else {
            // The window is closed before the data it shows is released.
            if (ref->window())
                ref->saveFrameAndCloseWindow();
            if (ref->databuf_valid)
                ref->releaseData();
        }
    }
    // Another signal sweep: the image reads that element, keeping its display.
    if (params.signalSweeps.first.namesFile() &&
        !params.signalSweeps.first.sameAs(SweepLocation{datafile.path(), fpos, std::string()})) {
        setFilePath(params.signalSweeps.first.path);
        fpos = params.signalSweeps.first.position;
        setLoaded(false);
        // Returns straight after the reload, so the computation below is not started from here.
        return reloadFromFile(1, 0, 1, 0);
    }
    if (params.processing()) {
        sourceFormat = sweepImageKind;
        // Reset before computing, so the earlier loaded state does not stand in for the new
        // sweeps.
        sweepsLoadedOk = 0;
        const int st = computeSweep();
        if (st != 0)
            return st;
        redraw(*this);
        return 0;
    }
    if (c.nothingApplied) {
        messageT m;
        m.code = 31260;
        broadcastToDependants(m);
        redraw(*this);
        return 0;
    }
    // Processing was on and is now off: the element's own pixels, read plainly.
    sourceFormat = source ? source->sourceFormat : 0;
    // Without a valid position, or with a source format other than 0, there is no plain element to
    // read, and the method ends successfully.
    if (fpos < 0 || sourceFormat != 0)
        return 0;
    sweepsLoadedOk = 1;
    return readPlainSweep();
}

// Rereads the element while keeping the settings just applied: they are saved, the record is
// loaded over them, and they are put back.
int HighImage::readPlainSweep()
{
    // The element's header comes again with its pixels; the settings of the
    // image (applied but not yet saved) are kept over the read.
    const SweepParams keepParams = params;
    const int mode = backgroundMode(*this);
    const heapT<double> values = backgroundValues;
    float levels[5];
    std::copy(ratioLevels, ratioLevels + 5, levels);
    const auto under = ignoreUnderThreshold, underF1 = ignoreUnderThresholdF1, masked = ignoreMaskedPixels;
    // The class name in front makes this a direct call to that version of loadRecord, bypassing
    // any override in a derived class.
    const int st = SeqImageOfflineHeaderInResource::loadRecord(1, 0, false);
    // Restored before the status is tested, so the settings also survive a failed read.
    params = keepParams;
    applyBackgroundMode(*this, BackgroundMode(mode));
    backgroundValues = values;
    std::copy(levels, levels + 5, ratioLevels);
    ignoreUnderThreshold = under;
    ignoreUnderThresholdF1 = underF1;
    ignoreMaskedPixels = masked;
    if (st != 0) {
        releaseData();  // its windows are told the data went
        return st;
    }
    setModified(true);
    clearImageBufferSet(bufferSet);
    redraw(*this);
    return 0;
}
