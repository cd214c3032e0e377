#pragma once
// ConfiguredImage: a sequence that owns no pixel file of its own. The user lays
// out a grid of frames x channels x sub-rectangles x z planes and assigns to
// each cell a plane of an element of some image file; loading reads every
// assigned element and copies the chosen plane into its place, converting the
// pixel type where it differs. Header and geometry come from the key element.
//
// The configuration (ConfiguredImageNS) holds the counts, the intervals and
// the tree of ConfiguredImageElement nodes; it is stored in a configuration
// file (".cimg"): block 5100 with the tree, then the sequence's parameter
// blocks. It also answers the configuration window: its outline rows, cell
// texts, drops, count fields and buttons.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/fileReference.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/value.h"

class ConfiguredImage;
class ConfiguredImageNS;
namespace kv::host {
class Menu;
}

// The location of one plane inside an image. Its text form, on the pasteboard
// and in configuration files, is "1 index frame channel subRect z]".
struct BioImageElement {
    std::int32_t index = 0;  // the element's number as its sender listed it; shown only
    std::int64_t frame = 0, channel = 0, subRect = 0, z = 0;
    std::string text() const;
};

// Reads the text form into e. A missing or empty text gives index 0 and -1
// elsewhere (false); a form version of 0 or below ends with false. With
// clampNegatives a value below 1 is stored as 0. True only when all six
// numbers were read; fields read before a failure keep their new values.
bool parseElementLoc(BioImageElement& e, const std::string* text, bool clampNegatives);


// One node of the configuration tree: level 0 root, 1 frame, 2 channel,
// 3 sub-rectangle, 4 z plane.
class ConfiguredImageElement {
public:
    ConfiguredImageElement() = default;
    ConfiguredImageElement(const ConfiguredImageElement&) = delete;
    ConfiguredImageElement& operator=(const ConfiguredImageElement&) = delete;

    // Records the configuration, parent and level, then makes the child list
    // as long as the configuration's count of the next level (removing from
    // the end, appending empty nodes) and sets every child up in turn.
    void setup(ConfiguredImageNS* configuration, ConfiguredImageElement* parentNode, int layerDepth);
    // A z node, or a node every level beneath which has one entry.
    bool isDataidMeaningful() const;
    // The first node at or below this one, depth first, marked key (or ROI
    // key for sub-rectangle number s).
    ConfiguredImageElement* keyElement();
    ConfiguredImageElement* roiKeyElement(std::int64_t s);
    // Points an image at this element: finds its file (the URL; else the
    // bookmark against the configuration file, or the path of a Mac bookmark;
    // else a search by name below the configuration file's folder, which the
    // log reports; a file found replaces the URL), then sets
    // the image's file and record position and clears its loaded flag.
    void setURLandFpos(BioImage& image);
    // The file path of the URL; none without a URL or for a URL of no local file.
    std::optional<std::string> path() const;

    // Appends this node's record (tag 5101) to the parent's record; the last child status.
    int flatten(heapT<unsigned char>& parentBuffer, const std::string& targetPath);
    // Reads the record at cursor (advancing past it): 256 for another tag,
    // 270 for another form version, else the first child's failure.
    int deflatten(const unsigned char*& cursor, const unsigned char* end);

    std::optional<kv::Url> url;
    kv::Bytes bookmark;  // empty: none
    std::optional<std::string> dataid;
    std::int64_t fpos = 0;
    BioImageElement bitem;
    std::int32_t level = 0;
    std::vector<std::unique_ptr<ConfiguredImageElement>> child;
    ConfiguredImageNS* configuredImage = nullptr;
    ConfiguredImageElement* parent = nullptr;
    bool isKey = false;
    bool isRoiKey = false;
};

