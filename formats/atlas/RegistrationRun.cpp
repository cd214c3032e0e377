/*
 * Runs the registration script on an exported copy of the image and puts its results beside the
 * image's file. start checks its conditions, exports into a temporary folder, launches the script
 * and leaves the waiting to a detached thread. That thread sorts out the ending, inflates the two
 * result volumes, removes the folder and posts the Result to the main loop. A small shared record
 * lets cancel reach the process and lets the thread outlive the RegistrationRun.
 */
#include "formats/atlas/RegistrationRun.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "formats/atlas/ReferenceBrain.h"
#include "foundation/Pref.h"
#include "foundation/ReplacingFile.h"
#include "foundation/fileT.h"
#include "image/document/BioImage.h"
#include "platform/dispatch.h"
#include "platform/programLauncher.h"
#include "platform/tempFolder.h"
#include "platform/url.h"

namespace {

constexpr const char* kDefaultScript = "antsRegistrationSynQuick.sh";

} // namespace

// Held by both the run and its thread. The lock guards both fields; pid is -1 once the process has
// been waited for, which tells cancel that nothing is left to end.
struct RegistrationRun::Shared {
    std::mutex lock;
    long pid = -1;
    bool cancelled = false;
};

// The preference "antsRegistrationScript" goes before the default name. An empty result means that
// no such program was found.
std::string RegistrationRun::scriptPath()
{
    std::string named = kDefaultScript;
    const kv::Value stored = Pref(kv::Value("antsRegistrationScript")).value();
    if (const std::string* s = stored.asString(); s && !s->empty())
        named = *s;
    return kv::findProgram(named).value_or(std::string());
}

std::string lastLinesOfFile(const std::string& path, int lines)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> kept;
    std::string line;
    while (std::getline(in, line)) {
        kept.push_back(line);
        if (int(kept.size()) > lines)
            kept.erase(kept.begin());
    }
    std::string out;
    for (const std::string& l : kept)
        out += (out.empty() ? "" : "\n") + l;
    return out;
}

namespace {

// Inflates a gzip file into the open replacing file (not yet committed).
kvStatus inflateInto(const std::string& source, ReplacingFile& out)
{
    gzFile gz = gzopen(source.c_str(), "rb");
    if (!gz)
        return errorf("The registration wrote no %s.", kv::lastPathComponent(source));
    // zlib accepts a buffer size only before the first read.
    gzbuffer(gz, 1u << 20);
    kvStatus st = 0;
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const int n = gzread(gz, buffer.data(), unsigned(buffer.size()));
        if (n < 0) {
            st = errorf("The registration output %s is damaged.", kv::lastPathComponent(source));
            break;
        }
        if (n == 0)
            break;
        if ((st = out.fork().write(n, buffer.data())) != 0) {
            st = errorf("The registration output could not be written beside the image.");
            break;
        }
    }
    // A stream cut short reads as its end: the error state tells it apart.
    int err = Z_OK;
    gzerror(gz, &err);
    if (st == 0 && err != Z_OK)
        st = errorf("The registration output %s is damaged.", kv::lastPathComponent(source));
    // Closed only after gzerror, because the error state belongs to the handle.
    gzclose(gz);
    return st;
}

} // namespace

// Works in two passes: every source is inflated into a temporary file first, and only then are
// targets replaced. A damaged second source thus leaves the first target as it was.
kvStatus inflateGzipFiles(const std::vector<std::pair<std::string, std::string>>& sourcesAndTargets)
{
    std::vector<std::unique_ptr<fileT>> targets;
    // Declared after targets and so destroyed before them: each replacing file goes while the
    // fileT it was opened on still exists.
    std::vector<std::unique_ptr<ReplacingFile>> outs;
    for (const auto& [source, target] : sourcesAndTargets) {
        targets.push_back(std::make_unique<fileT>(kv::fileUrl(target)));
        outs.push_back(std::make_unique<ReplacingFile>());
        if (outs.back()->open(*targets.back()) != 0)
            return errorf("%s could not be written.", target);
        if (kvStatus st = inflateInto(source, *outs.back()))
            return st;  // no target replaced: the temporary files go with `outs`
    }
    for (auto& out : outs)
        if (out->commit() != 0)
            return errorf("%s could not be written.", out->targetPath());
    return 0;
}

