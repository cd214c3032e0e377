// The program's own start-up installs every program-wide hook that the model
// folders declare: each static std::function member, each accessor answering
// a std::function reference and each namespace-scope std::function of their
// headers. A hook that stays empty on purpose is listed with its reason; a
// hook added to a header without an entry here fails the listing test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/kelvMain.h"
#include "app/tests/startup/hookScan.h"
#include "app/tests/startup/startupHooks.h"
#include "app/tests/startup/startupTestSupport.h"
#include "platform/alertHost.h"
#include "plot/graph/graph.h"

#include "acquisition/CameraLiveImage.h"
#include "app/ClockWindow.h"
#include "image/document/BioImageMouseHandling.h"
#include "acquisition/StageWindow.h"
#include "acquisition/camera/BioImageDialog.h"
#include "ad/AdDialog.h"
#include "ad/AdFftWindows.h"
#include "ad/AdIgor.h"
#include "ad/AdMeta.h"
#include "ad/AdMetaExport.h"
#include "ad/AdOnline.h"
#include "ad/AdPeakDialog.h"
#include "ad/AdPeakPlot.h"
#include "ad/AdPeakPlotIgor.h"
#include "ad/AdPreferences.h"
#include "ad/AdPrint.h"
#include "ad/AdPrintNS.h"
#include "platform/qt/qtPrintDialog.h"
#include "platform/speech/commandRecognizer.h"
#include "ad/AdSound.h"
#include "ad/EventDetectAD.h"
#include "analysis/MaskEditor.h"
#include "analysis/frap/LineFrapRun.h"
#include "analysis/tracking/bacteria/BacteriaTrackerWindow.h"
#include "analysis/tracking/qdot/QDotTracker.h"
#include "analysis/WatershedWindow.h"
#include "devices/AODcontrollerT.h"
#include "devices/DeviceElement.h"
#include "devices/DialogMirror2Pcontrol.h"
#include "eeg/EEGReader.h"
#include "element/ElOp.h"
#include "element/KELVFileOpenPanel.h"
#include "events/EventDetectDialog.h"
#include "events/EventDetectInfoDialog.h"
#include "events/SpikeTimingDialogController.h"
#include "events/TinyEventCounter.h"
#include "events/ensemble/EventEnsembleController.h"
#include "formats/BioImageApple.h"
#include "formats/BioImageExportDialogView.h"
#include "formats/MovieRecorderWindow.h"
#include "formats/SeqImageBackground.h"
#include "formats/movieExport.h"
#include "formats/packetExport.h"
#include "formats/utilityPanelHooks.h"
#include "formats/vendor/BioImageIplab.h"
#include "formats/vendor/OlympusFluoviewTiff.h"
#include "foundation/windowToolPanelT.h"
#include "image/display/EditCLUTController.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageDataBrowser.h"
#include "image/document/BioImageMask.h"
#include "image/document/BioImageScale.h"
#include "image/document/BioImageShowGrid.h"
#include "image/document/BioImageToolPanel.h"
#include "image/document/BioImageUtilDialogLutBoxView.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageView.h"
#include "image/document/DialogBioImageLink.h"
#include "image/document/ImageAdjustDialogsController.h"
#include "image/document/ImageLink.h"
#include "image/document/UtilPanelFlim.h"
#include "image/sequence/ConfiguredImage.h"
#include "image/sequence/RoiDragState.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "image/sequence/SeqImageHooks.h"
#include "image/sequence/SeqImageIgor.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/sequence/SeqImageTracker.h"
#include "image/sequence/SeqPlot.h"
#include "image/sequence/SweepImageFactory.h"
#include "image/tools/CalcTwoImages.h"
#include "image/tools/DerivedImages.h"
#include "layout/LayoutElement.h"
#include "layout/LayoutViewNS.h"
#include "layout/LayoutWindow.h"
#include "layout/LayoutWindowController.h"
#include "neuron/app/tracingExports.h"
#include "neuron/app/tracingMenus.h"
#include "numeric/digitalFilter.h"
#include "numeric/digitalFilterChain.h"
#include "numeric/eventDetect.h"
#include "plot/correlation/CorrelationWindowNS.h"
#include "processing/FFT3Ddialog.h"
#include "processing/deconvolutionPsfImage.h"
#include "processing/workProgress.h"
#include "seqplot/DialogSeqPlotCorrelationCoef.h"
#include "seqplot/SeqChildPlot.h"
#include "seqplot/SeqFilePlot.h"
#include "seqplot/SeqImagePlotAnalyzeDialog.h"
#include "seqplot/SeqPlotAnalyze.h"
#include "seqplot/SeqPlotBase.h"
#include "seqplot/SeqPlotHistogram.h"
#include "seqplot/SeqPlotSearchEvents.h"
#include "seqplot/SeqPlots.h"
#include "seqplot/SeqPlotsToIgor.h"
#include "seqplot/SparseImageCorrelationCoefficientPlot.h"
#include "volume/display/Display3DMovie.h"
#include "volume/display/Display3DSkelton.h"
#include "volume/display/StackSurfaceAnalysisSettings.h"

