// Each test of this folder ends with the image side's hooks and user interface
// as it found them (the window makers, the utility panel's link and opener, the
// dialog host, the main thread): one test that installs the utility panel no
// longer opens it beside every image window of the tests after it.
#include <gtest/gtest.h>

#include <optional>

#include "image/tests/KeptState.h"

namespace {

class KeptStateAtTestEnd : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { kept_.emplace(); }
    void OnTestEnd(const ::testing::TestInfo&) override { kept_.reset(); }
    std::optional<keptstate::KeptUserInterface> kept_;
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new KeptStateAtTestEnd);
    return true;
}();

} // namespace
