#pragma once
// A small element with a data block of its own size, and a private folder per test.
#include "element/ElOp.h"
#include "platform/testing/kdtest.h"

#include <gtest/gtest.h>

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

class TempFolder : public kdtest::TempFolderTest {
protected:
    static void touch(const std::string& p) { ElOpFile(p).create(); }
};
