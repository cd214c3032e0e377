#include "image/document/ImageLink.h"

#include <algorithm>

#include "foundation/Pref.h"
#include "image/document/BioImage.h"
#include "platform/status.h"

std::function<std::vector<TimeBasedWindow*>()> timeBasedWindows;
std::function<TimeBasedWindow*(BioImage&)> timeBasedWindowOfImage;

namespace {

// Chains are short; the bound only keeps a damaged chain from hanging the search.
constexpr int maxChain = 100000;

// What identifies the window a record belongs to: its controller, else its
// image, else the record itself.
const void* windowOf(const ImageLink& r)
{
    if (TimeBasedWindow* c = r.controller())
        return c;
    if (r.owner)
        return r.owner;
    return &r;
}

// Auto-linking moves every window at once; an explicit link moves its target,
// which may move its own target in turn but never re-enters a link being synced.
bool syncing = false;
std::vector<const ImageLink*> syncingLinks;

std::vector<TimeBasedWindow*>& registered()
{
    static std::vector<TimeBasedWindow*> list;
    return list;
}

} // namespace

TimeBasedWindow* ImageLink::controller() const
{
    if (ownerController)
        return ownerController;
    return owner && timeBasedWindowOfImage ? timeBasedWindowOfImage(*owner) : nullptr;
}

int linkImages(ImageLink& rec, ImageLink* newTarget)
{
    if (newTarget == rec.target)
        return kStatusOK;
    if (newTarget) {
        const void* self = windowOf(rec);
        int n = 0;
        for (const ImageLink* r = newTarget; r && n < maxChain; r = r->target, ++n)
            if (windowOf(*r) == self)
                return kStatusError;
        n = 0;
        for (const ImageLink* r = newTarget; r && n < maxChain; r = r->source, ++n)
            if (windowOf(*r) == self)
                return kStatusError;
    }
    if (rec.target)
        unlinkImages(rec, rec.target);
    if (newTarget) {
        if (!newTarget->source)
            newTarget->source = &rec;
        ++newTarget->followers;
    }
    rec.target = newTarget;
    return kStatusOK;
}

int unlinkImages(ImageLink& rec, ImageLink* target)
{
    if (!target || rec.target != target)
        return kStatusError;
    rec.target = nullptr;
    --target->followers;
    if (target->source == &rec)
        target->source = nullptr;
    if (rec.owner && rec.owner->hasController())
        rec.owner->setNeedsDisplayInRect(nullptr);
    return kStatusOK;
}

void breakTimeLinks(ImageLink& rec)
{
    if (rec.target)
        unlinkImages(rec, rec.target);
    if (rec.followers <= 0) {
        rec.source = nullptr;
        return;
    }
    // Only the first follower is remembered; the others are found among the
    // records of the open time-based windows.
    std::vector<ImageLink*> followers;
    if (rec.source)
        followers.push_back(rec.source);
    for (TimeBasedWindow* w : registered())
        if (ImageLink* l = w->seqLink())
            followers.push_back(l);
    if (timeBasedWindows)
        for (TimeBasedWindow* w : timeBasedWindows())
            if (ImageLink* l = w ? w->seqLink() : nullptr)
                followers.push_back(l);
    for (ImageLink* f : followers)
        if (f != &rec && f->target == &rec)
            unlinkImages(*f, &rec);
    rec.source = nullptr;
}

void addTimeBasedWindow(TimeBasedWindow& window)
{
    std::vector<TimeBasedWindow*>& list = registered();
    if (std::find(list.begin(), list.end(), &window) == list.end())
        list.push_back(&window);
}

void removeTimeBasedWindow(TimeBasedWindow& window)
{
    std::vector<TimeBasedWindow*>& list = registered();
    list.erase(std::remove(list.begin(), list.end(), &window), list.end());
}

const std::vector<TimeBasedWindow*>& registeredTimeBasedWindows()
{
    return registered();
}

int syncLinkedSequences(ImageLink& link)
{
    if (syncing)
        return kStatusOK;
    TimeBasedWindow* own = link.controller();
    if (!own)
        return kStatusError;
    const double t = own->curRelSec(), u = own->topUnixSec();
    if (Pref(kv::Value("autoSeqLink")).boolForKey(true)) {
        syncing = true;
        if (timeBasedWindows)
            for (TimeBasedWindow* w : timeBasedWindows())
                if (w && w != own)
                    w->seekToSec(t, u);
        syncing = false;
        return kStatusOK;
    }
    ImageLink* T = link.target;
    TimeBasedWindow* moved = T ? T->controller() : nullptr;
    if (!moved)
        return kStatusError;
    if (std::find(syncingLinks.begin(), syncingLinks.end(), &link) != syncingLinks.end())
        return kStatusOK;
    syncingLinks.push_back(&link);
    const int st = moved->seekToSec(t + T->timeOffset, T->absoluteTime ? u : -1);
    syncingLinks.pop_back();
    return st;
}

int BioImage::linkOverlay(BioImage* other)
{
    overlayLink.owner = this;
    if (other)
        other->overlayLink.owner = other;
    const int st = linkImages(overlayLink, other ? &other->overlayLink : nullptr);
    if (st == 0)
        overlayLink.linked = other;
    return st;
}

void BioImage::breakOverlayLinks()
{
    if (overlayLink.target)
        unlinkImages(overlayLink, overlayLink.target);
    overlayLink.linked = nullptr;
    if (overlayLink.followers > 0) {
        // The first image drawing this one as its overlay is remembered; the
        // others are found among the images of the open time-based windows.
        std::vector<ImageLink*> followers;
        if (overlayLink.source)
            followers.push_back(overlayLink.source);
        auto addImageOf = [&](TimeBasedWindow* w) {
            ImageLink* l = w ? w->seqLink() : nullptr;
            if (l && l->owner && l->owner != this)
                followers.push_back(&l->owner->overlayLink);
        };
        for (TimeBasedWindow* w : registered())
            addImageOf(w);
        if (timeBasedWindows)
            for (TimeBasedWindow* w : timeBasedWindows())
                addImageOf(w);
        for (ImageLink* f : followers)
            if (f != &overlayLink && f->target == &overlayLink) {
                unlinkImages(*f, &overlayLink);
                if (f->owner)
                    f->owner->overlayLink.linked = nullptr;
            }
    }
    overlayLink.source = nullptr;
}
