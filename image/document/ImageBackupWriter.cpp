/*
 * Backs up a live image frame by frame on a serial queue. backupFrame() counts and queues a job,
 * and runJob() does the file work: frame 0 lays out the whole file, and each later frame fills its
 * own place in it. The semaphore is held from the first pending job until the last one ends, which
 * is what waitUntilDone() and a new recording wait for.
 */
#include "image/document/ImageBackupWriter.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "foundation/log.h"
#include "image/document/BioImage.h"
#include "platform/tempFolder.h"

ImageBackupWriter::~ImageBackupWriter()
{
    // Queued jobs use this object, so they must finish before the queue and the file go.
    waitUntilDone();
    queue.reset();
    closeFile();
}

void ImageBackupWriter::backupFrame(std::int64_t k)
{
    if (image.hasPointList() || image.title.empty())
        return;
    {
        std::lock_guard<std::mutex> g(busyLock);
        if (!busy)
            busy = std::make_unique<kv::dispatch::Semaphore>(1);
        if (!queue)
            queue = std::make_unique<kv::dispatch::SerialQueue>("image backup");
    }
    if (k > 0) {
        // Only the step from 0 to 1 takes the semaphore: three frames queued together mean one
        // wait here and one signal from the last job.
        if (pendingJobs.fetch_add(1) == 0)
            busy->wait();
    } else {
        if (pendingJobs.load() > 0) {
            busy->wait();  // the previous recording's jobs drain first
            busy->signal();
        }
        pendingJobs.store(1);
        busy->wait();
    }
    queue->async([this, k] { runJob(k); });
}

void ImageBackupWriter::waitUntilDone()
{
    if (!busy || pendingJobs.load() == 0)
        return;
    busy->wait();
    // Given back at once, so that the next recording can take it.
    busy->signal();
}

void ImageBackupWriter::closeFile()
{
    if (file.isOpen())
        file.close();
    keepOpen = false;
}

void ImageBackupWriter::runJob(std::int64_t k)
{
    auto fail = [&](int st) {
        if (!failureReported) {
            failureReported = true;
            if (reportFailure)
                reportFailure(st, filePath);
            else
                kv::log::printFormat(false, "The image backup could not be written to %@ (error %d).\n", filePath,
                                     st);
        }
    };
    int st = 0;
    // The path is fixed at frame 0, so a later change of folder or title does not split a
    // recording over two files.
    if (filePath.empty() || k == 0) {
        const std::string dir = folder.empty() ? kv::userDesktopFolder() : folder;
        filePath = dir + "/image file backup (" + image.title + ")." + image.fileExtension();
    }
    const std::int64_t frames = image.allocatedFrames;
    if (k == 0) {
        closeFile();
        failureReported = false;
        recordingBroken = false;
        file = ElOpFile(filePath);
        file.deleteFile();
        const std::uint64_t stored = image.storedByteSize();
        image.isIntel = true;
        std::vector<std::uint8_t> header(1024, 0);
        // Header, stored data and a 4-byte trailer: 256 + 1000 + 4 = 1260.
        const std::uint64_t total = stored + std::uint64_t(image.headerSize()) + 4;
        kv::dispatch::sync([&] {
            image.packetSizeInFile_ = total;
            image.packHeader(header.data());
        });
        headerSize = image.headerSize();
        header[ElOp::ofsSize] = std::uint8_t(total);
        header[ElOp::ofsSize + 1] = std::uint8_t(total >> 8);
        header[ElOp::ofsSize + 2] = std::uint8_t(total >> 16);
        header[ElOp::ofsSize + 3] = std::uint8_t(total >> 24);
        header[ElOp::ofsHeaderSize] = std::uint8_t(headerSize);
        header[ElOp::ofsHeaderSize + 1] = std::uint8_t(headerSize >> 8);
        // The trailer repeats the total size, low byte first, or holds 0 when the size needs more
        // than 32 bits.
        const std::uint32_t tail = total >> 32 ? 0 : std::uint32_t(total);
        const std::uint8_t tailBytes[4] = {std::uint8_t(tail), std::uint8_t(tail >> 8), std::uint8_t(tail >> 16),
                                           std::uint8_t(tail >> 24)};
        st = file.create(0x3F3F3F3F, 0x3F3F3F3F);
        if (st == 0)
            st = file.openWrite();
        // The full size is set up front, so that frames can be written at fixed offsets.
        if (st == 0)
            st = file.setForkSize(std::int64_t(total));
        if (st == 0)
            st = file.setPosition(0);
        if (st == 0)
            st = file.write(std::uint64_t(headerSize), header.data());
        if (st == 0)
            st = file.setPosition(headerSize + std::int64_t(stored));
        if (st == 0)
            st = file.write(4, tailBytes);
        if (st != 0) {
            // Without its layout the file cannot hold frames: the recording goes on, unbacked.
            recordingBroken = true;
            closeFile();
            fail(st);
        }
    } else if (!recordingBroken && !keepOpen) {
        st = file.openWrite();
        if (st != 0)
            fail(st);
    }
    if (!recordingBroken && st == 0) {
        const std::int32_t* entry = image.elopDatabuf.data() ? image.frameTimeEntry(k) : nullptr;
        std::uint8_t t[4] = {0, 0, 0, 0};
        if (entry) {
            const std::uint32_t v = std::uint32_t(*entry);
            t[0] = std::uint8_t(v);
            t[1] = std::uint8_t(v >> 8);
            t[2] = std::uint8_t(v >> 16);
            t[3] = std::uint8_t(v >> 24);
        }
        // The time table follows the header, 4 bytes a frame: with a 256-byte header, frame 5 is
        // at 276. A frame without an entry gets 0.
        st = file.setPosition(headerSize + 4 * k);
        if (st == 0)
            st = file.write(4, t);
        const auto* pixels = static_cast<const std::uint8_t*>(image.frameData(k, 0, 0, 0));
        const auto* first = static_cast<const std::uint8_t*>(image.frameData(0, 0, 0, 0));
        if (st == 0 && pixels && first) {
            // Pixels follow the table of all allocated frames and keep their distance from frame 0
            // in memory: 256 + 4 * 100 + 2000 = 2656.
            st = file.setPosition(headerSize + 4 * frames + (pixels - first));
            if (st == 0)
                st = file.write(std::uint64_t(image.frameBytes(k)), pixels);
        }
        if (st != 0)
            fail(st);  // a full disk: this frame is missing from the backup, the recording itself is untouched
    }
    const std::int32_t waiting = pendingJobs.load();
    // The count still includes this job. With 3 or more pending the file stays open for the next
    // one, except at every tenth frame; the last job sees less than 3 and so closes it.
    if (file.isOpen() && (waiting < 3 || k % 10 == 0))
        closeFile();
    else
        keepOpen = file.isOpen();
    // Reached after failures too, since a skipped decrement would leave waiters blocked. It comes
    // last, so a woken waiter finds the file work finished.
    if (pendingJobs.fetch_sub(1) == 1)
        busy->signal();
}
