// The delegate's importers of plain text and of the pasteboard's image, its own
// File menu commands and its spoken commands.
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "ad/AdDialog.h"
#include "ad/AdIgor.h"
#include "ad/AdOnline.h"
#include "acquisition/Stimulator.h"
#include "acquisition/camera/BioImageDialog.h"
#include "app/cameraDialogs.h"
#include "image/document/BioImageUtilDlg.h"
#include "platform/dialogHost.h"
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

namespace {

// Shows a window, makes it key and front, and keeps it on screen.
void selectWindow(windowT* w)
{
    if (!w || !w->hasController())
        return;
    w->setVisible(true);
    if (kv::host::Window* h = w->window())
        h->show();
    w->keepOnScreen(false);
}

// A control of a window that is shown and can be used.
bool controlUsable(windowT* w, long tag)
{
    kv::host::Window* h = w && w->hasController() ? w->window() : nullptr;
    if (!h || !h->isVisible())
        return false;
    kv::host::View* content = h->contentView();
    kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
    return v && !v->isHidden() && v->isEnabled();
}

// The window and device words: each does nothing while its window is missing.
void deviceWord(const std::string& word)
{
    AdOnline* online = AdOnline::shared();
    BioImageDialog* camera = cameraDialog(0);
    if (word == "vavedez") {
        // The on-line window is made hidden the first time it is wanted.
        if (online && !online->hasController())
            online->openOnlineWindow();
        if (online)
            selectWindow(online);
    } else if (word == "take") {
        if (online && controlUsable(online, 2007))
            online->doCommand(2007);
    } else if (word == "free run") {
        if (online && controlUsable(online, 2009) && !online->isItemChecked(2009)) {
            online->setItemInteger(2009, 1);
            online->doCommand(2009);
        }
    } else if (word == "stimulator") {
        if (auto* stim = online ? dynamic_cast<Stimulator*>(online->stimulator()) : nullptr) {
            if (!stim->hasController())
                stim->openStimulatorWindow();
            selectWindow(stim);
        }
    } else if (word == "ccd") {
        if (camera) {
            if (!camera->hasController())
                camera->openWindow();
            selectWindow(camera);
        }
    } else if (word == "full") {
        // The camera's image windows are there once the camera dialog made them.
        if (camera)
            selectWindow(&camera->fullImage);
    } else if (word == "seq") {
        if (camera)
            selectWindow(&camera->liveSequence);
    } else if (word == "browser") {
        BioImageUtilDlg& panel = BioImageUtilDlg::shared();
        if (!panel.hasController())
            panel.openWindow();
        selectWindow(&panel);
    } else if (word == "focus") {
        if (camera && controlUsable(camera, 34))
            camera->doCommand(34);
    }
}

}  // namespace

void kelv_cocoa::speechRecognizerDidRecognizeCommand(const std::string& word)
{
    kv::speech::Actions a;
    kv::host::Host* h = kv::host::host();
    kv::host::Window* keyWindow = h ? h->keyWindow() : nullptr;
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
    // The key window's number is its address, as the Window menu names windows.
    a.keyWindowNumber = [keyWindow] { return long(reinterpret_cast<std::intptr_t>(keyWindow)); };
    a.postEvent = [](long code, long windowNumber) {
        kv::host::DialogHost* d = kv::host::dialogHost();
        if (!d)
            return;
        kv::host::Window* target = nullptr;
        for (kv::host::Window* w : kv::host::appWindows())
            if (long(reinterpret_cast<std::intptr_t>(w)) == windowNumber)
                target = w;
        d->postApplicationDefinedEvent(target, kSpokenCommandEventSubtype, code, 0);
    };
    a.deviceCommand = deviceWord;
    kv::speech::didRecognizeCommand(word, a);
}

bool kelv_cocoa::startSpeechRecognition()
{
    return kv::speech::startRecognition(
        [](const std::string& word) {
            if (kelv_cocoa* d = kelv_cocoa::shared())
                d->speechRecognizerDidRecognizeCommand(word);
        },
        [](const std::string& why) {
            // The input went away: listening has stopped; the preference stays,
            // so that the next start listens again.
            theLogWindow().printFormat(false, "%@\n", why);
        });
}

int kelv_cocoa::toggleSpeechRecognition()
{
    if (kv::speech::runningRecognizer()) {
        kv::speech::stopRecognition();
    } else if (!startSpeechRecognition()) {
        const std::string why = lastErrorMessage();
        Pref("SpeechRecognition").setValue(kv::Value(false));
        storePendingText(why);
        alertForError(kStatusMessageStored);
        return 0;
    }
    Pref("SpeechRecognition").setValue(kv::Value(kv::speech::runningRecognizer() != nullptr));
    return 0;
}

void kelv_cocoa::startSpeechAtLaunch()
{
    if (!Pref("SpeechRecognition").boolForKey(false) || kv::speech::runningRecognizer())
        return;
    if (!startSpeechRecognition())
        theLogWindow().printFormat(false, "Speech recognition did not start: %@\n", lastErrorMessage());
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
