#pragma once
// File references kept in parameter files and configuration files: the file
// URL this program writes, and the two forms the Mac writes, bookmark data
// ("book", little-endian tables of items) and alias records (big-endian, with
// tagged extra fields). None of them is resolved by a file system service
// here: each gives the path where the file was and its name, and the file is
// looked for at that path, then by its name beside the referring file and in
// the folders below it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct StoredFileReference {
    std::string path;  // where the file was (absolute), empty when unknown
    std::string name;  // its name, empty when unknown
};

// A Mac bookmark: the target's path components (item 0x1004) joined under
// "/", and the last of them as the name. Nothing when the bytes are not a
// bookmark or its tables lead outside it.
std::optional<StoredFileReference> parseMacBookmark(const std::uint8_t* bytes, std::size_t size);
// A Mac alias record (versions 2 and 3): the POSIX path (field 18, under the
// volume's mount point of field 19), the name from the Unicode name (field
// 14), else the record's own name (version 2), else the last path component.
std::optional<StoredFileReference> parseMacAlias(const std::uint8_t* bytes, std::size_t size);
// Any of the three: a bookmark, an alias record, or a file URL or absolute
// path as text.
std::optional<StoredFileReference> parseFileReference(const std::uint8_t* bytes, std::size_t size);

struct FoundFile {
    std::string path;
    bool byName = false;  // not at its stored path: a file of its name was taken
};
// The file a reference names: its stored path when a regular file is there;
// else the first regular file of its name beside `referringFile` or in the
// folders below that file's folder. A file found by name is said in the log.
std::optional<FoundFile> findReferencedFile(const StoredFileReference& reference, const std::string& referringFile);

// A file of that name in folder or, while depth >= 1, in its subfolders
// (breadth of one folder first, then each subfolder in name order with the
// depth lowered by one). Each folder is visited once, so links that lead back
// into the tree end the search there instead of looping; only regular files
// match, and a name that is not a plain file name matches nothing.
std::optional<std::string> findFileNamed(const std::string& folder, const std::string& name, int depth);
