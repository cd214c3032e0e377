#include "app/segmentList.h"

#include <algorithm>
#include <cctype>

#include "element/ElOp.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "platform/appleDouble.h"
#include "platform/byteOrder.h"
#include "platform/status.h"

namespace kv::segments {

namespace {

bool endsWith(const std::string& s, const std::string& end, bool ignoreCase)
{
    if (s.size() < end.size())
        return false;
    return std::equal(end.begin(), end.end(), s.end() - std::ptrdiff_t(end.size()), [&](char a, char b) {
        return ignoreCase ? std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b))
                          : a == b;
    });
}

}  // namespace

FileKind fileKind(const std::string& path, std::uint32_t typeCode)
{
    if (typeCode == kv::fourCharCode("kvAd"))
        return FileKind::ad;
    if (typeCode == kv::fourCharCode("kvBI"))
        return FileKind::image;
    if (endsWith(path, ".dta", true))
        return FileKind::ad;
    if (endsWith(path, ".dts", false) || endsWith(path, ".dtf", false))
        return FileKind::image;
    return FileKind::none;
}

std::uint32_t typeCodeOf(const std::string& path)
{
    kv::forks::FinderInfo info;
    bool found = false;
    if (kv::forks::readFinderInfo(path, info, &found) != 0 || !found)
        return 0;
    return info.type();
}

int listSegments(const std::vector<std::string>& paths, const ElementMaker& make,
                 const std::function<void(const std::string&)>& append)
{
    int lines = 0;
    for (const std::string& path : paths) {
        const FileKind kind = fileKind(path, typeCodeOf(path));
        if (kind == FileKind::none || !make)
            continue;
        std::unique_ptr<ElOp> element = make(kind);
        if (!element)
            continue;
        element->setFile(ElOpFile(path));
        windowT* window = dynamic_cast<windowT*>(element.get());
        for (int st = element->readFromDataFile(0, 0, false); st == statusOK && window;
             st = element->readFromDataFile(1, 1, false)) {
            std::string note;
            messageT m;
            m.code = msgLog;
            m.param1 = reinterpret_cast<std::int64_t>(&note);
            if (window->message(&m) != statusOK)
                break;
            append(note);
            ++lines;
        }
    }
    return lines;
}

}  // namespace kv::segments
