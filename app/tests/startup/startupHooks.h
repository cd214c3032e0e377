#pragma once
// One program-wide hook of the model folders and whether the start-up installed it.
#include <functional>
#include <string>
#include <vector>

struct Hook {
    const char* header;
    std::string name;                 // the unqualified name, as the header declares it
    std::function<bool()> installed;  // none for a hook that stays empty on purpose
    const char* emptyBecause = nullptr;
};

inline std::string lastName(const std::string& qualified)
{
    const std::size_t at = qualified.rfind("::");
    return at == std::string::npos ? qualified : qualified.substr(at + 2);
}

#define VAR(header, name) Hook{header, lastName(#name), [] { return bool(name); }}
#define FN(header, name) Hook{header, lastName(#name), [] { return bool(name()); }}
#define EMPTY(header, name, reason) Hook{header, lastName(#name), nullptr, reason}

