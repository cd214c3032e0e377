// Building a figure in a layout window on the offscreen Qt host: the toolbar
// following the selection and acting on it, the pencil, the line format and
// option dialogs, the enlarged pop-up view, moving by a drag session and
// editing a text's runs in place.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPageLayout>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QTextEdit>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <poppler-qt6.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <typeinfo>

#include <sys/stat.h>

#include "foundation/Pref.h"
#include "foundation/SlideTextEditNS.h"
#include "image/tests/DialogTesting.h"
#include "layout/LayoutHostNS.h"
#include "layout/LayoutWindowController.h"
#include "layout/tests/layoutTesting.h"
#include "platform/alertHost.h"
#include "platform/jobProgress.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtPrintDialog.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;

namespace {

class LayoutEditing : public kdtest::TempFolderTest {
protected:
    PrefStore store;
    LayoutWindowT* window = nullptr;
    LayoutWindowController* c = nullptr;
    LayoutController* doc = nullptr;
    LayoutViewNS* canvas = nullptr;

    void SetUp() override
    {
        dialogtesting::installDialogHosts();
        PrefStore::setCurrent(&store);
        window = new KVLayoutFile;
        ASSERT_TRUE(window->construct());
        window->setVisible(true);
        c = LayoutWindowController::of(window);
        ASSERT_NE(c, nullptr);
        doc = c->layout();
        canvas = c->canvas();
        canvas->window()->resize(700, 700);
        canvas->resize(680, 900);
    }
    void TearDown() override
    {
        layoutColourPanel().pick = nullptr;
        LayoutViewNS::dragSession = nullptr;
        LayoutWindowController::fontPanel = nullptr;
        if (doc)
            doc->isDirty = false;
        if (window)
            window->requestClose();
        PrefStore::setCurrent(nullptr);
    }
    // The export, and every page drawn straight on paper (each element as it
    // is, in its place), read back.
    std::pair<std::unique_ptr<Poppler::Document>, std::unique_ptr<Poppler::Document>> exportedAndStraight()
    {
        // On the paper of the page setup, inside its printable area.
        const QPageLayout& paper = kv::qt::sharedPageLayout();
        const QRectF sheet = paper.fullRect(QPageLayout::Point), area = paper.paintRect(QPageLayout::Point);
        const std::string exported = path("exported.pdf"), straight = path("straight.pdf");
        EXPECT_EQ(canvas->printToPdf(exported), 0);
        {
            kv::QtPdfCanvas c(QString::fromStdString(straight), {sheet.width(), sheet.height()});
            EXPECT_TRUE(c.isValid());
            c.translate(area.left(), area.top());
            canvas->drawPages(c, area.width(), area.height());
            EXPECT_TRUE(c.finish());
        }
        return {Poppler::Document::load(QString::fromStdString(exported)),
                Poppler::Document::load(QString::fromStdString(straight))};
    }
    // The export beside every page drawn straight on paper, each element as it
    // is: the pages that show something (more than a few pixels), and each
    // page as the straight one within a few pixels.
    int pagesShowing(int pages)
    {
        const auto [a, b] = exportedAndStraight();
        if (!a || !b || a->numPages() != pages || b->numPages() != pages) {
            ADD_FAILURE() << "pages: " << (a ? a->numPages() : -1) << " and " << (b ? b->numPages() : -1);
            return -1;
        }
        int showing = 0;
        for (int n = 0; n < pages; ++n) {
            SCOPED_TRACE(n);
            const QImage got = a->page(n)->renderToImage(36, 36).convertToFormat(QImage::Format_RGB32);
            const QImage want = b->page(n)->renderToImage(36, 36).convertToFormat(QImage::Format_RGB32);
            EXPECT_EQ(got.size(), want.size());
            long dark = 0, differing = 0;
            for (int y = 0; y < std::min(got.height(), want.height()); ++y)
                for (int x = 0; x < std::min(got.width(), want.width()); ++x) {
                    dark += qGray(got.pixel(x, y)) < 200;
                    differing += std::abs(qGray(got.pixel(x, y)) - qGray(want.pixel(x, y))) > 64;
                }
            showing += dark > 200;
            EXPECT_LT(differing, got.width() * got.height() / 500);
        }
        return showing;
    }
    // Draws the canvas as the screen does and lets the toolbar follow.
    void drawn()
    {
        (void)canvas->grab();
        QCoreApplication::processEvents();
    }
    bool shown(const char* id)
    {
        QAction* a = c->toolbarItem(id);
        EXPECT_NE(a, nullptr) << id;
        return a && a->isVisible();
    }
    template <class W>
    W* control(const char* name)
    {
        W* w = c->toolbar()->template findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QPoint at(double x, double y) const { return QPoint(int(x * doc->zoom()), int(y * doc->zoom())); }
};

kv::AttributedString twoRuns()
{
    kv::AttributedString s("Ca2+ ", {kv::Font{"DejaVu Sans", 10, false, false}, kv::Color::black()});
    s.append("wave", {kv::Font{"DejaVu Sans", 12, true, false}, kv::Color{1, 0, 0, 1}});
    return s;
}

} // namespace

TEST_F(LayoutEditing, TheToolbarShowsTheItemsOfTheSelectedKinds)
{
    const kv::CanvasSize size{200, 20};
    LayoutElementRef text = doc->addText(nullptr, nullptr, {40, 40}, &size);
    LayoutElementRef box = doc->addBoxAt({300, 300});
    LayoutElementRef arrow = doc->addRightArrowAt({100, 500});
    LayoutElementRef line = doc->addLineAt({100, 600});
    struct Case {
        std::vector<LayoutElementRef> selection;
        bool textItems, drawItems, arrowSwitch, arrowFields;
    };
    const Case cases[] = {
        {{}, false, false, false, false},
        {{text}, true, false, false, false},
        {{box}, false, true, false, false},
        {{line}, false, true, true, false},
        {{arrow}, false, true, true, true},
        {{text, arrow}, true, true, true, true},
    };
    for (const Case& k : cases) {
        doc->select(k.selection);
        drawn();
        SCOPED_TRACE(k.selection.size());
        EXPECT_EQ(shown("textFrame"), k.textItems);
        EXPECT_EQ(shown("fontSizeStepper"), k.textItems);
        EXPECT_EQ(shown("color"), k.drawItems);
        EXPECT_EQ(shown("lineThickness"), k.drawItems);
        EXPECT_EQ(shown("arrowSw"), k.arrowSwitch);
        EXPECT_EQ(shown("arrowSizeTE"), k.arrowFields);
        EXPECT_EQ(shown("arrowAngleTE"), k.arrowFields);
    }
    // Always there: fonts, the add menu, the pencil and the collection.
    for (const char* id : {"fonts", "add", "pencil", "collection"})
        EXPECT_TRUE(shown(id)) << id;
}

TEST_F(LayoutEditing, ToolbarControlsChangeTheSelectedElements)
{
    const kv::CanvasSize size{200, 30};
    const kv::AttributedString runs = twoRuns();
    auto text = std::dynamic_pointer_cast<LayoutElementText>(doc->addText(nullptr, &runs, {40, 40}, &size));
    auto box = std::dynamic_pointer_cast<LayoutElementDraw>(doc->addBoxAt({300, 300}));
    auto arrow = std::dynamic_pointer_cast<LayoutElementLine>(doc->addRightArrowAt({100, 500}));
    ASSERT_TRUE(text && box && arrow);

    // Two steps of the font-size stepper: 10 and 12 points become 12 and 14.
    doc->select({text});
    drawn();
    control<QToolButton>("fontLarger")->click();
    control<QToolButton>("fontLarger")->click();
    ASSERT_EQ(text->text.runs().size(), 2u);
    EXPECT_EQ(text->text.runs()[0].attributes.font->size, 12);
    EXPECT_EQ(text->text.runs()[1].attributes.font->size, 14);
    control<QCheckBox>("textFrameButton")->setChecked(true);
    EXPECT_TRUE(text->frameSw);
    EXPECT_TRUE(Pref("layoutToolbartextFrame").boolForKey(false)); // new texts get a frame too

    // The colour and the line width of a drawing; the text is not touched.
    doc->select({box, text});
    drawn();
    layoutColourPanel().pick = [](const kv::Color&) { return std::optional<kv::Color>(kv::Color{0, 0.5, 0, 1}); };
    control<QToolButton>("colorWell")->click();
    ASSERT_TRUE(box->color);
    EXPECT_EQ(*box->color, (kv::Color{0, 0.5, 0, 1}));
    control<QDoubleSpinBox>("lineThickness")->setValue(3.5);
    EXPECT_EQ(box->lineWidth, 3.5);
    EXPECT_EQ(text->text.runs()[0].attributes.color, kv::Color::black());

    // The arrow's size, angle and heads.
    doc->select({arrow});
    drawn();
    EXPECT_EQ(control<QDoubleSpinBox>("arrowSizeTE")->value(), arrow->arrowSize); // the toolbar shows the arrow's
    control<QDoubleSpinBox>("arrowSizeTE")->setValue(16);
    control<QDoubleSpinBox>("arrowAngleTE")->setValue(40);
    control<QToolButton>("layoutToolbarArrowBeginingEnd")->click();
    EXPECT_EQ(arrow->arrowSize, 16);
    EXPECT_EQ(arrow->arrowAngleDeg, 40);
    EXPECT_TRUE(arrow->arrowAtStart);
    EXPECT_TRUE(arrow->arrowAtEnd);
    EXPECT_TRUE(doc->isDirty);

    // A font from the font panel goes to the whole text and to new texts.
    doc->select({text});
    LayoutWindowController::fontPanel = [](const kv::Font&) {
        return std::optional<kv::Font>(kv::Font{"DejaVu Serif", 18, false, true});
    };
    c->toolbarItem("fonts")->trigger();
    for (const kv::TextRun& r : text->text.runs())
        EXPECT_EQ(*r.attributes.font, (kv::Font{"DejaVu Serif", 18, false, true}));
    EXPECT_EQ(LayoutElementText::defaultFont().family, "DejaVu Serif");
}

TEST_F(LayoutEditing, ThePencilDrawsOneDrawingUntilSwitchedOff)
{
    LayoutElementRef box = doc->addBoxAt({400, 400});
    const LayoutRect boxRect = box->destRect;
    QAction* pencil = c->toolbarItem("pencil");
    pencil->trigger();
    ASSERT_TRUE(canvas->pencilDrawing());
    auto stroke = [&](std::vector<LayoutPoint> pts) {
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, at(pts[0].x, pts[0].y));
        for (std::size_t i = 1; i < pts.size(); ++i) {
            QMouseEvent move(QEvent::MouseMove, QPointF(at(pts[i].x, pts[i].y)),
                             canvas->mapToGlobal(QPointF(at(pts[i].x, pts[i].y))), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(canvas, &move);
        }
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, at(pts.back().x, pts.back().y));
    };
    stroke({{100, 100}, {150, 120}, {200, 100}});
    ASSERT_EQ(doc->elements.size(), 2u);
    auto drawing = std::dynamic_pointer_cast<LayoutElementDraw>(doc->elements.back());
    ASSERT_NE(drawing, nullptr);
    EXPECT_EQ(drawing->path.elements().size(), 3u); // the press point and two lines
    ASSERT_TRUE(drawing->color);
    EXPECT_EQ(*drawing->color, (kv::Color{1, 0.231, 0.188, 1})); // new drawings start in the system red
    // A stroke over the box neither selects nor moves it: it extends the drawing.
    stroke({{410, 410}, {450, 450}});
    EXPECT_EQ(doc->elements.size(), 2u);
    EXPECT_EQ(drawing->path.elements().size(), 5u);
    EXPECT_EQ(box->destRect.x, boxRect.x);
    EXPECT_FALSE(box->isSelected());
    const LayoutRect r = drawing->destRect;
    EXPECT_LT(r.x, 100);
    EXPECT_GT(r.x + r.width, 450);

