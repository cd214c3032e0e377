#pragma once
// Status codes and the pending error.
//
// Every operation of the core reports its outcome as a signed 64-bit status code
// and never throws: 0 is success, the program's own codes lie between 256 and
// 270, negative values are Mac OS error numbers (the file layer turns system
// errors into them, see macErrorFromErrno). A failing operation that has a
// sentence for the user stores it as the pending error (errorf) and returns 266;
// a caller that must tell the user hands the code to alertForError (alert.h),
// which turns it into its sentence with errorCodeToMessage.
//
// The pending error is one process-wide pair, a text and a system error, guarded
// by one lock; storing replaces both, reading never clears them, and every read
// is a copy, so it may be stored and read from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/format.h"
#include "platform/platformError.h"
#include "platform/value.h"

using kvStatus = std::int64_t;

inline constexpr kvStatus kStatusOK = 0;
inline constexpr kvStatus kStatusError = 256;          // general error
inline constexpr kvStatus kStatusCancelled = 257;      // cancelled by the user, or an alert's second button
inline constexpr kvStatus kStatusFileIO = 260;         // file input/output error (short read)
inline constexpr kvStatus kStatusBeep = 261;           // failure reported by a beep alone
inline constexpr kvStatus kStatusDiskFull = 263;       // disk full (short write)
inline constexpr kvStatus kStatusMessageStored = 266;  // the sentence is stored as the pending error
inline constexpr kvStatus kStatusTimeOut = 268;
inline constexpr kvStatus kStatusNotSupported = 270;   // not handled, or not supported

// Mac OS error numbers the program passes on and has sentences for.
inline constexpr kvStatus kMacReadErr = -19;
inline constexpr kvStatus kMacWriteErr = -20;
inline constexpr kvStatus kMacOpenErr = -23;
inline constexpr kvStatus kMacCloseErr = -24;
inline constexpr kvStatus kMacDiskFullErr = -34;
inline constexpr kvStatus kMacIOErr = -36;
inline constexpr kvStatus kMacBadNameErr = -37;
inline constexpr kvStatus kMacEOFErr = -39;
inline constexpr kvStatus kMacTooManyFilesErr = -42;
inline constexpr kvStatus kMacFileNotFoundErr = -43;
inline constexpr kvStatus kMacVolumeLockedErr = -44;
inline constexpr kvStatus kMacFileLockedErr = -45;
inline constexpr kvStatus kMacVolumeLockedSoftErr = -46;
inline constexpr kvStatus kMacFileBusyErr = -47;
inline constexpr kvStatus kMacDuplicateNameErr = -48;
inline constexpr kvStatus kMacOpenForWritingErr = -49;
inline constexpr kvStatus kMacRefNumErr = -51;  // no open fork
inline constexpr kvStatus kMacPortInUseErr = -97;
inline constexpr kvStatus kMacMemFullErr = -108;
inline constexpr kvStatus kMacDirNotFoundErr = -120;
inline constexpr kvStatus kMacUserCanceledErr = -128;
inline constexpr kvStatus kMacMemShortErr = -151;
inline constexpr kvStatus kMacNotAFileErr = -1302;
inline constexpr kvStatus kMacAccessDeniedErr = -5000;
inline constexpr kvStatus kMacObjectIsFolderErr = -5025;
inline constexpr kvStatus kMacEventNotHandledErr = -9874;

// The Mac OS error number that stands for a system error number (errno), so that
// it is shown with the program's sentence: ENOSPC -34, EIO -36, ENOENT -43,
// EROFS -44, EBUSY -47, EEXIST -48, ENOMEM -108, EACCES -5000, EISDIR -5025 ...;
// -36 (I/O error) for the rest, 0 for 0.
kvStatus macErrorFromErrno(int errnum);

// ---- the pending error ----

// Stores text as the pending text with no system error and returns 266.
// An empty text clears the pending error.
kvStatus storePendingText(std::string text);

// Formats (a null format gives the empty text; "%@" takes strings, numbers,
// paths and URLs) and stores the result as errorf does; returns 266.
template <class... Args>
kvStatus errorf(kv::FormatString format, const Args&... args)
{
    if (format.isNull)
        return storePendingText(std::string());
    return storePendingText(kv::format(format.text, args...));
}

// The C-format form: the result is cut to 99,999 bytes (a 100,000-byte buffer with
// its terminator), taken as UTF-8 (empty when it is not valid UTF-8) and stored
// unchanged; it is not formatted a second time, so "%" in it stays. Returns 266.
kvStatus storePendingTextC(std::string text);
template <class... Args>
kvStatus errorfC(kv::FormatString format, const Args&... args)
{
    if (format.isNull)
        return storePendingTextC(std::string());
    return storePendingTextC(kv::format(format.text, args...));
}

// Reading: the pending text when it is not empty, else the description of the
// stored system error, else the empty string.
std::string lastErrorMessage();
// Storing: when a text or an error is given, stores both (a missing one as none)
// and answers the empty string; when neither is given, reads as above.
std::string lastErrorMessage(std::optional<std::string> text, std::optional<kv::PlatformError> error);

// ---- removing files ----

// Removes a file or a folder with everything in it (a symbolic link itself, not
// what it points to). 0 on success; on failure the empty text and the system's
// error are stored as the pending error and 266 is returned. A path given as a
// string or a file URL; a URL that is not a local file URL, or anything else, 270.
kvStatus removeFileItem(const std::filesystem::path& path);
kvStatus removeFileItem(const std::string& path);
kvStatus removeFileItem(std::string_view path);
kvStatus removeFileItem(const char* path);
kvStatus removeFileItem(const kv::Url& url);
kvStatus removeFileItem(const kv::Value& item);
template <class T>
kvStatus removeFileItem(const T&)
{
    return kStatusNotSupported;
}

// ---- sentences ----

// Alert level: 0 nothing to show, 1 and 2 an informational alert, 3 a critical one.
// Stores the sentence of a code as the pending text and answers the level; 261
// only beeps, 266 keeps the stored text. Unknown codes get
// "Error occured (code: %ld, 0x%X)" with the whole code and its low 32 bits.
int errorCodeToMessage(kvStatus code);
// The sentence of a failure as a command's alert shows it (alertForError,
// failureWithMessage): errorCodeToMessage's, except that the file system
// errors it has no sentence for (-36, -43, -120 ...) get their reason, and
// that 256 right after noteGeneralErrorShown shows nothing (level 0).
int messageForFailure(kvStatus code);
// Says that the user has just been told of a failure that now goes up as 256
// (a dialog whose window file could not be loaded), so that the next sentence
// asked for 256 on this thread is nothing instead of a second, general alert.
// false forgets it (a new command begins).
void noteGeneralErrorShown(bool shown = true);
// The status a command answers its menu item or action with: a failure that
// stored no sentence of its own gets its sentence (messageForFailure) stored
// and becomes 266, which the menu shows. Success, 257 (cancelled), 266 and 270
// (not handled) pass as they are, and so do codes without a sentence (-128,
// the user cancelled; 256 already told); 261 beeps and becomes 0.
kvStatus failureWithMessage(kvStatus code);
