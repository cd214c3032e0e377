// A sequence window with its ROI plots onto the front layout: each picture is
// taken through the window's own Copy (with its file identity) and handed to
// the layout's arrangement of a sequence.
#include <QMimeData>

#include <cstring>

#include "ad/AdDialog.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageHooks.h"
#include "image/sequence/SeqImagePrefs.h"
#include "layout/LayoutSequence.h"
#include "layout/LayoutWindowController.h"
#include "platform/qt/qtHost.h"
#include "platform/url.h"
#include "seqplot/SeqPlotBase.h"

namespace {

// What the window's Copy puts on the pasteboard first: its whole picture (a
// plot's with its PDF) and the identity of its data. The general pasteboard
// is left as it is.
LayoutPasteboardContent copiedBy(windowT* w)
{
    windowControllerT* c = w ? w->controller() : nullptr;
    if (!c || !c->isWinc())
        return {};
    const kv::host::PasteboardWriters writers = c->pasteboardWriters();
    if (writers.empty())
        return {};
    const std::unique_ptr<QMimeData> mime(kv::qt::toMimeData(writers));
    return LayoutViewNS::pasteboardContent(mime.get(), false);
}

// The open record window of the sequence's linked A/D record (same data id), if any.
AdDialog* linkedAdDialog(SeqImage& seq)
{
    const std::string id = seq.linkedAdId();
    if (id.empty())
        return nullptr;
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i)
        if (auto* ad = dynamic_cast<AdDialog*>(*all.at(i));
            ad && ad->hasController() && std::string(ad->data_id, strnlen(ad->data_id, 10)) == id)
            return ad;
    return nullptr;
}

// The picture options of a page: the whole frame at its pixel size, every
// channel, no ROIs and no plots drawn into the picture.
PictureOptions pageOptions(PictureOptions o)
{
    o.fullFrame = 1;
    o.activeRoiOnly = 0;
    o.includeRois = 0;
    o.actualPixelSize = 1;
    o.visibleAreaOnly = 0;
    o.channel1 = o.channel2 = o.channel3 = o.channel4 = 1;
    o.plotRaw1 = o.plotRaw2 = o.plotRaw3 = o.plotRaw4 = 0;
    o.plotRatio = o.plotRatioF2 = o.plotRatioF3 = o.plotRatioF4 = o.plotRatioF3F4 = 0;
    o.view3D = o.omitImage = o.linkedImage = o.igorGraphs = 0;
    return o;
}

int sequenceToFrontLayout(SeqImage& seq, bool asPage)
{
    LayoutWindowController* front = LayoutWindowController::frontOne(seq.window());
    LayoutController* layout = front ? front->layout() : nullptr;
    if (!layout)
        return 0;

    // The pictures as the window shows them (a page's with its own picture
    // options); every setting is put back afterwards.
    const char* simply = "SeqImage_PictOption_simplyAsInWindow";
    const bool wasSimply = Pref(simply, false).boolForKey(false);
    const PictureOptions options = sequenceSettings.picture;
    Pref(simply).setValue(kv::Value(true));
    if (asPage)
        sequenceSettings.picture = pageOptions(options);
    LayoutPasteboardContent reference;
    if (BioImage* ref = asPage ? seq.referenceImage() : nullptr; ref && ref->hasController())
        reference = copiedBy(ref);
    LayoutPasteboardContent picture = copiedBy(&seq);
    sequenceSettings.picture = options;
    Pref(simply).setValue(kv::Value(wasSimply));
    if (!picture.image)
        return 0;

    LayoutSequenceContent c;
    c.windowPicture = picture.image;
    c.url = picture.dataUrl;
    c.fpos = picture.fpos;
    c.dataId = picture.dataId.empty() ? seq.dataId() : picture.dataId;
    if (c.url)
        if (const std::optional<std::string> path = kv::filePathOfUrl(*c.url))
            c.fileName = kv::deletingPathExtensionOf(kv::lastPathComponent(*path));
    if (reference.image) {
        c.referencePicture = reference.image;
        c.referenceUrl = reference.dataUrl;
        c.referenceFpos = reference.fpos;
        c.referenceDataId = reference.dataId;
    }
    if (AdDialog* ad = asPage ? linkedAdDialog(seq) : nullptr) {
        // Through the record window's own picture for layouts.
        const LayoutPasteboardContent record = copiedBy(ad);
        c.adPicture = record.image;
        c.adUrl = record.dataUrl;
        c.adFpos = record.fpos;
        c.adDataId = record.dataId.empty() ? std::string(ad->data_id, strnlen(ad->data_id, 10)) : record.dataId;
    }
    c.commentText = seq.commentText();
    for (std::int64_t i = 0; i < seq.plots.count(); ++i) {
        auto* plot = dynamic_cast<SeqPlotBase*>(*seq.plots.at(i));
        if (!plot)
            continue;
        LayoutSequenceContent::Plot entry;
        entry.windowVisible = plot->windowVisible();
        entry.holdsValues = plot->hasValues();
        // Only the plots the arrangement places are drawn.
        if (asPage ? !entry.holdsValues : !entry.windowVisible)
            continue;
        entry.title = plot->title();
        entry.picture = copiedBy(plot).image;
        if (entry.picture)
            c.plots.push_back(std::move(entry));
    }

    layout->undoManager.beginGrouping();
    if (asPage)
        appendSequenceToLayoutAsPage(*layout, c);
    else
        appendSequenceToLayout(*layout, c);
    layout->undoManager.endGrouping();
    if (LayoutViewNS* canvas = front->canvas()) {
        canvas->adjustFrameSize();
        canvas->update();
    }
    return 0;
}

