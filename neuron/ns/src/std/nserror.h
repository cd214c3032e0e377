#pragma once
// Error values of the neuron tracing library: one 32-bit word, the code in the
// low 16 bits (0: no error) and the level in the high 16 bits. Callers test the
// low 16 bits only; the level travels along.
#include "neuron/ns/src/std/nsdefs.h"

typedef nsuint32 nserror;

enum {
    NS_ERROR_LEVEL_NONE = 0,
    NS_ERROR_LEVEL_CAUTION = 1,
    NS_ERROR_LEVEL_RECOVERABLE = 2,
    NS_ERROR_LEVEL_CRITICAL = 3,
    NS_ERROR_LEVEL_FATAL = 4
};

// The codes the library makes itself; the others come from ns_error_from_errno.
constexpr nserror NS_NO_ERROR = 0;
constexpr nsint NS_ERROR_CANCELED = 11;
constexpr nsint NS_ERROR_INVAL = 28;
constexpr nsint NS_ERROR_IO = 29;
constexpr nsint NS_ERROR_NAMETOOLONG = 37;
constexpr nsint NS_ERROR_NOENT = 45;
constexpr nsint NS_ERROR_NOMEM = 49;
constexpr nsint NS_ERROR_OS = 80;
constexpr nsint NS_ERROR_NOIMP = 81;
constexpr nsint NS_ERROR_UNKNOWN = 82;

#define NS_ERROR_CODE_MASK 65535u

inline nserror ns_error_make(nsint code, nsint level)
{
    return nserror(code) | (nserror(level) << 16);
}
inline nsboolean ns_is_error(nserror e)
{
    return (e & NS_ERROR_CODE_MASK) != 0;
}
inline nsint ns_error_code(nserror e)
{
    return nsint(e & NS_ERROR_CODE_MASK);
}
inline nsint ns_error_level(nserror e)
{
    return nsint(e >> 16);
}

// The usual values: out of memory (critical), bad input (recoverable), an
// unsupported type or feature (caution).
inline nserror ns_error_nomem()
{
    return ns_error_make(NS_ERROR_NOMEM, NS_ERROR_LEVEL_CRITICAL);
}
inline nserror ns_error_inval()
{
    return ns_error_make(NS_ERROR_INVAL, NS_ERROR_LEVEL_RECOVERABLE);
}
inline nserror ns_error_noimp()
{
    return ns_error_make(NS_ERROR_NOIMP, NS_ERROR_LEVEL_CAUTION);
}

// The sentence of the value's code; "<unknown>" above 82. Static text.
const nschar* ns_error_string(nserror e);
// The value of the platform's current error number, always critical; numbers
// the table does not name give code 82.
nserror ns_error_from_errno();
// The same for a given error number.
nserror ns_error_from_errno_value(int number);
