#pragma once
// An Office Open XML document (.docx, .xlsx, .pptx) shown as a data file
// whose elements are its pictures, one at a time in one window, each at its
// own size and labelled with the places that use it. The container is opened
// afresh for each picture and closed again.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/BioImageApple.h"
#include "formats/OfficeFormatParser.h"

class SeqImageOfficeFormat : public BioImageApple {
public:
    static constexpr std::int32_t formatOffice = 15;

    SeqImageOfficeFormat();
    ~SeqImageOfficeFormat() override;

    // Lists the pictures and shows the first; 256 when the document is not a
    // zip container or has no pictures.
    int open(const std::string& path);
    // Decodes and shows picture index; 256 for an index outside the pictures
    // (nothing changes) or a container that cannot be read, else the decoder's status.
    int loadPicture(std::int64_t index, bool display);

    std::int64_t elementCount() const override { return std::int64_t(pictures.size()); }
    std::int64_t currentElementIndex() override { return fpos; }
    int gotoElement(std::int64_t n) override { return loadPicture(n, true); }
    // Mode 0: picture step; 1: current + step; 2: count + step; else the current one.
    int reloadFromFile(int mode, std::int64_t step, int keep, int show) override;
    bool paramFilesInFolder() const override { return true; }

    std::vector<OfficePicture> pictures;
};
