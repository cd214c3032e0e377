// The XY plot's exports: the Igor Pro waves and commands (through a recording
// channel), the text of its series, the R names, and the R export run against
// the real R when it is installed.
#include <gtest/gtest.h>

#include <filesystem>

#include "bridges/Rscript.h"
#include "platform/programLauncher.h"
#include "platform/status.h"
#include "plot/graph/graph.h"
#include "plot/graph/igorExport.h"
#include "plot/graph/plotXY.h"

namespace {

// Plays Igor Pro's part: it keeps what it is sent, in two separate lists, so the order of a wave
// load relative to a command is not recorded.
struct Recorder : igor::CommandChannel {
    std::vector<std::string> commands;
    std::vector<igor::Wave> waves;
    int failLoadOf = -1;  // the wave load that fails, counted from 0
    bool available() const override { return true; }
    int doScript(const std::string& c) override
    {
        commands.push_back(c);
        return 0;
    }
    int loadWave(const igor::Wave& w, bool) override
    {
        // A refused load is not stored, so the count stays where it is and later loads fail as
        // well until waves is cleared. The default -1 matches no count.
        if (int(waves.size()) == failLoadOf)
            return 256;
        waves.push_back(w);
        return 0;
    }
    std::vector<std::string> waveNames() const
    {
        std::vector<std::string> n;
        for (const igor::Wave& w : waves)
            n.push_back(w.name);
        return n;
    }
};

// Takes the channel away again even when an ASSERT leaves the test early. Declare it after the
// Recorder, so that it is destroyed first and the channel never points to a dead object.
struct IgorScope {
    explicit IgorScope(igor::CommandChannel* c) { igor::setChannel(c); }
    ~IgorScope() { igor::setChannel(nullptr); }
};

// Builds a series of any element type from plain numbers. Each value is converted from double, so
// it must fit T.
template <class T>
heapT<T> heapOf(std::initializer_list<double> v)
{
    heapT<T> h(std::int64_t(v.size()), false);
    std::int64_t i = 0;
    for (double e : v)
        h.data()[i++] = T(e);
    return h;
}

// Sets the axis mapping by hand, as these graphs have no host to lay them out: one pixel is 10 /
// 100 = 0.1 in x and 5 / 100 = 0.05 in y.
void mapAxes(graph::Plot& p)
{
    p.xAxis->dispStart = 0, p.xAxis->dispWidth = 10, p.xAxis->pixelPosition = 0, p.xAxis->pixelLength = 100;
    p.yAxis->dispStart = 0, p.yAxis->dispWidth = 5, p.yAxis->pixelPosition = 0, p.yAxis->pixelLength = 100;
}

} // namespace

