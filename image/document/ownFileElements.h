#pragma once
// The elements of the program's own data file are its records, in file order.
// A data id's number names an element but does not place it: a file's ids may
// start at any number (a camera take numbers its first id from the frame's
// time) or skip numbers, and the file still counts and steps record by record.
#include <cstdint>

class ElOpFile;

// The number of records of the file; 0 when it cannot be read.
std::int64_t ownFileElementCount(const ElOpFile& file);
// The place (from 0) of the record at the file position among the file's
// records; -1 when no record starts there.
std::int64_t ownFileElementIndex(const ElOpFile& file, std::int64_t position);
// Where bytes follow the last of the whole records listed from the start of
// the file (a record cut short, or bytes that are no record); -1 when the
// records fill the file or none could be listed.
std::int64_t ownFileBytesAfterRecords(const ElOpFile& file);