// The configuration window as the configuration sees it; the window side
// makes it (makeWindow), tests make their own. The installable functions of
// this file are reached through accessors, so that installers running while
// the program starts never meet an object not made yet.
class ConfiguredImageConfigWindow {
public:
    virtual ~ConfiguredImageConfigWindow() = default;
    virtual std::array<int, 4> countFields() const = 0;
    virtual void setCountFields(const std::array<int, 4>& n) = 0;
    virtual double frameIntervalField() const = 0;
    virtual void setFrameIntervalField(double ms) = 0;
    virtual double zIntervalField() const = 0;
    virtual void setZIntervalField(double um) = 0;
    // Creation mode shows the cancel button and titles the confirm button
    // "Create"; reconfigure mode hides it and titles it "Ok".
    virtual void setCreationMode(bool creation) = 0;
    virtual void reloadOutline() = 0;
    virtual void reloadItem(ConfiguredImageElement* item) = 0;
    // As a sheet on the image window, or as a window of its own.
    virtual void present(bool asSheet) = 0;
    virtual void close() = 0;
};

class ConfiguredImageNS {
public:
    explicit ConfiguredImageNS(ConfiguredImage* owner);
    ~ConfiguredImageNS();
    ConfiguredImageNS(const ConfiguredImageNS&) = delete;
    ConfiguredImageNS& operator=(const ConfiguredImageNS&) = delete;

    void setupTree();
    // The node holding the assignment of a grid cell (levels of count 1 are
    // transparent); none for indices beyond the counts.
    ConfiguredImageElement* element(std::int64_t fr, std::int64_t chan, std::int64_t subrect, std::int64_t z);
    ConfiguredImageElement* keyElement() { return root ? root->keyElement() : nullptr; }
    ConfiguredImageElement* roiKeyElement(std::int64_t s) { return root ? root->roiKeyElement(s) : nullptr; }
    int frN() const { return n[0]; }
    int chanN() const { return n[1]; }
    int subrectN() const { return n[2]; }
    int zN() const { return n[3]; }
    int* nArray() { return n; }
    // Sets the four counts (a value below 1 counts as 1); the tree is not rebuilt.
    void setCounts(const std::array<int, 4>& counts);

    // The configuration record (tag 5100) in buffer; the root's status.
    int flatten(heapT<unsigned char>& buffer, const std::string& targetPath);
    // Reads a configuration record; 270 with nothing changed for another form version.
    int deflatten(const unsigned char*& cursor, const unsigned char* end);
    // The extension the save panel offers for its format row: "cimg" for the
    // configuration file, "dtf" or "dts" for an image data file.
    std::string fileFormatChangedInSaveAsPanel(int row) const;

    // ---- the configuration window
    // Count fields: the counts taken (below 1 as 1), the tree rebuilt, the outline reloaded.
    void action();
    // Confirm: counts and intervals stored in the preferences, the window
    // closed, the image reloaded; the reload's status.
    int run();
    // Cancel: the window closed and the image deleted.
    void close();

    // The outline (a null item is the root). Levels with one entry are not shown.
    std::int64_t numberOfChildrenOfItem(ConfiguredImageElement* item);
    ConfiguredImageElement* childOfItem(std::int64_t i, ConfiguredImageElement* item);
    bool isItemExpandable(ConfiguredImageElement* item) { return numberOfChildrenOfItem(item) > 1; }
    // Columns "level", "description", "keyElement", "roiElement".
    kv::Value objectValue(const std::string& column, ConfiguredImageElement* item);
    // One dragged item: its data by type.
    using DraggedItem = std::vector<std::pair<std::string, kv::Bytes>>;
    // Places the dragged items one a row from the target row on (the item's
    // child at childIndex, or the item itself); true when one was placed.
    bool acceptDrop(const std::vector<DraggedItem>& items, const std::vector<std::string>& filePaths,
                    ConfiguredImageElement* item, std::int64_t childIndex);

    int n[5] = {1, 1, 1, 1, 0};
    double frameIntervalMsec = 0;
    double zIntervalUm = 0;
    std::unique_ptr<ConfiguredImageElement> root;
    std::unique_ptr<ConfiguredImageConfigWindow> winc;
    ConfiguredImage* parent = nullptr;

