#pragma once
// stringf: the everyday way to build a message, a file name or a key. The format
// is a printf format with "%@" for strings, numbers, paths and URLs (see
// platform/format.h); a null format gives the empty string. The text is UTF-8.
#include <string>

#include "platform/format.h"

template <class... Args>
std::string stringf(kv::FormatString format, const Args&... args)
{
    if (format.isNull)
        return std::string();
    return kv::format(format.text, args...);
}
