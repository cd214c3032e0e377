#pragma once
// The per-user folder for the program's temporary files, on disk and private:
// "$XDG_CACHE_HOME/Kelv Desk/tmp" (or "~/.cache/Kelv Desk/tmp"). It is created
// with mode 0700 when missing. A folder that is not a real directory, not owned
// by the user, or open to group or others is refused, since temporary files hold
// the user's image data. (Not /tmp, shared by all users, nor $XDG_RUNTIME_DIR,
// which lives in memory.)
#include <string>

namespace kv {

// The folder's path without a trailing slash; empty, with errno set, when it
// cannot be made or is refused (EACCES for a folder with an owner or mode of the wrong kind).
std::string userTemporaryFolder();

// The program's folder in the user's cache, "$XDG_CACHE_HOME/Kelv Desk" (or
// "~/.cache/Kelv Desk"), made when missing; empty, with errno set, when it
// cannot be made. For files the program can make again (FFTW's wisdom).
std::string userCacheFolder();

// A folder of the program's own in the user's data folder,
// "$XDG_DATA_HOME/Kelv Desk/<name>" (or "~/.local/share/Kelv Desk/<name>"),
// made with mode 0700 when missing, for files the user keeps (workbooks, the
// ImageJ folder). Empty, with errno set, when it cannot be made or is no real
// folder of the user's (EACCES).
std::string userDataFolder(const std::string& name);

// The user's Desktop folder, where files are saved when the user has named no
// folder: the one the XDG user directories name ("XDG_DESKTOP_DIR" in
// $XDG_CONFIG_HOME/user-dirs.dirs), else "~/Desktop". It is made (mode 0777
// less the umask) when missing, as on a fresh account without desktop
// folders, so that what is saved there by default is not lost; with make
// false only its path (for a setting's default, before anything is saved).
std::string userDesktopFolder(bool make = true);

// The running program's name as the system reports it ("kelvdesk").
std::string processName();

// A fresh random UUID as 36 upper-case characters, "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX".
std::string newUUIDString();
// Creates a new file of its own in the user's temporary folder, exclusively and
// with mode 0600: "<process name> <stem> <UUID><extension>" (so the next start of
// the program clears a file left behind). The open descriptor with its path in
// *path, or -1 with errno set.
int createUniqueTemporaryFile(const std::string& stem, const std::string& extension, std::string* path);
// The same for a folder (mode 0700): its path, or empty with errno set.
std::string createUniqueTemporaryFolder(const std::string& stem);

// Marks this process as a running program in folder for as long as it lives:
// a hidden lock file (".<prefix> run <UUID>.lock") that it holds locked, so
// that no other run takes its temporaries for leftovers, whatever session,
// display or bus it runs on. Once for each folder; false when the mark could
// not be made.
bool markRunning(const std::string& folder, const std::string& prefix);
// Whether a program other than this process holds its mark in folder (it is
// running); the marks of runs that ended are removed on the way.
bool otherRunMarked(const std::string& folder, const std::string& prefix);

} // namespace kv
