// The averaged window and the multi-sweep window.
#include "ad/AdDialogPlus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/PreferenceFile.h"
#include "foundation/stringf.h"
#include "platform/dispatch.h"
#include "platform/host.h"

namespace {

// The id may fill its whole field with no terminating zero, so the length is bounded by the field
// size.
std::string idOf(const ElOp& e)
{
    return std::string(e.data_id, strnlen(e.data_id, ElOp::dataIdLength));
}

std::string commentOf(const ElOp& e)
{
    return std::string(e.comment, strnlen(e.comment, ElOp::commentLength));
}

// The comment's count after "n=" replaced by the first three characters of
// count (when three characters follow it); false when there is no such place.
bool replaceCount(std::string& text, const std::string& count)
{
    // The text must have at least three characters after "n=". With " 12", "average (n=  1) of"
    // becomes "average (n= 12) of"; callers pad the count to three so the rest of the comment does
    // not shift.
    const std::size_t at = text.find("n=");
    if (at == std::string::npos || text.size() < at + 5)
        return false;
    text.replace(at + 2, 3, count.substr(0, 3));
    return true;
}

// The program's two combined windows are titled by their kind.
void titleSharedWindow(AdDialog& w, const AdDialog* shared, const char* title)
{
    if (&w == shared)
        if (kv::host::Window* win = w.window())
            win->setTitle(title);
}

void refreshOnMain(AdDialog& w)
{
    kv::dispatch::sync([&w] { w.updateWindowControls(true); });
}

// Copies in the machine's own byte order, unlike the record settings, which carry their order in
// isIntel. memcpy allows any alignment; get16 is its counterpart.
void put16(std::uint8_t* p, std::int16_t v)
{
    std::memcpy(p, &v, 2);
}

std::int16_t get16(const std::uint8_t* p)
{
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Cuts toward zero and clamps before the cast: 70000 gives 32767, -2.7 gives -2, and a value that
// is not finite gives 0.
std::int16_t truncated16(double v)
{
    if (!std::isfinite(v))
        return 0;
    return std::int16_t(std::clamp(std::trunc(v), -32768.0, 32767.0));
}

// The four edges of a rectangle, normalised, as int16 top, left, bottom, right.
void putEdges(std::uint8_t* b, const rectT<double>& r)
{
    // Origin (10, 20) with size (-4, 30) is stored as top 20, left 6, bottom 50, right 10.
    // frameFromEdges reads the same order.
    put16(b + 0, truncated16(std::min(r.o.y, r.o.y + r.s.y)));
    put16(b + 2, truncated16(std::min(r.o.x, r.o.x + r.s.x)));
    put16(b + 4, truncated16(std::max(r.o.y, r.o.y + r.s.y)));
    put16(b + 6, truncated16(std::max(r.o.x, r.o.x + r.s.x)));
}

}  // namespace

// Two numbers of four digits are run together, so 1234 and 1240 give "12341240". If either is
// below 1000, %4ld would pad it with blanks, so a dash is used instead: 12 and 15 give "12-15".
// numberOf in addSweep looks for that dash.
std::string combinedDataId(long first, long last)
{
    if (first < 1000 || last < 1000)
        return stringf("%ld-%ld", first, last);
    return stringf("%4ld%4ld", first, last);
}

// ---------------------------------------------------------------- AdDialogPlus

std::vector<AdDialogPlus*>& AdDialogPlus::all()
{
    // The list is never freed, so a window destroyed while the program exits can still take itself
    // out of it.
    static auto* list = new std::vector<AdDialogPlus*>;
    return *list;
}

AdDialogPlus::AdDialogPlus()
{
    // The destructor removes this entry again, so the list holds no pointer to a destroyed window.
    all().push_back(this);
    meanRepeatCount = 0;
    layoutRepeatCount = 0;
    multiSweepRepeatCount = 0;
}

AdDialogPlus::~AdDialogPlus()
{
    std::erase(all(), this);
}

// Hiding discards the data and clears the comment before the base class hides the window; it is
// not a temporary way to put the window aside.
void AdDialogPlus::setVisible(bool show)
{
    if (!show) {
        releaseData();
        setCommentf("");
    }
    AdDialog::setVisible(show);
    if (show && placeWhenShown) {
        // Once more now that the platform has added what it adds to a shown
        // window (its menu bar): the content's corner is the stored one.
        placeWhenShown = false;
        moveToStoredFrame();
    }
}

// A negative extent is resolved to the near edge first: origin 300 with extent -100 moves to 200.
// keepOnScreen follows the move because it has to act on the new position.
void AdDialogPlus::moveToStoredFrame()
{
    const rectT<double>& r = storedFrame;
    moveTo(r.s.x < 0 ? r.o.x + r.s.x : r.o.x, r.s.y < 0 ? r.o.y + r.s.y : r.o.y);
    keepOnScreen(false);
}

// Message 30065 asks for the window: a visible one answers with its number in m->object, and
// otherwise the object is left as it was. Either way the result is 0 and the base class does not
// see the message. Other codes, and a null m, go to AdDialog.
int AdDialogPlus::message(messageT* m)
{
    if (m && m->code == 30065) {
        kv::host::Window* w = window();
        if (hasController() && w && w->isVisible()) {
            kv::Value d = kv::Value::dictionary();
            d.set("window", windowNumber(this));
            m->object = d;
        }
        return 0;
    }
    return AdDialog::message(m);
}

// An open window reports where it is now. Without one the stored frame is returned, so saving the
// preferences in a session that never opened the window keeps the old place.
rectT<double> AdDialogPlus::frameForRecord()
{
    if (hasController()) {
        const windowRect r = contentRectTopLeft();
        return rectT<double>(r.o.x, r.o.y, r.s.x, r.s.y);
    }
    return storedFrame;
}

// Call this before setVisible(true): it sets placeWhenShown, and showing the window then repeats
// the move once. A null title leaves the title alone, and a failed open returns before anything is
// moved.
int AdDialogPlus::openAtStoredFrame(const char* title)
{
    if (const int st = openWindow())
        return st;
    if (kv::host::Window* w = window(); w && title)
        w->setTitle(title);
    moveToStoredFrame();
    placeWhenShown = true;
    return 0;
}

// Takes the four edges in the order putEdges writes them. Swapped edges are put right: top 50 and
// bottom 20 give y = 20 and height 30.
void AdDialogPlus::frameFromEdges(const std::uint8_t* b)
{
    const double top = get16(b), left = get16(b + 2), bottom = get16(b + 4), right = get16(b + 6);
    storedFrame = rectT<double>(std::min(left, right), std::min(top, bottom), std::fabs(right - left),
                                std::fabs(bottom - top));
}

// ---------------------------------------------------------------- AdDialogMean

AdDialogMean::~AdDialogMean()
{
    for (auto& s : channelSums)
        std::vector<std::int64_t>().swap(s);
}

// Needs the settings, above all points and channelCount, to be in place, since they size the sums.
// If either the samples or the sums cannot be allocated, both are released, so no half-built
// average is left behind.
int AdDialogMean::allocateRecord()
{
    int st = AdConv::allocateData();
    if (st == 0) {
        try {
            for (int c = 0; c < channelCount && c < maxChannelCount; ++c)
                channelSums[c].assign(std::size_t(std::max(points, 0)), 0);
        } catch (const std::bad_alloc&) {
            st = -108;
        }
    }
    if (st != 0)
        releaseData();
    return st;
}

void AdDialogMean::releaseData()
{
    AdDialog::releaseData();
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    for (auto& s : channelSums)
        std::vector<std::int64_t>().swap(s);
    // A count of 0 is what makes the next addRecord start a new average instead of adding to sums
    // that are gone.
    averagedCount = 0;
}

void AdDialogMean::updateWindowControls(bool markDirty)
{
    AdDialog::updateWindowControls(markDirty);
    // Done after the base class has updated its controls, so that the hiding has the last word.
    hideTaggedViews({44, 45, 1, 46, 47, 53});
}

// The first record gives the window its settings, samples and sums; later ones are added to the
// sums and the mean is worked out anew. Keeping whole sums instead of averaging the last mean
// avoids piling up rounding errors.
int AdDialogMean::addRecord(AdDialog& source, bool refresh)
{
    if (averagedCount == 0) {
        // averagedCount is still 0 if this or the allocation below fails, so the next record is
        // again treated as the first.
        if (int st = copySettingsFrom(source, false))
            return st;
        setFile(source.datafile);
        // The samples taken below are already filtered: filtering them again would change them.
        for (auto& f : filters)
            f = DigitalFilter{};
        if (int st = allocateRecord())
            return st;
        for (int c = 0; c < channelCount && c < maxChannelCount; ++c) {
            const std::int16_t* s = source.channelSamples(c);
            std::int16_t* out = rawChannel(c);
            if (!out)
                continue;
            for (std::int32_t k = 0; k < points; ++k) {
                // A channel the source cannot supply counts as zeros, here and when later records
                // are added.
                const std::int16_t v = s ? s[k] : 0;
                out[k] = v;
                channelSums[c][std::size_t(k)] = v;
            }
            dropFilterCache(c);
            adChannelMinMax(channels[c]);
        }
        setLoaded(true);
        averagedCount = 1;
        // The count is padded to three characters so that replaceCount can overwrite it in place
        // later.
        setCommentf(stringf("average (n=  1) of %s", idOf(*this).c_str()));
        showGrid = source.showGrid;
        showPeaks = source.showPeaks;
        // A window that is already open stays where the user has it; only a new one goes to the
        // stored frame.
        if (!hasController())
            openAtStoredFrame(nullptr);
        titleSharedWindow(*this, &sharedMeanWindow(), "Average");
        refreshOnMain(*this);
        setVisible(true);
        // Remembered as the start of the id range: later records change the id but not this
        // number.
        firstRecordNumber = std::int32_t(source.ownDataIdNumber());
        firstSource = &source;
        return 0;
    }
    // Samples are added index by index, so sampling interval, length and channel count must agree.
    // The test comes before any change, so a refused record leaves the average as it was.
    if (source.divider != divider || source.pointsPerChannel() != points || source.channelCount != channelCount)
        return kStatusError;
    const std::uint32_t n = averagedCount + 1;
    averagedCount = n;
    for (int c = 0; c < channelCount && c < maxChannelCount; ++c) {
        const std::int16_t* s = source.channelSamples(c);
        std::int16_t* out = rawChannel(c);
        // The limits start at opposite ends so that the first sample replaces both, and they are
        // gathered in the same pass as the mean.
        std::int16_t lo = 32767, hi = -32767;
        std::vector<std::int64_t>& sum = channelSums[c];
        for (std::int32_t k = 0; out && k < points && std::size_t(k) < sum.size(); ++k) {
            sum[std::size_t(k)] += s ? s[k] : 0;
            // Integer division cuts toward zero: 10 and 13 sum to 23, which over 2 gives 11. The
            // sum keeps the full 23 for the next record.
            const auto v = std::int16_t(sum[std::size_t(k)] / std::int64_t(n));
            out[k] = v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        channels[c].minCount = lo;
        channels[c].maxCount = hi;
        dropFilterCache(c);
    }
    // An average saved before is no longer the record written: a later save writes the new one.
    fpos = -1;
    header_overwritable = false;
    measureAllPeaks();
    // The range runs from the first record to the one just added, for example "12-15".
    dataIdString(combinedDataId(firstRecordNumber, source.ownDataIdNumber()).c_str(), false);
    std::string text = commentOf(*this);
    // Adding B to "average (n=  1) of A" gives "average (n=  2) of A B". If the comment has no
    // count to replace, the id is still appended.
    replaceCount(text, stringf("%3u", n));
    setCommentf(stringf("%s %s", text.c_str(), idOf(source).c_str()));
    traceImageStale = true;
    // Without refresh the average is already complete and marked stale; just the update of the
    // controls is left out, which suits a caller adding several records in a row.
    if (refresh)
        refreshOnMain(*this);
    return 0;
}

void AdDialogMean::framePrefsToRecord(std::uint8_t* b)
{
    // Eight bytes of edges and three 16-bit flags make 14 bytes; the other 40 are written as
    // zeros, so the record has no undefined bytes.
    static_assert(prefRecordSize == 14 + 40);
    std::memset(b, 0, prefRecordSize);
    putEdges(b, frameForRecord());
    put16(b + 8, returnToSource ? 1 : 0);
    put16(b + 10, hideAfterMultiSweep ? 1 : 0);
    put16(b + 12, hideAfterLog ? 1 : 0);
}

void AdDialogMean::framePrefsFromRecord(const std::uint8_t* record, std::size_t count)
{
    // A record shorter than expected is filled up with zeros, so flags it lacks read as false.
    // Bytes past prefRecordSize are ignored.
    std::uint8_t b[prefRecordSize] = {};
    std::memcpy(b, record, std::min(count, prefRecordSize));
    frameFromEdges(b);
    returnToSource = get16(b + 8) != 0;
    hideAfterMultiSweep = get16(b + 10) != 0;
    hideAfterLog = get16(b + 12) != 0;
}

// ---------------------------------------------------------------- groups

AdMeanT::AdMeanT(const AdMeanT& o)
    : meanData(o.meanData), meanPoints(o.meanPoints), expanded(o.expanded), membersListed(o.membersListed)
{
    // Each member is copied as a record of its own, so the two groups share no samples or filters.
    // The mean is copied as it stands, while currentMember is not taken over.
    members.reserve(o.members.size());
    for (const auto& r : o.members)
        members.push_back(AdDialog::recordCopyOf(*r));
}

int AdMeanT::addRecord(const AdConv& record, bool expand)
{
    if (expand)
        expanded = true;
    // The first member sets the clock all others must share; an empty group takes any record.
    if (first() && first()->boardClock() != record.boardClock())
        return kStatusError;
    // The mean is not touched here. Where meanData already holds one, computeMean has to follow,
    // because displayedSamples fills in a mean only when it is empty.
    members.push_back(AdDialog::recordCopyOf(record));
    return 0;
}

// The first member gives the shape of the mean: its length and its channel count. Members'
// channelSamples are used, so their current filters are part of the result. An empty group is an
// error.
int AdMeanT::computeMean()
{
    if (members.empty())
        return kStatusError;
    const AdDialog& first = *members.front();
    const std::int32_t p = std::max(first.pointsPerChannel(), 0);
    const int c = std::clamp(first.channelCount, 0, int(AdConv::maxChannelCount));
    const auto n = std::int64_t(members.size());
    try {
        meanData.assign(std::size_t(c) * std::size_t(p), 0);
        std::vector<std::int64_t> sum(static_cast<std::size_t>(p));
        for (int k = 0; k < c; ++k) {
            std::fill(sum.begin(), sum.end(), 0);
            for (const auto& m : members) {
                const std::int16_t* s = m->channelSamples(k);
                // Limits the loop to what both the member and the sum hold, so a longer member is
                // cut to the first one's length.
                const std::int32_t q = std::min(std::max(m->pointsPerChannel(), 0), p);
                for (std::int32_t i = 0; s && i < q; ++i)
                    sum[std::size_t(i)] += s[i];
            }
            // The rows lie one after another, p samples each: with p = 1000, channel 2 starts at
            // index 2000. displayedSamples finds a channel by the same rule, using meanPoints.
            std::int16_t* row = meanData.data() + std::size_t(k) * std::size_t(p);
            for (std::int32_t i = 0; i < p; ++i)
                row[i] = std::int16_t(sum[std::size_t(i)] / n);
        }
    } catch (const std::bad_alloc&) {
        // Emptied so that a partly filled mean is not shown; displayedSamples will then try to
        // compute it again.
        meanData.clear();
        meanPoints = 0;
        return -108;
    }
    meanPoints = p;
    return 0;
}

// Gives all members the same setting for one channel and recomputes the mean once at the end, not
// per member. When nothing differs it just compares, which is why displayedSamples can call it
// each time it is asked for samples.
bool AdMeanT::applyChannelFilter(int k, const DigitalFilter& setting)
{
    if (k < 0 || k >= AdConv::maxChannelCount)
        return false;
    bool changed = false;
    for (auto& m : members) {
        if (sameFilterSetting(m->filters[k], setting))
            continue;
        m->filters[k] = setting;
        m->dropFilterCache(k);
        changed = true;
    }
    if (changed)
        computeMean();
    return changed;
}

// ---------------------------------------------------------------- AdDialogMultiSweep

AdDialogMultiSweep::~AdDialogMultiSweep()
{
    groups.clear();
}

// Remembers which group and member the window displays, so that code can step through the sweeps
// with show() and have the choice restored on any way out, early returns included.
AdDialogMultiSweep::DisplayScope::DisplayScope(AdDialogMultiSweep& w) : w_(w), group_(w.currentGroup)
{
    const AdMeanT* g = w.group(group_);
    member_ = g ? g->currentMember : 0;
}

AdDialogMultiSweep::DisplayScope::~DisplayScope()
{
    w_.currentGroup = group_;
    // Looked up again by index, since the group seen at the start may no longer exist.
    if (AdMeanT* g = w_.group(group_))
        g->currentMember = member_;
}

// A negative member stands for the group as a whole: displayedSamples then yields the mean if the
// group has two or more members, and the only member otherwise.
void AdDialogMultiSweep::DisplayScope::show(const SweepParam& s)
{
    w_.currentGroup = s.group;
    if (AdMeanT* g = w_.group(s.group))
        g->currentMember = s.member;
}

int AdDialogMultiSweep::copyInto(AdMeanT& g, AdDialog& source)
{
    g.members.push_back(std::make_unique<AdDialog>());
    const int st = g.members.back()->copyRecordFrom(source);
    // The record is created before it is filled, so a failed copy has to be taken out again or the
    // group would hold an empty member.
    if (st != 0)
        g.members.pop_back();
    return st;
}

// Each sweep added here becomes a group of its own with one member; addSweepToGroup is the way to
// average several. The first sweep also supplies the window's settings.
int AdDialogMultiSweep::addSweep(AdDialog& source, bool refresh)
{
    // A source without a number of its own may be a combined record with an id such as "12-15".
    // The first sweep then takes the 12 and later ones the 15, so that the new range spans both.
    // Without a dash the result is 0.
    auto numberOf = [&source](bool afterDash) -> long {
        if (const long n = source.ownDataIdNumber())
            return n;
        const std::string id = idOf(source);
        const std::size_t dash = id.find('-');
        if (dash == std::string::npos)
            return 0;
        return afterDash ? std::strtol(id.c_str() + dash + 1, nullptr, 10) : std::strtol(id.c_str(), nullptr, 10);
    };
    if (groups.empty()) {
        if (int st = copySettingsFrom(source, false))
            return st;
        setFile(source.datafile);
        groups.push_back(std::make_unique<AdMeanT>());
        if (int st = copyInto(*groups.back(), source)) {
            // With no groups left, the next call again treats its source as the first sweep.
            groups.clear();
            return st;
        }
        currentGroup = 0;
        setLoaded(true);
        setCommentf(stringf("sweep (n=  1) of %s", idOf(*this).c_str()));
        showGrid = source.showGrid;
        if (!hasController())
            openAtStoredFrame(nullptr);
        titleSharedWindow(*this, &sharedMultiSweepWindow(), "MultiSweep");
        kv::dispatch::sync([this, refresh] { updateWindowControls(refresh); });
        setVisible(true);
        firstRecordNumber = std::int32_t(numberOf(false));
        firstSource = &source;
        meanRepeatCount = 1;
        return 0;
    }
    // Checked before a group is added, so a refused sweep leaves the window unchanged.
    if (source.divider != divider || source.pointsPerChannel() != points || source.channelCount != channelCount)
        return kStatusError;
    groups.push_back(std::make_unique<AdMeanT>());
    if (int st = copyInto(*groups.back(), source)) {
        // A group without members must not stay: writeItselfTo takes the first member of each
        // group without testing.
        groups.pop_back();
        return st;
    }
    dataIdString(combinedDataId(firstRecordNumber, numberOf(true)).c_str(), false);
    std::string text = commentOf(*this);
    // Counts groups, not members, so sweeps averaged into an existing group do not raise it. A
    // comment that has lost its "n=" gets a new one at the end.
    const std::string count = stringf("%3ld", long(groups.size()));
    if (!replaceCount(text, count))
        text += "n=" + count;
    setCommentf(stringf("%s %s", text.c_str(), idOf(source).c_str()));
    traceImageStale = true;
    kv::dispatch::sync([this, refresh] { updateWindowControls(refresh); });
    return 0;
}

// Writes each group as one record holding the samples the window displays for it. The window takes
// over the destination as its file only after all of them have been written.
int AdDialogMultiSweep::writeItselfTo(const ElOpFile& destination)
{
    if (groups.empty())
        return kStatusError;
    if (int st = destination.create('keLv', 'kvAd'))
        return st;
    // A sweep that cannot be written takes back the sweeps written before it:
    // the file ends where it ended.
    const std::int64_t oldEnd = destination.fileSize();
    // Works on a copy of the file object, since the destination is const. If the old size could
    // not be read (negative), the file is left as it is.
    auto fail = [&](int st) {
        ElOpFile out(destination);
        if (oldEnd >= 0 && out.openReadWrite() == 0) {
            out.setForkSize(oldEnd);
            out.close();
        }
        return st;
    };
    DisplayScope scope(*this);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Member -1 selects the whole group, so a group of several sweeps is written as its mean
        // and a single sweep as itself.
        scope.show(SweepParam{std::int32_t(i), -1});
        const AdDialog& first = *groups[i]->members.front();
        AdConv sweep(first.boardType, first.kindCode(), first.mode);
        first.copyRecordInto(sweep);
        // Replaces the copied length by the displayed one before the allocation, because the copy
        // below moves exactly sweep.points samples.
        sweep.points = displayedPoints();
        if (int st = sweep.allocateData())
            return fail(st);
        for (int c = 0; c < sweep.channelCount && c < maxChannelCount; ++c) {
            const std::int16_t* s = displayedSamples(c);
            std::int16_t* out = sweep.rawChannel(c);
            if (!s || !out)
                return fail(kStatusError);
            std::copy(s, s + sweep.points, out);
        }
        // The samples shown are filtered already.
        for (auto& f : sweep.filters)
            f = DigitalFilter{};
        sweep.setLoaded(true);
        for (int c = 0; c < sweep.channelCount && c < maxChannelCount; ++c)
            sweep.adChannelMinMax(sweep.channels[c]);
        sweep.setFile(destination);
        if (int st = sweep.saveToDataFile(2))
            return fail(st);
    }
    setFile(destination);
    return 0;
}

int AdDialogMultiSweep::addSweepToGroup(AdDialog& source, int index)
{
    AdMeanT* g = group(index);
    if (!g || !databuf_valid)
        return kStatusError;
    // The mean reads every channel of every member: a record with another
    // channel count than the group's first member cannot join it.
    if (!g->members.empty() && source.channelCount != g->members.front()->channelCount)
        return kStatusError;
    if (int st = copyInto(*g, source))
        return st;
    // Recomputed here because displayedSamples would go on showing the old mean, and because the
    // peaks measured next should see the new sweep.
    if (int st = g->computeMean())
        return st;
    measureAllPeaks();
    traceImageStale = true;
    return 0;
}

// Must describe the same choice as displayedSamples, as callers use the two together. A valid
// member of a larger group gives its own length; in other cases it is the first member's, which is
// also the length computeMean gives the mean.
std::int32_t AdDialogMultiSweep::displayedPoints() const
{
    const AdMeanT* g = group(currentGroup);
    if (!g || g->members.empty())
        return 0;
    if (g->count() >= 2 && g->currentMember >= 0 && g->currentMember < g->count())
        return g->members[std::size_t(g->currentMember)]->pointsPerChannel();
    return g->members.front()->pointsPerChannel();
}

const std::int16_t* AdDialogMultiSweep::displayedSamples(int channel) const
{
    AdMeanT* g = group(currentGroup);
    if (!g || g->members.empty() || channel < 0 || channel >= maxChannelCount)
        return nullptr;
    // Comes first, because a filter changed in the window has to reach the members, and through
    // them the mean, before either is handed out.
    g->applyChannelFilter(channel, filters[channel]);
    // An index that is no valid member, such as -1, means the mean, which is computed at this
    // point if there is none yet.
    if (g->count() >= 2 && !g->isValidMember(g->currentMember)) {
        if (g->meanData.empty() && g->computeMean() != 0)
            return nullptr;
        // The mean has rows for the first member's channels alone, so a higher channel would point
        // past its end.
        if (channel >= g->members.front()->channelCount)
            return nullptr;
        return g->meanData.data() + std::size_t(channel) * std::size_t(g->meanPoints);
    }
    // A group with one member ignores currentMember, whatever it was set to.
    const std::size_t m = g->count() >= 2 ? std::size_t(g->currentMember) : 0;
    return g->members[m]->channelSamples(channel);
}

void AdDialogMultiSweep::releaseData()
{
    AdDialog::releaseData();
    setLoaded(false);
}

void AdDialogMultiSweep::updateWindowControls(bool markDirty)
{
    AdDialog::updateWindowControls(markDirty);
    hideTaggedViews({44, 45, 1, 48, 47, 16, 46, 53});
}

bool AdDialogMultiSweep::isSweepSelected(const SweepParam& s) const
{
    // Without a selection of its own, the window shows every sweep added to
    // it, each group as a whole, overlaid.
    return s.member < 0 && s.group >= 0 && std::size_t(s.group) < groups.size();
}

// Groups and members are listed last to first: three groups come out as 2, 1, 0. As drawTraces
// follows this order, the earliest sweep ends up on top, and the front of the list is the latest.
// The table rows use the same order.
void AdDialogMultiSweep::collectSweeps(std::vector<SweepParam>& selected, std::vector<SweepParam>* dimmed) const
{
    selected.clear();
    if (dimmed)
        dimmed->clear();
    for (std::int64_t gi = std::int64_t(groups.size()) - 1; gi >= 0; --gi) {
        const AdMeanT& g = *groups[std::size_t(gi)];
        // Three cases: with a member selection, just the selected members are listed; without one,
        // a group whose members are listed gives all of them; any other selected group gives a
        // single entry with member -1.
        if (g.membersListed || hasMemberSelection()) {
            for (std::int64_t m = g.count() - 1; m >= 0; --m) {
                const SweepParam s{std::int32_t(gi), std::int32_t(m)};
                if (isSweepSelected(s) || (g.membersListed && !hasMemberSelection()))
                    selected.push_back(s);
            }
        } else if (isSweepSelected(SweepParam{std::int32_t(gi), -1})) {
            selected.push_back(SweepParam{std::int32_t(gi), -1});
        }
    }
    if (dimmed)
        for (std::size_t gi = 0; gi < groups.size(); ++gi)
            for (std::int64_t m = 0; m < groups[gi]->count(); ++m)
                if (isSweepDimmed(SweepParam{std::int32_t(gi), std::int32_t(m)}))
                    dimmed->push_back(SweepParam{std::int32_t(gi), std::int32_t(m)});
}

void AdDialogMultiSweep::drawTraces(int channel, const kv::CanvasRect& rect, const kv::Color& colour,
                                    kv::CanvasPath* path, const std::int16_t*)
{
    std::vector<SweepParam> selected, dimmed;
    collectSweeps(selected, &dimmed);
    DisplayScope scope(*this);
    // points is set to the length of each sweep while it is drawn, since members may differ in
    // length, and put back afterwards. The same pattern is used wherever this class steps through
    // sweeps.
    const std::int32_t keptPoints = points;
    auto draw = [&](const SweepParam& s, const kv::Color& k) {
        scope.show(s);
        points = displayedPoints();
        // Each sweep draws into its own copy of the path, so the lines of one are not carried into
        // the next.
        kv::CanvasPath p = path ? *path : kv::CanvasPath();
        if (const std::int16_t* x = displayedSamples(channel))
            AdDialog::drawTraces(channel, rect, k, &p, x);
        points = keptPoints;
    };
    const kv::Color dim{colour.red, colour.green, colour.blue, 0.3};
    // The dimmed sweeps go first so that the selected ones lie over them.
    for (const SweepParam& s : dimmed)
        draw(s, dim);
    for (const SweepParam& s : selected)
        draw(s, colour);
}

std::string AdDialogMultiSweep::peakTableCell(const SweepParam& s, int n)
{
    const AdMeanT* g = group(s.group);
    if (!g || g->members.empty())
        return {};
    // An entry for a whole group shows the values of its first member.
    const std::size_t mi = s.member < 0 ? 0 : std::size_t(s.member);
    if (mi >= g->members.size())
        return {};
    AdDialog& r = *g->members[mi];
    if (n == 1000)
        return idOf(r);
    if (n < 1001)
        return {};
    // Column 1000 is the id, then each peak has two columns, value and base. Column 1004 gives k =
    // (1004 - 1001) / 2 = 1 and an odd remainder, so it is the second column of the second peak.
    const int k = (n - 1001) / 2;
    if (k >= peakCount)
        return {};
    const Peak& own = peak(k);
    Peak& p = r.peak(k);
    // The window's own peak decides whether there is a cell at all, but the numbers come from the
    // member's peak, which is measured again here.
    if (!own.isValid() || own.frozen || !p.measuredOk || p.measure() != 0)
        return {};
    if ((n - 1001) % 2 == 0)
        return stringf("%.4f", p.value());
    // For these types the second column stays blank; type 5 has a second value only when fitKind
    // is 1.
    if (p.type == 3 || p.type == 6 || p.type == 7 || p.type == 9 || p.type == 10 || (p.type == 5 && p.fitKind != 1))
        return {};
    return stringf("%.4f", p.baselineValue(true));
}

// Builds one line per group in the order they were added: the first member's id, then a value and
// a base for each peak in use, separated by tabs.
std::string AdDialogMultiSweep::peakTableText()
{
    std::string out;
    DisplayScope scope(*this);
    const std::int32_t keptPoints = points;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        scope.show(SweepParam{std::int32_t(gi), groups[gi]->currentMember});
        points = displayedPoints();
        out += groups[gi]->members.empty() ? std::string() : idOf(*groups[gi]->members.front());
        for (int k = 0; k < peakCount; ++k) {
            Peak& own = peak(k);
            if (!own.isValid() || own.frozen || !own.measuredOk)
                continue;
            // The window's setting measured on the displayed sweep, the setting itself left as it was.
            Peak copy = own;
            // A failed measurement still writes its two tabs, so the values of later peaks stay in
            // their columns.
            if (copy.measure() != 0)
                out += "\t\t";
            else
                out += stringf("\t%g\t%g", copy.value(), copy.baselineValue(true));
        }
        out += "\n";
    }
    points = keptPoints;
    return out;
}

