#pragma once
// The library's log file: dated entries of function calls, events, notes and
// errors, optionally echoed to the printed text.
#include "neuron/ns/src/std/nserror.h"

enum {
    NS_LOG_ENTRY_UNKNOWN = 0,
    NS_LOG_ENTRY_FUNCTION_CALL,
    NS_LOG_ENTRY_BEGIN_EVENT,
    NS_LOG_ENTRY_EVENT_STEP,
    NS_LOG_ENTRY_END_EVENT,
    NS_LOG_ENTRY_NOTE,
    NS_LOG_ENTRY_ERROR
};

// Stores the options and empties the log file record (closing a file still
// open); opens nothing.
void ns_log_init(nsboolean enabled, nsboolean flush, nssize max_bytes);
// Opens the file for appending, emptying it first when it has grown beyond the
// maximum; with logging disabled nothing is opened.
nserror ns_log_open(const nschar* path);
void ns_log_entry(nsint type, const nschar* format, ...) __attribute__((format(printf, 2, 3)));
void ns_log_set_enabled(nsboolean enabled);
nsboolean ns_log_is_enabled();
void ns_log_set_echo(nsboolean echo);
