#pragma once
// Keyed archives: the object graph the Mac's keyed archiver writes (a binary
// property list with "$archiver", "$version", "$top" and "$objects"), read
// into and written from kv::Value.
//
// Only these classes are decoded: dictionaries, arrays, strings, numbers,
// data, dates, URLs and NSNull (each in its mutable and immutable kind).
// Nothing is ever instantiated by the class name an archive gives. An object
// of any other class becomes an Opaque value that carries its records, and is
// written back unchanged when the value is archived again.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/value.h"

namespace kv::archive {

// Status results: 0 success, 256 not a valid keyed archive (or a value that
// cannot be archived); `error` receives the reason.

// The archive of one root object under the top key "root".
int encode(const Value& root, Bytes& out, std::string* error = nullptr);
// An archive whose top-level keys and objects are the entries of `top`.
int encodeTop(const Value& top, Bytes& out, std::string* error = nullptr);

// The object under the top key "root".
int decode(const std::uint8_t* bytes, std::size_t count, Value& root, std::string* error = nullptr);
inline int decode(const Bytes& bytes, Value& root, std::string* error = nullptr)
{
    return decode(bytes.data(), bytes.size(), root, error);
}
// Every top-level key with its decoded object, as a dictionary.
int decodeTop(const std::uint8_t* bytes, std::size_t count, Value& top, std::string* error = nullptr);

} // namespace kv::archive
