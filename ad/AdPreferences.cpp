/*
 * Carries the shared A/D settings between the program's live objects and the fixed byte layouts of
 * the preference file. addAdPreferenceRecords registers a writer and a reader under each record
 * number; the table calls them later, so the order in which records arrive matters. Fields sit at
 * literal offsets, and a reader and its writer have to agree on every one of them. The on-line
 * window's two records are buffered until both are there, then applied as one unit.
 * currentAdSettings and applyAdSettings work on the same shared colours for the settings dialog
 * and tell the windows of a change.
 */
#include "ad/AdPreferences.h"

#include "ad/AdOnline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "ad/AdDialog.h"
#include "ad/AdDialogPlus.h"
#include "ad/AdMetaExport.h"
#include "ad/AdPulseRaw.h"
#include "ad/EventDetectAD.h"
#include "ad/StimParam.h"
#include "foundation/Pref.h"
#include "foundation/PreferenceFile.h"

namespace {

// Channels 5 to 8 start with the same mid grey; only the first four are told apart by colour until
// the user changes them.
constexpr std::array<PeakColour, 8> kInitialTraceColours = {
    PeakColour{65535, 2560, 2560}, PeakColour{3171, 22199, 30340}, PeakColour{2560, 2560, 65535},
    PeakColour{40960, 40960, 0},   PeakColour{32768, 32768, 32768}, PeakColour{32768, 32768, 32768},
    PeakColour{32768, 32768, 32768}, PeakColour{32768, 32768, 32768}};

// Host byte order, as the records are kept.
template <class T>
T get(const std::uint8_t* p)
{
    // Copied with memcpy because a field's address need not be aligned for T, and reading through
    // a cast pointer would break the aliasing rules.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void put(std::uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// Drops the fraction towards zero and limits to the 16-bit range: 40000.7 gives 32767, -1.9 gives
// -1.
std::int16_t saturated16(double v)
{
    // NaN and the infinities become 0 before the cast, since converting NaN to an integer is
    // undefined.
    if (!std::isfinite(v))
        return 0;
    return std::int16_t(std::clamp(std::trunc(v), -32768.0, 32767.0));
}

// A colour takes six bytes without padding. Eight of them from offset 6 of record 2110 therefore
// end at 54, where the four peak colours start, and those end at 78, where the base colours start.
void readColours(const std::uint8_t* p, PeakColour* out, int n)
{
    for (int i = 0; i < n; ++i, p += 6)
        out[i] = PeakColour{get<std::uint16_t>(p), get<std::uint16_t>(p + 2), get<std::uint16_t>(p + 4)};
}

void writeColours(std::uint8_t* p, const PeakColour* in, int n)
{
    for (int i = 0; i < n; ++i, p += 6) {
        put<std::uint16_t>(p, in[i].red);
        put<std::uint16_t>(p + 2, in[i].green);
        put<std::uint16_t>(p + 4, in[i].blue);
    }
}

// A copy of count bytes extended with zeros (or cut) to size.
std::vector<std::uint8_t> sized(const std::uint8_t* bytes, std::size_t count, std::size_t size)
{
    std::vector<std::uint8_t> b(size, 0);
    // A null source is accepted and leaves the whole block zero.
    if (bytes)
        std::memcpy(b.data(), bytes, std::min(count, size));
    return b;
}

}  // namespace

std::array<PeakColour, 8>& adChannelColors()
{
    // Built on first use, so the colours are there even for code that runs during static
    // initialisation. Callers get a reference and change the one shared set.
    static std::array<PeakColour, 8> colours = kInitialTraceColours;
    return colours;
}

void resetAdChannelColors()
{
    adChannelColors() = kInitialTraceColours;
}

AdWindowPrefsExtra::AdWindowPrefsExtra()
{
    const float f = 0.1f;
    // The bytes of 0.1f depend on the host's byte order, so they are written here and not in the
    // array's initialiser. They fill the last four of the eight bytes.
    std::memcpy(igorExport + 4, &f, 4);
}

AdWindowPrefsExtra& adWindowPrefsExtra()
{
    static AdWindowPrefsExtra e;
    return e;
}

std::function<bool(double&, double&, double&, double&)>& adPeakPanelFrame()
{
    static std::function<bool(double&, double&, double&, double&)> f;
    return f;
}

void readAdWindowPrefs(const std::uint8_t* bytes, std::size_t count)
{
    // Padding first makes every offset below valid. Fields a short record lacks become zero
    // instead of keeping their present value: 54 stored bytes would give black peak and base
    // colours.
    const std::vector<std::uint8_t> v = sized(bytes, count, kAdWindowPrefsSize);
    const std::uint8_t* b = v.data();
    AdOptions& o = AdDialog::options();
    o.keepPreviousDispRange = get<std::int16_t>(b + 0) != 0;
    o.keepPreviousPeakCondition = get<std::int16_t>(b + 2) != 0;
    o.autoGotoNextPacket = get<std::int16_t>(b + 4) != 0;
    readColours(b + 6, adChannelColors().data(), 8);
    readColours(b + 54, sharedPeakColours().data(), 4);
    readColours(b + 78, sharedBaseColours().data(), 4);
    o.useIndependentPeakParam = get<std::int16_t>(b + 102) != 0;
    // The block has to end by byte 300, where the next field starts; the writer relies on the same
    // limit.
    std::memcpy(o.independentPeakBlock, b + 104, AdPeak::blockSize);
    o.saveBackParameters = get<std::int16_t>(b + 300) != 0;
    AdWindowPrefsExtra& e = adWindowPrefsExtra();
    // The frame is stored as top, left, bottom and right. The minimum and the absolute difference
    // accept the corners in either order: left 500 and right 100 give x 100 and width 400.
    const double top = get<std::int16_t>(b + 312), left = get<std::int16_t>(b + 314);
    const double bottom = get<std::int16_t>(b + 316), right = get<std::int16_t>(b + 318);
    e.panelX = std::min(left, right);
    e.panelY = std::min(top, bottom);
    e.panelWidth = std::fabs(left - right);
    e.panelHeight = std::fabs(top - bottom);
    PulseRawSettings& pr = pulseRawRemembered();
    pr.gain = get<double>(b + 320);
    pr.intervalUs = get<std::int32_t>(b + 328);
    std::memcpy(e.igorExport, b + 336, sizeof e.igorExport);
    // Gets the start of the record, not an offset into it, so the text options find their own
    // fields among the others.
    AdSweepTextOptions::current().unpack(b, true);
}

void writeAdWindowPrefs(std::uint8_t* b)
{
    static_assert(kAdWindowPrefsSize == 354 + 374);
    // Clearing comes first, so that bytes no field covers reach the file as zeros and not as
    // leftover memory. The buffer must hold the full kAdWindowPrefsSize bytes.
    std::memset(b, 0, kAdWindowPrefsSize);
    const AdOptions& o = AdDialog::options();
    put<std::int16_t>(b + 0, o.keepPreviousDispRange ? 1 : 0);
    put<std::int16_t>(b + 2, o.keepPreviousPeakCondition ? 1 : 0);
    put<std::int16_t>(b + 4, o.autoGotoNextPacket ? 1 : 0);
    writeColours(b + 6, adChannelColors().data(), 8);
    writeColours(b + 54, sharedPeakColours().data(), 4);
    writeColours(b + 78, sharedBaseColours().data(), 4);
    put<std::int16_t>(b + 102, o.useIndependentPeakParam ? 1 : 0);
    std::memcpy(b + 104, o.independentPeakBlock, AdPeak::blockSize);
    put<std::int16_t>(b + 300, o.saveBackParameters ? 1 : 0);
    AdWindowPrefsExtra& e = adWindowPrefsExtra();
    // The stored frame is the starting value, and an installed panel function may replace it with
    // the live one. Only these local copies change; the stored frame stays as it was read.
    double x = e.panelX, y = e.panelY, w = e.panelWidth, h = e.panelHeight;
    if (adPeakPanelFrame() && adPeakPanelFrame()(x, y, w, h)) {
        // A negative extent is turned round so that left and top are the smaller edges: x 300 with
        // width -100 becomes x 200 with width 100.
        if (w < 0) {
            x += w;
            w = -w;
        }
        if (h < 0) {
            y += h;
            h = -h;
        }
    }
    put<std::int16_t>(b + 312, saturated16(y));
    put<std::int16_t>(b + 314, saturated16(x));
    // The far edges are added up before the fraction is dropped: x 10.6 and width 20.6 are stored
    // as 10 and 31, and read back as width 21.
    put<std::int16_t>(b + 316, saturated16(y + h));
    put<std::int16_t>(b + 318, saturated16(x + w));
    const PulseRawSettings& pr = pulseRawRemembered();
    put<double>(b + 320, pr.gain);
    put<std::int32_t>(b + 328, pr.intervalUs);
    std::memcpy(b + 336, e.igorExport, sizeof e.igorExport);
    // Runs after the clearing above, which would otherwise wipe what the text options put into the
    // block.
    AdSweepTextOptions::current().pack(b, true);
}

std::array<AdExportChannel, 8>& adExportChannels()
{
    static std::array<AdExportChannel, 8> c;
    return c;
}

void readAdExportChannelPrefs(const std::uint8_t* bytes, std::size_t count)
{
    const std::vector<std::uint8_t> v = sized(bytes, count, kAdExportChannelPrefsSize);
    for (int i = 0; i < 8; ++i) {
        // Each channel has a 40-byte entry of which the first 16 bytes are used here.
        const std::uint8_t* e = v.data() + 40 * i;
        AdExportChannel& c = adExportChannels()[std::size_t(i)];
        c.enabled = get<std::int16_t>(e) != 0;
        // Stored numbers are limited to the ranges the settings allow: a percentage of 150 is read
        // as 100, a mode of -1 as 0.
        c.mode = std::clamp<std::int16_t>(get<std::int16_t>(e + 2), 0, 2);
        c.percentA = std::clamp<std::int16_t>(get<std::int16_t>(e + 4), 0, 100);
        c.percentB = std::clamp<std::int16_t>(get<std::int16_t>(e + 6), 0, 100);
        const float f = get<float>(e + 8);
        // NaN is tested separately because its comparisons are all false, so clamp would pass it
        // on.
        c.factor = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 10000.0f);
        c.scale = get<float>(e + 12);
    }
}

