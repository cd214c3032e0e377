// GoogleTest main for tests of windows: the application object and the Qt host
// exist before the first test runs.
#include <QApplication>

#include <gtest/gtest.h>

#include "platform/qt/testing/qtTesting.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    kv::qt::testing::app();
    return RUN_ALL_TESTS();
}