    pencil->trigger();
    EXPECT_FALSE(canvas->pencilDrawing());
    EXPECT_EQ(doc->selectedElements(), std::vector<LayoutElementRef>{drawing});
    // Undo takes the drawing away.
    doc->undoManager.undo();
    EXPECT_EQ(doc->elements.size(), 1u);
}

TEST_F(LayoutEditing, TheLineFormatDialogPreviewsAndCancelRestoresEverything)
{
    using namespace dialogtesting;
    constexpr const char* kDialog = "DialogLayoutLineShape";
    auto line = std::dynamic_pointer_cast<LayoutElementLine>(doc->addLineAt({200, 200}));
    ASSERT_NE(line, nullptr);
    line->color = kv::Color{0, 0, 0, 1};
    line->lineWidth = 1;
    line->arrowAtStart = line->arrowAtEnd = false;
    layoutColourPanel().pick = [](const kv::Color&) { return std::optional<kv::Color>(kv::Color{0, 0, 1, 1}); };

    // Cancel: every change seen while the dialog ran is put back.
    bool previewed = false;
    soonSteps(kDialog, {[&] { click(kDialog, "arrowsAtBothEnds"); },
                        [&] { typeInto(kDialog, "lineWidth", "4"); },
                        [&] { click(kDialog, "color"); },
                        [&] {
                            previewed = line->arrowAtStart && line->arrowAtEnd && line->lineWidth == 4 &&
                                        line->color == kv::Color{0, 0, 1, 1};
                            click(kDialog, "cancel");
                        }});
    EXPECT_EQ(line->lineFormat(), 257);
    EXPECT_TRUE(previewed);
    EXPECT_FALSE(line->arrowAtStart);
    EXPECT_FALSE(line->arrowAtEnd);
    EXPECT_EQ(line->lineWidth, 1);
    EXPECT_EQ(line->color, kv::Color::black());

    // OK: the choice stays and becomes the default of new lines.
    soonSteps(kDialog, {[&] { click(kDialog, "arrowAtEnd"); },
                        [&] { typeInto(kDialog, "arrowSize", "14"); },
                        [&] { typeInto(kDialog, "lineWidth", "0"); }, // held at 0.1
                        [&] { click(kDialog, "ok"); }});
    EXPECT_EQ(line->lineFormat(), 0);
    EXPECT_FALSE(line->arrowAtStart);
    EXPECT_TRUE(line->arrowAtEnd);
    EXPECT_EQ(line->arrowSize, 14);
    EXPECT_NEAR(line->lineWidth, 0.1, 1e-9);
    LayoutElementLine next(doc);
    EXPECT_TRUE(next.arrowAtEnd);
    EXPECT_EQ(next.arrowSize, 14);
}

TEST_F(LayoutEditing, TheOptionDialogEnablesCheckBox14WithCell2AndStoresOnOk)
{
    using namespace dialogtesting;
    constexpr const char* kDialog = "DialogLayoutOption";
    LayoutMenu::Options& o = LayoutMenu::options();
    const LayoutMenu::Options kept = o;
    std::uint8_t a = 0, b = 1;
    o.aByte = &a;
    o.bByte = &b;
    LayoutController::setIsAppendHorizontal(true);
    LayoutController::setSpacing(vec2<double>(20, 20));
    bool enabledAtFirst = true, enabledAfterCell2 = false;
    soonSteps(kDialog, {[&] {
                            enabledAtFirst = child<QWidget>(kDialog, "optionB")->isEnabled();
                            click(kDialog, "optionA2");
                        },
                        [&] {
                            enabledAfterCell2 = child<QWidget>(kDialog, "optionB")->isEnabled();
                            click(kDialog, "optionB");
                        },
                        [&] { click(kDialog, "vertical"); },
                        [&] {
                            child<QLineEdit>(kDialog, "spacingX")->setText("35");
                            click(kDialog, "ok");
                        }});
    LayoutMenu m;
    m.doMenuCommand(10);
    EXPECT_FALSE(enabledAtFirst);
    EXPECT_TRUE(enabledAfterCell2);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_FALSE(LayoutController::isAppendHorizontal());
    EXPECT_EQ(LayoutController::spacing().x, 35);

    // Cancel stores nothing.
    soonSteps(kDialog, {[&] { click(kDialog, "optionA1"); }, [&] { click(kDialog, "cancel"); }});
    m.doMenuCommand(10);
    EXPECT_EQ(a, 1);
    o = kept;
}

TEST_F(LayoutEditing, TheSpaceBarShowsTheSelectedElementEnlarged)
{
    LayoutElementRef box = doc->addBoxAt({300, 300});
    doc->select({box});
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_Space);
    LayoutPopupWindowView* popup = canvas->popupWindowView();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->element(), box);
    // It fits the element at the largest scale, the window taking its shape.
    const double w = std::abs(box->destRect.width), h = std::abs(box->destRect.height);
    EXPECT_NEAR(popup->width() / w, popup->scale(), 1.0 / w + 1e-9);
    EXPECT_NEAR(popup->height() / h, popup->scale(), 1.0 / h + 1e-9);
    EXPECT_GT(popup->scale(), 1);
    popup->adjustScale(false, 200, 100); // a wide window: the height decides
    EXPECT_NEAR(popup->scale(), 100 / h, 1e-9);
    QTest::keyClick(popup, Qt::Key_Space);
    EXPECT_FALSE(popup->isVisible());
    // Nothing selected: nothing to show.
    doc->deSelectAll();
    QTest::keyClick(canvas, Qt::Key_Space);
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(LayoutEditing, AMoveIsADragSessionThatMovesOnlyWhenItEndsOnTheCanvas)
{
    LayoutElementRef a = doc->addBoxAt({100, 100});
    LayoutElementRef b = doc->addCircleAt({300, 150});
    doc->select({a, b});
    const LayoutRect ra = a->destRect, rb = b->destRect;
    bool hiddenDuringDrag = false;
    std::string carried;
    QPoint endLocal;
    LayoutViewNS::dragSession = [&](LayoutViewNS* v, QMimeData* mime, const QPixmap& px, QPoint) {
        hiddenDuringDrag = v->duringDrag() && !px.isNull();
        for (const QString& f : mime->formats())
            if (f.endsWith(QStringLiteral(".LayoutElement")))
                carried = f.toStdString();
        return LayoutViewNS::DragEnd{v->mapToGlobal(endLocal), false};
    };
    auto moveBy = [&](QPoint from, QPoint to) {
        endLocal = to;
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(3, 3)), canvas->mapToGlobal(QPointF(from + QPoint(3, 3))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, to);
    };
    const QPoint inside = at(ra.x + ra.width / 2, ra.y + ra.height / 2);
    moveBy(inside, inside + at(30, 20));
    EXPECT_TRUE(hiddenDuringDrag);
    EXPECT_FALSE(carried.empty());
    EXPECT_NEAR(a->destRect.x, ra.x + 30, 1e-9);
    EXPECT_NEAR(a->destRect.y, ra.y + 20, 1e-9);
    EXPECT_NEAR(b->destRect.x, rb.x + 30, 1e-9);
    // One undo step puts both back.
    doc->undoManager.undo();
    EXPECT_NEAR(a->destRect.x, ra.x, 1e-9);
    EXPECT_NEAR(b->destRect.x, rb.x, 1e-9);

    // Ended outside the canvas's visible area: nothing moves.
    doc->select({a, b});
    moveBy(inside, QPoint(-500, -500));
    EXPECT_NEAR(a->destRect.x, ra.x, 1e-9);
    EXPECT_NEAR(b->destRect.y, rb.y, 1e-9);
}