void AdDialogMultiSweep::framePrefsToRecord(std::uint8_t* b)
{
    // The copy below takes prefRecordSize bytes from the record, so the two sizes must be equal.
    static_assert(prefRecordSize == kSweepWindowRecordSize);
    const kv::Bytes r = sweepWindowRecord(frameForRecord(), returnToSource);
    std::memcpy(b, r.data(), prefRecordSize);
}

void AdDialogMultiSweep::framePrefsFromRecord(const std::uint8_t* record, std::size_t count)
{
    readSweepWindowRecord(kv::Bytes(record, record + count), storedFrame, returnToSource);
}

// ---------------------------------------------------------------- the shared windows

namespace {

// The slots outlive every static object (the windows may be used at exit).
std::unique_ptr<AdDialogMean>& sharedMeanSlot()
{
    static auto* slot = new std::unique_ptr<AdDialogMean>;
    return *slot;
}

std::unique_ptr<AdDialogMultiSweep>& sharedMultiSweepSlot()
{
    static auto* slot = new std::unique_ptr<AdDialogMultiSweep>;
    return *slot;
}

} // namespace

// Created on the first call and the same object afterwards. The reference is good until
// deleteSharedCombinedWindows runs.
AdDialogMean& sharedMeanWindow()
{
    std::unique_ptr<AdDialogMean>& w = sharedMeanSlot();
    if (!w)
        w = std::make_unique<AdDialogMean>();
    return *w;
}

