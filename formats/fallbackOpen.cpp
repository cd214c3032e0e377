// The fallback open and the conversion through Bio-Formats.
#include "formats/fallbackOpen.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "formats/BioImageApple.h"
#include "formats/BioImageTiff.h"
#include "formats/BioImageTiffMultiFrame.h"
#include "formats/BioImageTiffOME.h"
#include "formats/openTiffFile.h"
#include "foundation/stringf.h"
#include "platform/resourceFolder.h"
#include "platform/tempFolder.h"
#include "platform/url.h"

extern char** environ;

namespace {

// Unknown until first asked, then kept for the life of the process.
enum class Java { unknown, installed, missing };
std::mutex javaLock;
Java javaState = Java::unknown;
std::atomic<int> javaRuns{0};

bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> onSearchPath(const std::string& program)
{
    const char* env = std::getenv("PATH");
    std::stringstream dirs(env ? env : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty())
            continue;
        const std::string candidate = dir + "/" + program;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::string stemOf(const std::string& path)
{
    return std::filesystem::path(path).stem().string();
}

std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The converted file, opened as an OME-TIFF, else as an ImageJ multi-frame
// TIFF, whose copy is deleted once all its frames are in.
kvStatus openConverted(const std::string& output, const ElOpFile* paramFile, ImageSlot& image)
{
    auto ome = std::make_unique<BioImageTiffOME>();
    kvStatus st = ome->open(output, false);
    if (st == 0) {
        ome->loadParamFile(paramFile, -1);
        image = std::move(ome);
        return 0;
    }
    ome.reset();
    auto frames = std::make_unique<BioImageTiffMultiFrame>();
    st = frames->readImageJFile(output, nullptr, paramFile, false, [output] {
        std::error_code ec;
        std::filesystem::remove(output, ec);
    });
    if (st == 0)
        image = std::move(frames);
    return st;
}

} // namespace

bool javaInstalled()
{
    std::lock_guard<std::mutex> g(javaLock);
    if (javaState == Java::unknown) {
        ++javaRuns;
        javaState = onSearchPath("java") ? Java::installed : Java::missing;
    }
    return javaState == Java::installed;
}

void forgetJavaAvailability()
{
    std::lock_guard<std::mutex> g(javaLock);
    javaState = Java::unknown;
    javaRuns = 0;
}

int javaChecks()
{
    return javaRuns.load();
}

std::optional<std::string> converterPath()
{
    const std::string bundled = kv::resourcePath("bfconvert");
    if (isExecutableFile(bundled))
        return bundled;
    return onSearchPath("bfconvert");
}

std::string javaMissingMessage(const std::string& extension)
{
    return "File extension \"" + extension +
           "\" cannot be read. On this Mac, Java is not installed. There is a possibility to read this file if "
           "java is installed. A Java runtime can be obtained from https://adoptium.net or https://www.java.com.";
}

int runConverter(const std::string& converter, const std::string& input, const std::string& output,
                 const std::string& logFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> args = {converter, input, output};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int e = posix_spawn(&pid, converter.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

kvStatus openSystemPicture(const std::string& path, ImageSlot& image)
{
    const SystemImageDecoder& decode = systemImageDecoder();
    SystemImage picture;
    if (!decode)
        return kStatusError;
    if (const kvStatus st = decode(path, picture))
        return st;
    auto read = std::make_unique<BioImageApple>();
    if (const int st = read->readImage(&picture, std::filesystem::path(path).filename().string()); st != 0)
        return kvStatus(st);
    read->setFilePath(path);
    read->dataIdString(stemOf(path).c_str(), false);
    image = std::move(read);
    return 0;
}

kvStatus fallbackOpen(PacketLocation& location, const ElOpFile* paramFile, bool noWindow, std::string* systemPicture)
{
    const std::string path = location.path();
    if (systemPicture)
        systemPicture->clear();

    // The system image reader; its image opens its window whatever noWindow says.
    ImageSlot picture;
    const kvStatus pictureStatus = openSystemPicture(path, picture);
    if (pictureStatus == 0) {
        ImageSlot& image = picture;
        if (systemPicture) {
            const int channels = std::max(1, image->wavelengthCount);
            const rectT<int> frame = image->frameRect();
            *systemPicture = stringf("%d x %d pixels, %d channel%s of %d-bit samples", std::abs(frame.s.x),
                                     std::abs(frame.s.y), channels, channels == 1 ? "" : "s",
                                     8 * image->bytesPerPixel());
        }
        image->openAndDisplay(true);
        if (image->hasController())
            image.release();  // its window owns it
        return 0;
    }
    // A picture the system reads that is too large for it is said as such.
    if (pictureStatus == kStatusMessageStored)
        return pictureStatus;

    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    if (!javaInstalled())
        return storePendingText(javaMissingMessage(extension));

    const std::string folder = kv::userTemporaryFolder();
    if (folder.empty())
        return storePendingText("The temporary folder cannot be made.");
    const std::string stem = folder + "/" + kv::processName() + "_";
    const std::string output = stem + kv::newUUIDString() + ".ome.tiff";
    const std::string log = stem + kv::newUUIDString() + ".txt";
    std::optional<std::string> converter = converterPath();
    if (!converter) {
        return storePendingText("File extension \"" + extension +
                                "\" cannot be read. The Bio-Formats converter \"bfconvert\" is not installed.");
    }
    runConverter(*converter, path, output, log);
    std::error_code ec;
    const bool made = std::filesystem::is_regular_file(output, ec);
    const std::string logText = readWhole(log);
    std::filesystem::remove(log, ec);
    if (!made)
        return storePendingText(logText);

    ImageSlot image;
    const kvStatus st = openConverted(output, paramFile, image);
    if (st != 0 || !image)
        return st != 0 ? st : kStatusError;
    image->setFilePath(path);
    image->dataIdString(stemOf(path).c_str(), false);
    if (!noWindow) {
        image->openAndDisplay(true);
        if (image->hasController())
            image.release();
    }
    return 0;
}
