// The delegate's importers of plain text and of the pasteboard's image, its own
// File menu commands and its spoken commands.
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "ad/AdDialog.h"
#include "ad/AdIgor.h"
#include "app/appMenus.h"
#include "app/convertCommands.h"
#include "app/kelv_cocoa.h"
#include "app/segmentList.h"
#include "layout/LayoutWindow.h"
#include "image/pixels/pixelType.h"
#include "image/sequence/ConfiguredImage.h"
#include "image/sequence/SeqImageOffline.h"
#include "app/spokenCommands.h"
#include "formats/BioImageAppleNS.h"
#include "foundation/windowT.h"
#include "image/sequence/SeqImage.h"
#include "foundation/alert.h"
#include "foundation/log.h"
#include "platform/host.h"
#include "platform/qt/qtHost.h"
#include "platform/status.h"

namespace {

std::string pasteboardText()
{
    kv::host::Host* h = kv::host::host();
    kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr;
    return pb && pb->hasText() ? pb->text() : std::string();
}

windowControllerT* keyController()
{
    kv::host::Host* h = kv::host::host();
    kv::host::Window* w = h ? h->keyWindow() : nullptr;
    return w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
}

}  // namespace

void kelv_cocoa::speechRecognizerDidRecognizeCommand(const std::string& word)
{
    kv::speech::Actions a;
    windowControllerT* key = keyController();
    a.sendAction = [this, key](const std::string& action) {
        if (action == "openFile:")
            openFile();
        else if (action == "closeWindow:" && key && key->windowt())
            key->closeWindow();
    };
    a.sendToKeyWindow = [key](long code) {
        if (windowT* w = key ? key->windowt() : nullptr) {
            messageT m;
            m.code = code;
            deliverMessage(w, &m);
        }
    };
    kv::speech::didRecognizeCommand(word, a);
}

bool kelv_cocoa::importAction(const std::string& action)
{
    if (action == "importADFromIgor:")
        importADFromIgor();
    else if (action == "importImageAsText:")
        importImageAsText();
    else if (action == "importAutocorrelationAsText:")
        importAutocorrelationAsText();
    else if (action == "newCorrelationViewFromScrap:")
        newCorrelationViewFromScrap();
    else if (action == "newImageFromClipboard:")
        newImageFromClipboard();
    else if (action == "newConfiguredImage:")
        newConfiguredImage();
    else if (action == "newLayout:")
        newLayout();
    else if (action == "newLabnote:")
        newLabnote();
    else if (action == "listSegmentsInfo:")
        listSegmentsInfo();
    else if (action == "convertCZI:")
        kv::convert::convertCZI();
    else if (action == "convertCZItoNIIabort:")
        kv::convert::abortCziConversion();
    else if (action == "convertNrrdToNii:")
        kv::convert::convertNrrdToNii();
    else
        return false;
    return true;
}

void kelv_cocoa::importADFromIgor()
{
    // A failure says why (Igor Pro missing, no wave, a wave of another type); a cancel says nothing.
    const int st = importAdFromIgor();
    if (st != 0 && st != kStatusCancelled)
        alertForError(kvStatus(st));
}

void kelv_cocoa::takeImportedImage(std::unique_ptr<SeqImage> image)
{
    // A document that was never saved: closing it, or quitting, asks about it.
    image->saveNeededFlag = true;
    if (env_.showImage)
        env_.showImage(std::move(image));
    else
        imported_.push_back(std::move(image));
}

void kelv_cocoa::importImageAsText()
{
    if (!env_.chooseTextFile)
        return;
    const std::optional<std::string> path = env_.chooseTextFile();
    if (!path || path->empty())
        return;
    // A file not in the form, a frame interval no frame times can hold, or a
    // pipe in place of a file is said.
    const kvStatus st = kv::textimport::readImageFile(
        *path, [this](std::unique_ptr<SeqImage> image) { takeImportedImage(std::move(image)); });
    if (st != 0)
        alertForError(st);
}

void kelv_cocoa::importAutocorrelationAsText()
{
    // Nothing to open: say what the command reads, or which lag it can't show.
    kv::textimport::CorrelationText curve;
    if (const kvStatus st = kv::textimport::parseAutocorrelation(pasteboardText(), curve); st != 0) {
        alertForError(st);
        return;
    }
    if (env_.openCorrelationWindow)
        env_.openCorrelationWindow(curve, false);
}

void kelv_cocoa::newCorrelationViewFromScrap()
{
    // A clipboard without a curve opens no empty window: it says what it reads.
    kv::textimport::CorrelationText table;
    if (const kvStatus st = kv::textimport::parseCorrelationTable(pasteboardText(), table); st != 0) {
        alertForError(st);
        return;
    }
    // Columns of a table beyond lag and G are not shown: the log says so.
    if (!table.note.empty())
        kv::log::printf(true, "%s\n", table.note.c_str());
    if (env_.openCorrelationWindow)
        env_.openCorrelationWindow(table, true);
}

void kelv_cocoa::openFile()
{
    openDocumentsFromPanel();
}

void kelv_cocoa::newConfiguredImage()
{
    // The configuration window owns the new image from here: confirming
    // assembles and shows it, cancelling deletes it.
    auto image = std::make_unique<ConfiguredImage>();
    if (image->openConfigWindow() == 0)
        image.release();
}

void kelv_cocoa::newImageFromClipboard()
{
    const QClipboard* clipboard = qApp ? QGuiApplication::clipboard() : nullptr;
    // Any picture type the clipboard offers, the program's own Copy (TIFF) among them.
    std::string fault;
    const QImage found = clipboard ? kv::qt::pictureOfMimeData(clipboard->mimeData(), &fault) : QImage();
    if (found.isNull() && !fault.empty()) {
        // A picture is there, but it cannot be read: the user learns why.
        alertf(nullptr, false, "The picture on the clipboard cannot be read: %@.", fault);
        return;
    }
    if (found.isNull()) {
        alertf(nullptr, false,
               "The clipboard holds no picture. Copy an image first (Edit > Copy of an image window, or a picture "
               "in another program).");
        return;
    }
    // The picture is read as the platform-decoded image: grey keeps one
    // channel, colour becomes red, green and blue at the picture's depth.
    SystemImage picture;
    auto image = std::make_unique<BioImageApple>();
    if (!systemImageFromQImage(found, picture) || image->readImage(&picture, "clipboard") != 0) {
        alertf(nullptr, false, "The picture on the clipboard could not be read as an image.");
        return;
    }
    takeImportedImage(std::move(image));
}

void kelv_cocoa::listSegmentsInfo()
{
    if (!env_.chooseSegmentFiles)
        return;
    const std::vector<std::string> files = env_.chooseSegmentFiles();
    if (files.empty())
        return;
    // A record's note would otherwise step it on to the next record: the
    // listing reads the records one by one itself.
    struct KeepStepping {
        bool kept = AdDialog::options().autoGotoNextPacket;
        KeepStepping() { AdDialog::options().autoGotoNextPacket = false; }
        ~KeepStepping() { AdDialog::options().autoGotoNextPacket = kept; }
    } keep;
    kv::segments::ElementMaker make = [this](kv::segments::FileKind kind) -> std::unique_ptr<ElOp> {
        if (env_.makeSegmentElement)
            return env_.makeSegmentElement(int(kind));
        if (kind == kv::segments::FileKind::image)
            return std::make_unique<SeqImageOfflineHeaderInResource>();
        return nullptr;
    };
    kv::segments::listSegments(files, make, [](const std::string& line) {
        theLogWindow().appendText(line);
        theLogWindow().setVisible(true);
    });
}
