#pragma once
// Keyed archives: the object graph the Mac's keyed archiver writes (a binary
// property list with "$archiver", "$version", "$top" and "$objects"), read
// into and written from kv::Value.
//
// Only these classes are decoded: dictionaries, arrays, strings, numbers,
// data, dates, URLs and NSNull (each in its mutable and immutable kind), and
// the classes of the program's own documents named in the class table
// (keyed objects, below). Nothing is ever instantiated by the class name an
// archive gives. An object of any other class becomes an Opaque value that
// carries its records, and is written back unchanged when the value is
// archived again.
//
// A keyed object is a dictionary whose first entry is "$class" holding the
// class name; its other entries are the object's keyed fields in the order
// they are written. A boolean or number field is stored in the object's own
// record (as an integer, real or boolean coded under its key); a null field
// is the archive's null reference; every other field refers to an archived
// object. A number archived as an object of its own is given as boxed(n), and
// decoding gives it back so.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace kv {
class MappedFile;
}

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
// The same from a file mapped read-only (the pages of its data blocks are
// handed back once copied; a file changed meanwhile or not wholly readable is
// refused).
int decode(const MappedFile& file, Value& root, std::string* error = nullptr);
// Every top-level key with its decoded object, as a dictionary.
int decodeTop(const std::uint8_t* bytes, std::size_t count, Value& top, std::string* error = nullptr);

// The classes of the program's own documents (the class table).
bool isKeyedClass(std::string_view className);
// An empty keyed object of a class; its fields are added with set/entryRef
// (entryRef keeps a null field, set would remove it).
Value keyedObject(std::string_view className);
// The class of a keyed object; empty for any other value.
std::string keyedClassName(const Value& v);
// A number (or boolean) to be archived as an object of its own.
Value boxed(Value number);
// A field of a keyed object with a boxed number unwrapped; null when absent.
const Value& field(const Value& object, std::string_view key);

} // namespace kv::archive