void writeAdExportChannelPrefs(std::uint8_t* b)
{
    // Eight entries end at byte 320; the 40 bytes after them are written as zeros.
    static_assert(kAdExportChannelPrefsSize == 8 * 40 + 40);
    std::memset(b, 0, kAdExportChannelPrefsSize);
    for (int i = 0; i < 8; ++i) {
        std::uint8_t* e = b + 40 * i;
        const AdExportChannel& c = adExportChannels()[std::size_t(i)];
        put<std::int16_t>(e, c.enabled ? 1 : 0);
        put<std::int16_t>(e + 2, c.mode);
        put<std::int16_t>(e + 4, c.percentA);
        put<std::int16_t>(e + 6, c.percentB);
        put<float>(e + 8, c.factor);
        put<float>(e + 12, c.scale);
    }
}

AdSettingsEdit currentAdSettings()
{
    AdSettingsEdit e;
    e.traces = adChannelColors();
    e.peaks = sharedPeakColours();
    e.bases = sharedBaseColours();
    // Without a stored thickness the dialog shows 1.0, while a stored value is shown as it is.
    const kv::Value t = Pref("AdDialog_pref").value().get("lineThickness");
    e.lineThickness = t.isNull() ? 1.0 : t.doubleValue();
    e.meanReturnToSource = sharedMeanWindow().returnToSource;
    e.multiReturnToSource = sharedMultiSweepWindow().returnToSource;
    e.hideAfterMultiSweep = sharedMeanWindow().hideAfterMultiSweep;
    e.hideAfterLog = sharedMeanWindow().hideAfterLog;
    return e;
}

