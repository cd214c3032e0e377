#pragma once
// The settings of the stacked-plane 3-D view that every image owns: which
// planes are stacked and how far apart, the region shown, the window frame,
// the colours and the display switches. They travel as one 232-byte record:
// in the image's parameter file (block 12), on the pasteboard and as the
// process-wide default. Fields are written and read one by one in the
// record's byte order (this system writes little-endian; older files are
// big-endian).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "platform/host.h"

class BioImage;
class windowT;

class BioImage3D {
public:
    static constexpr int recordSize = 232;
    using Record = std::array<std::uint8_t, recordSize>;

    explicit BioImage3D(BioImage* image);
    virtual ~BioImage3D() = default;
    BioImage3D(const BioImage3D&) = delete;
    BioImage3D& operator=(const BioImage3D&) = delete;

    // The process-wide default record (built on first use).
    static Record& defaultRecord();
    // A record filled with the defaults.
    static Record freshDefaultRecord();
    // Adds the default record to the preference file's table; a stored record
    // that is not usable leaves the defaults as they are.
    static void addPreferenceRecord();

    // Takes the settings from a record in the given byte order. A record with
    // a bin below 1, a value18 of 0.1 or less or a plane spacing of 0 or less
    // changes nothing (the caller's bytes stay as they are).
    virtual void restoreViewParams(const std::uint8_t* record, bool nativeByteOrder);
    // Writes the settings into a record in the native order; bytes 156-231 zero.
    virtual void storeViewParams(std::uint8_t* record);
    // Whether a record's bin, value18 and plane spacing are usable.
    static bool recordIsValid(const std::uint8_t* record, bool nativeByteOrder);
    // The image's pasteboard item with the settings as a record (the defaults
    // overwritten by the current settings) under the application identifier
    // followed by ".BioImage3Dinfo"; none when the image gives no item.
    std::optional<kv::host::PasteboardWriter> pasteboardItem();
    static std::string infoPasteboardType();

    // The window side (the stacked-plane window opens in the derived view).
    virtual int showWindow(const rectT<double>* frame);
    virtual void closeWindow() {}
    virtual int redraw() { return 270; }
    virtual int analysisSettingsDialog() { return 0; }
    // The window's content rectangle (top-left screen coordinates) when it is
    // open, else the kept frame.
    virtual rectT<double> contentRect() const { return windowFrame; }
    // Applies windowFrame to an open window.
    virtual void applyWindowFrame() {}

    BioImage* image;
    std::uint32_t viewFlags = 0;  // 1 shown, 2 a drawing pass completed
    rectT<double> windowFrame{50, 50, 850, 650};
    // Whether windowFrame's place is one the window had or was given (read with
    // the settings, asked for, or left when it closed): otherwise the window
    // opens beside its image at windowFrame's size.
    bool windowFrameKept = false;
    std::uint16_t highlightColour[3] = {0, 49152, 49152};
    std::uint16_t backgroundColour[3] = {0, 0, 0};
    bool useHighlightColour = false;
    bool switch15 = false, switch16 = false, switch32 = false;
    float fraction = 1;
    bool switch12 = false;
    bool optionA = false, optionB = false;
    bool switch31 = false, switch26 = true;
    std::int32_t value27 = 20, value30 = 10;
    bool useFrameRange = false;
    double thresholds[5];  // NaN: unset
    double micronsPerWorldUnit = 1;
    vec2<std::int32_t> textureBin{1, 1};
    float value18 = 3;
    rectT<int> region;
    std::int64_t zFrom = 0, zTo = 0;
    std::int32_t mode = 0;
    // The other image windows stacked as layers in mode 1 (kind 0 each).
    struct StackRec {
        std::int32_t kind = 0;
        windowT* window = nullptr;
    };
    std::vector<StackRec> stackList;
    float planeSpacing = 1;
};
