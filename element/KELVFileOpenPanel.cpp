/*
 * Runs the file chooser and turns its outcome into packet locations, while a background thread
 * lists the elements of the selected file. runFileOpenPanel owns the accessory for one run and
 * hands it to the installed runner, or to the platform's plain panel. Each selection change ends
 * the previous listing job before starting another, so at most one job fills the list. The job and
 * the user interface share the rows under listLock_ and signal each other through atomic flags.
 */
#include "element/KELVFileOpenPanel.h"

#include <cstdio>
#include <ctime>
#include <sys/stat.h>

#include "element/ElOp.h"
#include "foundation/fileT.h"
#include "platform/appleDouble.h"
#include "platform/dispatch.h"
#include "platform/fileIO.h"
#include "platform/panels.h"
#include "platform/status.h"
#include "platform/url.h"

namespace {

// The slot is built on first use, so a runner can be installed from another file's static
// initializer, whatever order those initializers run in.
FileOpenPanelRunner& runnerSlot()
{
    static FileOpenPanelRunner r;
    return r;
}

// The platform's plain open panel: files only, no packet rows.
std::optional<FileOpenPanelChoice> plainPanel(KELVFileOpenPanel& accessory, const FileOpenPanelRequest& q)
{
    kv::PanelOptions o;
    o.isOpenPanel = true;
    o.allowsMultipleSelection = !q.singleSelection;
    o.directory = q.startFolder;
    o.message = q.message;
    std::optional<std::vector<std::string>> paths = kv::PanelHost::current().runPanel(o);
    if (!paths)
        return std::nullopt;
    FileOpenPanelChoice c;
    // The filter is applied after the panel has closed. If it rejects every chosen path, the
    // result is the same as Cancel.
    for (const std::string& p : *paths)
        if (accessory.shouldEnable(p))
            c.paths.push_back(p);
    if (c.paths.empty())
        return std::nullopt;
    return c;
}

} // namespace

KELVFileOpenPanel::KELVFileOpenPanel()
{
    plist_.reserve(1000);
}

// Destroying a std::thread that is still joinable ends the program, so the job is joined first.
KELVFileOpenPanel::~KELVFileOpenPanel()
{
    finish();
}

bool KELVFileOpenPanel::shouldEnable(const std::string& path)
{
    if (!fileFilterCallback)
        return true;
    struct stat st {};
    // A package is one document, with the type of its "parameters" file.
    const bool package = kv::isDocumentPackage(path);
    // A path that cannot be examined counts as not a folder, so it still reaches the filter as a
    // file.
    const bool isFolder = !package && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    kv::forks::FinderInfo info;
    std::uint32_t type = 0, creator = 0;
    // When no Finder info can be read, the filter gets type and creator 0 and decides by the path.
    if (!isFolder && kv::forks::readFinderInfo(package ? kv::appendingPathComponent(path, "parameters") : path, info) == 0) {
        type = info.type();
        creator = info.creator();
    }
    return fileFilterCallback(path, !isFolder, type, creator);
}

std::string KELVFileOpenPanel::selectionDidChange(const std::optional<std::string>& path)
{
    // The old job must have ended before the list and the completion flag are reset; otherwise it
    // could still add rows of the previous file or mark the new list complete.
    waitAbort();
    {
        std::lock_guard<std::mutex> g(listLock_);
        plist_.clear();
    }
    packetListComplete = false;
    if (!path)
        return std::string();
    std::string message;
    if (isFluoviewFile && isFluoviewFile(*path))
        message = "To open another file for different wave image, keep pressing control key during opening.";
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return message;  // folders and missing files list nothing
    // Set before the thread starts, because the job clears it at its end; set afterwards, it could
    // stay true after a very short job.
    packetListCreating = true;
    // The path is copied into the job, since the caller's string may be gone while the job runs.
    job_ = std::thread([this, p = *path] { listJob(p); });
    return message;
}

// Blocks the caller until the job sees the flag, which it tests between two elements, so the wait
// can last as long as one header read. The rows listed so far stay readable. The flag is lowered
// only after the join; left raised, it would stop the next job before its first row.
void KELVFileOpenPanel::waitAbort()
{
    if (job_.joinable()) {
        abortPacketListFlag = true;
        job_.join();
    }
    abortPacketListFlag = false;
}

void KELVFileOpenPanel::finish()
{
    waitAbort();
}

std::int64_t KELVFileOpenPanel::rowCount() const
{
    std::lock_guard<std::mutex> g(listLock_);
    return std::int64_t(plist_.size());
}

std::string KELVFileOpenPanel::rowText(std::int64_t row) const
{
    std::lock_guard<std::mutex> g(listLock_);
    if (row < 0 || row >= std::int64_t(plist_.size()))
        return std::string();
    return plist_[std::size_t(row)].text;
}

