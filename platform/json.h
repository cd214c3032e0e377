#pragma once
// JSON text read into the program's values: objects become dictionaries (in
// the text's order), arrays arrays, numbers integers or reals, strings,
// true and false booleans, null the null value.
#include <optional>
#include <string_view>

#include "platform/value.h"

namespace kv {

// The value of the text; none when it is not JSON.
std::optional<Value> valueFromJson(std::string_view text);

} // namespace kv
