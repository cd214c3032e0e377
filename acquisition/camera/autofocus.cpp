// The autofocus of a camera dialog: the microscope's ZDC unit, or a search
// that steps the focus drive through six positions around the current one,
// measures the contrast of one full-frame image at each, and narrows the
// range around the sharpest until it is smaller than the allowed minimum. The
// found plane is moved by the focus offset the user measured.
#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <vector>

#include "acquisition/camera/BioImageDialog.h"
#include "devices/DeviceClock.h"
#include "devices/FocusDrive.h"
#include "devices/MicroscopeFrame.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/cstring.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"

BioImageDialog::AutofocusT::AutofocusT(BioImageDialog* o)
    : owner(o), window(&o->focusControl), camera(&o->fullImage), timeLapseImage(&o->liveSequence)
{
}

namespace {

void onMain(const std::function<void()>& job)
{
    if (kv::dispatch::isMainThread())
        job();
    else
        kv::dispatch::async(job);
}

double focusUserPosition(DeviceElement& d)
{
    std::lock_guard<std::recursive_mutex> g(d.lockObject());
    const double v = d.currentValue;
    if (FocusDrive* f = dynamic_cast<FocusDrive*>(&d))
        return f->userFromDevice(v);
    return v;
}

} // namespace

double BioImageDialog::AutofocusT::readFocusPosition()
{
    DeviceElement* d = deviceGlobals::focusDevice;
    const double p = d && d->isConnected() ? focusUserPosition(*d) : std::numeric_limits<double>::quiet_NaN();
    const kv::Value stored = std::isfinite(p) ? kv::Value(p) : kv::Value("---");
    onMain([stored] { UserDefault(kv::Value("microscopeControl_focusPos")).setValue(stored); });
    return p;
}

int BioImageDialog::AutofocusT::moveFocus(double user)
{
    DeviceElement* d = deviceGlobals::focusDevice;
    if (!d)
        return 270;
    const FocusDrive* f = dynamic_cast<FocusDrive*>(d);
    return d->moveTo(f ? f->deviceFromUser(user) : float(user), 0, true);
}

int BioImageDialog::AutofocusT::prepare()
{
    if (setupDone)
        return 0;
    if (!deviceGlobals::focusDevice)
        return 270;
    MicroscopeController* m = deviceGlobals::microscope;
    zdcAvailable = m && m->isAvailable() && m->unitStatus(2) == 0 && m->isConnected() && m->zdcPresent;
    setupDone = true;
    const kv::Value stored = Pref(kv::Value("Autofocus_method")).value();
    method = stored.isNull() ? 2 - (zdcAvailable ? 1 : 0) : long(stored.doubleValue());
    if (method == 1 && !zdcAvailable) {
        method = 2;
        onMain([] { Pref(kv::Value("Autofocus_method")).setValue(kv::Value(2)); });
    }
    needsOffset = true;
    return 0;
}

BioImageDialog::AutofocusT::PanelHooks& BioImageDialog::AutofocusT::hooks()
{
    static PanelHooks h;
    return h;
}

void BioImageDialog::AutofocusT::enableBox(bool on)
{
    if (!window || !window->hasController())
        return;
    kv::host::View* content = window->contentView();
    for (long tag = 102; content && tag <= 111; ++tag)
        if (kv::host::View* v = content->viewWithTag(tag))
            v->setEnabled(on);
}

void BioImageDialog::AutofocusT::showStatus(const std::string& text, bool red)
{
    statusText = text;
    statusRed = red;
    if (!window || !window->hasController())
        return;
    if (kv::host::View* v = window->setItemString(101, text); v && kv::host::dialogHost())
        kv::host::dialogHost()->setTextColor(v, red ? 1 : 0, 0, red ? 0 : 1, 1);
}

int BioImageDialog::AutofocusT::run(bool measureOffset, bool wait)
{
    const bool setOffset = measureOffset || needsOffset;
    onMain([this] {
        enableBox(false);
        showStatus("Seeking..", false);
    });
    runningNow = true;
    auto done = std::make_shared<kv::dispatch::Semaphore>(0);
    kv::dispatch::globalAsync([this, setOffset, done] {
        const int st = runBody(setOffset);
        // A run that failed for want of a device names it; another failure shows its code.
        std::string said = st == 0 ? "Autofocused" : missingDevice();
        if (said.empty()) {
            char b[32];
            std::snprintf(b, sizeof b, "error: %ld", long(st));
            said = b;
        }
        lastStatus = st;
        runningNow = false;
        // The panel's update is queued before the waiting caller wakes, so that
        // the caller's next turn of the main queue finds it.
        onMain([this, st, said] {
            enableBox(true);
            updatePanel();
            showStatus(said, st != 0);
        });
        done->signal();
    });
    if (!wait)
        return 0;
    done->wait();
    return lastStatus;
}