std::int64_t KELVFileOpenPanel::rowPosition(std::int64_t row) const
{
    std::lock_guard<std::mutex> g(listLock_);
    // A row outside the list gives 0, which is also what appendChosenLocations uses for a file
    // without a chosen row.
    if (row < 0 || row >= std::int64_t(plist_.size()))
        return 0;
    return plist_[std::size_t(row)].position;
}

std::string KELVFileOpenPanel::rowTextFor(const ElOp& e)
{
    // strnlen bounds the read, as a field filled to its full length has no terminating zero.
    std::string id(e.data_id, strnlen(e.data_id, ElOp::dataIdLength));
    std::string comment(e.comment, strnlen(e.comment, ElOp::commentLength));
    std::time_t t = e.exp_time;
    std::tm lt{};
    localtime_r(&t, &lt);
    char text[sizeof ElopPacketInfo::text];
    // Longer text is cut to fit: an id "A", a time of 09:05:07 and a comment "test" give "A
    // 09:05:07 test".
    std::snprintf(text, sizeof text, "%s %02d:%02d:%02d %s", id.c_str(), lt.tm_hour, lt.tm_min, lt.tm_sec,
                  comment.c_str());
    return text;
}

void KELVFileOpenPanel::listJob(std::string path)
{
    // The element is deleted on the main queue: its end tells the windows, which
    // live there, and this job must never wait for the main thread (it may be
    // waiting for this job).
    auto* owned = new ElOp;
    ElOp& element = *owned;
    element.datafile = ElOpFile(path);
    element.readsHeadersOnly = true;
    // Headers only, one element after another through the open fork.
    int st = element.datafile.resolveFSRef();
    if (st == 0) {
        element.loadFile.assign(element.datafile);
        st = element.loadFile.openRead();
    }
    if (st == 0) {
        // The first call and the later ones pass different arguments; a nonzero result ends the
        // list. A filtered element still advances the loop, since continue runs the next read.
        for (int r = element.readFromDataFile(0, 0, true); r == 0 && !abortPacketListFlag;
             r = element.readFromDataFile(1, 1, true)) {
            if (packetFilterCallback && !packetFilterCallback(element))
                continue;
            ElopPacketInfo info;
            info.position = element.fpos;
            std::snprintf(info.text, sizeof info.text, "%s", rowTextFor(element).c_str());
            // The lock is taken only for the append, so the interface can read rows while the next
            // header is being loaded.
            std::lock_guard<std::mutex> g(listLock_);
            plist_.push_back(info);
        }
        element.loadFile.close();
    }
    kv::dispatch::async([owned] { delete owned; });
    // Also set when the file could not be opened or the job was aborted; an unreadable file thus
    // shows as a complete, empty list.
    packetListComplete = true;
    abortPacketListFlag = false;
    packetListCreating = false;
}

void appendChosenLocations(refsT<PacketLocation>& locations, const FileOpenPanelChoice& c, bool singleSelection)
{
    if (c.paths.empty())
        return;
    auto add = [&](const std::string& path, std::int64_t position) {
        PacketLocation l(path);
        l.position = position;
        locations.appendCopy(l);
    };
    if (singleSelection) {
        add(c.paths.front(), c.selectedRowPositions.empty() ? 0 : c.selectedRowPositions.front());
        return;
    }
    // Rows belong to one file only. Two files with a row at 512 selected give two locations at 0,
    // while one file with rows at 0 and 512 gives two locations in that file.
    if (c.paths.size() > 1 || c.selectedRowPositions.empty()) {
        for (const std::string& p : c.paths)
            add(p, 0);
        return;
    }
    for (std::int64_t pos : c.selectedRowPositions)
        add(c.paths.front(), pos);
}

void setFileOpenPanelRunner(FileOpenPanelRunner runner)
{
    runnerSlot() = std::move(runner);
}

int runFileOpenPanel(refsT<PacketLocation>& locations, bool singleSelection, KELVFileOpenPanel::FileFilter fileFilter,
                     KELVFileOpenPanel::PacketFilter packetFilter, bool* openAsStack, const std::string& message,
                     const std::optional<std::string>& startFolder)
{
    KELVFileOpenPanel accessory;
    accessory.fileFilterCallback = std::move(fileFilter);
    accessory.packetFilterCallback = std::move(packetFilter);
    FileOpenPanelRequest q;
    q.singleSelection = singleSelection;
    q.offerOpenAsStack = openAsStack != nullptr;
    q.message = message;
    q.startFolder = startFolder;
    std::optional<FileOpenPanelChoice> choice = runnerSlot() ? runnerSlot()(accessory, q) : plainPanel(accessory, q);
    // Ends any listing before the outcome is looked at, whichever way the runner returned.
    accessory.finish();
    // On Cancel both locations and *openAsStack keep the values the caller gave them.
    if (!choice)
        return int(kStatusCancelled);
    if (openAsStack)
        *openAsStack = choice->openAsStack;
    appendChosenLocations(locations, *choice, singleSelection);
    return 0;
}