TEST_F(LayoutEditing, EditingATextInPlaceKeepsAndChangesItsRuns)
{
    doc->setZoom(1.5);
    const kv::CanvasSize size{200, 30};
    const kv::AttributedString runs = twoRuns();
    auto text = std::dynamic_pointer_cast<LayoutElementText>(doc->addText(nullptr, &runs, {40, 40}, &size));
    // Opened and closed unchanged: the same runs, sizes unzoomed.
    canvas->beginEditing(text);
    ASSERT_NE(canvas->editor(), nullptr);
    EXPECT_EQ(canvas->editor()->toPlainText().toStdString(), "Ca2+ wave");
    canvas->endEditing();
    EXPECT_EQ(text->text, runs);

    // A font for the selected characters only; the rest keeps its own.
    canvas->beginEditing(text);
    QTextCursor cur = canvas->editor()->textCursor();
    cur.setPosition(0);
    cur.setPosition(2, QTextCursor::KeepAnchor);
    canvas->editor()->setTextCursor(cur);
    ASSERT_TRUE(canvas->changeFontOfEditedText(kv::Font{"DejaVu Serif", 20, false, false}));
    canvas->editor()->moveCursor(QTextCursor::End);
    canvas->editor()->insertPlainText(QStringLiteral("!"));
    canvas->endEditing();
    const std::vector<kv::TextRun>& r = text->text.runs();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].text, "Ca");
    EXPECT_EQ(*r[0].attributes.font, (kv::Font{"DejaVu Serif", 20, false, false}));
    EXPECT_EQ(r[0].attributes.color, kv::Color::black()); // the colour stays
    EXPECT_EQ(r[1].text, "2+ ");
    EXPECT_EQ(r[1].attributes.font->size, 10);
    EXPECT_EQ(r[2].text, "wave!");
    EXPECT_EQ(r[2].attributes.font->size, 12);
    EXPECT_TRUE(r[2].attributes.font->bold);
    EXPECT_EQ(r[2].attributes.color, (kv::Color{1, 0, 0, 1}));
    EXPECT_FALSE(text->editing);
}

TEST_F(LayoutEditing, APrintScaleOf50PrintsAtHalfTheScaleThatFitsAPage)
{
    const kv::AttributedString mark("scalemark", {kv::Font{"DejaVu Sans", 12, false, false}, kv::Color::black()});
    const kv::CanvasSize size{200, 20};
    doc->addText(nullptr, &mark, {200, 300}, &size);
    doc->addBoxAt({100, 100});
    auto markX = [&](const std::string& pdf) {
        std::unique_ptr<Poppler::Document> d = Poppler::Document::load(QString::fromStdString(pdf));
        if (!d || d->numPages() < 1)
            return -1.0;
        for (const auto& box : d->page(0)->textList())
            if (box->text() == QStringLiteral("scalemark"))
                return box->boundingBox().x();
        return -1.0;
    };
    // The pages are the paper of the page setup, the layout inside its
    // printable area: the program's first paper, then one a user chose.
    const kdtest::KeptValue keptPaper{kv::qt::sharedPageLayout()};
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "A5 landscape with margins of 30" : "the first paper");
        if (chosen) {
            kv::qt::sharedPageLayout() =
                QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Landscape, QMarginsF(30, 30, 30, 30), QPageLayout::Point);
            Pref("LayoutViewPrintViewOptionScale").setValue(kv::Value(0.0));
        }
        const QRectF sheet = kv::qt::sharedPageLayout().fullRect(QPageLayout::Point),
                     area = kv::qt::sharedPageLayout().paintRect(QPageLayout::Point);
        const double k = std::min((area.width() - 4) / 566, (area.height() - 4) / 813);

        // Missing: full scale, and 0 is stored.
        const std::string full = path("full.pdf");
        ASSERT_EQ(canvas->printToPdf(full), 0);
        EXPECT_EQ(Pref("LayoutViewPrintViewOptionScale").value().doubleValue(), 0);
        EXPECT_NEAR(markX(full), area.left() + 2 + 200 * k, 2);
        {
            std::unique_ptr<Poppler::Document> d = Poppler::Document::load(QString::fromStdString(full));
            ASSERT_TRUE(d && d->numPages() >= 1);
            EXPECT_NEAR(d->page(0)->pageSizeF().width(), sheet.width(), 1);
            EXPECT_NEAR(d->page(0)->pageSizeF().height(), sheet.height(), 1);
        }

        // The print panel's field sets the scale.
        LayoutViewPrintViewController accessory(canvas);
        accessory.field()->setValue(50);
        EXPECT_EQ(Pref("LayoutViewPrintViewOptionScale").value().doubleValue(), 50);
        const std::string half = path("half.pdf");
        ASSERT_EQ(canvas->printToPdf(half), 0);
        EXPECT_NEAR(markX(half), area.left() + 2 + 100 * k, 2);
    }
}