std::string BioImageDialog::AutofocusT::missingDevice() const
{
    const DeviceElement* d = deviceGlobals::focusDevice;
    if (!d || !d->isConnected())
        return "The autofocus needs a focus drive, and none is connected.";
    return {};
}

int BioImageDialog::AutofocusT::runBody(bool setOffset)
{
    int st = prepare();
    double before = 0;
    if (st == 0 && setOffset)
        before = readFocusPosition();
    if (st == 0 && !setOffset)
        st = moveFocus(readFocusPosition() - offsetUm);
    if (st == 0)
        st = method == 1 ? zdcChain() : softwareSearch();
    needsOffset = st != 0;
    if (setOffset)
        offsetUm = st == 0 ? before - readFocusPosition() : 0;
    if (st == 0)
        st = moveFocus(readFocusPosition() + offsetUm);
    return st;
}

int BioImageDialog::AutofocusT::queryZdcPosition()
{
    MicroscopeController* m = deviceGlobals::microscope;
    if (!m || !m->isConnected())
        return 0;
    cstring reply;
    if (m->query("POS", reply, 2) != 0 || !reply.text() || !reply.text()[0])
        return 0;
    return int(std::strtol(reply.text(), nullptr, 10));
}

int BioImageDialog::AutofocusT::zdcChain()
{
    MicroscopeController* m = deviceGlobals::microscope;
    if (!m)
        return 270;
    auto send = [m](const char* name, long arg) {
        char a[32];
        std::snprintf(a, sizeof a, "%ld", arg);
        return m->command(name, a, 2, nullptr);
    };
    if (needsOffset) {
        const long p = queryZdcPosition();
        const long up = long(Pref(kv::Value("Autofocus_ZDC_upwardSearchRangeUm"), kv::Value(100)).value().doubleValue());
        const long down =
            long(Pref(kv::Value("Autofocus_ZDC_downwardSearchRangeUm"), kv::Value(300)).value().doubleValue());
        const kv::Value tbl = UserDefault(kv::Value("OlympusZDCAFTBL")).value();
        const long table = tbl.isNull() ? 19 : long(tbl.doubleValue());
        for (auto [name, arg] : {std::pair<const char*, long>{"NEARLMT", m->zdcNearLimit}, {"FARLMT", m->zdcFarLimit},
                                 {"AFNLMT", p + 100 * up}, {"AFFLMT", p - 100 * down}, {"AFTBL", table}})
            if (int st = send(name, arg))
                return st;
    }
    return m->command("AF", "SHOT", 2, nullptr);
}

int BioImageDialog::AutofocusT::measureFrame(double* measure)
{
    FullImageT& c = *camera;
    int st = c.startAcquisition(false, 1.0f);
    if (st)
        return st;
    const double unitMs = c.timeUnitMs() > 0 ? c.timeUnitMs() : 1.0;
    st = c.deviceExpose(0, 0);
    if (st == 0)
        st = c.waitForFrame(unitMs * double(c.exposureTicks) * 3.0 + c.readoutAllowanceMs());
    if (st == 0) {
        std::lock_guard<std::mutex> g(c.transferLock);
        st = c.deviceReadFrame(0, 0);
    }
    if (st) {
        c.deviceAbort();
        c.running = false;
        return st;
    }
    c.stopAcquisition();
    if (measure) {
        *measure = frameMeasure();
        ++framesMeasured;
    }
    return 0;
}

namespace {

// Sums of one row: exact in 64-bit integers for pixels of up to 16 bits, in
// double otherwise.
template <class T>
using RowSum = std::conditional_t<(std::is_integral_v<T> && sizeof(T) <= 2), std::int64_t, double>;

// Rows of a block on every core; the per-row results are added in row order,
// so the measure does not depend on how the rows were shared out.
template <class T, class Row>
void rowsInParallel(int h, std::vector<double>& out, Row&& row)
{
    out.assign(std::size_t(h), 0.0);
    kv::dispatch::parallelFor(std::size_t(h), [&](std::size_t y) { out[y] = row(int(y)); });
}

} // namespace

