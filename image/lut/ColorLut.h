#pragma once
// Colour look-up tables: 256 display levels mapped to 16-bit red, green, blue.
//
// Tables come from three sources, searched in this order: the built-in tables
// ("clut.plist" in the resource folder), the user's tables (the preference
// "ColotLut_UserPref") and the tables an image brings. A table is a fixed list
// of colours or three formulas in x computed into 256 entries on first use.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "platform/attributedText.h"
#include "platform/value.h"

class ColorLut;
using ColorLutRef = std::shared_ptr<ColorLut>;
using ColorLutList = std::vector<ColorLutRef>;

class ColorLut {
public:
    using Entry = vec3<unsigned short>;  // red, green, blue
    // 0xFFRRGGBB from the high bytes of the entries: the table as an indexed
    // colour space for drawing 8-bit pixel buffers directly.
    using ColorSpace = std::array<std::uint32_t, 256>;
    // A classic colour-table record of image files.
    struct ColorSpec {
        std::int16_t value = 0;
        std::uint16_t red = 0, green = 0, blue = 0;
    };
    static constexpr std::int16_t defaultIndex = 8000;

    ColorLut() = default;
    ColorLut(const std::string& name, std::int16_t index);  // initWithName:index:
    // One element of the built-in list: "name", "idx", "rgblist16".
    static ColorLutRef initWithDictionary(const kv::Value& d);
    // An independent copy (entries and formulas); the colour space is shared.
    ColorLutRef copy() const;

    // Keyed coding: the table's own keys, as a dictionary ...
    kv::Value encodeWithCoder() const;
    static ColorLutRef initWithCoder(const kv::Value& keys);
    // ... and as an archived object of class "ColorLut" inside a keyed archive
    // (the form of the preference file's user tables and of image files).
    kv::Value archivedObject() const;
    static ColorLutRef fromArchivedObject(const kv::Value& object);

    std::int16_t index = 0;
    std::string name;
    std::optional<std::string> formulaR, formulaG, formulaB;
    bool byFormula = false;

    std::int16_t idx() const { return index; }
    // The entries; a formula table computes them first when fewer than 256.
    const heapT<Entry>& rgbs();
    // Resampled to 256 entries: entry i takes source (i * (n - 1)) / 255.
    void setRgbs(const std::vector<Entry>& source);
    void setColorSpecs(const ColorSpec* specs);  // 256 records
    Entry rgbU16(int i);                         // 0, 0, 0 without 256 entries
    vec3<float> rgbFloat(int i);
    kv::Color color(int i);
    kv::Color symbolColor();
    void resetColorSpace();
    void resetRgbs();
    const ColorSpace* colorSpace() const { return colorSpace_.get(); }

    // The three sources.
    static ColorLutList& lutsAppProper();
    static ColorLutList lutsUserPref();
    static void setLutsUserPref(const ColorLutList& luts);
    static ColorLutList lutsWithImage(const ColorLutList* imageLuts);
    static ColorLutRef lutOfIndex(std::int16_t index, const ColorLutList* imageLuts);
    static ColorLutRef defaultLut();
    static ColorLutList mergeIntoArray(const ColorLutList* first, const ColorLutList* second);

    // Where "clut.plist" is looked for: set by the application at start; else
    // the application's resource folder (kv::resourcesFolder).
    static void setResourceFolder(const std::string& folder);
    static std::string resourceFolder();
    // Forgets the built-in list so that it is read again (for tests).
    static void reloadAppProper();

private:
    void computeFromFormulas();
    heapT<Entry> rgbs_;
    std::shared_ptr<const ColorSpace> colorSpace_;
};