// An element far off the pages (a rectangle thousands or a million million
// pages wide) is no print of millions of pages: the export is refused at once
// with the page count and leaves neither the file nor a temporary file beside
// it; a layout of a few pages is written whole.
TEST_F(LayoutEditing, AnExportOfMorePagesThanAPrinterTakesIsRefusedAndLeavesNoFile)
{
    auto e = std::make_shared<LayoutElementDraw>(doc);
    e->path.addRect({0, 0, 100, 100});
    doc->addElement(e);
    const std::string folder = path("out");
    fs::create_directories(folder);
    const std::string pdf = folder + "/out.pdf";
    auto pagesOf = [](const std::string& file) {
        std::unique_ptr<Poppler::Document> d = Poppler::Document::load(QString::fromStdString(file));
        return d ? d->numPages() : -1;
    };
    struct Case {
        const char* what;
        LayoutRect rect;
        int status, pages;
        const char* message;
    } cases[] = {
        {"three pages wide", {10, 10, 2 * 566 + 100, 50}, 0, 3, ""},
        {"3,000 pages wide", {10, 10, 2999 * 566 + 100, 50}, 266, 0,
         "The layout covers 3000 pages, more than the 2000 that are printed or exported as PDF: an element lies far "
         "outside the pages."},
        {"a million million pages a side", {-1e15, -1e15, 2e15, 2e15}, 266, 0,
         "The layout covers 16777216 pages, more than the 2000 that are printed or exported as PDF: an element lies "
         "far outside the pages."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        e->destRect = k.rect;
        // Stops at the first case that writes what it should not: the next one
        // would write millions of pages.
        ASSERT_EQ(canvas->printToPdf(pdf), k.status);
        if (k.status == 0) {
            EXPECT_EQ(pagesOf(pdf), k.pages);
        } else {
            EXPECT_EQ(lastErrorMessage(), k.message);
            EXPECT_TRUE(fs::is_empty(folder)) << "a file was left in the folder";
        }
    }
}

// A drawing that runs down sixty pages goes into the PDF once, however many
// pages it crosses: the file stays about as large as the same drawing on one
// page together with sixty pages of a bare line, not sixty drawings. Each
// page shows its part as the page drawn straight on paper shows it, also for
// the drawing turned a quarter and for a picture down several pages, which
// keeps its pixels once.
TEST_F(LayoutEditing, AnElementAcrossManyPagesIsWrittenOnceAndEachPageShowsItsPart)
{
    const double pageW = LayoutController::kPageWidth, pageH = LayoutController::kPageHeight;
    // Sixty pages that carry next to nothing: a line of two points down them.
    auto bare = std::make_shared<LayoutElementDraw>(doc);
    bare->path.moveTo(0, 0);
    bare->path.lineTo(0, 100);
    doc->addElement(bare);
    bare->destRect = {300, 10, 2, 60 * pageH - 20};
    const std::string barePdf = path("bare.pdf");
    ASSERT_EQ(canvas->printToPdf(barePdf), 0);
    const std::int64_t bareSixty = std::int64_t(fs::file_size(barePdf));
    ASSERT_TRUE(doc->removeElement(bare));

    auto zigzag = std::make_shared<LayoutElementDraw>(doc);
    for (int i = 0; i < 3000; ++i) {
        const double x = 20.0 + (i * 7919) % 520, y = 16.0 * i;
        if (i == 0)
            zigzag->path.moveTo(x, y);
        else
            zigzag->path.lineTo(x, y);
    }
    doc->addElement(zigzag);
    const LayoutRect onePage{10, 10, 500, pageH - 20}, sixtyPages{10, 10, 500, 60 * pageH - 20};
    auto sizeOf = [&](const LayoutRect& r, const char* name) {
        zigzag->destRect = r;
        const std::string pdf = path(name);
        EXPECT_EQ(canvas->printToPdf(pdf), 0);
        return fs::exists(pdf) ? std::int64_t(fs::file_size(pdf)) : std::int64_t(-1);
    };
    const std::int64_t alone = sizeOf(onePage, "one page.pdf");
    ASSERT_GT(alone, 0);
    const std::int64_t sixty = sizeOf(sixtyPages, "sixty pages.pdf");
    EXPECT_LT(sixty, 2 * (alone + bareSixty)) << "one page " << alone << ", sixty bare pages " << bareSixty;

    // Upright on each of the sixty pages; turned, lying across 87 columns of
    // pages in the two middle rows, on each of those 174 pages.
    zigzag->destRect = sixtyPages;
    EXPECT_EQ(pagesShowing(60), 60);
    zigzag->rotationDeg = 90;
    EXPECT_EQ(pagesShowing(174), 174);
    ASSERT_TRUE(doc->removeElement(zigzag));

    // A picture down four pages: on each of them, and in the file once at its pixel size.
    QImage stripes(40, 600, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, (y / 20) % 2 ? qRgb(20, 20, 120) : qRgb(230, 200, 40));
    const LayoutPoint at{30, 30};
    LayoutElementRef picture = doc->addImage(layoutImageFromQImage(stripes, 40, 600), &at, false);
    ASSERT_TRUE(picture);
    picture->destRect = {30, 30, 200, 3 * pageH};
    EXPECT_EQ(pagesShowing(4), 4);
    const std::string listed = kdtest::commandOutput("pdfimages -list '" + path("exported.pdf") + "' 2>/dev/null");
    std::istringstream rows(listed);
    // Each page lists the picture it shows: one object of the file for all four.
    std::set<std::string> objects;
    for (std::string line; std::getline(rows, line);) {
        std::istringstream f(line);
        std::string page, num, type, w, h, colour, comp, bpc, enc, interp, object;
        if (f >> page >> num >> type >> w >> h >> colour >> comp >> bpc >> enc >> interp >> object && type == "image")
            objects.insert(w + " x " + h + ", object " + object);
    }
    ASSERT_EQ(objects.size(), 1u) << listed;
    EXPECT_EQ(objects.begin()->substr(0, 8), "40 x 600") << listed;
}

// Which elements over several pages go into the file once as a form: those
// whose drawing, repeated on every page past the first, costs more than a
// form. A line down six pages is drawn on each page, and so is a picture (the
// file holds its pixels once however many pages show it); a long path is a
// form over two pages as over six, and a path of 900 points over four. Each
// page shows what falls on it either way, and no painter is left with states.
TEST_F(LayoutEditing, DrawingsThatCostMoreOnTheirPagesThanAFormBecomeForms)
{
    const double pageH = LayoutController::kPageHeight;
    auto line = std::make_shared<LayoutElementDraw>(doc);
    line->path.moveTo(0, 0);
    line->path.lineTo(1, 100);
    line->lineWidth = 12;
    auto path = [&](int points) {
        auto e = std::make_shared<LayoutElementDraw>(doc);
        for (int i = 0; i < points; ++i)
            i == 0 ? e->path.moveTo(20, 0) : e->path.lineTo(20.0 + (i * 7919) % 520, 16.0 * i);
        return e;
    };
    QImage stripes(200, 600, QImage::Format_RGB32);
    stripes.fill(qRgb(20, 20, 120));
    const LayoutPoint at{30, 30};
    struct Case {
        const char* what;
        LayoutElementRef e;
        int pages;
        bool form;
    } const cases[] = {
        {"a thin line down six pages", line, 6, false},
        {"a path of 3000 points down six pages", path(3000), 6, true},
        {"a path of 3000 points over two pages", path(3000), 2, true},
        {"a path of 900 points down four pages", path(900), 4, true},
        {"a picture down six pages", doc->addImage(layoutImageFromQImage(stripes, 200, 600), &at, false), 6, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (!doc->contains(k.e.get()))
            doc->addElement(k.e);
        k.e->destRect = {300, 10, 40, (k.pages - 0.5) * pageH};
        LayoutViewNS::PageForms forms;
        testing::internal::CaptureStderr();
        ASSERT_EQ(canvas->formsOfElementsAcrossPages(this->path("forms.pdf"), forms), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("saved states"), std::string::npos);
        EXPECT_EQ(forms.size(), k.form ? 1u : 0u);
        EXPECT_EQ(forms.count(k.e.get()), k.form ? 1u : 0u);
        EXPECT_EQ(LayoutViewNS::formCostsLess(LayoutViewNS::drawingBytes(*k.e), k.pages), k.form);
        EXPECT_EQ(pagesShowing(k.pages), k.pages);
        ASSERT_TRUE(doc->removeElement(k.e));
    }
}

// A drawing or a line is left out of the forms without drawing it when the
// bound of its drawing already says a form costs more: the bound is never
// below what drawing it measures (straight runs, closed outlines, curves,
// ovals, arrow heads, a turned element), and the forms found are those the
// measure gives, also for elements that start on a page's edge or lie in a
// page's corner.
TEST_F(LayoutEditing, TheDrawingBoundIsNeverBelowTheDrawingAndTheFormsStayTheSame)
{
    const double pageW = LayoutController::kPageWidth, pageH = LayoutController::kPageHeight;
    auto drawing = [&](const std::function<void(kv::CanvasPath&)>& make) {
        auto e = std::make_shared<LayoutElementDraw>(doc);
        make(e->path);
        return e;
    };
    auto zigzag = [](int points) {
        return [points](kv::CanvasPath& p) {
            for (int i = 0; i < points; ++i)
                i == 0 ? p.moveTo(0, 0) : p.lineTo(i % 2, i);
        };
    };
    auto arrows = std::make_shared<LayoutElementLine>(doc);
    arrows->path.moveTo(0, 0);
    arrows->path.lineTo(50, 80);
    arrows->arrowAtStart = arrows->arrowAtEnd = true;
    arrows->lineWidth = 3;
    auto turned = drawing([](kv::CanvasPath& p) { p.addRect({0, 0, 8, 8}); });
    turned->rotationDeg = 30;
    struct Case {
        const char* what;
        LayoutElementRef e;
        LayoutRect r;
    } const cases[] = {
        {"an outline across an edge", drawing([](kv::CanvasPath& p) { p.addRect({0, 0, 8, 8}); }),
         {pageW - 1, 20, 8, 6}},
        {"an outline from a page's edge", drawing([](kv::CanvasPath& p) { p.addRect({0, 0, 8, 8}); }),
         {pageW, 20, 8, 6}},
        {"an oval in a page's corner", drawing([](kv::CanvasPath& p) { p.addEllipse({0, 0, 30, 20}); }),
         {pageW - 10, pageH - 10, 20, 20}},
        {"curves over four pages", drawing([](kv::CanvasPath& p) {
             p.moveTo(0, 0);
             for (int i = 0; i < 60; ++i) {
                 p.quadTo(i, i + 1, i + 2, i);
                 p.curveTo(i, 3, i + 1, 4, i + 2, 0);
             }
             p.closeSubpath();
         }),
         {pageW - 30, pageH - 30, 60, 60}},
        {"a path of 200 points over two pages", drawing(zigzag(200)), {pageW - 10, 20, 20, 400}},
        {"a path of 700 points over two pages", drawing(zigzag(700)), {pageW - 10, 20, 20, 400}},
        {"a path of 3000 points over six pages", drawing(zigzag(3000)), {300, 10, 40, 5.5 * pageH}},
        {"a line with two arrow heads", arrows, {pageW - 20, pageH - 30, 50, 80}},
        {"a turned outline", turned, {pageW - 4, 40, 8, 8}},
        {"an empty drawing", drawing([](kv::CanvasPath&) {}), {pageW - 4, 40, 8, 8}},
    };
    // A page each side of every edge the cases cross.
    auto corner = std::make_shared<LayoutElementDraw>(doc);
    corner->path.addRect({0, 0, 1, 1});
    doc->addElement(corner);
    corner->destRect = {2 * pageW - 4, 6 * pageH - 4, 2, 2};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        doc->addElement(k.e);
        k.e->destRect = k.r;
        EXPECT_LE(LayoutViewNS::drawingBytes(*k.e), k.e->drawingBytesAtMost());
        // The pages the element is on, asked of each page of the layout.
        doc->setupPageMap();
        int crossed = 0;
        const LayoutRect r = k.e->effectiveDestRect();
        for (const LayoutRect& page : doc->usedPageRects())
            crossed += r.minX() < page.maxX() && page.minX() < r.maxX() && r.minY() < page.maxY() &&
                       page.minY() < r.maxY();
        LayoutViewNS::PageForms forms;
        ASSERT_EQ(canvas->formsOfElementsAcrossPages(path("forms.pdf"), forms), 0);
        EXPECT_EQ(forms.count(k.e.get()), LayoutViewNS::formCostsLess(LayoutViewNS::drawingBytes(*k.e), crossed) ? 1u : 0u);
        EXPECT_EQ(forms.size(), forms.count(k.e.get()));
        ASSERT_TRUE(doc->removeElement(k.e));
    }
}

// Small drawings across a page's edge are written once, as groups of one form
// each, in the order they are drawn: red outlines (A) across the edge, then a
// thick blue frame (B) on the right page over them, then green outlines (C)
// across the edge over the frame. A and C are drawn on the same two pages, but
// C may not join A's group, which is drawn at A's place, under the frame: C
// begins a group of its own. Both pages show what drawing each element in its
// place shows. The frame is small, or too large for the index of what is
// drawn where (then all the page is taken as its drawing).
TEST_F(LayoutEditing, SmallDrawingsAcrossAnEdgeAreGroupedWithoutChangingWhatIsDrawnOverWhat)
{
    const double pageW = LayoutController::kPageWidth;
    auto outline = [&](const LayoutRect& r, kv::Color colour, double width) {
        auto e = std::make_shared<LayoutElementDraw>(doc);
        e->path.addRect({0, 0, 8, 8});
        e->color = colour;
        e->lineWidth = width;
        doc->addElement(e);
        e->destRect = r;
        return e;
    };
    struct Case {
        const char* what;
        LayoutRect frame;
        double width;
    } const cases[] = {
        {"a small frame", {pageW + 6, 240, 16, 120}, 6},
        {"a large frame", {pageW + 12, 200, 40, 400}, 20},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        doc->clear();
        std::vector<LayoutElementRef> a, c;
        for (int i = 0; i < 150; ++i)
            a.push_back(outline({pageW - 4, 20.0 + 5 * i, 8, 6}, {1, 0, 0, 1}, 1));
        const LayoutElementRef b = outline(k.frame, {0, 0, 1, 1}, k.width);
        for (int i = 0; i < 150; ++i)
            c.push_back(outline({pageW - 2, 250.0 + 2 * i, 8, 6}, {0, 0.8, 0, 1}, 3));
        LayoutViewNS::PageForms forms;
        ASSERT_EQ(canvas->formsOfElementsAcrossPages(path("forms.pdf"), forms), 0);
        const auto group = [&](const LayoutElementRef& first) {
            const auto f = forms.find(first.get());
            return f == forms.end() || !f->second.pdf ? std::vector<LayoutElement*>{} : f->second.group;
        };
        EXPECT_EQ(group(a.front()).size(), a.size());
        EXPECT_EQ(group(c.front()).size(), c.size());
        EXPECT_EQ(forms.count(b.get()), 0u);
        EXPECT_EQ(forms.size(), a.size() + c.size());
        forms.clear();
        // The export beside the pages drawn element by element, in colour.
        const auto [got, want] = exportedAndStraight();
        ASSERT_TRUE(got && want);
        ASSERT_EQ(got->numPages(), 2);
        ASSERT_EQ(want->numPages(), 2);
        for (int n = 0; n < 2; ++n) {
            SCOPED_TRACE(n);
            const QImage g = got->page(n)->renderToImage(144, 144).convertToFormat(QImage::Format_RGB32);
            const QImage w = want->page(n)->renderToImage(144, 144).convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(g.size(), w.size());
            long green = 0, differing = 0;
            for (int y = 0; y < g.height(); ++y)
                for (int x = 0; x < g.width(); ++x) {
                    const QRgb p = g.pixel(x, y), q = w.pixel(x, y);
                    green += qGreen(p) > 150 && qRed(p) < 100 && qBlue(p) < 100;
                    differing += std::abs(qRed(p) - qRed(q)) > 40 || std::abs(qGreen(p) - qGreen(q)) > 40 ||
                                 std::abs(qBlue(p) - qBlue(q)) > 40;
                }
            EXPECT_GT(green, 500); // C shows on both pages
            EXPECT_EQ(differing, 0);
        }
    }
}

namespace {

// An element that fills its rectangle black: a page shows exactly the part of
// it that falls on the page.
class SolidElement : public LayoutElement {
public:
    using LayoutElement::LayoutElement;
    void draw(kv::Canvas& c, const LayoutRect& r, bool, bool, bool) override
    {
        kv::CanvasStateScope s(c);
        c.setFillColor(kv::Color::black());
        c.fillRect(r);
    }
};

// A rectangle turned by deg about its centre, as the layout draws it.
struct Turned {
    LayoutRect r;
    double deg;
    LayoutPoint centre() const { return {r.x + r.width / 2, r.y + r.height / 2}; }
    // How far p lies outside the rectangle (negative inside), in points.
    double outside(LayoutPoint p) const
    {
        const double a = -deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
        const LayoutPoint m = centre(), d{p.x - m.x, p.y - m.y};
        const double x = m.x + d.x * c - d.y * s, y = m.y + d.x * s + d.y * c;
        return std::max(std::max(r.x - x, x - r.x - r.width), std::max(r.y - y, y - r.y - r.height));
    }
    // Whether the turned rectangle and the upright page overlap by more than
    // an edge: no axis of either separates them.
    bool crosses(const LayoutRect& page) const
    {
        const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
        const LayoutPoint m = centre();
        std::vector<LayoutPoint> mine, its;
        for (const auto& [u, v] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
            const double dx = u * r.width / 2, dy = v * r.height / 2;
            mine.push_back({m.x + dx * c - dy * s, m.y + dx * s + dy * c});
            its.push_back({page.x + (u + 1) * page.width / 2, page.y + (v + 1) * page.height / 2});
        }
        for (const LayoutPoint axis : {LayoutPoint{1, 0}, {0, 1}, {c, s}, {-s, c}}) {
            auto span = [&](const std::vector<LayoutPoint>& q) {
                double lo = INFINITY, hi = -INFINITY;
                for (const LayoutPoint& p : q) {
                    lo = std::min(lo, p.x * axis.x + p.y * axis.y);
                    hi = std::max(hi, p.x * axis.x + p.y * axis.y);
                }
                return std::pair{lo, hi};
            };
            const auto [a0, a1] = span(mine);
            const auto [b0, b1] = span(its);
            if (a1 <= b0 + 1e-6 || b1 <= a0 + 1e-6)
                return false;
        }
        return true;
    }
};

} // namespace

// A tall and a wide element, upright and turned: the PDF has every page the
// turned element reaches into, row by row, each showing the element's part on
// it as the turned geometry gives it, and no page it does not reach. The tall
// one's right edge and the wide one's bottom edge lie on a page's edge.
TEST_F(LayoutEditing, ATurnedElementPrintsEveryPageItReachesAndNoOther)
{
    const double pageW = LayoutController::kPageWidth, pageH = LayoutController::kPageHeight;
    const LayoutRect tall{266, 100, 300, 3000}, wide{100, 513, 3000, 300};
    struct Case {
        LayoutRect r;
        double deg;
        int pages;
    };
    const Case cases[] = {
        {tall, 0, 4},  {tall, 45, 11}, {tall, 90, 12}, {tall, 180, 4}, {tall, 270, 12},
        {wide, 0, 6},  {wide, 45, 10}, {wide, 90, 10}, {wide, 180, 6}, {wide, 270, 10},
    };
    auto solid = std::make_shared<SolidElement>(doc);
    doc->addElement(solid);
    const std::string pdf = path("turned.pdf");
    // The paper is a page, without margins of its own: each page is drawn
    // inside 2-point margins at the scale that fits it.
    const kdtest::KeptValue keptPaper{kv::qt::sharedPageLayout()};
    kv::qt::sharedPageLayout() = QPageLayout(QPageSize(QSizeF(pageW, pageH), QPageSize::Point), QPageLayout::Portrait,
                                             QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    const double margin = 2, k = std::min((pageW - 2 * margin) / pageW, (pageH - 2 * margin) / pageH);
    const double dpi = 24, tolerance = 1.5 * 72 / dpi / k; // points of the layout near an edge, not compared
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.r.width << " x " << t.r.height << " turned " << t.deg);
        solid->destRect = t.r;
        solid->rotationDeg = t.deg;
        const Turned turned{t.r, t.deg};
        // The pages the turned element reaches into, row by row.
        std::vector<LayoutRect> want;
        for (int j = -6; j < 8; ++j)
            for (int i = -6; i < 10; ++i)
                if (const LayoutRect page{i * pageW, j * pageH, pageW, pageH}; turned.crosses(page))
                    want.push_back(page);
        EXPECT_EQ(int(want.size()), t.pages);
        ASSERT_EQ(canvas->printToPdf(pdf), 0);
        std::unique_ptr<Poppler::Document> read = Poppler::Document::load(QString::fromStdString(pdf));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->numPages(), int(want.size()));
        if (read->numPages() != int(want.size()))
            continue;
        for (int n = 0; n < read->numPages(); ++n) {
            SCOPED_TRACE(testing::Message() << "page " << n + 1 << " at column " << want[n].x / pageW << ", row "
                                            << want[n].y / pageH);
            const QImage img = read->page(n)->renderToImage(dpi, dpi).convertToFormat(QImage::Format_RGB32);
            int ink = 0, wrong = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const double px = ((x + 0.5) * 72 / dpi - margin) / k, py = ((y + 0.5) * 72 / dpi - margin) / k;
                    const bool dark = qGray(img.pixel(x, y)) < 128;
                    ink += dark;
                    if (px < tolerance || py < tolerance || px > pageW - tolerance || py > pageH - tolerance)
                        continue;
                    const double d = turned.outside({want[n].x + px, want[n].y + py});
                    if (std::abs(d) > tolerance)
                        wrong += dark != (d < 0);
                }
            EXPECT_GT(ink, 0) << "a blank page";
            EXPECT_EQ(wrong, 0);
        }
    }
}

