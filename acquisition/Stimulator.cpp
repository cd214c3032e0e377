/*
 * Turns the texts of the enabled output channels into sample buffers and runs the window that
 * edits them. Edits reach the setters through doCommand: a text edit only marks the outputs as
 * changed, while switching a channel, turning the stimulus on or choosing another preview sweep
 * rebuilds them at once. generate is the centre: it needs live data in the owner's on-line record,
 * takes its sampling from there, allocates, evaluates the channels and then refreshes the
 * controls. Per-channel status values feed the error markers, and the changed flag together with
 * databuf_valid decides whether Apply is enabled. drawSweep relies on the same row order that
 * generate fills: enabled analog outputs first, then one row shared by the digital ones.
 */
#include "acquisition/Stimulator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <new>

#include "ad/AdDialogOffline.h"
#include "ad/AdIgor.h"
#include "ad/AdOnlineSettings.h"
#include "devices/toolWindows.h"
#include "foundation/SlideTextEdit.h"
#include "foundation/alert.h"
#include "foundation/stringf.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/status.h"

namespace {
constexpr int kNoMemory = -108;
kv::host::DialogHost* dh() { return kv::host::dialogHost(); }
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// A parameter field takes its value by dragging only while it holds one plain
// number (a formula stays as typed). It steps in the last decimal place written
// (0.12 by 0.01, 3 by 1) and keeps that many decimals, so what it shows is
// always a number the expressions read (they have no exponent form).
void prepareParamSlide(kv::host::View* field, const std::string& text)
{
    SlideTextEdit* te = slideTextEditOf(field);
    if (!te)
        return;
    te->numbersOnly = true;
    te->isInteger = false;
    te->isLinear = true;
    te->autoStep = false;
    // Counts the digits directly after the first point: "0.12" gives 2, so the step is 0.01 and
    // the format "%.2f". "3" has no point and gives 0, so the step is 1 and the format "%.0f".
    int decimals = 0;
    if (const std::size_t point = text.find('.'); point != std::string::npos)
        while (point + 1 + std::size_t(decimals) < text.size() &&
               std::isdigit(static_cast<unsigned char>(text[point + 1 + std::size_t(decimals)])))
            ++decimals;
    // Beyond six decimals the step stays at 0.000001, so dragging a longer number shows it with
    // six places.
    decimals = std::min(decimals, 6);
    te->step = float(std::pow(10.0, -decimals));
    te->format = stringf("%%.%df", decimals);
}
}  // namespace

// Builds the function that generate hands to the wave context for record references. A null result
// means that no record was found or that it could not be loaded.
StimulatorWaveContext::RecordLookup Stimulator::programRecordLookup()
{
    return [](const std::string& name, bool igor) -> std::shared_ptr<AdConv> {
        if (igor) {
            std::vector<std::string> waves;
            // Without a name, an Igor reference is accepted only when exactly one wave is listed;
            // with none or several the choice would be ambiguous and the lookup gives null.
            if (name.empty()) {
                if (listIgorWaves(waves) != 0)
                    return nullptr;
            } else {
                waves.push_back(name);
            }
            if (waves.size() != 1)
                return nullptr;
            auto record = std::make_shared<AdConv>(7);
            return importIgorWaves(*record, waves) == 0 ? record : nullptr;
        }
        // An open record window keeps its record; the reference only borrows it.
        AdDialogOffline* window = AdDialogOffline::findByDataID(name, true);
        // The shared_ptr is built on an empty owner, so dropping it never deletes the window. In
        // return it does not keep the window alive: the pointer must not be used after the window
        // is gone.
        return window ? std::shared_ptr<AdConv>(std::shared_ptr<AdConv>(), static_cast<AdConv*>(window)) : nullptr;
    };
}