template <class T>
double BioImageDialog::AutofocusT::focusMeasure(const T* p, int width, int height) const
{
    int x0 = 0, y0 = 0, w = width, h = height;
    if (region == 2) {
        x0 = width / 3;
        y0 = height / 3;
        w = width / 3;
        h = height / 3;
    }
    using S = RowSum<T>;
    if (method == 2) {
        std::vector<double> sums, squares;
        sums.assign(std::size_t(std::max(h, 0)), 0.0);
        squares.assign(std::size_t(std::max(h, 0)), 0.0);
        kv::dispatch::parallelFor(std::size_t(std::max(h, 0)), [&](std::size_t r) {
            const T* row = p + std::int64_t(y0 + std::int64_t(r)) * width + x0;
            S s = 0, q = 0;
            for (int x = 0; x < w; ++x) {
                const S v = S(row[x]);
                s += v;
                q += v * v;
            }
            sums[r] = double(s);
            squares[r] = double(q);
        });
        double s = 0, q = 0;
        for (int r = 0; r < h; ++r) {
            s += sums[std::size_t(r)];
            q += squares[std::size_t(r)];
        }
        const double k = 1.0 / double(std::int64_t(w) * h);
        const double variance = (q - s * s * k) * k, mean = s * k;
        return variance / (mean * mean);
    }
    if (method == 3) {
        if (w < 3)
            return 0;
        std::vector<double> rows;
        rowsInParallel<T>(std::max(h, 0), rows, [&](int r) {
            const T* row = p + std::int64_t(y0 + r) * width + x0;
            S a = 0, b = 0;
            for (int x = 0; x <= w - 3; ++x) {
                a += S(row[x]) * S(row[x + 1]);
                b += S(row[x]) * S(row[x + 2]);
            }
            return double(a) - double(b);
        });
        double total = 0;
        for (double v : rows)
            total += v;
        return total;
    }
    return 0;
}

double BioImageDialog::AutofocusT::frameMeasure()
{
    FullImageT& c = *camera;
    const void* p = c.frameData(0, 0, 0, 0);
    const rectT<int> r = c.subRect(0);
    if (!p || r.s.x <= 0 || r.s.y <= 0)
        return 0;
    const int w = r.s.x, h = r.s.y;
    switch (c.pixelType_()) {
    case 1: return focusMeasure(static_cast<const std::uint8_t*>(p), w, h);
    case 3: return focusMeasure(static_cast<const std::int16_t*>(p), w, h);
    case 6: return focusMeasure(static_cast<const float*>(p), w, h);
    case 7: return focusMeasure(static_cast<const std::int8_t*>(p), w, h);
    case 8: return focusMeasure(static_cast<const std::int32_t*>(p), w, h);
    case 2:
    case 4:
    case 5: return focusMeasure(static_cast<const std::uint16_t*>(p), w, h);
    default: return 0;
    }
}

template double BioImageDialog::AutofocusT::focusMeasure(const std::uint16_t*, int, int) const;
template double BioImageDialog::AutofocusT::focusMeasure(const std::uint8_t*, int, int) const;
template double BioImageDialog::AutofocusT::focusMeasure(const float*, int, int) const;

int BioImageDialog::AutofocusT::softwareSearch()
{
    FullImageT& c = *camera;
    const double unitMs = c.timeUnitMs() > 0 ? c.timeUnitMs() : 1.0;
    c.setExposureTicks(std::max<std::int64_t>(1, std::int64_t(double(c.exposureMs[0]) / unitMs)));
    if (c.hasNoData())
        if (int st = c.allocateFrameBuffer())
            return st;
    if (FilterDrive* d = deviceGlobals::filterDrive)
        d->selectFilter(nullptr, 1, true);
    framesMeasured = 0;
    double center = readFocusPosition();
    double half = startRangeUm;
    int st = 0;
    while (st == 0 && half > minRangeUm) {
        const double start = center - half;
        const double span = (center + half) - start;
        double m[6] = {0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 6 && st == 0; ++i) {
            st = moveFocus(double(float(double(i) * span / 5.0 + start)));
            if (st == 0)
                st = measureFrame(&m[i]);
            readFocusPosition();
        }
        if (st)
            break;
        int best = 0;
        double top = 0;
        for (int i = 0; i < 6; ++i)
            if (m[i] > top) {  // NaN never compares greater
                top = m[i];
                best = i;
            }
        center = start + span * double(best) / 5.0;
        half *= 0.25;
    }
    if (st == 0) {
        st = moveFocus(center);
        if (st == 0)
            st = measureFrame(nullptr);
    }
    readFocusPosition();
    if (FilterDrive* d = deviceGlobals::filterDrive)
        d->selectFilter(nullptr, 0, false);
    return st;
}

