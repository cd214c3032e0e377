// A figure as PDF, read with poppler's own tools: a layout of an image, two
// plots taken from plot views and a caption, exported, saved, reopened and
// written as a lab note. The plots stay lines and text, the image keeps its
// pixels without loss, every picture keeps its shape, the caption its words.
#include <gtest/gtest.h>

#include <QApplication>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Pref.h"
#include "layout/LayoutHostNS.h"
#include "layout/LayoutWindowController.h"
#include "layout/tests/layoutTesting.h"
#include "platform/fileIO.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "platform/url.h"
#include "plot/graph/GraphViewNS.h"
#include "plot/graph/plotXY.h"

namespace fs = std::filesystem;

namespace {

// A plot view of a damped wave, at the size of a plot window's view.
struct PlotView {
    GraphViewNS view;
    heapT<double> values;
    PlotView(int w, int h, double period) : values(200, false)
    {
        graph::Graph& g = *view.graph();
        for (int i = 0; i < 200; ++i)
            values.data()[i] = 40 * std::sin(i / period) * std::exp(-i / 150.0);
        static_cast<graph::PlotY<double>*>(g.plots.at(0))->appendSeries(&values);
        g.yaxes.at(0)->label.text = "dF/F";
        graph::Axis::setDispRange(g.xaxes.at(0), 0, 200);
        graph::Axis::setDispRange(g.yaxes.at(0), -40, 40);
        view.resize(w, h);
    }
    // The picture the plot window hands the layout.
    LayoutImage picture() { return kv::qt::QtView::of(&view)->makeImage(); }
};

LayoutImage micrograph(int w, int h)
{
    QImage q(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            q.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, (x * y) % 256));
    return layoutImageFromQImage(q, w, h);
}

std::string pdftotext(const std::string& pdf)
{
    std::string t = kdtest::commandOutput("pdftotext -raw '" + pdf + "' - 2>/dev/null");
    std::replace(t.begin(), t.end(), '\n', ' ');
    return t;
}

struct Box {
    double x0, y0, x1, y1;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
};

// Where each picture (image or form) drawn straight on the pages lands: the
// unit square an image fills, or a form's box through its matrix, through the
// transform in force at its Do.
std::vector<Box> placedPictures(const std::string& pdf)
{
    struct Placements : QPDFObjectHandle::ParserCallbacks {
        using QPDFObjectHandle::ParserCallbacks::handleObject;
        QPDFObjectHandle xobjects;
        std::vector<QPDFObjectHandle::Matrix> stack{QPDFObjectHandle::Matrix(1, 0, 0, 1, 0, 0)};
        std::vector<double> numbers;
        std::string name;
        std::vector<Box> boxes;
        static QPDFObjectHandle::Matrix times(const QPDFObjectHandle::Matrix& m, const QPDFObjectHandle::Matrix& n)
        {
            // m applied first, then n.
            return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d, m.c * n.a + m.d * n.c,
                    m.c * n.b + m.d * n.d, m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
        }
        void handleObject(QPDFObjectHandle o) override
        {
            if (o.isNumber()) {
                numbers.push_back(o.getNumericValue());
                return;
            }
            if (o.isName()) {
                name = o.getName();
                return;
            }
            if (!o.isOperator()) {
                numbers.clear();
                return;
            }
            const std::string op = o.getOperatorValue();
            if (op == "q")
                stack.push_back(stack.back());
            else if (op == "Q" && stack.size() > 1)
                stack.pop_back();
            else if (op == "cm" && numbers.size() == 6)
                stack.back() = times({numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]},
                                     stack.back());
            else if (op == "Do") {
                QPDFObjectHandle x = xobjects.getKey(name);
                QPDFObjectHandle::Matrix m = stack.back();
                Box unit{0, 0, 1, 1};
                if (x.isStream() && x.getDict().getKey("/Subtype").isNameAndEquals("/Form")) {
                    const QPDFObjectHandle::Rectangle b = x.getDict().getKey("/BBox").getArrayAsRectangle();
                    unit = {b.llx, b.lly, b.urx, b.ury};
                    if (x.getDict().getKey("/Matrix").isMatrix())
                        m = times(x.getDict().getKey("/Matrix").getArrayAsMatrix(), m);
                }
                Box out{1e300, 1e300, -1e300, -1e300};
                for (double px : {unit.x0, unit.x1})
                    for (double py : {unit.y0, unit.y1}) {
                        const double X = m.a * px + m.c * py + m.e, Y = m.b * px + m.d * py + m.f;
                        out = {std::min(out.x0, X), std::min(out.y0, Y), std::max(out.x1, X), std::max(out.y1, Y)};
                    }
                boxes.push_back(out);
            }
            numbers.clear();
        }
        void handleEOF() override {}
    };
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(pdf.c_str());
    Placements p;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(q).getAllPages()) {
        p.xobjects = page.getObjectHandle().getKey("/Resources").getKey("/XObject");
        p.stack = {QPDFObjectHandle::Matrix(1, 0, 0, 1, 0, 0)};
        page.parseContents(&p);
    }
    return p.boxes;
}

