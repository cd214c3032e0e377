#pragma once
// The user defaults kept by QSettings: an INI file under $XDG_CONFIG_HOME
// ("Kelv Desk/Kelv Desk.ini"), one entry per key, under the program's own key
// names. Texts are stored as texts; every other value as its binary property
// list, so numbers, data, dates and nested dictionaries read back as they were
// stored.
#include <memory>
#include <mutex>

#include "platform/defaults.h"

class QSettings;
class QString;

namespace kv::qt {

class SettingsDefaults final : public kv::Defaults {
public:
    // The program's own settings file.
    SettingsDefaults();
    // A settings file at the given path (tests, other locations).
    explicit SettingsDefaults(const QString& iniPath);
    ~SettingsDefaults() override;

    kv::Value value(std::string_view key) const override;
    void setValue(std::string_view key, const kv::Value& value) override;
    void synchronize() override;

private:
    mutable std::mutex lock_;
    std::unique_ptr<QSettings> settings_;
};

// Makes the QSettings store the shared user defaults.
void installSettingsDefaults();

} // namespace kv::qt
