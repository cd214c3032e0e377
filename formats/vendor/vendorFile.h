#pragma once
// What the readers of the small vendor formats share: the file name tests,
// the identity an image takes from its file, and sizes multiplied out of
// header fields without overflowing.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

class BioImage;

namespace vendorfile {

// Whether the name ends in ext (".pcx"), letter case ignored.
bool hasExtension(const std::string& path, const char* ext);
// path with its extension replaced by ext (".CMT"); the extension appended when there is none.
std::string withExtension(const std::string& path, const char* ext);
// The side file of path with its extension replaced by ext: a regular file of
// path's folder (not reached through a link out of it); empty when there is none.
std::string sideFileWithExtension(const std::string& path, const char* ext);
// The image's data file, its data id (the file name without extension, at most
// 10 characters) and its window title (the file name).
void takeFile(BioImage& image, const std::string& path);
// The product of the factors; none when one is negative or the product
// overflows 63 bits.
std::optional<std::int64_t> product(std::initializer_list<std::int64_t> factors);

} // namespace vendorfile
