// The focus control window of a camera dialog: the focus drive's target, the
// z stack of snaps and recordings, and the depth-dependent exposure
// adjustment E(z) = beta exp(z / lambda) + alpha whose parameters live in the
// preferences. The autofocus panel's controls (100-199) go to the autofocus.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "acquisition/camera/BioImageDialog.h"
#include "devices/FocusDrive.h"
#include "devices/toolWindows.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"

BioImageDialog::FocusControl::FocusControl(BioImageDialog* o)
    : owner(o), owner2(o), self(this), fullImage(&o->fullImage), liveSequence(&o->liveSequence)
{
}

BioImageDialog::FocusControl::~FocusControl()
{
    // The job queued by idle() holds this object's address and clears the flag as its last step,
    // so the object has to outlive it.
    while (readingPosition)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace {

// Reading has a side effect: a key that holds nothing yet is stored as 0, so even the const
// exposureCurve() can write to the preferences.
double prefNumber(const char* key)
{
    Pref p{kv::Value(key)};
    const kv::Value v = p.value();
    if (v.isNull()) {
        p.setValue(kv::Value(0.0));
        return 0;
    }
    return v.doubleValue();
}

void setPrefNumber(const char* key, double v)
{
    Pref(kv::Value(key)).setValue(kv::Value(v));
}

// The drive's range in displayed units (lower, upper).
std::pair<double, double> displayedRange(const FocusDrive& d)
{
    // The displayed scale may run against the device's, which would swap the ends. If device 0 to
    // 100 shows as 0 to -100, the result is (-100, 0), the order std::clamp needs.
    const double a = d.userFromDevice(d.minValue()), b = d.userFromDevice(d.maxValue());
    return {std::min(a, b), std::max(a, b)};
}

kv::host::View* control(windowT& w, long tag)
{
    kv::host::View* content = w.contentView();
    return content ? content->viewWithTag(tag) : nullptr;
}

std::string controlText(windowT& w, long tag)
{
    kv::host::View* v = control(w, tag);
    return v && kv::host::dialogHost() ? kv::host::dialogHost()->stringValue(v) : std::string();
}

// A typed number, or the old value when the field holds none.
double typedNumber(windowT& w, long tag, double old)
{
    const std::string t = controlText(w, tag);
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // strtod takes the leading number, so "12 um" gives 12. "abc" leaves end at the start of the
    // text, and "inf" or "nan" fails the finite test; both keep the old value.
    return end != t.c_str() && std::isfinite(v) ? v : old;
}

// The curve's parameter each of the fields 53-55 holds.
const char* curveParameterOf(long tag)
{
    switch (tag) {
    case 53: return "FocusControlExposeAdjustAlpha";
    case 54: return "FocusControlExposeAdjustBeta";
    case 55: return "FocusControlExposeAdjustLambda";
    default: return nullptr;
    }
}

} // namespace

std::function<windowControllerT*()>& BioImageDialog::FocusControl::makeController()
{
    // One slot shared by all focus controls, returned by reference so that it can be filled from
    // outside. The plot slot below works the same way and is tested for emptiness before it is
    // called.
    static std::function<windowControllerT*()> f;
    return f;
}

std::function<void(BioImageDialog::FocusControl&)>& BioImageDialog::FocusControl::redrawExposurePlot()
{
    static std::function<void(FocusControl&)> f;
    return f;
}

std::string BioImageDialog::FocusControl::focusControlTitle() const
{
    return owner->unit == 0 ? std::string("focus control") : stringf("focus control %d", int(owner->unit) + 1);
}

int BioImageDialog::FocusControl::openFocusControlWindow()
{
    if (int st = openToolWindow(*this, "FocusControlDialog", makeController(), focusControlTitle().c_str()))
        return st;
    // Runs at the first successful open only, so closing and reopening the window keeps the
    // values. The flag also gates prepareZStack(): until the window has been opened once, no stack
    // is taken.
    if (!loaded) {
        loaded = true;
        const kv::Value step = Pref(kv::Value("BioImageDialog_FocusControl_interval")).value();
        if (step.isNumber() && step.doubleValue() > 0.001)
            zStep = step.doubleValue();
        if (FocusDrive* d = focusDrive())
            target = d->userFromDevice(d->currentValue);
        // Has to follow the reading of the stored step, which the count is derived from.
        planeCountField = planeCountFromFields();
    }
    showFields();
    updateFocusControls();
    return 0;
}

int BioImageDialog::FocusControl::message(messageT* m)
{
    return answerWindowMenuEntry(*this, m) ? 0 : windowT::message(m);
}

// Copies the window into the members that applyCommand() and prepareZStack() work from. Without a
// controller the members keep their values. Depths are taken as typed here; they are limited to
// the drive's range where they are used for a stack.
void BioImageDialog::FocusControl::readFields()
{
    if (!hasController())
        return;
    target = typedNumber(*this, 3, target);
    zStart = typedNumber(*this, 5, zStart);
    zEnd = typedNumber(*this, 7, zEnd);
    // The clamp comes before the narrowing, so a huge typed number becomes 1000000 instead of
    // overflowing the 32-bit count.
    planeCountField = std::int32_t(std::clamp(typedNumber(*this, 9, planeCountField), 1.0, 1e6));
    zStep = typedNumber(*this, 11, zStep);
    snapTakesStack = isItemChecked(20);
    recordingTakesStack = isItemChecked(21);
    driveRunsStack = isItemChecked(30);
    driveCommand = controlText(*this, 31);
    driveSettingValue = itemDoubleValue(34);
    indexedSettingValue = itemDoubleValue(40);
}

void BioImageDialog::FocusControl::showFields()
{
    if (!hasController())
        return;
    setItemText(3, "%g", target);
    setItemText(5, "%g", zStart);
    setItemText(7, "%g", zEnd);
    setItemText(9, "%d", int(planeCountField));
    setItemText(11, "%g", zStep);
    setItemInteger(20, snapTakesStack);
    setItemInteger(21, recordingTakesStack);
    setItemInteger(30, driveRunsStack);
    setItemString(31, driveCommand);
    // These three fields mirror the preferences, not members. A typed value that has not been
    // stored before this call is overwritten, which is why doCommand() stores it first.
    for (long tag : {53L, 54L, 55L})
        setItemText(tag, "%g", prefNumber(curveParameterOf(tag)));
    if (redrawExposurePlot())
        redrawExposurePlot()(*this);
}

std::vector<double> BioImageDialog::FocusControl::exposureCurve(int n) const
{
    std::vector<double> y(std::size_t(std::max(n, 0)));
    const double beta = prefNumber("FocusControlExposeAdjustBeta"), alpha = prefNumber("FocusControlExposeAdjustAlpha");
    const double lambda = prefNumber("FocusControlExposeAdjustLambda");
    for (int i = 0; i < n; ++i) {
        // Both ends are sampled: with n = 5 over 0 to 8 the depths are 0, 2, 4, 6 and 8. A single
        // sample sits at zStart, which avoids dividing by n - 1 = 0.
        const double z = n > 1 ? zStart + double(i) * (zEnd - zStart) / double(n - 1) : zStart;
        y[std::size_t(i)] = beta * std::exp(z / lambda) + alpha;
    }
    return y;
}

// Counts the planes at both ends: 0 to 10 in steps of 3 gives floor(3.33) + 1 = 4. Direction does
// not matter, equal ends give 1, and the lower limit on the step keeps a zero step out of the
// division.
std::int32_t BioImageDialog::FocusControl::planeCountFromFields() const
{
    const double step = std::max(zStep, 0.001);
    return std::max<std::int32_t>(1, std::int32_t(std::floor(std::fabs(zEnd - zStart) / step)) + 1);
}

// Each of the two images has its own check box, so the address of the image decides which one
// applies. If a condition fails, the image still gets a definite answer: one plane and a step of
// 0, which replaces the setting of an earlier stack.
void BioImageDialog::FocusControl::prepareZStack(BioImage& image)
{
    FocusDrive* d = focusDrive();
    const bool wanted = (&image == static_cast<BioImage*>(fullImage) && snapTakesStack) ||
                        (&image == static_cast<BioImage*>(liveSequence) && recordingTakesStack);
    std::int32_t planes = 1;
    double step = 0;
    if (loaded && d && d->isConnected() && wanted) {
        const auto [lo, hi] = displayedRange(*d);
        zStart = std::clamp(zStart, lo, hi);
        zEnd = std::clamp(zEnd, lo, hi);
        d->stackStart = zStart;
        d->stackEnd = zEnd;
        step = std::max(0.001, zStep);
        d->stackStep = step;
        // Counted afresh after the clamping instead of using the plane count field. With a range
        // of 0 to 100, a typed end of 150 and a step of 10, this gives 11 planes, not 16.
        planes = planeCountFromFields();
        d->runsStack = driveRunsStack;
        d->command = driveCommand;
    }
    image.planeCount = planes;
    image.zStepUm = planes > 1 ? float(step) : 0.0f;
}

double BioImageDialog::FocusControl::exposureAt(double z)
{
    const double lambda = prefNumber("FocusControlExposeAdjustLambda");
    return prefNumber("FocusControlExposeAdjustBeta") * std::exp(z / lambda) + prefNumber("FocusControlExposeAdjustAlpha");
}

// Solves E(z1) = F and E(z2) = T for a fixed alpha: dividing the two equations leaves exp((z2 -
// z1) / lambda) = ratio. With alpha 0, F 10, T 20 and depths 0 to 100, the ratio is 2, lambda is
// about 144.3 and beta is 10. On 256 nothing has been stored.
int BioImageDialog::FocusControl::fitLambda()
{
    const double z1 = zStart, z2 = zEnd, a = prefNumber("FocusControlExposeAdjustAlpha");
    const double F = prefNumber("FocusControlExposeAdjustFrom"), T = prefNumber("FocusControlExposeAdjustTo");
    // No curve passes through two equal values, through the offset itself, or over no depth.
    if (F == T || F == a || T == a || z1 == z2)
        return 256;
    const double ratio = (T - a) / (F - a);
    // Both values must lie on the same side of alpha for the logarithm to exist. The negated test
    // also refuses a NaN.
    if (!(ratio > 0))
        return 256;
    const double lambda = (z2 - z1) / std::log(ratio);
    if (!std::isfinite(lambda) || lambda == 0)
        return 256;
    setPrefNumber("FocusControlExposeAdjustLambda", lambda);
    setPrefNumber("FocusControlExposeAdjustBeta", (F - a) / std::exp(z1 / lambda));
    return 0;
}

// Keeps lambda and fits only the difference between the ends, from which alpha cancels out. With
// lambda 100, depths 0 to 100, F 10 and T 20, beta is about 5.82. At alpha 0 the curve then runs
// from 5.82 to 15.82, so applyCommand() calls recomputeFromTo() next to bring the end values in
// line.
int BioImageDialog::FocusControl::recomputeBeta()
{
    const double z1 = zStart, z2 = zEnd, lambda = prefNumber("FocusControlExposeAdjustLambda");
    const double F = prefNumber("FocusControlExposeAdjustFrom"), T = prefNumber("FocusControlExposeAdjustTo");
    if (F == T || z1 == z2 || lambda == 0)
        return 256;
    const double beta = (F - T) / (std::exp(z1 / lambda) - std::exp(z2 / lambda));
    if (!std::isfinite(beta))
        return 256;
    setPrefNumber("FocusControlExposeAdjustBeta", beta);
    return 0;
}

void BioImageDialog::FocusControl::recomputeFromTo()
{
    const double from = exposureAt(zStart), to = exposureAt(zEnd);
    // Both end values are stored or neither, so the pair stays from one curve.
    if (std::isfinite(from) && std::isfinite(to)) {
        setPrefNumber("FocusControlExposeAdjustFrom", from);
        setPrefNumber("FocusControlExposeAdjustTo", to);
    }
}

// Rescales beta so that the curve passes through the given power at the target depth, leaving
// alpha and lambda alone. Power 30 with alpha 10 at target 0 gives beta 20. The fields are read
// first so that a target just typed counts.
void BioImageDialog::FocusControl::reanchorExposure(double power)
{
    if (loaded)
        readFields();
    const double alpha = prefNumber("FocusControlExposeAdjustAlpha");
    const double lambda = prefNumber("FocusControlExposeAdjustLambda");
    const double beta = (power - alpha) / std::exp(target / lambda);
    if (lambda == 0 || !std::isfinite(beta))
        return;
    setPrefNumber("FocusControlExposeAdjustBeta", beta);
    recomputeFromTo();
    if (loaded)
        showFields();  // the curve's fields and its plot, drawn afresh
}

bool BioImageDialog::FocusControl::doCommand(long tag)
{
    if (owner->state & camState::recording) {
        if (loaded)
            showFields();  // what was typed meanwhile does not count
        return true;       // nothing changes while a recording runs
    }
    FocusDrive* d = focusDrive();
    if (!d)
        return false;
    if (tag >= 100 && tag <= 199)
        return owner->autofocus.doControl(tag);
    if (loaded) {
        readFields();
        // Stored before applyCommand(), which recomputes the end values from the preferences.
        if (const char* key = curveParameterOf(tag); key && hasController())
            setPrefNumber(key, typedNumber(*this, tag, prefNumber(key)));
    }
    const bool handled = applyCommand(tag);
    if (loaded && handled) {
        showFields();
        updateFocusControls();
    }
    return handled;
}

// Expects a connected or disconnected drive but not a null one; doCommand() has checked that.
// Returning true makes doCommand() redraw the fields, so corrected values replace the typed ones.
bool BioImageDialog::FocusControl::applyCommand(long tag)
{
    FocusDrive* d = focusDrive();
    const auto [lo, hi] = displayedRange(*d);
    switch (tag) {
    case 1:
        if (d->isConnected())
            d->disconnect();
        else
            d->connect();
        return true;
    case 3: {
        if (target == d->userFromDevice(d->currentValue))
            return true;
        sendTarget(*d, target);
        return true;
    }
    // All four tags share one path, and its order matters: clamp the depths, count the planes,
    // refit beta, then derive the end values from it. If the refit is refused, beta stays and the
    // end values follow the old curve at the new depths.
    case 5:
    case 7:
    case 32:
    case 33:
        if (tag == 32)
            zStart = target;
        if (tag == 33)
            zEnd = target;
        zStart = std::clamp(zStart, lo, hi);
        zEnd = std::clamp(zEnd, lo, hi);
        planeCountField = planeCountFromFields();
        recomputeBeta();
        recomputeFromTo();
        return true;
    case 9:
        // The reverse of planeCountFromFields(): 5 planes over 0 to 10 give a step of 2.5. A
        // single plane has no spacing, so the step is left as it is.
        if (planeCountField > 1)
            zStep = std::fabs(zEnd - zStart) / double(planeCountField - 1);
        return true;
    case 11:
        if (zStep <= 0.001)
            zStep = 0.1;
        setPrefNumber("BioImageDialog_FocusControl_interval", zStep);
        planeCountField = planeCountFromFields();
        return true;
    case 34:
        d->applySetting(driveSettingValue);
        return true;
    case 40:
        d->applyIndexedSetting(0, indexedSettingValue);
        return true;
    case 51:
    case 52:
        fitLambda();
        return true;
    case 53:
    case 54:
    case 55:
        recomputeFromTo();
        return true;
    default:
        return false;
    }
}

// A connected drive is moved through its cue, so the call does not wait for the motion. Without a
// connection only the stored position changes. The full image is told in both cases.
void BioImageDialog::FocusControl::sendTarget(FocusDrive& d, double user)
{
    const float v = d.deviceFromUser(user);
    if (d.isConnected())
        d.valueCue.post(v, [drive = &d](float x) { drive->moveTo(x, 0, true); });
    else
        d.currentValue = v;
    messageT m;
    m.code = 31296;
    fullImage->message(&m);
}

void BioImageDialog::FocusControl::arduinoWheel(int delta)
{
    FocusDrive* d = focusDrive();
    if (!d || delta == 0)
        return;
    // While a move is running the drive's position lags behind the wheel, so steps add up from the
    // last target. From 100, three quick steps of 5 aim at 105, 110 and 115.
    const double from = d->valueCue.executing() ? lastWheelTarget : d->userFromDevice(d->currentValue);
    lastWheelTarget = from + delta;
    target = lastWheelTarget;
    sendTarget(*d, target);
    if (loaded)
        showFields();
}

void BioImageDialog::FocusControl::idle()
{
    FocusDrive* d = focusDrive();
    if (!d || !d->isConnected())
        return;
    d->refreshState();
    const std::uint16_t w = owner->state;
    const bool liveView = (w & camState::liveLoop) && (w & (camState::busy | camState::focusing));
    // The drive is read when the dialog is idle, or during a live view if the drive allows it.
    // Other activity keeps its line free.
    if (w != 0 && !(liveView && d->readableDuringLiveView()))
        return;
    // A drive on a serial line may take its time to answer: the main thread
    // does not wait for it.
    if (readingPosition.exchange(true))
        return;
    kv::dispatch::globalAsync([this, d] {
        {
            // A drive that is locked by someone else is skipped until a later idle call instead of
            // being waited for.
            std::unique_lock<std::recursive_mutex> l(d->lockObject(), std::try_to_lock);
            // Starts as true, so if the query leaves it untouched the position is not read.
            bool moving = true;
            if (l.owns_lock())
                d->isBusy(moving);
            if (l.owns_lock() && !moving)
                AutofocusT::readFocusPosition();
        }
        // Comes after the inner scope has released the drive's lock, because the destructor may
        // finish as soon as this is cleared.
        readingPosition = false;
    });
}

void BioImageDialog::FocusControl::updateFocusControls()
{
    if (loaded && hasController()) {
        FocusDrive* d = focusDrive();
        setItemInteger(1, d && d->isConnected());
        const bool canStack = d && d->canRunStack;
        if (kv::host::View* v = control(*this, 30))
            v->setEnabled(canStack);
        if (kv::host::View* v = control(*this, 31))
            v->setHidden(!canStack);
    }
    // Outside the condition on purpose: the autofocus panel is refreshed even when this window has
    // not been opened.
    owner->autofocus.updatePanel();
}
