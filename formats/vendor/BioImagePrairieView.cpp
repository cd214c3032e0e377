/*
 * Assembles one image from an XML experiment file and the TIFF files it names. readFile derives
 * the frame, slice and part counts from the first sequence's type, then walks the sequences and
 * reads each named TIFF straight into its place. Memory is allocated only when the first TIFF is
 * open, because the page size is known from there, and later pages must match it. Acquisition
 * settings are gathered in the same walk and turned into scale, z step and text.
 */
#include "formats/vendor/BioImagePrairieView.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <pugixml.hpp>

#include "containers/clampedCast.h"
#include "formats/vendor/vendorFile.h"
#include "platform/fileIO.h"

namespace {

// Which axis the Frame elements of a sequence run along: pieces of one tall frame for lineScan,
// time for timedSeries, depth for zSeries. With oneFramePerSequence the first Frame of each
// sequence is used and the sequences are the time points.
enum class Layout { lineScan, timedSeries, zSeries, oneFramePerSequence };

// Counts direct children of that name, not deeper descendants.
std::size_t countChildren(const pugi::xml_node& n, const char* name)
{
    std::size_t k = 0;
    for (pugi::xml_node c = n.child(name); c; c = c.next_sibling(name))
        ++k;
    return k;
}

// A frame file must lie in the XML file's folder: a plain name, no path.
bool isPlainName(const std::string& name)
{
    // The two dot names hold no slash but still lead to a folder, so they are refused by name.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

BioImagePrairieView::BioImagePrairieView() : BioImage(kPixelU16), BioImageTiffBase(kPixelU16)
{
    sourceFormat = formatCode;
}

BioImagePrairieView::~BioImagePrairieView() = default;

int BioImagePrairieView::readFile(const std::string& path)
{
    if (!vendorfile::hasExtension(path, ".xml"))
        return kStatusNotSupported;
    setFilePath(path);
    // The result is kept until the end: display ranges are fitted to the data only if no parameter
    // file was loaded.
    const bool paramsLoaded = loadParamFile(nullptr, -1) == 0;

    pugi::xml_document doc;
    if (!doc.load_file(path.c_str()))
        return kStatusError;
    const pugi::xml_node root = doc.document_element();
    // ".xml" files open as scans: a property list (of another program, or
    // settings saved as text) is told as what it is.
    if (std::strcmp(root.name(), "plist") == 0)
        return errorf("The file is a property list, not a PrairieView scan: only PrairieView scans open from \".xml\" "
                      "files.");
    if (std::strcmp(root.name(), "PVScan") != 0 || !root.child("Sequence"))
        return kStatusError;

    const pugi::xml_node first = root.child("Sequence");
    const std::string type = first.attribute("type").value();
    // Sequences are the time points unless the type says otherwise; a timed series takes its
    // frames from the first sequence alone.
    std::int64_t frames = std::int64_t(countChildren(root, "Sequence"));
    std::int64_t slices = 1, parts = 1;
    Layout layout = Layout::oneFramePerSequence;
    if (type == "Linescan") {
        layout = Layout::lineScan;
        parts = std::int64_t(countChildren(first, "Frame"));
        ratioParams.f0mode = 2;  // the line-scan mode
    } else if (type == "TSeries Timed Element") {
        layout = Layout::timedSeries;
        frames = std::int64_t(countChildren(first, "Frame"));
    } else if (type == "TSeries") {
        layout = Layout::zSeries;
        slices = std::int64_t(countChildren(first, "Frame"));
    }
    // A first sequence without Frame elements ends here for the three types that count them. The
    // slice limit keeps the later cast to 32 bits exact.
    if (frames < 1 || slices < 1 || parts < 1 || slices > 0x7FFFFFFF)
        return kStatusError;

    std::string info;
    // Appends entries as "pmtGain0(650), pmtGain1(700)", with the comma left out before the first.
    auto addInfo = [&](const char* label, const char* value) {
        info += (info.empty() ? "" : ", ") + std::string(label) + "(" + value + ")";
    };
    double firstZ = 0, lastZ = 0;
    bool allocated = false;
    std::int64_t pageWidth = 0, pageHeight = 0, pageBytes = 0;
    std::int64_t f = 0;
    // Here f is the time point, z the slice and part the piece of a line-scan frame. The counts
    // come from the first sequence, so pixels of elements beyond them are passed over: in a timed
    // series f keeps rising through later sequences and stays past the end.
    for (pugi::xml_node seq = first; seq; seq = seq.next_sibling("Sequence")) {
        std::int64_t z = 0, index = 0;
        for (pugi::xml_node frame = seq.child("Frame"); frame; frame = frame.next_sibling("Frame"), ++index) {
            if (layout == Layout::oneFramePerSequence && index > 0)
                break;
            const std::int64_t part = layout == Layout::lineScan ? index : 0;
            const std::string name = frame.child("File").attribute("filename").value();
            if (!name.empty() && f < frames && z < slices && part < parts) {
                // A frame file is a regular file of the XML file's folder.
                const std::string framePath = isPlainName(name) ? kv::sideFilePath(path, name) : std::string();
                if (framePath.empty())
                    return kv::sideFileRefused(path, name);
                if (kvStatus st = tiff.open(framePath))
                    return int(st);
                if (!allocated) {
                    if (int st = descriptionText())
                        return st;
                    pageWidth = std::abs(tiff.pages[0].width);
                    pageHeight = std::abs(tiff.pages[0].height);
                    pageBytes = pageWidth * pageHeight * bytesPerPixel();
                    const auto total = vendorfile::product({pageBytes, parts, slices, frames});
                    if (!total || pageWidth > 0x7FFFFFFF || pageHeight * parts > 0x7FFFFFFF)
                        return kStatusError;
                    // A line-scan frame is its parts one below the other; the
                    // scan holds the lines of every frame.
                    if (layout == Layout::lineScan) {
                        // The quotient is the number of pages. Times the page height it must fit
                        // 32 bits, as lineScanLines does: 2 sequences of 3 parts with 512 lines
                        // each give 3072.
                        if (*total / pageBytes > 0xFFFFFFFF / std::max<std::int64_t>(pageHeight, 1))
                            return kStatusError;
                        lineScanLines = std::uint32_t(frames * parts * pageHeight);
                    }
                    if (int st = setupFormat({1, 1}, std::uint32_t(pixelType_()), std::int32_t(pageWidth),
                                             std::int32_t(pageHeight * parts), 1, frames, std::int32_t(slices)))
                        return st;
                    allocated = true;
                }
                // Every page must be the size and depth the frames were made for.
                if (std::abs(tiff.pages[0].width) != pageWidth || std::abs(tiff.pages[0].height) != pageHeight ||
                    tiff.samplesPerPixel != 1 || tiff.bytesPerSample() != bytesPerPixel())
                    return kStatusError;
                auto* dst = static_cast<unsigned char*>(frameData(f, 0, 0, z));
                if (!dst)
                    return kStatusError;
                // Parts lie one after the other in the frame: with 512 x 512 pages of 2 bytes per
                // pixel, part 2 starts at byte 1048576.
                const kvStatus st = tiff.readStrips(0, dst + part * pageBytes, nullptr, nullptr);
                // Closed before the status is looked at, so the reader is released on failure too.
                tiff.close();
                if (st != 0)
                    return int(st);
            }
            // A frame made of several slices or parts takes its time from the first of them; 1.25
            // is stored as 1250.
            if (z == 0 && part == 0 && f < frames)
                if (std::int32_t* e = frameTimeEntry(f))
                    *e = clampedCast<std::int32_t>(frame.attribute("absoluteTime").as_double() * 1000.0);
            // The settings are read from the first time point only, at its first and last slice,
            // which give the two ends of the z range.
            if (f == 0 && (z == 0 || z == slices - 1) && part == 0) {
                for (pugi::xml_node key = frame.child("PVStateShard").child("Key"); key;
                     key = key.next_sibling("Key")) {
                    const std::string k = key.attribute("key").value();
                    const char* v = key.attribute("value").value();
                    if (k == "positionCurrent_ZAxis") {
                        (z == 0 ? firstZ : lastZ) = key.attribute("value").as_double();
                        if (slices == 1)
                            lastZ = firstZ;
                    }
                    // The last slice supplies its z position and nothing else; the remaining
                    // settings come from the first.
                    if (z != 0)
                        continue;
                    // The frame period is multiplied by the parts, since a line-scan frame is made
                    // of that many files: 0.5 with 4 parts is 2000 before the division by the time
                    // unit. At least one tick is stored.
                    if (k == "micronsPerPixel_XAxis")
                        scaleBar.pixelSizeUm = key.attribute("value").as_float();
                    else if (k == "framePeriod")
                        setFrameIntervalTicks(std::max<std::int64_t>(
                            1, clampedCast<std::int64_t>(key.attribute("value").as_double() * 1000.0 *
                                                         double(parts) / timeUnitMs())));
                    else if (k == "pmtGain_0")
                        addInfo("pmtGain0", v);
                    else if (k == "pmtGain_1")
                        addInfo("pmtGain1", v);
                    else if (k == "pmtOffset_0")
                        addInfo("pmtOffset0", v);
                    else if (k == "pmtOffset_1")
                        addInfo("pmtOffset1", v);
                    else if (k == "laserPower_0")
                        addInfo("lasetPower1", v);
                }
            }
            // One axis at most advances per element. Line scans advance neither here, as their
            // part number follows index.
            if (layout == Layout::timedSeries)
                ++f;
            else if (layout == Layout::zSeries)
                ++z;
        }
        // In the other layouts a whole sequence is one time point.
        if (layout != Layout::timedSeries)
            ++f;
    }
    if (!allocated)
        return kStatusError;
    acquisitionText = info;
    // There is one interval fewer than slices: positions 10 and 30 over 21 slices give a step of
    // 1. The absolute value lets a stack run downwards. Two zero positions count as not given and
    // leave zStepUm alone.
    if (slices > 1 && (firstZ != 0 || lastZ != 0))
        zStepUm = float(std::fabs(lastZ - firstZ) / double(slices - 1));
    const std::string stem = std::filesystem::path(path).stem().string();
    std::snprintf(data_id, sizeof data_id, "%s", stem.c_str());
    title = stem;
    setLoaded(true);
    if (!paramsLoaded)
        fitDisplayRange(true, 0, -1, false);
    return 0;
}
