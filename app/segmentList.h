#pragma once
// The segment list: one note line per element of the chosen data files, written
// into the log window. A/D data files and the program's own image data files
// take part; other files are skipped.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ElOp;

namespace kv::segments {

enum class FileKind { none, ad, image };

// The kind of a file: by its type code ("kvAd" A/D, "kvBI" image), else by its
// name: ".dta" in any letter case is A/D data, ".dts" and ".dtf" as written are images.
FileKind fileKind(const std::string& path, std::uint32_t typeCode);
// The type code of a file as its Finder information holds it; 0 without one.
std::uint32_t typeCodeOf(const std::string& path);

// A temporary element of a kind, without window; none when the program has no
// such element.
using ElementMaker = std::function<std::unique_ptr<ElOp>(FileKind)>;

// Lists the files in order: for each element read from a file, its note (the
// element's answer to message 30047) goes to append; a file that can't be read
// ends its own listing. Answers how many lines were appended.
int listSegments(const std::vector<std::string>& paths, const ElementMaker& make,
                 const std::function<void(const std::string&)>& append);

}  // namespace kv::segments
