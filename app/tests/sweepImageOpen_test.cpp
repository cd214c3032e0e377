// A calcium-imaging sweep reached through a 3-D image parameter file (type
// "kv3p") opens as a sweep image and is computed from its stored settings.
#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "formats/imageExportCommands.h"
#include "formats/openFileDispatcher.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "image/document/BioImageNS.h"
#include "image/tests/DialogTesting.h"
#include "platform/qt/testing/qtTesting.h"
#include "image/document/ImageOptions.h"
#include "platform/appleDouble.h"
#include "platform/byteOrder.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "platform/url.h"
#include "processing/HighImage.h"

namespace {

class SweepOpen : public kdtest::TempFolderTest {
protected:
    kdtest::KeptValue<bool> saveBack{ImageOptions::saveBackParameters};

    // Appends a sweep of 4 x 2 pixels and 6 frames whose pixel k of frame f
    // is base + k + f, with the data id "sweep<base>"; answers its position.
    static std::int64_t appendSweep(const std::string& file, int base, int marks = 0)
    {
        BioImage out(1);
        std::snprintf(out.data_id, sizeof out.data_id, "sweep%d", base);
        EXPECT_EQ(out.setupFormat({1, 1}, 2, 4, 2, 1, 6, 1), 0);
        for (std::int64_t f = 0; f < 6; ++f) {
            *out.frameTimeEntry(f) = std::int32_t(10 * f);
            auto* p = static_cast<std::uint16_t*>(out.frameData(f, 0, 0, 0));
            for (int k = 0; k < 8; ++k)
                p[k] = std::uint16_t(base + k + f);
        }
        for (int k = 0; k < marks; ++k) {
            ElOp::EventMark m;
            m.time = 0.01 * (k + 1);
            out.eventMarks.append(m);
        }
        out.setFilePath(file);
        EXPECT_EQ(out.saveToDataFile(2), 0);
        return out.fpos;
    }
    static double pixel(BioImage& im, std::int64_t f, int k)
    {
        const void* q = im.frameData(f, 0, 0, 0);
        if (!q)
            return -1;
        return im.pixelType_() == 6 ? double(static_cast<const float*>(q)[k])
                                    : double(static_cast<const std::uint16_t*>(q)[k]);
    }
};

} // namespace

TEST_F(SweepOpen, AKv3pParameterFileOpensTheComputedSweep)
{
    ImageOptions::saveBackParameters = false;
    const std::string data = path("sweeps.dts");
    ElOpFile(data).create();
    // Two sweeps of 4 x 2 pixels and 6 frames; the image shows their average.
    std::int64_t second = 0;
    std::vector<std::uint8_t> elementBlocks;  // the element's parameter blocks, block 19 among them
    for (int s = 0; s < 2; ++s) {
        BioImage out(1);
        ASSERT_EQ(out.setupFormat({1, 1}, 2, 4, 2, 1, 6, 1), 0);
        for (std::int64_t f = 0; f < 6; ++f) {
            *out.frameTimeEntry(f) = std::int32_t(10 * f);
            auto* p = static_cast<std::uint16_t*>(out.frameData(f, 0, 0, 0));
            for (int k = 0; k < 8; ++k)
                p[k] = std::uint16_t(100 * (s + 1) + k + f);
        }
        out.setFilePath(data);
        ASSERT_EQ(out.saveToDataFile(2), 0);
        second = out.fpos;
    }
    {
        HighImageT<SeqImageOffline> h;
        h.setFilePath(data);
        h.fpos = 0;
        ASSERT_EQ(h.loadRecord(1, 0, false), 0);
        h.params.autofluoFactor = 1;
        h.params.signalSweeps.further = {HighImage::SweepLocation{data, second, ""}};
        h.sourceFormat = HighImage::sweepImageKind;
        ASSERT_EQ(h.saveToDataFile(1), 0);
        ElOpFile pf;
        ASSERT_EQ(h.paramFileLocation(pf, false), 0);
        elementBlocks = kdtest::readFileBytes(pf.path());
        ASSERT_FALSE(elementBlocks.empty());
    }

    // The parameter file: the element's blocks, the data file's URL (16) and
    // the element position (15), type "kv3p".
    std::vector<std::uint8_t> prm = elementBlocks;
    const std::string url = kv::fileUrl(data).text;
    kv::appendLE32(prm, std::uint32_t(url.size()));
    kv::appendLE32(prm, 16);
    prm.insert(prm.end(), url.begin(), url.end());
    kv::appendLE32(prm, 8);
    kv::appendLE32(prm, 15);
    kv::appendLE64(prm, 0);
    const std::string prmPath = path("sweep.view");
    ASSERT_TRUE(kdtest::writeFileBytes(prmPath, prm));
    kv::forks::FinderInfo info;
    info.setType(0x6B763370);  // 'kv3p'
    ASSERT_EQ(kv::forks::writeFinderInfo(prmPath, info), 0);

    PacketLocation l(prmPath);
    std::unique_ptr<BioImage> image;
    ASSERT_EQ(openFileDispatcher(l, &image, true, nullptr, true), 0) << lastErrorMessage();
    auto* sweep = dynamic_cast<HighImage*>(image.get());
    ASSERT_TRUE(sweep);
    EXPECT_EQ(sweep->sourceFormat, HighImage::sweepImageKind);
    EXPECT_EQ(sweep->pixelType_(), 6);
    ASSERT_EQ(sweep->params.signalSweeps.further.size(), 1u);
    auto* p = static_cast<float*>(sweep->frameData(3, 0, 0, 0));
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ(p[5], 150 + 5 + 3);
}