struct Expected {
    std::vector<std::string> tickLabels;
    std::string caption;
    int imageWidth = 0, imageHeight = 0;
    std::vector<double> aspects; // width / height of each picture
};

// Everything a figure's PDF must show, read by poppler's tools and qpdf.
void expectFigure(const std::string& pdf, const Expected& e, const char* what)
{
    SCOPED_TRACE(what);
    ASSERT_TRUE(fs::is_regular_file(pdf));
    // The one raster picture is the image element's, at its pixel size, without loss.
    const std::vector<std::vector<std::string>> rows = imageRows(pdf);
    ASSERT_EQ(rows.size(), 1u) << kdtest::commandOutput("pdfimages -list '" + pdf + "'");
    ASSERT_GE(rows[0].size(), 9u);
    EXPECT_EQ(rows[0][2], "image");
    EXPECT_EQ(rows[0][3], std::to_string(e.imageWidth));
    EXPECT_EQ(rows[0][4], std::to_string(e.imageHeight));
    EXPECT_NE(rows[0][8], "jpeg");
    EXPECT_NE(rows[0][8], "jpx");
    // The plots' labels and the caption are text.
    const std::string text = pdftotext(pdf);
    for (const std::string& label : e.tickLabels)
        EXPECT_NE(text.find(label), std::string::npos) << label << " in: " << text;
    EXPECT_NE(text.find(e.caption), std::string::npos) << text;
    // Each picture sits in a box of its own shape.
    const std::vector<Box> boxes = placedPictures(pdf);
    ASSERT_EQ(boxes.size(), e.aspects.size());
    std::vector<double> left = e.aspects;
    for (const Box& b : boxes) {
        ASSERT_GT(b.height(), 1);
        const auto match = std::find_if(left.begin(), left.end(),
                                        [&](double a) { return std::abs(b.width() - b.height() * a) <= 1; });
        ASSERT_NE(match, left.end()) << b.width() << " x " << b.height();
        left.erase(match);
    }
}

class LayoutPdf : public kdtest::TempFolderTest {
protected:
    PrefStore store;
    void SetUp() override
    {
        kv::qt::testing::host();
        PrefStore::setCurrent(&store);
        Pref("GraphViewNS_defaultFont").setValue(graph::fontValue(kv::Font{"DejaVu Sans", 10, false, false}));
        LayoutController::setIsAppendHorizontal(true);
        LayoutController::setSpacing(vec2<double>(20, 20));
    }
    void TearDown() override { PrefStore::setCurrent(nullptr); }
};

} // namespace