// Small elements across a page's edge, down the middle of two pages and over
// the corner of four, beside one down six pages: every page shows its part
// of each, as the page drawn straight on paper shows it, and only the element
// down six pages goes into the file as a form of its own.
TEST_F(LayoutEditing, SmallElementsAcrossPageEdgesShowOnEveryPageAndOnlyALongOneIsAForm)
{
    const double pageW = LayoutController::kPageWidth, pageH = LayoutController::kPageHeight;
    const LayoutRect rects[] = {
        {pageW - 60, 100, 120, 120},           // across the edge of columns 0 and 1
        {100, pageH - 60, 120, 120},           // across the edge of rows 0 and 1
        {2 * pageW - 60, pageH - 60, 120, 120}, // over the corner of four pages
        {30, 10, 60, 6 * pageH - 20},          // down the six pages of column 0
    };
    for (const LayoutRect& r : rects) {
        auto e = std::make_shared<SolidElement>(doc);
        e->destRect = r;
        doc->addElement(e);
    }
    // The long solid element is one rectangle: drawn on each of its pages.
    // Beside it a path of 3000 points down the same six pages: a form.
    auto zigzag = std::make_shared<LayoutElementDraw>(doc);
    for (int i = 0; i < 3000; ++i)
        i == 0 ? zigzag->path.moveTo(20, 0) : zigzag->path.lineTo(20.0 + (i * 7919) % 520, 16.0 * i);
    doc->addElement(zigzag);
    zigzag->destRect = {120, 10, 400, 6 * pageH - 20};
    // Column 0 of rows 0 to 5, and columns 1 and 2 of rows 0 and 1.
    EXPECT_EQ(pagesShowing(10), 10);
    std::ifstream in(path("exported.pdf"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t forms = 0;
    for (std::size_t at = bytes.find("/Subtype /Form"); at != std::string::npos;
         at = bytes.find("/Subtype /Form", at + 1))
        ++forms;
    EXPECT_EQ(forms, 1u);
}

// The progress of an export the main thread draws page by page, as a user
// sees it: the fractions it shows, and an abort pressed after a few pages,
// meanwhile trying to close the window and to export the layout once more.
class AbortingHost : public kv::JobProgressHost {
public:
    int abortAfter = 0;                // passes of the first job, 0: never
    std::function<void()> meanwhile;   // once, at the first job's second pass
    std::vector<double> fractions;     // the first job's, at each pass
    int jobs = 0;
    std::shared_ptr<kv::JobProgress> beginStepped(const std::string& message) override
    {
        class Job : public kv::JobProgress {
        public:
            Job(const std::string& m, AbortingHost& host, bool first) : kv::JobProgress(m), host_(host), first_(first) {}
            void pass() override
            {
                if (!first_)
                    return;
                host_.fractions.push_back(fraction());
                if (host_.fractions.size() == 2 && host_.meanwhile)
                    host_.meanwhile();
                if (int(host_.fractions.size()) == host_.abortAfter)
                    abort();
            }

        private:
            AbortingHost& host_;
            bool first_;
        };
        return std::make_shared<Job>(message, *this, jobs++ == 0);
    }
};

// An export of forty pages aborted among them or while the file is finished ends as cancelled, with
// no alarming message, leaves no file (nor a temporary one) where there was
// none and an earlier file at the name whole; meanwhile the window stays open
// and a second export of the same layout is refused. Left alone, the export
// reports its pages going by and writes them all.
TEST_F(LayoutEditing, AnExportAbortedBetweenPagesLeavesNoFileAndAnEarlierFileWhole)
{
    // A path of 2000 points down forty pages: a drawing large enough to go
    // into the file once, as a form placed while the file is finished.
    auto line = std::make_shared<LayoutElementDraw>(doc);
    for (int i = 0; i < 2000; ++i)
        i == 0 ? line->path.moveTo(0, 0) : line->path.lineTo(i % 2, i);
    doc->addElement(line);
    line->destRect = {300, 10, 2, 40 * LayoutController::kPageHeight - 20};
    ASSERT_TRUE(LayoutViewNS::formCostsLess(LayoutViewNS::drawingBytes(*line), 40));

    // Saved as it is: a close would not ask first.
    doc->isDirty = false;
    AbortingHost host;
    kv::JobProgressHost* before = kv::JobProgressHost::setCurrent(&host);
    const std::string folder = path("out");
    const std::string pdf = folder + "/figure.pdf", other = folder + "/other.pdf";
    const std::string text = "%PDF-1.4 an earlier figure, kept whole\n";
    const std::vector<std::uint8_t> earlier(text.begin(), text.end());
    // Aborted at the third pass, among the pages, or at the forty-fifth, past
    // the forty pages while the file is finished.
    struct Case {
        const char* what;
        bool earlierFile;
        int abortAfter;
    } cases[] = {{"no file at the name", false, 3},
                 {"an earlier file at the name", true, 3},
                 {"no file, aborted while the file is finished", false, 45},
                 {"an earlier file, aborted while the file is finished", true, 45}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (k.earlierFile)
            ASSERT_TRUE(kdtest::writeFileBytes(pdf, earlier));
        host.fractions.clear();
        host.jobs = 0;
        host.abortAfter = k.abortAfter;
        int secondExport = -1;
        host.meanwhile = [&] {
            window->requestClose();
            secondExport = canvas->printToPdf(other);
            lastErrorMessage(std::string(), std::nullopt);
        };
        lastErrorMessage(std::string(), std::nullopt);
        EXPECT_EQ(canvas->printToPdf(pdf), 257);
        EXPECT_EQ(lastErrorMessage(), "");
        EXPECT_EQ(host.fractions.size(), std::size_t(k.abortAfter));
        EXPECT_TRUE(canvas->window()->isVisible());
        EXPECT_NE(secondExport, 0);
        std::vector<std::string> left;
        for (const auto& f : fs::directory_iterator(folder))
            left.push_back(f.path().filename().string());
        EXPECT_EQ(left, k.earlierFile ? std::vector<std::string>{"figure.pdf"} : std::vector<std::string>{});
        if (k.earlierFile)
            EXPECT_EQ(kdtest::readFileBytes(pdf), earlier);
    }

    // Not aborted: every page, the fraction never going back and rising to near the end.
    fs::remove_all(folder);
    fs::create_directories(folder);
    host.fractions.clear();
    host.jobs = 0;
    host.abortAfter = 0;
    host.meanwhile = nullptr;
    EXPECT_EQ(canvas->printToPdf(pdf), 0);
    kv::JobProgressHost::setCurrent(before);
    std::unique_ptr<Poppler::Document> d = Poppler::Document::load(QString::fromStdString(pdf));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->numPages(), 40);
    ASSERT_GE(host.fractions.size(), 39u);
    for (std::size_t n = 1; n < host.fractions.size(); ++n)
        EXPECT_LE(host.fractions[n - 1], host.fractions[n]) << n;
    EXPECT_LT(host.fractions.front(), 0.5);
    EXPECT_GT(host.fractions.back(), 0.9);
}

TEST_F(LayoutEditing, ElementsDroppedOnAnotherLayoutLandWhereTheirPictureWasLetGo)
{
    LayoutElementRef a = doc->addBoxAt({100, 100});
    LayoutElementRef b = doc->addCircleAt({300, 150});
    doc->select({a, b});
    const LayoutRect ra = a->destRect, rb = b->destRect;
    auto* other = new KVLayoutFile;
    ASSERT_TRUE(other->construct());
    other->setVisible(true);
    LayoutWindowController* oc = LayoutWindowController::of(other);
    LayoutViewNS* target = oc->canvas();
    target->resize(800, 900);
    oc->layout()->setZoom(2);
    LayoutViewNS::dragSession = [&](LayoutViewNS*, QMimeData* mime, const QPixmap&, QPoint hot) {
        const QPointF dropAt = QPointF(200, 240) + QPointF(hot);
        QDragEnterEvent enter(dropAt.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(dropAt, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return LayoutViewNS::DragEnd{canvas->mapToGlobal(QPoint(10, 10)), drop.isAccepted()};
    };
    const QPoint inside = at(ra.x + ra.width / 2, ra.y + ra.height / 2);
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, inside);
    QMouseEvent move(QEvent::MouseMove, QPointF(inside + QPoint(3, 3)), canvas->mapToGlobal(QPointF(inside + QPoint(3, 3))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, inside);

    // The copies keep their arrangement, the block's top-left corner at the
    // picture's (200, 240) pixels, 100, 120 points at zoom 2.
    LayoutController& od = *oc->layout();
    ASSERT_EQ(od.elements.size(), 2u);
    const double left = std::min(ra.minX(), rb.minX()), top = std::min(ra.minY(), rb.minY());
    EXPECT_NEAR(od.elements[0]->destRect.x, 100 + ra.x - left, 1e-6);
    EXPECT_NEAR(od.elements[0]->destRect.y, 120 + ra.y - top, 1e-6);
    EXPECT_NEAR(od.elements[1]->destRect.x, 100 + rb.x - left, 1e-6);
    // Taken by the other window (here lying over this one): the originals stay.
    EXPECT_NEAR(a->destRect.x, ra.x, 1e-9);
    EXPECT_NEAR(b->destRect.y, rb.y, 1e-9);
    od.isDirty = false;
    other->requestClose();
}

namespace {

// Drops the files on the canvas at the widget point, with the keys held.
bool dropFiles(LayoutViewNS* canvas, const std::vector<std::string>& files, QPoint at, Qt::KeyboardModifiers keys)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string& f : files)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f)));
    mime.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, keys);
    QApplication::sendEvent(canvas, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, keys);
    QApplication::sendEvent(canvas, &drop);
    return drop.isAccepted();
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The attributes of the run that holds the first occurrence of word.
kv::TextAttributes attributesOf(const kv::AttributedString& s, std::string_view word)
{
    for (const kv::TextRun& r : s.runs())
        if (r.text.find(word) != std::string::npos)
            return r.attributes;
    ADD_FAILURE() << "no run holds \"" << word << "\" in " << s.string();
    return {};
}

} // namespace

