#include "app/programHooks.h"
#include "app/neuronTracerWindows.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPalette>

#include <cstring>

#include "ad/AdDialogOffline.h"
#include "ad/AdPreferences.h"
#include "ad/AdPeakDialogNS.h"
#include "acquisition/camera/BioImageDialog.h"
#include "analysis/IntensityProfileController.h"
#include "analysis/WatershedWindow.h"
#include "analysis/RoiStatistics.h"
#include "analysis/tracking/qdot/QDotTracker.h"
#include "analysis/frap/FrapCommands.h"
#include "bridges/igor.h"
#include "devices/DeviceElementNS.h"
#include "element/KELVFileOpenPanel.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/log.h"
#include "foundation/smallControlsNS.h"
#include "foundation/windowToolPanelT.h"
#include "formats/BioImageExportDialogView.h"
#include "formats/BioImageExportDialogViewNS.h"
#include "formats/openFileDispatcher.h"
#include "formats/movieExport.h"
#include "formats/vendor/OlympusFluoviewTiff.h"
#include "image/document/BioImage.h"
#include "image/document/ImageOptions.h"
#include "image/document/BioImageDataBrowser.h"
#include "image/document/BioImageMouseHandling.h"
#include "image/document/BioImageToolPanel.h"
#include "image/document/BioImageView.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePrefs.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/status.h"
#include "platform/url.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "image/sequence/SeqImageTracker.h"
#include "neuron/app/shollIgorExport.h"
#include "neuron/app/swcFolderAnalysis.h"
#include "neuron/app/tracingLibrary.h"
#include "numeric/eventDetect.h"
#include "plot/correlation/fitSettingsPreference.h"
#include "volume/display/BioImage3D.h"
#include "numeric/fftwPlans.h"
#include "platform/cursors.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/qt/qtDialogHost.h"
#include "plot/graph/graph.h"
#include "processing/BioImageFilterDialogController.h"
#include "seqplot/SeqChildPlot.h"
#include "seqplot/SeqPlotBase.h"
#include "seqplot/SeqPlots.h"
#include "seqplot/DialogSeqPlotToIgorNS.h"
#include "volume/display/BioImageOpenGL.h"
#include "volume/display/Raycast3D.h"
#include "volume/display/ShiningDot3D.h"
#include "volume/display/Tomography3DController.h"
#include "volume/surface/StackSurface3D.h"

namespace {

// The utility panel's subject, when it is the image.
BioImageUtilDlg* panelShowing(BioImage& image)
{
    BioImageUtilDlg& panel = BioImageUtilDlg::shared();
    return panel.subject() == &image ? &panel : nullptr;
}

// The 3-D viewers saved with a picture of them (the states a layout element
// carries): the image's own 3-D view takes its record and opens; each other
// viewer with settings there opens anew with them, in place of one already
// open on the image.
void restoreViewerStates(BioImage& image, const kv::Value& states)
{
    if (!states.isDictionary())
        return;
    if (const kv::Value* info = states.find(BioImage3D::infoPasteboardType()); info && info->isData())
        if (auto* gl = dynamic_cast<BioImageOpenGL*>(image.openGL.get());
            gl && info->asData()->size() >= std::size_t(BioImage3D::recordSize)) {
            gl->restoreViewParams(info->asData()->data(), true);
            gl->showWindow(nullptr);
        }
    auto* seq = dynamic_cast<SeqImage*>(&image);
    if (!seq)
        return;
    const std::pair<const char*, std::string> viewers[] = {
        {"Raycast3DController", Raycast3D::pasteboardTypeName()},
        {"ShiningDot3DController", ShiningDot3D::pasteboardTypeName()},
        {"Tomography3DController", Tomography3DController::pasteboardTypeName()},
        {"StackSurface3DController", StackSurface3D::pasteboardTypeName()}};
    for (const auto& [name, type] : viewers) {
        const kv::Value* entry = states.find(type);
        const auto maker = SeqImage::dependantClasses().find(name);
        if (!entry || maker == SeqImage::dependantClasses().end())
            continue;
        if (auto open = seq->dependants.find(name); open != seq->dependants.end() && open->second)
            open->second->closeWindow();
        maker->second(*seq, *entry);
    }
}

} // namespace