TEST_F(SweepOpen, AnOwnSweepFileOpensAsTheSweepImageAndStepsThroughItsSweeps)
{
    ImageOptions::saveBackParameters = false;
    const std::string data = path("cell 3.dts");
    ElOpFile(data).create();
    const std::int64_t first = appendSweep(data, 100);
    const std::int64_t second = appendSweep(data, 200);
    appendSweep(data, 300);
    {
        // The second sweep carries settings: averaged with the third.
        HighImageT<SeqImageOffline> h;
        h.setFilePath(data);
        h.fpos = second;
        ASSERT_EQ(h.loadRecord(1, 0, false), 0);
        std::int64_t third = second;
        {
            SeqImageOffline probe(false);
            probe.setFilePath(data);
            probe.fpos = second;
            ASSERT_EQ(probe.readFromDataFile(1, 1, false), 0);
            third = probe.fpos;
        }
        h.params.signalSweeps.further = {HighImage::SweepLocation{data, third, ""}};
        h.sourceFormat = HighImage::sweepImageKind;
        ASSERT_EQ(h.saveToDataFile(1), 0);
    }

    // As the user opens it: a plain sweep reads as stored, in its own type.
    PacketLocation l(data);
    l.position = first;
    std::unique_ptr<BioImage> image;
    ASSERT_EQ(openFileDispatcher(l, &image, true, nullptr, true), 0) << lastErrorMessage();
    auto* sweep = dynamic_cast<HighImage*>(image.get());
    ASSERT_TRUE(sweep);
    EXPECT_EQ(sweep->sourceFormat, 0);
    EXPECT_EQ(sweep->pixelType_(), 2);
    EXPECT_STREQ(sweep->fileExtension(), "dts");
    EXPECT_EQ(pixel(*sweep, 2, 5), 100 + 5 + 2);
    EXPECT_EQ(sweep->currentElementIndex(), 0);

    // Stepping on reaches the sweep with settings: computed, as float pixels,
    // the average of the second and third sweeps.
    ASSERT_EQ(sweep->stepElement(1), 0) << lastErrorMessage();
    EXPECT_EQ(sweep->sourceFormat, HighImage::sweepImageKind);
    EXPECT_EQ(sweep->pixelType_(), 6);
    EXPECT_STREQ(sweep->fileExtension(), "hi");
    EXPECT_EQ(sweep->currentElementIndex(), 1);
    EXPECT_FLOAT_EQ(float(pixel(*sweep, 2, 5)), 250 + 5 + 2);

    // The computed image steps on and back through its source's elements.
    ASSERT_EQ(sweep->stepElement(1), 0) << lastErrorMessage();
    EXPECT_EQ(sweep->currentElementIndex(), 2);
    EXPECT_EQ(sweep->sourceFormat, 0);
    EXPECT_EQ(pixel(*sweep, 2, 5), 300 + 5 + 2);
    ASSERT_EQ(sweep->gotoElement(0), 0) << lastErrorMessage();
    EXPECT_EQ(sweep->currentElementIndex(), 0);
    EXPECT_EQ(pixel(*sweep, 0, 0), 100);
    ASSERT_EQ(sweep->gotoElement(1), 0) << lastErrorMessage();
    EXPECT_EQ(sweep->sourceFormat, HighImage::sweepImageKind);
    ASSERT_EQ(sweep->stepElement(0), 0) << lastErrorMessage();
    EXPECT_EQ(sweep->currentElementIndex(), 0);
    EXPECT_EQ(pixel(*sweep, 0, 0), 100);

    // A caller that asks for the plain sequence gets it.
    PacketLocation plain(data);
    ASSERT_EQ(openFileDispatcher(plain, &image, false, nullptr, true), 0) << lastErrorMessage();
    ASSERT_TRUE(image);
    EXPECT_FALSE(dynamic_cast<HighImage*>(image.get()));
    EXPECT_EQ(pixel(*image, 2, 5), 100 + 5 + 2);
}

