#pragma once
// The process's notification centre: named notifications posted with an object,
// delivered at once, in the order of registration, to every observer of that name
// (and of that object, when the observer named one). Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class NotificationCenter {
public:
    using Handler = std::function<void(std::string_view name, const void* object)>;

    static NotificationCenter& defaultCenter();

    // object null: notifications of the name from any object. Returns a token for removal.
    std::uint64_t addObserver(std::string name, const void* object, Handler handler);
    void removeObserver(std::uint64_t token);
    void post(std::string_view name, const void* object);

private:
    struct Observer {
        std::uint64_t token;
        std::string name;
        const void* object;
        Handler handler;
    };
    std::vector<Observer> observers_;
    std::uint64_t next_ = 1;
};

} // namespace kv