TEST(PlotExport, IgorWaveNamesPrefixesAndStyle)
{
    Recorder rec;
    IgorScope scope(&rec);
    graph::Graph g(nullptr);
    auto& p1 = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    const heapT<double> v = heapOf<double>({1, 2, 3});
    // The third argument has the plot take its data limits from the series, which the full-scale
    // check below needs. The edge-case test leaves it out and gets no full scale.
    p1.appendSeries(&v, nullptr, true);
    p1.drawMode = 1;
    p1.xAxis->location = 0.5;
    p1.xAxis->dispStart = 0;
    p1.yAxis->dispStart = 0.25;
    auto* p2 = g.addPlot(new graph::PlotXY<unsigned short, unsigned short>(&g));
    const heapT<unsigned short> u = heapOf<unsigned short>({1, 65535});
    const heapT<unsigned short> ux = heapOf<unsigned short>({0, 1});
    p2->appendSeries(&u, &ux);
    // Given no x of its own, this series is drawn against the first one's x array, yet that array
    // is sent again under a name of its own, p2xxwv2.
    p2->appendSeries(&u);
    p2->yWaveNames = {"ch"};
    ASSERT_EQ(igor::exportGraphToIgor(g, "g"), 0) << lastErrorMessage();
    // A name is built from the plot prefix, y or x, the wave name and the series number, counted
    // from 1: p2 + y + ch + 1. Without a list the wave name is ywv or xwv, and the first plot has
    // no prefix, which gives yywv1.
    EXPECT_EQ(rec.waveNames(), (std::vector<std::string>{"yywv1", "p2ych1", "p2xxwv1", "p2ych2", "p2xxwv2"}));
    const igor::Wave& w = rec.waves[0];
    EXPECT_EQ(w.numberType, igor::kFloat64);
    EXPECT_EQ(w.points, 3);
    EXPECT_TRUE(w.fullScale);  // data limits 1 .. 3
    EXPECT_EQ(w.fullScaleMax, 3);
    // Unsigned data travels under the signed type of the same size. The Redimension /W/U that
    // follows makes the wave unsigned; without it 65535 would read as -1.
    EXPECT_EQ(rec.waves[1].numberType, igor::kInt16);
    std::vector<std::string> c(rec.commands.begin() + 2, rec.commands.end());  // after Silent 2 and the folder
    ASSERT_GE(c.size(), 8u);
    // The left axis runs from 0.25 to 0.25 here, its width being 0, so the bottom axis crosses it
    // at 0.25 whatever its location.
    EXPECT_EQ(c[0], "Display/L=left/B=bottom yywv1; ModifyGraph rgb=(0,0,0,65535),lsize=1.000000,mode(yywv1)=2,"
                    "axisEnab(left)={0.000000,1.000000},axisEnab(bottom)={0.000000,1.000000},"
                    "freePos(bottom)={0.250000,left}");
    EXPECT_EQ(c[1], "SetAxis bottom 0.000000,0.000000; SetAxis left 0.250000,0.250000");
    EXPECT_EQ(c[2], "Redimension /W/U p2ych1");
    EXPECT_EQ(c[3], "Redimension /W/U p2xxwv1");
    EXPECT_EQ(c[4].rfind("AppendToGraph/L=left/B=bottom p2ych1 vs p2xxwv1; ModifyGraph rgb(p2ych1)=", 0), 0u) << c[4];
    EXPECT_NE(c[4].find(",freePos(bottom)={0.250000,left}"), std::string::npos);
    EXPECT_EQ(c[5], "Redimension /W/U p2ych2");
    EXPECT_EQ(c[6], "Redimension /W/U p2xxwv2");  // series 1 uses x array 0
    EXPECT_EQ(c[7].rfind("AppendToGraph/L=left/B=bottom p2ych2 vs p2xxwv2; ModifyGraph rgb(p2ych2)=", 0), 0u) << c[7];
    EXPECT_EQ(c[7].find("axisEnab"), std::string::npos);  // only the first series sets the axes
}

TEST(PlotExport, IgorEdgeCases)
{
    Recorder rec;
    IgorScope scope(&rec);
    graph::Graph g(nullptr);
    auto& p = *static_cast<graph::PlotY<float>*>(g.addPlot(new graph::PlotY<float>(&g)));
    g.plots.plist.removeAt(0);  // the default plot goes; this one is plot 0
    int counter = 0;
    // no series: only the axes are set
    EXPECT_EQ(p.exportToIgor(0, counter), 0);
    ASSERT_EQ(rec.commands.size(), 1u);
    EXPECT_EQ(rec.commands[0].rfind("SetAxis bottom", 0), 0u);
    // an empty series stops the export with 256, without the final SetAxis
    rec.commands.clear();
    const heapT<float> v = heapOf<float>({1, 2});
    p.appendSeries(&v);
    // Adds a series without values behind a good one, so that the export gets through series 0 and
    // stops at series 1.
    p.seriesValues.addNew();
    EXPECT_EQ(p.exportToIgor(0, counter), 256);
    // The counter goes up once for each series that was exported, so it stands at 1 although the
    // call failed.
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(rec.commands.size(), 1u);  // the Display of series 0
    // data limits both 0: no full scale; x at location 0 gives freePos(bottom)=0
    EXPECT_FALSE(rec.waves[0].fullScale);
    EXPECT_NE(rec.commands[0].find(",freePos(bottom)=0"), std::string::npos) << rec.commands[0];
    // a failed load ends the export with its status, uncounted
    rec.waves.clear();
    // waves was just emptied, so load 0 is the very next one, that of series 0.
    rec.failLoadOf = 0;
    counter = 0;
    EXPECT_EQ(p.exportToIgor(0, counter), 256);
    EXPECT_EQ(counter, 0);
    // without Igor Pro the export reports it
    igor::setChannel(nullptr);
    EXPECT_EQ(p.exportToIgor(0, counter), 266);
    EXPECT_EQ(lastErrorMessage(), "Igor Pro is not found in this computer.");
}