// A picture auto-placed on the layout with the image's file identity: its
// data file's URL (unless one is given), position and data id (unless one is
// given), cut to 11 characters; the canvas then shows it.
int addToLayout(LayoutWindowController& front, const kv::host::ImageRef& picture, BioImage* image,
                std::optional<kv::Url> url, std::string id, bool asJpeg)
{
    LayoutController* layout = front.layout();
    if (!layout)
        return kStatusError;
    if (image && !url && !image->datafile.path().empty())
        url = kv::fileUrl(image->datafile.path());
    if (image && id.empty())
        id = image->dataId();
    if (id.size() > 11)
        id.resize(11);
    if (!layout->addImage(picture, nullptr, {}, true, std::move(url), image ? image->fpos : 0, id, asJpeg))
        return kStatusError;
    if (LayoutViewNS* canvas = front.canvas()) {
        canvas->adjustFrameSize();
        canvas->update();
    }
    return 0;
}

// The utility panel's "to layout": the image's picture, as its window's Copy
// makes it, onto the front layout (the general one when none shows), with
// the image's data file, position and data id; 256 when there is no picture
// or the layout refuses it.
int imageToFrontLayout(BioImage& image)
{
    LayoutWindowController* front = LayoutWindowController::frontOne(image.hasController() ? image.window() : nullptr);
    LayoutController* layout = front ? front->layout() : nullptr;
    if (!layout || !image.hasController())
        return kStatusError;
    const LayoutPasteboardContent picture = copiedBy(&image);
    if (!picture.image)
        return kStatusError;
    return addToLayout(*front, picture.image, &image, picture.dataUrl, picture.dataId, true);
}

// The FLIM view's picture (with its PDF) onto the front layout, with the
// subject image's data file, position and data id; without an image, none of them.
int pictureToFrontLayout(const kv::host::ImageRef& picture, BioImage* image)
{
    LayoutWindowController* front =
        LayoutWindowController::frontOne(image && image->hasController() ? image->window() : nullptr);
    if (!front || !front->layout() || !picture)
        return kStatusError;
    return addToLayout(*front, picture, image, std::nullopt, {}, false);
}

} // namespace

extern "C" {
bool kdSequenceToLayoutInstalled = [] {
    sequenceToLayout() = sequenceToFrontLayout;
    BioImageUtilDlg::addToFrontLayout() = imageToFrontLayout;
    BioImageUtilDlg::addPictureToFrontLayout() = pictureToFrontLayout;
    // The layout option dialog's options are kept with the sequence preferences.
    LayoutMenu::options().aByte = &sequenceSettings.layoutPopupTag2;
    LayoutMenu::options().bByte = &sequenceSettings.layoutCheckBox;
    return true;
}();
}