// Stepping through the sweeps shows each sweep's own event marks: a sweep
// without any, plain or computed, shows none of the sweep shown before.
TEST_F(SweepOpen, EachSweepShowsOnlyItsOwnMarks)
{
    ImageOptions::saveBackParameters = false;
    const std::string data = path("cell 4.dts");
    ElOpFile(data).create();
    const std::int64_t first = appendSweep(data, 100, 2);
    const std::int64_t second = appendSweep(data, 200);
    const std::int64_t third = appendSweep(data, 300);
    appendSweep(data, 400, 1);
    {
        // The second sweep carries settings (and no marks): averaged with the third.
        HighImageT<SeqImageOffline> h;
        h.setFilePath(data);
        h.fpos = second;
        ASSERT_EQ(h.loadRecord(1, 0, false), 0);
        ASSERT_EQ(h.eventMarks.count(), 0u);
        h.params.signalSweeps.further = {HighImage::SweepLocation{data, third, ""}};
        h.sourceFormat = HighImage::sweepImageKind;
        ASSERT_EQ(h.saveToDataFile(1), 0);
    }
    PacketLocation l(data);
    l.position = first;
    std::unique_ptr<BioImage> image;
    ASSERT_EQ(openFileDispatcher(l, &image, true, nullptr, true), 0) << lastErrorMessage();
    auto* sweep = dynamic_cast<HighImage*>(image.get());
    ASSERT_TRUE(sweep);
    const struct {
        int kind;  // what the sweep shows: 0 as stored, else computed
        std::size_t marks;
    } expected[] = {{0, 2}, {HighImage::sweepImageKind, 0}, {0, 0}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        if (i > 0)
            ASSERT_EQ(sweep->stepElement(1), 0) << lastErrorMessage();
        EXPECT_EQ(sweep->sourceFormat, expected[i].kind);
        EXPECT_EQ(sweep->eventMarks.count(), expected[i].marks);
    }
    ASSERT_EQ(sweep->gotoElement(0), 0) << lastErrorMessage();
    EXPECT_EQ(sweep->eventMarks.count(), 2u);
    ASSERT_EQ(sweep->gotoElement(1), 0) << lastErrorMessage();
    EXPECT_EQ(sweep->eventMarks.count(), 0u);
}

TEST_F(SweepOpen, SavingAComputedSweepAppendsItsStoredElementToTheChosenFile)
{
    ImageOptions::saveBackParameters = false;
    const std::string data = path("cell 5.dts");
    ElOpFile(data).create();
    const std::int64_t first = appendSweep(data, 100);
    const std::int64_t second = appendSweep(data, 200);
    HighImageT<SeqImageOffline> h;
    h.setFilePath(data);
    h.fpos = first;
    ASSERT_EQ(h.loadRecord(1, 0, false), 0);
    h.params.signalSweeps.further = {HighImage::SweepLocation{data, second, ""}};
    h.sourceFormat = HighImage::sweepImageKind;
    ASSERT_EQ(h.computeSweep(), 0);
    ASSERT_EQ(pixel(h, 2, 5), 150 + 5 + 2);

    // Save As: the element as stored, in its own pixel type, not the average.
    const std::string copy = path("copy.dts");
    ASSERT_EQ(saveImageTo(h, copy), 0) << lastErrorMessage();
    SeqImageOffline saved(false);
    saved.setFilePath(copy);
    saved.fpos = 0;
    ASSERT_EQ(saved.loadRecord(1, 0, false), 0);
    EXPECT_EQ(saved.pixelType_(), 2);
    EXPECT_EQ(saved.frameCount(), 6);
    EXPECT_EQ(pixel(saved, 2, 5), 100 + 5 + 2);
    EXPECT_EQ(pixel(h, 2, 5), 150 + 5 + 2);  // the sweep image still shows the average

    // Its own data file is refused, as for any element of it.
    EXPECT_EQ(saveImageTo(h, data), 266);
    EXPECT_EQ(lastErrorMessage(), "Append a data packet to the same file is not possible.");
}

