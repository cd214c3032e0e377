// The window files of event detection lay their texts out so that each can be read
// whole: every label, check box, radio button and push button is wide enough for its
// text and lies inside its window; a pop-up is wide enough for its longest item.
#include <gtest/gtest.h>

#include <QFile>
#include <QWidget>

#include <memory>
#include <string>

#include "foundation/WindowFileLoaderNS.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

std::unique_ptr<QWidget> load(const std::string& nib)
{
    QFile file(QString::fromStdString(KD_SOURCE_DIR "/resources/ui/" + nib + ".ui"));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    WindowFileLoaderNS loader;
    return std::unique_ptr<QWidget>(loader.load(&file));
}

} // namespace

TEST(EventWindowFiles, EveryTextFitsItsControlAndItsWindow)
{
    for (const char* nib : {"DialogEventDetect", "DialogEventDetectInfo", "DialogEventDetectIgor",
                            "DialogEventDetectPulseCount", "TinyEventCounter", "DialogSeqPlotSearchEvents"}) {
        SCOPED_TRACE(nib);
        std::unique_ptr<QWidget> root = load(nib);
        ASSERT_TRUE(root);
        for (const std::string& fault : kv::qt::testing::textLayoutFaults(root.get()))
            ADD_FAILURE() << fault;
    }
}
