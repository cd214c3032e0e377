// The delegate's importers of plain text and its spoken commands.
#include "app/kelv_cocoa.h"
#include "app/spokenCommands.h"
#include "foundation/windowT.h"
#include "image/sequence/SeqImage.h"
#include "platform/host.h"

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
    a.sendAction = [key](const std::string& action) {
        // Opening goes through the open-file dispatcher, which this build lacks.
        if (action == "closeWindow:" && key && key->windowt())
            key->windowt()->requestClose();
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
    if (action == "importImageAsText:")
        importImageAsText();
    else if (action == "importAutocorrelationAsText:")
        importAutocorrelationAsText();
    else if (action == "newCorrelationViewFromScrap:")
        newCorrelationViewFromScrap();
    else
        return false;
    return true;
}

void kelv_cocoa::importImageAsText()
{
    if (!env_.chooseTextFile)
        return;
    const std::optional<std::string> path = env_.chooseTextFile();
    if (!path || path->empty())
        return;
    kv::textimport::readImageFile(*path, [this](std::unique_ptr<SeqImage> image) {
        if (env_.showImage)
            env_.showImage(std::move(image));
        else
            imported_.push_back(std::move(image));
    });
}

void kelv_cocoa::importAutocorrelationAsText()
{
    kv::textimport::CorrelationText curve;
    if (kv::textimport::parseAutocorrelation(pasteboardText(), curve) && env_.openCorrelationWindow)
        env_.openCorrelationWindow(curve, false);
}

void kelv_cocoa::newCorrelationViewFromScrap()
{
    // Text without numbers still opens an empty window.
    const kv::textimport::CorrelationText table = kv::textimport::parseCorrelationTable(pasteboardText());
    if (env_.openCorrelationWindow)
        env_.openCorrelationWindow(table, true);
}
