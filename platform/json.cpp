#include "platform/json.h"

#include <nlohmann/json.hpp>

namespace kv {

namespace {

// Nesting deeper than this is refused: the conversion recurses once a level.
constexpr int kMaxDepth = 512;

Value convert(const nlohmann::ordered_json& j, int depth, bool& tooDeep)
{
    if (depth > kMaxDepth) {
        tooDeep = true;
        return Value();
    }
    switch (j.type()) {
    case nlohmann::ordered_json::value_t::object: {
        Value d = Value::dictionary();
        for (auto it = j.begin(); it != j.end(); ++it)
            d.set(it.key(), convert(it.value(), depth + 1, tooDeep));
        return d;
    }
    case nlohmann::ordered_json::value_t::array: {
        Value a = Value::array();
        for (const auto& e : j)
            a.append(convert(e, depth + 1, tooDeep));
        return a;
    }
    case nlohmann::ordered_json::value_t::string: return Value(j.get<std::string>());
    case nlohmann::ordered_json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer: return Value(std::int64_t(j.get<std::int64_t>()));
    case nlohmann::ordered_json::value_t::number_unsigned: {
        const std::uint64_t u = j.get<std::uint64_t>();
        return u <= std::uint64_t(INT64_MAX) ? Value(std::int64_t(u)) : Value(double(u));
    }
    case nlohmann::ordered_json::value_t::number_float: return Value(j.get<double>());
    default: return Value();
    }
}

} // namespace

std::optional<Value> valueFromJson(std::string_view text)
{
    // Parse errors give a discarded value rather than an exception.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    bool tooDeep = false;
    Value v = convert(j, 0, tooDeep);
    if (tooDeep)
        return std::nullopt;
    return v;
}

JsonWalk forEachJsonArrayElement(std::string_view text, std::size_t keep, std::size_t maxValues,
                                 const std::function<bool(Value&&)>& each)
{
    using Json = nlohmann::ordered_json;
    using Event = Json::parse_event_t;
    // The parser calls back at each value it has read and at the start and end
    // of each array and object, with the depth of the parent (an element of
    // the top-level array is at depth 1). Answering false drops what was read;
    // at the start of an array or object, that skips it without call-backs.
    bool top = false, fault = false, stopped = false, tooDeep = false;
    JsonWalk result = JsonWalk::done;
    std::size_t items = 0, values = 0;  // of the element being read
    auto callback = [&](int depth, Event event, Json& parsed) -> bool {
        if (fault || stopped)
            return false;
        if (depth == 0) {
            if (event == Event::array_start && !top)
                return top = true;
            if (top)
                return true;  // the end of the top-level array, which holds nothing now
            fault = true;
            result = JsonWalk::notArray;
            return false;
        }
        const bool starts = event == Event::array_start || event == Event::object_start || event == Event::value;
        if (depth == 1) {
            if (event == Event::array_start || event == Event::object_start) {
                items = values = 0;
                return true;
            }
            if (event == Event::key)
                return true;
            // an element read whole (a plain value, an array or an object)
            Value v = convert(parsed, 1, tooDeep);
            if (tooDeep) {
                fault = true;
                result = JsonWalk::notJson;
            } else if (!each(std::move(v))) {
                stopped = true;
                result = JsonWalk::stopped;
            }
            return false;
        }
        if (!starts)
            return true;
        if (depth == 2 && event != Event::key && items++ >= keep)
            return false;
        if (++values > maxValues) {
            fault = true;
            result = JsonWalk::tooLarge;
            return false;
        }
        return true;
    };
    const Json j = Json::parse(text.begin(), text.end(), callback, false);
    if (fault || stopped)
        return result;
    if (j.is_discarded())
        return JsonWalk::notJson;  // a fault of the text after the elements read
    return top ? JsonWalk::done : JsonWalk::notArray;
}

} // namespace kv