TEST_F(LayoutEditing, EveryKindOfFileDroppedOnTheLayoutBecomesItsElement)
{
    // A 200 x 100 pixel picture at 72 dots per inch: 200 x 100 points.
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    picture.setDotsPerMeterX(2835);
    picture.setDotsPerMeterY(2835);
    ASSERT_TRUE(picture.save(QString::fromStdString(path("slice.TIF")), "TIFF"));
    ASSERT_TRUE(picture.save(QString::fromStdString(path("slice.jpg")), "JPEG"));
    writeBytes(path("clip.MOV"), "not really a movie");
    writeBytes(path("notes.txt"), "Slice 3, 32 \xc2\xb0" "C");
    writeBytes(path("empty.txt"), "");
    writeBytes(path("plain.rtf"), "no rich text here");
    writeBytes(path("table.csv"), "t,v\n0,1\n");
    // A rich-text package: pandoc's note (see below) as its TXT.rtf.
    const std::string rtfd = std::string(KD_TEST_DATA_DIR) + "/slice-note.rtfd";

    enum Kind { None, Image, File, Alias, Movie, Text };
    const Qt::KeyboardModifiers shiftAlt = Qt::ShiftModifier | Qt::AltModifier;
    const struct {
        const char* file;
        Qt::KeyboardModifiers keys;
        Kind kind;
        double width, height; // of a picture (0: a name, sized to fit it)
    } cases[] = {
        {"slice.TIF", shiftAlt, Image, 74, 37}, // 0.37 times its size
        {"slice.jpg", shiftAlt, Image, 74, 37},
        {"slice.TIF", Qt::ShiftModifier, File, 200, 100}, // both keys are needed
        {"slice.TIF", Qt::AltModifier, Alias, 200, 100},
        {"slice.TIF", Qt::NoModifier, File, 200, 100},
        {"table.csv", Qt::NoModifier, File, 0, 0},
        {"table.csv", Qt::AltModifier, Alias, 0, 0},
        {"table.csv", shiftAlt, Alias, 0, 0}, // not a picture: Alt alone counts
        {"clip.MOV", Qt::NoModifier, Movie, 0, 0},
        {"notes.txt", shiftAlt, Text, 0, 0},
        {"empty.txt", Qt::NoModifier, None, 0, 0},
        {"plain.rtf", Qt::NoModifier, None, 0, 0}, // not rich text: nothing
        {"slice-note.rtfd", Qt::NoModifier, Text, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.file) + (k.keys & Qt::ShiftModifier ? " Shift" : "") +
                     (k.keys & Qt::AltModifier ? " Alt" : ""));
        doc->elements.clear();
        const std::string f = std::string(k.file) == "slice-note.rtfd" ? rtfd : path(k.file);
        const bool accepted = dropFiles(canvas, {f}, at(150, 200), k.keys);
        if (k.kind == None) {
            EXPECT_FALSE(accepted);
            EXPECT_TRUE(doc->elements.empty());
            continue;
        }
        EXPECT_TRUE(accepted);
        ASSERT_EQ(doc->elements.size(), 1u);
        LayoutElement& e = *doc->elements[0];
        EXPECT_NEAR(e.destRect.x, 150, 1e-6);
        EXPECT_NEAR(e.destRect.y, 200, 1e-6);
        if (k.width > 0) {
            EXPECT_NEAR(e.destRect.width, k.width, 0.05);
            EXPECT_NEAR(e.destRect.height, k.height, 0.05);
        }
        switch (k.kind) {
        case Image: EXPECT_EQ(typeid(e), typeid(LayoutElementImage)); break;
        case Movie: EXPECT_EQ(typeid(e), typeid(LayoutElementMovie)); break;
        case File:
        case Alias: {
            ASSERT_EQ(typeid(e), typeid(LayoutElementFile));
            const auto& file = static_cast<LayoutElementFile&>(e);
            EXPECT_EQ(file.isAlias(), k.kind == Alias);
            // A copy is kept in the layout's files; an alias keeps only the name.
            EXPECT_EQ(file.filenameInPackage.empty(), k.kind == Alias);
            break;
        }
        case Text: {
            ASSERT_EQ(typeid(e), typeid(LayoutElementText));
            const std::string t = static_cast<LayoutElementText&>(e).text.string();
            EXPECT_EQ(t.find("rtf"), std::string::npos) << t;
            EXPECT_TRUE(t.find("Slice 3") != std::string::npos) << t;
            break;
        }
        case None: break;
        }
    }
}

