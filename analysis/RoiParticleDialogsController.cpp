// The dialogs of a sequence window that place ROIs by watershed
// ("DialogAutoPlaceRoiWatershed", "by watershed...") and analyse AFM height
// images ("DialogAFManalysis"), with the commands that run them.
#include <QComboBox>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "analysis/AfmAnalysis.h"
#include "analysis/AutoRoiWatershed.h"
#include "analysis/RoiAnalysisDialogsController.h"
#include "image/display/DisplayRangeRecord.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/nalvoExtension.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "platform/status.h"

namespace {

// Runs two interactive analyses as modal loops in which field changes act at once on the image.
// The watershed dialog places ROIs anew after every command and keeps a copy of the earlier ROIs,
// which Cancel puts back. The AFM command loads the heights, sends their histogram, and then lets
// the user adjust a threshold and repeat the surface fit until OK finishes the analysis. Both
// handlers reject images that are not a SeqImage, and they enter the command table when
// installRoiParticleDialogs is called.
constexpr std::int64_t msgAfmAnalysis = 31135, msgAutoPlaceRoiWatershed = 31176;

// Finds the first descendant of type W whose "tag" property equals the number, or returns null, so
// callers must test the result.
template <class W>
W* taggedWidget(QWidget* root, long tag)
{
    for (W* w : root->findChildren<W*>())
        if (QVariant t = w->property("tag"); t.isValid() && t.toLongLong() == tag)
            return w;
    return nullptr;
}

// The dialog of the placement: its fields, the chosen channel's plane and the ROIs it found.
struct AutoRoiWatershedDialog {
    SeqImage& seq;
    windowT dialog;
    QComboBox* channels = nullptr;
    int channel = 0;

    explicit AutoRoiWatershedDialog(SeqImage& s) : seq(s) {}

    const void* plane() const
    {
        // A planeCount of 0 counts as one plane, and currentZ is limited to the last plane: 7 with
        // 5 planes gives 4. The callers test the returned pointer for null.
        const std::int64_t z = std::min<std::int64_t>(seq.currentZ, std::max<std::int64_t>(seq.planeCount, 1) - 1);
        return seq.frameData(seq.currentFrame, channel, 0, z);
    }

    void place()
    {
        AutoRoiWatershedSettings s;
        // Sizes are at least 1 and lose their fraction: 0.5 becomes 1 and 7.9 becomes 7.
        s.width = int(std::max(1.0, dialog.itemDoubleValue(5)));
        s.height = int(std::max(1.0, dialog.itemDoubleValue(7)));
        s.threshold = dialog.itemDoubleValue(9);
        s.minPixN = std::int64_t(dialog.itemDoubleValue(11));
        const rectT<int> r = seq.firstSubRect();
        // The mask stays null when the sequence has none or its first one holds no data.
        const unsigned char* mask = nullptr;
        if (seq.pixelMasks.count() > 0)
            if (heapT<unsigned char>* m = seq.pixelMasks.at(0); m && m->data())
                mask = m->data();
        // The frame width is converted to binned pixels: 512 with a binning of 2 gives 256. A
        // binning of 0 is taken as 1, which avoids a division by zero.
        const std::int64_t frameWidth = std::abs(seq.frameRect().s.x) / std::max(seq.binning.x, 1);
        if (const void* p = plane())
            visitPixels(seq.pixelType_(), p, [&](const auto* px) {
                using T = std::remove_cv_t<std::remove_pointer_t<decltype(px)>>;
                placeRoisByWatershed(seq, matT<T>(const_cast<T*>(px), std::abs(r.s.x), std::abs(r.s.y)), r.o,
                                     mask, frameWidth, s);
            });
        seq.setNeedsDisplayInRect(nullptr);
        // The count shown is that of the sequence's whole ROI list after the placement.
        dialog.setItemText(15, "%ld", long(seq.rois().count()));
    }

    void doCommand(long tag)
    {
        // These two tags derive the threshold from the whole plane: its mean minus k standard
        // deviations, with k from the preferences. At the default k of 0 the threshold is the
        // mean.
        if (tag == 13 || tag == 14) {
            const rectT<int> r = seq.firstSubRect();
            const std::int64_t n = std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
            double sum = 0, squares = 0;
            if (const void* p = plane())
                visitPixels(seq.pixelType_(), p, [&](const auto* px) {
                    for (std::int64_t i = 0; i < n; ++i) {
                        sum += double(px[i]);
                        squares += double(px[i]) * double(px[i]);
                    }
                });
            const double mean = n > 0 ? sum / double(n) : 0;
            // The variance divides by n. The values 2, 4, 4, 6 have sum 16 and squares 72, so it
            // is (72 - 64) / 4 = 2; with k = 1 the threshold is 4 - 1.414, shown as 2.6. The lower
            // limit of 0 matters because rounding can make the difference slightly negative for an
            // even plane, and its root would be NaN.
            const double sd = n > 0 ? std::sqrt(std::max(0.0, (squares - sum * sum / double(n)) / double(n))) : 0;
            const double k = Pref("SeqImageAutoPlaceRoiWatershed_sd", 0).doubleForKey(0);
            dialog.setItemText(9, "%.1f", mean - k * sd);
        } else if (tag == 12) {
            // Without a channel menu the first channel is used. The new channel's display minimum,
            // if it has a record, replaces the threshold.
            channel = channels ? std::clamp(channels->currentIndex(), 0, std::max(0, seq.wavelengthCount - 1)) : 0;
            if (const DisplayRangeRecord* range = seq.displayRangeRecord(channel))
                dialog.setItemText(9, "%ld", long(range->dispMin));
        }
        // Every tag ends here, also those with no branch above, such as an edited size. place
        // reads the fields back, so a threshold written above takes effect in its rounded form.
        place();
    }

