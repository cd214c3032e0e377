// The spike-timing tab of a sparse plot's correlation window on the offscreen
// host: choosing the tab switches the window to spike correlation and shows
// the plot's spike-timing units with their correlograms; choosing a pair row
// selects the spike rows of its two points; copy copies the rows; clearing
// the plot's detections empties the tab; the plot goes with its window open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>

#include <set>

#include "foundation/messageT.h"
#include "image/sequence/SeqImage.h"
#include "platform/qt/testing/qtTesting.h"
#include "plot/correlation/CorrelationWindowNS.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlots.h"
#include "seqplot/SparseImagePlot.h"

namespace {

template <class W>
W* taggedChild(QWidget* in, int tag)
{
    for (W* w : in->findChildren<W*>())
        if (w->property("tag").toInt() == tag)
            return w;
    return nullptr;
}

} // namespace

TEST(CorrelationSpikeTab, ShowsThePlotsSpikeTimingUnitsAndSelectsTheSpikeRowsOfAPair)
{
    kv::qt::testing::host();
    kv::qt::testing::NewWindowsClosed closeWhenDone;
    installSeqPlots();
    installSeqPlotWindows();
    auto seq = std::make_unique<SeqImage>();
    const int points = 3, frames = 60;
    ASSERT_EQ(seq->setupFormat({1, 1}, 2, points, 1, 1, frames, 1), 0);
    seq->fixedPixelCount = points;
    ASSERT_EQ(seq->allocateData(), 0);
    seq->setLoaded(true);
    seq->fixedInterval = 10;
    for (int k = 0; k < points; ++k)
        seq->pointList.appendCopy(vec3<unsigned short>{std::uint16_t(5 + k), 7, 0});
    for (int f = 0; f < frames; ++f)
        for (int k = 0; k < points; ++k)
            static_cast<std::uint16_t*>(seq->frameData(f, 0, 0, 0))[k] = std::uint16_t(10 + (f * (k + 1)) % 7);
    auto* plot = dynamic_cast<SparseImagePlot*>(seq->sparsePlot.get());
    ASSERT_NE(plot, nullptr);
    // Every point spikes every 6 frames, point k shifted by k frames.
    for (int k = 0; k < points; ++k) {
        auto d = std::make_unique<EventDetectSeqSpike>();
        d->bindSpike(plot, k, 0);
        for (int f = k + 2; f < frames; f += 6) {
            EventDetect::Unit u;
            u.peakIndex = f;
            d->sets[0].events.push_back(u);
        }
        d->hasResult = true;
        plot->spikeLists[0].push_back(std::move(d));
    }
    ASSERT_EQ(plot->openWindow(true), 0);
    CorrelationWindowNS* w = correlationWindowOf(*plot->correlation);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(plot->correlation->spikeMode);

    // The user picks the spike-timing tab.
    w->tabs->setCurrentIndex(2);
    EXPECT_TRUE(plot->correlation->spikeMode);
    EXPECT_TRUE(plot->isSpikeTimingTabShown());
    auto* outline = taggedChild<QTreeView>(w->spikeTab, 1501);
    ASSERT_NE(outline, nullptr);
    EXPECT_NE(taggedChild<QPushButton>(w->spikeTab, 1611), nullptr);
    QAbstractItemModel* m = outline->model();
    ASSERT_EQ(m->rowCount({}), 6);
    std::set<std::string> names;
    int pair13 = -1;
    for (int r = 0; r < 6; ++r) {
        const std::string n = m->index(r, 0, {}).data().toString().toStdString();
        names.insert(n);
        if (n == "1-3")
            pair13 = r;
    }
    EXPECT_EQ(names, (std::set<std::string>{"1", "2", "3", "1-2", "1-3", "2-3"}));
    ASSERT_GE(pair13, 0);

    // The correlogram column draws the pair's chart: not one colour only.
    w->resize(1200, 700);
    QApplication::processEvents();
    const QImage shot = outline->viewport()->grab().toImage();
    const QRect cell = outline->visualRect(m->index(pair13, 1, {}));
    ASSERT_TRUE(cell.isValid());
    std::set<QRgb> colours;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 1u);

    // Choosing the pair row selects the spike rows of points 1 and 3: only their spikes are drawn.
    outline->selectionModel()->select(m->index(pair13, 0, {}),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(plot->isRoiShown(0, 0));
    EXPECT_FALSE(plot->isRoiShown(1, 0));
    EXPECT_TRUE(plot->isRoiShown(2, 0));

    // Copy in the window copies the rows (a picture of them).
    QApplication::clipboard()->clear();
    messageT query;
    query.code = msgMenuQuery;
    query.param1 = msgCopy;
    EXPECT_EQ(plot->correlation->message(&query), 0);
    messageT copy;
    copy.code = msgCopy;
    EXPECT_EQ(plot->correlation->message(&copy), 0);
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    ASSERT_NE(clip, nullptr);
    EXPECT_FALSE(clip->data(QStringLiteral("application/pdf")).isEmpty());

    // The plot's detections cleared: the tab shows no rows.
    messageT clear;
    clear.code = 31082;
    plot->message(&clear);
    EXPECT_EQ(m->rowCount({}), 0);

    // The plot goes with its window and tab open.
    seq.reset();
    QApplication::processEvents();
}