void installF0ImageReader()
{
    // The F0 ("before") image of the ratio settings is read as File > Open
    // reads an image: any image file the program opens, not only its own data files.
    SeqImageOffline::openF0Element = [](const std::string& path, std::int64_t position,
                                        std::unique_ptr<BioImage>& out) -> int {
        PacketLocation at(path);
        at.position = position;
        std::unique_ptr<BioImage> opened;
        if (const kvStatus st = openFileDispatcher(at, &opened, true, nullptr, true); st != 0)
            return int(st);
        if (!opened)
            return int(errorf("\"%@\" holds no image to take the F0 image from.", kv::lastPathComponent(path)));
        out = std::move(opened);
        return 0;
    };
}

void installProgramHooks()
{
    // A job on a worker that fails where nothing waits for it says so in the
    // Log; the program goes on.
    kv::dispatch::setTaskFailureReport([](const std::string& text) { kv::log::printText(false, text + "\n"); });
    installF0ImageReader();
    installLayoutMovieReader();
    // FFTW's plans are measured once, in the background, and kept in the
    // user's cache folder for the next start.
    if (const std::string wisdom = fftwPlans::defaultWisdomPath(); !wisdom.empty())
        fftwPlans::useWisdomFile(wisdom);

    // The neuron tracing library and its file layers.
    if (startTracingLibrary() != 0)
        alertForError(kStatusMessageStored);
    // The image commands of the SWC folder tools; a failure (Excel or Igor Pro
    // missing included) is shown with its sentence.
    SeqImageNeuronTracer::shollBonfireCommand = [](std::int64_t code) {
        const int st =
            code == SeqImageNeuronTracer::msgShollBonfireExport ? runShollBonfireExport() : runShollBonfireSummary();
        if (st != 0 && st != kStatusCancelled)
            alertForError(st);
        return 0;
    };
    // The tracing windows of each channel ("Analyze" > "NeuronTracer" > "show").
    installNeuronTracerWindows();
    // The image side of its own 3-D view: the view shows the image once its
    // window is open and a drawing pass has completed; it follows the frames
    // of the fast animation, closes with the image's window, is offered to
    // the picture dialog while open, and Export > "3D Movie file..." records
    // its picture.
    auto viewOf = [](const BioImage& im) { return dynamic_cast<BioImageOpenGL*>(im.openGL.get()); };
    BioImage::threeDViewFollowsFrames = [viewOf](const BioImage& im) {
        const BioImageOpenGL* gl = viewOf(im);
        return gl && gl->windowIsOpen() && (gl->viewFlags & 2) != 0;
    };
    BioImage::updateThreeDView = [viewOf](BioImage& im) {
        if (BioImageOpenGL* gl = viewOf(im); gl && gl->windowIsOpen())
            gl->redraw();
    };
    BioImage::threeDViewImageClosing = [viewOf](BioImage& im) {
        if (BioImageOpenGL* gl = viewOf(im))
            gl->closeWindow();
    };
    pictureView3DShown() = [viewOf](SeqImage& seq) {
        const BioImageOpenGL* gl = viewOf(seq);
        return gl && gl->windowIsOpen();
    };
    movieFrameOf3DView = [viewOf](BioImage& im) -> kv::host::ImageRef {
        BioImageOpenGL* gl = viewOf(im);
        return gl ? gl->viewPicture() : nullptr;
    };
    // An image opened from a layout's picture of its 3-D views opens them again.
    setViewerRestorer(restoreViewerStates);

    // The dialogs whose libraries install them while the program loads, into
    // hooks that may be initialised only after that: installed again now.
    installAdPeakDialogs();
    installSeqImageDialogs();
    installSeqPlotIgorDialog();
    installDeviceElementConfig();
    installBioImageExportDialogViewNS();
    installSwapChannelsQuestion();
    installFrapCommands();
    installLineFrap();
    installBacteriaTracker();
    installDigitalFilterHook();

    // The pixel-count child plot counts a ROI's pixels above the lower end of
    // the display range with the ROI statistics.
    SeqChildPlot::roiPixelCount = [](SeqImage& seq, int code, std::int64_t frame, std::int64_t roi,
                                     std::int64_t& count) {
        SeqImageAnalyzeRoiParam rec;
        rec.forceLowerCut = true;
        const int st = calcRoiStatistics(seq, code, frame, std::int32_t(roi), rec);
        if (st == 0)
            count = rec.n;
        return st;
    };

    // Baselines and thresholds of detections follow the detection dialog's
    // two switches, kept with the preferences (off until switched on).
    EventDetect::showBaselinePref = [] { return Pref(EventDetect::showBaselineKey, kv::Value(false)).boolForKey(false); };
    EventDetect::showThresholdPref = [] { return Pref(EventDetect::showThresholdKey, kv::Value(false)).boolForKey(false); };
    // The current event blinks with the ROI highlight: hidden while it is on.
    EventDetect::blinkOff = [] { return SeqImageBlinkingProc::blinkPhase.load(); };
    // A hidden event takes the export's background colour while an export
    // draws, else the colour of the windows' background.
    EventDetect::backgroundColour = [](double rgba[4]) {
        kv::Color c;
        if (graph::exportBackgroundColor) {
            c = *graph::exportBackgroundColor;
        } else {
            const QColor w = QApplication::palette().color(QPalette::Window);
            c = kv::Color{w.redF(), w.greenF(), w.blueF(), w.alphaF()};
        }
        rgba[0] = c.red;
        rgba[1] = c.green;
        rgba[2] = c.blue;
        rgba[3] = c.alpha;
    };

    // The utility panel's element controls and its data browser.
    BioImageUtilDlg::chooseElement = [](BioImage& image, std::int64_t& position) {
        std::vector<std::int64_t> chosen;
        const int st = image.selectPackets(chosen, true);
        if (st != 0)
            return st;
        if (chosen.empty())
            return int(kStatusCancelled);
        position = chosen.front();
        return 0;
    };
    BioImageUtilDlg::selectCurrentElement = [](BioImage& image) {
        if (BioImageUtilDlg* panel = panelShowing(image))
            panel->dataBrowser().selectCurrentElement();
    };
    BioImageUtilDlg::DataBrowser::showFrameInPanel = [](BioImage& image, std::int64_t frameNumber) {
        if (BioImageUtilDlg* panel = panelShowing(image))
            panel->setFieldNumber(1, long(frameNumber));
    };
    // A sequence's plots and analysis windows are the dependants that follow its FLIM settings.
    BioImageUtilDlg::imageHasDependants = [](BioImage& image) {
        auto* seq = dynamic_cast<SeqImage*>(&image);
        return seq && (seq->plots.count() > 0 || !seq->dependants.empty());
    };

    // The info text's A/D comment: the comment of the linked record's open window.
    BioImage::linkedAdComment = [](const BioImage& image) -> std::string {
        const std::string id = image.linkedAdId();
        AdDialogOffline* record = id.empty() || !BioImage::adRecordLookup() ? nullptr : BioImage::adRecordLookup()(id, false);
        if (!record)
            return {};
        return std::string(record->comment, strnlen(record->comment, ElOp::commentLength));
    };
    // The sequence a sequence follows in time is drawn in a band of its plots.
    SeqPlotCompanions::linkedSequence = [](SeqImage& seq) -> SeqImage* {
        ImageLink* target = seq.overlayLink2.target;
        return target ? dynamic_cast<SeqImage*>(target->owner) : nullptr;
    };

    // The panel's number fields (1 frame, 42 z plane) follow the image they show.
    BioImage::utilityPanelField = [](BioImage& image, long tag, std::int64_t value) {
        if (BioImageUtilDlg* panel = panelShowing(image))
            panel->setFieldNumber(int(tag), long(value));
    };
    // The image tool panel's cursors by name: the system's hands and arrow, or the program's own.
    BioImageToolPanel::setCursor = [](BioImage& image, const char* name) {
        const std::string_view n(name ? name : "");
        long id = -1;
        if (n == "arrow")
            id = 0;
        else if (n == "closedHand")
            id = 8006;
        else if (n == "openHand")
            id = 8003;
        else if (const kv::CursorInfo* own = kv::cursorNamed(n))
            id = own->id;
        if (id >= 0 && image.imageViewCore && BioImageMouseHandling::setViewCursor)
            BioImageMouseHandling::setViewCursor(*image.imageViewCore, id);
    };
    // Overlay texts on screen take the windows' text colour.
    BioImage::screenTextColor = [] {
        const QColor t = QApplication::palette().color(QPalette::WindowText);
        return std::array<std::uint16_t, 3>{std::uint16_t(t.red() * 257), std::uint16_t(t.green() * 257),
                                            std::uint16_t(t.blue() * 257)};
    };
    // Commands that need Igor Pro are offered while its channel reaches one.
    TriPlotTemplate::igorProInstalled = [] { return igor::channel().available(); };
    // The QDot tracker's synapse image comes through the program's file
    // opener, with its checks, as an image without a window.
    QDotTrackerT::synapseOpener() = [](PacketLocation& at, std::unique_ptr<BioImage>& opened) {
        return int(openFileDispatcher(at, &opened, true, nullptr, true));
    };

    // An external F0 image shows in a window of its own while the F0 settings use it.
    SeqImageOffline::showF0Window = [](BioImage& f0, bool show, const std::string& title) {
        kv::host::Window* w = f0.hasController() ? f0.window() : nullptr;
        if (!show) {
            if (w)
                w->orderOut();
            return;
        }
        if (!w) {
            f0.openImageWindow(true, &title, nullptr, false, -1, false);
            return;
        }
        w->setTitle(title);
        w->show();
    };

    // The open panel tells how to open a second Fluoview file for another wavelength.
    KELVFileOpenPanel::isFluoviewFile = [](const std::string& path) { return isFluoviewTiff(path); };

    // ROIs that change have the watershed overlay of their sequence analysed again.
    SeqImage::reanalyzeMaskOverlay = [](SeqImage& seq) {
        if (auto* overlay = dynamic_cast<WatershedWindow*>(seq.maskOverlay.get()))
            overlay->analyze();
    };
    // "Intensity Profile" is checked while the image has its profile window.
    BioImage::hasIntensityProfile = [](BioImage& image) {
        return IntensityProfileController::instanceWithBioImage(&image) != nullptr;
    };
    // The blink tick goes to each camera dialog that is shown and is not the
    // main window, then to the main window.
    SeqImageBlinkingProc::deliverTick = [](messageT& m) {
        kv::host::Host* h = kv::host::host();
        kv::host::Window* main = h ? h->mainWindow() : nullptr;
        for (int unit = 0; unit < 2; ++unit)
            if (BioImageDialog* d = cameraDialog(unit); d && cameraDialogWindowVisible(unit) && d->window() != main) {
                messageT copy = m;
                d->message(&copy);
            }
        if (SeqImageBlinkingProc::windowDelivery())
            SeqImageBlinkingProc::windowDelivery()(m);
    };
    // A movie export is written from the main queue, after the save panel has gone.
    runOnMainQueue = [](std::function<void()> job) { kv::dispatch::async(std::move(job)); };
    // The scrollers inside the scroll views of a tool-panel window keep clear of its tool views.
    updateWindowScrollers = [](windowToolPanelT& w) {
        QWidget* content = kv::qt::widgetOf(w.contentView());
        if (!content)
            return;
        for (QAbstractScrollArea* area : content->findChildren<QAbstractScrollArea*>(Qt::FindDirectChildrenOnly))
            for (ScrollerNS* s : area->findChildren<ScrollerNS*>(Qt::FindDirectChildrenOnly))
                s->update();
    };
}

void addProgramPreferenceRecords()
{
    addAdPreferenceRecords();
    EventDetect::addPreferenceRecord();
    addCameraPreferenceRecords();
    addImageOptionsPreferenceRecord();
    addFilterParamsPreferenceRecord();
    addSequencePreferenceRecords();
    BioImage3D::addPreferenceRecord();
    kv::corr::addFitSettingsPreferenceRecord();
}