// A sequence of the program's own format opened as the user opens it reads
// its element's parameter file once, and shows what was saved: a real TIFF's
// pixels and its event marks, again after the parameter file changed.
TEST_F(SweepOpen, AnElementsParameterFileIsReadOncePerOpen)
{
    KD_REQUIRE_TESTDATA(testdata);
    PacketLocation tiffAt(testdata + "/tiff/minisblack-1c-16b.tiff");
    std::unique_ptr<BioImage> tiff;
    ASSERT_EQ(openFileDispatcher(tiffAt, &tiff, true, nullptr, true), 0) << lastErrorMessage();
    ASSERT_TRUE(tiff);
    ASSERT_EQ(tiff->frameCount(), 1);
    const std::size_t planeBytes = std::size_t(tiff->frameBytes(0));
    ASSERT_EQ(planeBytes, 151u * 157u * 2u);
    const std::string pixels = kdtest::sha256Hex(tiff->frameData(0, 0, 0, 0), planeBytes);
    // Enough marks for a parameter file far larger than the data.
    for (int k = 0; k < 60000; ++k) {
        ElOp::EventMark m;
        m.time = 0.001 * k;
        m.value = std::uint64_t(k);
        m.kind = k % 5;
        tiff->eventMarks.append(m);
    }
    const std::string data = path("cells.dts");
    ASSERT_EQ(saveImageTo(*tiff, data), 0) << lastErrorMessage();
    tiff.reset();
    std::vector<std::string> sideFiles;
    for (const auto& e : std::filesystem::directory_iterator(temp.dir()))
        if (e.path().extension() == ".kvprm")
            sideFiles.push_back(e.path().string());
    ASSERT_EQ(sideFiles.size(), 1u);
    for (int changed = 0; changed < 2; ++changed) {
        SCOPED_TRACE(changed ? "after the parameter file changed" : "as saved");
        const std::int64_t paramBytes = std::int64_t(std::filesystem::file_size(sideFiles[0]));
        ASSERT_GT(paramBytes, 1000000);
        PacketLocation l(data);
        std::unique_ptr<BioImage> image;
        const std::int64_t before = kdtest::bytesReadSoFar();
        ASSERT_EQ(openFileDispatcher(l, &image, true, nullptr, true), 0) << lastErrorMessage();
        const std::int64_t read = kdtest::bytesReadSoFar() - before;
        ASSERT_TRUE(dynamic_cast<HighImage*>(image.get()));
        EXPECT_GE(read, paramBytes);
        EXPECT_LT(read, 2 * paramBytes) << "the parameter file was read more than once";
        EXPECT_EQ(kdtest::sha256Hex(image->frameData(0, 0, 0, 0), planeBytes), pixels);
        const std::size_t marks = changed ? 30000 : 60000;
        ASSERT_EQ(image->eventMarks.count(), marks);
        EXPECT_EQ(image->eventMarks.marks[marks - 1].value, std::uint64_t(marks - 1));
        EXPECT_EQ(image->eventMarks.marks[7].kind, 2);
        // The parameter file written again, smaller, as a save writes it.
        image->eventMarks.marks.resize(30000);
        ElOpFile pf;
        ASSERT_EQ(image->paramFileLocation(pf, false), 0);
        ASSERT_EQ(image->writeParamFileAt(pf), 0);
    }
}

