#pragma once
// A small element with a data block of its own size, and a private folder per test.
#include "element/ElOp.h"
#include "platform/testing/kdtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class TestElement : public ElOp {
public:
    std::uint64_t dataBytes = 0;
    TestElement() : ElOp(5, 300) {}
    std::uint64_t storedByteSize() const override { return dataBytes; }
    // Fills the data block with a pattern and marks it loaded.
    void fill(std::uint64_t n, std::uint8_t seed)
    {
        dataBytes = n;
        ASSERT_EQ(allocateData(), 0);
        for (std::uint64_t i = 0; i < n; ++i)
            elopDatabuf.data()[i] = std::uint8_t(seed + i);
        setLoaded(true);
    }
};

// Appends a record with the data id and that many event marks to file;
// answers the size of the record's parameter file (0 when it failed).
inline std::uint64_t appendMarkedRecord(const std::string& file, const std::string& id, int marks)
{
    TestElement e;
    e.setFilePath(file);
    e.dataIdString(id.c_str(), false);
    e.fill(64, 1);
    for (int k = 0; k < marks; ++k) {
        ElOp::EventMark m;
        m.time = 0.001 * k;
        e.eventMarks.append(m);
    }
    ElOpFile pf;
    if (e.saveToDataFile(2) != 0 || e.paramFileLocation(pf, false) != 0)
        return 0;
    std::error_code ec;
    const std::uintmax_t n = std::filesystem::file_size(pf.path(), ec);
    return ec ? 0 : n;
}

class TempFolder : public kdtest::TempFolderTest {
protected:
    static void touch(const std::string& p) { ElOpFile(p).create(); }
};
