// A sequence window with its ROI plots onto the front layout: each picture is
// taken through the window's own Copy (with its file identity) and handed to
// the layout's arrangement of a sequence.
#include <QClipboard>
#include <QGuiApplication>

#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageHooks.h"
#include "image/sequence/SeqImagePrefs.h"
#include "layout/LayoutSequence.h"
#include "layout/LayoutWindowController.h"
#include "platform/url.h"
#include "seqplot/SeqPlotBase.h"

namespace {

// What the window's Copy put on the pasteboard.
LayoutPasteboardContent copiedBy(windowT* w)
{
    messageT copy;
    copy.code = msgCopy;
    if (!w || deliverMessage(w->controller(), &copy) != 0)
        return {};
    return LayoutViewNS::pasteboardContent(QGuiApplication::clipboard()->mimeData(), false);
}

int sequenceToFrontLayout(SeqImage& seq, bool asPage)
{
    LayoutWindowController* front = LayoutWindowController::frontOne();
    LayoutController* layout = front ? front->layout() : nullptr;
    if (!layout)
        return 0;

    // The picture as the window shows it.
    const char* simply = "SeqImage_PictOption_simplyAsInWindow";
    const bool wasSimply = Pref(simply, false).boolForKey(false);
    Pref(simply).setValue(kv::Value(true));
    LayoutPasteboardContent picture = copiedBy(&seq);
    Pref(simply).setValue(kv::Value(wasSimply));
    if (!picture.image)
        return 0;

    LayoutSequenceContent c;
    c.windowPicture = picture.image;
    c.url = picture.dataUrl;
    c.fpos = picture.fpos;
    c.dataId = picture.dataId.empty() ? seq.dataIdText() : picture.dataId;
    if (c.url)
        if (const std::optional<std::string> path = kv::filePathOfUrl(*c.url))
            c.fileName = kv::deletingPathExtensionOf(kv::lastPathComponent(*path));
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

} // namespace

extern "C" {
bool kdSequenceToLayoutInstalled = [] {
    sequenceToLayout() = sequenceToFrontLayout;
    // The layout option dialog's options are kept with the sequence preferences.
    LayoutMenu::options().aByte = &sequenceSettings.layoutPopupTag2;
    LayoutMenu::options().bByte = &sequenceSettings.layoutCheckBox;
    return true;
}();
}
