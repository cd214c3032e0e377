#pragma once
// The background backup of a live image: each finished frame of a recording is
// copied, on a serial worker, into a file laid out as one element of the own
// image data file ("image file backup (<name>).dtf" on the Desktop), so that the
// program can open it like any of its image files.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "element/ElOpFile.h"
#include "platform/dispatch.h"

class BioImage;

class ImageBackupWriter {
public:
    explicit ImageBackupWriter(BioImage& image) : image(image) {}
    ~ImageBackupWriter();
    ImageBackupWriter(const ImageBackupWriter&) = delete;
    ImageBackupWriter& operator=(const ImageBackupWriter&) = delete;

    // Queues the backup of frame k and returns at once; frame 0 starts a new file
    // (after the jobs of the previous recording are done). Nothing for an image
    // without a name or with a point list.
    void backupFrame(std::int64_t k);
    // Whether backup jobs are queued or running.
    bool isBusy() const { return pendingJobs.load() > 0; }
    // Waits until every queued job is done.
    void waitUntilDone();

    // The folder of the backup file; empty: the user's Desktop folder.
    std::string folder;
    // Told once per recording of the first write that failed (status, file path);
    // later frames are still written where they can be.
    std::function<void(int, const std::string&)> reportFailure;

private:
    void runJob(std::int64_t k);
    void closeFile();

    BioImage& image;
    std::unique_ptr<kv::dispatch::SerialQueue> queue;
    std::int32_t headerSize = 0;
    std::atomic<std::int32_t> pendingJobs{0};
    std::unique_ptr<kv::dispatch::Semaphore> busy;
    std::mutex busyLock;  // serialises the creation of busy and queue
    std::string filePath;
    bool keepOpen = false;
    ElOpFile file;
    bool failureReported = false;
    bool recordingBroken = false;  // the file of this recording could not be laid out
};
