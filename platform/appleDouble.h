#pragma once
// The forks of a file beyond its data: its resource fork and its Finder
// information (type and creator codes among it), kept in an AppleDouble version 2
// sidecar "._<name>" beside the file, the form macOS itself writes on disks that
// have no forks. The Finder information is also stored as the extended attribute
// "user.com.apple.FinderInfo" (32 bytes, the layout of the Mac's own attribute)
// where the file system takes it, and read from there when there is no sidecar.
// Sidecars are written through a temporary file and rename, so a failed write
// leaves the old one whole. Every offset of a sidecar that is read is checked.
//
// Results are system error numbers: 0 success, ENOENT no sidecar (or no file),
// EILSEQ a sidecar that is not a well-formed AppleDouble file, others as the
// system reports them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/fileIO.h"

namespace kv::forks {

using Bytes = std::vector<std::uint8_t>;

// The 16 bytes of the Finder information (type, creator, flags, location,
// folder; big-endian) and the 16 of the extended Finder information.
struct FinderInfo {
    std::array<std::uint8_t, 16> info{};
    std::array<std::uint8_t, 16> extended{};

    std::uint32_t type() const;
    std::uint32_t creator() const;
    void setType(std::uint32_t code);
    void setCreator(std::uint32_t code);
};

struct Sidecar {
    bool hasFinderInfo = false;
    FinderInfo finder;
    Bytes finderExtra;  // bytes after the first 32 of the Finder info entry, kept as found
    bool hasResourceFork = false;
    Bytes resourceFork;
    // Entries of other kinds, kept and written back unchanged (id, bytes).
    std::vector<std::pair<std::uint32_t, Bytes>> otherEntries;
};

// "dir/._name" for "dir/name".
std::string sidecarPath(const std::string& filePath);

int decodeSidecar(const std::uint8_t* bytes, std::size_t count, Sidecar& out);
Bytes encodeSidecar(const Sidecar& sidecar);

// The sidecar of a file (ENOENT when there is none). For a file named through a
// symbolic link, the sidecar beside the file the link leads to.
int readSidecar(const std::string& filePath, Sidecar& out);
// Writes the sidecar of a file (beside the file a link leads to) through a
// temporary file and rename.
int writeSidecar(const std::string& filePath, const Sidecar& sidecar);

// The Finder information: from the sidecar, else from the extended attribute;
// all zeros (with found false) when neither has it. Errors other than "none" are
// returned (a damaged sidecar: EILSEQ).
int readFinderInfo(const std::string& filePath, FinderInfo& out, bool* found = nullptr);
// Stores the Finder information in the sidecar (its other entries kept) and, where
// the file system takes it, as the extended attribute. The sidecar's result counts.
int writeFinderInfo(const std::string& filePath, const FinderInfo& info);

// The resource fork's bytes (empty when the file has none).
int readResourceFork(const std::string& filePath, Bytes& out);
// Replaces the resource fork, keeping the Finder information.
int writeResourceFork(const std::string& filePath, const Bytes& fork);

// Sidecars and the files beside them are replaced through a temporary file
// (platform/fileIO.h); the names are reachable here too.
using kv::createTemporaryBeside;
using kv::replaceWithTemporary;
using kv::writeFileAtomically;

} // namespace kv::forks
