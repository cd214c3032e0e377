#pragma once
// The pictures of an Office Open XML document (.docx, .xlsx, .pptx): the
// media entries of its zip container, placed by the document's XML: the
// slides that use each picture (with the slides' text), the order in which a
// Word document refers to them, the sheet names of a workbook.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class ZipArchive;

struct OfficePicture {
    std::string path;   // the entry name in the container
    std::string fname;  // its last path component
    std::string rId;    // Word: the relationship id that refers to it
    std::vector<std::int64_t> slideIDs;  // slides using it, or its places of appearance
    bool hasIDs = false;
    std::string comment;  // where the picture is used
};

class OfficeFormatParser {
public:
    // What the XML being parsed is.
    enum Phase { slide = 0, wordRelationships = 1, wordDocument = 2, slideRelationships = 3, workbook = 4 };
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    // The pictures, sorted by their first place (archive order for pictures
    // without places); empty when the container cannot be opened or has none.
    std::vector<OfficePicture> parseWithURL(const std::string& path);
    // Reads one entry of the open container and parses it in the phase.
    void parse(const ZipArchive& zip, const std::string& entry, int phase);
    void addID(std::int64_t n, OfficePicture& picture);
    // The XML events, in document order.
    void didStartElement(const std::string& name, const Attributes& attributes);
    void foundCharacters(const std::string& text);

    std::vector<OfficePicture> images;
    std::map<std::int64_t, std::string> slides;
    std::string curText;
    std::string curElement;
    std::map<std::string, std::string> worksheets;
    std::int64_t currentSlideID = 0;
    int parsePhase = 0;
    std::int64_t appearanceOrderInDocx = 0;

    // The XML entries read at most this large.
    static constexpr std::int64_t xmlEntryCap = std::int64_t(64) << 20;
};

// The slide number of an entry name: its last component with two extensions
// removed, lower-case letters skipped, read as an integer (slide12.xml.rels: 12).
std::int64_t officeSlideNumber(const std::string& entryName);
