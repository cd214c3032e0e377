// "append to Layout" from the windows of the program: a sequence, one of its
// plots and an A/D record each land in the front layout as a picture.
#include <gtest/gtest.h>

#include "ad/AdDialogOffline.h"
#include "app/PacketLocation.h"
#include "formats/mediaFormatReaders.h"
#include "formats/openFileDispatcher.h"
#include "foundation/Pref.h"
#include "image/lut/ColorLut.h"
#include "image/document/BioImageNS.h"
#include "image/sequence/SeqImage.h"
#include "layout/LayoutWindow.h"
#include "layout/LayoutWindowController.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "seqplot/SeqPlotBase.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlots.h"

namespace {

// What the Layout menu's "append to Layout" does with the window in front.
int appendToLayout(windowT* w)
{
    messageT m;
    m.code = msgAppendToLayout;
    return deliverMessage(w->controller(), &m);
}

std::vector<LayoutElementFile*> pictures(LayoutController& d)
{
    std::vector<LayoutElementFile*> out;
    for (const LayoutElementRef& e : d.elements)
        if (auto* f = dynamic_cast<LayoutElementFile*>(e.get()))
            out.push_back(f);
    return out;
}

} // namespace

TEST(ToLayout, SequencePlotAndRecordWindowsAppendTheirPictures)
{
    KD_REQUIRE_TESTDATA(data);
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    installSeqPlots();
    installSeqPlotWindows();
    installMediaFormatReaders();
    // The general layout window's question when it closes with content is answered OK.
    LayoutWindowController::alertForTests = [](const std::string&) { return 1000L; };
    struct Reset {
        ~Reset() { LayoutWindowController::alertForTests = nullptr; }
    } reset;
    kv::qt::testing::NewWindowsClosed openedHere;

    PacketLocation l(data + "/imagej-tiff/imagej_hyperstack_c3z2t5_8bit_composite.tif");
    ASSERT_EQ(openFileDispatcher(l), 0);
    kv::qt::testing::pumpEvents(100);
    SeqImage* stack = nullptr;
    for (kv::host::Window* w : kv::host::appWindows()) {
        auto* c = w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
        if (auto* s = c ? dynamic_cast<SeqImage*>(c->windowt()) : nullptr; s && s->frameCount() > 1)
            stack = s;
    }
    ASSERT_NE(stack, nullptr);

    LayoutWindowT* layout = frontLayoutWindow();
    ASSERT_NE(layout, nullptr);
    LayoutController& d = *layout->document;
    const std::size_t before = pictures(d).size();
    ASSERT_EQ(appendToLayout(stack), 0);
    ASSERT_EQ(pictures(d).size(), before + 1);
    LayoutElementFile* seq = pictures(d).back();
    ASSERT_TRUE(seq->loadImageIfNecessary());
    EXPECT_GT(seq->destRect.width, 0);

    // One of its plots.
    ASSERT_EQ(stack->addRectRoi(rectT<double>(2, 2, 8, 8)), 0);
    stack->refreshAfterDataChange();
    ASSERT_TRUE(stack->raw1Plot && stack->raw1Plot->windowVisible());
    kv::qt::testing::pumpEvents(100);
    auto* plot = dynamic_cast<SeqPlotBase*>(stack->raw1Plot.get());
    ASSERT_NE(plot, nullptr);
    ASSERT_EQ(appendToLayout(plot), 0);
    EXPECT_EQ(pictures(d).size(), before + 2);

    // An A/D record.
    int st = 0;
    AdDialogOffline* record = AdDialogOffline::openItem(KD_SOURCE_DIR "/ad/tests/data/recording.dta", -1, st);
    ASSERT_NE(record, nullptr) << st;
    kv::qt::testing::pumpEvents(100);
    ASSERT_EQ(appendToLayout(record), 0);
    ASSERT_EQ(pictures(d).size(), before + 3);

    // Each picture went to its own place, one after another.
    const std::vector<LayoutElementFile*> p = pictures(d);
    EXPECT_NE(p[before]->destRect.x, p[before + 2]->destRect.x);
}