kvStatus RegistrationRun::start(BioImage& host, const std::string& referencePath, std::int32_t bin, Done done)
{
    if (running())
        return errorf("A registration is running.");
    if (!host.datafile.hasLocation())
        return errorf("The image has no file: save it before the registration, whose results go beside it.");
    const std::string script = scriptPath();
    if (script.empty())
        return errorf("The registration script %s is not found.", kDefaultScript);
    if (referencePath.empty())
        return errorf("No reference image is set.");
    // From here on each early return has to remove the folder; once the thread has started, that
    // is the thread's task.
    const std::string folder = kv::createUniqueTemporaryFolder("registration");
    if (folder.empty())
        return errorf("No folder for the registration could be made.");
    const std::string hostPath = host.datafile.path();
    const std::string base = kv::deletingPathExtensionOf(kv::lastPathComponent(hostPath));
    // For /data/brain.tif the base is "brain" and the prefix /data/brain, so the results become
    // /data/brain1Warp.nii and /data/brainInverseWarped.nii.
    const std::string prefix = kv::appendingPathComponent(kv::deletingLastPathComponent(hostPath), base);
    const std::string moving = folder + "/moving.nii";
    std::vector<std::string> written;
    const int exported = BioImage::exportNiftiForImage(host, &moving, nullptr, std::max(1, bin), true, &written,
                                                       host.wavelengthCount >= 2, false, true);
    if (exported != 0 || written.empty()) {
        std::filesystem::remove_all(folder);
        // An exporter that has stored its own message keeps it; other failures get the general
        // sentence.
        return exported == kStatusMessageStored ? kStatusMessageStored
                                                : errorf("The image could not be exported for the registration.");
    }
    std::string mask;
    // The exporter lists the volume first and a mask, if it wrote one, last. Asking for two files
    // keeps the volume itself from being taken as its mask.
    if (written.size() >= 2 && pathEndsWithNoCase(written.back(), "_mask.nii.gz"))
        mask = written.back();
    const std::string runPrefix = folder + "/" + base;
    const std::string log = folder + "/script output.txt";
    long pid = -1;
    std::string why;
    if (kv::spawnProgram(script, registrationArguments(referencePath, written.front(), runPrefix, mask), log, &pid,
                         &why) != 0) {
        std::filesystem::remove_all(folder);
        return errorf("The registration script could not be started: %s", why);
    }
    // A fresh record for each run, so an earlier cancellation does not carry over. running_ is set
    // before the thread starts, since the thread is what clears it.
    shared_ = std::make_shared<Shared>();
    shared_->pid = pid;
    running_->store(true);
    // Local copies for the thread to capture: it must not touch members, as the run may be
    // destroyed before the script ends.
    std::shared_ptr<Shared> shared = shared_;
    std::shared_ptr<std::atomic<bool>> running = running_;
    std::thread([=] {
        const std::optional<int> exit = kv::waitProgram(pid, true);
        Result r;
        bool cancelled;
        {
            std::lock_guard guard(shared->lock);
            cancelled = shared->cancelled;
            // Set under the lock as soon as the process is reaped, because the system may give its
            // number to another process.
            shared->pid = -1;
        }
        // Tested before the exit status: a script ended by cancel also reports a failure, which
        // should not appear as an error.
        if (cancelled) {
            r.status = kStatusCancelled;
        } else if (!exit || *exit != 0) {
            // The log lies in the temporary folder, so its tail is read before the folder is
            // removed.
            const std::string tail = lastLinesOfFile(log, 12);
            r.status = errorf("The registration script ended with status %d.\n%s", exit ? *exit : -1, tail);
            r.message = lastErrorMessage();
        } else {
            r.warpPath = prefix + "1Warp.nii";
            r.inverseWarpedPath = prefix + "InverseWarped.nii";
            r.status = inflateGzipFiles({{runPrefix + "1Warp.nii.gz", r.warpPath},
                                         {runPrefix + "InverseWarped.nii.gz", r.inverseWarpedPath}});
            if (r.status != 0)
                r.message = lastErrorMessage();
        }
        std::error_code ec;
        // The form with an error code does not throw; an exception leaving this thread would end
        // the program.
        std::filesystem::remove_all(folder, ec);  // the exported volume, the mask and every output
        // Cleared before the completion is posted, so done may start the next run.
        running->store(false);
        kv::dispatch::async([done, r] {
            if (done)
                done(r);
        });
    }).detach();
    return 0;
}

// Does nothing before the first run or after the script has ended. It returns without waiting:
// running() stays true until the thread has cleaned up, and done then gets kStatusCancelled.
void RegistrationRun::cancel()
{
    if (!shared_)
        return;
    long pid;
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->pid < 0)
            return;
        shared_->cancelled = true;
        pid = shared_->pid;
    }
    kv::endProgram(pid);  // the waiting thread reaps it and cleans up
}

// The thread goes on after this and still calls done, so done itself has to check that what it
// uses is alive.
RegistrationRun::~RegistrationRun() { cancel(); }