TEST(PlotExport, FittedCurvesStayInsideTheAxis)
{
    Recorder rec;
    IgorScope scope(&rec);
    graph::Graph g(nullptr);
    auto& p = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    heapT<double> v(200, false);
    // A decay from 3 towards 1 with a constant of 20, so the fitted curve can be checked at any x.
    for (int k = 0; k < 200; ++k)
        v.data()[k] = 1 + 2 * std::exp(-k / 20.0);
    p.appendSeries(&v);
    mapAxes(p);  // x 0 .. 10 on 100 pixels; the series runs to x = 199, far to the right
    // The whole series is in view while the fit is made. The axis is narrowed again afterwards, so
    // the export must draw a small part of a curve fitted to all 200 points.
    p.xAxis->dispWidth = 200;
    p.fitType = 1;
    p.recalc();
    ASSERT_TRUE(p.hasFit(0));
    p.xAxis->dispWidth = 10;
    int counter = 0;
    ASSERT_EQ(p.exportToIgor(0, counter), 0);
    // ASSERT, because the checks below index waves 1 and 2's neighbours directly.
    ASSERT_EQ(rec.waves.size(), 3u);  // the series, the model and its exponential
    EXPECT_EQ(rec.waves[1].name, "yywv1_fit0");
    EXPECT_EQ(rec.waves[1].numberType, igor::kFloat64);
    EXPECT_EQ(rec.waves[1].points, 101);  // pixels 0 .. 100, not 0 .. 1990
    // The curve is sampled once per pixel: 10 units over 100 pixels is a step of 0.1.
    EXPECT_DOUBLE_EQ(rec.waves[1].xStep, 0.1);
    EXPECT_DOUBLE_EQ(rec.waves[1].xOffset, 0);
    const std::vector<double> fit = rec.waves[1].values();
    EXPECT_NEAR(fit[0], 3, 1e-3);
    // Sample 100 lies at x = 10, where the decay is exp(-10 / 20), giving about 2.213.
    EXPECT_NEAR(fit[100], 1 + 2 * std::exp(-0.5), 1e-3);
    // Igor's colour channels run to 65535, so an alpha of 32767 draws the curve at half opacity.
    EXPECT_NE(rec.commands[1].find("AppendToGraph/L=left/B=bottom yywv1_fit0; ModifyGraph rgb(yywv1_fit0)=(0,0,0,32767)"),
              std::string::npos)
        << rec.commands[1];

    // a series wholly left of the axis maps to one pixel; a reversed one gives no curve
    rec.waves.clear();
    p.xAxis->dispStart = 300;
    ASSERT_EQ(p.exportToIgor(0, counter), 0);
    ASSERT_EQ(rec.waves.size(), 3u);
    EXPECT_EQ(rec.waves[1].points, 1);
    rec.waves.clear();
    // With a step of -1 the points run from 0 to -199, and the axis now shows -5 to 5. Part of the
    // series is therefore in view, and the curves are missing because of its direction, not its
    // position. The series' own wave is still sent.
    p.xAxis->dispStart = -5;
    p.xAxis->step = -1;
    ASSERT_EQ(p.exportToIgor(0, counter), 0);
    EXPECT_EQ(rec.waves.size(), 1u);
}

TEST(PlotExport, SeriesText)
{
    graph::Graph g(nullptr);
    auto& p = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    const heapT<double> v = heapOf<double>({1.5, 2});
    p.appendSeries(&v);
    // Without a separator given the values are parted by tabs. Floating-point values get six
    // decimals, and each series is a line of its own.
    EXPECT_EQ(p.dataText(std::nullopt), "1.500000\t2.000000\n");
    graph::PlotXY<short, short> q(&g);
    const heapT<short> s = heapOf<short>({-3, 4}), x = heapOf<short>({0, 1});
    q.appendSeries(&s, &x);
    q.appendSeries(&s);
    // Integers are printed without decimals. The x array comes first and only once, as both series
    // share it.
    EXPECT_EQ(q.dataText(std::string(",")), "0,1\n-3,4\n-3,4\n");
    graph::PlotY<float> empty(&g);
    // No series gives no text at all, not even a line end.
    EXPECT_EQ(empty.dataText(std::nullopt), "");
}

TEST(PlotExport, RNames)
{
    // Each run of legal characters is kept and followed by one underscore, and whatever lies
    // between runs is dropped: "ratio (F/F0)" becomes ratio_, F_ and F0_. A name that would start
    // with a digit, a dot or an underscore gets an a in front. Quotes, brackets and semicolons
    // never survive, so a name cannot end the R statement it is put into.
    const struct {
        const char *in, *out;
    } cases[] = {{"1 abc", "a1_abc_"}, {"", ""},     {"ratio (F/F0)", "ratio_F_F0_"}, {"a.b_c", "a.b_c_"},
                 {"x\"); system(\"rm", "x_system_rm_"}, {"_a", "a_a_"}, {".5x", "a.5x_"}, {"µm", "m_"}};
    for (const auto& c : cases)
        EXPECT_EQ(graph::legalRName(c.in), c.out) << c.in;
}

