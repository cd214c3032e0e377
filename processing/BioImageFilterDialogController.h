#pragma once
// The image filter dialog ("DialogBioImageFilter") and the image window's
// Filter command: the dialog edits a working copy of the shared filter
// parameters for one image, every change is previewed on a one-frame preview
// image, and OK stores the copy as the shared parameters and filters the chosen
// frame range into the preview, which stays as the result.
#include <cstdint>
#include <memory>

#include "containers/geometry.h"
#include "platform/value.h"

class BioImage;
class QWidget;
class wincNS;
class windowT;

class BioImageFilterDialog {
public:
    // Loads the dialog with the core window w (owned by the caller) and
    // prepares it for the image: the working copy of the shared parameters
    // with clamped bin sizes, the OpenCV kinds, the frame-range switches.
    BioImageFilterDialog(BioImage& image, windowT& w);
    bool loaded() const { return root != nullptr; }

    // Clamps "binx" and "biny" to the image, writes them into param and returns them.
    vec2<std::int32_t> adjustBin();
    // Enables the wavelet box with its kind and shows the edge-detection
    // settings of the chosen OpenCV kind.
    void adjust();
    // Shows view v in the edge-detection box in place of the shown one.
    void exchangeView(QWidget* v);
    // Fills the wavelet k popup with the orders of the chosen family.
    void menuNeedsUpdate();
    // The controls from param (first part of every refresh).
    void updateControls(bool parseFailed);
    // The control with the tag into its key of param; false for a tag without a key.
    bool readControl(long tag);

    // Whether the OpenCV kinds (15-17) can be chosen; kept for the process.
    static bool openCvAvailable();
    // Overrides the answer (tests); negative: probe again.
    static void setOpenCvAvailable(int state);

    kv::Value param;
    BioImage* img = nullptr;
    windowT* windowt = nullptr;
    QWidget* root = nullptr;
    QWidget* shownViewInEdgeDetection = nullptr;
    std::int32_t shownWaveletMode = -1;  // the family the k popup was filled for
};

// The Filter command (31013): 257 when cancelled, else the status of the final run.
int filterCommand(BioImage& image);
// Fills BioImage::applySharedDigitalFilter (binning with the shared filter
// settings); run while the library loads and again by the program's start.
void installDigitalFilterHook();
