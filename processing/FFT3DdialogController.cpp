// The dialog of the 3-D FFT band filter ("DialogBioImageFFT3D"): the region,
// sizing and dimension choices, two bands per axis with their cutoff fields,
// the spectrum switch, the extents the filter would use, and a live preview of
// the current plane in a child window beside the dialog that moves with it.
#include <QAbstractButton>
#include <QRadioButton>
#include <QWidget>

#include <algorithm>
#include <cstring>

#include "foundation/SlideTextEditNS.h"
#include "foundation/dialogs.h"
#include "foundation/nalvoExtension.h"
#include "foundation/stringf.h"
#include "foundation/wincNS.h"
#include "image/document/DialogMatrixNS.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/dialogHost.h"
#include "processing/FFT3Ddialog.h"

namespace {

// The percentages a cutoff field steps through when dragged.
const float kCutoffPresets[64] = {0,  0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.8f, 1,  1.5f, 2,  3,  4,  5,  6,  7,
                                  8,  9,    10,   12,   14,   16,   18,   20,   22, 24,   26, 28, 30, 32, 34, 36,
                                  38, 40,   42,   44,   46,   48,   50,   52,   54, 56,   58, 60, 62, 64, 66, 68,
                                  70, 72,   74,   76,   78,   80,   82,   84,   86, 88,   90, 92, 94, 96, 98, 100};

// Each band owns three consecutive tags, the low field first and the high field at + 2. x uses 12
// to 17, y 18 to 23 and z 24 to 29, just below the extent texts at 30 to 32.
long lowTag(int axis, int band) { return 12 + 6 * axis + 3 * band; }
long bandTag(int axis, int band) { return 39 + 2 * axis + band; }
long padTag(int axis) { return 34 + axis; }

// Runs the modal dialog and owns both preview sequences: a copy of the current plane, made once,
// and the filtered result, rebuilt on each change. Choices that the members hold (sizing,
// dimension, spectrum, links) change in the event loop, while check boxes and cutoffs are read
// from the controls whenever settings are needed.
class FFT3DdialogWindow : public windowT {
public:
    explicit FFT3DdialogWindow(SeqImage& image) : image_(image), previewSource(false), previewResult(false) {}
    ~FFT3DdialogWindow() override
    {
        // Both windows are closed here while the sequences still exist; as members they are
        // destroyed after this body.
        previewResult.windowT::close();
        previewSource.windowT::close();
    }

    int run();
    // The settings as the controls and the dialog's choices give them.
    void readControls(FFT3DdialogT::Param& p);
    void preview();
    // Static because the cutoff fields take a plain function pointer; the dialog itself comes back
    // through the object argument.
    static void cutoffChanged(void*, void* object, float);

    std::uint8_t threeD = 0;
    SeqImageOffline previewSource;
    SeqImageOffline previewResult;
    std::uint8_t powerOfTwo = 1, spectrum = 0;
    std::uint8_t yBandSameAsX[2] = {1, 1};

private:
    // A y band linked to x has no values of its own to edit, so its controls are hidden.
    bool editable(int axis, int band) const { return !(axis == 1 && yBandSameAsX[band]); }
    void show(long tag, bool shown)
    {
        if (kv::host::View* v = contentView() ? contentView()->viewWithTag(tag) : nullptr)
            v->setHidden(!shown);
    }
    void refreshControls();
    void placePreview();
    bool preparePreviewSource();

    SeqImage& image_;
    wincNS* controller_ = nullptr;
};

// Copies the current plane in its own pixel type, so that previews don't touch the image. If
// either buffer is missing the copy is skipped and the result is still true; only a failed setup
// gives false.
bool FFT3DdialogWindow::preparePreviewSource()
{
    const rectT<int> f = image_.firstSubRect();
    if (previewSource.setupFormat(image_.binning, std::uint32_t(image_.pixelType_()), std::abs(f.s.x),
                                  std::abs(f.s.y), 1, 1, 1) != 0)
        return false;
    previewSource.currentFrame = 0;
    const void* from = image_.correctedFramePixels(image_.currentFrame, 0, 0, 0);
    void* to = previewSource.frameData(0, 0, 0, 0);
    // The copy takes rows of |w| pixels without gaps: 512 x 512 pixels of 2 bytes are 524288
    // bytes. Each factor is widened first so that the product is not formed in int.
    if (from && to)
        std::memcpy(to, from,
                    std::size_t(std::abs(f.s.x)) * std::size_t(std::abs(f.s.y)) *
                        std::size_t(bytesPerPixelOfType(image_.pixelType_())));
    previewSource.saveNeededFlag = true;
    return true;
}

// Visibility plays no part here: the values of a hidden y band are read too, so its own settings
// survive while it is linked to x.
void FFT3DdialogWindow::readControls(FFT3DdialogT::Param& p)
{
    p.useRoi = isItemChecked(3) ? 1 : 0;
    p.powerOfTwo = powerOfTwo;
    p.spectrum = spectrum;
    p.threeD = threeD;
    p.yBandSameAsX[0] = yBandSameAsX[0];
    p.yBandSameAsX[1] = yBandSameAsX[1];
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 2; ++b) {
            FFT3DdialogT::Band& band = p.axis[a].band[b];
            band.enabled = isItemChecked(bandTag(a, b)) ? 1 : 0;
            // Fields show percent and the settings hold fractions: 12.5 becomes 0.125, and 150 is
            // limited to 1.
            band.low = std::clamp(itemDoubleValue(lowTag(a, b)) / 100, 0.0, 1.0);
            band.high = std::clamp(itemDoubleValue(lowTag(a, b) + 2) / 100, 0.0, 1.0);
        }
        p.axis[a].pad = isItemChecked(padTag(a)) ? 1 : 0;
    }
}

