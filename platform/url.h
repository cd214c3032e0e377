#pragma once
// File URLs and POSIX path strings: the conversions between a path and the
// "file://" URL of the value tree (kv::Url), and the path-component helpers the
// file layer names files with. Paths are UTF-8 bytes, taken as they are.
#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace kv {

// The file URL of a POSIX path ("file://" and the percent-encoded path; a folder's
// URL ends in "/"). A relative path is taken against the current folder.
Url fileUrl(std::string_view path, bool isDirectory = false);
// The POSIX path a file URL names (percent escapes decoded, no trailing slash
// except for "/"); nothing for a URL that is not a local file URL.
std::optional<std::string> filePathOfUrl(const Url& url);

// The last component of a path ("" for "", "/" for "/"), trailing slashes ignored.
std::string lastPathComponent(std::string_view path);
// The path without its last component ("/" for "/a", "" for "a").
std::string deletingLastPathComponent(std::string_view path);
// "a/b" + "c" = "a/b/c"; an empty component leaves the path as it is.
std::string appendingPathComponent(std::string_view path, std::string_view component);
// The text after the last "." of a name; "" when there is none or the only dot is
// the name's first character (".profile").
std::string pathExtensionOf(std::string_view name);
// The name without that extension and its dot.
std::string deletingPathExtensionOf(std::string_view name);

// Percent-encodes the bytes of a path for a URL, keeping letters, digits, "/" and "-._~".
std::string percentEncodePath(std::string_view path);

} // namespace kv
