// The dialogs of the ROI analysis of a sequence window: the options of
// "Analyze..." ("DialogSeqImageAnalyze") and the thresholds of the channel
// correlation ("DialogSeqImageCorrelation"), with the commands that run them.
#include "analysis/RoiAnalysisDialogsController.h"
#include "analysis/SeqImageClusterAnalysisController.h"

#include "analysis/RoiCorrelation.h"
#include "analysis/RoiStatistics.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "image/sequence/SeqImagePrefs.h"
#include "foundation/alert.h"
#include "foundation/dialogs.h"
#include "platform/dialogHost.h"
#include "platform/status.h"

namespace {

// Connects two image commands to modal dialogs and then to the analyses they start. Static
// initialization fills the command table through installRoiAnalysisDialogs; when a command
// arrives, its handler casts the image to SeqImage, runs the dialog and goes on only if the dialog
// was not cancelled. State outlives the dialogs in three places: the shared options record in
// sequenceSettings, the output settings in Pref, and the shared correlation thresholds. The two
// tables below tie dialog tags to option fields and to preference keys, so the dialog code loops
// over them instead of naming single boxes.
constexpr std::int64_t msgAnalyze = 31008, msgChannelCorrelation = 31128;

// The check boxes of the dialog and the option each one shows and stores.
struct OptionBox {
    long tag;
    std::uint8_t RoiAnalysisOptions::*field;
};
constexpr OptionBox kBoxes[] = {
    {22, &RoiAnalysisOptions::tag22Option}, {23, &RoiAnalysisOptions::tag23Option},
    {60, &RoiAnalysisOptions::allZSlices},  {5, &RoiAnalysisOptions::tag5Option},
    {6, &RoiAnalysisOptions::tag6Option},   {7, &RoiAnalysisOptions::tag7Option},
    {8, &RoiAnalysisOptions::tag8Option},   {18, &RoiAnalysisOptions::pixelN},
    {14, &RoiAnalysisOptions::channelF1},   {15, &RoiAnalysisOptions::channelF2},
    {58, &RoiAnalysisOptions::channelF3},   {59, &RoiAnalysisOptions::channelF4},
    {16, &RoiAnalysisOptions::channelRatio}, {9, &RoiAnalysisOptions::mean},
    {10, &RoiAnalysisOptions::stdev},       {101, &RoiAnalysisOptions::median},
    {11, &RoiAnalysisOptions::rms},         {21, &RoiAnalysisOptions::lineFit},
    {24, &RoiAnalysisOptions::lineSegments}, {57, &RoiAnalysisOptions::maxIntensity},
};

// The output selector: a box for each output setting.
struct OutputBox {
    long tag;
    const char* key;
    bool fallback;
};
constexpr OutputBox kOutputs[] = {{61, "SeqImageAnalyzeOutputLog", true},
                                  {62, "SeqImageAnalyzeOutputExcel", false},
                                  {63, "SeqImageAnalyzeOutputClipboard", false}};

// Takes a channel number counted from 1, so k = 2 needs a wavelengthCount of at least 2. An
// auxiliary current frame makes the answer false whatever the count.
bool channelAvailable(SeqImage& seq, int k)
{
    return seq.wavelengthCount >= k && !seq.isAuxiliaryFrame(seq.currentFrame);
}

} // namespace

