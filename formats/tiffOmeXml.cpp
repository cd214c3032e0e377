// Recognising OME-XML in a TIFF page's ImageDescription.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "formats/kv_tiff.h"

namespace {

// The text in lower case (ASCII letters only).
std::string lowerCase(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether the document's first element is named OME (with any namespace
// prefix): declarations, processing instructions, comments and a document
// type before it are passed over.
bool hasOmeRoot(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t lt = text.find('<', i);
        if (lt == std::string_view::npos)
            return false;
        const std::string_view rest = text.substr(lt);
        std::string_view end;
        if (rest.substr(0, 4) == "<!--")
            end = "-->";
        else if (rest.substr(0, 2) == "<?")
            end = "?>";
        else if (rest.substr(0, 2) == "<!")
            end = ">";
        if (!end.empty()) {
            const std::size_t close = text.find(end, lt + 2);
            if (close == std::string_view::npos)
                return false;
            i = close + end.size();
            continue;
        }
        std::size_t n = lt + 1;
        while (n < text.size() && !std::isspace(static_cast<unsigned char>(text[n])) && text[n] != '>' &&
               text[n] != '/')
            ++n;
        std::string_view name = text.substr(lt + 1, n - lt - 1);
        const std::size_t colon = name.rfind(':');
        if (colon != std::string_view::npos)
            name.remove_prefix(colon + 1);
        return name == "OME";
    }
    return false;
}

} // namespace

bool kv_tiff::Tiff::isOmeXml() const
{
    const std::string_view text(imageDescription.text(), std::size_t(imageDescription.length()));
    const std::string start = lowerCase(text.substr(0, std::min<std::size_t>(5, text.size())));
    if (start != std::string_view("<?xml").substr(0, start.size()))
        return false;
    return lowerCase(text).find("ome-xml") != std::string::npos || hasOmeRoot(text);
}
