/*
 * Control actions enter at doCommand, which maps a tag to the method that reads the control's
 * value and passes it to the hardware object. The photon-counting part needs a connection first:
 * connect starts the search, connectionEnded takes its outcome, and setUpConnected has the link
 * fill spc, from which the panels are shown. Card commands go through cardOf, which yields a card
 * only while the link is connected and the card is usable. Callbacks from the link and the point
 * test hold only a weak pointer to self_, so they do nothing once the window is gone.
 */
#include "devices/AODcontrollerT.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "devices/toolWindows.h"
#include "foundation/alert.h"
#include "foundation/deviceRecords.h"
#include "foundation/stringf.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/status.h"

namespace {

kv::host::DialogHost* dh() { return kv::host::dialogHost(); }

double monotonicSeconds()
{
    // The steady clock does not jump when the system time is set, so idle can subtract two
    // readings to measure its interval.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class T>
T fieldAt(const std::uint8_t* record, std::size_t offset)
{
    // Copying the bytes allows a field at an unaligned offset. The caller must keep offset plus
    // the size of T inside the record.
    T v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

// The DCC panel's controls, by tag of the first card's panel.
constexpr long kCardTags[] = {3003, 3004, 3005, 3006, 3007, 3101, 3102, 3103, 3104, 3105, 3106, 4110, 4120};

}  // namespace

AODcontrollerT::AODcontrollerT(SpcLink* l, SpeedyDevice* s) : link(l), scanner(s), now(monotonicSeconds)
{
    // The test button reads "stop" while a test runs and "test" again once it has ended.
    pointTest.onEnd = [weak = std::weak_ptr<AODcontrollerT*>(self_)] {
        // onEnd runs on the worker, so the button is changed in a queued block. The weak pointer
        // is tested when that block runs, not when it is queued, because the window may go away in
        // between.
        kv::dispatch::async([weak] {
            if (auto self = weak.lock())
                (*self)->setItemString(tagPointTest, "test");
        });
    };
}

AODcontrollerT::~AODcontrollerT()
{
    // This comes before the test is stopped: a block that onEnd queues from here on finds the
    // pointer expired and leaves the window alone.
    self_.reset();
    pointTest.stop();
    modulator.close();
    stage.close();
}

std::function<windowControllerT*()>& AODcontrollerT::makeController()
{
    // A static inside the function is built at the first call, so the maker can be installed at
    // any point of program start. It stays empty until then.
    static std::function<windowControllerT*()> f;
    return f;
}

int AODcontrollerT::openControllerWindow()
{
    if (int st = openToolWindow(*this, "AODcontroller", makeController(), "AOD controller"))
        return st;
    // The height as loaded is kept because the full-height box needs it again after the window has
    // been shortened.
    if (kv::host::View* content = contentView())
        fullHeight = std::int32_t(content->frame().h);
    if (kv::host::View* box = contentView() ? contentView()->viewWithTag(tagFullHeight) : nullptr; box && dh())
        dh()->setState(box, 1);
    enablePanels();
    return 0;
}

int AODcontrollerT::message(messageT* m)
{
    return answerWindowMenuEntry(*this, m) ? 0 : windowT::message(m);
}

// ---------------------------------------------------------------- the photon-counting hardware

void AODcontrollerT::enablePanels()
{
    // Must run after each change of the connection or of the cards, since it reads both afresh and
    // nothing else here greys the panels.
    kv::host::View* content = contentView();
    if (!content)
        return;
    const bool connected = link && link->isConnected();
    if (kv::host::View* panel = content->viewWithTag(tagSpcPanel))
        panel->setEnabled(connected);
    for (const auto& tag : spcFields)
        if (kv::host::View* v = content->viewWithTag(tag.first))
            v->setEnabled(connected);
    for (int which = 0; which < 2; ++which) {
        // Any tag of a panel would do here, as cardOf only looks at which side of tagSecondCard it
        // lies: 3003 asks for the first card, 23003 for the second.
        const bool on = cardOf(which * tagSecondCard + 3003) != nullptr;
        for (long tag : kCardTags)
            if (kv::host::View* v = content->viewWithTag(which * tagSecondCard + tag))
                v->setEnabled(on);
    }
}

DccCard* AODcontrollerT::cardOf(long tag)
{
    if (!link || !link->isConnected())
        return nullptr;
    // Tag 3105 gives entry 0 of the active list and 23105 entry 1. That entry is in turn an index
    // into the cards, so both steps are range-checked; a negative index counts as no card.
    const std::size_t which = tag >= tagSecondCard ? 1 : 0;
    if (which >= spc.dcc.active.size())
        return nullptr;
    const int index = spc.dcc.active[which];
    if (index < 0 || index >= int(spc.dcc.cards.size()))
        return nullptr;
    // The result points into spc itself. Callers look the card up again for each action instead of
    // keeping the pointer, as spcInit is handed spc anew at each set-up.
    DccCard& card = spc.dcc.cards[std::size_t(index)];
    return card.status == 0 && card.use ? &card : nullptr;
}

void AODcontrollerT::showSpcParameters()
{
    // The numbers are byte offsets into the parameter record and do not follow the tags' order:
    // 2111 is read at 4, before 2101 at 12. The type must match the field's width, as with the two
    // 16-bit integers at 36 and 38 just ahead of the float at 40.
    const std::uint8_t* r = spc.params.data();
    auto floatAt = [&](long tag, std::size_t offset) { setItemText(tag, "%.1f", double(fieldAt<float>(r, offset))); };
    auto intAt = [&](long tag, std::size_t offset) { setItemText(tag, "%d", int(fieldAt<std::int16_t>(r, offset))); };
    floatAt(2111, 4);
    floatAt(2101, 12);
    floatAt(2107, 20);
    floatAt(2109, 24);
    floatAt(2110, 28);
    floatAt(2102, 32);
    intAt(2108, 36);
    intAt(2103, 38);
    floatAt(2104, 40);
    floatAt(2105, 44);
    floatAt(2106, 48);
    intAt(2112, 54);
}

void AODcontrollerT::showCardPanel(int which)
{
    // Without an active card the panel keeps what it last showed; enablePanels is what disables
    // it.
    DccCard* card = cardOf(which * tagSecondCard + 3003);
    kv::host::DialogHost* host = dh();
    kv::host::View* content = contentView();
    if (!card || !host || !content)
        return;
    const std::uint8_t* r = card->record.data();
    const long base = which * tagSecondCard;
    // The connector's three switches and its gain (field and slider in tenths).
    const std::size_t switchOffsets[3] = {12, 14, 16};
    for (int i = 0; i < 3; ++i)
        if (kv::host::View* v = content->viewWithTag(base + 3101 + i))
            host->setState(v, fieldAt<std::int16_t>(r, switchOffsets[i]) != 0 ? 1 : 0);
    // A gain of 2.5 puts "2.5" in the field and 25 on the slider, which holds whole numbers only.
    const double gain = fieldAt<float>(r, 8);
    setItemText(base + 3105, "%.1f", gain);
    if (kv::host::View* slider = content->viewWithTag(base + 3104))
        host->setIntegerValue(slider, std::lround(gain * 10));
    if (kv::host::View* outputs = content->viewWithTag(base + 4110))
        host->setState(outputs, card->outputsOn ? 1 : 0);
}

int AODcontrollerT::connect()
{
    // The link's state decides what a call means: during a search it cancels, on a connected link
    // it sets the hardware up again, and otherwise it starts a search.
    if (!link)
        return kStatusError;
    if (link->isConnecting()) {
        // The button's text is left alone here; connectionEnded puts it back to "connect" when it
        // receives the outcome.
        link->cancelConnecting();
        return 0;
    }
    if (link->isConnected())
        return setUpConnected();
    std::weak_ptr<AODcontrollerT*> weak = self_;
    const int st = link->connectInBackground(
        [weak](int seconds) {
            if (auto self = weak.lock())
                (*self)->setItemText(tagConnect, "cancel (%d s)", seconds);
        },
        [weak](int status) {
            if (auto self = weak.lock())
                (*self)->connectionEnded(status);
        });
    // The state is asked again after the start, so that "cancel" is not written over the text of a
    // connection that has already ended.
    if (st == 0 && link->isConnecting())
        setItemString(tagConnect, "cancel (0 s)");
    return st;
}

void AODcontrollerT::connectionEnded(int status)
{
    connectStatus = status;
    // The request is taken and cleared before the status is looked at. Otherwise a failed search
    // would leave it pending, and the next ordinary connection would shut the slave down.
    const bool shutdown = shutdownWhenConnected_;
    shutdownWhenConnected_ = false;
    if (status != 0) {
        setItemString(tagConnect, "connect");
        // A search that found no slave is told; one the user cancelled is not.
        if (status != kStatusCancelled && link)
            showAlert(kAlertStyleInformational,
                      stringf("No photon-counting slave PC answered (TCP port %d): check its name or IP address "
                              "and that its server runs.",
                              link->port));
        return;
    }
    // A connection made only for the shutdown skips the hardware set-up.
    if (shutdown)
        shutDownSlave();
    else
        connectStatus = setUpConnected();
}

int AODcontrollerT::shutDownSlave()
{
    // The caller must have a link. The status is held back until the button and panels are
    // updated, so that happens on failure too.
    const int st = link->slaveShutdown();
    setItemString(tagConnect, "connect");
    enablePanels();
    return st;
}

int AODcontrollerT::setUpConnected()
{
    // This must come first: the calls below read the parameter record and the card list out of
    // spc.
    if (int st = link->spcInit(spc, spcSettings, &dccSettings)) {
        setItemString(tagConnect, "connect");
        return st;
    }
    setItemString(tagConnect, "disconnect");
    showSpcParameters();
    for (int which = 0; which < 2; ++which)
        showCardPanel(which);
    enablePanels();
    return 0;
}

void AODcontrollerT::disconnect()
{
    if (link)
        link->spcLinkClose(spc);
    setItemString(tagConnect, "connect");
    // Runs after the link is closed, so that the panels follow the new state.
    enablePanels();
}

int AODcontrollerT::setSpcField(long tag, double value)
{
    if (!link || !link->isConnected())
        return 0;
    // The table turns the field's tag into the parameter number, so 2103 sets parameter 9. A tag
    // that is not in it sends nothing and returns 0.
    for (const auto& [fieldTag, number] : spcFields)
        if (fieldTag == tag) {
            // These are the fields showSpcParameters reads as 16-bit integers, so a fraction is
            // cut off before sending: 7.9 goes out as 7.
            const bool integer = tag == 2103 || tag == 2108 || tag == 2112;
            return link->spcSetParameter(-1, number, integer ? float(std::trunc(value)) : float(value));
        }
    return 0;
}

int AODcontrollerT::dccControl(long tag)
{
    DccCard* card = cardOf(tag);
    kv::host::DialogHost* host = dh();
    kv::host::View* content = contentView();
    if (!card || !host || !content || !link)
        return 0;
    // Both panels share the switch below: tag 23104 gives base 20000 and t 3104. The base is added
    // back wherever a control of the same panel is looked up.
    const bool second = tag >= tagSecondCard;
    const long base = second ? tagSecondCard : 0;
    const long t = tag - base;
    kv::host::View* v = content->viewWithTag(tag);
    const double value = v ? host->doubleValue(v) : 0;
    const bool on = v && host->state(v) != 0;
    // A slider in tenths and its field: each shows what the other set.
    auto pair = [&](long sliderTag, long fieldTag, double shown) {
        if (t == sliderTag)
            setItemText(base + fieldTag, "%.1f", shown);
        else if (kv::host::View* s = content->viewWithTag(base + sliderTag))
            host->setIntegerValue(s, std::lround(shown * 10));
    };
    switch (t) {
    case 3003: return link->dccSetParameter(*card, 10, 0, float(std::trunc(value)));
    case 3004:
    case 3005: {
        // The slider counts tenths and the field whole units, so a slider at 25 and a typed 2.5
        // both send 2.5. The 3006 and 3007 pair works the same way.
        const double x = t == 3004 ? value / 10 : value;
        pair(3004, 3005, x);
        return link->dccSetParameter(*card, 12, 0, float(x));
    }
    case 3006:
    case 3007: {
        const double x = t == 3006 ? value / 10 : value;
        pair(3006, 3007, x);
        return link->dccSetParameter(*card, 11, 0, float(x));
    }
    case 3101:
    case 3102:
    case 3103: {
        // Each card has its own connector with its own parameter numbers, in the order of the
        // switches. The second switch, t 3102, has index 1 and sets parameter 14 on the first card
        // but 2 on the other.
        static constexpr int first[3] = {16, 14, 15}, other[3] = {4, 2, 3};
        const int i = int(t - 3101);
        return link->dccSetParameter(*card, second ? other[i] : first[i], 0, on ? 1.0f : 0.0f);
    }
    case 3104:
    case 3105: {
        // Limited before it is shown and sent, so a typed 120 sends 100 and moves the slider to
        // 1000.
        const double gain = std::clamp(t == 3104 ? value / 10 : value, 0.0, 100.0);
        pair(3104, 3105, gain);
        return link->dccSetParameter(*card, second ? 5 : 13, 0, float(gain));
    }
    case 4120: return link->dccSetParameter(*card, 8, 0, float(value));
    case 3106: {
        const int st = link->dccSendModuleCommand(*card);
        // Clearing the indicators also makes idle read this card again, as it stops reading once
        // both are lit.
        for (long indicator : {3201L, 3202L})
            if (kv::host::View* x = content->viewWithTag(base + indicator)) {
                host->setState(x, 0);
                x->setEnabled(false);
            }
        return st;
    }
    case 4110:
        if (on) {
            if (card->status != 0)
                return kStatusError;
            const int st = link->dccEnableOutputs(*card, true);
            // Set only when the device accepted the command; showCardPanel takes the box's state
            // from this flag.
            card->outputsOn = st == 0;
            return st;
        }
        link->dccEnableOutputs(*card, false);
        card->outputsOn = false;
        return 0;
    default: return 0;
    }
}

void AODcontrollerT::idle()
{
    if (!link || !link->isConnected())
        return;
    kv::host::DialogHost* host = dh();
    kv::host::View* content = contentView();
    for (int which = 0; which < 2; ++which) {
        DccCard* card = cardOf(which * tagSecondCard + 3003);
        if (!card)
            continue;
        const long base = which * tagSecondCard;
        kv::host::View* first = content ? content->viewWithTag(base + 3201) : nullptr;
        kv::host::View* second = content ? content->viewWithTag(base + 3202) : nullptr;
        // The indicators latch: idle lights them but does not put them out. With both lit a
        // further reading could add nothing, so the card is skipped until tag 3106 clears them.
        const bool bothOn = host && first && second && host->state(first) != 0 && host->state(second) != 0;
        const double t = now();
        if (bothOn || t - lastOverloadRead[which] < 0.5)
            continue;
        // Noted before the reading, so that a card that fails to answer also waits half a second
        // instead of being asked at each idle call. The starting value of -1e9 lets the first pass
        // through.
        lastOverloadRead[which] = t;
        std::uint16_t state = 0;
        if (link->dccReadState(*card, state) != 0 || !host)
            continue;
        // Each bit has its own indicator: state 2 lights only the second, state 3 both.
        if ((state & 1) && first) {
            host->setState(first, 1);
            first->setEnabled(true);
        }
        if ((state & 2) && second) {
            host->setState(second, 1);
            second->setEnabled(true);
        }
    }
}

// ---------------------------------------------------------------- the modulator driver

int AODcontrollerT::connectModulator(bool on)
{
    kv::host::View* box = contentView() ? contentView()->viewWithTag(tagModulator) : nullptr;
    if (!on) {
        modulator.close();
        if (box && dh())
            dh()->setState(box, 0);
        return 0;
    }
    const int st = modulator.open();
    // A failed open is closed again, and the box below then shows the real outcome instead of the
    // user's click.
    if (st != 0)
        modulator.close();
    if (box && dh())
        dh()->setState(box, st == 0 ? 1 : 0);
    // Sends the values already in the fields, so the driver matches the window from the start.
    if (st == 0)
        applyModulator();
    return st;
}

void AODcontrollerT::applyModulator()
{
    if (!modulator.isOpen())
        return;
    // Both values are sent whichever field changed. The power is cut to a whole number, 12.9
    // becoming 12.
    modulator.setFrequency(itemDoubleValue(tagFrequency));
    modulator.setPower(int(std::trunc(itemDoubleValue(tagPower))));
    double f = 0, p = 0;
    // The shown values are read back from the driver. Dashes replace them when it does not answer,
    // so an old reading is not taken for a current one.
    if (modulator.readStatus(f, p) == 0) {
        setItemText(tagFrequencyShown, "%.3f", f);
        setItemText(tagPowerShown, "%.1f", p);
    } else {
        setItemString(tagFrequencyShown, "---");
        setItemString(tagPowerShown, "---");
    }
}

// ---------------------------------------------------------------- the z stage

int AODcontrollerT::homeStage()
{
    if (!stage.isOpen())
        return 0;
    // Homing makes this the origin from which moveStageTo counts its steps.
    stagePosition = 0;
    if (int st = stage.sendString("H:1-\r\n"))
        return st;
    return stage.waitReady();
}

int AODcontrollerT::moveStageTo(int target)
{
    target = std::max(target, 0);
    if (!stage.isOpen() || target == stagePosition)
        return 0;
    // The stage takes relative moves, so the difference from the remembered position is sent: from
    // 300 to 120 is -180 steps. This holds only while every move goes through here or homeStage.
    const int steps = target - stagePosition;
    stagePosition = target;
    if (int st = stage.moveRelative(steps))
        return st;
    // The field is rewritten only after the stage reports ready, and then shows the target as
    // limited above.
    const int st = stage.waitReady();
    if (st == 0)
        setItemText(tagZ, "%d", int(stagePosition));
    return st;
}

void AODcontrollerT::zMode(int mode)
{
    SpeedyHandle* daq = scanner ? scanner->device : nullptr;
    // The direction is set before the level is written. The stage then goes to the position stored
    // for the same mode.
    speedySetLineDirection(daq, 2, 1);
    speedyWriteLine(daq, 2, mode);
    moveStageTo(int(std::trunc(itemDoubleValue(mode == 1 ? tagZMode1 : tagZMode0))));
}

// ---------------------------------------------------------------- the point test

AodPointSettings AODcontrollerT::pointSettings()
{
    AodPointSettings s;
    kv::host::View* content = contentView();
    kv::host::View* column = content ? content->viewWithTag(tagColumn) : nullptr;
    // The control counts from 1 and the settings from 0. A missing control or an odd value still
    // gives a valid array index.
    s.column = column && dh() ? std::clamp(int(dh()->integerValue(column)) - 1, 0, 1) : 0;
    s.word = 0;
    // Tags 1130 to 1137 are bits 0 to 7; bit 8 has the separate tag 1140. With 1130, 1132 and 1140
    // ticked the word is 1 + 4 + 256 = 261.
    for (int bit = 0; bit < 8; ++bit)
        s.word |= isItemChecked(1130 + bit) ? 1u << bit : 0u;
    s.word |= isItemChecked(1140) ? 1u << 8 : 0u;
    for (int c = 0; c < 2; ++c) {
        // Column 1 reads its duration from 1112 and its place from 1103 and 1104.
        s.durationMs[c] = itemDoubleValue(1111 + c);
        s.xMHz[c] = itemDoubleValue(1101 + 2 * c);
        s.yMHz[c] = itemDoubleValue(1102 + 2 * c);
    }
    s.slider = itemDoubleValue(tagCentre);
    return s;
}

bool AODcontrollerT::restartsPointTest(long tag)
{
    return (tag >= 1101 && tag <= 1104) || tag == tagColumn || (tag >= 1130 && tag <= 1137) || tag == 1140;
}

int AODcontrollerT::togglePointTest()
{
    if (pointTest.isRunning()) {
        pointTest.stop();
        return 0;
    }
    const int st = pointTest.start(scanner, pointSettings());
    // Only the start is shown here. The text returns to "test" through onEnd, which also covers a
    // timed test that ends by itself.
    if (st == 0)
        setItemString(tagPointTest, "stop");
    return st;
}

// ---------------------------------------------------------------- the camera dialogs

void AODcontrollerT::stopCameraAcquisition()
{
    if (!cameras.firstStatus || !cameras.requestStop)
        return;
    // Bit 3 with bit 0 or 2: an acquisition that can be stopped.
    const std::uint16_t s = cameras.firstStatus();
    // A status of 9 or 12 passes; 8 alone or 5 does not.
    if ((s & 0x0008) && (s & 0x0005))
        cameras.requestStop();
}

bool AODcontrollerT::scannerOptionMayChange()
{
    // A callback that is not installed does not stand in the way. The question about unsaved data
    // is put only once the cameras are known to be idle.
    if (cameras.idle && !cameras.idle())
        return false;
    return !cameras.confirmSave || cameras.confirmSave() != 0;
}

// ---------------------------------------------------------------- controls

bool AODcontrollerT::doCommand(long tag)
{
    // The tag ranges are tested before the switch, so a tag inside one of them does not reach it.
    // Tags known to neither go to the base class.
    kv::host::View* content = contentView();
    kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
    kv::host::DialogHost* host = dh();
    const bool on = v && host && host->state(v) != 0;
    if ((tag >= 1101 && tag <= 1104) || (tag >= 1111 && tag <= 1113) || (tag >= 1130 && tag <= 1137) ||
        tag == 1140) {
        // A changed duration is accepted without effect on a running test; pointSettings picks it
        // up at the next start.
        if (pointTest.isRunning() && restartsPointTest(tag))
            pointTest.change(pointSettings());
        return true;
    }
    if (tag >= 2101 && tag <= 2112) {
        setSpcField(tag, v && host ? host->doubleValue(v) : 0);
        return true;
    }
    // The offset is removed only to recognise the control. dccControl gets the full tag, which it
    // needs to pick the card.
    const long t = tag >= tagSecondCard ? tag - tagSecondCard : tag;
    if ((t >= 3003 && t <= 3007) || (t >= 3101 && t <= 3106) || t == 4110 || t == 4120) {
        dccControl(tag);
        return true;
    }
    switch (tag) {
    case tagFullHeight:
        if (kv::host::Window* w = window()) {
            double h = fullHeight;
            if (!on)
                if (kv::host::View* box = v) {
                    // Ends one point below the box, measured from the top.
                    const kv::host::Rect f = box->frame();
                    const double top = content ? content->frame().h : 0;
                    // Frames are measured from the bottom here: with a content height of 600 and
                    // the box at y 560 the window shrinks to 600 - 560 + 1 = 41.
                    h = top - f.y + 1;
                }
            setContentSize(w->frame().w, h);
        }
        return true;
    case tagPointTest: togglePointTest(); return true;
    case tagModulator: connectModulator(on); return true;
    case tagFrequency:
    case tagPower: applyModulator(); return true;
    case tagHome: homeStage(); return true;
    case tagZMode:
        // The second choice means mode 1 and any other value mode 0.
        zMode(v && host && host->integerValue(v) == 2 ? 1 : 0);
        if (cameras.refreshSettings)
            cameras.refreshSettings();
        return true;
    case tagZ: moveStageTo(int(std::trunc(itemDoubleValue(tagZ)))); return true;
    case 1406:
    // Stores the current z field as the position of mode 0 or mode 1; the stage does not move.
    case 1407: setItemText(tag == 1406 ? tagZMode0 : tagZMode1, "%d", int(std::trunc(itemDoubleValue(tagZ)))); return true;
    case tagLine3: {
        SpeedyHandle* daq = scanner ? scanner->device : nullptr;
        speedySetLineDirection(daq, 3, 1);
        speedyWriteLine(daq, 3, on ? 1 : 0);
        return true;
    }
    case tagShutdown:
        // Without a connection the slave is looked for first, on a worker.
        if (link && !link->isConnecting() && !link->isConnected()) {
            // Must be set before connect, because connectionEnded decides by it whether to shut
            // down or set up.
            shutdownWhenConnected_ = true;
            connect();
        } else if (link && !link->isConnecting()) {
            shutDownSlave();
        }
        return true;
    case tagConnect:
        if (link && link->isConnected())
            disconnect();
        else
            connect();
        return true;
    case tagStopCamera: stopCameraAcquisition(); return true;
    case tagScannerOption:
        // The control has already changed when its command arrives, so a refusal has to flip it
        // back.
        if (v && host && !scannerOptionMayChange())
            host->setState(v, on ? 0 : 1);
        return true;
    case tagZoom:
    case tagCentre:
    case tagScanSetting:
        if (cameras.refreshSettings)
            cameras.refreshSettings();
        return true;
    default: return windowT::doCommand(tag);
    }
}
