#include "neuron/app/prefixMatch.h"

std::int64_t prefixMatchIndex(const std::string* string, const kv::Value* pattern)
{
    if (!pattern)
        return 0;
    if (!pattern->isArray()) {
        const std::string* prefix = pattern->asString();
        if (!string || !prefix || prefix->empty())
            return 0;
        return string->compare(0, prefix->size(), *prefix) == 0 ? 1 : 0;
    }
    std::int64_t position = 0;
    for (const kv::Value& element : pattern->items()) {
        ++position;
        if (prefixMatchIndex(string, &element) != 0)
            return position;
    }
    return 0;
}

std::int64_t prefixMatchIndex(const std::string& string, const kv::Value& pattern)
{
    return prefixMatchIndex(&string, &pattern);
}