// Works on a local copy of the settings, so the forced values below never reach the shared ones.
// Since previewResult is passed as output, the same sequence and window serve every run.
void FFT3DdialogWindow::preview()
{
    FFT3DdialogT::Param p;
    readControls(p);
    p.powerOfTwo = 1;  // the preview always takes the fast sizes
    // The source holds one whole plane, so the depth and region choices have nothing to act on.
    p.threeD = 0;
    p.useRoi = 0;
    FFT3DdialogT::runFilter(previewSource, p, &previewResult);
    previewResult.needsRender = 1;
    previewResult.setNeedsDisplayInRect(nullptr);
}

// The new value is ignored because preview reads all fields again.
void FFT3DdialogWindow::cutoffChanged(void*, void* object, float)
{
    if (auto* d = static_cast<FFT3DdialogWindow*>(object))
        d->preview();
}

// Brings visibility, enabling and the three extent texts in line with the current choices. It has
// to run after a member has changed, since the controls don't update each other.
void FFT3DdialogWindow::refreshControls()
{
    setItemInteger(49, spectrum);
    for (int a = 0; a < 3; ++a) {
        // Padding only matters with power-of-two sizes; axisExtent ignores it otherwise.
        if (kv::host::View* pad = contentView() ? contentView()->viewWithTag(padTag(a)) : nullptr)
            setControlEnabled(powerOfTwo != 0, pad);
        for (int b = 0; b < 2; ++b) {
            const bool canEdit = editable(a, b);
            show(bandTag(a, b), canEdit && !spectrum);
            // Cutoffs appear only for a checked band that is editable, and never for a spectrum,
            // which skips the band removal.
            const bool values = canEdit && isItemChecked(bandTag(a, b)) && !spectrum;
            for (long t = lowTag(a, b); t <= lowTag(a, b) + 2; ++t)
                show(t, values);
        }
    }
    setItemInteger(48, yBandSameAsX[0]);
    setItemInteger(50, yBandSameAsX[1]);
    show(48, !spectrum);
    show(50, !spectrum);
    FFT3DdialogT::Param p;
    readControls(p);
    FFT3DdialogT::Layout l;
    // These are transform sizes, not output sizes: a width of 100 with padding shows 128. If the
    // layout fails, the earlier numbers stay.
    if (FFT3DdialogT::layoutFor(image_, p, l) == 0) {
        setItemText(30, "%ld", long(l.x.f));
        setItemText(31, "%ld", long(l.y.f));
        setItemText(32, "%ld", long(l.z.f));
    }
}

void FFT3DdialogWindow::placePreview()
{
    kv::host::Window* pw = previewResult.window();
    if (!pw || !window())
        return;
    // Detached first so that it can be placed on its own, then attached again at its new place.
    pw->attachToParent(nullptr);
    // At the dialog's top-right corner; where the screen has no room there,
    // beside another side of it, so that the dialog in front of it hides none of it.
    moveWindowBesideOnScreen(pw, window());
    pw->attachToParent(window());  // it moves with the dialog from now on
}

