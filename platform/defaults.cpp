#include "platform/defaults.h"

namespace kv {

namespace {

std::mutex& standardLock()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<Defaults>& standardSlot()
{
    static std::shared_ptr<Defaults> d = std::make_shared<MemoryDefaults>();
    return d;
}

} // namespace

std::shared_ptr<Defaults> Defaults::standard()
{
    std::lock_guard<std::mutex> g(standardLock());
    return standardSlot();
}

void Defaults::setStandard(std::shared_ptr<Defaults> defaults)
{
    std::lock_guard<std::mutex> g(standardLock());
    standardSlot() = defaults ? std::move(defaults) : std::make_shared<MemoryDefaults>();
}

Value MemoryDefaults::value(std::string_view key) const
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = values_.find(key);
    return it == values_.end() ? Value() : it->second;
}

void MemoryDefaults::setValue(std::string_view key, const Value& value)
{
    std::lock_guard<std::mutex> g(lock_);
    if (value.isNull()) {
        auto it = values_.find(key);
        if (it != values_.end())
            values_.erase(it);
    } else {
        values_.insert_or_assign(std::string(key), value);
    }
}

} // namespace kv
