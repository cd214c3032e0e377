#pragma once
// The neuron tracing library's basic types and the macros every module uses:
// its integer, floating-point and pointer types, truth values, the finalizer
// and hash callback types, and the location text of checks and warnings.
#include <cstddef>
#include <cstdint>

typedef char nschar;
typedef unsigned char nsuchar;
typedef short nsshort;
typedef unsigned short nsushort;
typedef int nsint;
typedef unsigned int nsuint;
typedef long nslong;
typedef unsigned long nsulong;
typedef long long nslonglong;
typedef unsigned long long nsulonglong;
typedef float nsfloat;
typedef double nsdouble;
typedef int nsboolean;
typedef unsigned int nsenum;
typedef std::uint64_t nssize;
typedef std::int8_t nsint8;
typedef std::uint8_t nsuint8;
typedef std::int16_t nsint16;
typedef std::uint16_t nsuint16;
typedef std::int32_t nsint32;
typedef std::uint32_t nsuint32;
typedef std::int64_t nsint64;
typedef std::uint64_t nsuint64;
typedef float nsfloat32;
typedef double nsfloat64;
typedef void* nspointer;
typedef const void* nsconstpointer;
typedef void (*NsFunc)(void);

static_assert(sizeof(nslong) == 8 && sizeof(nssize) == 8 && sizeof(nspointer) == 8,
              "the library's value sizes assume a 64-bit platform");

#define NS_TRUE 1
#define NS_FALSE 0

// Releases an element that a container owns.
typedef void (*NsFinalizeFunc)(nspointer);
// Hash and equality of the hash tables' keys.
typedef nsuint (*NsHashFunc)(nsconstpointer);
typedef nsboolean (*NsEqualFunc)(nsconstpointer, nsconstpointer);

#define _NS_STRINGIZE2(x) #x
#define _NS_STRINGIZE(x) _NS_STRINGIZE2(x)

// Where a check or warning stands: "ns::" + the module's path from "ns/src/"
// on + "::__FUNCTION__()::" + the line. A module defines NS_MODULE before use.
#define NS_LOCATION "ns::" NS_MODULE "::__FUNCTION__()::" _NS_STRINGIZE(__LINE__)

// The level prefixes of warning texts.
#define NS_WARNING_LEVEL_CAUTION "<1>"
#define NS_WARNING_LEVEL_RECOVERABLE "<2>"
#define NS_WARNING_LEVEL_CRITICAL "<3>"
#define NS_WARNING_LEVEL_FATAL "<4>"
