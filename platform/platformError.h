#pragma once
// An error reported by a system call, as the program keeps it beside a message:
// the error number, the domain it belongs to and the system's own description.
#include <string>

namespace kv {

struct PlatformError {
    int code = 0;                       // errno for "posix"
    std::string domain = "posix";
    std::string localizedDescription;   // shown to the user when no text of the program is stored
};

// The error of a failed system call on a named object: the description is
// "<what> \"<name>\": <strerror text>", for instance
// "Could not remove \"/x/y\": No such file or directory".
PlatformError posixError(int errnum, const std::string& what, const std::string& name);

} // namespace kv
