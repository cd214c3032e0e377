#include "platform/platformError.h"

#include <cstring>

namespace kv {

PlatformError posixError(int errnum, const std::string& what, const std::string& name)
{
    PlatformError e;
    e.code = errnum;
    char buf[256];
    // GNU strerror_r returns the text (which may or may not be in buf).
    const char* text = strerror_r(errnum, buf, sizeof buf);
    e.localizedDescription = what + " \"" + name + "\": " + (text ? text : "unknown error");
    return e;
}

} // namespace kv