    int run()
    {
        auto* controller = new wincNS;
        if (dialog.loadNibWindow("DialogAutoPlaceRoiWatershed", controller) != 0 || !controller->widget())
            return 0;  // nothing changed
        QWidget* root = controller->widget();
        const int count = std::max(1, seq.wavelengthCount);
        // The stored channel may come from a sequence with more channels: a stored 5 with two
        // channels becomes 1.
        channel = std::clamp(Pref("SeqImageAutoPlaceRoiWatershed_chan", 0).intValue(0), 0, count - 1);
        channels = taggedWidget<QComboBox>(root, 12);
        if (channels) {
            // Numbering starts at 3, so the menu must already hold the entries for the first two
            // channels; otherwise index and channel would not match.
            for (int c = 3; c <= count; ++c)
                channels->addItem(QString("chan %1").arg(c));
            channels->setCurrentIndex(channel);
            channels->setVisible(count > 1);
        }
        dialog.setItemInteger(5, clickPlacementRoiSize.x);
        dialog.setItemInteger(7, clickPlacementRoiSize.y);
        if (kv::host::Window* image = seq.window())
            moveWindowSideBySide(dialog.window(), image, 0, 0, true);
        // The copy must be taken before doCommand(12), which already places ROIs for the initial
        // settings.
        refsT<Roi> saved{0, 100};
        for (std::int64_t i = 0; i < seq.rois().count(); ++i)
            if (!saved.appendCopy(*seq.rois().at(i)))
                break;
        doCommand(12);
        for (;;) {
            const long tag = dialog.modalLoop(false);
            if (tag == 1) {
                // OK keeps the ROIs that the last placement left in the sequence; only now are the
                // time courses measured for them and the document marked as modified.
                seq.recalculateTimeCoursePlots();
                seq.notifyAfterTimeCourses = 1;  // the dependants hear of the new ROIs after the next measurement
                seq.refreshAfterDataChange();
                seq.setModified(true);
                break;
            }
            if (tag == 2 || tag == 0) {
                // Cancel discards whatever was placed and refills the list from the copy in the
                // old order.
                while (seq.rois().count() > 0)
                    seq.rois().removeLast();
                for (std::int64_t i = 0; i < saved.count(); ++i)
                    if (!seq.rois().appendCopy(*saved.at(i)))
                        break;
                seq.setNeedsDisplayInRect(nullptr);
                break;
            }
            doCommand(tag);
        }
        // The channel is remembered after Cancel as well as after OK.
        Pref("SeqImageAutoPlaceRoiWatershed_chan", 0).setValue(kv::Value(channel));
        dialog.close();
        return 0;
    }
};

int afmAnalysisCommand(SeqImage& seq)
{
    AfmAnalysis afm;
    if (const int st = afm.loadFrame(seq))
        return st;
    // The histogram of the raw heights is sent before the dialog opens, so it is produced even if
    // the user then cancels.
    if (const int st = afm.sendHistogram("rawpixel"))
        return st;
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogAFManalysis", controller) != 0 || !controller->widget())
        return kStatusNotSupported;
    const DisplayRangeRecord* raw = seq.displayRangeRecord(0, 0);
    // The starting threshold is the lower display limit of the first channel, or 0 without a
    // display record.
    afm.threshold = raw ? raw->dispMin : 0;
    dialog.setItemText(4, "%.1f", afm.threshold);
    // the substrate pixels show on the result image from the threshold up
    auto showThreshold = [&] {
        if (afm.resultImage && afm.resultImage->displayRange) {
            afm.resultImage->displayRange->setDisplayRange(afm.threshold, afm.resultImage->displayRange->dispMax);
            afm.resultImage->needsRender = 1;
            afm.resultImage->setNeedsDisplayInRect(nullptr);
        }
    };
    for (;;) {
        const long tag = dialog.modalLoop(false);
        if (tag == 1)
            break;
        if (tag == 2 || tag == 0) {
            dialog.close();
            return kStatusCancelled;
        }
        if (tag == 4) {
            const double v = std::clamp(dialog.itemDoubleValue(4), -100000.0, 100000.0);
            // An unchanged value causes no redraw. The limits apply to the stored threshold, so an
            // entry of 200000 is used as 100000.
            if (v != afm.threshold) {
                afm.threshold = v;
                showThreshold();
            }
        } else if (tag == 3) {
            // The order matters: the result must be shown and its histogram sent before loadFrame
            // brings the raw heights back. The threshold is then applied to the result image's
            // display.
            afm.fitSurface(true);
            afm.showResult();
            afm.sendHistogram("initialFitpixel");
            afm.loadFrame(seq);  // the next fit starts from the raw heights
            showThreshold();
        }
    }
    dialog.close();
    return finishAfmAnalysis(afm);
}

} // namespace

void installRoiParticleDialogs()
{
    setImageCommandAction(msgAutoPlaceRoiWatershed, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        if (!seq)
            return int(kStatusNotSupported);
        AutoRoiWatershedDialog d(*seq);
        return d.run();
    });
    setImageCommandAction(msgAfmAnalysis, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        if (!seq)
            return int(kStatusNotSupported);
        return afmAnalysisCommand(*seq);
    });
}
