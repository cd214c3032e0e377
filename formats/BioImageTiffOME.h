#pragma once
// BioImageTiffOME: an OME-TIFF file, one image of its OME-XML at a time (one
// per Pixels element). Frames are the time points; each frame holds the
// channels and z planes. The planes of one image may lie in several TIFF files
// of the same folder (a multi-file set); the XML names the file and directory
// of every plane. The image is set up at once and its planes are read by a
// background load, so the window can open while they arrive.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "containers/refsT.h"
#include "formats/BioImageTiff.h"
#include "formats/OMEXMLPixel.h"

class BioImageTiffOME : public BioImageTiffBase {
public:
    using Completion = std::function<void()>;

    BioImageTiffOME();
    // Stops the running load and waits for it before anything is freed.
    ~BioImageTiffOME() override;

    // Opens the file and presents its first image: 0, the reader's or the
    // set-up's status, or 256 when the description holds no usable Pixels
    // element. completion runs on the loading thread when the load ends
    // (not when the image is being destroyed).
    int open(const std::string& path, bool display, Completion completion = {});
    // Presents image index (0-based): 256 outside 0 to count - 1, else the
    // status of the sample-format check or of the allocation. A load still
    // running is ended first.
    int selectImage(std::int64_t index, bool display, Completion completion = {});

    // Element navigation: the images of the file.
    std::int64_t elementCount() const override { return records.count(); }
    std::int64_t currentElementIndex() override { return currentImage; }
    int gotoElement(std::int64_t n) override { return selectImage(n, true); }
    // Refused with 256 past either end.
    int stepElement(int direction) override;
    int gotoLastElement() { return selectImage(records.count() - 1, true); }

    refsT<OMEXMLPixel> records{0, 100};
    std::int64_t currentImage = 0;
    // The window content the image asks for: its frame with the channels
    // stacked, at most the size of the screen.
    vec2<double> preferredContentSize{100, 100};
};

// The sequential background load of an ImageJ hyperstack: directories in
// order, channels fastest, then z planes, then frames, from the image's file,
// into an image the caller has set up and allocated. The first read failure
// goes into status and ends the load; with status already non-zero nothing is
// read. completion, when given, is called at the end in every case (on the
// loading thread).
void loadSequentialFrames(BioImageTiffBase& image, std::shared_ptr<std::atomic<int>> status,
                          std::function<void()> completion = {});
