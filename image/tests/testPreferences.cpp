// Every test of this program reads and writes preferences in memory, as the
// running program does, so that a test that turns a preference off sees it off.
#include <gtest/gtest.h>

#include "foundation/Pref.h"

namespace {

class InMemoryPreferences : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!PrefStore::current())
            PrefStore::setCurrent(&store_);
    }
    void TearDown() override
    {
        if (PrefStore::current() == &store_)
            PrefStore::setCurrent(nullptr);
    }

private:
    PrefStore store_;
};

[[maybe_unused]] ::testing::Environment* const preferences =
    ::testing::AddGlobalTestEnvironment(new InMemoryPreferences);

} // namespace
