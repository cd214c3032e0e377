#include "neuron/ns/src/std/nserror.h"

#include <cerrno>

namespace {

// Indexed by code; four texts end in a blank, as they always have.
const nschar* const kTexts[] = {
    "No error.",
    "Argument list too long.",
    "Permission denied.",
    "Address in use.",
    "Address not available.",
    "Address family not supported.",
    "Resource unavailable, try again.",
    "Connection already in progress.",
    "Bad file descriptor.",
    "Bad message.",
    "Device or resource busy.",
    "Operation canceled.",
    "No child processes.",
    "Connection aborted.",
    "Connection refused.",
    "Connection reset.",
    "Resource deadlock would occur.",
    "Destination address required.",
    "Mathematics argument out of domain of function.",
    "Reserved.",
    "File exists.",
    "Bad address.",
    "File too large.",
    "Host is unreachable.",
    "Identifier removed.",
    "Illegal byte sequence.",
    "Operation in progress.",
    "Interrupted function.",
    "Invalid argument.",
    "I/O error.",
    "Socket is connected.",
    "Is a directory.",
    "Too many levels of symbolic links.",
    "Too many open files.",
    "Too many links.",
    "Message too large.",
    "Reserved.",
    "Filename too long.",
    "Network is down.",
    "Connection aborted by network.",
    "Network unreachable.",
    "Too many files open in system.",
    "No buffer space available.",
    "No message is available on the STREAM head read queue. ",
    "No such device.",
    "No such file or directory.",
    "Executable file format error.",
    "No locks available.",
    "Reserved.",
    "Not enough space.",
    "No message of the desired type.",
    "Protocol not available.",
    "No space left on device.",
    "No STREAM resources. ",
    "Not a STREAM. ",
    "Function not supported.",
    "The socket is not connected.",
    "Not a directory.",
    "Directory not empty.",
    "Not a socket.",
    "Not supported.",
    "Inappropriate I/O control operation.",
    "No such device or address.",
    "Operation not supported on socket.",
    "Value too large to be stored in data type.",
    "Operation not permitted.",
    "Broken pipe.",
    "Protocol error.",
    "Protocol not supported.",
    "Protocol wrong type for socket.",
    "Result too large.",
    "Read-only file system.",
    "Invalid seek.",
    "No such process.",
    "Reserved.",
    "Stream ioctl() timeout. ",
    "Connection timed out.",
    "Text file busy.",
    "Operation would block.",
    "Cross-device link.",
    "Operating system.",
    "No implementation.",
    "Unknown.",
};
static_assert(sizeof kTexts / sizeof kTexts[0] == 83);

nsint codeOf(int number)
{
    switch (number) {
    case EPERM: return 65;
    case ENOENT: return 45;
    case ESRCH: return 73;
    case EINTR: return 27;
    case EIO: return 29;
    case ENXIO: return 62;
    case E2BIG: return 1;
    case ENOEXEC: return 46;
    case EBADF: return 8;
    case ECHILD: return 12;
    case EDEADLK: return 16;
    case ENOMEM: return 49;
    case EACCES: return 2;
    case EFAULT: return 21;
    case EBUSY: return 10;
    case EEXIST: return 20;
    case EXDEV: return 79;
    case ENODEV: return 44;
    case ENOTDIR: return 57;
    case EISDIR: return 31;
    case EINVAL: return 28;
    case ENFILE: return 41;
    case EMFILE: return 33;
    case ENOTTY: return 61;
    case ETXTBSY: return 77;
    case EFBIG: return 22;
    case ENOSPC: return 52;
    case ESPIPE: return 72;
    case EROFS: return 71;
    case EMLINK: return 34;
    case EPIPE: return 66;
    case EDOM: return 18;
    case ERANGE: return 70;
    case EAGAIN: return 6; // also EWOULDBLOCK here: 78 never comes
    case EINPROGRESS: return 26;
    case EALREADY: return 7;
    case ENOTSOCK: return 59;
    case EDESTADDRREQ: return 17;
    case EMSGSIZE: return 35;
    case EPROTOTYPE: return 69;
    case ENOPROTOOPT: return 51;
    case EPROTONOSUPPORT: return 68;
    case ENOTSUP: return 60; // also EOPNOTSUPP here: 63 never comes
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP: return 63;
#endif
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK: return 78;
#endif
    case EAFNOSUPPORT: return 5;
    case EADDRINUSE: return 3;
    case EADDRNOTAVAIL: return 4;
    case ENETDOWN: return 38;
    case ENETUNREACH: return 40;
    case ENETRESET: return 39;
    case ECONNABORTED: return 13;
    case ECONNRESET: return 15;
    case ENOBUFS: return 42;
    case EISCONN: return 30;
    case ENOTCONN: return 56;
    case ETIMEDOUT: return 76;
    case ECONNREFUSED: return 14;
    case ELOOP: return 32;
    case ENAMETOOLONG: return 37;
    case EHOSTUNREACH: return 23;
    case ENOTEMPTY: return 58;
    case EDQUOT: return 19;
    case ESTALE: return 74;
    case ENOLCK: return 47;
    case ENOSYS: return 55;
    case EOVERFLOW: return 64;
    case ECANCELED: return 11;
    case EIDRM: return 24;
    case ENOMSG: return 50;
    case EILSEQ: return 25;
    case EBADMSG: return 9;
    case EMULTIHOP: return 36;
    case ENODATA: return 43;
    case ENOLINK: return 48;
    case ENOSR: return 53;
    case ENOSTR: return 54;
    case EPROTO: return 67;
    case ETIME: return 75;
    default: return NS_ERROR_UNKNOWN;
    }
}

} // namespace

const nschar* ns_error_string(nserror e)
{
    const nsint code = ns_error_code(e);
    return code <= 82 ? kTexts[code] : "<unknown>";
}

nserror ns_error_from_errno_value(int number)
{
    return ns_error_make(codeOf(number), NS_ERROR_LEVEL_CRITICAL);
}

nserror ns_error_from_errno()
{
    return ns_error_from_errno_value(errno);
}
