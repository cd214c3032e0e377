// Rich text on any bytes: a reading gives its text exactly when it says so,
// never more runs than it was allowed, and what the writer makes of that text
// reads back whole, the same after a second round.
#include <cstdint>
#include <string>

#include "foundation/rtf.h"

namespace {

std::string roundTrip(const std::string& text)
{
    kv::rtf::Reading how = kv::rtf::Reading::NotRtf;
    const std::optional<kv::AttributedString> back = kv::rtf::toAttributedString(kv::rtf::fromText(text), &how);
    if (!back || how != kv::rtf::Reading::Whole)
        __builtin_trap(); // the reader refuses what the writer wrote
    return back->string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t mostRuns = 64;
    kv::rtf::Reading how = kv::rtf::Reading::Whole;
    const std::optional<kv::AttributedString> s = kv::rtf::toAttributedString(bytes, &how, mostRuns);
    const bool hasText = how == kv::rtf::Reading::Whole || how == kv::rtf::Reading::Cut;
    if (s.has_value() != hasText || (s && s->runs().size() > mostRuns))
        __builtin_trap();
    if (s) {
        const std::string once = roundTrip(s->string());
        if (roundTrip(once) != once)
            __builtin_trap();
    }
    return 0;
}
