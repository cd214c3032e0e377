#include "formats/nifti/NrrdToNifti.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "formats/nifti/NrrdVolume.h"

#include "platform/fileIO.h"
#include "platform/programLauncher.h"
#include "platform/format.h"
#include "platform/status.h"
#include "platform/tempFolder.h"

std::string niftiPathForNrrd(const std::string& nrrdPath)
{
    const std::size_t slash = nrrdPath.find_last_of('/');
    const std::size_t dot = nrrdPath.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? nrrdPath.substr(0, dot) : nrrdPath) + ".nii.gz";
}

std::string nrrdToNiftiProgram()
{
#ifdef KD_NRRD_TO_NIFTI
    return kv::companionProgram(KD_NRRD_TO_NIFTI, "kd-nrrd-to-nifti");
#else
    return kv::companionProgram(nullptr, "kd-nrrd-to-nifti");
#endif
}

int convertNrrdToNifti(const std::string& nrrdPath, double timeLimitSeconds, const std::uint8_t* abort)
{
    namespace fs = std::filesystem;
    // The converter follows the header's data file wherever it leads: the
    // program's own rule for side files is applied first.
    if (const kvStatus st = checkNrrdDataFile(nrrdPath))
        return int(st);
    const fs::path target = niftiPathForNrrd(nrrdPath);
    // What no writer replaces (a file a window shows, a locked file, a pipe
    // nobody reads, links that loop) is refused before the converter runs.
    if (const int refused = kv::replacementRefused(target.string()))
        return int(macErrorFromErrno(refused));
    // ITK picks its writer by the name, so the temporary name ends in ".nii.gz" too.
    // It is written beside the file it replaces (where a link of that name leads).
    const std::string resolved = kv::replacedFileOf(target.string());
    const fs::path place = resolved.empty() ? target : fs::path(resolved);
    const fs::path partial = place.parent_path() / ("." + kv::temporaryStemOf(place.filename().string()) + "." +
                                                    kv::newUUIDString() + ".nii.gz");
    std::string output;
    const int fd = kv::createUniqueTemporaryFile("nrrd conversion", ".txt", &output);
    if (fd < 0)
        return int(errorf("error: %@", "no temporary file for the converter's messages"));
    ::close(fd);

    long pid = 0;
    std::string startError;
    const int started = kv::spawnProgram(nrrdToNiftiProgram(), {nrrdPath, partial.string()}, output, &pid, &startError);
    // Waited for with a limit, and ended when the user aborts.
    int exitStatus = -1;
    bool ended = false, aborted = false;
    if (started == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeLimitSeconds);
        for (;;) {
            if (abort && std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(*abort)).load() != 0) {
                aborted = true;
                break;
            }
            if (const std::optional<int> st = kv::waitProgram(pid, false)) {
                exitStatus = *st;
                ended = true;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended)
            kv::endProgram(pid);
    }
    std::string said;
    {
        std::ifstream in(output, std::ios::binary);
        said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ec;
    fs::remove(output, ec);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' '))
        said.pop_back();

    if (started == 0 && ended && exitStatus == 0 && fs::is_regular_file(partial, ec)) {
        const int e = kv::replaceWithTemporary(partial.string(), target.string());
        if (e == 0)
            return 0;
        if (e == kv::kErrnoMessageStored) {
            fs::remove(partial, ec);
            return int(kStatusMessageStored);
        }
        said = std::error_code(e, std::generic_category()).message();
    } else if (started != 0) {
        said = startError;
    } else if (aborted) {
        fs::remove(partial, ec);
        return int(kStatusCancelled);
    } else if (!ended) {
        said = kv::format("the converter did not finish within %g seconds", timeLimitSeconds);
    } else if (said.empty()) {
        said = exitStatus > 128 ? "the converter ended with signal " + std::to_string(exitStatus - 128)
                                : "the converter ended with status " + std::to_string(exitStatus);
    }
    fs::remove(partial, ec);
    return int(errorf("error: %@", said));
}
