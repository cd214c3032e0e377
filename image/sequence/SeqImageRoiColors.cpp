// The ROI colour dialog: edits a working copy of the sequence's colour table,
// stores it as the program's default or loads the default into it, and on OK
// gives it to the sequence and redraws what shows its colours.
#include "foundation/messageT.h"
#include "image/sequence/SeqImage.h"

std::function<std::unique_ptr<SeqImage::RoiColorDialogHost>(SeqImage&)> SeqImage::makeRoiColorDialog;

int SeqImage::roiColorDialog()
{
    std::unique_ptr<RoiColorDialogHost> dialog = makeRoiColorDialog ? makeRoiColorDialog(*this) : nullptr;
    if (!dialog)
        return 270;
    listT<RGBColor> working(roiColors);
    for (;;) {
        // A table shorter than the wells is never read past its end.
        for (int k = 0; k < 20 && k < working.count(); ++k)
            dialog->setWell(k, *working.at(k));
        const long tag = dialog->runUntilControl();
        if (tag == 1)
            break;
        if (tag == 2 || tag == 0) {
            dialog->close();
            return 257;
        }
        if (tag == 45) {
            for (std::int64_t i = 0; i < std::min<std::int64_t>(working.count(), 20); ++i)
                defaultRoiColors[std::size_t(i)] = *working.at(i);
        } else if (tag == 46) {
            if (working.resize(20, false) == 0)
                for (int i = 0; i < 20; ++i)
                    *working.at(i) = defaultRoiColors[std::size_t(i)];
        } else if (tag >= 5 && tag <= 44) {
            const std::int64_t entry = (tag - 6) / 2;
            if (entry < working.count())
                if (std::optional<RGBColor> c = dialog->pickColor(*working.at(entry)))
                    *working.at(entry) = *c;
        }
    }
    dialog->close();
    roiColors = working;
    messageT m;
    m.code = 31260;
    broadcastToDependants(m);
    setNeedsDisplayInRect(nullptr);
    if (filePlot && filePlot->windowVisible())
        filePlot->update(false, filePlot->displayA, filePlot->displayB);
    if (BioImage* companion = referenceImage(); companion && companion->hasController())
        companion->setNeedsDisplayInRect(nullptr);
    return 0;
}