namespace {

const std::vector<Hook>& hooks()
{
    static const std::vector<Hook> all{
    VAR("app/ClockWindow.h", ClockWindow::currentTime),
    VAR("image/document/BioImage.h", BioImage::makeOpenGLCompanion),
    VAR("image/document/BioImage.h", BioImage::pictureMaker),
    VAR("image/document/BioImageMouseHandling.h", BioImageMouseHandling::setViewCursor),
    VAR("image/document/BioImageToolPanel.h", BioImageToolPanel::toggleIntensityProfile),
    VAR("layout/LayoutElement.h", LayoutElement::currentTime),
    EMPTY("acquisition/CameraLiveImage.h", CameraLiveImage::manualFilterPanel,
          "the camera asks with its own window \"DialogWaitManualFilterChange\" without it"),
    FN("acquisition/StageWindow.h", StageController::makeController),
    VAR("acquisition/StageWindow.h", StageController::redrawMap),
    VAR("acquisition/StageWindow.h", StageController::showLocations),
    VAR("acquisition/StageWindow.h", StageController::selectedLocation),
    VAR("acquisition/StageWindow.h", StageController::popOptionMenu),
    VAR("acquisition/StageWindow.h", StageController::openLocationFile),
    FN("acquisition/camera/BioImageDialog.h", BioImageDialog::SeqImageT::onlineWindowShown),
    VAR("acquisition/camera/BioImageDialog.h", BioImageDialog::SeqImageT::interleaveRefresh),
    VAR("acquisition/camera/BioImageDialog.h", BioImageDialog::SeqImageT::linkedCopiesNotice),
    VAR("acquisition/camera/BioImageDialog.h", BioImageDialog::SeqImageT::confirmAutoSavePanel),
    VAR("acquisition/camera/BioImageDialog.h", BioImageDialog::SeqImageT::confirmSavePanel),
    VAR("acquisition/camera/BioImageDialog.h", BioImageDialog::SeqImageT::addLapsePointHook),
    FN("acquisition/camera/BioImageDialog.h", BioImageDialog::FocusControl::makeController),
    FN("acquisition/camera/BioImageDialog.h", BioImageDialog::FocusControl::redrawExposurePlot),
    VAR("acquisition/camera/BioImageDialog.h", BioImageDialog::showLinkWindow),
    VAR("acquisition/camera/BioImageDialog.h", BioImageDialog::windowLoaded),
    VAR("acquisition/camera/BioImageDialog.h", BioImageDialog::sparsePixelEditor),
    VAR("acquisition/camera/BioImageDialog.h", BioImageDialog::askText),
    VAR("acquisition/camera/BioImageDialog.h", BioImageDialog::objectiveSheetHost),
    FN("ad/AdDialog.h", AdDialog::makeExportSubmenu),
    FN("ad/AdDialog.h", AdDialog::igorExport),
    FN("ad/AdDialog.h", AdDialog::settingsDialog),
    FN("ad/AdDialog.h", AdDialog::noteFormatDialog),
    FN("ad/AdDialog.h", AdDialog::sweepMouseLocation),
    FN("ad/AdDialog.h", AdDialog::layoutPlacement),
    FN("ad/AdDialog.h", AdDialog::controllerView),
    FN("ad/AdDialog.h", AdDialog::controlsRefreshed),
    FN("ad/AdDialog.h", AdDialog::fftBeltLayout),
    FN("ad/AdDialog.h", AdDialog::fftBeltRedisplay),
    FN("ad/AdDialog.h", AdDialog::makeController),
    FN("ad/AdDialog.h", AdDialog::initialSizeView),
    FN("ad/AdDialog.h", AdDialog::askText),
    FN("ad/AdDialog.h", AdDialog::bitmapCanvas),
    FN("ad/AdDialog.h", AdDialog::digitalFilterEditor),
    FN("ad/AdDialog.h", AdDialog::attachDrawerBrowser),
    FN("ad/AdFftWindows.h", AdFFTWindowController::makeView),
    FN("ad/AdFftWindows.h", AdFrequencyChart::makeView),
    FN("ad/AdIgor.h", igorWaveChooser),
    FN("ad/AdMeta.h", AdMeta::attachBrowser),
    FN("ad/AdMeta.h", AdMeta::makeWindowController),
    FN("ad/AdMeta.h", AdMeta::exportOptionsView),
    FN("ad/AdMetaExport.h", sweepTextViewMaker),
    FN("ad/AdOnline.h", AdOnline::makeOnlineController),
    FN("ad/AdOnline.h", AdOnline::formulaEvaluator),
    FN("ad/AdOnline.h", AdOnline::makeStimulator),
    FN("ad/AdPeakDialog.h", AdPeakDialog::windowLoader),
    FN("ad/AdPeakDialog.h", AdPeakControls::colourPicker),
    VAR("ad/AdPeakPlot.h", AdPeakPlot::noteDialog),
    FN("ad/AdPeakPlot.h", AdPeakPlot::controllerFactory),
    VAR("ad/AdPeakPlotIgor.h", AdPeakPlotIgor::exportSettingsDialog),
    FN("ad/AdPreferences.h", adPeakPanelFrame),
    FN("ad/AdPrint.h", MacFrameInSheet::pdfCanvasMaker),
    FN("ad/AdPrint.h", MacFrameInSheet::pdfPictureMaker),
    FN("ad/AdPrint.h", MacFrameInSheet::printerCanvasMaker),
    FN("ad/AdPrintNS.h", adPrintDialog),
    FN("ad/AdSound.h", AudioOut::factory),
    FN("ad/EventDetectAD.h", EventDetectAD::ensembleOpener),
    FN("analysis/MaskEditor.h", MaskEditor::viewPointOfEvent),
    VAR("analysis/frap/LineFrapRun.h", runLineFrapDialog),
    VAR("analysis/tracking/bacteria/BacteriaTrackerWindow.h", BacteriaTrackerWindow::attachViews),
    FN("analysis/tracking/qdot/QDotTracker.h", QDotTrackerT::synapseOpener),
    FN("analysis/tracking/qdot/QDotTracker.h", QDotTrackerT::fontFamilyAvailable),
    FN("analysis/MaskEditor.h", MaskEditor::colorPicker),
    FN("analysis/MaskEditor.h", MaskEditor::showWellColor),
    FN("analysis/MaskEditor.h", MaskEditor::exportOptionView),
    FN("analysis/WatershedWindow.h", WatershedWindow::colorPicker),
    FN("analysis/WatershedWindow.h", WatershedWindow::show),
    FN("devices/AODcontrollerT.h", AODcontrollerT::makeController),
    VAR("devices/DeviceElement.h", DeviceElement::configureHost),
    FN("devices/DialogMirror2Pcontrol.h", DialogMirror2Pconfig::makeController),
    FN("devices/DialogMirror2Pcontrol.h", DialogMirror2Pconfig::redrawGraph),
    FN("devices/DialogMirror2Pcontrol.h", DialogMirror2Pcontrol::camerasIdle),
    FN("devices/DialogMirror2Pcontrol.h", DialogMirror2Pcontrol::makeController),
    FN("eeg/EEGReader.h", eegViewerOpener),
    FN("element/ElOp.h", ElOp::EventMarks::colorPicker),
    FN("element/ElOp.h", ElOp::packetChooser),
    VAR("element/KELVFileOpenPanel.h", KELVFileOpenPanel::isFluoviewFile),
    FN("events/EventDetectDialog.h", EventDetectDialog::makeController),
    FN("events/EventDetectDialog.h", EventDetectDialog::colourPicker),
    FN("events/EventDetectDialog.h", EventDetectDialog::showWellColour),
    FN("events/EventDetectInfoDialog.h", EventDetectInfoDialog::graphCopier),
    FN("events/EventDetectInfoDialog.h", EventDetectInfoDialog::graphSetup),
    FN("events/SpikeTimingDialogController.h", SpikeTimingDialogController::savePanel),
    FN("events/SpikeTimingDialogController.h", SpikeTimingDialogController::deleteAsker),
    FN("events/TinyEventCounter.h", TinyEventCounter::wallClock),
    FN("events/ensemble/EventEnsembleController.h", EventEnsembleController::seqPlotResolver),
    FN("events/ensemble/EventEnsembleController.h", EventEnsembleController::periodColorChooser),
    FN("events/ensemble/EventEnsembleController.h", EventEnsembleController::closeAsker),
    FN("events/ensemble/EventEnsembleController.h", EventEnsembleController::savePanel),
    FN("formats/BioImageApple.h", systemImageDecoder),
    FN("formats/BioImageApple.h", systemImageDataDecoder),
    VAR("formats/BioImageExportDialogView.h", BioImageExportDialogView::makeView),
    VAR("formats/BioImageExportDialogView.h", askSwapChannels),
    VAR("formats/BioImageExportDialogView.h", runOnMainQueue),
    FN("formats/MovieRecorderWindow.h", MovieRecorderWindow::makeController),
    FN("formats/SeqImageBackground.h", SeqImageBackground::progressIndicatorBar),
    VAR("formats/movieExport.h", movieFrameOf3DView),
    VAR("formats/packetExport.h", makePacketCopy),
    VAR("formats/utilityPanelHooks.h", dataBrowserRebuild),
    VAR("formats/vendor/BioImageIplab.h", BioImageIplab::askFrameInterval),
    VAR("formats/vendor/OlympusFluoviewTiff.h", OlympusFluoviewTiff::chooseAdditionalFiles),
    VAR("formats/vendor/OlympusFluoviewTiff.h", OlympusFluoviewTiff::optionKeyDown),
    VAR("foundation/windowToolPanelT.h", updateWindowScrollers),
    FN("image/sequence/ConfiguredImage.h", ConfiguredImageNS::makeWindow),
    FN("image/sequence/ConfiguredImage.h", ConfiguredImage::openWithDispatcher),
    FN("image/sequence/ConfiguredImage.h", ConfiguredImage::runSaveAsPanel),
    FN("image/sequence/ConfiguredImage.h", ConfiguredImage::exportAsDataFile),
    FN("image/sequence/ConfiguredImage.h", ConfiguredImage::discard),
    VAR("image/sequence/RoiDragState.h", RoiDragState::redrawFlimView),
    EMPTY("image/sequence/SeqImage.h", SeqImageBlinkingProc::onTick,
          "the blink tick reaches the windows through windowDelivery, which the window side installs"),
    VAR("image/sequence/SeqImage.h", SeqImageBlinkingProc::deliverTick),
    FN("image/sequence/SeqImage.h", SeqImageBlinkingProc::windowDelivery),
    FN("image/sequence/SeqImage.h", SeqImage::AnalyzeParticle::overlayDrawer),
    FN("image/sequence/SeqImage.h", SeqImage::exportFrameTiff),
    VAR("image/sequence/SeqImage.h", SeqImage::makeRoiTableDialog),
    VAR("image/sequence/SeqImage.h", SeqImage::askRoiImportFormat),
    FN("image/sequence/SeqImage.h", SeqImage::askRoiIdSize),
    FN("image/sequence/SeqImage.h", SeqImage::runTrackRoisDialog),
    FN("image/sequence/SeqImage.h", SeqImage::askClickPlaceSize),
    FN("image/sequence/SeqImage.h", SeqImage::askDivideGrid),
    FN("image/sequence/SeqImage.h", SeqImage::clusterAnalysisWindow),
    FN("image/sequence/SeqImage.h", SeqImage::histogramWindowOpen),
    FN("image/sequence/SeqImage.h", SeqImage::watershedWindowVisible),
    VAR("image/sequence/SeqImage.h", SeqImage::makeRoiColorDialog),
    VAR("image/sequence/SeqImage.h", SeqImage::filePlotCommand),
    VAR("image/sequence/SeqImage.h", SeqImage::reanalyzeMaskOverlay),
    FN("image/sequence/SeqImageDialogsController.h", backgroundSliderMouseHeld),
    EMPTY("image/sequence/SeqImageDialogsController.h", pictureIgorGraphExists,
          "Igor Pro has no build for this system: no Igor graph exists, so the picture dialog leaves that choice off"),
    FN("image/sequence/SeqImageDialogsController.h", pictureView3DShown),
    FN("image/sequence/SeqImageHooks.h", sequenceToLayout),
    VAR("image/sequence/SeqImageIgor.h", igorCommandWithReply),
    FN("image/sequence/SeqImageOffline.h", SeqImageOffline::chooseReferenceFile),
    VAR("image/sequence/SeqImageOffline.h", SeqImageOffline::runFrameIntervalDialog),
    VAR("image/sequence/SeqImageOffline.h", SeqImageOffline::openF0Element),
    VAR("image/sequence/SeqImageOffline.h", SeqImageOffline::showF0Window),
    VAR("image/sequence/SeqImageTracker.h", SeqImageTracker::makeBacteriaTracker),
    VAR("image/sequence/SeqImageTracker.h", SeqImageNeuronTracer::shollBonfireCommand),
    VAR("image/sequence/SeqImageTracker.h", SeqImageNeuronTracer::bindTracingWindow),
    VAR("image/sequence/SeqImageTracker.h", SeqImageNeuronTracer::syncSessionFromWindow),
    VAR("image/sequence/SeqImageTracker.h", SeqImageNeuronTracer::loadSessionIntoWindow),
    VAR("image/sequence/SeqImageTracker.h", SeqImageNeuronTracer::tracingWindowVisible),
    VAR("image/sequence/SeqImageTracker.h", SeqImageNeuronTracer::deleteTracingWindow),
    VAR("image/sequence/SeqImageTracker.h", SeqImageNeuronTracer::shollOverlayOf),
    VAR("image/sequence/SeqPlot.h", SeqPlot::maker),
    FN("volume/display/Display3DMovie.h", movieWindowMaker),
    FN("volume/display/Display3DSkelton.h", Display3DSkelton::clock),
    FN("volume/display/Display3DSkelton.h", Display3DSkelton::localTime),
    FN("volume/display/Display3DSkelton.h", Display3DSkelton::movieSinkMaker),
    FN("volume/display/StackSurfaceAnalysisSettings.h", stackSurfaceSettingsDialogMaker),
    FN("image/sequence/SweepImageFactory.h", sweepImageFactory),
    FN("image/sequence/SweepImageFactory.h", sweepParamDialog),
    VAR("image/document/BioImage.h", BioImage::PositionLengthMeasure::updateLabel),
    VAR("image/document/BioImage.h", BioImage::PositionLengthMeasure::showLabel),
    FN("image/document/BioImage.h", BioImage::niftiExporter),
    EMPTY("image/document/BioImage.h", BioImage::packetWriter,
          "set by the file layer's packet export when it first writes a packet"),
    VAR("image/document/BioImage.h", BioImage::drawImageScaleBar),
    VAR("image/document/BioImage.h", BioImage::mouseLocationInView),
    VAR("image/document/BioImage.h", BioImage::makeImageWindowController),
    VAR("image/document/BioImage.h", BioImage::utilityPanelLink),
    VAR("image/document/BioImage.h", BioImage::documentWindowsLeftEdge),
    VAR("image/document/BioImage.h", BioImage::toolPanelControlsWidth),
    VAR("image/document/BioImage.h", BioImage::setControlToolTip),
    VAR("image/document/BioImage.h", BioImage::mouseLocationIfOverView),
    FN("image/document/BioImage.h", BioImage::adRecordLookup),
    VAR("image/document/BioImage.h", BioImage::makeExportSubmenu),
    VAR("image/document/BioImage.h", BioImage::threeDViewFollowsFrames),
    VAR("image/document/BioImage.h", BioImage::threeDViewImageClosing),
    VAR("image/document/BioImage.h", BioImage::hasIntensityProfile),
    VAR("image/document/BioImage.h", BioImage::updateUtilityPanelSwitches),
    VAR("image/document/BioImage.h", BioImage::scaleBarHitTest),
    VAR("image/document/BioImage.h", BioImage::utilityPanelStatus),
    VAR("image/document/BioImage.h", BioImage::utilityPanelIsMain),
    EMPTY("image/document/BioImage.h", BioImage::utilityPanelFlimHistogram,
          "installed by the utility panel's FLIM view while it exists"),
    VAR("image/document/BioImage.h", BioImage::beginImageDrag),
    VAR("image/document/BioImage.h", BioImage::isUtilPanelImage),
    EMPTY("image/document/BioImage.h", BioImage::histogramsShown,
          "installed by the utility panel while it exists"),
    VAR("image/document/BioImage.h", BioImage::utilityPanelRefresh),
    VAR("image/document/BioImage.h", BioImage::screenTextColor),
    VAR("image/document/BioImage.h", BioImage::utilityPanelField),
    VAR("image/document/BioImage.h", BioImage::updateThreeDView),
    VAR("image/document/BioImage.h", BioImage::isCalciumDisplay),
    VAR("image/document/BioImage.h", BioImage::linkedAdComment),
    VAR("image/document/BioImage.h", BioImage::makeOfflineImage),
    VAR("image/document/BioImage.h", BioImage::adoptNewImage),
    VAR("image/document/BioImage.h", BioImage::applySharedDigitalFilter),
    EMPTY("image/document/BioImage.h", ratioDialogChooseF0Image,
          "installed by the sequence window's \"Ratio and [Ca] parameters...\" when first chosen"),
    VAR("image/document/BioImageDataBrowser.h", BioImageUtilDlg::DataBrowser::showFrameInPanel),
    VAR("image/document/BioImageScale.h", pickOverlayColor),
    VAR("image/document/BioImageShowGrid.h", BioImageShowGrid::viewToolTip),
    VAR("image/document/BioImageShowGrid.h", BioImageShowGrid::setViewToolTip),
    VAR("image/document/BioImageToolPanel.h", BioImageToolPanel::sliderValue),
    VAR("image/document/BioImageToolPanel.h", BioImageToolPanel::setSliderValue),
    VAR("image/document/BioImageToolPanel.h", BioImageToolPanel::setCursor),
    FN("image/document/BioImageUtilDialogLutBoxView.h", BioImageUtilDialogLutBoxView::openHistogram),
    EMPTY("image/document/BioImageUtilDialogLutBoxView.h", BioImageUtilDialogLutBoxView::updateDispRangeTitles,
          "installed by the utility panel's window when it is made"),
    VAR("image/document/BioImageUtilDlg.h", BioImageUtilDlg::openWindowHook),
    VAR("image/document/BioImageUtilDlg.h", BioImageUtilDlg::editLut),
    EMPTY("image/document/BioImageUtilDlg.h", BioImageUtilDlg::runOutlierDialog,
          "the panel's own outlier dialog runs without it"),
    VAR("image/document/BioImageUtilDlg.h", BioImageUtilDlg::runTextInputDialog),
    VAR("image/document/BioImageUtilDlg.h", BioImageUtilDlg::imageHasDependants),
    VAR("image/document/BioImageUtilDlg.h", BioImageUtilDlg::applySlideEdit),
    VAR("image/document/BioImageUtilDlg.h", BioImageUtilDlg::placeBesidePanel),
    VAR("image/document/BioImageUtilDlg.h", BioImageUtilDlg::selectCurrentElement),
    VAR("image/document/BioImageUtilDlg.h", BioImageUtilDlg::chooseElement),
    VAR("image/document/BioImageUtilDlg.h", BioImageUtilDlg::setControlEnabled),
    VAR("image/document/BioImageUtilDlg.h", BioImageUtilDlg::turnSegAnimation),
    FN("image/document/BioImageUtilDlg.h", BioImageUtilDlg::addToFrontLayout),
    FN("image/document/BioImageUtilDlg.h", BioImageUtilDlg::addPictureToFrontLayout),
    VAR("image/document/BioImageView.h", attachEventCounterFile),
    VAR("image/document/DialogBioImageLink.h", DialogBioImageLink::fillPopup),
    FN("image/document/ImageAdjustDialogsController.h", timeStampColorPicker),
    VAR("image/document/ImageLink.h", timeBasedWindows),
    VAR("image/document/ImageLink.h", timeBasedWindowOfImage),
    VAR("image/document/UtilPanelFlim.h", UtilPanelFlim::fitRange),
    VAR("image/document/UtilPanelFlim.h", UtilPanelFlim::setFitRangeMin),
    VAR("image/document/UtilPanelFlim.h", UtilPanelFlim::setFitRangeMax),
    VAR("image/document/UtilPanelFlim.h", UtilPanelFlim::fitRangeSet),
    VAR("image/document/UtilPanelFlim.h", UtilPanelFlim::binWidth),
    EMPTY("image/document/UtilPanelFlim.h", UtilPanelFlim::showFlimView,
          "installed by the utility panel's FLIM view while it exists"),
    FN("image/display/EditCLUTController.h", EditCLUTController::confirmUnstoredChanges),
    EMPTY("image/display/EditCLUTController.h", EditCLUTController::onOpen,
          "a test's look at the colour table editor while it runs"),
    FN("image/tools/CalcTwoImages.h", calcTwoImagesDialog),
    FN("image/tools/DerivedImages.h", crossMaskDialog),
    FN("image/tools/DerivedImages.h", floatImageDialog),
    FN("layout/LayoutElement.h", layoutFileOpener),
    EMPTY("layout/LayoutViewNS.h", LayoutViewNS::dragSession,
          "a test's stand-in for the drag session; the layout view runs Qt's own without it"),
    FN("layout/LayoutWindow.h", LayoutWindowT::makeController),
    FN("layout/LayoutWindow.h", LayoutMenu::optionDialog),
    FN("layout/LayoutWindow.h", LayoutMenu::frontWindowAppender),
    EMPTY("layout/LayoutWindowController.h", LayoutWindowController::savePanelForTests,
          "a test's stand-in for the layout save panel"),
    EMPTY("layout/LayoutWindowController.h", LayoutWindowController::alertForTests,
          "a test's stand-in for the layout window's alerts"),
    EMPTY("layout/LayoutWindowController.h", LayoutWindowController::fontPanel,
          "the layout window opens Qt's font dialog without it"),
    FN("neuron/app/tracingExports.h", tracing_text_input),
    FN("neuron/app/tracingMenus.h", tracing_about_panel),
    VAR("numeric/digitalFilter.h", DigitalFilter::kernel),
    FN("numeric/digitalFilterChain.h", digitalFiltersDialogRunner),
    FN("numeric/eventDetect.h", EventDetect::dialogRunner),
    FN("numeric/eventDetect.h", EventDetect::igorExporter),
    FN("numeric/eventDetect.h", EventDetect::eventsTable),
    FN("numeric/eventDetect.h", EventDetect::infoWindowForget),
    FN("numeric/eventDetect.h", EventDetect::infoWindowRefresh),
    FN("numeric/eventDetect.h", EventDetect::infoWindowSubject),
    VAR("numeric/eventDetect.h", EventDetect::showBaselinePref),
    VAR("numeric/eventDetect.h", EventDetect::showThresholdPref),
    VAR("numeric/eventDetect.h", EventDetect::blinkOff),
    VAR("numeric/eventDetect.h", EventDetect::backgroundColour),
    FN("platform/qt/qtPrintDialog.h", kv::qt::printDialog),
    FN("platform/speech/commandRecognizer.h", kv::speech::defaultAudioInputMaker),
    FN("platform/qt/qtPrintDialog.h", kv::qt::pageSetupDialog),
    FN("plot/correlation/CorrelationWindowNS.h", CorrelationWindowNS::spikeTabMaker),
    FN("processing/FFT3Ddialog.h", FFT3DdialogT::runDialog),
    FN("processing/deconvolutionPsfImage.h", deconvolutionPsfImage::runDialog),
    FN("processing/workProgress.h", WorkProgress::maker),
    VAR("seqplot/DialogSeqPlotCorrelationCoef.h", DialogSeqPlotCorrelationCoef::attachKernelView),
    VAR("seqplot/SeqChildPlot.h", SeqChildPlot::roiPixelCount),
    VAR("seqplot/SeqChildPlot.h", SeqChildPlot::smoothingDialog),
    VAR("seqplot/SeqFilePlot.h", SeqFilePlot::showElementNumber),
    VAR("seqplot/SeqImagePlotAnalyzeDialog.h", SeqImagePlotAnalyzeDialog::colorBoxes),
    VAR("seqplot/SeqPlotAnalyze.h", SeqPlotAnalyze::runDialog),
    VAR("seqplot/SeqPlotBase.h", SeqPlotCompanions::hasLoadedAdSweep),
    VAR("seqplot/SeqPlotBase.h", SeqPlotCompanions::drawAdSweep),
    VAR("seqplot/SeqPlotBase.h", SeqPlotCompanions::linkedSequence),
    VAR("seqplot/SeqPlotBase.h", SeqPlotBase::showEventInfo),
    VAR("seqplot/SeqPlotBase.h", SeqPlotBase::ensembleMaker),
    VAR("seqplot/SeqPlotBase.h", SeqPlotBase::saveAsTextViewMaker),
    VAR("seqplot/SeqPlotBase.h", SeqPlotBase::windowMaker),
    VAR("seqplot/SeqPlotBase.h", SeqPlotBase::tiledStateShower),
    VAR("seqplot/SeqPlotBase.h", SeqPlotBase::toolbarHeight),
    VAR("seqplot/SeqPlotHistogram.h", SeqPlotHistogram::windowMaker),
    VAR("seqplot/SeqPlotSearchEvents.h", SeqPlotSearchEvents::attachOutline),
    EMPTY("seqplot/SeqPlots.h", SeqPlotCurFrame::eventDetectionDialog,
          "the detection's own dialog opens without it"),
    VAR("seqplot/SeqPlots.h", SeqPlotCurFrame::exportSubmenuMaker),
    VAR("seqplot/SeqPlots.h", TriPlotTemplate::igorProInstalled),
    VAR("seqplot/SeqPlots.h", TriPlotTemplate::excelExport),
    VAR("seqplot/SeqPlotsToIgor.h", runSeqPlotIgorDialog),
    FN("seqplot/SeqPlotsToIgor.h", igorWindowPicture),
    EMPTY("seqplot/SparseImageCorrelationCoefficientPlot.h", SparseImageCorrelationCoefficientPlot::kernelDialog,
          "the kernel window's own dialog runs without it"),
    };
    return all;
}

// Member hooks (one per object) that no product code fills, each with what
// the product does without it: the test's stand-in, or the object's own way.
struct Seam {
    const char* header;
    const char* name;
    const char* fallback;
};

const std::vector<Seam>& seams()
{
    static const std::vector<Seam> all{
        {"acquisition/camera/BioImageDialog.h", "confirmDiscardHook",
         "a test's answer to the discard question: the product asks with confirmSave"},
        {"ad/AdPeakDialog.h", "pickColour", "a test's colour choice: the product runs the program-wide colourPicker"},
        {"image/document/ImageBackupWriter.h", "reportFailure",
         "a test's look at a failed backup: the writer keeps the failure as its status"},
        {"app/kelvMain.h", "prepare", "a test's changes to the environment before the delegate is made"},
        {"app/aboutPanel.h", "cameraType", "filled as a whole by the launch (setDeviceNames)"},
        {"devices/AODcontrollerLines.h", "onOutput", "a test's look at each output of the AOD lines"},
        {"devices/SerialDrivers.h", "onReady", "a test's look at the instrument's ready reply"},
        {"events/ensemble/EventEnsemble.h", "action", "filled with its title in exportMenuItems"},
        {"formats/BioImageApple.h", "render", "a test's vector drawing: the platform decoders give bitmaps"},
        {"formats/BioImageMovieController.h", "choosePath", "a test's stand-in: the controller runs its own file panel"},
        {"formats/MovieRecorderWindow.h", "sendLinkMessage", "a test's stand-in: the window posts the answer on its link"},
        {"formats/czi/BioImageZeissCZI.h", "onWait", "a test's look at a reader waiting for another's plane"},
        {"foundation/MyOutlineViewNS.h", "dragReleasedOutside",
         "a test's stand-in: the outline's data source hears the drag's end"},
        {"foundation/SlideTextEditNS.h", "setupSlideTextEdit",
         "a field outside a program window; in one the window prepares the edit"},
        {"image/live/BioImageOnline.h", "moveTo", "a test's z drive: without one the plane is not moved"},
        {"neuron/app/tracingDispatch.h", "app", "filled as a whole by tracing_dispatch()"},
        {"neuron/ns/src/image/nsimagetiles.h", "release", "filled as a whole with each tile"},
        {"platform/notificationCenter.h", "handler", "filled as a whole by addObserver"},
        {"plot/graph/histogram.h", "show", "a test's look at the bin count: the graph view reads the value"},
    };
    return all;
}

// The file tables of the tracing's raw and TIFF readers, filled as a whole by its file layer (nsio).
const std::vector<Seam>& fileTableSeams()
{
    static const std::vector<Seam> all = [] {
        std::vector<Seam> s;
        for (const char* f : {"open", "close", "read", "write", "remove", "malloc", "free"})
            s.push_back({"neuron/raw/raw.h", f, "filled as a whole by the tracing's file layer (nsio)"});
        for (const char* f : {"open", "close", "read", "write", "remove", "malloc", "calloc", "free", "seek", "tell",
                              "print", "read_at"})
            s.push_back({"neuron/tiff/tiff.h", f, "filled as a whole by the tracing's file layer (nsio)"});
        return s;
    }();
    return all;
}

using hookscan::declarations;

std::vector<std::string> declaredHooks(const std::string& source)
{
    return declarations(source).programWide;
}

// "header name" for every program-wide hook of the product's headers.
std::multiset<std::string> declaredInSources()
{
    namespace fs = std::filesystem;
    std::multiset<std::string> out;
    const fs::path root(KD_SOURCE_DIR);
    for (const fs::path& p : hookscan::productFiles(root, true)) {
        const std::string rel = fs::relative(p, root).generic_string();
        for (const std::string& name : declaredHooks(hookscan::fileText(p)))
            out.insert(rel + " " + name);
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += "\n  " + l;
    return s;
}

} // namespace

TEST(StartUpHooks, TheScanFindsEveryKindOfDeclaration)
{
    const std::string header = R"(
namespace a {
using Runner = std::function<int()>;
std::function<void()>& freeAccessor();
extern std::function<int(int)> freeVariable;
std::function<void()> notWide;                       // an ordinary variable is no hook
class K {
public:
    static std::function<int(Runner&, std::function<void()>)> member, second;
    static inline std::function<bool(const char* s = "x;y{")> withDefault;
    static std::function<std::pair<int, int>(
        long)> overTwoLines;
    static Runner& aliased();
    static int takesOne(const std::function<void()>& f);  // a parameter is no hook
    std::function<void()> perInstance;
    std::function<void()>& perInstanceAccessor();
    static std::function<void()> made() { std::function<void()> local; return local; }
    struct Inner { static std::function<void()> nested; };
};
/* static std::function<void()> commentedOut; */
}
)";
    const std::vector<std::string> expected{"freeAccessor", "freeVariable", "member",  "second",
                                            "withDefault",  "overTwoLines", "aliased", "nested"};
    EXPECT_EQ(declaredHooks(header), expected);
}

