/*
 * Opens records and raw pulse data in windows that are themselves the record, and finds the window
 * that shows a given data id. The openers share one path: they create the object, point it at a
 * file, read into it, and on failure clear deleteOnClose and delete it at once. After a successful
 * read the window looks after its own lifetime, and close() either queues its deletion or hides
 * it. Message 31060 is broadcast after a pulse file is read and 31061 when a window is destroyed.
 */
#include "ad/AdDialogOffline.h"

#include <cctype>
#include <cstring>

#include "ad/AdMeta.h"
#include "ad/AdPulseRaw.h"
#include "foundation/stringf.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/status.h"

// Also runs for a window whose read failed and which was never shown. The message carries only its
// code, and the parts of a derived class are already destroyed when it goes out.
AdDialogOffline::~AdDialogOffline()
{
    messageT m;
    m.code = 31061;
    broadcastMessageRecord(&m);
}

AdDialogOffline* AdDialogOffline::openItem(const std::string& path, std::int64_t position, int& status)
{
    auto* w = new AdDialogOffline(true, true);
    w->setFilePath(path);
    int st;
    // The position travels in fpos, so it must be set before showRecord(1, ...). A negative
    // position leaves fpos alone and passes 0 instead.
    if (position >= 0) {
        w->fpos = position;
        st = w->showRecord(1, 0, false);
    } else {
        st = w->showRecord(0, 0, false);
    }
    if (st == 0 && w->hasController()) {
        w->setVisible(true);
        if (attachDrawerBrowser())
            attachDrawerBrowser()(*w);
    }
    // A successful read without a controller counts as an error too, so a returned window has a
    // controller.
    status = st != 0 ? st : (w->hasController() ? 0 : kStatusError);
    if (status != 0) {
        // Were the flag still set, a close() reached on the way out would queue a second delete of
        // the same object.
        w->deleteOnClose = false;
        delete w;
        return nullptr;
    }
    return w;
}

// The delete is queued because callers further up the stack may still be using this object. A
// pointer kept from openItem() dangles once the queued block has run.
void AdDialogOffline::close()
{
    if (deleteOnClose) {
        windowT::close();
        kv::dispatch::async([this] { delete this; });
    } else {
        setVisible(false);
    }
}

void AdDialogOffline::requestClose()
{
    close();
}

int AdDialogOffline::message(messageT* m)
{
    // A window that is not listed answers here, with a zero result, instead of letting AdDialog
    // report it.
    if (m && m->code == 30065 && !isListed) {
        if (m->resultPtr)
            *m->resultPtr = 0;
        return kStatusNotSupported;
    }
    if (m && m->code == msgMenuQuery && m->param1 == 30043)
        return isRecordCurrent() ? 0 : 1;
    if (m && m->code == 30043)
        return int(failureWithMessage(duplicate()));  // a record that cannot be read again says so
    return AdDialog::message(m);
}

int AdDialogOffline::duplicate()
{
    // Must precede the read below: the copy takes only file and position from this window and the
    // rest from the file, so a header change reaches it only if it is already written there.
    saveBackHeader(false);
    auto* w = new AdDialogOffline(true, true);
    w->setFile(datafile);
    w->fpos = fpos;
    if (const int st = w->showRecord(1, 0, false)) {
        w->deleteOnClose = false;
        delete w;
        return st;
    }
    if (hasController() && w->hasController()) {
        const windowRect r = contentRectTopLeft();
        // A rectangle may have a negative size, its origin then being the far edge: origin 300
        // with width -200 has its left edge at 100, and the copy goes to 120.
        w->moveTo((r.s.x < 0 ? r.o.x + r.s.x : r.o.x) + 20, (r.s.y < 0 ? r.o.y + r.s.y : r.o.y) + 20);
        w->setVisible(true);
    }
    return 0;
}

