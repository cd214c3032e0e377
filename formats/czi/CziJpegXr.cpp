#include "formats/czi/CziJpegXr.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/byteOrder.h"
#include "platform/fileIO.h"
#include "platform/programLauncher.h"

extern char** environ;

namespace czi {

namespace {

// An answer that takes longer than this means the decoder hangs on the data.
constexpr int kAnswerTimeoutMs = 60000;

std::string decoderPath()
{
#ifdef KD_JPEGXR_DECODER
    return kv::companionProgram(KD_JPEGXR_DECODER, "kd-jpegxr-decoder");
#else
    return kv::companionProgram(nullptr, "kd-jpegxr-decoder");
#endif
}

class DecoderProcess {
public:
    ~DecoderProcess() { stop(false); }

    kvStatus decode(const SubBlock& block, Bitmap& out)
    {
        const SubBlockInfo& info = block.info;
        if (fd_ < 0)
            if (kvStatus st = start())
                return st;
        std::uint8_t head[24];
        std::memcpy(head, "JXR1", 4);
        kv::storeLE32(head + 4, std::uint32_t(info.pixelType));
        kv::storeLE32(head + 8, std::uint32_t(info.physicalWidth));
        kv::storeLE32(head + 12, std::uint32_t(info.physicalHeight));
        kv::storeLE64(head + 16, std::uint64_t(block.data.size()));
        std::uint8_t answer[4];
        if (kv::writeFully(fd_, head, sizeof head, true) != 0 ||
            kv::writeFully(fd_, block.data.data(), block.data.size(), true) != 0 || !receive(answer, sizeof answer))
            return failed();
        switch (kv::loadLE32(answer)) {
        case 0: break;
        case 2: return errorf("The CZI file is damaged: a JPEG XR sub-block does not decode to its size.");
        case 3: return errorf("The CZI file is damaged: a JPEG XR sub-block does not hold its pixel type.");
        case 4: return errorf("JPEG XR sub-blocks of pixel type %d cannot be read.", int(info.pixelType));
        case 5: return errorf("There is no memory to decode a CZI sub-block.");
        default: return errorf("The CZI file is damaged: a JPEG XR sub-block cannot be decoded.");
        }
        const int bpp = bytesPerPixel(info.pixelType);
        out.pixelType = info.pixelType;
        out.width = info.physicalWidth;
        out.height = info.physicalHeight;
        out.stride = std::int64_t(out.width) * bpp;
        out.data.resize(std::size_t(out.stride * out.height));
        if (!receive(out.data.data(), out.data.size()))
            return failed();
        return 0;
    }

private:
    kvStatus start()
    {
        const std::string path = decoderPath();
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return macErrorFromErrno(errno);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (rc != 0) {
            ::close(ends[0]);
            pid_ = -1;
            return errorf("JPEG XR sub-blocks of CZI files cannot be read: the JPEG XR decoder \"%@\" cannot be started.",
                          path);
        }
        fd_ = ends[0];
        return 0;
    }

    // The decoder failed (it ended, or hangs): it goes, and the next decode starts another.
    kvStatus failed()
    {
        stop(true);
        return errorf("The CZI file is damaged: a JPEG XR sub-block cannot be decoded.");
    }

    void stop(bool kill)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        if (pid_ > 0) {
            if (kill)
                ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

    bool receive(std::uint8_t* p, std::size_t n)
    {
        while (n > 0) {
            pollfd pfd{fd_, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, kAnswerTimeoutMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            const ssize_t r = ::recv(fd_, p, n, 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            p += r;
            n -= std::size_t(r);
        }
        return true;
    }

    int fd_ = -1;
    pid_t pid_ = -1;
};

} // namespace

kvStatus decodeJpegXr(const SubBlock& block, Bitmap& out)
{
    if (bytesPerPixel(block.info.pixelType) == 0)
        return errorf("A CZI sub-block has the unknown pixel type %d.", int(block.info.pixelType));
    if (block.info.physicalWidth <= 0 || block.info.physicalHeight <= 0)
        return errorf("The CZI file is damaged: a JPEG XR sub-block does not decode to its size.");
    thread_local DecoderProcess decoder;
    return decoder.decode(block, out);
}

} // namespace czi