// AdConv is a virtual base, so this constructor has to initialise it itself; an initialiser for it
// in AdDialog is ignored here.
Stimulator::Stimulator(AdOnlineStimulusOwner* o) : AdConv(7), owner(o), recordLookup(programRecordLookup())
{
    duration = 0.2;
    shownTo = 0.2;
    divider = 1;
    for (Channel& ch : channels) {
        ch.scale = mVPerCount();
        ch.offset = 0;
        // In counts, a bottom of -6400 and a span of 12800 reach up to 6400, which leaves room for
        // the highest digital level, 5120 from digitalHigh(3).
        ch.displaySpan = 12800;
        ch.displayBottom = -6400;
    }
    analog[0].unit = {"0,30;.5*sin(.1m),120;0", true};
    analog[1].unit = {"0,10;[[y*(n+1),2*(n+1);0,2*(n+1)],5],3", true};
    analog[2].unit = {"0,20;m/20 - 2,60;0", true};
}

Stimulator::~Stimulator() = default;

// Looks at the text alone, without parsing it. In "cos(c)" the first c has a letter after it and
// is skipped, while the second stands between brackets and counts. Digits are not letters, so "2c"
// counts too.
bool Stimulator::usesSweepNumber(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != 'c' && text[i] != 'C')
            continue;
        const bool before = i > 0 && isLetter(text[i - 1]);
        const bool after = i + 1 < text.size() && isLetter(text[i + 1]);
        if (!before && !after)
            return true;
    }
    return false;
}

bool Stimulator::anyChannelEnabled() const
{
    for (int i = 0; i < 4; ++i)
        if (analog[i].unit.useSw || digital[i].unit.useSw)
            return true;
    return false;
}

// Extends the base allocation with one zero-filled buffer of points samples per enabled digital
// channel. Disabled channels give up their buffer, so drawSweep finds none left from an earlier
// build.
int Stimulator::allocateData()
{
    if (int st = AdConv::allocateData())
        return st;
    try {
        for (StimulatorDoutChannel& d : digital) {
            if (d.unit.useSw) {
                // A negative point count is taken as 0, since converting it to size_t would give a
                // huge size.
                d.buffer.assign(std::size_t(std::max<std::int32_t>(points, 0)), 0);
            } else {
                d.buffer.clear();
                d.buffer.shrink_to_fit();
            }
        }
    } catch (const std::bad_alloc&) {
        // The base samples were already allocated at this point, so they are released as well and
        // no half-built set of outputs remains.
        releaseData();
        return kNoMemory;
    }
    return 0;
}

void Stimulator::releaseData()
{
    AdConv::releaseData();
    for (StimulatorDoutChannel& d : digital) {
        d.buffer.clear();
        d.buffer.shrink_to_fit();
    }
}

int Stimulator::allocateBuffers() { return allocateData(); }

