#pragma once
// Property lists in the two forms the Mac writes: binary ("bplist00") and
// XML. Both read into and write from kv::Value.
//
// Readers check every offset, count and reference against the input before
// using it, refuse cycles and absurd nesting, and end with status 256 and a
// message on any fault; they never read outside the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/value.h"

namespace kv::plist {

enum class Format { Binary, Xml };

// Status results: 0 success, 256 the input is not a valid property list (or a
// value cannot be written in that form); `error` receives the reason.
int readBinary(const std::uint8_t* bytes, std::size_t count, Value& out, std::string* error = nullptr);
int readXml(const std::uint8_t* bytes, std::size_t count, Value& out, std::string* error = nullptr);
// Decides by the first bytes: "bplist00" is binary, anything else is tried as XML.
int read(const std::uint8_t* bytes, std::size_t count, Value& out, std::string* error = nullptr);
inline int read(const Bytes& bytes, Value& out, std::string* error = nullptr)
{
    return read(bytes.data(), bytes.size(), out, error);
}

// Writers refuse null values (property lists have none outside archives) and
// opaque archived objects. Dictionary keys are written in their order.
int writeBinary(const Value& root, Bytes& out, std::string* error = nullptr);
int writeXml(const Value& root, std::string& out, std::string* error = nullptr);

// Deepest nesting of arrays and dictionaries the readers accept.
constexpr int kMaxDepth = 512;
// Most values one input may expand to (shared references counted each time).
constexpr std::uint64_t kMaxExpandedValues = 1u << 24;

} // namespace kv::plist
