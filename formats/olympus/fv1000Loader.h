#pragma once
// Parts of the FV1000 data-set loader: the loader step that fills an
// image's reference image from the first page of the current TIFF file or
// stream, the redraw a loader off the main thread queues, the record of one
// load's files, and the prefix test the metadata reader uses on its lines.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "containers/listT.h"
#include "formats/olympus/PoleNode.h"
#include "image/document/BioImage.h"

class BioImageTiffBase;

// 1 + the index of the first non-empty prefix that begins text (byte-wise,
// case-sensitive); 0 when none does. The first match wins, not the longest.
template <class... Prefixes>
std::int32_t matchingPrefixIndex(const char* text, const Prefixes*... prefixes)
{
    static_assert(sizeof...(prefixes) >= 1);
    const std::size_t n = std::strlen(text);
    std::int32_t k = 0;
    for (const char* p : {static_cast<const char*>(prefixes)...}) {
        ++k;
        const std::size_t m = std::strlen(p);
        if (m != 0 && m <= n && std::memcmp(text, p, m) == 0)
            return k;
    }
    return 0;
}

// One file or stream of a data set, and one .pty property file; the loader
// fills them, and they own nothing.
struct EachFile {
    std::int64_t index = 0;
};
struct PTYfile {
    std::int64_t index = 0;
};

// The files of one load. Members are destroyed in reverse order, so the root
// node with every node below it goes first, then the rectangles, the property
// files and the files; the loader keeps the record on its stack, so it is
// destroyed exactly once on every way out of a load.
struct FV1000DatasetFiles {
    bool isOib = false;
    listT<EachFile> files{0, 1000};
    listT<PTYfile> properties{0, 1000};
    listT<rectT<int>> rectangles{0, 1000};
    std::int32_t axisCounts[4] = {1, 1, 1, 1};
    PoleNode rootNode;
};

// The loader step of the reference image's format set-up: page 0 of the image's
// TIFF reader into frame 0, channel 0 of the reference; the reader's status.
BioImage::Loader fv1000FillReferenceImage(BioImageTiffBase& image);
// Redraws the whole image view; queued on the main queue by a loader that runs
// on another thread.
std::function<void()> fv1000RedrawBlock(BioImage& image);