// Rebuilds all outputs for one sweep; a negative number stands for the owner's current sweep
// count. Only missing on-line data or a failed allocation gives a nonzero result. A text that
// fails to evaluate still returns 0 and is reported through its status, its marker and a beep.
int Stimulator::generate(std::int32_t sweep)
{
    AdConv* online = owner && owner->hasLiveController() ? owner->onlineRecord() : nullptr;
    if (!online || online->hasNoData())
        return kStatusError;
    if (sweep < 0)
        sweep = owner->sweepCount();
    // Acquisition stops before anything is resized, because the on-line window plays these buffers
    // while it records.
    if (owner->isAcquiring())
        owner->stopAcquisition();

    // Sampling follows the on-line record.
    const std::int32_t previous = divider;
    // The clamp can leave a divider different from the on-line one; regeneratesEachSweep then
    // answers false.
    divider = std::clamp(online->divider, minDivider(), maxDivider());
    const double interval = samplingInterval();
    // Only whole sampling intervals count: a duration of 0.25 at an interval of 0.1 gives 2
    // points. The result is at least 1, also when the interval is not positive.
    const double n = interval > 0 ? std::trunc(duration / interval) : 1;
    // Written as a negated comparison so that NaN is refused too. The range has to be checked
    // before the cast, as converting a double that does not fit an integer is undefined. On
    // refusal the former divider and point count stay.
    if (!(n < 2147483647.0) || !isValidPointCount(std::int64_t(std::max(1.0, n))))
        divider = previous;
    else
        points = std::int32_t(std::max(1.0, n));

    int count = 0;
    bool anyDigital = false;
    for (int i = 0; i < 4; ++i) {
        count += analog[i].unit.useSw ? 1 : 0;
        anyDigital = anyDigital || digital[i].unit.useSw;
    }
    // All digital outputs share one display row, so two analog and three digital outputs make a
    // count of 3, not 5.
    count += anyDigital ? 1 : 0;
    // With no output enabled there is nothing to evaluate; old samples are dropped and this counts
    // as success.
    if (count == 0) {
        releaseData();
        refreshControls();
        return 0;
    }
    setChannelCount(count);
    setDuration(online->duration + count * samplingInterval());
    if (int st = allocateBuffers())
        return st;
    setLoaded(true);
    variesPerSweep = false;

    // One context serves all channels of this build. The parameter results are read straight after
    // construction, and a failed parameter does not stop the channels from being evaluated; it
    // only keeps the build from counting as successful.
    StimulatorWaveContext ctx(paramText[0], paramText[1], paramText[2], recordLookup);
    bool success = true;
    for (int i = 0; i < 3; ++i) {
        paramStatus[i] = ctx.paramStatus[i];
        success = success && ctx.paramStatus[i] == 0;
    }
    // The clock value is rounded before it is multiplied, so T is an exact multiple of the
    // divider.
    const std::int32_t T = std::int32_t(std::llround(boardClock() * 100000.0)) * divider;

    // j numbers the output and k the row in the record. With analog 0 and 2 enabled, their samples
    // go to rows 0 and 1.
    int k = 0;
    for (int j = 0; j < 4; ++j) {
        AnalogChannel& a = analog[j];
        if (!a.unit.useSw)
            continue;
        std::int16_t* out = rawChannel(k);
        const double scale = 1000.0 / channels[j].scale;
        a.status = ctx.evalChannel(a.unit.cmdStr.c_str(), out, points, T, scale, sweep);
        if (a.status != 0) {
            // A failed text may leave partly written samples, so the row becomes all zero. It
            // still takes its place in the record, which keeps the later rows aligned with
            // drawSweep.
            std::fill(out, out + points, std::int16_t(0));
            success = false;
        } else if (usesSweepNumber(a.unit.cmdStr)) {
            variesPerSweep = true;
        }
        adChannelMinMax(channels[k]);
        ++k;
    }
    for (int j = 0; j < 4; ++j) {
        StimulatorDoutChannel& d = digital[j];
        if (!d.unit.useSw)
            continue;
        d.status = ctx.evalChannel(d.unit.cmdStr.c_str(), d.buffer.data(), points, T, 1.0, sweep);
        if (d.status != 0) {
            std::fill(d.buffer.begin(), d.buffer.end(), std::int16_t(0));
            success = false;
            continue;
        }
        // Any nonzero sample becomes the channel's own level, 3200, 3840, 4480 or 5120 for outputs
        // 0 to 3, which keeps the traces apart on the row they share.
        const std::int16_t high = digitalHigh(j);
        for (std::int16_t& v : d.buffer)
            if (v != 0)
                v = high;
        channels[k].minCount = 0;
        // Levels rise with the index, so the last channel that evaluates leaves the highest one as
        // the maximum of the shared row.
        channels[k].maxCount = high;
        if (usesSweepNumber(d.unit.cmdStr))
            variesPerSweep = true;
    }
    // Tested after both loops, since evaluating any of the channels may set the flag. Such outputs
    // differ between sweeps even when no text uses the sweep number.
    if (ctx.randomUsed)
        variesPerSweep = true;
    // After a failure the changed flag is left alone, so edited texts still count as not applied
    // and the Apply button stays enabled for them.
    if (success)
        changed = false;
    else
        kv::host::beep();
    kv::dispatch::sync([this] { updateWindowControls(true); });
    return 0;
}

void Stimulator::updateWindowControls(bool markDirty)
{
    AdDialog::updateWindowControls(markDirty);
    refreshControls();
}

// A new build for every sweep is worthwhile only if valid samples exist, were built for the
// divider now in use and would come out differently next time. Otherwise the present buffers can
// be played again.
bool Stimulator::regeneratesEachSweep(std::int32_t onlineDivider) const
{
    return stimOn && databuf_valid && divider == onlineDivider && anyChannelEnabled() && variesPerSweep;
}

