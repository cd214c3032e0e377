/*
 * Drives modules and DCC cards attached to a slave PC by numbered commands over one connection,
 * and holds a simulated server that answers such commands. Commands that expect an answer pass
 * through send(), which lets one exchange run at a time and refuses while a connection is being
 * made. The connection comes from spcLinkConnect(), which blocks, or from connectInBackground(),
 * which waits on a worker thread and returns to the main thread for the prompt and the outcome.
 * spcInit() then finds the modules, writes the limited settings and reads them back, and dccInit()
 * does the like for the cards. spcLinkClose() switches the outputs off before it drops the
 * connection.
 */
#include "devices/SpcLink.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "foundation/Pref.h"
#include "platform/byteOrder.h"
#include "platform/cancel.h"
#include "platform/dispatch.h"
#include "platform/status.h"

namespace {

const char kSlavePrompt[] = "Name of IP address of the slave PC? \r(IP address is displayed in the PC)";
const char kSlaveKey[] = "AOD2P_SPCslave_IPADDRESS";

const char kSpcIni[] = "C:\\program files\\bh\\spcm\\spcm.ini";
const char kDccIni[] = "C:\\program files\\bh\\dcc\\dcc100.ini";
// The sizes include the terminating NUL, which is sent with the path.
static_assert(sizeof kSpcIni == 34 && sizeof kDccIni == 35);

// Two bytes, low byte first, in two's complement: -1 travels as FF FF.
std::vector<std::uint8_t> int16Payload(int v)
{
    std::vector<std::uint8_t> p(2);
    kv::storeLE16(p.data(), std::uint16_t(std::int16_t(v)));
    return p;
}

// The payload is 44 bytes whatever the command uses: three words at bytes 0, 4 and 8, an optional
// float at 32, and zeros elsewhere.
std::vector<std::uint8_t> wordsPayload(std::int32_t a, std::int32_t b, std::int32_t c = 0,
                                       std::optional<float> at32 = std::nullopt)
{
    std::vector<std::uint8_t> p(44, 0);
    kv::storeLE32(p.data(), std::uint32_t(a));
    kv::storeLE32(p.data() + 4, std::uint32_t(b));
    kv::storeLE32(p.data() + 8, std::uint32_t(c));
    if (at32) {
        // The float's bits are copied, since a cast would convert the value: 1.0 must travel as
        // 3F800000 hex, not as the integer 1.
        std::uint32_t bits;
        std::memcpy(&bits, &*at32, 4);
        kv::storeLE32(p.data() + 32, bits);
    }
    return p;
}

// withNul is the whole number of bytes to copy, terminator included, so callers pass the sizeof of
// the array.
std::vector<std::uint8_t> textPayload(const char* text, std::size_t withNul)
{
    return std::vector<std::uint8_t>(text, text + withNul);
}

float getFloat(const std::uint8_t* p, std::size_t at)
{
    std::uint32_t bits = kv::loadLE32(p + at);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}
void putFloat(std::uint8_t* p, std::size_t at, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    kv::storeLE32(p + at, bits);
}
std::int16_t getInt16(const std::uint8_t* p, std::size_t at) { return std::int16_t(kv::loadLE16(p + at)); }
void putInt16(std::uint8_t* p, std::size_t at, int v) { kv::storeLE16(p + at, std::uint16_t(std::int16_t(v))); }

// NaN is tested first because it compares false with both limits and std::clamp would hand it
// back; it becomes the lower limit.
float clampFloat(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

// The fields of the module's record that the link sets, from the user's record.
void applySpcSettings(SpcParams& r, const SpcParams& s)
{
    struct F {
        std::size_t at;
        float lo, hi;
    };
    // Each entry is a byte offset with its limits, so 20000 at offset 32 is written as 5000.
    // Offsets not set in this function keep what r already held, normally the record just read
    // from the module.
    for (const F& f : {F{4, -500, 0}, F{12, -96, 96}, F{20, -96, 96}, F{24, 4, 16}, F{28, -500, -20},
                       F{32, 50, 5000}, F{40, 0, 100}, F{44, 0, 100}, F{48, 0, 100}})
        putFloat(r.data(), f.at, clampFloat(getFloat(s.data(), f.at), f.lo, f.hi));
    putInt16(r.data(), 36, std::clamp<int>(getInt16(s.data(), 36), 1, 16));
    putInt16(r.data(), 38, std::clamp<int>(getInt16(s.data(), 38), 1, 15));
    // The constants written from here on replace what the module reported, whatever the user's
    // record says at those offsets.
    putInt16(r.data(), 52, 0);
    putInt16(r.data(), 54, std::clamp<int>(getInt16(s.data(), 54), 0, 255));
    kv::storeLE32(r.data() + 68, 1);
    putInt16(r.data(), 74, std::clamp<int>(getInt16(s.data(), 74), 1, 255));
    putInt16(r.data(), 76, 0);
    putInt16(r.data(), 90, 2);
    putInt16(r.data(), 116, 7);
    putInt16(r.data(), 118, 1);
    putInt16(r.data(), 122, 0);
    kv::storeLE32(r.data() + 128, 1);
}

void applyDccSettings(DccParams& r, const DccParams& s)
{
    // Any non-zero switch is written as 1, so a stored 5 or -1 reaches the card as 1. The offsets
    // this function leaves out keep the card's own values.
    for (std::size_t at : {4, 6, 12, 14, 16, 18, 22, 24, 26, 40})
        putInt16(r.data(), at, getInt16(s.data(), at) != 0 ? 1 : 0);
    putFloat(r.data(), 8, clampFloat(getFloat(s.data(), 8), 0, 100));
    putInt16(r.data(), 20, std::clamp<int>(getInt16(s.data(), 20), 0, 255));
    putFloat(r.data(), 28, clampFloat(getFloat(s.data(), 28), 0, 5));
    putFloat(r.data(), 32, clampFloat(getFloat(s.data(), 32), 0, 2));
    putFloat(r.data(), 36, clampFloat(getFloat(s.data(), 36), 0, 100));
}

}  // namespace

// Reads the info reply of command 1061, so it means something only after readCardInfo() succeeded.
// dccInit() takes -1 as an empty slot.
std::int16_t DccCard::model() const { return getInt16(info.data(), 0); }
std::int16_t DccCard::initStatus() const { return getInt16(info.data(), 8); }

SpcLink::SpcLink() = default;

SpcLink::~SpcLink()
{
    // Dropped first, so blocks already queued for the main thread find their weak pointer expired
    // and leave the object alone. The flag then ends the running wait, and the join comes before
    // the members the worker uses go away.
    self_.reset();
    cancelConnect_ = true;
    if (connector_.joinable())
        connector_.join();
}

// Runs one exchange and gives 0, kLinkBusy, or the non-zero outcome cut to a signed 16-bit number.
// The outcome may be a failed exchange or the peer's own result, which dccInit() has to tell apart
// for command 1057. The caller's reply buffer is written only on 0.
int SpcLink::send(int code, const std::vector<std::uint8_t>& payload, const std::vector<std::uint8_t>* data,
                  std::uint8_t* reply, std::size_t replyBytes, bool tryOnly)
{
    // The connector thread uses commander_ without taking exchange_, so this flag is what keeps
    // commands out of its way.
    if (connecting_)
        return kLinkBusy;
    std::unique_lock<std::mutex> guard(exchange_, std::defer_lock);
    if (tryOnly) {
        // A caller that polls gets kLinkBusy at once instead of waiting behind a long exchange.
        if (!guard.try_lock())
            return kLinkBusy;
    } else {
        guard.lock();
    }
    // One byte at least, so there is real storage to point at when no reply is expected.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(replyBytes, 1));
    std::int64_t length = std::int64_t(replyBytes);
    const std::int64_t r =
        data ? commander_.commandWithData(code, payload.data(), std::int64_t(payload.size()), data->data(),
                                          std::int64_t(data->size()), buffer.data(), &length)
             : commander_.command(code, payload.data(), std::int64_t(payload.size()), buffer.data(), &length);
    if (r != 0)
        return int(std::int16_t(r));
    if (reply && replyBytes)
        std::memcpy(reply, buffer.data(), replyBytes);
    return 0;
}

// Blocks the calling thread through discovery, pauses and prompt. With a connection already open
// it returns 0 at once, so the init and shutdown methods can call it without asking first.
int SpcLink::spcLinkConnect()
{
    if (connecting_)
        return kLinkBusy;
    if (isConnected())
        return 0;
    const kv::Value stored = UserDefault(kSlaveKey).value();
    const std::string name = stored.asString() ? *stored.asString() : std::string();
    const std::optional<std::string> found = resolveServerAddress(
        commander_, kSlavePrompt, port, name, broadcast.empty() ? nullptr : broadcast.c_str(), ask, discoverySeconds,
        pauseSeconds, discoveryPort);
    if (!found)
        return kStatusError;
    // What is stored is the text that led to the connection. A name therefore goes through
    // discovery again next time and still works after the slave's address has changed.
    UserDefault(kSlaveKey).setValue(*found);
    return 0;
}

// Copies the timing settings at the time of the call. The progress callback it builds runs on the
// connector thread, so it hands the caller's function over to the main thread rather than calling
// it.
DiscoveryWaits SpcLink::backgroundWaits(std::function<void(int)> progress)
{
    DiscoveryWaits waits;
    waits.discoverySeconds = discoverySeconds;
    waits.pauseSeconds = pauseSeconds;
    waits.port = discoveryPort;
    // The seconds of the current wait go to the main thread when they change;
    // the link's cancel and the cancel key stop the wait.
    waits.progress = [this, progress = std::move(progress), shown = -1,
                      alive = std::weak_ptr<SpcLink*>(self_)](double waited) mutable {
        // Whole seconds only: the calls at 0.0 to 0.9 s lead to a single report of 0. Starting
        // shown at -1 lets that first 0 through.
        const int seconds = int(waited);
        if (seconds != shown && progress) {
            shown = seconds;
            kv::dispatch::async([alive, progress, seconds] {
                // Tested when the block runs, not when it is queued: by then the link may be gone,
                // or the attempt over and its outcome already told.
                if (auto self = alive.lock(); self && (*self)->connecting_)
                    progress(seconds);
            });
        }
        return !cancelConnect_ && !kv::cancelRequested();
    };
    return waits;
}

void SpcLink::runConnector(std::function<void()> job)
{
    // Assigning to a std::thread that is still joinable ends the program, so the finished worker
    // has to be joined first.
    if (connector_.joinable())
        connector_.join();  // the worker before has queued its outcome and is ending
    connector_ = std::thread(std::move(job));
}

// Runs on the main thread as the last step of a background attempt. A found connection counts as
// success even if a cancel arrived meanwhile.
void SpcLink::finishConnecting(const std::optional<std::string>& found, bool cancelled,
                               const std::function<void(int)>& done)
{
    if (connector_.joinable())
        connector_.join();
    // Cleared only after the join, when no worker uses commander_ any more, and before done is
    // called, so done may send commands or start another attempt.
    connecting_ = false;
    if (found)
        UserDefault(kSlaveKey).setValue(*found);
    if (done)
        done(found ? 0 : cancelled ? kStatusCancelled : kStatusError);
}

// A return of 0 means that the attempt was started, or that the link was open already, in which
// case done(0) has run before the return. On kLinkBusy done is not called. Otherwise the outcome
// arrives later through done, on the main thread.
int SpcLink::connectInBackground(std::function<void(int)> progress, std::function<void(int)> done)
{
    if (connecting_)
        return kLinkBusy;
    if (isConnected()) {
        if (done)
            done(0);
        return 0;
    }
    const kv::Value stored = UserDefault(kSlaveKey).value();
    const std::string name = stored.asString() ? *stored.asString() : std::string();
    // Clears the cancel of an earlier attempt. Both flags have to be set before the worker starts,
    // or its first wait could stop at once and a command could slip in beside it.
    cancelConnect_ = false;
    connecting_ = true;
    const DiscoveryWaits waits = backgroundWaits(std::move(progress));
    const std::weak_ptr<SpcLink*> alive = self_;
    // The second half, after the user typed a name.
    auto answered = [this, alive, waits, done](const std::string& answer) {
        runConnector([this, alive, waits, done, answer] {
            bool cancelled = false;
            std::optional<std::string> found = connectAnsweredServer(
                commander_, port, answer, broadcast.empty() ? nullptr : broadcast.c_str(), waits, cancelled);
            // A cancel may arrive while no wait is running to notice it; without this an attempt
            // that then fails would be reported as an error.
            cancelled = cancelled || (!found && cancelConnect_);
            kv::dispatch::async([alive, found, cancelled, done] {
                if (auto self = alive.lock())
                    (*self)->finishConnecting(found, cancelled, done);
            });
        });
    };
    runConnector([this, alive, waits, done, name, answered] {
        bool cancelled = false;
        std::optional<std::string> found = connectStoredServer(
            commander_, port, name, broadcast.empty() ? nullptr : broadcast.c_str(), waits, cancelled);
        cancelled = cancelled || (!found && cancelConnect_);
        // The prompt belongs on the main thread, so the worker ends here and a second one is
        // started if the user gives a name.
        kv::dispatch::async([this, alive, found, cancelled, done, name, answered] {
            // Comes before any use of this, which is valid only while the weak pointer can be
            // locked.
            if (!alive.lock())
                return;
            // Found, cancelled, or nobody to ask: the connection ends here.
            if (found || cancelled || !ask || kv::cancelRequested()) {
                finishConnecting(found, cancelled || kv::cancelRequested(), done);
                return;
            }
            // connecting_ stays set while the prompt is open, so send() and spcLinkClose() answer
            // kLinkBusy during that time.
            const std::optional<std::string> answer = ask(kSlavePrompt, name);
            // An empty answer ends with kStatusError, a missing one with kStatusCancelled.
            if (!answer || answer->empty() || cancelConnect_) {
                // The prompt cancelled is the user's cancel, not a slave that did not answer.
                finishConnecting(std::nullopt, cancelConnect_ || !answer, done);
                return;
            }
            answered(*answer);
        });
    });
    return 0;
}

int SpcLink::queryModules(SpcState& state)
{
    state.presentCount = state.inUseCount = 0;
    for (int m = 0; m < 8; ++m) {
        std::uint8_t info[12] = {};
        state.present[std::size_t(m)] = false;
        if (send(1042, int16Payload(m), nullptr, info, sizeof info) != 0) {
            state.use[std::size_t(m)] = false;
            continue;
        }
        if (getInt16(info, 0) != -1) {
            ++state.presentCount;
            state.present[std::size_t(m)] = true;
        }
        if (getInt16(info, 8) == 0) {
            ++state.inUseCount;
            state.use[std::size_t(m)] = true;
            state.module = std::int16_t(m);
        }
    }
    return 0;
}

// Does nothing once state.initialised is set. The order matters: connection, command 1001, search
// for modules, then the settings of the one module chosen by queryModules().
int SpcLink::spcInit(SpcState& state, const SpcParams& settings, const std::vector<DccParams>* dccSettings)
{
    if (state.initialised)
        return 0;
    if (int st = spcLinkConnect())
        return st;
    if (int st = send(1001, textPayload(kSpcIni, sizeof kSpcIni), nullptr, nullptr, 0))
        return st;
    // Set as soon as 1001 is accepted, so spcLinkClose() sends 1043 even when a later step returns
    // an error.
    state.initialised = true;
    queryModules(state);
    if (state.presentCount == 0)
        return kStatusError;
    // Some modules present are not in use. Command 1044 carries eight 32-bit flags, 1 for each
    // present slot: modules 0 and 2 give 1, 0, 1, 0 and so on. Its result is not looked at, as the
    // second query shows what it achieved.
    if (state.inUseCount < state.presentCount) {
        std::vector<std::uint8_t> flags(32, 0);
        for (int m = 0; m < 8; ++m)
            kv::storeLE32(flags.data() + 4 * m, state.present[std::size_t(m)] ? 1 : 0);
        send(1044, wordsPayload(0, 1), &flags, nullptr, 0);
        queryModules(state);
    }
    if (state.inUseCount == 0)
        return kStatusError;
    int first = send(1002, int16Payload(state.module), nullptr, nullptr, 0);
    if (first == 0)
        first = send(1003, int16Payload(state.module), nullptr, state.params.data(), kSpcParamSize);
    // Laid over the record just read, so the fields the link does not set stay as the module had
    // them. This happens even if the reads failed, which leaves the limited settings in
    // state.params before the error is returned.
    applySpcSettings(state.params, settings);
    if (first != 0)
        return first;
    const std::vector<std::uint8_t> record(state.params.begin(), state.params.end());
    // Written and then read back, so that state.params shows what the module holds rather than
    // what was asked for.
    int st = send(1004, int16Payload(state.module), &record, nullptr, 0);
    if (st == 0)
        st = send(1003, int16Payload(state.module), nullptr, state.params.data(), kSpcParamSize);
    if (st != 0)
        return st;
    std::uint8_t words[20] = {};
    // A failure here does not fail the initialisation; the memory figures then keep their earlier
    // values. As an example, 128 blocks in 4 pages give 32 blocks per page.
    if (send(1007, wordsPayload(-1, -1, 0), nullptr, words, sizeof words) == 0) {
        std::int32_t w[5];
        for (int i = 0; i < 5; ++i)
            w[i] = std::int32_t(kv::loadLE32(words + 4 * i));
        state.blockCount = w[0];
        state.pages = w[3];
        // The page count comes from the network: none gives no blocks per page.
        state.blocksPerPage = w[3] != 0 ? w[0] / w[3] : 0;
        state.blockLength = w[4];
        // Widened before the first multiplication, because the product of three 32-bit words can
        // exceed 32 bits: 4096 x 1024 x 1024 is 2^32.
        state.pageSize = std::int64_t(w[4]) * w[1] * w[2];
    }
    // Without card settings the cards are left alone. With them, an error of dccInit() is returned
    // although the module itself is set up.
    if (dccSettings && !dccSettings->empty())
        return dccInit(state.dcc, *dccSettings);
    return 0;
}

int SpcLink::readCardInfo(DccCard& card, int code, std::array<std::uint8_t, 24>& info)
{
    return send(code, int16Payload(card.card), nullptr, info.data(), info.size());
}

// Works in rounds: find the cards, claim the free ones, settle which are active, then give those
// their settings. Each call begins with blank cards, so nothing of an earlier initialisation
// remains.
int SpcLink::dccInit(DccState& dcc, const std::vector<DccParams>& settings)
{
    for (int i = 0; i < 8; ++i) {
        DccCard& c = dcc.cards[std::size_t(i)];
        c = DccCard{};
        c.card = std::int16_t(i);
    }
    dcc.present = 0;
    if (int st = spcLinkConnect())
        return st;
    if (int st = send(1056, textPayload(kDccIni, sizeof kDccIni), nullptr, nullptr, 0))
        return st;
    int inUse = 0;
    for (DccCard& c : dcc.cards) {
        if (readCardInfo(c, 1061, c.info) != 0)
            continue;
        if (c.model() != -1)
            ++dcc.present;
        c.use = c.initStatus() == 0;
        inUse += c.use ? 1 : 0;
    }
    if (dcc.present == 0)
        return errorf("No DCC card found.");
    dcc.ready = send(1059, {}, nullptr, nullptr, 0) == 0;
    if (inUse != dcc.present) {
        for (DccCard& c : dcc.cards) {
            // Only model 100 cards whose info holds -1 at byte 6 are claimed; other cards not in
            // use are passed over.
            if (c.model() != 100 || getInt16(c.info.data(), 6) != -1)
                continue;
            c.use = true;
            if (dcc.ready) {
                // 16 bytes: the number 1, the card's status, then the first 12 bytes of its
                // record.
                std::vector<std::uint8_t> data(16, 0);
                putInt16(data.data(), 0, 1);
                putInt16(data.data(), 2, c.status);
                std::memcpy(data.data() + 4, c.record.data(), 12);
                send(1060, wordsPayload(0, 1), &data, nullptr, 0);
            }
        }
    }
    dcc.active.clear();
    for (DccCard& c : dcc.cards) {
        bool active = false;
        // Asked again, because command 1060 may have changed the init status since the first
        // round. The use flag set before was provisional and is replaced by this result.
        if (readCardInfo(c, 1061, c.info) == 0 && c.initStatus() == 0) {
            const int r = send(1057, int16Payload(c.card), nullptr, nullptr, 0);
            // A non-zero result marks an active card; a failed exchange does not.
            active = r != 0 && r != kStatusError && r != kStatusTimeOut && isConnected();
        }
        if (active)
            dcc.active.push_back(c.card);
        c.use = active;
    }
    if (dcc.active.empty())
        return errorf("No active DCC card.");
    dcc.ready = send(1059, {}, nullptr, nullptr, 0) == 0;
    for (std::size_t k = 0; k < dcc.active.size(); ++k) {
        DccCard& c = dcc.cards[std::size_t(dcc.active[k])];
        std::uint8_t word[2] = {};
        if (send(1058, int16Payload(c.card), nullptr, word, 2) == 0)
            c.status = getInt16(word, 0);
        // A card with a non-zero status gets no settings while ready is true; when ready is false
        // the settings are sent whatever the status.
        if (c.status != 0 && dcc.ready)
            continue;
        if (int st = readCardInfo(c, 1067, c.info2))
            return st;
        if (int st = send(1065, int16Payload(c.card), nullptr, c.record.data(), kDccParamSize))
            return st;
        // Settings go by position among the active cards, not by slot: active slots 2 and 5 take
        // records 0 and 1, and the last record serves any cards beyond the list. The list must not
        // be empty; spcInit() checks that before it calls.
        applyDccSettings(c.record, settings[std::min(k, settings.size() - 1)]);
        const std::vector<std::uint8_t> record(c.record.begin(), c.record.end());
        send(1066, wordsPayload(c.card, 0), &record, nullptr, 0);
        // Read back after the write, so the record reflects the values the card took.
        send(1065, int16Payload(c.card), nullptr, c.record.data(), kDccParamSize);
    }
    return 0;
}

// The value is sent as given; the limits of applySpcSettings() are not applied here.
int SpcLink::spcSetParameter(int module, int number, float value)
{
    return send(1006, wordsPayload(module, number, 0, value), nullptr, nullptr, 0);
}

// Only sends the command. Keeping outputsOn in step is left to the caller.
int SpcLink::dccEnableOutputs(DccCard& card, bool on)
{
    return send(1071, wordsPayload(card.card, on ? 1 : 0), nullptr, nullptr, 0);
}

// Outputs that are on are switched off around the change and on again afterwards. The return is
// that of the parameter command alone; if switching on again fails, outputsOn turns false. A card
// with a non-zero status is refused before anything is sent.
int SpcLink::dccSetParameter(DccCard& card, int number, int flag, float value)
{
    if (card.status != 0)
        return kStatusError;
    const bool switchedOff = card.use && card.outputsOn;
    if (switchedOff)
        dccEnableOutputs(card, false);
    // Only the low byte of flag is sent, so 0x1FF goes out as 0xFF.
    const int r = send(1064, wordsPayload(card.card, std::int16_t(number), flag & 0xff, value), nullptr, nullptr, 0);
    if (switchedOff && card.status == 0)
        card.outputsOn = dccEnableOutputs(card, true) == 0;
    return r;
}

int SpcLink::dccSendModuleCommand(DccCard& card) { return send(1072, int16Payload(card.card), nullptr, nullptr, 0); }

int SpcLink::dccReadState(DccCard& card, std::uint16_t& state)
{
    std::uint8_t word[2] = {};
    // Does not wait for a running exchange but returns kLinkBusy, so it can be polled. On any
    // error state keeps its old value.
    if (int st = send(1073, int16Payload(card.card), nullptr, word, 2, true))
        return st;
    state = kv::loadLE16(word);
    return 0;
}

int SpcLink::dccOutputsOffAll(DccState& dcc)
{
    // Goes by status alone, not by use or outputsOn, and carries on with the next card when a
    // command fails.
    for (DccCard& c : dcc.cards)
        if (c.status == 0) {
            dccEnableOutputs(c, false);
            c.outputsOn = false;
        }
    return 0;
}

int SpcLink::spcLinkClose(SpcState& state)
{
    if (connecting_)
        return kLinkBusy;
    // The outputs and command 1043 need the open connection, so both come before the close.
    dccOutputsOffAll(state.dcc);
    if (state.initialised) {
        send(1043, {}, nullptr, nullptr, 0);
        state.initialised = false;
    }
    // Taken only now, because send() locks the same mutex and would wait for itself if it were
    // held earlier. It also lets an exchange running on another thread finish before the
    // connection closes.
    std::lock_guard<std::mutex> guard(exchange_);
    commander_.close();
    return 0;
}

int SpcLink::slaveShutdown()
{
    // The message needs a connection, so one is made if there is none, which may prompt the user.
    if (int st = spcLinkConnect())
        return st;
    std::lock_guard<std::mutex> guard(exchange_);
    // No reply is read here; the connection is closed right after the message.
    commander_.send(3, nullptr, 0);
    commander_.close();
    return 0;
}

// ---------------------------------------------------------------- simulator

SimulatedSpcServer::SimulatedSpcServer()
{
    // Type and model -1 mean an empty slot, so a test fills in just the modules and cards it
    // wants.
    moduleType.fill(-1);
    moduleStatus.fill(-1);
    cardModel.fill(-1);
    cardInit.fill(-1);
    cardActive.fill(0);
    cardStatus.fill(0);
}

std::vector<int> SimulatedSpcServer::commands() const
{
    // Copied under the lock, since handleCommand() may be appending at the same moment.
    std::lock_guard<std::mutex> g(lock_);
    return commands_;
}

std::vector<std::vector<std::uint8_t>> SimulatedSpcServer::dataBlocks(int code) const
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& [c, d] : data_)
        if (c == code)
            out.push_back(d);
    return out;
}

