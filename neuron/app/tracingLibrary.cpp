#include "neuron/app/tracingLibrary.h"

#include <ctime>
#include <mutex>

#include "neuron/ns/src/image/nsio.h"
#include "neuron/ns/src/image/nslibrary.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsthread.h"
#include "platform/status.h"

int startTracingLibrary()
{
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        nserror e = ns_library_init(nullptr, nullptr);
        if (ns_is_error(e)) {
            ns_library_finalize();
            result = int(errorf("The neuron tracing library cannot start: %@", std::string(ns_error_string(e))));
            return;
        }
        const std::time_t now = std::time(nullptr);
        ns_srand(nsuint(now));
        ns_randf_reset(nssize((now & 63) + 4));
        ns_io_install_raw_adapters();
        ns_io_install_tiff_adapters();
        // From now on the library's text reaches the log window.
        ns_print_set_enabled(NS_TRUE);
        // The rayburst kernels are built by the first rayburst, not at start.
    });
    return result;
}