TEST(StartUpHooks, EveryDeclaredHookIsListed)
{
    std::multiset<std::string> listed;
    for (const Hook& h : hooks())
        listed.insert(std::string(h.header) + " " + h.name);
    const std::multiset<std::string> declared = declaredInSources();
    std::vector<std::string> unlisted, gone;
    std::set_difference(declared.begin(), declared.end(), listed.begin(), listed.end(), std::back_inserter(unlisted));
    std::set_difference(listed.begin(), listed.end(), declared.begin(), declared.end(), std::back_inserter(gone));
    EXPECT_TRUE(unlisted.empty()) << "hooks without an entry here: install them at start-up (app/) and list them, "
                                     "or list them as empty with the reason:"
                                  << joined(unlisted);
    EXPECT_TRUE(gone.empty()) << "entries of hooks no header declares:" << joined(gone);
}

TEST(StartUpHooks, TheProgramsStartUpInstallsEveryListedHook)
{
    std::vector<std::string> empty;
    bool launched = false;
    KelvMainOptions o;
    o.prepare = [](kelv_cocoa::Environment&) { kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared()); };
    o.afterLaunch = [&](kelv_cocoa&) {
        launched = true;
        for (const Hook& h : hooks())
            if (h.installed && !h.installed())
                empty.push_back(std::string(h.header) + " " + h.name);
        QTimer::singleShot(0, [] { requestQuit(); });
    };
    EXPECT_EQ(startuptest::runProgram(o), 0);
    ASSERT_TRUE(launched);
    EXPECT_TRUE(empty.empty()) << "hooks the start-up leaves empty:" << joined(empty);
}