// Output blocks 0 to 3 hold the analog channels and 4 to 7 the digital ones; fromSettings reads
// them in the same order, so the two must change together.
void Stimulator::toSettings(AdOnlineSettings& s) const
{
    for (int i = 0; i < 4; ++i) {
        analog[i].unit.toBlock(s.outputBlocks[std::size_t(i)].data());
        digital[i].unit.toBlock(s.outputBlocks[std::size_t(4 + i)].data());
    }
    s.stimulatorInUse = stimOn;
    s.paramTexts = paramText;
    const_cast<Stimulator*>(this)->packHeader(s.stimulatorHeader.data());
}

void Stimulator::fromSettings(const AdOnlineSettings& s)
{
    for (int i = 0; i < 4; ++i) {
        analog[i].unit.fromBlock(s.outputBlocks[std::size_t(i)].data());
        digital[i].unit.fromBlock(s.outputBlocks[std::size_t(4 + i)].data());
    }
    stimOn = s.stimulatorInUse;
    paramText = s.paramTexts;
    const bool anyHeader = std::any_of(s.stimulatorHeader.begin(), s.stimulatorHeader.end(),
                                       [](std::uint8_t b) { return b != 0; });
    // A header of zeros only means that none was stored; the record's present parameters are then
    // kept instead of being overwritten.
    if (anyHeader)
        paramsFromRecord(s.stimulatorHeader.data());
    // Loading builds no samples. The texts wait as changed until the next generate.
    changed = true;
}

void Stimulator::setParameterTexts(const std::array<std::string, 3>& texts)
{
    if (texts == paramText)
        return;
    paramText = texts;
    changed = true;
    refreshControls();
}

int Stimulator::apply()
{
    const int st = generate(-1);
    // The on-line record is looked up again so that the alert appears only when its absence is the
    // cause; other errors just go back to the caller.
    AdConv* online = owner && owner->hasLiveController() ? owner->onlineRecord() : nullptr;
    if (st == kStatusError && (!online || online->hasNoData()))
        showAlert(kAlertStyleInformational,
                  "The stimulus is built on the sampling of the on-line A/D window, which is not open: open "
                  "\"on-line Vavedez\" from the Window menu, then apply.");
    return st;
}

void Stimulator::setChannelEnabled(bool dig, int index, bool on)
{
    (dig ? digital[index].unit : analog[index].unit).useSw = on;
    generate(-1);
}

void Stimulator::setChannelText(bool dig, int index, const std::string& text)
{
    StimulatorParamUnitT& u = dig ? digital[index].unit : analog[index].unit;
    // The text is cut to the unit's capacity before the comparison, so entering the same overlong
    // text again does not count as a change.
    const std::string kept = text.substr(0, StimulatorParamUnitT::textCapacity - 1);
    if (kept == u.cmdStr)
        return;
    u.cmdStr = kept;
    changed = true;
    refreshControls();
}

void Stimulator::setParamText(int which, const std::string& text)
{
    if (paramText[std::size_t(which)] == text)
        return;
    paramText[std::size_t(which)] = text;
    changed = true;
    refreshControls();
}

// Turning the stimulus off keeps the samples; turning it on builds them afresh for the owner's
// current sweep.
void Stimulator::setStimOn(bool on)
{
    stimOn = on;
    if (on)
        generate(-1);
}

void Stimulator::setPreviewSweep(std::int32_t sweep)
{
    // Negative numbers become 0 before the comparison, so entering -3 while sweep 0 is shown
    // rebuilds nothing. It also keeps them from reaching generate, where they would select the
    // owner's sweep count.
    sweep = std::max(0, sweep);
    if (sweep == previewSweep)
        return;
    previewSweep = sweep;
    generate(sweep);
}

// Apply is also offered without any edit when a channel is on but no valid samples exist, for
// example after releaseData.
bool Stimulator::applyEnabled() const { return changed || (!databuf_valid && anyChannelEnabled()); }