    // Made by the window side for a configuration; none headless.
    static std::function<std::unique_ptr<ConfiguredImageConfigWindow>(ConfiguredImageNS&)>& makeWindow();

private:
    // The row below a node in the outline's order; none at the end.
    ConfiguredImageElement* rowBelow(ConfiguredImageElement* node);
    void visibleRows(ConfiguredImageElement* item, std::vector<ConfiguredImageElement*>& out);
};

class ConfiguredImage : public SeqImageOffline {
public:
    enum : std::int64_t { cmdReconfigure = 31266 };
    enum : std::uint32_t { blockConfiguration = 5100, elementRecordTag = 5101 };
    // Type and creator codes of configuration files.
    static constexpr std::uint32_t fileCode = 0x3F3F3F3F;

    ConfiguredImage();
    ~ConfiguredImage() override;

    // Whether the image has a file location (the configuration file).
    bool isDirty() const { return datafile.hasLocation(); }
    bool isRecordCurrent() const override { return datafile.hasLocation(); }
    bool framesMayStayOnDisk() const override { return false; }
    // Assembles the image from its elements; every argument must be 0 (else 256).
    int loadAt(int mode, int count, bool keepOpen);
    int loadRecord(int mode, int count, bool keepOpen) override { return loadAt(mode, count, keepOpen); }
    // Writes the configuration file through a temporary file renamed over it,
    // so a failed write leaves the old file whole; 0 without a file location.
    int saveToDataFile(int mode) override;
    int saveParamFile(ElOpFile& f) override;
    int loadParamFile(const ElOpFile*, int) override { return 0; }
    int applyParamBlock(const ExtraParams::Param& block, bool flag) override;
    std::string paramBlockTitle(std::uint32_t tag) const override;
    int handleMessage(messageT* m) override;
    // The context menu: "Reconfigure...", a separator and, with a particle
    // tracker attached, its options. In query mode only true.
    bool buildContextMenu(bool queryOnly, kv::host::Menu* menu);
    // The image window's context menu: these items first, then the sequence's.
    bool addExportMenu(bool queryOnly, menuT* menu) override;

    // Reads a configuration file into this new image and reloads it: the first
    // block that fails gives the status (256 for a file without blocks).
    int openConfigurationFile(const std::string& path, bool showWindow);
    // The open-file dispatcher's ".cimg" row: a new configured image read from
    // the file and reloaded; none, with the status in status, when that fails.
    static std::unique_ptr<ConfiguredImage> openFile(const std::string& path, bool showWindow, int& status);
    // Save as: row 0 writes a configuration file at path and makes it the
    // image's file; row 1 exports the assembled image as a data file and
    // leaves the image without a file. The status of the write.
    int saveAs(const std::string& path, int row);
    // Opens the configuration window (creation mode while not loaded).
    int openConfigWindow();
    // The reload after the window confirms: mode 0, step 0, kept options, window shown.
    int reload() { return reloadFromFile(0, 0, 1, 1); }

    std::unique_ptr<ConfiguredImageNS> configuration;
    bool headerFromFile = false;

    // The open-file dispatcher for element files that are no records of the
    // program's own data files: the image of the file at position 0. Installed
    // by the application; none: 270.
    static std::function<int(const std::string& path, std::unique_ptr<BioImage>& image)>& openWithDispatcher();
    // The save panel ("Save Configured Image"): the chosen path and format
    // row; none when cancelled. Installed by the window side.
    struct SaveAsChoice {
        std::string path;
        int row = 0;
    };
    static std::function<std::optional<SaveAsChoice>(ConfiguredImage&)>& runSaveAsPanel();
    // Exports an image with all its frames as an own image data file; installed
    // by the application (the packet export); none: 270.
    static std::function<int(BioImage& image, const std::string& path)>& exportAsDataFile();
    // Deletes an image whose configuration window was cancelled; by default delete.
    static std::function<void(ConfiguredImage*)>& discard();
};

// Copies a plane of w x h pixels of one type into a plane of another type and
// size: min of the heights rows of min of the widths pixels, each row starting
// at its own plane's width. Nothing for a type code outside 1-8.
void copyConfiguredPlane(void* dest, int destType, int destW, int destH, const void* src, int srcType, int srcW,
                         int srcH);