// The graph's text question is set by a setter of the same name as the
// application's own, so the setter scan cannot tell them apart: the start-up's
// asker is seen asking and answering.
TEST(StartUpHooks, TheStartUpInstallsTheGraphsTextQuestion)
{
    bool launched = false;
    std::optional<std::string> answer;
    QString asked;
    KelvMainOptions o;
    o.prepare = [](kelv_cocoa::Environment&) { kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared()); };
    o.afterLaunch = [&](kelv_cocoa&) {
        launched = true;
        startuptest::QuitAfterwards quit;
        QTimer::singleShot(50, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QInputDialog*>(w); d && d->isVisible()) {
                    asked = d->labelText();
                    d->setTextValue(QStringLiteral("2.5"));
                    d->accept();
                }
        });
        answer = graph::runTextInputDialog("line width?", "1", nullptr);
    };
    EXPECT_EQ(startuptest::runProgram(o), 0);
    ASSERT_TRUE(launched);
    EXPECT_EQ(asked, QStringLiteral("line width?"));
    EXPECT_EQ(answer, std::optional<std::string>("2.5"));
}

// Member hooks belong to one object each: product code that sees the header
// fills each of them (the window or controller that owns it, the start-up, or
// the declaration itself), or it is one of the seams above with what the
// product does without it.
TEST(StartUpHooks, EveryMemberHookIsFilledByProductCodeOrIsANamedSeam)
{
    namespace fs = std::filesystem;
    const fs::path root(KD_SOURCE_DIR);
    hookscan::ProductSources sources(root);
    std::set<std::string> seamNames;
    for (const auto* list : {&seams(), &fileTableSeams()})
        for (const Seam& s : *list)
            seamNames.insert(std::string(s.header) + " " + s.name);
    std::vector<std::string> unfilled, notSeams;
    std::set<std::string> declared;
    for (const fs::path& p : hookscan::productFiles(root, true)) {
        const std::string rel = fs::relative(p, root).generic_string();
        for (const std::string& name : declarations(hookscan::fileText(p)).members) {
            const std::string entry = rel + " " + name;
            declared.insert(entry);
            const bool filled = sources.assigns(rel, name);
            if (!filled && !seamNames.count(entry))
                unfilled.push_back(entry);
            else if (filled && seamNames.count(entry))
                notSeams.push_back(entry);
        }
    }
    std::vector<std::string> gone;
    for (const std::string& s : seamNames)
        if (!declared.count(s))
            gone.push_back(s);
    EXPECT_TRUE(unfilled.empty()) << "member hooks only tests fill: fill them where the program makes their "
                                     "object, or name the product's fallback among the seams:"
                                  << joined(unfilled);
    EXPECT_TRUE(notSeams.empty()) << "seams product code fills:" << joined(notSeams);
    EXPECT_TRUE(gone.empty()) << "seams no header declares:" << joined(gone);
}

