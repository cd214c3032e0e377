#include "bridges/ImageJ.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/stringf.h"
#include "platform/cancel.h"
#include "platform/defaults.h"
#include "platform/fileIO.h"
#include "platform/programLauncher.h"
#include "platform/resourceFolder.h"
#include "platform/status.h"
#include "platform/tempFolder.h"

namespace imagej {

namespace {

namespace fs = std::filesystem;

std::string setting(const char* key, const char* fallback)
{
    const kv::Value v = kv::Defaults::standard()->value(key);
    const std::string* s = v.asString();
    return s && !s->empty() ? *s : std::string(fallback);
}

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool makeFolder(const std::string& dir, mode_t mode)
{
    if (::mkdir(dir.c_str(), mode) == 0)
        return true;
    struct stat st {};
    return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string readText(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    if (kv::readWholeFile(path, bytes, std::int64_t(1) << 26) != 0)
        return {};
    return std::string(bytes.begin(), bytes.end());
}

// The end of a program's output, for a message: its last lines, at most about 300 characters.
std::string tail(const std::string& output)
{
    std::string t = output;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
        t.pop_back();
    if (t.size() > 300)
        t = "..." + t.substr(t.size() - 300);
    return t.empty() ? std::string("no output") : t;
}

// A scratch folder of the run's own, removed with what is in it when the run ends.
struct ScratchFolder {
    std::string path = kv::createUniqueTemporaryFolder("ImageJ");
    ~ScratchFolder()
    {
        if (!path.empty()) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
};

// Runs the program to its end with its output in outputPath; Ctrl+. ends it (257).
int runToEnd(const std::string& program, const std::vector<std::string>& args, const std::string& outputPath,
             RunResult& result, const std::function<bool()>& aborted = {})
{
    long pid = 0;
    std::string error;
    if (kv::spawnProgram(program, args, outputPath, &pid, &error) != 0)
        return int(errorf("%@", error));
    for (;;) {
        if (const std::optional<int> st = kv::waitProgram(pid, false)) {
            result.exitStatus = *st;
            break;
        }
        if (kv::cancelRequested() || (aborted && aborted())) {
            kv::endProgram(pid);
            return int(kStatusCancelled);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.output = readText(outputPath);
    return 0;
}

} // namespace

std::string macroString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

ImageJController::ImageJController()
    : java_(setting("javaProgram", "java")), javac_(setting("javacProgram", "javac")),
      jar_(setting("imageJJar", "/usr/share/java/ij.jar"))
{
}

bool ImageJController::found() const
{
    return kv::findProgram(java_).has_value() && isRegularFile(jar_);
}

std::string ImageJController::userFolder()
{
    const std::string folder = kv::userDataFolder("ImageJ");
    if (folder.empty())
        return {};
    if (!makeFolder(folder + "/plugins", 0700) || !makeFolder(folder + "/macros", 0700))
        return {};
    return folder;
}

std::vector<std::string> ImageJController::batchArguments(const std::string& macroPath,
                                                          const std::string& argument) const
{
    return {"-jar", jar_, "-ijpath", userFolder(), "-batch", macroPath, argument};
}

int ImageJController::installPluginIfNot(const std::string& name)
{
    if (!found())
        return int(storePendingText("ImageJ application must be installed in the Application folder!"));
    const std::string source = readText(kv::resourcePath("imagej/" + name + "_.javasource"));
    if (source.empty())
        return int(errorf("The ImageJ plug-in %@ is missing from the program's resources.", name));
    const std::string folder = userFolder();
    if (folder.empty())
        return int(storePendingText("The ImageJ folder of the user cannot be made."));
    const std::string dir = folder + "/plugins/" + name;
    if (!makeFolder(dir, 0700))
        return int(errorf("The ImageJ plug-in folder %@ cannot be made.", dir));
    const std::string java = dir + "/" + name + "_.java", klass = dir + "/" + name + "_.class";
    if (readText(java) == source) {
        std::error_code e1, e2;
        const auto javaTime = fs::last_write_time(java, e1), classTime = fs::last_write_time(klass, e2);
        // A class made in the same clock tick as the source it was compiled from counts as newer.
        if (!e1 && !e2 && classTime >= javaTime)
            return 0;
    } else if (const int st = kv::writeFileAtomically(java, reinterpret_cast<const std::uint8_t*>(source.data()),
                                                      source.size());
               st != 0) {
        return int(errorf("The ImageJ plug-in %@ cannot be written.", name));
    }
    ScratchFolder scratch;
    if (scratch.path.empty())
        return int(storePendingText("Could not make a temporary folder for ImageJ."));
    std::error_code ignored;
    fs::remove(klass, ignored);
    RunResult r;
    if (const int st = runToEnd(javac_, {"-cp", jar_, "-d", dir, java}, scratch.path + "/javac.txt", r); st != 0)
        return st;
    if (r.exitStatus != 0 || !isRegularFile(klass))
        return int(errorf("The ImageJ plug-in %@ did not compile: %@", name, tail(r.output)));
    return 0;
}

int ImageJController::runMacro(const std::string& macro, const std::string& argument, RunResult* result,
                               const std::function<bool()>& aborted)
{
    if (!found())
        return int(storePendingText("ImageJ application must be installed in the Application folder!"));
    if (userFolder().empty())
        return int(storePendingText("The ImageJ folder of the user cannot be made."));
    ScratchFolder scratch;
    if (scratch.path.empty())
        return int(storePendingText("Could not make a temporary folder for ImageJ."));
    // The mark the macro prints as its last statement: only a macro that ran to its end prints it.
    const std::string mark = "kelvdesk macro done " + kv::newUUIDString();
    const std::string text = macro + "\nprint(" + macroString(mark) + ");\n";
    const std::string macroPath = scratch.path + "/temporalKELVMacro.ijm";
    if (kv::writeFileAtomically(macroPath, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) != 0)
        return int(kStatusError);
    RunResult r;
    if (const int st = runToEnd(java_, batchArguments(macroPath, argument), scratch.path + "/output.txt", r, aborted);
        st != 0)
        return st;
    const std::size_t at = r.output.find(mark);
    const bool finished = at != std::string::npos;
    if (finished)
        r.output.erase(at, mark.size() + (at + mark.size() < r.output.size() ? 1 : 0));
    if (result)
        *result = r;
    if (r.exitStatus != 0)
        return int(errorf("ImageJ ended with status %d: %@", r.exitStatus, tail(r.output)));
    if (!finished)
        return int(errorf("ImageJ did not run the macro to its end: %@", tail(r.output)));
    return 0;
}

int ImageJController::openFile(const std::string& path)
{
    if (!found())
        return int(storePendingText("ImageJ application must be installed in the Application folder!"));
    const std::string folder = userFolder();
    if (folder.empty())
        return int(storePendingText("The ImageJ folder of the user cannot be made."));
    std::string error;
    if (kv::startProgram(java_, {"-jar", jar_, "-ijpath", folder, path}, &error) != 0)
        return int(errorf("%@", error));
    return 0;
}

FijiController::FijiController() : program_(setting("fijiProgram", "fiji")) {}

bool FijiController::found() const
{
    return !program_.empty() && kv::findProgram(program_).has_value();
}

int FijiController::runHeadless(const std::vector<std::string>& args, std::string& output)
{
    if (!found())
        return int(storePendingText("Fiji is not found in this computer."));
    ScratchFolder scratch;
    if (scratch.path.empty())
        return int(storePendingText("Could not make a temporary folder for ImageJ."));
    std::vector<std::string> all{"--headless"};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r;
    if (const int st = runToEnd(program_, all, scratch.path + "/output.txt", r); st != 0)
        return st;
    output = r.output;
    if (r.exitStatus != 0)
        return int(errorf("Fiji ended with status %d: %@", r.exitStatus, tail(r.output)));
    return 0;
}

int FijiController::openFile(const std::string& path)
{
    if (!found())
        return int(storePendingText("Fiji is not found in this computer."));
    std::string error;
    if (kv::startProgram(program_, {path}, &error) != 0)
        return int(errorf("%@", error));
    return 0;
}

} // namespace imagej
