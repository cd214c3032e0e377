// ALGLIB's default call parameters ("use the library's global threading
// setting"), which its headers give every function as a default argument.
// The program opens ALGLIB at its first call, so it cannot read the library's
// own constant before that; this one has the same value.
#include <ap.h>

namespace {
const alglib::xparams useGlobalThreading = {_ALGLIB_FLG_THREADING_USE_GLOBAL};
} // namespace

namespace alglib {
const xparams& xdefault = useGlobalThreading;
} // namespace alglib
