#pragma once
// One registration of a host image to the reference brain through the
// outside script (default "antsRegistrationSynQuick.sh" on PATH; the
// preference "antsRegistrationScript" may name another): started with an
// argument vector, never through a shell.
//
// The host image is exported (NIfTI-1, binned, channels summed, its mask with
// every plane) into a new folder of the user's private temporary folder
// (mode 0700); the script writes its outputs there too. When it exits with 0,
// its warp and inverse-warped volume are inflated (zlib) into
// <host path without extension>1Warp.nii and ...InverseWarped.nii, each
// through a temporary name and a rename; the run folder, the exported volume
// and mask and the other outputs go in every case. A script that fails ends
// the run with the last lines of its output as the reason, and nothing
// beside the host changes. The run can be cancelled: the script is ended by
// its process id and its partial outputs removed.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

class BioImage;

class RegistrationRun {
public:
    struct Result {
        kvStatus status = 0;  // 0, 257 cancelled, else 266 with message
        std::string message;
        std::string warpPath, inverseWarpedPath;  // the files beside the host, on 0
    };
    using Done = std::function<void(const Result&)>;

    // The script to start: the preference's path or name, else the default name, looked up on PATH.
    static std::string scriptPath();

    // Exports the host (on the calling thread, so the host is alive while it is
    // read), then starts the script and returns; done runs on the main queue
    // when the run ends. A status other than 0 means nothing was started (done
    // is not called): 266 with the reason (no file, no script, no reference).
    kvStatus start(BioImage& host, const std::string& referencePath, std::int32_t bin, Done done);
    // Ends the script: the run finishes with 257.
    void cancel();
    bool running() const { return running_->load(); }

    ~RegistrationRun();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

// The last lines (at most `lines`) of a text file.
std::string lastLinesOfFile(const std::string& path, int lines);
// Inflates gzip files into their targets, each through a temporary file
// beside it; the targets are replaced only when every one inflated whole.
// 0, or 266 with the reason.
kvStatus inflateGzipFiles(const std::vector<std::pair<std::string, std::string>>& sourcesAndTargets);
