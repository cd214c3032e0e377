/*
 * Runs the modal dialog that edits a sequence's picture options beside a live preview. Each pass
 * of the loop corrects the options and refreshes the controls, waits for one click, applies it to
 * the caller's PictureOptions and asks the preview to repaint. The click handlers settle only
 * conflicts that the next correction would decide the other way; fixPictureOptions does the rest.
 * Two hooks let other code say whether an Igor graph exists for a plot and whether the 3-D view is
 * shown.
 */
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/dialogs.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "image/sequence/SeqImagePicture.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/dialogHost.h"
#include "platform/host.h"
#include "platform/status.h"

namespace {

// picturesAsInWindow reads the same key when a picture is drawn, so both spellings must stay equal
// or the checkbox loses its effect.
constexpr char kSimplyAsInWindow[] = "SeqImage_PictOption_simplyAsInWindow";
// Counted in binned pixels and equal to the limit in pictureImageRect; were they to differ, the
// whole-frame box could be offered for a frame the picture then refuses.
constexpr double kMaxFullFramePixels = 16000000.0;
constexpr long kSimplyTag = 28;

struct FlagTag {
    std::uint8_t PictureOptions::*flag;
    long tag;
};
// Each entry carries its own tag, so the order is free. Tags 5, 6, 17 and the channel tags are
// caught by earlier branches of the click handling and use this table for display only.
constexpr FlagTag kFlags[22] = {
    {&PictureOptions::fullFrame, 5},      {&PictureOptions::activeRoiOnly, 6},  {&PictureOptions::visibleAreaOnly, 17},
    {&PictureOptions::includeRois, 7},    {&PictureOptions::actualPixelSize, 8}, {&PictureOptions::channel1, 9},
    {&PictureOptions::channel2, 11},      {&PictureOptions::channel3, 101},     {&PictureOptions::channel4, 102},
    {&PictureOptions::plotRaw1, 13},      {&PictureOptions::plotRaw2, 14},      {&PictureOptions::plotRaw3, 21},
    {&PictureOptions::plotRaw4, 25},      {&PictureOptions::plotRatio, 15},     {&PictureOptions::plotRatioF2, 16},
    {&PictureOptions::plotRatioF3, 22},   {&PictureOptions::plotRatioF4, 26},   {&PictureOptions::igorGraphs, 24},
    {&PictureOptions::plotRatioF3F4, 27}, {&PictureOptions::view3D, 3},         {&PictureOptions::linkedImage, 23},
    {&PictureOptions::omitImage, 20},
};
// The plot controls in the order of the sequence's nine time-course plots.
constexpr long kPlotTags[9] = {13, 14, 21, 25, 15, 16, 22, 26, 27};
// The position is the channel index passed to togglePictureChannel: tag 101 stands at 2 and so
// switches channel3.
constexpr long kChannelTags[4] = {9, 11, 101, 102};

// The preview: a grey checkerboard under the picture of the image, scaled to fit.
class PreviewPainter : public QObject {
public:
    // The view becomes the QObject parent and deletes the painter with itself; seq is only
    // borrowed and must outlive the dialog.
    PreviewPainter(QWidget* view, SeqImage* seq) : QObject(view), seq_(seq) { view->installEventFilter(this); }

    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::Paint)
            return false;
        auto* view = static_cast<QWidget*>(o);
        QPainter p(view);
        const QColor grey = QColor::fromRgba64(0xC000, 0xC000, 0xC000);
        for (int y = 0; y * 8 < view->height(); ++y)
            for (int x = 0; x * 8 < view->width(); ++x)
                if ((x + y) % 2)
                    p.fillRect(x * 8, y * 8, 8, 8, grey);
        kv::host::ImageRef pic = seq_ ? seq_->makeImage(nullptr) : nullptr;
        if (pic && pic->width > 0 && pic->height > 0) {
            // QImage wraps these bytes without copying them, so pic has to stay alive until the
            // drawing is done.
            const QImage image(pic->rgba.data(), pic->width, pic->height, pic->width * 4, QImage::Format_RGBA8888);
            // A 400 x 200 picture in a 100 x 100 view becomes 100 x 50 and is drawn from y = 25.
            const QSize fit = image.size().scaled(view->size(), Qt::KeepAspectRatio);
            p.drawImage(QRect(QPoint((view->width() - fit.width()) / 2, (view->height() - fit.height()) / 2), fit),
                        image);
        }
        // Returning true ends the event here, so the widget's own painting does not run over the
        // preview.
        return true;
    }

private:
    SeqImage* seq_;
};

bool plotAvailable(SeqImage* seq, int k, bool igor)
{
    // With no sequence to ask, the plot boxes all stay selectable.
    if (!seq)
        return true;
    const SeqPlot* plot = seq->timeCoursePlot(k);
    if (!plot)
        return false;
    if (igor)
        return pictureIgorGraphExists() && pictureIgorGraphExists()(*plot);
    return plot->windowExists() && plot->windowVisible();
}