TEST(StartUpHooks, TheMemberScanFindsMembersAndTheirValues)
{
    const std::string header = R"(
struct Env {
    std::function<void()> filled;
    std::function<void()> onlyCleared, inDeclaration = [] {};
    void (*pointer)(int);
    static void (*wide)(int);
    std::function<void()>& accessor();
    int (*notAHook(int))(double);
    typedef void (*Alias)(int);
};
extern int (*freePointer)();
)";
    const hookscan::Declarations d = declarations(header);
    EXPECT_EQ(d.members, (std::vector<std::string>{"filled", "onlyCleared", "inDeclaration", "pointer"}));
    EXPECT_EQ(d.programWide, (std::vector<std::string>{"wide", "freePointer"}));
    std::set<std::string> assigned;
    hookscan::addAssignedNames(header + R"(
void f(Env& e) { e.filled = [] {}; e.onlyCleared = nullptr; if (e.pointer == nullptr) {} }
Ctor::Ctor(int x) : pointer(&g), other{x} {}
)",
                               assigned);
    for (const char* n : {"filled", "inDeclaration", "pointer", "other"})
        EXPECT_TRUE(assigned.count(n)) << n;
    EXPECT_FALSE(assigned.count("onlyCleared"));
}

namespace {

// Virtual functions of program classes that only tests' classes override, each
// with what the program does without an override of its own.
const std::vector<Seam>& testOnlyOverrides()
{
    static const std::vector<Seam> all{
        {"", "BioImageDependant::windowFrame", "the dependants' saved parameters carry an empty window frame"},
        {"", "BioImageOnline::cameraStatusWord", "no camera driver here: the status word is 0 (not held elsewhere)"},
        {"", "BioImageOnline::hasConfigDialog", "the simulated cameras have no driver configuration dialog"},
        {"", "BioImageOnline::configDialog", "the simulated cameras have no driver configuration dialog: 257"},
        {"", "BioImageOnline::hasGain", "the simulated cameras have no gain switch: the gain field stays off"},
        {"", "BioImageOnline::gain", "the simulated cameras have no gain switch: 0"},
        {"", "BioImageOnline::hasOffset", "the simulated cameras have no offset switch: the offset field stays off"},
        {"", "BioImageOnline::offset", "the simulated cameras have no offset switch: 0"},
        {"", "BioImageShowGrid::heldModifiers", "the grid tool reads the keyboard's modifiers itself (a test holds its own)"},
        {"", "BusyDevice::busyQuery", "an interface for devices to wait on; the program's devices wait through DeviceElement"},
        {"", "BusyDevice::deviceLock", "an interface for devices to wait on; the program's devices wait through DeviceElement"},
        {"", "CameraLiveImage::multiChannelExposure", "the simulated cameras expose one channel at a time"},
        {"", "Delegate::lutViewChanging", "the LUT view's owners read its limits when they redraw; a test listens to each step"},
        {"", "Delegate::lutViewMouseUp", "the LUT view's owners read its limits when they redraw; a test listens to the release"},
        {"", "DeviceElement::isBusy", "every device element is busy until its move's duration has passed (the base's rule)"},
        {"", "Display3DSkelton::openMovieWindow", "the finished movie opens in the program's movie window (the base's way)"},
        {"", "FocusDrive::readableDuringLiveView", "the simulated focus drive is not read during the live view"},
        {"", "FocusDrive::refreshState", "the simulated focus drive has no state of its own to fetch"},
        {"", "LabJackUsbDevice::releaseInterface", "no LabJack USB library here: the device is never opened"},
        {"", "LabJackUsbDevice::close", "no LabJack USB library here: the device is never opened"},
        {"", "MicroscopeController::objectiveElement", "the simulated microscope frame has no objective turret element"},
        {"", "PixelFormat::setSubRect", "every pixel format takes the one sub-rectangle clipped to its frame (the base's way)"},
        {"", "PlotWindowT::yUnitText", "plot windows show no unit beside the y axis"},
        {"", "cstring::changed", "a plain string has nothing to mark when it changes"},
        {"", "linkListT::changed", "a plain list has nothing to mark when it changes"},
        {"", "windowT::hasController", "whether the window was made: the base's answer is the program's"},
    };
    return all;
}

// Setters of hooks that no program code calls, each with what the program does without it.
const std::vector<Seam>& uncalledSetters()
{
    static const std::vector<Seam> all{
        {"devices/SerialPort.h", "setSerialPortLister", "a test's list of ports: the program lists the system's"},
        {"foundation/deviceRecords.h", "setDcamClose", "no DCAM driver here opens a handle: closing does nothing"},
        {"foundation/windowT.h", "setHelpPageOpener", "a test's look at the page: the program opens it in the desktop's browser"},
        {"formats/nifti/MappedScratchData.h", "setScratchFileSystemTypeQuery",
         "a test's stand-in for a network volume: the program asks statfs"},
        {"neuron/ns/src/model/nsmodel-spines.h", "ns_spines_set_current_voxel_info_func",
         "the spine search reads the voxel size of the spines being searched"},
        {"neuron/ns/src/model/nsrayburst.h", "ns_rayburst_set_step_observer", "a test's look at each ray step"},
    };
    return all;
}

const std::vector<hookscan::SourceFile>& sourceFiles()
{
    static const std::vector<hookscan::SourceFile> files = hookscan::programAndTestFiles(KD_SOURCE_DIR);
    return files;
}

// The entries found that are not listed, and the listed ones not found.
void compareWithList(const std::vector<std::string>& found, const std::vector<Seam>& list, const char* what)
{
    std::set<std::string> listed;
    for (const Seam& s : list)
        listed.insert(s.header[0] ? std::string(s.header) + " " + s.name : std::string(s.name));
    std::vector<std::string> unnamed, gone;
    for (const std::string& f : found)
        if (!listed.count(f))
            unnamed.push_back(f);
    for (const std::string& l : listed)
        if (std::find(found.begin(), found.end(), l) == found.end())
            gone.push_back(l);
    EXPECT_TRUE(unnamed.empty()) << what << joined(unnamed);
    EXPECT_TRUE(gone.empty()) << "listed, no longer found:" << joined(gone);
}

} // namespace

