#pragma once
// OME-XML pixel records: one OMEXMLPixel per Pixels element of an OME-XML
// text. A record keeps the element as nested dictionaries (attributes and
// child elements by name) and a cube of plane records saying, for every
// channel, time point and z plane, which TIFF directory holds the plane,
// which TiffData entry names its file and when it was taken.
//
// The text is outside input: counts and indices are read as 64-bit numbers,
// products are checked for overflow, and a record whose plane count passes
// the bound given by the caller (the directories its files hold) gets no
// plane cube at all.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "containers/cubeT.h"
#include "containers/refsT.h"
#include "platform/value.h"

class BioImage;
namespace pugi {
class xml_node;
}

// The bound on the planes of a record: the number of directories in the file
// a TiffData entry names (the empty name: the opened file itself), and the
// samples a directory may hold (channels that share one RGB directory).
struct OMEPlaneBound {
    std::function<std::int64_t(const std::string& fileName)> directories;
    std::int64_t samplesPerDirectory = 1;
};

class OMEXMLPixel {
public:
    struct Rec {
        std::int64_t directory = 0;      // the TIFF directory of the plane within its file
        std::int64_t tiffDataIndex = 0;  // the TiffData entry that set the record
        double deltaT = 0;               // in the unit of DeltaTUnit
        double positionX = 0;
        double positionY = 0;
    };

    // The Pixels element converted by xmlElementDictionary.
    kv::Value attributes;
    // Width SizeC, height SizeT, depth SizeZ: record (c, t, z) at (z x T + t) x C + c.
    cubeTb<Rec> planes;
    // False when the counts of the element were refused (no plane cube).
    bool valid = true;
    // The count attribute that is no whole number above 0, as written
    // (SizeC="0"); empty when the counts are whole numbers.
    std::string refusedCount;

    std::int64_t channels() const { return planes.w_; }
    std::int64_t times() const { return planes.h_; }
    std::int64_t zPlanes() const { return planes.d_; }
    // The record of a plane; none outside the cube.
    const Rec* plane(std::int64_t c, std::int64_t t, std::int64_t z) const;
    Rec* plane(std::int64_t c, std::int64_t t, std::int64_t z);

    // The TiffData entries of the element as a list (a single one as a list of one).
    kv::Value tiffDataList() const;
    // The UUID FileName of TiffData entry index, reduced to a plain file name;
    // empty when the entry names no file or names one outside its folder.
    std::string tiffDataFileName(std::int64_t index) const;

    // Fills a new record from a Pixels element; bound may be none.
    static void setFromElement(OMEXMLPixel& record, const pugi::xml_node& element, const OMEPlaneBound* bound);
    // Frame geometry, channel, frame and z counts, pixel width, z step and frame
    // interval of the image from the record's attributes.
    static void applyToImage(const OMEXMLPixel& record, BioImage& image);
};

// Clears records, then appends one record per Pixels element of the text in
// document order: 0 when at least one was made, else 256 (also for text that
// is not well-formed XML).
int readOMEXMLPixels(refsT<OMEXMLPixel>& records, std::string_view text, const OMEPlaneBound* bound = nullptr);

// The element's attributes and child elements as a dictionary: an attribute
// is a string, a child a dictionary (a list when the name repeats); an element
// with nothing else is {name: its text}, and text beside entries is "text".
kv::Value xmlElementDictionary(const pugi::xml_node& element);

// The 1-based position of the first candidate equal to s; 0 when none.
int indexOfString(std::string_view s, std::initializer_list<std::string_view> candidates);

// Milliseconds per unit of an OME time unit ("s", "sec", "ms", "µs", "us",
// "ns", "min"); 0 for any other text.
double omeTimeUnitFactorMs(std::string_view unit);
// Micrometres per unit of an OME length unit ("µm", "um", "cm", "mm", "nm"); 0 for others.
double omeLengthUnitFactorUm(std::string_view unit);

// The entry of a dictionary under a child element's name, with or without a
// namespace prefix on the stored name; none when absent.
const kv::Value* omeChild(const kv::Value& dictionary, std::string_view localName);
// A file name from the XML reduced to its last component; empty for names
// that are no file name at all ("", ".", "..").
std::string plainFileName(std::string_view name);
