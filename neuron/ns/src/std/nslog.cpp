// Keeps one log file for the whole process and writes typed, dated entries to it. ns_log_init sets
// the options and resets the file record, ns_log_open then opens the file, and ns_log_entry writes
// nothing unless the file is open and logging is enabled.
#define NS_MODULE "ns/src/std/nslog"
#include "neuron/ns/src/std/nslog.h"

#include <cstdarg>

#include "neuron/ns/src/std/nsfile.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsstring.h"
#include "neuron/ns/src/std/nsutil.h"

namespace {

struct LogState {
    NsFile file = {nullptr, 0};
    nsboolean enabled = NS_FALSE;
    nsboolean flush = NS_FALSE;
    nsboolean echo = NS_FALSE;
    nssize max_bytes = 0;
};
LogState theLog;

// Indexed by entry type, so the order must follow the NS_LOG_ENTRY values.
const nschar* const kEntryNames[] = {"Unknown Entry", "Function Call", "Begin Event", "Event Step",
                                     "End Event",     "Note",          "!ERROR!"};

} // namespace

void ns_log_init(nsboolean enabled, nsboolean flush, nssize max_bytes)
{
    theLog.enabled = enabled;
    theLog.flush = flush;
    theLog.max_bytes = max_bytes;
    ns_file_destruct(&theLog.file);
    ns_file_construct(&theLog.file);
}

nserror ns_log_open(const nschar* path)
{
    if (theLog.enabled) {
        nserror e = ns_file_open(&theLog.file, path, NS_FILE_MODE_WRITE | NS_FILE_MODE_APPEND);
        if (ns_is_error(e))
            return e;
        nsuint64 length = 0;
        // The size is checked only here, so the file may outgrow the limit while open. With a
        // maximum of 1000, a file of 1000 bytes is kept and one of 1001 is emptied.
        if (!ns_is_error(ns_file_length(&theLog.file, &length)) && length > theLog.max_bytes) {
            ns_file_close(&theLog.file);
            if (ns_is_error(e = ns_file_open(&theLog.file, path, NS_FILE_MODE_WRITE)))
                return e;
        }
    }
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL, NS_MODULE "::__FUNCTION__( path=\"%s\" )", path);
    return NS_NO_ERROR;
}

void ns_log_entry(nsint type, const nschar* format, ...)
{
    if (!ns_file_is_open(&theLog.file) || !theLog.enabled)
        return;
    if (type < 0 || type > NS_LOG_ENTRY_ERROR)
        type = NS_LOG_ENTRY_UNKNOWN;
    ns_file_print(&theLog.file, "%s: ", kEntryNames[type]);
    nschar when[26];
    ns_ctime_now(when);
    if (nschar* newline = ns_ascii_strchr(when, '\n'))
        *newline = '\0';
    ns_file_print(&theLog.file, "%s: ", when);
    va_list args;
    va_start(args, format);
    va_list echo;
    // Formatting to the file uses up args, so the echo needs its own copy, taken beforehand.
    va_copy(echo, args);
    ns_file_vprint(&theLog.file, format, args);
    va_end(args);
    ns_file_print(&theLog.file, "\n");
    if (theLog.echo) {
        ns_vprint(format, echo);
        ns_print("\n");
    }
    va_end(echo);
    if (theLog.flush)
        ns_file_flush(&theLog.file);
}

void ns_log_set_enabled(nsboolean enabled)
{
    // Opens no file: after an ns_log_open made while disabled, entries stay dropped until it is
    // called again.
    theLog.enabled = enabled;
}

nsboolean ns_log_is_enabled()
{
    return theLog.enabled;
}

void ns_log_set_echo(nsboolean echo)
{
    theLog.echo = echo;
}
