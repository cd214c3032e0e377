#pragma once
// CZICompress: the small window that writes a Zstd-compressed copy of a CZI
// file beside it and shows the progress; its abort button stops the copy,
// and it closes itself when the work has ended. A failed copy is reported
// and leaves no file behind.
#include <atomic>
#include <string>

#include "containers/geometry.h"
#include "foundation/windowT.h"
#include "platform/status.h"

class CZICompress : public windowT {
public:
    static constexpr long kTitleTag = 1, kProgressTag = 2, kAbortTag = 3;

    // Loads the window "CZICompress", shows it and starts the work; the
    // window deletes itself when the work has ended. None when it cannot be shown.
    static CZICompress* initWithSourcePath(const std::string& source, const std::string& destination);
    // The destination is the source without its extension, then "_compress.czi".
    static CZICompress* initWithSourcePath(const std::string& source);

    bool doCommand(long tag) override;
    bool canClose() override { return false; }  // closes itself when the work has ended
    void abort() { abortFlag = true; }

    // The title's text, "Compressing and creating" and the destination's name in double quotes.
    static std::string titleText(const std::string& destination);
    // The progress bar moves every step items: total / 50, at least 1.
    static std::int32_t progressStep(std::int32_t total) { return std::max(1, total / 50); }
    // Where the next window goes: its top-left corner; (-1, -1) before the first.
    static vec2<double> nextPlace;
    // The top-left corner of a new window on a screen screenHeight high; moves the place on.
    static vec2<double> placeWindow(double screenHeight);

    std::string originalPath, destPath;
    std::atomic<bool> abortFlag{false};
    // The work's status once it has ended (0, 257 after abort, or the failure).
    std::atomic<int> result{-1};

private:
    CZICompress() : windowT("CZICompress") {}
    void start();
};
