#include "formats/SeqImageOfficeFormat.h"

#include <filesystem>

#include "formats/ZipArchive.h"
#include "platform/status.h"
#include "image/pixels/pixelType.h"
#include "formats/utilityPanelHooks.h"
#include "image/document/BioImageUtilDlg.h"

namespace {
std::string leafName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}
} // namespace

SeqImageOfficeFormat::SeqImageOfficeFormat() : BioImage(kPixelU8)
{
    sourceFormat = formatOffice;
}

SeqImageOfficeFormat::~SeqImageOfficeFormat() = default;

int SeqImageOfficeFormat::open(const std::string& path)
{
    setFilePath(path);
    segmentList().clear();
    OfficeFormatParser parser;
    pictures = parser.parseWithURL(path);
    if (pictures.empty()) {
        // A document without pictures (a text-only Word file, a plain workbook)
        // is a sound document with nothing to show: say so, rather than call it
        // a file that cannot be opened.
        ZipArchive zip;
        if (!zip.open(path))
            return int(kStatusError);
        return int(errorf("The document holds no pictures."));
    }
    std::uint8_t header[recordHeaderRoom] = {};
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        fpos = std::int64_t(i);
        dataIdString(pictures[i].fname.c_str(), false);
        setComment(clippedComment(pictures[i].comment));
        auto entry = std::make_unique<SeglistRec>();
        entry->item = ElOpInfo(this);
        entry->item.name = pictures[i].fname;
        entry->dataId = dataId();
        entry->comment = pictures[i].comment;
        packHeader(header);
        describeForBrowser(*entry, entry->item, header);
        segmentList().push_back(std::move(entry));
    }
    fpos = 0;
    dataIdString(pictures[0].fname.c_str(), false);
    return loadPicture(0, true);
}

int SeqImageOfficeFormat::loadPicture(std::int64_t index, bool display)
{
    if (index < 0 || index >= std::int64_t(pictures.size()))
        return int(kStatusError);
    if (isModified())
        saveBackHeader(false);
    ZipArchive zip;
    if (!zip.open(datafile.path()))
        return int(kStatusError);
    const OfficePicture& p = pictures[std::size_t(index)];
    std::vector<std::uint8_t> bytes;
    SystemImage picture;
    const SystemImageDataDecoder& decode = systemImageDataDecoder();
    // A picture refused for its size comes back with its message stored.
    storePendingText(std::string());
    if (!zip.read(p.path, bytes) || !decode || !decode(bytes, picture))
        return lastErrorMessage().empty() ? int(kStatusError) : int(kStatusMessageStored);
    bytes.clear();
    zip.close();  // no archive stays open while the picture is shown
    if (const int st = readImage(&picture, p.fname))
        return st;

    dataIdString(p.fname.c_str(), false);
    fpos = index;
    setComment(clippedComment(p.comment));
    const bool stored = loadParamFile(nullptr, -1) == 0;
    if (std::size_t(index) < segmentList().size()) {
        std::uint8_t header[recordHeaderRoom] = {};
        packHeader(header);
        SeglistRec& entry = *segmentList()[std::size_t(index)];
        describeForBrowser(entry, entry.item, header);
    }
    rebuildDataBrowserFor(*this);
    if (display) {
        const std::string title = leafName(datafile.path());
        onMainThread([this, title, stored] {
            openImageWindow(true, &title, nullptr, stored, 0, true);
            setNeedsDisplayInRect(nullptr);
        });
    }
    return 0;
}

int SeqImageOfficeFormat::reloadFromFile(int mode, std::int64_t step, int keep, int show)
{
    (void)keep;
    (void)show;
    const std::int64_t n = std::int64_t(pictures.size());
    const std::int64_t target = mode == 0 ? step : mode == 1 ? fpos + step : mode == 2 ? n + step : fpos;
    return loadPicture(target, true);
}
