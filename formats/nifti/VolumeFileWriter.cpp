#include "formats/nifti/VolumeFileWriter.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "foundation/ReplacingFile.h"
#include "foundation/fileT.h"
#include "platform/url.h"

namespace {

// The status of a failed compressed write: the system's reason when the file
// refused the bytes (a full disk), else a general error.
kvStatus gzipFailure(gzFile gz)
{
    const int systemError = errno;
    int code = Z_OK;
    ::gzerror(gz, &code);
    return code == Z_ERRNO && systemError != 0 ? macErrorFromErrno(systemError) : kStatusError;
}

} // namespace

kvStatus writeVolumeFile(const std::string& path, const std::string& plainPrefix, bool compressed,
                         const std::function<kvStatus(const VolumeSink&)>& body)
{
    fileT target(kv::fileUrl(path));
    ReplacingFile file;
    // A folder that cannot take the file says why (its system error).
    if (kvStatus st = file.open(target))
        return st;
    fileT& fork = file.fork();
    if (!plainPrefix.empty())
        if (kvStatus st = fork.write(std::int64_t(plainPrefix.size()), plainPrefix.data()))
            return st;
    kvStatus status = 0;
    if (compressed) {
        // The member begins where the prefix ends.
        const int fd = ::dup(fork.refnum);
        gzFile gz = fd >= 0 ? ::gzdopen(fd, "ab") : nullptr;
        if (!gz) {
            if (fd >= 0)
                ::close(fd);
            return kStatusError;  // the temporary file goes with `file`
        }
        ::gzbuffer(gz, 1u << 20);
        const VolumeSink sink = [gz](std::int64_t count, const void* bytes) -> kvStatus {
            const auto* p = static_cast<const unsigned char*>(bytes);
            while (count > 0) {
                const std::int64_t piece = std::min<std::int64_t>(count, INT_MAX);
                if (::gzwrite(gz, p, unsigned(piece)) != int(piece))
                    return gzipFailure(gz);
                p += piece;
                count -= piece;
            }
            return 0;
        };
        status = body(sink);
        // Closing writes the last block and the trailer: its failure is a failed file.
        errno = 0;
        if (const int closed = ::gzclose(gz); closed != Z_OK && status == 0)
            status = closed == Z_ERRNO && errno != 0 ? macErrorFromErrno(errno) : kStatusError;
    } else {
        const VolumeSink sink = [&fork](std::int64_t count, const void* bytes) -> kvStatus {
            return fork.write(count, bytes);
        };
        status = body(sink);
    }
    if (status == 0)
        status = file.commit();
    return status;  // on failure `file` removes the temporary file
}