bool tooLargeForWholeFrame(SeqImage& seq)
{
    // A frame of 8192 x 8192 at binning 2 gives 4096 x 4096, about 16.8 million, and is too large;
    // at binning 4 it fits. Binning of zero or less counts as 1.
    const rectT<int> fr = seq.frameRect();
    const double bx = seq.binning.x > 0 ? seq.binning.x : 1, by = seq.binning.y > 0 ? seq.binning.y : 1;
    return std::abs(fr.s.x / bx) * std::abs(fr.s.y / by) > kMaxFullFramePixels;
}

// Fixes the flags and brings every control up to date with them.
void showOptions(windowT& dialog, PictureOptions& o, SeqImage* seq, int n)
{
    // This must come first, because the enabling below reads the corrected flags.
    fixPictureOptions(o, n);
    enableDialogItem(dialog, 17, !o.actualPixelSize);
    enableDialogItem(dialog, 5, !(seq && tooLargeForWholeFrame(*seq)));
    enableDialogItem(dialog, 7, !seq || seq->rois().count() > 0);
    enableDialogItem(dialog, 9, true);
    // With three panels, channels 1 and 3 make fixPictureOptions switch channel 2 on again, so its
    // box is greyed instead of accepting a click that would be undone.
    enableDialogItem(dialog, 11, n > 1 && !(o.channel1 && o.channel3));
    enableDialogItem(dialog, 101, n > 2 && !(o.channel2 && o.channel4));
    enableDialogItem(dialog, 102, n > 3);
    for (int k = 0; k < 9; ++k)
        enableDialogItem(dialog, kPlotTags[k], plotAvailable(seq, k, o.igorGraphs != 0));
    enableDialogItem(dialog, 3, seq && pictureView3DShown() && pictureView3DShown()(*seq));
    enableDialogItem(dialog, 23, seq && seq->overlayLink.linked);
    for (const FlagTag& f : kFlags)
        dialog.setItemInteger(f.tag, o.*f.flag ? 1 : 0);
}

} // namespace

std::function<bool(const SeqPlot&)>& pictureIgorGraphExists()
{
    // A function-local static is built on first use, so the hook can be assigned even during
    // another file's static initialisation. It starts empty, and plotAvailable then reports no
    // Igor graph.
    static std::function<bool(const SeqPlot&)> exists;
    return exists;
}

std::function<bool(SeqImage&)>& pictureView3DShown()
{
    static std::function<bool(SeqImage&)> shown;
    return shown;
}

int pictPrefDialog(PictureOptions& o, SeqImage* seq)
{
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogSeqImagePictPref", controller, nullptr, "imaging.html#imageoptionPict") != 0 ||
        !controller->widget())
        return kStatusCancelled;
    // Beside its image, over none of the other windows where the screen has room.
    if (kv::host::Window* w = dialog.window(); w && seq && seq->window())
        w->openBeside(seq->window());
    // Copied before the first showOptions, which may already change o without any click.
    const PictureOptions kept = o;
    const int n = seq ? pictureChannelPanels(*seq) : 1;
    QWidget* root = controller->widget();
    QWidget* preview = root->findChild<QWidget*>("prefView");
    if (preview)
        new PreviewPainter(preview, seq);
    QWidget* box = root->findChild<QWidget*>("prefBox");
    // This choice lives in the preferences and not in o, so kept does not cover it.
    const Pref simply{kv::Value(kSimplyAsInWindow)};
    for (;;) {
        const bool plain = simply.boolForKey(false);
        dialog.setItemInteger(kSimplyTag, plain ? 1 : 0);
        if (box)
            box->setEnabled(!plain);
        // While the picture simply follows the window, the options are neither corrected nor
        // redisplayed; they keep their values for when the box is cleared.
        if (!plain)
            showOptions(dialog, o, seq, n);
        const long tag = dialog.modalLoop(false);
        if (tag == 1) {
            if (kv::host::DialogHost* host = kv::host::dialogHost(); host && dialog.window())
                host->makeFirstResponderSelf(dialog.window());
            return 0;
        }
        if (tag == 2 || tag == 0) {
            o = kept;
            return kStatusCancelled;
        }
        const bool state = dialog.isItemChecked(tag);
        if (tag == kSimplyTag) {
            simply.setValue(kv::Value(state));
        } else if (tag == 5) {
            // The narrower areas win in fixPictureOptions, so they have to be cleared here or the
            // whole frame would be switched off again on the next pass.
            o.fullFrame = state;
            if (state)
                o.activeRoiOnly = o.visibleAreaOnly = 0;
        } else if (tag == 6) {
            o.activeRoiOnly = state;
            if (state)
                o.visibleAreaOnly = 0;
        } else if (tag == 17) {
            // Nothing else needs clearing, since the visible area overrides the active ROI and the
            // whole frame in fixPictureOptions.
            o.visibleAreaOnly = state;
        } else if (const long* c = std::find(kChannelTags, kChannelTags + 4, tag); c != kChannelTags + 4) {
            togglePictureChannel(o, int(c - kChannelTags));
        } else {
            // The remaining controls flip their stored flag; a tag found in no entry changes
            // nothing.
            for (const FlagTag& f : kFlags)
                if (f.tag == tag)
                    o.*f.flag = o.*f.flag ? 0 : 1;
        }
        if (preview)
            preview->update();
    }
}