TEST_F(LayoutPdf, PlotsStayVectorImagesLosslessEveryPictureKeepsItsShapeAndTheCaptionItsWords)
{
    PlotView plot1(372, 102, 9), plot2(300, 150, 17);
    const LayoutImage p1 = plot1.picture(), p2 = plot2.picture();
    ASSERT_TRUE(p1 && p1->hasPdf());
    ASSERT_TRUE(p2 && p2->hasPdf());
    Expected e;
    // The tick labels are those the plot views write into their own PDF.
    for (const LayoutImage& p : {p1, p2}) {
        const std::string own = path("own.pdf");
        ASSERT_EQ(kv::writeFileAtomically(own, p->pdf->data(), p->pdf->size()), 0);
        for (const std::string& w : wordsOf(pdftotext(own)))
            e.tickLabels.push_back(w);
    }
    ASSERT_GE(e.tickLabels.size(), 6u);
    e.imageWidth = 160;
    e.imageHeight = 128;
    e.aspects = {160.0 / 128, 372.0 / 102, 300.0 / 150};
    e.caption = "Figure 1: calcium wave in timelapse_ij, ROI 1 and ROI 2";

    KVLayoutFile* w = newLayout();
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->window(), nullptr);
    EXPECT_EQ(w->window()->title(), "untitled");
    LayoutController& d = *w->document;
    // As "append to Layout" adds them: each element takes its picture's size.
    LayoutElementRef image =
        d.addImage(micrograph(160, 128), nullptr, "", true, kv::fileUrl("/data/timelapse_ij.tif"), 0, "timelapse_ij", false);
    LayoutElementRef plotA = d.addImage(p1, nullptr, "", true, std::nullopt, 0, "", false);
    LayoutElementRef plotB = d.addImage(p2, nullptr, "", true, std::nullopt, 0, "", false);
    for (const auto& [el, size] : {std::pair{image, kv::CanvasSize{160, 128}}, std::pair{plotA, kv::CanvasSize{372, 102}},
                                   std::pair{plotB, kv::CanvasSize{300, 150}}}) {
        EXPECT_NEAR(el->destRect.width, size.width * 0.37, 1e-9);
        EXPECT_NEAR(el->destRect.height, size.height * 0.37, 1e-9);
    }
    // A caption of the default size grows to hold its words.
    const kv::AttributedString caption(e.caption, {kv::Font{"DejaVu Sans", 12, false, false}, kv::Color::black()});
    LayoutElementRef text = d.addText(nullptr, &caption, {40, 600}, nullptr);
    const kv::CanvasSize need = measureLayoutText(caption, text->destRect.width);
    EXPECT_GE(text->destRect.height + 0.01, need.height);
    EXPECT_GT(text->destRect.height, 14);

    auto* controller = LayoutWindowController::of(w);
    ASSERT_NE(controller, nullptr);
    const std::string first = path("first.pdf");
    ASSERT_EQ(controller->printToPdf(first), 0);
    expectFigure(first, e, "exported");

    // The package keeps the plots as PDF of lines and text; its folder follows the umask.
    const mode_t mask = ::umask(027);
    const std::string pkg = path("fig1.layout");
    ASSERT_EQ(d.save(pkg, false, true), 0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(pkg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(w->window()->title(), "fig1.layout");
    for (const LayoutElementRef& p : {plotA, plotB}) {
        const std::string stored = pkg + "/" + static_cast<LayoutElementFile*>(p.get())->filenameInPackage;
        EXPECT_EQ(kv::pathExtensionOf(stored), "pdf");
        EXPECT_TRUE(imageRows(stored).empty()) << stored;
        EXPECT_FALSE(wordsOf(pdftotext(stored)).empty()) << stored;
    }
    w->requestClose();
    kv::qt::testing::pumpEvents(20);

    // Closed and opened again: the same figure.
    ASSERT_EQ(openLayoutFileWindow(pkg), 0);
    LayoutWindowT* reopened = frontLayoutWindow();
    ASSERT_NE(reopened, nullptr);
    ASSERT_EQ(reopened->document->elements.size(), 4u);
    const std::string second = path("second.pdf");
    ASSERT_EQ(LayoutWindowController::of(reopened)->printToPdf(second), 0);
    expectFigure(second, e, "reopened");

    // Saved as a lab note: its PDF beside the package shows the same.
    const std::string note = path("day1.labnote");
    ASSERT_EQ(reopened->document->save(note, true, true), 0);
    expectFigure(path("day1.pdf"), e, "lab note");
    reopened->document->isDirty = false;
    reopened->requestClose();
}