bool applyAdSettings(const AdSettingsEdit& edit)
{
    // Has to be taken before the thickness is stored, because currentAdSettings reads that same
    // preference. Taken later, a new thickness would compare equal and the windows would not be
    // told.
    const AdSettingsEdit before = currentAdSettings();
    // Infinity and NaN become 0.1, as does anything smaller. NaN needs the explicit test because
    // max would return it.
    const double thickness = std::isfinite(edit.lineThickness) ? std::max(edit.lineThickness, 0.1) : 0.1;
    // The stored dictionary is read, changed and written back, so its other keys survive. A value
    // of another kind is replaced by a new dictionary.
    kv::Value d = Pref("AdDialog_pref").value();
    if (!d.isDictionary())
        d = kv::Value::dictionary();
    d.set("lineThickness", thickness);
    Pref("AdDialog_pref").setValue(d);
    const bool changed = edit.traces != before.traces || edit.peaks != before.peaks || edit.bases != before.bases ||
                         thickness != before.lineThickness;
    // The colours are installed before the message goes out, so a window that redraws on receiving
    // it finds the new ones. The four flags below do not count as a change: editing only those
    // sends nothing and returns false.
    if (changed) {
        adChannelColors() = edit.traces;
        sharedPeakColours() = edit.peaks;
        sharedBaseColours() = edit.bases;
        messageT m;
        m.code = 31062;
        broadcastMessageRecord(&m);
    }
    sharedMeanWindow().returnToSource = edit.meanReturnToSource;
    sharedMultiSweepWindow().returnToSource = edit.multiReturnToSource;
    sharedMeanWindow().hideAfterMultiSweep = edit.hideAfterMultiSweep;
    sharedMeanWindow().hideAfterLog = edit.hideAfterLog;
    return changed;
}

