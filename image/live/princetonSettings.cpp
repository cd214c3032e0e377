/*
 * Turns the binary settings record of a camera controller into one line of readable "name:value"
 * parts. Numbers are read at fixed byte offsets in the record's byte order, and codes become words
 * through tables indexed by position, with a fallback word for codes outside them. The controller
 * code also decides which optional parts appear. Two of the tables can be queried on their own for
 * a controller or sensor name.
 */
#include "image/live/princetonSettings.h"

#include <bit>

#include "foundation/stringf.h"
#include "platform/byteOrder.h"

namespace {

// The position is the controller code, starting at 0. The repeated ST133 entries fill codes 15 to
// 17 and keep the later ones in place, such as 18, which princetonSettingsText tests for.
const char* const kControllers[] = {
    "no-controller", "ST143",  "ST130", "ST138",          "VICCD-BOX", "PentaMax",  "ST120(Type 1)", "ST120(Type 2)",
    "ST121",         "ST135",  "Micromax(1MHz)", "VICCD", "ST116",     "1461-1471", "Low-cost-spectroscopy",
    "ST133",         "ST133",  "ST133", "Micormax(5MHz)", "no-write",  "Epix",      "Photometrics",
};

// Codes start at 1 here, so 1 is "normal" and 8 the last entry; 0 gives the caller's fallback.
const char* const kScanModes[] = {"normal",     "frame-transfer", "kinetics",  "interline",
                                  "odd-frame",  "even-frame",     "any-frame", "ST133-5Mhz-double-image"};

const char* const kShutterTypes[] = {"no-shutter", "large", "remote", "small", "electronic", "custom"};

// Codes 1 to 26 in order; a new mode belongs at the end, since inserting one would rename all that
// follow.
const char* const kTimingModes[] = {
    "freerun",
    "linesync",
    "extsync",
    "extsync-normal",
    "extsync-preopen",
    "exttrig",
    "exttrig-normal",
    "exttrig-preopen",
    "freerun-storetrig-enable",
    "extsync-storetrig-enable",
    "extsync-preopen-storetrig-enable",
    "exttrig-normal-storetrig-enable",
    "exttrig-preopen-storetrig-enable",
    "extshutter-control(Pentamax)",
    "event-counter(ST121)",
    "linesync-exttrig",
    "linesync-store-enable",
    "extsync-exttrig",
    "pentamax-single-trig-multiple-frame",
    "freerun(kinetics)",
    "single-trigger(kinetics)",
    "multiple-trig(kinetics)",
    "internal-exposure-control",
    "external-exposure-control",
    "electronic-shutter-action-between-images",
    "sync-backplane(PTG)",
};

// Codes -1 to 105 in order.
const char* const kCcds[] = {
    "custom", "no-ccd-sensor", "EEV-256x1024-3phase", "EEV-576-384-3phase", "EEV-1152x298-3phase", "EEV-1152x1242",
    "Kodak-512x768", "Kodak-1035x1317", "Kodak-1024x1280", "Kodak-2044x2033", "Kodak-2048x3072", "Kodak-fast1400",
    "OSTK1024B", "PI-330x1100-8phase", "PI-532x1752", "RET-400x1200", "RET-512x512", "old-EEV-576x384",
    "RET-1Kx1K", "RET-2Kx2K", "TEK512x512-back(100ns)", "TEK512x512F-front(100ns)", "TEK1024x1024B-back(100ns)",
    "TEK1024x1024F-front(100ns)", "TEK-2Kx2K", "TH576x384", "EEV-256x1024-6phase", "EEV 512x512 frame transfer",
    "", "", "EEV546x384-6-phase", "EEV1152x298-6-phase", "EEV1152x1242-6-phase", "", "",
    "TEK1024x1024B-backillm", "TEK1024x1024F-frontillm", "Kodak1024x1536", "TEK512x512B(200ns)",
    "TEK512x512F(200ns)", "", "TEK512x512D-backillm", "TEK512x512D-frontillm", "Hamamatsu64x1024",
    "Hamamatsu128x1024", "Hamamatsu256x1024", "EEV256x1024-8phase", "EEV1152x770-3phase", "EEV1152x770-6phase",
    "TEK1024x1024B-backillm", "PI330x1100-6phase", "EEV256x1024-6phase-ccd30", "TEK1024x1024D-backillm",
    "TEK1024x1024D-frontillm", "TEK1024x1024D-backillm", "Thomson512x512-frontillum", "Thomson256x1024-FI-MPP",
    "Thomson2048x1024-FT", "SIT800x2000-backillm", "SIT800x2000-frontillm", "PID240x330-mct", "EEV1203x1336",
    "EEV1203x1336", "PI800x1000-back", "PI-special-64x1024", "PI-special-128x1024", "PI-special-256x1024",
    "Kodak4096x4096", "EEV100x1340-front-ccd36", "Sony 1030x1300 interline", "videochip-N.American-Std",
    "videochip-European-Std", "Sony 582x782 interline", "PI2500x600-back", "PI2500x600-front", "PI512x512",
    "EEV400x1340-front", "EEV700x1340-front", "EEV1024x1024", "EEV1024x1024-frametransfer", "EEV1300x1340-front",
    "SITE2048x2048-back", "SITE2028x2048-front", "EEV80x80-ft", "special-ccd36-for-EEV", "special-ccd36-for-EEV",
    "special-ccd36-for-EEV", "special-ccd36-for-EEV", "Thomson2048x2048", "EEV1300x1340-overscan",
    "Epix1300x1024", "PI-back-512x512-frame-xfer", "Hamamatsu60x1024", "Hamamatsu124x1024", "Hamamatsu252x1024",
    "EEV57", "InGaAs1x256", "InGaAs1x512", "RoperScienticSpecialFT1024x1024", "EEV100x1340-back-ccd36",
    "EEV400x1340-back", "EEV700x1340-back", "EEV1300x1340-back", "EEV1024x1024-ccd47-10",
    "EEV512x2048-ccd42-10", "EEV2048x1024FT-ccd47-20", "EEV400x1340-back-frametransfer",
};
// These catch an entry lost or added by mistake, which would shift the names behind it; they
// cannot notice two entries swapped.
static_assert(std::size(kControllers) == 22);
static_assert(std::size(kTimingModes) == 26);
static_assert(std::size(kCcds) == 107);

// Entry value - first of a table, or the fallback outside it.
template <std::size_t N>
std::string named(const char* const (&table)[N], int value, int first, const char* fallback)
{
    // The bound comes from the table's own length. For the sensor table, which starts at -1, code
    // 105 gives index 106, the last of 107, while -2 gives index -1 and so the fallback.
    const int i = value - first;
    return i >= 0 && i < int(N) ? table[i] : fallback;
}

const char* yesNo(int v) { return v ? "yes" : "no"; }

} // namespace

