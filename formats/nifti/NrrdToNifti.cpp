#include "formats/nifti/NrrdToNifti.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/programLauncher.h"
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

int convertNrrdToNifti(const std::string& nrrdPath)
{
    namespace fs = std::filesystem;
    const fs::path target = niftiPathForNrrd(nrrdPath);
    // ITK picks its writer by the name, so the temporary name ends in ".nii.gz" too.
    const fs::path partial = target.parent_path() / ("." + target.filename().string() + "." + kv::newUUIDString() +
                                                     ".nii.gz");
    std::string output;
    const int fd = kv::createUniqueTemporaryFile("nrrd conversion", ".txt", &output);
    if (fd < 0)
        return int(errorf("error: %@", "no temporary file for the converter's messages"));
    ::close(fd);

    int exitStatus = -1;
    std::string startError;
    const int started = kv::runProgram(nrrdToNiftiProgram(), {nrrdPath, partial.string()}, output, &exitStatus,
                                       &startError);
    std::string said;
    {
        std::ifstream in(output, std::ios::binary);
        said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ec;
    fs::remove(output, ec);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' '))
        said.pop_back();

    if (started == 0 && exitStatus == 0 && fs::is_regular_file(partial, ec)) {
        fs::rename(partial, target, ec);
        if (!ec)
            return 0;
        said = ec.message();
    } else if (started != 0) {
        said = startError;
    } else if (said.empty()) {
        said = exitStatus > 128 ? "the converter ended with signal " + std::to_string(exitStatus - 128)
                                : "the converter ended with status " + std::to_string(exitStatus);
    }
    fs::remove(partial, ec);
    return int(errorf("error: %@", said));
}