namespace {

// The pixels of a picture file as an outside reader (PIL) decodes them, RGB
// row by row; empty when it cannot.
std::vector<std::uint8_t> rgbByPil(const std::string& picture, const std::string& scratch)
{
    std::filesystem::remove(scratch);
    kdtest::commandOutput("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                          "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" +
                          picture + "' '" + scratch + "' 2>&1");
    return kdtest::readFileBytes(scratch);
}

// The largest difference of a colour sample between a picture and RGB pixels of
// its size; -1 when the sizes differ.
int largestDifference(const LayoutImage& p, const std::vector<std::uint8_t>& rgb)
{
    if (!p || rgb.size() != std::size_t(p->width) * p->height * 3 || p->rgba.size() != rgb.size() / 3 * 4)
        return -1;
    int most = 0;
    for (std::size_t i = 0; i < rgb.size() / 3; ++i)
        for (int k = 0; k < 3; ++k)
            most = std::max(most, std::abs(int(p->rgba[4 * i + k]) - int(rgb[3 * i + k])));
    return most;
}

// A drop's mime data that holds the URL list and nothing else (the toolkit
// still answers the URLs as its text).
class UrlsOnly : public QMimeData {
public:
    explicit UrlsOnly(const QList<QUrl>& urls) { setUrls(urls); }
    QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }
    bool hasFormat(const QString& type) const override { return type == QLatin1String("text/uri-list"); }

protected:
    QVariant retrieveData(const QString& type, QMetaType t) const override
    {
        return type == QLatin1String("text/uri-list") ? QMimeData::retrieveData(type, t) : QVariant();
    }
};

} // namespace

// Pictures written by another program (PIL), without a resolution and at 300
// dots per inch, dropped as images (Shift+Alt) and as files: after Save, with
// the files gone, the reopened package still shows each file's pixels at its
// size (72 dots per inch without a resolution), and the layout's PDF holds
// each picture whole.
TEST_F(LayoutEditing, DroppedPicturesReopenWithTheirPixelsAndShowInThePdf)
{
    const std::string made = kdtest::commandOutput(
        "cd '" + dir.string() +
        "' && /usr/bin/python3 -c \"from PIL import Image; import numpy as np\n"
        "def pic(w, h):\n"
        "    y, x = np.mgrid[0:h, 0:w]\n"
        "    rgb = [x * 255 // (w - 1), y * 255 // (h - 1), (w - x + y) * 255 // (w + h)]\n"
        "    return Image.fromarray(np.dstack(rgb).astype(np.uint8))\n"
        "big, small = pic(600, 400), pic(300, 200)\n"
        "big.save('p.jpg', quality=95); big.save('p.TIF'); small.save('s.TIF'); small.save('s.png')\n"
        "big.save('d.jpg', quality=95, dpi=(300, 300)); big.save('d.tif', dpi=(300, 300))\n"
        "small.save('d.png', dpi=(300, 300)); print('made')\" 2>&1");
    ASSERT_EQ(made, "made\n");
    const Qt::KeyboardModifiers shiftAlt = Qt::ShiftModifier | Qt::AltModifier;
    const struct {
        const char* file;
        Qt::KeyboardModifiers keys;
        bool image; // an image element (else a file element)
        double width, height;
        int tolerance; // of the pixels against the outside reader's
    } cases[] = {
        {"p.jpg", shiftAlt, true, 222, 148, 2}, // 0.37 x 600 x 400 points
        {"p.TIF", shiftAlt, true, 222, 148, 0},
        {"s.TIF", Qt::NoModifier, false, 300, 200, 0},
        {"s.png", Qt::NoModifier, false, 300, 200, 0},
        {"d.jpg", shiftAlt, true, 53.28, 35.52, 2}, // 0.37 x 144 x 96 points
        {"d.tif", shiftAlt, true, 53.28, 35.52, 0},
        {"d.png", Qt::NoModifier, false, 72, 48, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        const std::string source = path(k.file);
        const std::vector<std::uint8_t> pixels = rgbByPil(source, path("source.rgb"));
        ASSERT_FALSE(pixels.empty());
        doc->elements.clear();
        ASSERT_TRUE(dropFiles(canvas, {source}, at(60, 80), k.keys));
        ASSERT_EQ(doc->elements.size(), 1u);
        EXPECT_EQ(dynamic_cast<LayoutElementFile*>(doc->elements[0].get()) == nullptr, k.image);
        const LayoutRect placed = doc->elements[0]->destRect;
        EXPECT_NEAR(placed.width, k.width, 0.01);
        EXPECT_NEAR(placed.height, k.height, 0.01);
        const std::string pkg = path(std::string(k.file) + ".layout");
        ASSERT_EQ(doc->save(pkg, false, true), 0);
        // The package alone holds the picture now.
        ASSERT_TRUE(std::filesystem::remove(source));

        window->setVisible(false);
        kv::HeadlessAlertHost::shared().clear();
        LayoutWindowT* w = openedAgain(pkg, 1);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
        auto* f = dynamic_cast<LayoutElementFile*>(w->document->elements[0].get());
        ASSERT_NE(f, nullptr);
        EXPECT_NEAR(f->destRect.width, placed.width, 1e-9);
        EXPECT_NEAR(f->destRect.height, placed.height, 1e-9);
        EXPECT_LE(largestDifference(f->loadImageIfNecessary(), pixels), k.tolerance);
        EXPECT_GE(largestDifference(f->loadImageIfNecessary(), pixels), 0);

        const std::string pdf = path(std::string(k.file) + ".pdf");
        ASSERT_EQ(LayoutWindowController::of(w)->printToPdf(pdf), 0);
        const std::string listed = kdtest::commandOutput("pdfimages -list '" + pdf + "' 2>&1");
        const std::vector<std::vector<std::string>> rows = imageRows(pdf);
        ASSERT_EQ(rows.size(), 1u) << listed;
        ASSERT_GE(rows[0].size(), 5u);
        EXPECT_EQ(rows[0][2], "image");
        const std::string prefix = path("placed");
        kdtest::commandOutput("pdfimages -png '" + pdf + "' '" + prefix + "' 2>&1");
        const std::vector<std::uint8_t> inPdf = rgbByPil(prefix + "-000.png", path("placed.rgb"));
        // The PDF's pictures are JPEG of quality 94: near the pixels, not equal.
        ASSERT_EQ(inPdf.size(), pixels.size()) << listed;
        int most = 0;
        double sum = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const int d = std::abs(int(inPdf[i]) - int(pixels[i]));
            most = std::max(most, d);
            sum += d;
        }
        EXPECT_LE(most, 6);
        EXPECT_LE(sum / double(pixels.size()), 1);
        w->document->isDirty = false;
        w->requestClose();
        window->setVisible(true);
    }
}

// A rich-text package dragged from a file manager arrives as its folder's URL,
// alone or with the folder's path as its text: it becomes its formatted text,
// which the saved layout shows again.
TEST_F(LayoutEditing, ARichTextPackageDraggedInAsItsFolderBecomesItsText)
{
    const std::string package = std::string(KD_TEST_DATA_DIR) + "/slice-note.rtfd";
    const QList<QUrl> urls{QUrl::fromLocalFile(QString::fromStdString(package))};
    UrlsOnly alone(urls);
    QMimeData withPath;
    withPath.setUrls(urls);
    withPath.setText(QString::fromStdString(package));
    const struct {
        const char* what;
        QMimeData* mime;
    } cases[] = {{"the URL alone", &alone}, {"the URL and the path as text", &withPath}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        doc->elements.clear();
        QDragEnterEvent enter(at(40, 60), Qt::CopyAction, k.mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &enter);
        QDropEvent drop(QPointF(at(40, 60)), Qt::CopyAction, k.mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &drop);
        EXPECT_TRUE(drop.isAccepted());
        ASSERT_EQ(doc->elements.size(), 1u);
        auto* t = dynamic_cast<LayoutElementText*>(doc->elements[0].get());
        ASSERT_NE(t, nullptr);
        const std::string text = t->text.string();
        EXPECT_EQ(text.rfind("Slice 3\nRecorded at 32", 0), 0u) << text;
        const kv::TextAttributes head = attributesOf(t->text, "Slice 3");
        ASSERT_TRUE(head.font);
        EXPECT_EQ(head.font->size, 18);
        EXPECT_TRUE(head.font->bold);

        const std::string pkg = path("note.layout");
        ASSERT_EQ(doc->save(pkg, false, true), 0);
        window->setVisible(false);
        LayoutWindowT* w = openedAgain(pkg, 1);
        ASSERT_NE(w, nullptr);
        auto* back = dynamic_cast<LayoutElementText*>(w->document->elements[0].get());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->text.string(), text);
        w->document->isDirty = false;
        w->requestClose();
        window->setVisible(true);
    }
}