void SimulatedSpcServer::handleCommand(int connection)
{
    const int code = cmd.cmd;
    // The length in the header counts its own 8 bytes but not the data block: a two-byte payload
    // arrives as 10. A length out of range ends the handling without a reply.
    const std::int64_t n = std::int64_t(cmd.len_) - 8;
    if (n < 0 || n > 4096)
        return;
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(n));
    if (n > 0 && ::recv(connection, payload.data(), payload.size(), MSG_WAITALL) != ssize_t(n))
        return;
    // The header does not announce the data block, so its size follows from the code and must
    // match what SpcLink sends. Bytes left unread would be taken for the next command's header.
    std::size_t dataBytes = code == 1004 ? kSpcParamSize : code == 1044 ? 32 : code == 1060 ? 16 : code == 1066 ? kDccParamSize : 0;
    std::vector<std::uint8_t> data(dataBytes);
    if (dataBytes && ::recv(connection, data.data(), dataBytes, MSG_WAITALL) != ssize_t(dataBytes))
        return;
    // Most commands name their slot in a 16-bit payload, 1066 in the first 32-bit word. Both
    // readings are limited to 0 to 7 so that they can index the arrays; 9 selects slot 7.
    const int unit = payload.size() >= 2 ? std::clamp<int>(getInt16(payload.data(), 0), 0, 7) : 0;
    const int card44 = payload.size() >= 4 ? std::clamp<int>(std::int32_t(kv::loadLE32(payload.data())), 0, 7) : 0;
    std::int32_t result = 0;
    std::vector<std::uint8_t> reply;
    {
        std::lock_guard<std::mutex> g(lock_);
        commands_.push_back(code);
        if (dataBytes)
            data_.emplace_back(code, data);
        switch (code) {
        case 1003: reply.assign(moduleParams[std::size_t(unit)].begin(), moduleParams[std::size_t(unit)].end()); break;
        case 1004: std::copy(data.begin(), data.end(), moduleParams[std::size_t(unit)].begin()); break;
        case 1007:
            reply.assign(20, 0);
            for (int i = 0; i < 5; ++i)
                kv::storeLE32(reply.data() + 4 * i, std::uint32_t(memoryWords[std::size_t(i)]));
            break;
        case 1042:
            reply.assign(12, 0);
            putInt16(reply.data(), 0, moduleType[std::size_t(unit)]);
            putInt16(reply.data(), 8, moduleStatus[std::size_t(unit)]);
            break;
        case 1044:
            // Only modules that exist become in use, so the second query of spcInit() finds them
            // with status 0.
            for (int m = 0; m < 8; ++m)
                if (kv::loadLE32(data.data() + 4 * m) == 1 && moduleType[std::size_t(m)] != -1)
                    moduleStatus[std::size_t(m)] = 0;
            break;
        case 1057: result = cardActive[std::size_t(unit)]; break;
        case 1058: reply.assign(2, 0); putInt16(reply.data(), 0, cardStatus[std::size_t(unit)]); break;
        case 1060: break;
        case 1061:
            reply.assign(24, 0);
            putInt16(reply.data(), 0, cardModel[std::size_t(unit)]);
            // Gives the -1 that dccInit() looks for before it claims a card: model 100 and not yet
            // initialised.
            putInt16(reply.data(), 6, cardModel[std::size_t(unit)] == 100 && cardInit[std::size_t(unit)] != 0 ? -1 : 0);
            putInt16(reply.data(), 8, cardInit[std::size_t(unit)]);
            break;
        case 1065: reply.assign(cardParams[std::size_t(unit)].begin(), cardParams[std::size_t(unit)].end()); break;
        case 1066: std::copy(data.begin(), data.end(), cardParams[std::size_t(card44)].begin()); break;
        case 1067: reply.assign(24, 0); break;
        case 1073: reply.assign(2, 0); putInt16(reply.data(), 0, 3); break;
        // A code not listed is still recorded and answered, with result 0 and no reply bytes.
        default: break;
        }
    }
    // Waits outside the lock, so a test can read the recorded commands while the reply is held
    // back.
    if (replyDelaySeconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(replyDelaySeconds));
    // The frame is its total length, the result, then the reply bytes; the 12 bytes for 1042 make
    // a frame of 20.
    std::vector<std::uint8_t> frame(8 + reply.size());
    kv::storeLE32(frame.data(), std::uint32_t(frame.size()));
    kv::storeLE32(frame.data() + 4, std::uint32_t(result));
    std::copy(reply.begin(), reply.end(), frame.begin() + 8);
    ::send(connection, frame.data(), frame.size(), MSG_NOSIGNAL);
}
