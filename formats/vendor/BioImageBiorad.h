#pragma once
// Bio-Rad confocal PIC files: npic images of one size after a 76-byte header,
// consecutive images being the channels of one acquisition. BioImageBiorad
// shows one element (one image per channel) at a time and reads each element
// from the open file as the user steps to it. Side files beside the PIC file:
// "<name>.CMT" gives the time each image was saved, "<name>.lse.xml" the
// channel count.
#include <cstdint>
#include <memory>
#include <string>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "formats/BioImageExternalFormat.h"
#include "formats/tiffFork.h"

// The open PIC file and its header.
class BioRad {
public:
    static constexpr std::int64_t headerBytes = 76;
    static constexpr int fileId = 12345;
    BioRad() = default;
    virtual ~BioRad();

    // Reads and tests the header and reads the side files; the file stays
    // open. 256 for a missing file or a file id other than 12345, 260 for a
    // header cut short.
    int open(const std::string& path);
    void close();
    // Rows firstRow .. endRow - 1 (every row when endRow is 0) of one image
    // into destination at the rows' place; 256 when nothing was opened.
    virtual int readImage(std::int64_t image, void* destination, std::int64_t firstRow, std::int64_t endRow);
    std::int64_t imageBytes() const;

    std::int16_t lastImage = 0;
    kv_tiff::Fork file;
    std::uint8_t loaded = 0;
    std::int32_t imageCount = 0;
    std::int32_t ramp1Min = 0, ramp1Max = 0, notesLow = 0, notesHigh = 0;
    std::uint8_t byteFormat = 1;
    std::uint8_t merged = 0;
    std::int32_t colour1 = 0, ramp2Min = 0, ramp2Max = 0, colour2 = 0;
    std::int32_t lens = 40;
    float magFactor = 0;
    std::int32_t timeKind = 0;
    heapT<int> imageTimes;  // seconds, relative to the third image; empty without a CMT file
    rectT<int> frameRect;
    std::int32_t channelCount = 1;

private:
    void readCmtFile(const std::string& path);
    void readLseXmlFile(const std::string& path);
};

class BioImageBiorad : public BioImageExternalFormat {
public:
    enum : std::int32_t { formatCode = 1 };
    BioImageBiorad();
    ~BioImageBiorad() override;

    // Opens the PIC file, sets up the one-frame image of one element and reads element 0.
    int readFile(const std::string& path);
    // Reads one element into the frame; 256 when the file is not open or the
    // element is beyond the last full one (nothing is read then).
    int readElement(std::int64_t element, bool openWindow);
    std::string formatName() const override { return "BioRad format"; }

    std::int64_t elementCount() const override;
    std::int64_t currentElementIndex() override;
    int gotoElement(std::int64_t n) override { return readElement(n, true); }
    int stepElement(int direction) override
    {
        return readElement(currentElementIndex() + (direction == 0 ? -1 : 1), true);
    }

    BioRad reader;
    std::uint8_t isOpen = 0;
};