namespace {

// Answers 0 to everything but a command that begins with "plot(", which gets failPlot, so a test
// can fail that single step.
struct RRecorder : rbridge::Channel {
    std::vector<std::string> commands;
    int run(const std::string& c) override
    {
        commands.push_back(c);
        return c.rfind("plot(", 0) == 0 ? failPlot : 0;
    }
    int failPlot = 0;
};

} // namespace

TEST(PlotExport, RCommands)
{
    RRecorder rec;
    rbridge::setChannel(&rec);
    graph::Graph g(nullptr);
    auto& p = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    mapAxes(p);
    const heapT<double> v = heapOf<double>({1, 2});
    p.appendSeries(&v);
    p.seriesColors = {kv::Color::rgb(1, 0, 0)};
    ASSERT_EQ(p.exportToR("g", false), 0);
    // The order is par, an empty frame with the axis ranges, the transfer of the values, the
    // transfer of the x positions, and the line. The x positions are sent although the plot has
    // none of its own, as R needs both.
    ASSERT_EQ(rec.commands.size(), 9u);
    EXPECT_EQ(rec.commands[0], "par(new = TRUE)");
    EXPECT_EQ(rec.commands[1],
              "plot(0,0,type=\"n\",xlim=c(0.000000,10.000000),ylim=c(0.000000,5.000000),xlab=\"\",ylab=\"\")");
    EXPECT_EQ(rec.commands[2].rfind("to.read = file(\"", 0), 0u);
    // A lone series is named plain g, though its x array is g_1_x. With two series the names are
    // g_1 and g_2, as the test against the real R shows.
    EXPECT_EQ(rec.commands[3], "g = readBin(to.read, double(), n=2)");
    EXPECT_EQ(rec.commands[6], "g_1_x = readBin(to.read, double(), n=2)");
    EXPECT_EQ(rec.commands[8], "lines(g_1_x, g,col=rgb(1.00,0.00,0.00,1.00))");
    // a failing plot command is the export's answer
    rec.commands.clear();
    rec.failPlot = 266;
    // With true as the second argument no par(new = TRUE) goes first, so the plot command is the
    // first one sent, and its failure must keep the data from following.
    EXPECT_EQ(p.exportToR("g", true), 266);
    EXPECT_EQ(rec.commands.size(), 1u);
    rbridge::setChannel(nullptr);
}

namespace {

// Notes the size of every data file R is told to open.
struct RFileSizes : RRecorder {
    // The size is taken while the open command is being run, when the file has to exist for R to
    // read it; the test does not rely on it staying there afterwards.
    std::vector<std::uintmax_t> sizes;
    int run(const std::string& c) override
    {
        // The path is the text between this prefix and the next double quote.
        const std::string open = "to.read = file(\"";
        if (c.rfind(open, 0) == 0)
            sizes.push_back(std::filesystem::file_size(c.substr(open.size(), c.find('"', open.size()) - open.size())));
        return RRecorder::run(c);
    }
};

// Exports one series of element type T and returns the command that reads its values, with the
// size of the file behind it.
template <class T>
std::pair<std::string, std::uintmax_t> firstTransfer()
{
    RFileSizes rec;
    rbridge::setChannel(&rec);
    graph::Graph g(nullptr);
    auto* p = g.addPlot(new graph::PlotXY<T, T>(&g));
    // T(-1) is 255 as unsigned char and 65535 as unsigned short, values that R would read as -1
    // without signed=FALSE.
    const heapT<T> v = heapOf<T>({T(1), T(-1), T(100)});
    p->appendSeries(&v);
    EXPECT_EQ(p->exportToR("g", true), 0);
    rbridge::setChannel(nullptr);
    // An empty pair fails the caller's comparison instead of indexing past the end. Command 2 is
    // the read, after plot and the file opening, as no par is sent here.
    if (rec.commands.size() < 3 || rec.sizes.empty())
        return {};
    return {rec.commands[2], rec.sizes[0]};
}

} // namespace

template <class T>
std::pair<igor::NumberType, std::vector<std::string>> pixelTypeWave()
{
    Recorder rec;
    IgorScope scope(&rec);
    graph::Graph g(nullptr);
    // With the default plot gone, the new one is the first, so its wave is yywv1 without the p2
    // prefix.
    g.plots.clear();
    auto* p = g.addPlot(new graph::PlotXY<T, T>(&g));
    const heapT<T> v = heapOf<T>({1, 2, 3});
    p->appendSeries(&v);
    EXPECT_EQ(igor::exportGraphToIgor(g, "g"), 0);
    std::vector<std::string> redimensions;
    for (const std::string& c : rec.commands)
        if (c.rfind("Redimension", 0) == 0)
            redimensions.push_back(c);
    // If no wave arrived the answer is kNone, which matches none of the expected types.
    return {igor::NumberType(rec.waves.empty() ? igor::kNone : rec.waves[0].numberType), redimensions};
}