AdDialogMultiSweep& sharedMultiSweepWindow()
{
    std::unique_ptr<AdDialogMultiSweep>& w = sharedMultiSweepSlot();
    if (!w)
        w = std::make_unique<AdDialogMultiSweep>();
    return *w;
}

// References obtained earlier dangle after this call; asking for a shared window again creates a
// fresh one.
void deleteSharedCombinedWindows()
{
    sharedMeanSlot().reset();
    sharedMultiSweepSlot().reset();
}


// ---------------------------------------------------------------- the peak panel of the multi-sweep window

void AdDialogMultiSweep::drawPeaks(kv::Canvas& c, const kv::CanvasRect& R, bool windows, int channel)
{
    std::vector<SweepParam> selected;
    collectSweeps(selected, nullptr);
    // Restores the displayed group and member after the loop, which moves them for each sweep so
    // that the base class draws the right peaks.
    DisplayScope scope(*this);
    const std::int32_t keptPoints = points;
    bool first = true;
    for (const SweepParam& s : selected) {
        scope.show(s);
        points = displayedPoints();
        // The windows once, the results of every sweep.
        AdDialog::drawPeaks(c, R, windows && first, channel);
        first = false;
    }
    points = keptPoints;
}

// Fills the panel from the first entry of the selection, which is the latest sweep, and then sets
// up a table with one row per selected sweep. An empty selection leaves the panel as it is.
void AdDialogMultiSweep::updatePeakPanel()
{
    std::vector<SweepParam> selected;
    collectSweeps(selected, nullptr);
    if (selected.empty())
        return;
    {
        // The block ends the scope before the table is built, so the window is back on its own
        // group by then.
        DisplayScope scope(*this);
        const std::int32_t keptPoints = points;
        scope.show(selected.front());
        points = displayedPoints();
        measureAllPeaks();
        AdDialog::updatePeakPanel();
        points = keptPoints;
    }
    AdPeakDialog& d = AdPeakDialog::shared();
    if (!d.showTable)
        return;
    // A single group needs no comparison, so a table shown earlier is taken away.
    if (groups.size() <= 1) {
        d.showTable(nullptr);
        return;
    }
    peakTable.columns = {{1000, "data id"}};
    for (int k = 0; k < peakCount; ++k) {
        const Peak& p = peak(k);
        // The first peak is headed "peak1" and "base1", a fit "tau1" with "tau(2)1" if fitKind is
        // 1 and "-" if not. The numbers 1001 + 2k and 1002 + 2k are those peakTableCell takes
        // apart.
        const bool fit = p.type == AdPeak::fit;
        peakTable.columns.emplace_back(1001 + 2 * k, stringf("%s%d", fit ? "tau" : "peak", k + 1));
        peakTable.columns.emplace_back(1002 + 2 * k, !fit ? stringf("base%d", k + 1)
                                                         : p.fitKind == 1 ? stringf("tau(2)%d", k + 1) : "-");
    }
    // The callbacks collect the sweeps anew on each call, so the rows follow the selection. Row
    // count and cells must use the same list, or a row would show another sweep's values.
    peakTable.rowCount = [this] {
        std::vector<SweepParam> rows;
        collectSweeps(rows, nullptr);
        return int(rows.size());
    };
    peakTable.cell = [this](int row, int column) {
        std::vector<SweepParam> rows;
        collectSweeps(rows, nullptr);
        return row >= 0 && row < int(rows.size()) ? peakTableCell(rows[std::size_t(row)], column) : std::string();
    };
    peakTable.text = [this] { return peakTableText(); };
    // The panel is given the address of a member whose callbacks hold this, so the table is usable
    // only while the window exists.
    d.showTable(&peakTable);
}
