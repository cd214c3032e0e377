#pragma once
// Whether a text begins with a prefix, or with one of a list of prefixes.
#include <cstdint>
#include <string>

#include "platform/value.h"

// No pattern: 0. A pattern that is not an array: 1 when the text begins with
// it (a string pattern, compared literally and case-sensitively; an empty
// prefix or an absent text never matches), else 0. An array: the 1-based
// position of the first element that matches by these rules (an inner array
// counts as its own position), 0 when none does.
std::int64_t prefixMatchIndex(const std::string* string, const kv::Value* pattern);
std::int64_t prefixMatchIndex(const std::string& string, const kv::Value& pattern);