TEST(PlotExport, PixelTypeSeriesGoToIgorInTheirOwnNumberType)
{
    using W = std::pair<igor::NumberType, std::vector<std::string>>;
    using names = std::vector<std::string>;
    // Only the unsigned types need a Redimension; the signed and floating types arrive as they
    // are.
    EXPECT_EQ(pixelTypeWave<unsigned char>(), W(igor::kInt8, names{"Redimension /B/U yywv1"}));
    EXPECT_EQ(pixelTypeWave<signed char>(), W(igor::kInt8, names{}));
    EXPECT_EQ(pixelTypeWave<unsigned short>(), W(igor::kInt16, names{"Redimension /W/U yywv1"}));
    EXPECT_EQ(pixelTypeWave<short>(), W(igor::kInt16, names{}));
    EXPECT_EQ(pixelTypeWave<int>(), W(igor::kInt32, names{}));
    EXPECT_EQ(pixelTypeWave<float>(), W(igor::kFloat32, names{}));
}

TEST(PlotExport, PixelTypeSeriesGoToRInTheirOwnSize)
{
    using R = std::pair<std::string, std::uintmax_t>;
    // The file size is the proof of the element size: three values take 3, 6 or 12 bytes at 1, 2
    // or 4 bytes each.
    EXPECT_EQ(firstTransfer<unsigned char>(), R("g = readBin(to.read, integer(), n=3, size=1, signed=FALSE)", 3));
    EXPECT_EQ(firstTransfer<signed char>(), R("g = readBin(to.read, integer(), n=3, size=1, signed=TRUE)", 3));
    EXPECT_EQ(firstTransfer<unsigned short>(), R("g = readBin(to.read, integer(), n=3, size=2, signed=FALSE)", 6));
    EXPECT_EQ(firstTransfer<short>(), R("g = readBin(to.read, integer(), n=3, size=2, signed=TRUE)", 6));
    EXPECT_EQ(firstTransfer<int>(), R("g = readBin(to.read, integer(), n=3, size=4, signed=TRUE)", 12));
    // Floats are widened first: 3 values in 24 bytes are 8 bytes each, which is what double()
    // reads.
    EXPECT_EQ(firstTransfer<float>(), R("g = readBin(to.read, double(), n=3)", 24));
}

TEST(PlotExport, RealRDrawsTheSeries)
{
    if (!kv::findProgram("R"))
        GTEST_SKIP() << "R is not installed";
    rbridge::RProcess r;
    rbridge::setChannel(&r);
    graph::Graph g(nullptr);
    auto& p = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    mapAxes(p);
    const heapT<double> a = heapOf<double>({1, 2, 3}), b = heapOf<double>({4, 5});
    p.appendSeries(&a);
    p.appendSeries(&b);
    p.drawMode = 1;
    ASSERT_EQ(p.exportToR("g", true), 0) << lastErrorMessage();
    // Reads the variables back from R itself. The series differ in length, 3 and 2, so a wrong n
    // or a mixed-up file would show, and the x positions count from 0.
    ASSERT_EQ(r.run("cat(g_1, '|', g_1_x, '|', g_2, '|', g_2_x, '\\n')"), 0);
    EXPECT_EQ(r.output(), "1 2 3 | 0 1 2 | 4 5 | 0 1 \n");
    rbridge::setChannel(nullptr);
}

TEST(PlotExport, IgorNamesWithoutAndWithNameLists)
{
    Recorder rec;
    IgorScope scope(&rec);
    graph::Graph g(nullptr);
    auto& first = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    const heapT<double> v = heapOf<double>({1, 2});
    first.appendSeries(&v);
    first.appendSeries(&v);
    first.yWaveNames = {"ch"};  // fewer names than series: the first name and the number
    auto* second = g.addPlot(new graph::PlotY<double>(&g));
    second->appendSeries(&v);
    auto* third = g.addPlot(new graph::PlotY<double>(&g));
    third->appendSeries(&v);
    ASSERT_EQ(igor::exportGraphToIgor(g, "g"), 0);
    // The number at the end starts again at 1 in each plot, so it is the prefix that keeps p2yywv1
    // and p3yywv1 apart. The name list of the first plot does not carry over to the others.
    EXPECT_EQ(rec.waveNames(), (std::vector<std::string>{"ych1", "ych2", "p2yywv1", "p3yywv1"}));
}
