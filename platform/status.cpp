#include "platform/status.h"

#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/url.h"
#include "platform/value.h"

#include <cerrno>
#include <mutex>
#include <system_error>

namespace {

struct PendingError {
    std::mutex lock;
    std::optional<std::string> text;
    std::optional<kv::PlatformError> error;
};

// Made on first use and never destroyed, so that stores from threads that
// outlive static destruction stay safe.
PendingError& pending()
{
    static PendingError* p = new PendingError;
    return *p;
}

} // namespace

kvStatus macErrorFromErrno(int e)
{
    switch (e) {
    case 0: return 0;
    // The file layer's refusal with its sentence stored (kv::kErrnoMessageStored).
    case int(kStatusMessageStored): return kStatusMessageStored;
    case ENOSPC:
    case EDQUOT: return kMacDiskFullErr;
    case ENOENT: return kMacFileNotFoundErr;
    case ENOTDIR: return kMacDirNotFoundErr;
    case EROFS: return kMacVolumeLockedErr;
    case EBUSY:
    case ETXTBSY: return kMacFileBusyErr;
    case EEXIST: return kMacDuplicateNameErr;
    case ENOMEM: return kMacMemFullErr;
    case EACCES:
    case EPERM: return kMacAccessDeniedErr;
    case EISDIR: return kMacObjectIsFolderErr;
    case ENAMETOOLONG: return kMacBadNameErr;
    case EMFILE:
    case ENFILE: return kMacTooManyFilesErr;
    case EADDRINUSE: return kMacPortInUseErr;
    default: return kMacIOErr;
    }
}

std::string lastErrorMessage(std::optional<std::string> text, std::optional<kv::PlatformError> error)
{
    PendingError& p = pending();
    std::lock_guard<std::mutex> guard(p.lock);
    if (text || error) {
        p.text = std::move(text);
        p.error = std::move(error);
        return std::string();
    }
    if (p.text && !p.text->empty())
        return *p.text;
    if (p.error)
        return p.error->localizedDescription;
    return std::string();
}

std::string lastErrorMessage() { return lastErrorMessage(std::nullopt, std::nullopt); }

kvStatus storePendingText(std::string text)
{
    lastErrorMessage(std::move(text), std::nullopt);
    return kStatusMessageStored;
}

kvStatus storePendingTextC(std::string text)
{
    constexpr std::size_t kBuffer = 100000;
    if (text.size() > kBuffer - 1)
        text.resize(kBuffer - 1);
    if (!kv::isValidUtf8(text))
        text.clear();
    return storePendingText(std::move(text));
}

kvStatus removeFileItem(const std::filesystem::path& path)
{
    std::error_code ec;
    auto st = std::filesystem::symlink_status(path, ec);
    if (!ec && !std::filesystem::exists(st))
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (!ec)
        std::filesystem::remove_all(path, ec);
    if (!ec)
        return kStatusOK;
    lastErrorMessage(std::string(), kv::posixError(ec.value(), "Could not remove", path.string()));
    return kStatusMessageStored;
}

kvStatus removeFileItem(const std::string& path) { return removeFileItem(std::filesystem::path(path)); }
kvStatus removeFileItem(std::string_view path) { return removeFileItem(std::filesystem::path(path)); }

kvStatus removeFileItem(const char* path)
{
    if (!path)
        return kStatusNotSupported;
    return removeFileItem(std::filesystem::path(path));
}

kvStatus removeFileItem(const kv::Url& url)
{
    auto path = kv::filePathOfUrl(url);
    if (!path)
        return kStatusNotSupported;
    return removeFileItem(std::filesystem::path(*path));
}

kvStatus removeFileItem(const kv::Value& item)
{
    if (const std::string* s = item.asString())
        return removeFileItem(*s);
    if (const kv::Url* u = item.asUrl())
        return removeFileItem(*u);
    return kStatusNotSupported;
}

namespace {

// The reason of a file system failure the file layer answers (macErrorFromErrno)
// and that has no sentence of its own in errorCodeToMessage, so that a command
// that failed on it says what went wrong, not only its number.
const char* fileErrorReason(kvStatus code)
{
    switch (code) {
    case kMacIOErr: return "File I/O error";
    case kMacBadNameErr: return "The file name is not valid (it may be too long).";
    case kMacTooManyFilesErr: return "Too many files are open.";
    case kMacFileNotFoundErr: return "The file or its folder was not found.";
    case kMacDuplicateNameErr: return "A file exists with that name.";
    case kMacRefNumErr: return "The file is not open.";
    case kMacDirNotFoundErr: return "The folder was not found (a part of the path is not a folder).";
    case kMacNotAFileErr: return "The item is not a plain file.";
    default: return nullptr;
    }
}

thread_local bool generalErrorShown = false;

} // namespace

void noteGeneralErrorShown(bool shown)
{
    generalErrorShown = shown;
}

int messageForFailure(kvStatus code)
{
    if (code == kStatusError && generalErrorShown) {
        generalErrorShown = false;
        return 0;
    }
    if (const char* reason = fileErrorReason(code)) {
        storePendingText(reason);
        return 3;
    }
    return errorCodeToMessage(code);
}

kvStatus failureWithMessage(kvStatus code)
{
    if (code == 0 || code == kStatusCancelled || code == kStatusMessageStored || code == kStatusNotSupported)
        return code;
    if (messageForFailure(code) > 0)
        return kStatusMessageStored;
    return code == kStatusBeep ? 0 : code;  // beeped already; other codes have nothing to show
}

int errorCodeToMessage(kvStatus code)
{
    const char* text = nullptr;
    int level = 3;
    switch (code) {
    case 0:
    case kStatusCancelled:
    case kMacUserCanceledErr:
    case kMacEventNotHandledErr: return 0;
    case kStatusBeep:
        // The host is used on the main thread only.
        if (kv::dispatch::isMainThread() || !kv::AlertHost::current().needsMainThread())
            kv::AlertHost::current().beep();
        else
            kv::dispatch::async([] { kv::AlertHost::current().beep(); });
        return 0;
    case kStatusMessageStored: return 2;
    case kStatusError: text = "An error occured. (type: general error)"; break;
    case kStatusFileIO: text = "File I/O error"; break;
    case kStatusDiskFull:
    case kMacDiskFullErr: text = "Disk space full!"; break;
    case kStatusTimeOut: text = "Time out!"; break;
    case kStatusNotSupported: text = "This feature is not supported!"; break;
    case kMacReadErr: text = "File read error!"; break;
    case kMacWriteErr: text = "File write error!"; break;
    case kMacOpenErr: text = "File open error!"; break;
    case kMacCloseErr: text = "File close error!"; break;
    case kMacEOFErr: text = "File end reached (file does not hold the data)."; break;
    case kMacVolumeLockedErr:
    case kMacVolumeLockedSoftErr: text = "Volume is locked!"; break;
    case kMacFileLockedErr: text = "File is locked!"; break;
    case kMacFileBusyErr: text = "File is busy (used by other application)!"; break;
    case kMacOpenForWritingErr: text = "File already open for writing."; break;
    case kMacPortInUseErr: text = "Port is in use!"; break;
    case kMacMemFullErr:
    case kMacMemShortErr: text = "Memory shortage."; level = 2; break;
    case kMacAccessDeniedErr: text = "Access was denied."; break;
    case kMacObjectIsFolderErr: text = "A folder exists with that name."; break;
    default:
        // %ld shows the whole 64-bit code, 0x%X its low 32 bits.
        errorf("Error occured (code: %ld, 0x%X)", code, code);
        return 2;
    }
    storePendingText(text);
    return level;
}