namespace {

// Sweep images opened in their windows, as the user opens them.
class SweepWindows : public SweepOpen {
protected:
    void SetUp() override
    {
        kv::qt::testing::host();
        closeWhenDone.emplace();
        dialogtesting::installDialogHosts();
        BioImageNS::install();
        ImageOptions::saveBackParameters = false;
    }
    // Opens the element at position of the data file in a window; none on failure.
    HighImage* openInWindow(const std::string& data, std::int64_t position)
    {
        PacketLocation l(data);
        l.position = position;
        EXPECT_EQ(openFileDispatcher(l, &image, true, nullptr, false), 0) << lastErrorMessage();
        auto* sweep = dynamic_cast<HighImage*>(image.get());
        return sweep && sweep->hasController() ? sweep : nullptr;
    }
    std::optional<kv::qt::testing::NewWindowsClosed> closeWhenDone;
    std::unique_ptr<BioImage> image;
};

} // namespace

TEST_F(SweepWindows, TheSweepDialogRunsBesideTheImageWindowWhichStaysUsable)
{
    const std::string data = path("cell 4.dts");
    ElOpFile(data).create();
    HighImage* sweep = openInWindow(data, appendSweep(data, 100));
    ASSERT_TRUE(sweep);
    auto* controller = dynamic_cast<BioImageNS*>(sweep->controller());
    ASSERT_TRUE(controller);
    QWidget* view = controller->imageView();
    ASSERT_TRUE(view);
    kv::qt::testing::pumpEvents(50);

    // Keys typed into the image window while the dialog is open reach it.
    struct KeyCount : QObject {
        int keys = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            keys += e->type() == QEvent::KeyPress;
            return false;
        }
    } counter;
    view->installEventFilter(&counter);
    QRect imageFrame, dialogFrame;
    dialogtesting::soonSteps("DialogHighImageBleachParam",
                             {[&] {
                                  imageFrame = view->window()->frameGeometry();
                                  dialogFrame = dialogtesting::openDialog("DialogHighImageBleachParam")->frameGeometry();
                                  QTest::keyClick(view, Qt::Key_Shift);
                              },
                              [&] { dialogtesting::click("DialogHighImageBleachParam", "cancel"); }});
    EXPECT_EQ(sweep->editSweepParams(), 257);
    view->removeEventFilter(&counter);
    EXPECT_EQ(counter.keys, 1);
    // To the right of the image window, top edges aligned, as far as the screen lets it.
    const QRect screen = view->window()->screen()->availableGeometry();
    EXPECT_GE(dialogFrame.left(), std::min(imageFrame.right(), screen.right() - dialogFrame.width()));
    EXPECT_LE(dialogFrame.right(), screen.right());
    EXPECT_EQ(dialogFrame.top(), imageFrame.top());
}

TEST_F(SweepWindows, DuplicateOpensTheSameSweepInASecondWindowBelowAndRightOfTheFirst)
{
    const std::string data = path("cell 5.dts");
    ElOpFile(data).create();
    appendSweep(data, 100);
    const std::int64_t second = appendSweep(data, 200);
    HighImage* sweep = openInWindow(data, second);
    ASSERT_TRUE(sweep);
    sweep->moveTo(100, 100);
    kv::qt::testing::pumpEvents(50);

    messageT query;
    query.code = msgMenuQuery;
    query.param1 = msgDuplicateData;
    EXPECT_EQ(sweep->handleMessage(&query), 0);  // offered while the image holds data

    const listT<windowT*> before = windowT::allWindows();
    messageT m;
    m.code = msgDuplicateData;
    ASSERT_EQ(sweep->handleMessage(&m), 0) << lastErrorMessage();
    kv::qt::testing::pumpEvents(50);
    HighImage* copy = nullptr;
    const listT<windowT*> after = windowT::allWindows();
    for (std::int64_t i = 0; i < after.count(); ++i) {
        bool known = false;
        for (std::int64_t k = 0; k < before.count(); ++k)
            known = known || *before.at(k) == *after.at(i);
        if (!known)
            copy = copy ? copy : dynamic_cast<HighImage*>(*after.at(i));
    }
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, sweep);
    EXPECT_EQ(copy->fpos, second);
    EXPECT_EQ(copy->currentElementIndex(), 1);
    EXPECT_EQ(static_cast<const std::uint16_t*>(copy->frameData(2, 0, 0, 0))[5], 200 + 5 + 2);
    const kv::host::Rect a = sweep->window()->frame(), b = copy->window()->frame();
    EXPECT_DOUBLE_EQ(b.x, a.x + 20);
    EXPECT_DOUBLE_EQ(b.y, a.y - 20);  // frames count y upward: 20 points lower

    sweep->releaseData();
    EXPECT_EQ(sweep->handleMessage(&query), 256);  // not without data
}