// Returns 256 when the dialog can't be loaded. The members must be set before the loop, because
// refreshControls and preview both read them.
int FFT3DdialogWindow::run()
{
    controller_ = new wincNS;
    if (loadNibWindow("DialogBioImageFFT3D", controller_) != 0 || !controller_->widget())
        return 256;
    QWidget* root = controller_->widget();
    dialogmatrix::connectCells(controller_, root, 4);
    dialogmatrix::connectCells(controller_, root, 51);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 2; ++b)
            for (long t : {lowTag(a, b), lowTag(a, b) + 2})
                if (auto* f = dynamic_cast<SlideTextEditNS*>(dialogmatrix::tagged(root, t)))
                    if (SlideTextEdit* te = f->slideTextEdit()) {
                        te->isInteger = false;
                        te->isLinear = true;
                        te->autoStep = false;
                        te->step = 0.5f;
                        te->minValue = 0.5;
                        te->maxValue = 100;
                        te->format.clear();
                        te->valueCount = 64;
                        // The field refers to this table, which has to outlive it, and the count
                        // above must match its 64 entries.
                        te->values = kCutoffPresets;
                        te->callback = cutoffChanged;
                        // A raw pointer to this dialog, which therefore has to outlive any
                        // callback of the field.
                        te->callbackObject = this;
                    }
    // Has to come before the first preview, which filters this copy.
    preparePreviewSource();

    // This refers to sharedParam itself, freshly read from the preferences; the dialog changes it
    // only through storeShared on OK.
    const FFT3DdialogT::Param& s = FFT3DdialogT::loadShared();
    setItemInteger(3, s.useRoi);
    // Without a current ROI the box keeps its stored state but can't be changed; layoutFor then
    // uses the whole frame.
    if (kv::host::View* roi = contentView() ? contentView()->viewWithTag(3) : nullptr)
        setControlEnabled(image_.activeRoiIndex() >= 0, roi);
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 2; ++b) {
            setItemInteger(bandTag(a, b), s.axis[a].band[b].enabled);
            setItemText(lowTag(a, b), "%.2f", s.axis[a].band[b].low * 100);
            setItemText(lowTag(a, b) + 2, "%.2f", s.axis[a].band[b].high * 100);
        }
        setItemInteger(padTag(a), s.axis[a].pad);
    }
    dialogmatrix::selectCell(root, 4, s.powerOfTwo ? 1 : 2);
    // The same condition under which layoutFor finds more than one slice. Without it the dialog
    // starts in 2-D and the 3-D cell is disabled.
    const bool volumes = image_.planeCount >= 2 || FFT3DdialogT::usableFrames(image_) >= 2;
    threeD = volumes ? s.threeD : 0;
    // Cell 1 stands for 2-D and cell 2 for 3-D, hence the + 1.
    dialogmatrix::selectCell(root, 51, threeD + 1);
    if (!volumes)
        for (QRadioButton* r : dialogmatrix::tagged(root, 51)->findChildren<QRadioButton*>())
            if (r->property("cellTag").toLongLong() == 2)
                r->setEnabled(false);
    powerOfTwo = s.powerOfTwo;
    spectrum = s.spectrum;
    yBandSameAsX[0] = s.yBandSameAsX[0];
    yBandSameAsX[1] = s.yBandSameAsX[1];

    // The dialog takes its place on the screen before its preview is put beside it.
    if (kv::host::Window* d = window(); d && !d->isVisible()) {
        setVisible(true);
        keepOnScreen(false);
    }
    // Each pass redraws everything from the current state, so a case below only has to update its
    // member. The preview runs before it is placed because its window doesn't exist until the
    // first result is shown.
    for (;;) {
        refreshControls();
        preview();
        placePreview();
        const long tag = modalLoop(false);
        switch (tag) {
        case 1: {
            // Focus leaves the field being edited before the values are read.
            if (kv::host::DialogHost* host = kv::host::dialogHost(); host && window())
                host->makeFirstResponderSelf(window());
            FFT3DdialogT::Param p;
            readControls(p);
            FFT3DdialogT::storeShared(p);
            return 0;
        }
        case 0:
        case 2: return 257;
        case 4: powerOfTwo = dialogmatrix::selectedCell(root, 4) == 1 ? 1 : 0; break;
        case 48: yBandSameAsX[0] = isItemChecked(48) ? 1 : 0; break;
        case 49: spectrum = isItemChecked(49) ? 1 : 0; break;
        case 50: yBandSameAsX[1] = isItemChecked(50) ? 1 : 0; break;
        case 51: threeD = dialogmatrix::selectedCell(root, 51) == 2 ? 1 : 0; break;
        // Band, padding and region boxes need no case: the next pass reads them from the controls.
        default: break;
        }
    }
}

int runFFT3Ddialog(SeqImage& image)
{
    if (image.isSparse())
        return 270;
    FFT3DdialogWindow dialog(image);
    return dialog.run();
}

}  // namespace

extern "C" {
// The assignment runs during static initialization; the comma expression only supplies the value
// of the bool.
bool kdFFT3DdialogInstalled = (FFT3DdialogT::runDialog() = runFFT3Ddialog, true);
}
