#pragma once
// The program's two camera acquisition dialogs, unit 0 and unit 1, made at
// launch and kept for the whole run. A dialog bundles what one camera needs: a
// full-frame live image, a time-lapse live sequence, eight further live camera
// images, a serial link, a focus-control window and (unit 0 only) the settings
// of the shared devices. Here they are built with their initial values; what
// the acquisition does with them belongs to the camera drivers.
#include <condition_variable>
#include <cstdint>
#include <memory>

#include "devices/SerialPort.h"
#include "containers/geometry.h"
#include "containers/listT.h"
#include "containers/refsT.h"
#include "foundation/cstring.h"
#include "foundation/windowT.h"
#include "image/live/BioImageOnline.h"
#include "image/sequence/SeqImage.h"

class BioImageDialog : public windowT {
public:
    // A live camera image of a dialog.
    class BioImageDialogCamera : public virtual BioImageOnline {
    public:
        explicit BioImageDialogCamera(BioImageDialog* owner);
        BioImageDialog* dialog;
        std::int32_t unit;
        std::unique_ptr<BioImage> auxiliary; // an owned helper object; none at first
    };

    // The full-frame live image.
    class FullImageT : public BioImageDialogCamera {
    public:
        struct History {
            double time = 0;
            rectT<double> rect;
        };
        struct TrackingBox {
            trackingRectT<double> rect;
            std::int32_t trackX = 1, trackY = 1;
            std::int32_t grip = 0;
            std::uint8_t mode = 0;
        };
        explicit FullImageT(BioImageDialog* owner);
        std::int32_t range[2] = {0, 100};
        float scale[2] = {100.0f, 100.0f};
        std::uint8_t flags[8] = {1, 0, 0, 0, 0, 0, 0, 1};
        rectT<double> selection;
        listT<History> history{0, 1000};
        std::uint8_t historyFlag = 0;
        roiBinT<double> binnedRegion;
        TrackingBox trackingBox;
        rectT<double> lastRect;
    };

    // The time-lapse live sequence.
    class SeqImageT : public SeqImage, public BioImageDialogCamera {
    public:
        explicit SeqImageT(BioImageDialog* owner);
        std::uint8_t running = 1;
        std::int32_t state1 = 0;
        double createdAt;
        std::uint8_t cleared[14] = {};
        std::uint8_t enabled = 1;
        std::int16_t state2 = 0;
        std::int32_t period = 10;
        std::uint8_t state3 = 0;
        std::int32_t state4 = 0;
        std::int64_t state5 = 0;
        double createdAt2;
        std::int64_t state6 = 0;
        std::int16_t level = 256;
        std::uint8_t state7 = 0;
        std::condition_variable condition;
        BioImageDialog* owner;
        std::int64_t state8[2] = {0, 0};
    };

    // The focus-control window: a plain core window with its back references.
    class FocusControl : public windowT {
    public:
        explicit FocusControl(BioImageDialog* owner);
        BioImageDialog* owner;
        std::uint8_t flag = 0;
        BioImageDialog* owner2;
        FocusControl* self;
        FullImageT* fullImage;
        SeqImageT* liveSequence;
    };
    struct FocusSettings {
        std::int16_t level = 256;
        std::uint8_t flag = 0;
        double step = 0.4;
        double range = 10.0;
        std::int32_t count = 1;
        std::uint8_t flag2 = 0;
        std::int64_t selection = -1;
        std::int64_t word = 0;
    };
    struct FocusRun {
        FocusControl* focus = nullptr;
        BioImageDialog* owner = nullptr;
        FullImageT* fullImage = nullptr;
        std::uint8_t b1 = 0;
        std::int32_t i1 = 10;
        std::uint8_t b2 = 0;
        std::int32_t i2 = 5;
        std::uint8_t b3 = 0;
        double startTime = 0;
        std::int64_t word = 0;
        std::uint8_t flag = 1;
    };

    explicit BioImageDialog(std::int32_t unit);
    ~BioImageDialog() override;

    std::uint8_t state0 = 0;
    std::int32_t unit;
    std::unique_ptr<BioImageOnline::DeviceCommonParams> deviceSettings; // unit 0 only
    rectT<double> dialogRect{50, 50, 412, 312};
    std::uint8_t stateBytes[7] = {};
    std::int64_t selection = -1;
    std::int32_t stateWord = 0;
    SerialPort serialLink;
    std::uint8_t state1 = 0;
    cstring text;
    std::int16_t state2 = 0;
    std::int32_t state3 = 0;
    std::uint8_t state4 = 0;
    FullImageT fullImage;
    SeqImageT liveSequence;
    std::int64_t state5 = 0;
    refsT<BioImageDialogCamera> cameras{0, 100};
    FocusControl focusControl;
    FocusSettings focusSettings;
    FocusRun focusRun;
};

// The dialogs of the run, made by makeCameraDialogs and deleted by
// deleteCameraDialogs; none before and after.
BioImageDialog* cameraDialog(int unit);
// The live sequence of a unit, set while its dialog exists.
BioImageDialog::SeqImageT* liveSequence(int unit);
void makeCameraDialogs();
void deleteCameraDialogs();
// Whether the dialog of the unit exists and its window is shown.
bool cameraDialogWindowVisible(int unit);