TEST(StartUpSeams, TheScansFindVirtualsOverriddenOnlyInTestsAndSettersOnlyTestsCall)
{
    const std::vector<hookscan::SourceFile> files{
        {"lib/model.h", false, hookscan::withoutComments(R"(
using Maker = std::function<int()>;
class Base {
public:
    virtual ~Base() = default;
    virtual int filled() const { return 0; }   // a program class overrides it
    virtual int onlyTests() const { return 0; }
    virtual std::pair<int, int> range(int) const { return {0, 0}; }
    virtual void never() {}                    // nobody overrides it
    static void setMaker(Maker m);
    static void installRunner(void (*run)(int));
    static void setCount(int n);               // no hook
    void registerCalled(std::function<void()> f);
};
struct Middle : public Base {};
enum class Kind : int { a, b };
)")},
        {"lib/model.cpp", false, hookscan::withoutComments(R"(
void Base::setMaker(Maker m) { maker = m; }
void Base::installRunner(void (*run)(int)) {}
struct Real final : Middle { int filled() const override { return 1; } };
void start(Base& b) { b.registerCalled([] {}); }
)")},
        {"lib/tests/model_test.cpp", true, hookscan::withoutComments(R"(
struct Fake : Middle {
    int filled() const override { return 2; }
    int onlyTests() const override { return 3; }
    std::pair<int, int> range(int) const override { return {1, 2}; }
};
TEST(A, B) { Base::setMaker([] { return 1; }); Base::installRunner(nullptr); }
)")},
    };
    EXPECT_EQ(hookscan::virtualsOverriddenOnlyInTests(files),
              (std::vector<std::string>{"Base::onlyTests", "Base::range"}));
    std::vector<std::string> setters, uncalled;
    for (const hookscan::Setter& s : hookscan::functionSetters(files)) {
        setters.push_back(s.name);
        if (!hookscan::calledByProgram(files, s.name))
            uncalled.push_back(s.name);
    }
    EXPECT_EQ(setters, (std::vector<std::string>{"setMaker", "installRunner", "registerCalled"}));
    EXPECT_EQ(uncalled, (std::vector<std::string>{"setMaker", "installRunner"}));
}

// A virtual function whose only overrides are tests' leaves the program with
// its base's answer: each is overridden by a program class or named here.
TEST(StartUpSeams, VirtualFunctionsOnlyTestsOverrideAreNamed)
{
    compareWithList(hookscan::virtualsOverriddenOnlyInTests(sourceFiles()), testOnlyOverrides(),
                    "virtual functions only tests override: override them in the program's class, or name what the "
                    "program does with the base's answer:");
}

// A setter of a hook that only tests call is a hook no user reaches.
TEST(StartUpSeams, HookSettersProgramCodeCallsOrNamed)
{
    std::vector<std::string> uncalled;
    for (const hookscan::Setter& s : hookscan::functionSetters(sourceFiles()))
        if (!hookscan::calledByProgram(sourceFiles(), s.name))
            uncalled.push_back(s.header + " " + s.name);
    compareWithList(uncalled, uncalledSetters(),
                    "setters of hooks no program code calls: call them where the program starts or makes their "
                    "object, or name what the program does without them:");
}