void BioImageDialog::AutofocusT::updatePanel()
{
    if (prepare() != 0 || !window || !window->hasController())
        return;
    if (needsOffset)
        showStatus("", false);
    kv::host::View* content = window->contentView();
    auto enable = [content](long tag, bool on) {
        if (kv::host::View* v = content ? content->viewWithTag(tag) : nullptr)
            v->setEnabled(on);
    };
    // A software search takes frames of the camera: not while it acquires.
    const bool cameraFree = method == 1 || owner->state == 0;
    enable(102, cameraFree);
    enable(104, cameraFree && !needsOffset);
    enable(103, offsetUm != 0);
    window->setItemInteger(106, snapAutofocus);
    window->setItemInteger(107, timeLapseImage->periodicAutofocus);
    window->setItemText(108, "%d", int(timeLapseImage->autofocusIntervalSec));
    if (hooks().showMethods)
        hooks().showMethods(*this);
}

bool BioImageDialog::AutofocusT::doControl(long tag)
{
    switch (tag) {
    case 102: run(true, false); return true;
    case 103: offsetUm = 0; updatePanel(); return true;
    case 104: run(false, false); return true;
    case 105: configure(); return true;
    // The check boxes' state once a window shows them (a click has already turned it).
    case 106:
        snapAutofocus = window && window->hasController() ? window->isItemChecked(106) : !snapAutofocus;
        return true;
    case 107:
        timeLapseImage->periodicAutofocus = window && window->hasController() ? window->isItemChecked(107)
                                                                              : !timeLapseImage->periodicAutofocus;
        return true;
    case 108:
        if (window)
            timeLapseImage->autofocusIntervalSec = std::int32_t(window->itemDoubleValue(108));
        return true;
    case 111: openHelpPage("imaging.html#autofocus"); return true;
    default: break;
    }
    if (tag == 110 || (tag >= 1 && tag <= 3)) {
        long chosen = tag;
        if (tag == 110)
            chosen = hooks().chosenMethod ? hooks().chosenMethod(*this)
                                          : (window ? long(window->itemDoubleValue(110)) : method);
        if (chosen != method && chosen >= 1 && chosen <= 3) {
            method = chosen;
            Pref(kv::Value("Autofocus_method")).setValue(kv::Value(std::int64_t(chosen)));
            offsetUm = 0;
            needsOffset = true;
            updatePanel();
        }
        return true;
    }
    return false;
}

int BioImageDialog::AutofocusT::configure()
{
    prepare();
    if (!hooks().configDialog)
        return 270;
    return hooks().configDialog(*this, method == 1);
}

const std::vector<std::pair<const char*, int>>& BioImageDialog::AutofocusT::zdcObjectives()
{
    static const std::vector<std::pair<const char*, int>> t = {
        {"LCPLFL 20X", 75},      {"LCPLFL 40X", 76},     {"LCPLFL 60X", 79},      {"LUCPLFL 40X", 78},
        {"PLAPO 100X O", 31},    {"PLAPO 40X WLSM", 60}, {"PLAPO 60X O", 30},     {"PLAPO 60X OLSM", 62},
        {"SLCPLFL 40X", 77},     {"UAPO 20X", 45},       {"UAPO 40X", 47},        {"UAPO 40X OI", 49},
        {"UAPO 40X W", 48},      {"UPLAPO 100X OI", 43}, {"UPLAPO 20X", 36},      {"UPLAPO 40X OI", 39},
        {"UPLAPO 60X", 40},      {"UPLAPO 60X W", 41},   {"UPLAPO 60X W/IR", 42}, {"UPLFL 100X O", 58},
        {"UPLFL 20X", 55},       {"UPLFL 40X", 56},      {"UPLFL 40X O", 71},     {"UPLFL 60X OI", 57},
        {"PLAPO 60X OTIRFM", 70}, {"PLAPON 60X O", 30},  {"UPLSAPO 20X", 36},     {"UPLSAPO 30X S", 40},
        {"UPLSAPO 40X", 47},     {"UPLSAPO 40X 2", 47},  {"UPLSAPO 60X O", 30},   {"UPLSAPO 60X S", 41},
        {"UPLSAPO 60X W", 41},   {"UPLSAPO 100X O", 43}, {"UPLFLN 20X", 55},      {"UPLFLN 40X", 56},
        {"UPLFLN 60X", 40},      {"UPLFLN 60X OI", 57},  {"UPLFLN 100X O", 58},   {"UPLFLN 100X OI", 58},
        {"LUCPLFLN 20X", 75},    {"LUCPLFLN 40X", 76},   {"LUCPLFLN 60X", 79},
    };
    return t;
}