// The fixtures are one short note written by pandoc 2.17 (from Markdown) and
// by LibreOffice 7.4 Writer (from HTML, with a colour and two sizes).
TEST_F(LayoutEditing, RichTextDroppedOnTheLayoutShowsItsFormattedText)
{
    const struct {
        const char* file;
        const char* text;
        const char* family;
    } cases[] = {
        {"slice-note-pandoc.rtf",
         "Slice 3\nRecorded at 32 \xc2\xb0"
         "C with bold and italic words \xe2\x80\x94 \xe2\x80\x9cquoted\xe2\x80\x9d for the caf\xc3\xa9 "
         "\xe2\x82\xac 5.\nSecond paragraph: \xf0\x9f\x94\xac done.\n",
         "Helvetica"},
        {"slice-note-libreoffice.rtf",
         "Slice 3\nHeld at 32 \xc2\xb0"
         "C, red italic and \xe2\x80\x9c"
         "caf\xc3\xa9\xe2\x80\x9d \xe2\x82\xac 5 \xf0\x9f\x94\xac.\n",
         "DejaVu Serif"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        doc->elements.clear();
        ASSERT_TRUE(dropFiles(canvas, {std::string(KD_TEST_DATA_DIR) + "/" + k.file}, at(40, 60), Qt::NoModifier));
        ASSERT_EQ(doc->elements.size(), 1u);
        auto* e = dynamic_cast<LayoutElementText*>(doc->elements[0].get());
        ASSERT_NE(e, nullptr);
        const kv::AttributedString& s = e->text;
        EXPECT_EQ(s.string(), k.text);
        // The heading: 18 points, bold.
        const kv::TextAttributes head = attributesOf(s, "Slice 3");
        ASSERT_TRUE(head.font);
        EXPECT_EQ(head.font->family, k.family);
        EXPECT_DOUBLE_EQ(head.font->size, 18);
        EXPECT_TRUE(head.font->bold);
        EXPECT_FALSE(head.font->italic);
        EXPECT_FALSE(head.color);
    }
    // pandoc's body: 12 points, a bold and an italic word in their own groups.
    {
        doc->elements.clear();
        ASSERT_TRUE(dropFiles(canvas, {std::string(KD_TEST_DATA_DIR) + "/slice-note-pandoc.rtf"}, at(40, 60),
                              Qt::NoModifier));
        const kv::AttributedString& s = static_cast<LayoutElementText&>(*doc->elements[0]).text;
        const struct {
            const char* word;
            bool bold, italic;
        } words[] = {{"Recorded", false, false}, {"bold", true, false}, {"italic", false, true}, {"done", false, false}};
        for (const auto& w : words) {
            const kv::TextAttributes a = attributesOf(s, w.word);
            ASSERT_TRUE(a.font) << w.word;
            EXPECT_DOUBLE_EQ(a.font->size, 12) << w.word;
            EXPECT_EQ(a.font->bold, w.bold) << w.word;
            EXPECT_EQ(a.font->italic, w.italic) << w.word;
        }
    }
    // LibreOffice's body: 10 points; "red italic" in pure red.
    {
        doc->elements.clear();
        ASSERT_TRUE(dropFiles(canvas, {std::string(KD_TEST_DATA_DIR) + "/slice-note-libreoffice.rtf"}, at(40, 60),
                              Qt::NoModifier));
        const kv::AttributedString& s = static_cast<LayoutElementText&>(*doc->elements[0]).text;
        const kv::TextAttributes held = attributesOf(s, "Held"), red = attributesOf(s, "red italic");
        ASSERT_TRUE(held.font && red.font);
        EXPECT_DOUBLE_EQ(held.font->size, 10);
        EXPECT_FALSE(held.font->italic);
        EXPECT_FALSE(held.color);
        EXPECT_DOUBLE_EQ(red.font->size, 10);
        EXPECT_TRUE(red.font->italic);
        EXPECT_EQ(red.color, kv::Color::rgb(1, 0, 0));
    }
}

TEST_F(LayoutEditing, ARichTextTheLayoutCannotShowIsRefusedAndACutOneShowsItsPart)
{
    std::string runs = "{\\rtf1\\ansi ";
    for (int i = 0; i < 5001; ++i)
        runs += "\\b a\\b0 b"; // a run of attributes for every character
    writeBytes(path("runs.rtf"), runs + "}");
    writeBytes(path("long.rtf"), "{\\rtf1 " + std::string(1000001, 'w') + "}");
    writeBytes(path("long.txt"), std::string(1000001, 'w'));
    // One word longer than a line breaker cuts in good time; one just short of
    // it is shown.
    writeBytes(path("word.rtf"), "{\\rtf1\\ansi " + std::string(1001, 'a') + "}");
    writeBytes(path("word.txt"), "a " + std::string(1001, 'a') + " a");
    const std::string words = std::string(1000, 'a') + " " + std::string(1000, 'b');
    writeBytes(path("words.rtf"), "{\\rtf1\\ansi " + words + "}");
    // Names of text files on what holds no text to read.
    ASSERT_EQ(::mkfifo(path("pipe.rtf").c_str(), 0600), 0);
    std::filesystem::create_directory(path("folder.rtf"));
    std::filesystem::create_directory(path("folder.txt"));
    std::filesystem::create_directory(path("empty.rtfd"));
    writeBytes(path("braces.rtf"), "{\\rtf1 a" + std::string(100000, '{'));
    writeBytes(path("plain.rtf"), "no rich text here");
    writeBytes(path("cut.rtf"), "{\\rtf1 Slice 3 {\\b bold");
    writeBytes(path("note.rtf"), "{\\rtf1 Slice 3}");
    {
        // Larger than any rich text read: not read at all (a sparse file).
        std::ofstream huge(path("huge.rtf"), std::ios::binary);
        huge << "{\\rtf1 ";
        huge.seekp((std::streamoff(64) << 20) + 1);
        huge << "}";
    }
    const std::string tooLarge = " is too large to be shown on a layout: a text on a layout has at most 1000000 "
                                 "characters in 10000 runs of attributes.";
    const std::string wordTooLong = " cannot be shown on a layout: a word of a text on a layout has at most 1000 "
                                    "characters without a space.";
    const struct {
        const char* file;
        const char* text; // of the element, none for no element
        std::string alert; // none for no alert
    } cases[] = {
        {"runs.rtf", nullptr, "\"runs.rtf\"" + tooLarge},
        {"long.rtf", nullptr, "\"long.rtf\"" + tooLarge},
        {"long.txt", nullptr, "\"long.txt\"" + tooLarge},
        {"word.rtf", nullptr, "\"word.rtf\"" + wordTooLong},
        {"word.txt", nullptr, "\"word.txt\"" + wordTooLong},
        {"words.rtf", words.c_str(), ""},
        {"pipe.rtf", nullptr, "\"pipe.rtf\" cannot be opened: it is a pipe, not a file."},
        {"folder.rtf", nullptr, "\"folder.rtf\" cannot be opened: it is a folder."},
        {"folder.txt", nullptr, "\"folder.txt\" cannot be opened: it is a folder."},
        {"empty.rtfd", nullptr, "\"empty.rtfd\" cannot be shown: the rich-text package holds no readable TXT.rtf."},
        {"huge.rtf", nullptr, "\"huge.rtf\"" + tooLarge},
        {"braces.rtf", nullptr, "\"braces.rtf\" nests its groups more than 1000 deep and cannot be shown as rich text."},
        {"plain.rtf", nullptr, "\"plain.rtf\" is not a rich text (RTF) document."},
        {"cut.rtf", "Slice 3 bold", "\"cut.rtf\" ends before its rich text is closed: only the text up to the cut is shown."},
        {"note.rtf", "Slice 3", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        doc->elements.clear();
        kv::HeadlessAlertHost::shared().clear();
        EXPECT_EQ(dropFiles(canvas, {path(k.file)}, at(40, 60), Qt::NoModifier), k.text != nullptr);
        const auto alerts = kv::HeadlessAlertHost::shared().records();
        if (k.alert.empty()) {
            EXPECT_TRUE(alerts.empty());
        } else {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].request.message, k.alert);
        }
        if (!k.text) {
            EXPECT_TRUE(doc->elements.empty());
            continue;
        }
        ASSERT_EQ(doc->elements.size(), 1u);
        auto* e = dynamic_cast<LayoutElementText*>(doc->elements[0].get());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->text.string(), k.text);
    }
}

TEST_F(LayoutEditing, ADroppedNoteIsItsOwnTextAndALinkIsFollowedOnce)
{
    const std::string url = "file://" + path("");
    writeBytes(path("self.txt"), "see " + url + "self.txt\n");
    writeBytes(path("self.rtf"), "{\\rtf1\\ansi see " + url + "self.rtf}");
    writeBytes(path("pair-a.txt"), url + "pair-b.txt\n");
    writeBytes(path("pair-b.txt"), url + "pair-a.txt\n");
    writeBytes(path("mentions.txt"), "notes about " + url + "whole.rtf and more\n");
    writeBytes(path("whole.rtf"), "{\\rtf1\\ansi Hello {\\b bold} world.}");
    const struct {
        bool dropAsText; // the file's address as a dropped text, else the file itself
        const char* file;
        std::string text; // of the one element made
    } cases[] = {
        {false, "self.txt", "see " + url + "self.txt\n"},
        {false, "self.rtf", "see " + url + "self.rtf"},
        {false, "mentions.txt", "notes about " + url + "whole.rtf and more\n"},
        {false, "pair-a.txt", url + "pair-a.txt\n"}, // one link alone: followed, once
        {true, "self.txt", "see " + url + "self.txt\n"},
        {true, "pair-a.txt", url + "pair-b.txt\n"},
        {true, "whole.rtf", "Hello bold world."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.file) + (k.dropAsText ? " as text" : ""));
        doc->elements.clear();
        kv::HeadlessAlertHost::shared().clear();
        if (k.dropAsText) {
            QMimeData mime;
            mime.setText(QString::fromStdString(url + k.file));
            QDragEnterEvent enter(at(40, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &enter);
            QDropEvent drop(QPointF(at(40, 60)), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &drop);
            EXPECT_TRUE(drop.isAccepted());
        } else {
            EXPECT_TRUE(dropFiles(canvas, {path(k.file)}, at(40, 60), Qt::NoModifier));
        }
        EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
        ASSERT_EQ(doc->elements.size(), 1u);
        auto* e = dynamic_cast<LayoutElementText*>(doc->elements[0].get());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->text.string(), k.text);
    }
}

TEST_F(LayoutEditing, APinchAddsItsMagnificationToTheZoom)
{
    doc->setZoom(1);
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 10),
                              QPointF(10, 10), QPointF(10, 10), 0.5, QPointF());
    QApplication::sendEvent(canvas, &pinch);
    EXPECT_DOUBLE_EQ(doc->zoom(), 1.5);
    EXPECT_EQ(c->teMagnify()->text().toStdString(), "150");
}

TEST_F(LayoutEditing, TheZoomFieldSlidesThroughTheUsualPercentages)
{
    doc->setZoom(1);
    auto* field = dynamic_cast<SlideTextEditNS*>(c->teMagnify());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text().toStdString(), "100");
    field->startAction();
    field->shift(1);
    EXPECT_EQ(field->text().toStdString(), "150");
    field->shift(-2); // steps are counted from the slide's start
    EXPECT_EQ(field->text().toStdString(), "50");
    field->emitAction(); // the slide let go
    EXPECT_DOUBLE_EQ(doc->zoom(), 0.5);
    // A typed percentage outside the steps is taken as it is.
    field->setText(QStringLiteral("125"));
    field->setModified(true);
    field->emitAction();
    EXPECT_DOUBLE_EQ(doc->zoom(), 1.25);
}
