#pragma once
// The mask editor of an image: the plane masks are painted and erased with the
// mouse in the image window, as boxes or with a square pen (Shift reverses
// painting and erasing), while the floating settings dialog
// "DialogBioImageSettingMask" offers threshold, clear, grow and shrink, the
// particle-analysis masks, the ROI-edge mask and the NIfTI export. OK keeps the
// changes, Cancel puts the masks back as they were.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "containers/geometry.h"
#include "containers/matT.h"
#include "containers/refsT.h"
#include "foundation/drawing.h"
#include "foundation/windowT.h"
#include "image/document/BioImageMask.h"
#include "platform/dialogHost.h"

// The editor's floating dialog: keeps its threshold field (tag 30) in step with
// the image's display range and switches the shown channel.
class MaskSettingDialog : public windowT {
public:
    explicit MaskSettingDialog(BioImage* image);
    // The display-range message (31156) of its image writes the display minimum into the threshold field.
    int message(messageT* m) override;
    // Channel "BioImageMask_thresChan": its display minimum into the threshold field, its single-channel display mode shown.
    void applyThresholdChannel();
    BioImage* image;
};

// The pen size "BioImageMask_pencilSize" (5 when unset, then stored).
int maskPencilSize();

class MaskEditor {
public:
    explicit MaskEditor(BioImage& image);
    MaskEditor(const MaskEditor&) = delete;
    MaskEditor& operator=(const MaskEditor&) = delete;

    // The modal run: 0 after OK, 257 after Cancel, or the status of a failed mask allocation.
    std::int64_t run();

    // ---- the parts of the run, in view coordinates of the image
    void mouseDown(vec2<double> viewPoint);
    void mouseDragged(vec2<double> viewPoint, bool shift);
    void mouseUp(vec2<double> viewPoint, bool shift);
    // The control of the dialog with this tag acts; 1 or 2 end the run.
    long control(long tag);
    void refresh();
    // Sets (or with erase clears) the bits of a box given relative to the plane's rectangle.
    void fillBox(vec2<int> origin, vec2<int> size, const rectT<int>& planeRect, int plane, bool shift);

    // The view point of an event of the image window; installed by the window side.
    static std::function<std::optional<vec2<double>>(BioImage&, const kv::host::ModalEvent&)>& viewPointOfEvent();
    // The colour picker of the colour well (the current colour and the prompt; none
    // when cancelled); installed by the window side.
    static std::function<std::optional<RGBColor>(const RGBColor&, const std::string&)>& colorPicker();
    // Shows a colour in a colour well of the dialog; installed by the window side.
    static std::function<void(kv::host::View&, const RGBColor&)>& showWellColor();
    // The option view below the mask export's save panel ("maskExportView"):
    // its check box (tag 1) shows and sets "BioImageMaskExport_isZ". Made by
    // the window side; the view goes with the object.
    struct ExportOptionView {
        virtual ~ExportOptionView() = default;
        virtual kv::host::View* view() = 0;
    };
    static std::function<std::unique_ptr<ExportOptionView>()>& exportOptionView();

    BioImage& image;
    MaskSettingDialog* dialog = nullptr;
    bool emptyMask = false;
    int toolState = 0;  // 0 none, 1 pen, 2 box
    bool eraser = false;
    vec2<double> lastViewPoint{0, 0};
    vec2<double> boxStart{0, 0};
    int lastPlane = -1;
    int plane = -1;
    rectT<int> planeRect;
    matT<unsigned char> sourceBits;  // the particle analysis' canvas of the shown channel, when there is one

private:
    void penDab(int x, int y, int plane, bool shift);
    long handleEvent(long tag, const kv::host::ModalEvent& e);
    void storeControlPreference(long tag);
};
