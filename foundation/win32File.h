#pragma once
// A small Windows-style file layer over fileT, for the code of the Axon binary
// format and other routines written against the Windows file calls: open by path
// with an access mode and a creation disposition, read, write, seek, size, close,
// the last error, temporary names, and a buffer of fixed-size items that spills
// whole blocks to a temporary file. A "handle" is a heap-allocated fileT with its
// data fork open; results follow the Windows conventions (true/false, the invalid
// handle value, 32-bit counts and positions).
#include <cstdint>
#include <memory>

class fileT;

// The Windows constants, with their published values.
inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr std::uint32_t FILE_SHARE_READ = 1;
inline constexpr std::uint32_t CREATE_ALWAYS = 2;
inline constexpr std::uint32_t OPEN_EXISTING = 3;
inline constexpr std::uint32_t FILE_BEGIN = 0;
inline constexpr std::uint32_t FILE_CURRENT = 1;
inline constexpr std::uint32_t FILE_END = 2;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr std::uint32_t FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;

using win32Handle = fileT*;
// The invalid handle value: all bits set.
inline win32Handle invalidHandleValue() { return reinterpret_cast<win32Handle>(~std::uintptr_t(0)); }

// Opens (creating it first when missing) the file at path; the handle or the
// invalid handle value. shareMode, security and flags are accepted and not used.
win32Handle win32CreateFile(const char* path, std::uint32_t access, std::uint32_t shareMode, const void* security,
                            std::uint32_t disposition, std::uint32_t flags);

// Reads count bytes from the handle's fork; bytesRead gets what was read. True
// only when all count bytes came.
bool win32ReadFile(fileT* file, void* buffer, std::uint32_t count, std::uint32_t* bytesRead);

// A temporary name "<folder>/<prefix><hex>" in the per-user temporary folder.
// unique not 0: that number is used and no file is made; 0: random numbers are
// drawn until the name is free and an empty file is made there (0 when it cannot
// be). path receives the name (room for the longest path).
unsigned win32TempFileName(const char* prefix, unsigned unique, char* path);
unsigned win32TempFileNameIn(const char* folder, const char* prefix, unsigned unique, char* path);

// Copies text into a field of width bytes: its first width characters, then
// blanks; no terminating zero.
void copyBlankPadded(char* destination, const char* text, std::size_t width);

class win32FileT {
public:
    win32FileT() { reset(); }
    ~win32FileT() { close(); }
    win32FileT(const win32FileT&) = delete;
    win32FileT& operator=(const win32FileT&) = delete;

    void reset();
    // readOnly: opens an existing file for reading; otherwise creates or
    // truncates it for writing (and reading).
    bool create(const char* path, bool readOnly, std::uint32_t flags);
    bool close();
    // Uses an already opened fileT without taking it over; detach lets go of it.
    void attach(fileT* file);
    void detach();
    bool read(void* buffer, std::uint32_t count, std::uint32_t* bytesRead);
    bool write(const void* buffer, std::uint32_t count, std::uint32_t* bytesWritten);
    bool seek(std::int64_t offset, std::uint32_t origin, std::uint32_t* newPosition);
    bool position(std::uint32_t* position);
    std::uint32_t size();
    std::uint32_t lastError() const { return lastError_; }
    bool fail();
    // Cuts the file at the current position (SetEndOfFile).
    bool setEndOfFile();

    bool isOpen() const { return handle != invalidHandleValue(); }
    const char* fileName() const { return name; }

    char name[260];
    win32Handle handle;

private:
    std::uint32_t lastError_;
};

// A buffer of fixed-size items: a block in memory, whole blocks spilled to a
// temporary file.
class tempFileBufT {
public:
    tempFileBufT();
    ~tempFileBufT();
    tempFileBufT(const tempFileBufT&) = delete;
    tempFileBufT& operator=(const tempFileBufT&) = delete;

    bool init(std::uint32_t itemSize, std::uint32_t itemsPerBlock);
    // Appends every item (those spilled to the file, then those in memory) to an
    // open fileT; on failure the file is cut back to where the copy began.
    bool copyTo(fileT& file);

    std::uint32_t inMemory = 0;
    std::uint32_t inFile = 0;
    std::uint32_t itemSize = 0;
    std::uint32_t itemsPerBlock = 0;
    std::unique_ptr<unsigned char[]> block;
    win32FileT tempFile;
};
