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

namespace {

// Ends every link that has rec as its target. Only the first follower is
// remembered; the others are among the records linkOf gives for the open
// time-based windows. Each follower is told by ended (after its unlinking).
template <class LinkOf, class Ended>
void endLinksTo(ImageLink& rec, LinkOf linkOf, Ended ended)
{
    if (rec.followers > 0) {
        std::vector<ImageLink*> followers;
        if (rec.source)
            followers.push_back(rec.source);
        auto add = [&](TimeBasedWindow* w) {
            if (ImageLink* l = w ? linkOf(*w) : nullptr)
                followers.push_back(l);
        };
        for (TimeBasedWindow* w : registered())
            add(w);
        if (timeBasedWindows)
            for (TimeBasedWindow* w : timeBasedWindows())
                add(w);
        for (ImageLink* f : followers)
            if (f != &rec && f->target == &rec) {
                unlinkImages(*f, &rec);
                ended(*f);
            }
    }
    rec.source = nullptr;
}

} // namespace

void breakTimeLinks(ImageLink& rec)
{
    if (rec.target)
        unlinkImages(rec, rec.target);
    endLinksTo(rec, [](TimeBasedWindow& w) { return w.seqLink(); }, [](ImageLink&) {});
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
    // The images drawing this one as their overlay: the first is remembered,
    // the others are the images of the open time-based windows.
    endLinksTo(
        overlayLink,
        [this](TimeBasedWindow& w) -> ImageLink* {
            ImageLink* l = w.seqLink();
            return l && l->owner && l->owner != this ? &l->owner->overlayLink : nullptr;
        },
        [](ImageLink& f) {
            if (f.owner)
                f.owner->overlayLink.linked = nullptr;
        });
}
