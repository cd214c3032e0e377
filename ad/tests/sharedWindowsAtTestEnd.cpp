// The program's one averaged and one multi-sweep window are made at their first
// use and kept: each test of this folder ends as the program ends, with both
// deleted, so that the next test finds them as a new process has them (not
// made, at their stored places, without records).
#include <gtest/gtest.h>

#include "ad/AdDialogPlus.h"

namespace {

class SharedWindowsAtTestEnd : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { deleteSharedCombinedWindows(); }
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SharedWindowsAtTestEnd);
    return true;
}();

} // namespace
