/*
 * Names digital filters, formats their settings for plot titles, and keeps one default setting per
 * filter name in the preferences. A default travels from a DigitalFilter through a fixed 64-byte
 * little-endian record into a Pref entry, and loading runs the same path backwards, with built-in
 * values as the fallback. The key comes from the filter's display name, so changing a name also
 * cuts off the defaults stored under it. The dialog is reached through a replaceable runner, which
 * must be installed before a chain can be edited.
 */
#include "numeric/digitalFilterChain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Pref.h"
#include "foundation/stringf.h"

namespace {

// The negated test also sends NaN to family 0. The cap at 5 comes before the conversion to int, so
// a huge value cannot overflow it; 3.9 gives 3 and 12 gives 5.
int familyIndex(double family)
{
    if (!(family > 0))
        return 0;
    return int(std::min(std::trunc(family), 5.0));
}

void putI32(std::uint8_t* p, std::int32_t v)
{
    // Shifting the unsigned value writes the low byte first whatever the machine's byte order: 56
    // becomes 38 00 00 00 in hex.
    const auto u = std::uint32_t(v);
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(u >> (8 * i));
}

void putF64(std::uint8_t* p, double v)
{
    // Copying the bits through an integer keeps the exact double, and lets the shifts fix the byte
    // order.
    std::uint64_t u = 0;
    std::memcpy(&u, &v, sizeof u);
    for (int i = 0; i < 8; ++i)
        p[i] = std::uint8_t(u >> (8 * i));
}

std::int32_t getI32(const std::uint8_t* p)
{
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= std::uint32_t(p[i]) << (8 * i);
    return std::int32_t(u);
}

double getF64(const std::uint8_t* p)
{
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= std::uint64_t(p[i]) << (8 * i);
    double v = 0;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// The parameters start at 24, so five doubles of 8 bytes end exactly at 64, the size of the
// record.
constexpr std::size_t kModeOffset = 12, kOptionOffset = 16, kCountOffset = 20, kParamsOffset = 24;

// For a wavelet the name includes the family, so each family has its own stored default.
std::string defaultKey(const DigitalFilter& f)
{
    return "DigitalFilter_" + digitalFilterName(f);
}

} // namespace

const char* waveletFamilyName(double family)
{
    static const char* const names[6] = {"daubechies", "daubechies-centered", "haar",
                                         "haar-centered", "bspline", "bspline-centered"};
    return names[familyIndex(family)];
}

const std::vector<int>& waveletFamilyOrders(double family)
{
    static const std::vector<int> daubechies = {4, 6, 8, 10, 12, 14, 16, 18, 20};
    static const std::vector<int> haar = {2};
    static const std::vector<int> bspline = {103, 105, 202, 204, 206, 208, 301, 303, 305, 307, 309};
    // Each family shares its orders with its centered variant: 0 and 1, 2 and 3, 4 and 5.
    const int i = familyIndex(family);
    return i <= 1 ? daubechies : i <= 3 ? haar : bspline;
}

std::string digitalFilterName(const DigitalFilter& f)
{
    switch (f.type) {
    case 1: return "Moving average";
    case 2: return "Linear regress";
    case 3: return "Butterworth";
    case 4: return "FFT";
    case 5: return "Bessel";
    case 6: return stringf("Wavelet %s", waveletFamilyName(f.params[3]));
    case 7: return "Median";
    default: return "none";
    }
}

std::string digitalFilterNames(const DigitalFilterChain& chain)
{
    std::string s;
    for (const DigitalFilter& f : chain)
        s += (s.empty() ? "" : "; ") + digitalFilterName(f);
    return s;
}

std::string digitalFilterParameterText(const DigitalFilter& f)
{
    const char* pass = f.option == 0 ? "lowpass" : f.option == 1 ? "highpass" : "bandpass";
    std::string s;
    switch (f.type) {
    case 3:
    case 4:
    case 5:
        // The order is printed without decimals. FFT shares this format but never gets the
        // zero-phase suffix, even with params[3] set.
        s = stringf("(%s %.0f %g%s)", pass, f.params[0], f.params[1],
                    (f.type == 3 || f.type == 5) && f.params[3] != 0 ? " zero-phase distort" : "");
        break;
    case 1:
    case 2:
    case 7: s = stringf("(%d)", f.option); break;
    case 6: s = stringf("(%s %g)", pass, f.params[1]); break;
    default: break;
    }
    // Appended without a space, so a failed median of window 5 reads "(5)error".
    if (f.failed)
        s += "error";
    return s;
}

std::string digitalFilterTitle(const DigitalFilter& f, bool quiet)
{
    if (f.type == 0)
        return quiet ? std::string() : std::string("filter:none");
    // The zero-phase switch and the wavelet family are the filter's fourth
    // value, as the filters themselves read them.
    std::string t = digitalFilterName(f);
    // Kinds outside 1 to 7 end here with the bare name "none", even when failed is set.
    if (f.type < 1 || f.type > 7)
        return t;
    const std::string p = digitalFilterParameterText(f);
    if (!p.empty())
        t += " " + p;
    return t;
}

std::string plotTitleWithFilters(const std::string& windowTitle, const DigitalFilterChain& first,
                                 const DigitalFilterChain* second)
{
    std::string title = windowTitle;
    // Each chain gets its own brackets, for example "Plot [Median (5)] [FFT (lowpass 4 100)]".
    // Filters of type 0 are skipped before the separator is added, so they leave no stray "; ".
    auto chain = [&title](const DigitalFilterChain& filters) {
        std::string text;
        for (const DigitalFilter& f : filters) {
            if (f.type == 0)
                continue;
            text += (text.empty() ? "" : "; ") + digitalFilterTitle(f, true);
        }
        if (!text.empty())
            title += " [" + text + "]";
    };
    chain(first);
    if (second)
        chain(*second);
    return title;
}

std::array<std::uint8_t, 64> flattenDigitalFilterDefault(const DigitalFilter& f)
{
    std::array<std::uint8_t, 64> b{};
    putI32(&b[0], 0);   // the record's tag
    // The length leaves out the 8 bytes of tag and length: 64 - 8 = 56.
    putI32(&b[4], 56);  // and its length
    putI32(&b[8], 1);
    putI32(&b[kModeOffset], f.type);
    putI32(&b[kOptionOffset], f.option);
    putI32(&b[kCountOffset], 5);
    for (int i = 0; i < 5; ++i)
        putF64(&b[kParamsOffset + 8 * std::size_t(i)], f.params[i]);
    return b;
}

bool readDigitalFilterDefault(const std::uint8_t* bytes, std::size_t size, DigitalFilter& f)
{
    if (!bytes || size < kParamsOffset)
        return false;
    f.type = getI32(bytes + kModeOffset);
    f.option = getI32(bytes + kOptionOffset);
    const std::int32_t stored = getI32(bytes + kCountOffset);
    const std::size_t fit = (size - kParamsOffset) / 8;
    // A negative count becomes 0 before the unsigned conversion. The smallest limit wins: 45 bytes
    // hold (45 - 24) / 8 = 2 whole parameters, and the others keep the values f already had.
    const std::size_t count = std::min<std::size_t>({stored > 0 ? std::size_t(stored) : 0, 5, fit});
    for (std::size_t i = 0; i < count; ++i)
        f.params[i] = getF64(bytes + kParamsOffset + 8 * i);
    return true;
}

void storeDigitalFilterDefault(const DigitalFilter& f)
{
    const auto b = flattenDigitalFilterDefault(f);
    Pref(kv::Value(defaultKey(f))).setValue(kv::Value::data(b.data(), b.size()));
}

void loadDigitalFilterDefault(DigitalFilter& f, std::int32_t kind)
{
    // The kind must be set before the key is built. For a wavelet, params[3] as passed in also
    // chooses which family's default is looked up.
    f.type = kind;
    const kv::Value stored = Pref(kv::Value(defaultKey(f))).value();
    if (const kv::Bytes* b = stored.isData() ? stored.asData() : nullptr)
        if (readDigitalFilterDefault(b->data(), b->size(), f))
            return;
    // Reached when the entry is missing, is not data or is too short. Window kinds leave params as
    // they were.
    if (kind == 1 || kind == 2 || kind == 7) {
        f.option = 5;
        return;
    }
    f.option = 0;
    const double builtIn[5] = {4, 100, 100, 0, 3};
    std::copy(builtIn, builtIn + 5, f.params);
}

DigitalFiltersDialogRunner& digitalFiltersDialogRunner()
{
    // Built on the first call, so the runner can be installed even during static initialization.
    static DigitalFiltersDialogRunner r;
    return r;
}

int runDigitalFiltersDialog(DigitalFilterChain& chain, windowT* owner, const std::function<void()>& apply,
                            const std::string* title)
{
    const DigitalFiltersDialogRunner& r = digitalFiltersDialogRunner();
    return r ? r(chain, owner, apply, title) : 270;
}