int analyzeDialog(SeqImage& seq, RoiAnalysisOptions& options)
{
    if (seq.rois().count() == 0)
        return errorf("No ROI is defined. Analyze function works with ROIs.");
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogSeqImageAnalyze", controller) != 0 || !controller->widget())
        return kStatusNotSupported;
    // The options go into the boxes once, before the loop. Later passes leave these boxes alone,
    // so ticks made by the user survive until OK reads them.
    for (const OptionBox& b : kBoxes)
        dialog.setItemInteger(b.tag, options.*b.field ? 1 : 0);
    enableDialogItem(dialog, 60, seq.planeCount >= 2);
    enableDialogItem(dialog, 15, channelAvailable(seq, 2));
    enableDialogItem(dialog, 58, channelAvailable(seq, 3));
    enableDialogItem(dialog, 59, channelAvailable(seq, 4));
    // Beside its image, over none of the other windows where the screen has room.
    if (kv::host::Window* w = dialog.window(); w && seq.window())
        w->openBeside(seq.window());
    long tag = 0;
    // One pass runs for every tag that modalLoop returns. Texts, enabled states and output boxes
    // are rebuilt at the top of the pass, so they follow whatever the previous pass changed.
    for (;;) {
        const char* no = "not ";
        // The prefix is empty when the flag is on and "not " when it is off, which makes the line
        // read "ignoring masked pixels" or "not ignoring masked pixels".
        dialog.setItemText(45, "%signoring pixels of dividing image under thres", seq.ignoreUnderThreshold ? "" : no);
        dialog.setItemText(19, "%signoring pixels under display range", seq.ignoreUnderThresholdF1 ? "" : no);
        dialog.setItemText(20, "%signoring masked pixels", seq.ignoreMaskedPixels ? "" : no);
        bool channel = false;
        // The statistics below are computed from channel values, so their boxes are enabled only
        // while at least one of the channel or ratio boxes is ticked.
        for (long t : {14L, 15L, 58L, 59L, 16L})
            channel = channel || dialog.isItemChecked(t);
        for (long t : {18L, 9L, 10L, 11L, 21L, 1021L, 24L})
            enableDialogItem(dialog, t, channel);
        const bool log = Pref("SeqImageAnalyzeOutputLog").boolForKey(true);
        const bool excel = Pref("SeqImageAnalyzeOutputExcel").boolForKey(false);
        const bool clipboard = Pref("SeqImageAnalyzeOutputClipboard").boolForKey(false);
        // At least one output stays selected. If the user unticks the log while the other two are
        // off, this pass stores true again, and the loop below, which reads the setting afresh,
        // shows the box ticked.
        if (!log && !excel && !clipboard)
            Pref("SeqImageAnalyzeOutputLog").setValue(kv::Value(true));
        // The output boxes show and set their settings.
        for (const OutputBox& o : kOutputs)
            dialog.setItemInteger(o.tag, Pref(o.key).boolForKey(o.fallback) ? 1 : 0);
        tag = dialog.modalLoop(false);
        // Output settings are stored as soon as their box is clicked, so unlike the options they
        // keep their new value after Cancel.
        for (const OutputBox& o : kOutputs)
            if (tag == o.tag)
                Pref(o.key).setValue(kv::Value(dialog.isItemChecked(o.tag)));
        // The background dialog returns into this loop, whose next pass rewrites the three
        // "ignoring" texts from the sequence's flags. Tags 1, 2 and 0 end the dialog; any other
        // tag just starts a new pass.
        if (tag == 2000)
            backgroundPrefDialog(seq);
        else if (tag == 1 || tag == 2 || tag == 0)
            break;
    }
    // Leaving here keeps the caller's options untouched, because they are written only after this
    // test.
    if (tag != 1)
        return kStatusCancelled;
    if (kv::host::DialogHost* host = kv::host::dialogHost(); host && dialog.window())
        host->makeFirstResponderSelf(dialog.window());
    for (const OptionBox& b : kBoxes)
        options.*b.field = dialog.isItemChecked(b.tag) ? 1 : 0;
    return 0;
}

int channelCorrelationDialog(SeqImage& seq)
{
    ChannelCorrelationThresholds& t = ChannelCorrelationThresholds::shared();
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogSeqImageCorrelation", controller) != 0 || !controller->widget())
        return kStatusNotSupported;
    dialog.setItemText(6, "%.1f", t.a);
    dialog.setItemText(8, "%.1f", t.b);
    long tag = 0;
    // Tags from the two fields merely continue the loop; their values are read once, after OK.
    do
        tag = dialog.modalLoop(false);
    while (tag != 1 && tag != 2 && tag != 0);
    if (tag != 1)
        return kStatusCancelled;
    if (kv::host::DialogHost* host = kv::host::dialogHost(); host && dialog.window())
        host->makeFirstResponderSelf(dialog.window());
    // The thresholds are stored before the correlation runs, so the next dialog shows them even if
    // the correlation returns an error.
    t.a = dialog.itemDoubleValue(6);
    t.b = dialog.itemDoubleValue(8);
    // Channels are counted from 0 here: 0 and 1 are channels 1 and 2. A sequence with one
    // wavelength is refused by channelCorrelation's range check.
    return channelCorrelation(seq, seq.currentFrame, 0, 1, t.a, t.b);
}

void installRoiAnalysisDialogs()
{
    setImageCommandAction(msgAnalyze, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        if (!seq)
            return int(kStatusNotSupported);
        RoiAnalysisOptions& options = sequenceSettings.roiAnalysis;
        // Any nonzero status, such as Cancel or a missing ROI, ends the command before the report
        // is made.
        if (const int st = analyzeDialog(*seq, options))
            return st;
        return analyzeRoiStatisticsReport(*seq, options);
    });
    setImageCommandAction(msgChannelCorrelation, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        if (!seq)
            return int(kStatusNotSupported);
        // Particle masks take precedence over pixel values: while they are held, the thresholds
        // dialog is not opened.
        if (particlePatternsShown(*seq)) {
            alertf({}, false, "Because results of particle analysis is displayed, correlation of particle patterns "
                              "are calculated.");
            return particlePatternCorrelation(*seq);
        }
        return channelCorrelationDialog(*seq);
    });
    installRoiParticleDialogs();
    installClusterAnalysisWindow();
}

// The comma expression runs the installation for its side effect and yields true. It happens
// during static initialization, so whatever the installers use must already work at that time.
bool kdRoiAnalysisDialogsInstalled = (installRoiAnalysisDialogs(), true);