// A disabled channel keeps the status of its last evaluation, so the switch is checked as well;
// otherwise an old error would still be marked.
bool Stimulator::markerShown(bool dig, int index) const
{
    const auto& unit = dig ? digital[index].unit : analog[index].unit;
    const std::int64_t status = dig ? digital[index].status : analog[index].status;
    return unit.useSw && status != 0;
}

// Reads the control's state and text first, then finds the action by tag. If the view is missing,
// the switch reads as off, the text as empty and the preview sweep as 0.
bool Stimulator::doCommand(long tag)
{
    kv::host::View* content = contentView();
    kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
    const bool on = v && dh() && dh()->state(v) != 0;
    const std::string text = v && dh() ? dh()->stringValue(v) : std::string();
    for (int i = 0; i < 4; ++i) {
        if (tag == analogEnableTags[i] || tag == digitalEnableTags[i]) {
            setChannelEnabled(tag == digitalEnableTags[i], i, on);
            return true;
        }
        if (tag == analogTextTags[i] || tag == digitalTextTags[i]) {
            setChannelText(tag == digitalTextTags[i], i, text);
            return true;
        }
    }
    for (int i = 0; i < 3; ++i)
        if (tag == paramTextTags[i]) {
            setParamText(i, text);
            return true;
        }
    switch (tag) {
    case tagApply: apply(); return true;
    case tagStimOn: setStimOn(on); return true;
    case tagStart:
        if (owner && owner->hasLiveController())
            owner->startAcquisition();
        else
            kv::host::beep();
        return true;
    case tagComment:
        if (owner)
            owner->setStimparamToComment(on);
        return true;
    case tagPreview:
        setPreviewSweep(v && dh() ? std::int32_t(dh()->integerValue(v)) : 0);
        return true;
    case 1: case 2: case 16: case 43: case 44: case 45: case 46: case 47: case 48: case 49: case 53: case 59:
        return true;  // record window controls that do not apply here
    default: return AdDialog::doCommand(tag);
    }
}

// Copies the model into the controls, and does nothing while there is no window content. Views
// that are not found are skipped one by one.
void Stimulator::refreshControls()
{
    auto update = [this] {
        kv::host::View* content = contentView();
        kv::host::DialogHost* host = dh();
        if (!content || !host)
            return;
        auto view = [&](long tag) { return content->viewWithTag(tag); };
        for (int i = 0; i < 4; ++i) {
            for (bool dig : {false, true}) {
                const auto& unit = dig ? digital[i].unit : analog[i].unit;
                if (auto* b = view(dig ? digitalEnableTags[i] : analogEnableTags[i]))
                    host->setState(b, unit.useSw ? 1 : 0);
                // A field being typed in keeps its text (and its caret) when it is unchanged.
                if (auto* t = view(dig ? digitalTextTags[i] : analogTextTags[i]); t && host->stringValue(t) != unit.cmdStr)
                    host->setStringValue(t, unit.cmdStr);
                if (auto* m = view(dig ? digitalMarkerTags[i] : analogMarkerTags[i]))
                    m->setHidden(!markerShown(dig, i));
            }
        }
        for (int i = 0; i < 3; ++i) {
            if (auto* t = view(paramTextTags[i])) {
                if (host->stringValue(t) != paramText[std::size_t(i)])
                    host->setStringValue(t, paramText[std::size_t(i)]);
                // Repeated on every refresh, because a new text can have another number of
                // decimals and so needs another step and format.
                prepareParamSlide(t, paramText[std::size_t(i)]);
            }
            if (auto* m = view(paramMarkerTags[i]))
                m->setHidden(paramStatus[i] == 0);
        }
        if (auto* b = view(tagStimOn))
            host->setState(b, stimOn ? 1 : 0);
        if (auto* b = view(tagComment))
            host->setState(b, owner && owner->stimparamToComment() ? 1 : 0);
        if (auto* f = view(tagPreview)) {
            host->setIntegerValue(f, previewSweep);
            // Whole sweep numbers from 0 up.
            if (SlideTextEdit* te = slideTextEditOf(f))
                te->minValue = 0;
        }
        if (auto* b = view(tagApply))
            b->setEnabled(applyEnabled());
        // The traces show the outputs just built.
        traceImageStale = true;
        if (kv::host::View* sweep = mainSweepView())
            sweep->setNeedsDisplay(nullptr);
    };
    // The views are touched on the main thread only. From another thread the call waits for the
    // update, which the lambda's use of this object relies on.
    if (kv::dispatch::isMainThread())
        update();
    else
        kv::dispatch::sync(update);
}

