#include "formats/OfficeFormatParser.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <pugixml.hpp>

#include "formats/ZipArchive.h"

namespace {

std::string lastComponent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool startsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

std::string extensionOf(const std::string& path)
{
    std::string e = std::filesystem::path(path).extension().string();
    if (!e.empty())
        e.erase(0, 1);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e;
}

} // namespace

std::int64_t officeSlideNumber(const std::string& entryName)
{
    std::string leaf = lastComponent(entryName);
    for (int k = 0; k < 2; ++k) {
        const std::size_t dot = leaf.rfind('.');
        if (dot != std::string::npos && dot > 0)
            leaf.erase(dot);
    }
    std::size_t i = 0;
    while (i < leaf.size() && std::islower(static_cast<unsigned char>(leaf[i])))
        ++i;
    std::int64_t n = 0;
    for (; i < leaf.size() && std::isdigit(static_cast<unsigned char>(leaf[i])) && n < (INT64_MAX - 9) / 10; ++i)
        n = n * 10 + (leaf[i] - '0');
    return n;
}

void OfficeFormatParser::addID(std::int64_t n, OfficePicture& picture)
{
    picture.slideIDs.push_back(n);
    picture.hasIDs = true;
}

void OfficeFormatParser::didStartElement(const std::string& name, const Attributes& attributes)
{
    auto attribute = [&attributes](const char* key) -> const std::string* {
        for (const auto& [k, v] : attributes)
            if (k == key)
                return &v;
        return nullptr;
    };
    switch (parsePhase) {
    case slide:
        curElement = name;
        break;
    case wordDocument:
        if (name == "a:blip")
            if (const std::string* embed = attribute("r:embed"))
                for (OfficePicture& p : images)
                    if (p.rId == *embed) {
                        addID(appearanceOrderInDocx++, p);
                        break;
                    }
        break;
    case workbook:
        if (name == "sheet") {
            const std::string* id = attribute("sheetId");
            const std::string* sheetName = attribute("name");
            if (id && sheetName)
                worksheets[*id] = *sheetName;
        }
        break;
    case wordRelationships:
    case slideRelationships:
        // A Word document's relationships name their pictures from "word/"
        // ("media/image1.png"); a slide's from its own folder ("../media/").
        if (const std::string* target = attribute("Target");
            target && (startsWith(*target, "../media/") ||
                       (parsePhase == wordRelationships && startsWith(*target, "media/")))) {
            const std::string leaf = lastComponent(*target);
            for (OfficePicture& p : images)
                if (p.fname == leaf) {
                    if (parsePhase == slideRelationships)
                        addID(currentSlideID, p);
                    else if (name == "Relationship")
                        if (const std::string* id = attribute("Id"))
                            p.rId = *id;
                    break;
                }
        }
        break;
    default:
        break;
    }
}

void OfficeFormatParser::foundCharacters(const std::string& text)
{
    if (parsePhase == slide && curElement == "a:t") {
        if (!curText.empty())
            curText += ", ";
        curText += text;
    }
}

void OfficeFormatParser::parse(const ZipArchive& zip, const std::string& entry, int phase)
{
    parsePhase = phase;
    std::vector<std::uint8_t> bytes;
    if (!zip.read(entry, bytes, xmlEntryCap))
        return;
    pugi::xml_document doc;
    // XML that cannot be parsed gives no places.
    if (!doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default))
        return;
    bytes.clear();
    // The document's nodes in order, as a streaming parser reports them; the
    // walk keeps its own stack, so deep nesting cannot exhaust the thread's.
    std::vector<pugi::xml_node> stack;
    for (pugi::xml_node n = doc.last_child(); n; n = n.previous_sibling())
        stack.push_back(n);
    while (!stack.empty()) {
        const pugi::xml_node n = stack.back();
        stack.pop_back();
        if (n.type() == pugi::node_element) {
            Attributes attributes;
            for (const pugi::xml_attribute a : n.attributes())
                attributes.emplace_back(a.name(), a.value());
            didStartElement(n.name(), attributes);
            for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling())
                stack.push_back(c);
        } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            foundCharacters(n.value());
        }
    }
}

std::vector<OfficePicture> OfficeFormatParser::parseWithURL(const std::string& path)
{
    images.clear();
    slides.clear();
    worksheets.clear();
    ZipArchive zip;
    if (!zip.open(path))
        return {};
    for (const std::string& name : zip.entryNames())
        if (startsWith(name, "ppt/media/") || startsWith(name, "xl/media") || startsWith(name, "word/media")) {
            OfficePicture p;
            p.path = name;
            p.fname = lastComponent(name);
            images.push_back(std::move(p));
        }

    const std::string ext = extensionOf(path);
    if (ext == "xlsx") {
        parse(zip, "xl/workbook.xml", workbook);
    } else if (ext == "docx") {
        parse(zip, "word/_rels/document.xml.rels", wordRelationships);
        appearanceOrderInDocx = 0;
        parse(zip, "word/document.xml", wordDocument);
    } else {
        for (const std::string& name : zip.entryNames()) {
            int phase = -1;
            if (startsWith(name, "ppt/slides/_rels/") || startsWith(name, "xl/drawings/_rels/"))
                phase = slideRelationships;
            else if (startsWith(name, "ppt/slides"))
                phase = slide;
            if (phase < 0)
                continue;
            currentSlideID = officeSlideNumber(name);
            if (phase == slide) {
                curText.clear();
                curElement.clear();
            }
            parse(zip, name, phase);
            if (phase == slide)
                slides[currentSlideID] = curText;
        }
    }

    const std::string prefix = ext == "pptx" ? "in slide " : ext == "xlsx" ? "in " : "";
    for (OfficePicture& p : images) {
        if (!p.hasIDs)
            continue;
        std::sort(p.slideIDs.begin(), p.slideIDs.end());
        std::string comment = prefix;
        for (std::size_t k = 0; k < p.slideIDs.size(); ++k) {
            const std::string id = std::to_string(p.slideIDs[k]);
            if (ext == "xlsx") {
                if (k > 0)
                    comment += ", ";
                auto sheet = worksheets.find(id);
                comment += sheet != worksheets.end() ? sheet->second : id;
            } else {
                if (k > 0)
                    comment += ",";
                comment += id;
                auto text = slides.find(p.slideIDs[k]);
                if (text != slides.end() && !text->second.empty())
                    comment += " [" + text->second + "]";
            }
        }
        p.comment = comment;
    }
    // Placed pictures by their first place; the others after them, in archive order.
    std::stable_sort(images.begin(), images.end(), [](const OfficePicture& a, const OfficePicture& b) {
        if (a.hasIDs && b.hasIDs)
            return a.slideIDs.front() < b.slideIDs.front();
        return a.hasIDs && !b.hasIDs;
    });
    return images;
}
