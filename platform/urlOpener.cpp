#include "platform/urlOpener.h"
#include "platform/programLauncher.h"

#include <atomic>

namespace kv {

namespace {
std::atomic<UrlOpener*> installed{nullptr};

SystemUrlOpener& systemOpener()
{
    static SystemUrlOpener* o = new SystemUrlOpener;
    return *o;
}
} // namespace

UrlOpener& UrlOpener::current()
{
    UrlOpener* o = installed.load();
    return o ? *o : systemOpener();
}

UrlOpener* UrlOpener::setCurrent(UrlOpener* opener)
{
    UrlOpener* old = installed.exchange(opener);
    return old ? old : &systemOpener();
}

int SystemUrlOpener::openUrl(const std::string& url, std::string* error)
{
    return startProgram("xdg-open", {url}, error);
}

} // namespace kv
