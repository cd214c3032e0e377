// Each test of this folder ends with the image side's hooks and user interface
// as it found them (the window makers, the utility panel's link and opener, the
// dialog host, the main thread): one test that installs the utility panel no
// longer opens it beside every image window of the tests after it.
// What a launch of the program sets up for the rest of its run goes back too:
// the current preference file (a launch test's lies in its own temporary
// folder, gone when the test ends) and the on-line A/D's stimulator maker and
// formula reader (an A/D record made later would get a stimulator whose
// window is not open, and could not be allocated).
#include <gtest/gtest.h>

#include <optional>

#include "ad/AdOnline.h"
#include "foundation/PreferenceFile.h"
#include "foundation/fileT.h"
#include "image/tests/KeptState.h"
#include "platform/testing/kdtest.h"

namespace {

class KeptPreferenceFile {
public:
    KeptPreferenceFile() { kept_.assign(currentPreferenceFile()); }
    ~KeptPreferenceFile()
    {
        currentPreferenceFile().close();
        currentPreferenceFile().assign(kept_);
    }
    KeptPreferenceFile(const KeptPreferenceFile&) = delete;
    KeptPreferenceFile& operator=(const KeptPreferenceFile&) = delete;

private:
    fileT kept_;
};

struct KeptLaunchState {
    KeptPreferenceFile preferenceFile;
    kdtest::KeptValue<std::remove_reference_t<decltype(AdOnline::makeStimulator())>> stimulatorMaker{
        AdOnline::makeStimulator()};
    kdtest::KeptValue<std::remove_reference_t<decltype(AdOnline::formulaEvaluator())>> formulaReader{
        AdOnline::formulaEvaluator()};
};

class KeptStateAtTestEnd : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        kept_.emplace();
        launch_.emplace();
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        kept_.reset();
        launch_.reset();
    }
    std::optional<keptstate::KeptUserInterface> kept_;
    std::optional<KeptLaunchState> launch_;
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new KeptStateAtTestEnd);
    return true;
}();

} // namespace
