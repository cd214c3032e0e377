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

} // namespace kv