namespace {

// The on-line window's header (2112) and settings (2113) are read as a pair:
// the second of the two to arrive applies both, with the stimulus set (2099,
// read before them) when the file holds one.
std::vector<std::uint8_t>& pendingOnlineHeader()
{
    static std::vector<std::uint8_t> b;
    return b;
}
std::vector<std::uint8_t>& pendingOnlineSettings()
{
    static std::vector<std::uint8_t> b;
    return b;
}
std::optional<AdOnlineParam2>& pendingStimulusSet()
{
    static std::optional<AdOnlineParam2> set;
    return set;
}
// Runs after either half arrives and does nothing until both are there. The last argument of
// applyUnit tells whether info3 was filled from a stored stimulus set or is still the default.
void applyPendingOnline()
{
    auto& h = pendingOnlineHeader();
    auto& s = pendingOnlineSettings();
    if (h.size() >= kAdOnlineHeaderSize && s.size() >= kAdOnlineSettingsSize)
        if (AdOnline* a = AdOnline::shared()) {
            static_assert(kAdOnlineHeaderSize == StimParamUnit::headerSize &&
                          kAdOnlineSettingsSize == StimParamUnit::settingsSize);
            StimParamUnit unit;
            std::memcpy(unit.info1.data(), h.data(), kAdOnlineHeaderSize);
            std::memcpy(unit.info2.data(), s.data(), kAdOnlineSettingsSize);
            const std::optional<AdOnlineParam2>& set = pendingStimulusSet();
            if (set)
                unit.info3 = *set;
            a->applyUnit(unit, false, set.has_value());
        }
    // The pair is dropped even when there was no on-line window to take it. If the buffers stayed,
    // the header of a later load would be paired at once with the settings of this one.
    if (!h.empty() && !s.empty()) {
        h.clear();
        s.clear();
        pendingStimulusSet().reset();
    }
}
void writeStimulusSet(kv::Bytes& block)
{
    StimParamUnit unit;
    // Without an on-line window the default set is flattened, so the record is still written.
    if (AdOnline* a = AdOnline::shared())
        a->fillUnit(unit);
    unit.info3.flatten(block);
}
void writeOnlineHeader(std::uint8_t* b)
{
    // settingsToRecord fills both records in one call, so each writer supplies a scratch buffer
    // for the half it does not want. Without an on-line window the caller's zero-filled block
    // stays as it is.
    std::vector<std::uint8_t> settings(kAdOnlineSettingsSize);
    if (AdOnline* a = AdOnline::shared())
        a->settingsToRecord(b, settings.data());
}
void writeOnlineSettings(std::uint8_t* b)
{
    std::vector<std::uint8_t> header(kAdOnlineHeaderSize);
    if (AdOnline* a = AdOnline::shared())
        a->settingsToRecord(header.data(), b);
}

// Record 2118 (538 bytes): the settings of the on-line window's event detector
// (282 bytes) and 256 zero bytes, written while the window has a detector. The
// same bytes go to "eventDetect" in the board's entry of "AdOnlinePref"; a file
// that has an entry for the board gives the detector those, one without gives
// it the record. Read at launch only; the detector is made when there is none.
constexpr std::size_t kOnlineEventRecordSize = 538;

PreferenceRecord onlineEventDetectionRecord()
{
    static_assert(kOnlineEventRecordSize == EventDetect::kParamRecordSize + 256);
    PreferenceRecord r;
    r.id = 2118;
    r.size = kOnlineEventRecordSize;
    r.rule = PrefRecordRule::ZeroExtendOrCut;
    r.wholeLoadOnly = true;
    r.write = [](kv::Bytes& block) {
        AdOnline* a = AdOnline::shared();
        const EventDetectAD* d = a ? a->eventDetector(false) : nullptr;
        if (!a)
            return false;
        const Pref pref("AdOnlinePref");
        // Deep copies keep the edits below private until setValue stores the whole dictionary,
        // with the entries of other boards unchanged.
        kv::Value all = pref.value().deepCopy();
        kv::Value entry = all.isDictionary() ? all.get(a->boardName()).deepCopy() : kv::Value();
        if (!d) {
            // Without a detector the board's entry keeps no settings of one.
            if (entry.isDictionary() && entry.contains("eventDetect")) {
                // With the key gone, a later launch finds an entry without detector settings and
                // stops there, instead of bringing old settings back.
                entry.remove("eventDetect");
                all.set(a->boardName(), entry);
                pref.setValue(all);
            }
            return false;
        }
        block.assign(kOnlineEventRecordSize, 0);
        d->paramsToRecord(block.data(), true);
        if (!all.isDictionary())
            all = kv::Value::dictionary();
        if (!entry.isDictionary())
            entry = kv::Value::dictionary();
        // Stores the full 538 bytes, zeros included, because the reader ignores an entry with
        // fewer.
        entry.set("eventDetect", kv::Value(kv::Bytes(block)));
        all.set(a->boardName(), entry);
        pref.setValue(all);
        return true;
    };
    r.read = [](const kv::Bytes& block) {
        AdOnline* a = AdOnline::shared();
        if (!a)
            return;
        // The preference entry of the current board goes before the record: the record is used
        // only when the board has no entry at all.
        const kv::Value entry = Pref("AdOnlinePref").value().get(a->boardName());
        const kv::Bytes* from = &block;
        if (entry.isDictionary()) {
            from = entry.get("eventDetect").asData();
            if (!from || from->size() < kOnlineEventRecordSize)
                return;  // an entry without the detector's settings: nothing to give
        }
        // Asking with true can create the detector, so this comes only after there are settings to
        // give it.
        if (EventDetectAD* d = a->eventDetector(true))
            d->paramsFromRecord(from->data(), true);
    };
    return r;
}

}  // namespace

