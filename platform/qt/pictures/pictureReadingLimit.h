#pragma once
// The limit of the memory a decoded picture may take, the same on every road
// a picture is read by (picture files, the pictures a layout stores, the
// clipboard), set once for the whole process at start. Free of Qt headers, so
// that tools without windows can set it too.

namespace kv::qt {

// The most a decoded picture may take, in megabytes: a picture of 32768 pixels
// a side at four bytes a pixel, the largest one the program shows or writes.
inline constexpr int kMostPictureMegabytes = 4096;

// Sets kMostPictureMegabytes as the allocation limit of every image reader of
// the process (Qt's own default refuses pictures above 128 MB). Called at start.
void setPictureReadingLimit();

} // namespace kv::qt
