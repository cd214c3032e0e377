// A sequence plot's time courses in R: the commands and their failures through
// a recording channel, and the vectors and the plot text read by the real R
// (skipped when R is not installed).
#include <gtest/gtest.h>

#include "bridges/Rscript.h"
#include "foundation/messageT.h"
#include "platform/fileIO.h"
#include "platform/programLauncher.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "plot/graph/igorExport.h"
#include "seqplot/SeqPlots.h"

namespace {

// Five frames half a second apart, two ROIs.
struct RPlot {
    std::unique_ptr<SeqImage> seq;
    RawPlotCommon* plot = nullptr;
    RPlot()
    {
        installSeqPlots();
        seq = std::make_unique<SeqImage>();
        EXPECT_EQ(seq->setupFormat({1, 1}, 2, 8, 8, 1, 5, 1), 0);
        seq->fixedInterval = 500;
        seq->rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 2)));
        seq->rois().plist.appendCopy(new Roi(rectT<double>(4, 4, 2, 2)));
        plot = dynamic_cast<RawPlotCommon*>(seq->raw1Plot.get());
        EXPECT_EQ(plot->allocateValues(true), 0);
        for (int f = 0; f < 5; ++f) {
            plot->setStoredValue(0, f, 0, float(f) * 1.5f);
            plot->setStoredValue(1, f, 0, float(10 - f * f));
        }
        seq->timeCoursesPending = 0;
        seq->timeWindowStart = 0;
        seq->timeWindowEnd = 2;
        plot->setDisplayedYRange(-20, 20);
    }
    std::string base() const { return graph::legalRName(plot->title()); }
};

// Records the commands; the first command starting with failAt fails with 266.
struct RRecorder : rbridge::Channel {
    std::vector<std::string> commands;
    std::string failAt;
    int run(const std::string& c) override
    {
        commands.push_back(c);
        if (!failAt.empty() && c.rfind(failAt, 0) == 0) {
            failAt.clear();
            return 266;
        }
        return 0;
    }
    std::size_t count(const std::string& prefix) const
    {
        return std::size_t(std::count_if(commands.begin(), commands.end(),
                                         [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
};

struct ChannelScope {
    explicit ChannelScope(rbridge::Channel* c) { rbridge::setChannel(c); }
    ~ChannelScope() { rbridge::setChannel(nullptr); }
};

} // namespace

TEST(SeqPlotR, CommandsAndEveryFailureIsTheAnswer)
{
    RPlot p;
    RRecorder rec;
    ChannelScope scope(&rec);
    p.seq->plotTimeUnit = -1;  // msec: the lapse and the x range in milliseconds
    p.seq->plotDisplay.showMean = p.seq->plotDisplay.showStdev = true;
    messageT m{msgExportToR};
    ASSERT_EQ(p.plot->message(&m), 0);
    const std::string B = p.base();
    EXPECT_EQ(rec.commands.front(),
              "plot(0,0,type=\"n\", ylim = c(-20.000000, 20.000000), xlim=c(0.000000,2000.000000),xlab=\"\",ylab=\"\")");
    EXPECT_EQ(rec.count(B + "_lapse = readBin("), 1u);
    EXPECT_EQ(rec.count(B + "_1 = readBin("), 1u);
    EXPECT_EQ(rec.count(B + "_2 = readBin("), 1u);
    EXPECT_EQ(rec.count("lines(" + B + "_lapse," + B + "_1,col=rgb("), 1u);
    EXPECT_EQ(rec.count("points(" + B + "_lapse," + B + "_mean,cex=1,pch=1,col=rgb(0.00,0.00,0.00,1.00))"), 1u);
    EXPECT_EQ(rec.count("arrows(" + B + "_lapse," + B + "_mean-" + B + "_std," + B + "_lapse," + B + "_mean+" + B +
                        "_std, length=0,col="),
              1u);

    // A failed set-up, lapse vector, drawing or mean is reported; the export goes on.
    for (const std::string& step : {std::string("plot("), B + "_lapse = readBin(", std::string("lines("),
                                    B + "_mean = readBin(", std::string("arrows(")}) {
        rec.commands.clear();
        rec.failAt = step;
        EXPECT_EQ(p.plot->exportToR(), 266) << step;
        EXPECT_EQ(rec.count("arrows("), 1u) << step;
    }
    // A trace that cannot be sent still gets its drawing command; nothing follows.
    rec.commands.clear();
    rec.failAt = B + "_1 = readBin(";
    EXPECT_EQ(p.plot->exportToR(), 266);
    EXPECT_EQ(rec.count("lines("), 1u);
    EXPECT_EQ(rec.count(B + "_2"), 0u);
    EXPECT_EQ(rec.count("points("), 0u);
}

TEST(SeqPlotR, TheVectorsAndThePlotTextReachR)
{
    if (!kv::findProgram("R"))
        GTEST_SKIP() << "R is not installed";
    RPlot p;
    rbridge::RProcess r;
    ChannelScope scope(&r);
    p.seq->plotTimeUnit = -1;
    p.seq->plotDisplay.showMean = p.seq->plotDisplay.showStdev = true;
    ASSERT_EQ(p.plot->exportToR(), 0) << lastErrorMessage();
    const std::string B = p.base();
    auto check = [&](const std::string& condition) {
        EXPECT_EQ(r.run("stopifnot(" + condition + ")"), 0) << condition << ": " << lastErrorMessage();
    };
    check("isTRUE(all.equal(" + B + "_lapse, c(0, 500, 1000, 1500, 2000)))");
    check("isTRUE(all.equal(" + B + "_1, c(0, 1.5, 3, 4.5, 6)))");
    check("isTRUE(all.equal(" + B + "_2, c(10, 9, 6, 1, -6)))");
    // R's own mean and population deviation of the two traces.
    check("isTRUE(all.equal(" + B + "_mean, (" + B + "_1 + " + B + "_2) / 2, tolerance = 1e-6))");
    check("isTRUE(all.equal(" + B + "_std, abs(" + B + "_1 - " + B + "_2) / 2, tolerance = 1e-6))");

    // The plot text read by R as a table gives the same columns.
    kdtest::TempFolder temp;
    const std::string text = p.plot->plotText(true, false);
    ASSERT_EQ(kv::writeFileAtomically(temp.path("plot.txt"), reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size()),
              0);
    ASSERT_EQ(r.run("pt <- read.delim(" + rbridge::rString(temp.path("plot.txt")) + ", check.names = FALSE)"), 0)
        << lastErrorMessage();
    check("identical(names(pt)[1], 'lapse [msec]')");
    check("isTRUE(all.equal(pt[[1]], " + B + "_lapse))");
    check("isTRUE(all.equal(pt[[2]], " + B + "_1))");
    check("isTRUE(all.equal(pt[[3]], " + B + "_2))");
    check("isTRUE(all.equal(pt[[4]], " + B + "_mean, tolerance = 1e-6))");
    check("isTRUE(all.equal(pt[[5]], " + B + "_std, tolerance = 1e-6))");
}
