#include "analysis/tracking/qdot/MatFile.h"

#include <algorithm>
#include <cstring>

#include "platform/byteOrder.h"
#include "platform/fileIO.h"
#include "platform/status.h"

void MatFileT::word(std::uint32_t v) { kv::appendLE32(bytes_, v); }

int MatFileT::writeHeader()
{
    bytes_.clear();
    open_.resize(0, false);
    static const char text[] = "MATLAB 5.0 MAT-file, Platform: Mac-OSX";
    bytes_.assign(text, text + sizeof text - 1);
    bytes_.resize(124, ' ');
    for (std::uint8_t b : {0x00, 0x01, 0x49, 0x4D})
        bytes_.push_back(b);
    return 0;
}

int MatFileT::beginElement(std::uint32_t type, std::uint32_t size)
{
    word(type);
    if (size == 0)
        open_.appendCopy(std::int64_t(bytes_.size()));
    word(size);
    return 0;
}

int MatFileT::endElement()
{
    if (open_.count() == 0)
        return kStatusError;
    const std::int64_t at = *open_.last();
    open_.resize(open_.count() - 1, false);
    kv::storeLE32(bytes_.data() + at, std::uint32_t(std::int64_t(bytes_.size()) - at - 4));
    return 0;
}

namespace {

template <class T>
void appendValues(std::vector<std::uint8_t>& out, const T* data, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i) {
        std::uint8_t b[sizeof(T)];
        if constexpr (sizeof(T) == 1)
            b[0] = std::uint8_t(data[i]);
        else if constexpr (sizeof(T) == 2)
            kv::storeLE16(b, std::uint16_t(data[i]));
        else
            kv::storeLE32(b, std::uint32_t(data[i]));
        out.insert(out.end(), b, b + sizeof(T));
    }
}

template <class T>
void writeDataOf(std::vector<std::uint8_t>& out, std::uint32_t type, std::int64_t count, const T* data)
{
    const std::int64_t n = count * std::int64_t(sizeof(T));
    const bool compact = sizeof(T) < 4 ? (n >= 1 && n <= 4) : n == 4;
    if (compact) {
        kv::appendLE32(out, type | std::uint32_t(n) << 16);
        const std::size_t start = out.size();
        appendValues(out, data, count);
        out.resize(start + 4, 0);
        return;
    }
    kv::appendLE32(out, type);
    kv::appendLE32(out, std::uint32_t(n));
    appendValues(out, data, count);
    while (out.size() % 8)
        out.push_back(0);
}

}  // namespace

int MatFileT::writeData(std::uint32_t type, std::int64_t count, const std::int8_t* data)
{
    writeDataOf(bytes_, type, count, data);
    return 0;
}

int MatFileT::writeData(std::uint32_t type, std::int64_t count, const std::uint16_t* data)
{
    writeDataOf(bytes_, type, count, data);
    return 0;
}

int MatFileT::writeData(std::uint32_t type, std::int64_t count, const std::int32_t* data)
{
    writeDataOf(bytes_, type, count, data);
    return 0;
}

int MatFileT::beginMatrix(std::uint32_t classCode, std::int32_t rows, std::int32_t cols, const std::string& name)
{
    beginElement(miMATRIX, 0);
    word(miUINT32);
    word(8);
    word(classCode);  // flags 0
    word(0);
    word(miINT32);
    word(8);
    word(std::uint32_t(rows));
    word(std::uint32_t(cols));
    return writeData(miINT8, std::int64_t(name.size()), reinterpret_cast<const std::int8_t*>(name.data()));
}

int MatFileT::writeText(const std::string& text, const std::string& name)
{
    beginMatrix(mxCHAR, 1, std::int32_t(text.size()), name);
    std::vector<std::uint16_t> units;
    for (char c : text)
        units.push_back(std::uint16_t(std::int16_t(static_cast<signed char>(c))));
    writeData(miUINT16, std::int64_t(units.size()), units.data());
    return endElement();
}

int MatFileT::beginStruct(const std::vector<std::string>& fieldNames, const std::string& name, std::int32_t rows,
                          std::int32_t cols)
{
    beginMatrix(mxSTRUCT, rows, cols, name);
    const std::int32_t length = 32;
    writeData(miUINT32, 1, &length);  // the field-name length
    std::vector<std::int8_t> names(fieldNames.size() * 32, 0);
    for (std::size_t i = 0; i < fieldNames.size(); ++i)
        std::memcpy(names.data() + 32 * i, fieldNames[i].data(), std::min<std::size_t>(fieldNames[i].size(), 31));
    return writeData(miINT8, std::int64_t(names.size()), names.data());
}

int MatFileT::writeInt32(const std::int32_t* data, std::int32_t rows, std::int32_t cols, const std::string& name)
{
    beginMatrix(mxINT32, rows, cols, name);
    writeData(miINT32, std::int64_t(rows) * cols, data);
    return endElement();
}

int MatFileT::writeDouble(const double* data, std::int32_t rows, std::int32_t cols, const std::string& name)
{
    beginMatrix(mxDOUBLE, rows, cols, name);
    const std::int64_t n = std::int64_t(rows) * cols;
    word(miDOUBLE);
    word(std::uint32_t(8 * n));
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint64_t u;
        std::memcpy(&u, &data[i], 8);
        kv::appendLE64(bytes_, u);
    }
    return endElement();
}

int MatFileT::writeTo(const std::string& path) const
{
    if (open_.count() != 0)
        return kStatusError;  // an element left open would make a broken file
    return int(macErrorFromErrno(kv::writeFileAtomically(path, bytes_.data(), bytes_.size())));
}
