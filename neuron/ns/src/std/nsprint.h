#pragma once
// The library's printed text. Everything printed goes to the program's log
// window: each call hands its text (at most 4095 bytes) to the main queue,
// which appends it in call order. Printing stays off until the library is
// started; while it is off the print calls print nothing and answer 0.
#include <cstdarg>
#include <cstdio>

#include "neuron/ns/src/std/nserror.h"

nserror ns_print(const nschar* format, ...) __attribute__((format(printf, 1, 2)));
// The text, then a newline as a second append; a failing first part is
// answered and no newline is written.
nserror ns_println(const nschar* format, ...) __attribute__((format(printf, 1, 2)));
nserror ns_vprint(const nschar* format, va_list args);

void ns_print_set_enabled(nsboolean enabled);
nsboolean ns_print_is_enabled();

// Bounded formatting into a caller's buffer (cut like snprintf); a formatting
// failure answers the platform's error value. ns_sprint assumes 4096 bytes.
nserror ns_snprint(nschar* buffer, nssize size, const nschar* format, ...)
    __attribute__((format(printf, 3, 4)));
nserror ns_vsnprint(nschar* buffer, nssize size, const nschar* format, va_list args);
nserror ns_sprint(nschar* buffer, const nschar* format, ...) __attribute__((format(printf, 2, 3)));

// The two primitives: bounded formatting, and output to a stream (the standard
// output is the log window; any other stream is written with vfprintf).
nserror _ns_vsnprint(nschar* buffer, nssize size, const nschar* format, va_list args);
nserror _ns_vfprint(std::FILE* stream, const nschar* format, va_list args);

// Verification and warnings. A failed check calls the verification handler
// with its source text, its location and optional details, then the caller
// goes on; the default handler prints two or three lines.
typedef void (*NsVerifyHandler)(const nschar* expression, const nschar* location, const nschar* details);
typedef void (*NsWarningHandler)(const nschar* format, va_list args);

NsVerifyHandler ns_verify_handler();
void ns_default_verify_handler(const nschar* expression, const nschar* location, const nschar* details);

// A warning's format may begin with a level prefix ("<1>" to "<4>").
void ns_warning(const nschar* format, ...) __attribute__((format(printf, 1, 2)));
NsWarningHandler ns_warning_handler();
void ns_default_warning_handler(const nschar* format, va_list args);

// Reports a failed check of module (its NS_MODULE) at a given line, named as NS_LOCATION names it.
void ns_verify_failed_at(const nschar* module, const nschar* expression, int line);

// The check is evaluated in every build; execution continues after a failure.
#define ns_verify(expression) ns_verify_with_details(expression, nullptr)
#define ns_verify_with_details(expression, details)                                                  \
    do {                                                                                             \
        if (!(expression))                                                                           \
            ns_verify_handler()(#expression, NS_LOCATION, (details));                                \
    } while (0)
