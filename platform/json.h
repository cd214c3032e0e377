#pragma once
// JSON text read into the program's values: objects become dictionaries (in
// the text's order), arrays arrays, numbers integers or reals, strings,
// true and false booleans, null the null value.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/value.h"

namespace kv {

// The value of the text; none when it is not JSON.
std::optional<Value> valueFromJson(std::string_view text);

// The elements of a top-level JSON array, one at a time, each made a value of
// its own and handed to each (element), which answers whether to go on: the
// text is never held as values all at once. Of an element that is an array or
// an object only its first `keep` items are made (the others are read and
// dropped); an
// element that would make more than maxValues values in all ends the walk.
enum class JsonWalk { done, notJson, notArray, tooLarge, stopped };
JsonWalk forEachJsonArrayElement(std::string_view text, std::size_t keep, std::size_t maxValues,
                                 const std::function<bool(Value&&)>& each);

} // namespace kv
