#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/qt/settingsDefaults.h"
#include "platform/testing/kdtest.h"

using kv::Value;

TEST(SettingsDefaults, ValuesKeepTheirKindsAcrossRunsUnderTheirKeyNames)
{
    // The settings file goes to a configuration folder of the test's own. Qt
    // reads the user's configuration folder once a process, so the folder is
    // given to QSettings, and the user's one given back when the test ends.
    struct UserFolderBack {
        ~UserFolderBack()
        {
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                               QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        }
    } back;
    kdtest::TempFolder temp;
    const QString config = QString::fromStdString((temp.dir() / "config").string());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    const QString path = QDir(config).filePath("Kelv Desk/Kelv Desk.ini");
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
