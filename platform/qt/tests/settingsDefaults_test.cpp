#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/qt/settingsDefaults.h"

using kv::Value;

TEST(SettingsDefaults, ValuesKeepTheirKindsAcrossRunsUnderTheirKeyNames)
{
    const QString path = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("Kelv Desk/Kelv Desk.ini");
    QFile::remove(path);
    Value nested = Value::dictionary();
    nested.set("x", 2.5);
    nested.set("bytes", Value(kv::Bytes{0, 1, 2}));
    {
        kv::qt::SettingsDefaults d;
        d.setValue("LastFolder", "/home/lab/Zellen µ");
        d.setValue("Count", 12);
        d.setValue("Flag", true);
        d.setValue("Nested", nested);
        d.setValue("Gone", 1);
        d.setValue("Gone", Value());
        d.setValue("Unstorable", Value(kv::Opaque{"NSColor", {}}));
    }
    ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
    kv::qt::SettingsDefaults again;
    EXPECT_EQ(again.value("LastFolder"), Value("/home/lab/Zellen µ"));
    EXPECT_EQ(again.value("Count"), Value(12));
    EXPECT_EQ(again.value("Flag"), Value(true));
    EXPECT_EQ(again.value("Nested"), nested);
    EXPECT_TRUE(again.value("Gone").isNull());
    EXPECT_TRUE(again.value("Unstorable").isNull());
    EXPECT_TRUE(again.value("Never").isNull());

    kv::qt::installSettingsDefaults();
    EXPECT_EQ(kv::Defaults::standard()->value("Count").intValue(), 12);
    kv::Defaults::setStandard(nullptr);
    EXPECT_TRUE(kv::Defaults::standard()->value("Count").isNull());
}