void addAdPreferenceRecords()
{
    // Wraps a plain writer and reader for a record of fixed size. They are function pointers, so
    // the lambdas passed below cannot capture anything and reach their objects through shared
    // functions.
    auto fixed = [](std::int16_t id, std::size_t size, void (*writer)(std::uint8_t*),
                    void (*reader)(const std::uint8_t*, std::size_t)) {
        PreferenceRecord r;
        r.id = id;
        r.size = size;
        // The table brings a stored record to the given size before reading. The reader of record
        // 2114 depends on this, since it passes no length on to loadPeakDefaults.
        r.rule = PrefRecordRule::ZeroExtendOrCut;
        r.write = [size, writer](kv::Bytes& block) {
            // The writer gets a zero-filled block of exactly the record's size, so one that writes
            // nothing leaves a valid record of zeros.
            block.assign(size, 0);
            writer(block.data());
            return true;
        };
        r.read = [reader](const kv::Bytes& block) { reader(block.data(), block.size()); };
        addPreferenceRecord(std::move(r));
    };
    fixed(2110, kAdWindowPrefsSize, writeAdWindowPrefs, readAdWindowPrefs);
    fixed(2109, kAdExportChannelPrefsSize, writeAdExportChannelPrefs, readAdExportChannelPrefs);
    fixed(
        2115, AdDialogMean::prefRecordSize, [](std::uint8_t* b) { sharedMeanWindow().framePrefsToRecord(b); },
        [](const std::uint8_t* b, std::size_t n) { sharedMeanWindow().framePrefsFromRecord(b, n); });
    fixed(
        2116, AdDialogMultiSweep::prefRecordSize,
        [](std::uint8_t* b) { sharedMultiSweepWindow().framePrefsToRecord(b); },
        [](const std::uint8_t* b, std::size_t n) { sharedMultiSweepWindow().framePrefsFromRecord(b, n); });
    fixed(2112, kAdOnlineHeaderSize, writeOnlineHeader, [](const std::uint8_t* b, std::size_t n) {
        pendingOnlineHeader().assign(b, b + n);
        applyPendingOnline();
    });
    fixed(2113, kAdOnlineSettingsSize, writeOnlineSettings, [](const std::uint8_t* b, std::size_t n) {
        pendingOnlineSettings().assign(b, b + n);
        applyPendingOnline();
    });
    // The on-line window's stimulus set (its texts and input slots), read at launch only.
    PreferenceRecord set;
    set.id = 2099;
    // The set holds texts, so its length is not fixed.
    set.rule = PrefRecordRule::AnySize;
    set.wholeLoadOnly = true;
    set.write = [](kv::Bytes& block) {
        writeStimulusSet(block);
        return true;
    };
    set.read = [](const kv::Bytes& block) {
        AdOnlineParam2 p;
        p.deflatten(block.data(), block.size());
        // Only parked here; applyPendingOnline hands it over together with the header and
        // settings, then clears it.
        pendingStimulusSet() = std::move(p);
    };
    addPreferenceRecord(std::move(set));
    addPreferenceRecord(onlineEventDetectionRecord());
    // The peak defaults: the peak and base colours, the peak plot's export settings.
    fixed(2114, peakDefaultsRecordSize, savePeakDefaults,
          [](const std::uint8_t* b, std::size_t) { loadPeakDefaults(b); });
    // The on-line window's library of stimulus parameter sets, written while its window is open.
    PreferenceRecord library;
    library.type = kStimulatorRecordType;
    library.id = 1000;
    library.rule = PrefRecordRule::AnySize;
    library.soleOfItsType = true;
    library.write = [](kv::Bytes& block) {
        AdOnline* a = AdOnline::shared();
        // Reports false when there is no on-line window or when the window itself declines to
        // write.
        return a && a->writeStimulusLibrary(block);
    };
    library.read = [](const kv::Bytes& block) {
        if (AdOnline* a = AdOnline::shared())
            a->readStimulusLibrary(&block);
    };
    addPreferenceRecord(std::move(library));
}
