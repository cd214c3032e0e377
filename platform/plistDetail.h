#pragma once
// What the two property-list codecs share: the binary form's first bytes and
// the way a reader or writer ends on a fault (status 256 and the reason).
#include <string>

namespace kv::plist::detail {

inline constexpr char kBinaryMagic[] = "bplist00";

inline int fail(std::string* error, std::string msg)
{
    if (error)
        *error = std::move(msg);
    return 256;
}

} // namespace kv::plist::detail
