// Each test of this folder ends with the image side's user interface as it
// found it: a dialog test's window hosts would otherwise give the results of
// later tests windows of their own (a result with a window goes with it).
#include "image/tests/KeptState.h"

namespace {

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new keptstate::KeptUserInterfaceAtTestEnd);
    return true;
}();

} // namespace
