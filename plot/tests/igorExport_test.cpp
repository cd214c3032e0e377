// The Igor Pro command texts of graph exports, checked through a recording
// channel, and the answer when no Igor Pro can be reached.
#include <gtest/gtest.h>

#include <vector>

#include "platform/status.h"
#include "plot/graph/graph.h"
#include "plot/graph/igorExport.h"

namespace {

struct Recorder : igor::CommandChannel {
    std::vector<std::string> commands;
    int answer = 0;
    bool available() const override { return true; }
    int doScript(const std::string& c) override
    {
        commands.push_back(c);
        return answer;
    }
};

// A plot whose own export succeeds (or fails) without sending anything.
struct QuietPlot : graph::Plot {
    using graph::Plot::Plot;
    std::int64_t result = 0;
    std::int64_t exportToIgor(int, int&) override { return result; }
    bool isEmpty() const override { return false; }
    void clear() override {}
};

struct ChannelScope {
    explicit ChannelScope(igor::CommandChannel* c) { igor::setChannel(c); }
    ~ChannelScope() { igor::setChannel(nullptr); }
};

} // namespace

TEST(IgorExport, WithoutIgorProEveryExportAnswersNotFound)
{
    graph::Graph g(nullptr);
    EXPECT_EQ(igor::exportGraphToIgor(g, "h"), 266);
    EXPECT_EQ(lastErrorMessage(), "Igor Pro is not found in this computer.");
    EXPECT_EQ(igor::send("Silent 2"), 266);
}

TEST(IgorExport, GraphCommandsNameTheAxesAndQuoteTheLabels)
{
    Recorder rec;
    ChannelScope scope(&rec);
    graph::Graph g(nullptr);  // one x and one y axis
    g.plots.truncate(0);
    graph::Axis* x = g.xaxes.at(0);
    graph::Axis* y = g.yaxes.at(0);
    x->outerSide = true;
    y->outerSide = true;
    x->label.text = "dist \"a\\b\"";  // text from a data file cannot end the string
    y->label.text = "counts";
    auto* p = g.addPlot(new QuietPlot(&g, y, x));
    ASSERT_EQ(igor::exportGraphToIgor(g, "histogram (cells)-1"), 0);
    ASSERT_EQ(rec.commands.size(), 4u);
    EXPECT_EQ(rec.commands[0], "Silent 2");
    const std::string& folder = rec.commands[1];
    EXPECT_EQ(folder.rfind("NewDataFolder /O root:f", 0), 0u) << folder;
    // the name made legal and the folder name cut to the 31 characters Igor takes
    EXPECT_NE(folder.find("_histogram__cell; SetDataFolder root:f"), std::string::npos) << folder;
    EXPECT_EQ(rec.commands[2], "Label bottom \"dist \\\"a\\\\b\\\"\";ModifyGraph lblPosMode(bottom)=4,lblPos(bottom)=40;"
                               "Label left \"counts\";ModifyGraph lblPosMode(left)=4;");
    EXPECT_EQ(rec.commands[3], "Silent 3");

    // a failing plot ends the export at it
    rec.commands.clear();
    p->result = 256;
    graph::Axis* y2 = g.addAxisY(1);
    y2->outerSide = false;
    g.addPlot(new QuietPlot(&g, y2, x));
    EXPECT_EQ(igor::exportGraphToIgor(g, "h", true), 256);
    ASSERT_EQ(rec.commands.size(), 2u);  // loud: no "Silent 2"
    EXPECT_EQ(rec.commands[1], "Silent 3");
    EXPECT_EQ(y->igorAxisName, "l0");  // two y axes: letter and index
}

TEST(IgorExport, NamesAndStringsStayInsideTheirCommand)
{
    const struct {
        const char *in, *name;
    } names[] = {{"cells", "cells"}, {"1st try", "a1st_try"}, {"", "a"}, {"a;Kill/A", "a_Kill_A"},
                 {"µm", "a__m"}};
    for (const auto& n : names)
        EXPECT_EQ(igor::legalName(n.in), n.name) << n.in;
    EXPECT_EQ(igor::legalName(std::string(40, 'x')).size(), 31u);
    EXPECT_EQ(igor::quoted("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
}
