/*
 * Registrations sit in one vector in the order they were added, and post calls the matching
 * handlers from it before returning.
 */
#include "platform/notificationCenter.h"

#include <algorithm>

namespace kv {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

std::uint64_t NotificationCenter::addObserver(std::string name, const void* object, Handler handler)
{
    observers_.push_back({next_, std::move(name), object, std::move(handler)});
    return next_++;
}

void NotificationCenter::removeObserver(std::uint64_t token)
{
    // A token that is unknown or already removed matches nothing, so the call has no effect.
    std::erase_if(observers_, [&](const Observer& o) { return o.token == token; });
}

void NotificationCenter::post(std::string_view name, const void* object)
{
    // A copy, so that handlers may add or remove observers while it runs.
    const std::vector<Observer> now = observers_;
    // An observer that an earlier handler removes during this post is still called; one added
    // meanwhile first hears the next post.
    for (const Observer& o : now)
        if (o.name == name && (!o.object || o.object == object))
            o.handler(name, object);
}

} // namespace kv