std::string princetonControllerName(int index) { return named(kControllers, index, 0, "unknown"); }

std::string princetonCcdName(int code) { return named(kCcds, code, -1, "unknown"); }

// The record carries no length, so the caller must supply at least 46 readable bytes, or 48 for
// controllers 10 and 18, whose temperature is at byte 46.
std::string princetonSettingsText(const std::uint8_t* record, bool nativeOrder)
{
    // True when the record is little-endian: either the host is and the record is in its order, or
    // the host is big-endian and the record is not in its order.
    const bool little = (std::endian::native == std::endian::little) == nativeOrder;
    // The cast to 16 signed bits keeps negative values: 0xFFFF becomes -1, which falls outside the
    // tables read here and gives their fallback.
    auto w = [&](int offset) { return int(std::int16_t(kv::load16(record + offset, little))); };
    auto l = [&](int offset) { return int(std::int32_t(kv::load32(record + offset, little))); };
    const int controller = w(8);
    // The PentaMax and the two Micromax entries of kControllers; only these get the trigger
    // polarity and the disabled-shutter state.
    const bool pentaOrMicromax = controller == 5 || controller == 10 || controller == 18;

    // Each part brings its own leading space, so optional parts can be left out without a
    // separator going astray; the text therefore starts with a space.
    std::string s = " scanmode:" + named(kScanModes, w(16), 1, "not-used");
    if (pentaOrMicromax)
        s += stringf(" edge-trigger-polarity:%d", w(18));
    s += " shutter:" + named(kShutterTypes, w(20), 1, "unknown");
    s += stringf(" shutter-preopen:%s", yesNo(w(22)));
    // The sense is reversed against the other flags: a nonzero value means disabled.
    s += stringf(" internal-shutter:%s", w(24) ? "disabled" : "enabled");
    if (pentaOrMicromax)
        s += stringf(" shutter-disabled-%s", w(26) ? "open" : "close");
    // Only the value 1 means LN; every other value is shown as TE.
    s += stringf(" cooling:%s", w(44) == 1 ? "LN" : "TE");
    s += " timing:" + named(kTimingModes, w(28), 1, "unknown");
    // The two dcmp values are 32 bits wide, at bytes 36 and 40; the others in this part are 16
    // bits.
    s += stringf(" clean#:%d linesize-for-one-clean:%d continuous-cleaning:%s dcmpMinBlk:%d dcmpNumMinBlk:%d",
                 w(30), w(32), yesNo(w(34)), l(36), l(40));
    // Narrower than the test above, as controller 5 is left out. The value is signed, so 0xFFE2
    // prints as -30.
    if (controller == 10 || controller == 18)
        s += stringf(" set-temp:%d", w(46));
    return s;
}
