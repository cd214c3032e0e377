#include "platform/dispatch.h"

#include <tbb/info.h>

namespace kv::dispatch {

int concurrency()
{
    return tbb::info::default_concurrency();
}

} // namespace kv::dispatch
