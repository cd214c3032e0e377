#pragma once
// The utility panel's data browser: the elements of the subject image's data
// file, each image element expandable into its frames and further into
// channels, sub-regions and z planes (a level with one entry is skipped).
// Frames are ticked or unticked; rows drag out as element references; a double
// click shows the element or frame.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "element/ElOpDataBrowser.h"
#include "image/document/BioImageUtilDlg.h"

class BioImage;

inline constexpr int kColumnLinkedAd = 1633970532;  // 'adid'
inline constexpr int kColumnCheck = 555;

class BioImageUtilDlg::DataBrowser : public ElOpDataBrowser {
public:
    // One sub-row: a frame, channel, sub-region or plane of an element (-1: all).
    // Kept inside the browser: the configured images' element location is a
    // different record of the same name.
    struct BioImageElement {
        std::int32_t element = 0;
        std::int64_t frame = -1;
        std::int64_t channel = -1;
        std::int64_t subRegion = -1;
        std::int64_t z = -1;
    };

    void setImage(BioImage* image);
    BioImage* image() const { return image_; }

    int itemData(std::uint64_t id, int property, kv::Value& data, bool set) override;
    bool writeDragItems(listT<std::uint64_t>& ids, kv::host::Pasteboard* pasteboard) override;
    void itemDoubleClicked(std::uint64_t id) override;
    void itemWillExpand(std::uint64_t id) override;
    void itemDidCollapse(std::uint64_t id) override;
    void rebuild() override;

    // The row's element and levels (an element row: all -1).
    BioImageElement rowElement(std::uint64_t id) const;
    // Inverts the check byte of every frame of the rows (an element row: all its frames).
    void toggleSelectedChecks(const std::vector<std::uint64_t>& rows);
    // The element location text of a row: "1 element frame channel sub-region z]".
    std::string elementLocationText(std::uint64_t id) const;

    std::vector<BioImageElement> subRows;

    // Moves the utility panel's frame field to a frame number and applies it; installed by the panel.
    static std::function<void(BioImage&, std::int64_t frameNumber)> showFrameInPanel;

private:
    BioImage* image_ = nullptr;
    // The element's frame table: counts of frames, channels, sub-regions and planes; none without one.
    const std::uint8_t* frameTable(std::int64_t element, std::int64_t counts[4]) const;
    std::uint8_t* frameEntry(std::int64_t element, std::int64_t frame) const;
    void setFrameChecks(std::int64_t element, std::int64_t frame, int value, bool toggle);
    void checksChanged();
};
