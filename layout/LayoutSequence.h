#pragma once
// A sequence window and its ROI plots placed on a layout: appended at the
// layout's next free position, or laid out as a page of their own (picture on
// the left, comment at the top right, the plots in a column below it).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "layout/LayoutDocument.h"

// What a sequence hands the layout: its pictures, texts and file identity.
struct LayoutSequenceContent {
    struct Plot {
        std::string title;       // the plot's title with its filters
        LayoutImage picture;
        bool windowVisible = true;
        bool holdsValues = true;
    };
    std::string dataId;
    std::string fileName;        // the data file's name without extension
    std::optional<kv::Url> url;  // the data file
    std::int64_t fpos = 0;
    LayoutImage windowPicture;
    // The reference image's picture and its own file identity, when there is one.
    LayoutImage referencePicture;
    std::optional<kv::Url> referenceUrl;
    std::int64_t referenceFpos = 0;
    std::string referenceDataId;
    std::string commentText;
    std::vector<Plot> plots;
    // The linked A/D record window's picture and its record's identity, when it is open.
    LayoutImage adPicture;
    std::optional<kv::Url> adUrl;
    std::int64_t adFpos = 0;
    std::string adDataId;
};

// Appends at the next free position: the data id, the window picture and right
// of it each visible plot's title and picture, one under the other. The added
// elements, in order.
std::vector<LayoutElementRef> appendSequenceToLayout(LayoutController& layout, const LayoutSequenceContent& c);

// Lays the sequence out as a new page right of (appending horizontally) or
// below the pages in use, titled "<file> / <data id>"; the linked A/D record's
// picture takes the last place of the plot column. Answers the page's origin.
LayoutPoint appendSequenceToLayoutAsPage(LayoutController& layout, const LayoutSequenceContent& c);

// The source rectangle scaled into the destination keeping its aspect. The low
// 32 bits of the alignment give the horizontal code, the high 32 bits the
// vertical one: negative aligns left (top), 0 or 1 centres, 2 and above aligns
// right (bottom). Without enlarge a smaller source keeps its size.
LayoutRect fitRectKeepingAspect(const LayoutRect& source, const LayoutRect& dest, std::int64_t alignment, bool enlarge);
