#pragma once
// TIFF images. BioImageTiffBase turns the tags of the reader's current page
// into image properties (pixel type, format description, acquisition time,
// pixel size, colour table); every TIFF-based image class derives from it.
// BioImageTiff is the plain TIFF image: one page of the file is the image (a
// MetaMorph stack page becomes a sequence of frames), and the other pages are
// reached by the element navigation that own data files use for their records.
#include <cstdint>
#include <string>

#include "formats/BioImageExternalFormat.h"
#include "formats/kv_tiff.h"

// Frames of a file that gives no time between them are taken 1 s apart, as
// the multi-frame TIFF open offers by default.
inline constexpr double kUnknownFrameIntervalMs = 1000.0;

class BioImageTiffBase : public BioImageExternalFormat {
public:
    explicit BioImageTiffBase(std::int32_t pixelType = kPixelU16) : BioImage(pixelType), BioImageExternalFormat(pixelType) {}
    ~BioImageTiffBase() override;

    kv_tiff::Tiff tiff;

    // The pixel type from BitsPerSample, SamplesPerPixel and SampleFormat; 266
    // with "Unsupported TIFF format: %d byts pixel data" for other depths.
    int checkSampleFormat();
    // The format text, acquisition time and pixel size of the current page;
    // answers checkSampleFormat's status. frameInterval, when given, gets the
    // frame interval in seconds (0 unless a vendor record gives one).
    int descriptionText(double* frameInterval = nullptr);
    // The image's colour table from the page's colour map; 270 without one.
    int makeTiffLut();
};

class BioImageTiff : public BioImageTiffBase {
public:
    BioImageTiff();
    ~BioImageTiff() override;

    // Opens the file, reads page 0 with its display set up.
    int readFile(const std::string& path, bool display = false, bool firstPlaneOnly = false);
    int readOneFrame(std::int64_t page, bool redisplay, bool setupDisplay, bool firstPlaneOnly);

    // Reads every directory, then makes the page shown current again.
    std::int64_t pageCount();
    virtual std::int64_t currentPage() const { return shownPage_; }
    virtual int readPage(std::int64_t index, bool redisplay) { return readOneFrame(index, redisplay, true, false); }
    virtual int stepPage(int direction, bool redisplay)
    {
        return readPage(currentPage() + (direction == 0 ? -1 : 1), redisplay);
    }

    // Element navigation: the pages of the file.
    std::int64_t elementCount() const override { return const_cast<BioImageTiff*>(this)->pageCount(); }
    std::int64_t currentElementIndex() override { return currentPage(); }
    int gotoElement(std::int64_t n) override { return readPage(n, true); }
    int stepElement(int direction) override { return stepPage(direction, true); }

private:
    // Writes one line to the log when the file was cut short or holds fewer
    // pages than its description announces (once per opening).
    void reportMissingPages(std::int64_t pagesRead);

    std::int64_t shownPage_ = -1;
    std::int64_t announcedImages_ = 0;
    bool missingPagesReported_ = false;
};
