// Starts the library's shared tables and registry and shuts the registry down again. A failed
// ns_library_init cleans up after itself, so ns_library_finalize belongs only to a successful one.
#define NS_MODULE "ns/src/image/nslibrary"
#include "neuron/ns/src/image/nslibrary.h"

#include "foundation/neuronToolHelpers.h"
#include "neuron/ns/src/image/nspixels.h"
#include "neuron/ns/src/std/nsvalue.h"

nserror ns_library_init(nspointer, nspointer)
{
    ns_pixel_tables_init();
    NsMutex* lock = ns_value_db_mutex();
    ns_mutex_construct(lock);
    nserror e = ns_mutex_create(lock);
    if (!ns_is_error(e))
        e = ns_value_db_init();
    // A registry without its standard types would fail every later check.
    if (!ns_is_error(e))
        e = ns_value_db_register_std_types();
    // Also reached when creating the lock failed, so the registry may be finalized without having
    // been started.
    if (ns_is_error(e)) {
        ns_value_db_finalize();
        ns_mutex_destruct(lock);
        libraryStopHook();
        return e;
    }
    libraryStartHook();
    return NS_NO_ERROR;
}

void ns_library_finalize()
{
    ns_value_db_finalize();
    ns_mutex_destruct(ns_value_db_mutex());
    libraryStopHook();
}
