/*
 * Runs a file copy on its own thread while a small window follows it. initWithSourcePath builds
 * and places the window, then calls start, whose detached thread does the copying and sends every
 * change of the window through kv::dispatch::async. The abort button only sets abortFlag, which
 * the copying gets by address. The last block the thread queues reports a failure and deletes the
 * window, so callers must not delete the returned pointer.
 */
#include "formats/czi/CZICompress.h"

#include <algorithm>
#include <thread>

#include "foundation/alert.h"
#include "formats/czi/CziCopy.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"

vec2<double> CZICompress::nextPlace{-1, -1};

std::string CZICompress::titleText(const std::string& destination)
{
    const std::size_t slash = destination.find_last_of('/');
    return "Compressing and creating \"" + (slash == std::string::npos ? destination : destination.substr(slash + 1)) +
           "\"";
}

vec2<double> CZICompress::placeWindow(double screenHeight)
{
    // On a screen 900 high the first window gets (50, 850) and the next (60, 840), as y grows
    // upward.
    if (nextPlace.x == -1 && nextPlace.y == -1)
        nextPlace = vec2<double>{50, screenHeight - 50};
    const vec2<double> at = nextPlace;
    nextPlace = vec2<double>{nextPlace.x + 10, nextPlace.y - 10};
    return at;
}

CZICompress* CZICompress::initWithSourcePath(const std::string& source)
{
    return initWithSourcePath(source, compressedCziPath(source));
}

CZICompress* CZICompress::initWithSourcePath(const std::string& source, const std::string& destination)
{
    auto* w = new CZICompress;
    w->originalPath = source;
    w->destPath = destination;
    if (!w->hasController()) {  // the constructor loads "CZICompress"
        delete w;
        return nullptr;
    }
    kv::host::View* content = w->contentView();
    if (kv::host::DialogHost* host = kv::host::dialogHost(); host && content)
        if (kv::host::View* title = content->viewWithTag(kTitleTag))
            host->setStringValue(title, titleText(destination));
    if (kv::host::Window* win = w->window()) {
        const kv::host::Rect screen = kv::host::mainScreen().frame;
        const vec2<double> at = placeWindow(screen.h > 0 ? screen.y + screen.h : 0);
        const kv::host::Rect frame = win->frame();
        // With its top at 850, a window 100 high gets its origin at 750.
        win->setFrameOrigin(at.x, at.y - frame.h);  // frames are placed by their lower-left corner
    }
    w->setVisible(true);
    w->start();
    return w;
}

bool CZICompress::doCommand(long tag)
{
    if (tag == kAbortTag) {
        abort();
        return true;
    }
    return windowT::doCommand(tag);
}

void CZICompress::start()
{
    // The queued blocks run later, so each checks this token before it touches a member.
    const std::weak_ptr<const void> alive = liveness();
    std::thread([this, alive] {
        const kvStatus st = compressCziFile(originalPath, destPath, &abortFlag, [this, alive](const ProgressInfo& p) {
            // With 500 items the step is 10, so item 10 sets the bar to 20 of 1000.
            if (p.phase == 1 && p.total > 0 && p.current % progressStep(p.total) == 0) {
                const double value = double(p.current) / double(p.total);
                kv::dispatch::async([this, alive, value] {
                    if (alive.expired())
                        return;
                    if (kv::host::DialogHost* host = kv::host::dialogHost(); host && contentView())
                        if (kv::host::View* bar = contentView()->viewWithTag(kProgressTag))
                            host->setDoubleValue(bar, value * 1000);  // the bar counts in thousandths
                });
            }
            return true;
        });
        // Fetched on the working thread and carried into the block by value.
        const std::string message = st == kStatusMessageStored ? lastErrorMessage() : std::string();
        result = int(st);
        kv::dispatch::async([this, alive, message, st] {
            if (alive.expired())
                return;
            if (st == kStatusMessageStored)
                alertCriticalf(nullptr, false, "The compressed copy \"%@\" could not be written: %@", destPath, message);
            else if (st != 0)
                errorCodeToMessage(st);
            delete this;  // closes the window
        });
    }).detach();
}
