#pragma once
// The memo output options: which items the image information text holds and
// the separator that joins them; one record shared by all images.
#include <cstdint>

struct MemoOutOptions {
    std::int32_t memoSeparator = 0;  // 0 ",", 1 space, 2 tab, 3 newline, other "."
    bool showDataId = true, showTime = true, showFrameKind = true, showExposure = true, showBitDepth = true;
    bool showBackground = true, tag11 = true, showFullPixel = true, showBinning = true, showGeometry = true;
    bool showDispRange = true;
    bool sequence26 = true, sequence16 = true, sequence17 = true, sequence27 = true;
    bool showComment = true, showAcqSettings = true, acqDetail = false, showLinkedAd = true, showAdComment = true;
    bool dateWithTime = true;

    char separator() const
    {
        switch (memoSeparator) {
        case 0: return ',';
        case 1: return ' ';
        case 2: return '\t';
        case 3: return '\n';
        default: return '.';
        }
    }
    // The record every image uses.
    static MemoOutOptions& shared();
};
