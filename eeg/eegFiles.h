#pragma once
// File helpers of the EEG readers: whole files and file heads read through the
// program's file class (Command-period ends a long read with 257), and the
// sibling files of a recording.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

// Reads the whole file: 0; 256 without a file; the system's status of a failed
// opening; 260 for a short read; 257 when the user interrupted it; 266 (with
// "Size too large.") for a file above maxBytes.
kvStatus readWholeFile(const std::string& path, std::vector<std::uint8_t>& out,
                       std::int64_t maxBytes = (std::int64_t(1) << 40));
// Reads the first n bytes of a file, with the statuses above.
kvStatus readFileHead(const std::string& path, void* buffer, std::int64_t n);
// The path with its extension replaced by ext; when no file of that name
// exists, the first existing one of ext in lower case and in upper case; the
// name with ext as given when none exists.
std::string siblingWithExtension(const std::string& path, const std::string& ext);
// The extension of a path's last component in lower case ("" without one).
std::string lowerExtension(const std::string& path);
