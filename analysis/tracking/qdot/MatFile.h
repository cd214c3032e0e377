#pragma once
// A small one-pass writer of MATLAB level-5 MAT-files (version 0x0100,
// little-endian): a 128-byte header, then data elements. Matrix elements
// nest; each is begun with a placeholder size that is patched when it is
// ended. The file is built in memory and written whole through a temporary
// file renamed over the target, so a failed write leaves no half file.
#include <cstdint>
#include <string>
#include <vector>

#include "containers/listT.h"

class MatFileT {
public:
    // Data types and array classes of the format.
    enum : std::uint32_t { miINT8 = 1, miUINT16 = 4, miINT32 = 5, miUINT32 = 6, miDOUBLE = 9, miMATRIX = 14 };
    enum : std::uint32_t { mxSTRUCT = 2, mxCHAR = 4, mxDOUBLE = 6, mxINT32 = 12 };

    // The header: the description text padded with blanks to byte 123, then
    // the version 0x0100 and the endian mark "IM".
    int writeHeader();
    // A tag; a size of 0 is a placeholder that endElement patches.
    int beginElement(std::uint32_t type, std::uint32_t size);
    // Patches the innermost open element's size to the bytes after its size
    // field; 256 when no element is open.
    int endElement();
    // A data element of count values of 1, 2 or 4 bytes: compact (one tag
    // word, 4 data bytes) when it holds 1 to 4 bytes of 1- or 2-byte values or
    // one 4-byte value, else a full tag, the data and zeros to a multiple of 8.
    int writeData(std::uint32_t type, std::int64_t count, const std::int8_t* data);
    int writeData(std::uint32_t type, std::int64_t count, const std::uint16_t* data);
    int writeData(std::uint32_t type, std::int64_t count, const std::int32_t* data);
    // A 1 x L character matrix of the text's bytes.
    int writeText(const std::string& text, const std::string& name);
    // Begins a rows x cols structure with the field names (at most 31
    // characters each); the caller writes the field values as unnamed
    // matrices, element by element, and ends it.
    int beginStruct(const std::vector<std::string>& fieldNames, const std::string& name, std::int32_t rows,
                    std::int32_t cols);
    // Numeric matrices, values in column order.
    int writeInt32(const std::int32_t* data, std::int32_t rows, std::int32_t cols, const std::string& name);
    int writeDouble(const double* data, std::int32_t rows, std::int32_t cols, const std::string& name);
    // One value.
    int writeInt32(std::int32_t v, const std::string& name = {}) { return writeInt32(&v, 1, 1, name); }
    int writeDouble(double v, const std::string& name = {}) { return writeDouble(&v, 1, 1, name); }

    // Writes the file at path (temporary file, flush, rename): 0 or the failure's status.
    int writeTo(const std::string& path) const;

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::int64_t openElements() const { return open_.count(); }

private:
    void word(std::uint32_t v);
    int beginMatrix(std::uint32_t classCode, std::int32_t rows, std::int32_t cols, const std::string& name);
    std::vector<std::uint8_t> bytes_;
    listT<std::int64_t> open_{0, 1000};  // offsets of the open elements' size fields
};