// ---------------------------------------------------------------- the window

int Stimulator::openStimulatorWindow()
{
    if (int st = openToolWindow(*this, "Stimulator", makeController(), "stimulator"))
        return st;
    // The status is kept and returned at the end, so the title and the controls are set even when
    // it reports an error.
    const int st = AdDialog::openWindow();
    if (kv::host::Window* w = window())
        w->setTitle("stimulator");
    refreshControls();
    return st;
}

bool Stimulator::windowFrame(rectT<double>& frame, bool& shown) const
{
    auto* self = const_cast<Stimulator*>(this);
    // Without a controller there is no frame to report, and both output arguments are left
    // untouched.
    if (!self->hasController())
        return false;
    const windowRect r = self->contentRectTopLeft();
    frame = rectT<double>(r.o.x, r.o.y, r.s.x, r.s.y);
    kv::host::Window* w = self->window();
    shown = w && w->isVisible();
    return true;
}

void Stimulator::placeWindow(const rectT<double>& frame)
{
    // The position is remembered even before the window exists. Only the origin of the frame is
    // used; its size is ignored.
    savedTopLeft[0] = frame.o.x;
    savedTopLeft[1] = frame.o.y;
    if (hasController()) {
        moveTo(frame.o.x, frame.o.y);
        keepOnScreen(false);
    }
}

int Stimulator::message(messageT* m)
{
    return answerWindowMenuEntry(*this, m, true) ? 0 : AdDialog::message(m);
}

bool Stimulator::keyDown(const kv::host::Event& e)
{
    if (e.keyChar == 13 || e.keyChar == 3) {
        kv::host::Window* w = window();
        kv::host::View* content = contentView();
        kv::host::View* b = content ? content->viewWithTag(tagApply) : nullptr;
        // When Apply is hidden or disabled the key is not consumed here and goes on to the record
        // window.
        if (w && w->isVisible() && b && !b->isHidden() && b->isEnabled()) {
            apply();
            return true;
        }
    }
    return AdDialog::keyDown(e);
}

void Stimulator::drawSweep(const kv::CanvasRect& rect)
{
    int k = 0;
    for (const AnalogChannel& a : analog)
        if (a.unit.useSw) {
            if (k < channelCount && channels[k].enabled)
                drawTraces(k, rect, channelColor(k));
            // Counts a row even if its display is switched off, because generate gave it one.
            // After the loop k is the shared digital row; with no digital output on it equals the
            // channel count and drawing ends there.
            ++k;
        }
    if (k >= channelCount || !channels[k].enabled)
        return;
    // Solid, then dashes of 2 on 1 off, 2 on 2 off and 1 on 2 off.
    static const std::vector<double> dashes[4] = {{}, {2, 1}, {2, 2}, {1, 2}};
    kv::Canvas* c = kv::currentCGContext();
    for (int j = 0; j < 4; ++j) {
        const StimulatorDoutChannel& d = digital[j];
        // A buffer shorter than the point count, as after enabling a channel without a successful
        // build, is skipped so that drawing cannot read past its end.
        if (!d.unit.useSw || d.buffer.size() < std::size_t(std::max(points, 0)))
            continue;
        if (c) {
            c->saveState();
            c->setLineDash(0, dashes[j]);
        }
        // Dashed lines are the canvas's to stroke: the direct pixels draw solid ones.
        AdTracePixels* direct = tracePixels;
        if (direct && !dashes[j].empty()) {
            adPixelsDrawnOtherwise(*direct);
            // With the pointer cleared, drawTraces strokes through the canvas and the dash pattern
            // takes effect. It is put back after each channel, so solid traces can use the direct
            // pixels again.
            tracePixels = nullptr;
        }
        drawTraces(k, rect, channelColor(k), nullptr, d.buffer.data());
        tracePixels = direct;
        if (c)
            c->restoreState();
    }
}