namespace {

std::string upper(std::string s)
{
    // toupper is undefined for a negative char other than EOF, hence the cast.
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Tries the open record windows first, by their own id and then by a search of their file, and
// after them the record store windows. With load set, a window whose file holds the record is
// moved to it, so it stops showing its former one.
AdDialogOffline* AdDialogOffline::findByDataID(const std::string& wanted, bool load)
{
    const std::string id = wanted.substr(0, std::min<std::size_t>(wanted.size(), dataIdLength));
    if (id.empty())
        return nullptr;
    // "AB120007" has the series prefix "AB12". An id of four characters or fewer has an empty
    // prefix, which lets every window through to the checks below.
    const std::size_t p = id.size() > 4 ? id.size() - 4 : 0;
    const std::string prefix = upper(id.substr(0, p));
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i) {
        auto* w = dynamic_cast<AdDialogOffline*>(*all.at(i));
        if (!w || !w->hasController())
            continue;
        const std::string own(w->data_id, strnlen(w->data_id, dataIdLength));
        // The series prefix, compared as upper case up to where either text ends.
        const std::string ownPrefix = upper(own.substr(0, std::min(p, own.size())));
        if (ownPrefix != prefix.substr(0, ownPrefix.size()))
            continue;
        if (upper(own) == upper(id))
            return w;
        // The search runs on a separate object, so a miss leaves the window's position and record
        // as they were.
        AdConv probe(w->boardType);
        probe.setFile(w->datafile);
        probe.fpos = w->fpos;
        if (probe.findDataId(id.c_str(), true) != 0)
            continue;
        if (!load)
            return w;
        // Comes before fpos moves, while the window still stands on its old record.
        w->saveBackHeader(false);
        w->fpos = probe.fpos;
        w->header_overwritable = false;
        return w->showRecord(1, 0, false) == 0 ? w : nullptr;
    }
    // Store windows can answer only by opening a new window, so a plain lookup ends here.
    if (!load)
        return nullptr;
    // A record store window of the series opens the record in a window of its own.
    for (std::int64_t i = 0; i < all.count(); ++i) {
        auto* store = dynamic_cast<AdMeta*>(*all.at(i));
        if (!store || !store->hasController() || store->dataFile.path().empty())
            continue;
        const std::string own(store->data_id, strnlen(store->data_id, dataIdLength));
        const std::string ownPrefix = upper(own.substr(0, std::min(p, own.size())));
        if (ownPrefix != prefix.substr(0, ownPrefix.size()))
            continue;
        auto* w = new AdDialogOffline(true, true);
        w->setFile(store->dataFile);
        w->fpos = store->fpos;
        w->header_overwritable = false;
        // If the store already stands on the wanted id, its copied position is right and the file
        // search is skipped. A failure discards the new window and goes on to the next store.
        if ((upper(own) != upper(id) && w->findDataId(id.c_str(), true) != 0) || w->showRecord(1, 0, false) != 0) {
            w->deleteOnClose = false;
            delete w;
            continue;
        }
        if (w->hasController())
            w->setVisible(true);
        return w->isRecordShown() && w->pointsPerChannel() > 0 ? w : nullptr;
    }
    return nullptr;
}

namespace {

std::string leafName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int AdDialogOffline::readPulseRawFile(const std::string& path)
{
    if (!hasController())
        openWindow();
    if (!hasController())
        return kStatusError;
    ElOpFile file(path);
    const std::string name = leafName(path);
    const std::int64_t size = file.fileSize();
    if (size < 0)
        return kStatusError;
    windowT dialog;
    if (dialog.loadNibWindow("PulseRawDataReadDialog") != 0 || !dialog.hasController())
        return kStatusError;
    kv::host::View* content = dialog.contentView();
    kv::host::DialogHost* d = kv::host::dialogHost();
    // A missing control gives null; text() then reads as empty and show() does nothing.
    auto view = [&](long tag) { return content && d ? content->viewWithTag(tag) : nullptr; };
    auto text = [&](long tag) {
        kv::host::View* v = view(tag);
        return v ? d->stringValue(v) : std::string();
    };
    auto show = [&](long tag, const std::string& s) {
        if (kv::host::View* v = view(tag))
            d->setStringValue(v, s);
    };
    // Samples take two bytes, so an odd last byte is not counted: 2001 bytes make 1000 samples.
    PulseRawDialogState s(size / 2, pulseRawRemembered());
    show(20, name);
    show(5, stringf("%.2f", s.gain));
    show(8, stringf("%d", s.intervalUs));
    // What the range fields show, so that only an entry the user changed counts.
    std::string shownStart, shownEnd, shownFirst, shownLast;
    // An unchanged field must not be read back, because its text is rounded: a start of 0.01234 s
    // shows as 0.012. The interval is taken first, so that it is in place before the entries in
    // seconds are handed over.
    auto takeEntries = [&] {
        if (const std::string t = text(8); !t.empty())
            s.setInterval(std::int32_t(std::clamp<long long>(std::atoll(t.c_str()), 0, INT32_MAX)));
        if (const std::string t = text(12); t != shownStart)
            s.enterStartSeconds(std::atof(t.c_str()));
        if (const std::string t = text(14); t != shownEnd)
            s.enterEndSeconds(std::atof(t.c_str()));
        if (const std::string t = text(16); t != shownFirst)
            s.enterFirstPoint(std::atoll(t.c_str()));
        if (const std::string t = text(18); t != shownLast)
            s.enterLastPoint(std::atoll(t.c_str()));
    };
    dialog.setVisible(true);
    // Each round redraws the range from the state before waiting. Tag 1 accepts, 2 and 0 cancel,
    // and other tags just take the entries and go round again.
    for (;;) {
        show(9, s.totalText());
        if (kv::host::View* v = view(10))
            d->setIntegerValue(v, s.readAll ? 1 : 2);
        shownStart = stringf("%.3f", s.startSeconds());
        shownEnd = stringf("%.3f", s.endSeconds());
        shownFirst = stringf("%lld", (long long)s.first);
        shownLast = stringf("%lld", (long long)s.last);
        show(12, shownStart);
        show(14, shownEnd);
        show(16, shownFirst);
        show(18, shownLast);
        const long tag = dialog.modalLoop(false);
        if (tag == 2 || tag == 0) {
            dialog.close();
            return kStatusCancelled;
        }
        if (tag == 10) {
            if (kv::host::View* v = view(10))
                s.setReadAll(d->integerValue(v) == 1);
            continue;
        }
        takeEntries();
        if (tag == 1)
            break;
    }
    // The loop never rewrites field 5, so one reading at the end is enough. Text that is not a
    // number gives 0.
    s.gain = std::atof(text(5).c_str());
    // Remembered before the file is read, so the settings survive a failed read; the range is not
    // kept.
    PulseRawSettings& kept = pulseRawRemembered();
    kept.gain = s.gain;
    kept.intervalUs = s.intervalUs;
    kept.readAll = s.readAll;
    int st = file.openRead();
    if (st == 0)
        st = readPulseRawData(*this, file, name, s.firstToRead(), s.countToRead(), s.gain, s.intervalUs);
    file.close();
    dialog.close();
    if (st != 0)
        return st;
    // Only the last extension goes: "a.b.dat" becomes "a.b", while ".dat" stays whole.
    const std::size_t dot = name.rfind('.');
    if (kv::host::Window* w = window())
        w->setTitle(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
    kv::dispatch::sync([this] { updateWindowControls(true); });
    setVisible(true);
    messageT shown{31060};
    broadcastMessageRecord(&shown);
    return 0;
}

AdDialogOffline* AdDialogOffline::openPulseRaw(const std::string& path, int& status)
{
    auto* w = new AdDialogOffline(true, true);
    // Cancel in the dialog takes the same path as a failure: the new window is deleted and status
    // holds kStatusCancelled.
    status = w->readPulseRawFile(path);
    if (status != 0) {
        w->deleteOnClose = false;
        delete w;
        return nullptr;
    }
    return w;
}
