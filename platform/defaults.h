#pragma once
// The user defaults: settings the system keeps between runs, apart from the
// preference file, read and written by key. The program uses one shared
// store; the desktop build installs one kept by QSettings (platform/qt), and
// without it (tests, batch tools) an in-memory store serves.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace kv {

class Defaults {
public:
    virtual ~Defaults() = default;
    // The value stored under key; null when there is none.
    virtual Value value(std::string_view key) const = 0;
    // Stores value under key; a null value removes the key.
    virtual void setValue(std::string_view key, const Value& value) = 0;
    // Writes pending changes to their storage.
    virtual void synchronize() {}

    // The shared store. Safe to use from any thread; the store stays alive
    // while the caller holds it, even when another one is installed meanwhile.
    static std::shared_ptr<Defaults> standard();
    // Installs the shared store (none: back to an in-memory one).
    static void setStandard(std::shared_ptr<Defaults> defaults);
};

// Defaults kept in memory for one run.
class MemoryDefaults final : public Defaults {
public:
    Value value(std::string_view key) const override;
    void setValue(std::string_view key, const Value& value) override;

private:
    mutable std::mutex lock_;
    std::map<std::string, Value, std::less<>> values_;
};

} // namespace kv
