/*
 * Places record frames on a sheet and draws them to a printer, a PDF document or an off-screen
 * picture. For each record addRecord computes the cell, renders the frame and, when the last cell
 * is used, labels the sheet and starts counting again. Page output has to be opened before records
 * are added and closed afterwards; without a page the same rendering step yields an image. Both
 * ways end in AdDialog::drawSweepPrintLook, which lays out the texts, grid and traces. Layout
 * choices come from the "adprint" preference and are read anew at each use, so a change takes
 * effect with the next frame.
 */
#include "ad/AdPrint.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ad/AdDialog.h"
#include "ad/EventDetectAD.h"
#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "platform/dispatch.h"

namespace {

kv::Value adprint(const char* key) { return Pref("adprint").value().get(key); }

// The second argument is the answer when the key is not stored; callers choose different defaults.
bool adprintBool(const char* key, bool missing)
{
    const kv::Value v = adprint(key);
    return v.isNull() ? missing : v.boolValue();
}

const kv::Color kGridColor{double(0x9000) / 65535, double(0x9000) / 65535, double(0x9000) / 65535, 0.4};

// Turns a rectangle with negative extents into one with its origin at the smaller corner: x 10
// with width -4 becomes x 6 with width 4.
kv::CanvasRect canvasRect(const rectT<double>& r)
{
    const double x = std::min(r.o.x, r.o.x + r.s.x), y = std::min(r.o.y, r.o.y + r.s.y);
    return {x, y, std::fabs(r.s.x), std::fabs(r.s.y)};
}

}  // namespace

std::string adRecordTimeText(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char date[64];
    // The month counts from 0 and the year from 1900 in std::tm, hence the two corrections. The
    // text is in the machine's local time.
    std::snprintf(date, sizeof date, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return date;
}

std::int32_t adPrintSheetColumns()
{
    const kv::Value v = adprint("sheetDivCol");
    // A stored count below 1 would leave no cell to place a frame in.
    return v.isNull() ? 3 : std::max<std::int32_t>(1, std::int32_t(v.intValue()));
}

std::int32_t adPrintSheetRows()
{
    // With nothing stored, 3 columns and 6 rows give 18 cells to a sheet.
    const kv::Value v = adprint("sheetDivRow");
    return v.isNull() ? 6 : std::max<std::int32_t>(1, std::int32_t(v.intValue()));
}

double printLineWidth(FrameInSheet& sheet)
{
    const double w = adprint("lineWidth").doubleValue();
    // A width that is zero or negative counts as not set, and the sheet's own default is used.
    return w > 0 ? w : sheet.defaultLineWidth();
}

// Nine lines each way cut the rectangle into ten divisions; the "/div" values in
// drawSweepPrintLook are tenths of the range and depend on that. The optional border belongs to
// the same path, so it gets the same width and colour. The caller's drawing state is restored on
// return.
void drawGrid(kv::Canvas& c, const kv::CanvasRect& r, bool withBorder, double lineWidth)
{
    kv::CanvasStateScope keep(c);
    kv::CanvasPath p;
    const double x0 = r.minX(), y0 = r.minY(), w = r.maxX() - x0, h = r.maxY() - y0;
    for (int k = 1; k <= 9; ++k) {
        p.moveTo(x0 + k * 0.1 * w, y0);
        p.lineTo(x0 + k * 0.1 * w, y0 + h);
        p.moveTo(x0, y0 + k * 0.1 * h);
        p.lineTo(x0 + w, y0 + k * 0.1 * h);
    }
    if (withBorder) {
        p.moveTo(x0, y0);
        p.lineTo(x0 + w, y0);
        p.lineTo(x0 + w, y0 + h);
        p.lineTo(x0, y0 + h);
        p.lineTo(x0, y0);
    }
    c.setLineWidth(lineWidth);
    c.setStrokeColor(kGridColor);
    c.strokePath(p);
}

// ---------------------------------------------------------------- FrameInSheet

FrameInSheet::~FrameInSheet() = default;

// Computes the far corner of the next frame's cell, measured from the usable area's origin; the
// size of sheetRect is therefore not the size of the frame. A margin of 5% stays on each side and
// the cells share the other 90%. With 3 columns and 6 rows, framesOnSheet 4 is column 1, row 1, so
// fx is 2 * 0.3 + 0.05 = 0.65 and fy is 2 * 0.15 + 0.05 = 0.35, before half the spacing is taken
// off.
void FrameInSheet::placeFrame()
{
    double fx = frameFraction[0], fy = frameFraction[1];
    if (sheetDivision) {
        const std::int32_t c = adPrintSheetColumns(), r = adPrintSheetRows();
        const std::int32_t column = framesOnSheet % c, row = framesOnSheet / c;
        fx = (column + 1) * (0.9 / c) + 0.05;
        fy = (row + 1) * (0.9 / r) + 0.05;
    }
    const rectT<double> u = usableRect();
    const double px = std::fabs(u.s.x) * fx - halfSpacingX(), py = std::fabs(u.s.y) * fy - halfSpacingY();
    sheetRect = rectT<double>(std::min(0.0, px), std::min(0.0, py), std::fabs(px), std::fabs(py));
}

// Finds the largest size of the wanted width-to-height ratio that fits in sheetRect. For a ratio
// of 1.65, 300 by 300 is limited by its width and gives 300 by 181.8, while 600 by 200 is limited
// by its height and gives 330 by 200. A zero height skips the division. A ratio of -1 yields a
// negative width, of which renderFrame takes the absolute value.
std::pair<double, double> FrameInSheet::fittedSize()
{
    const double a = frameAspect();
    const double w = sheetRect.s.x, h = sheetRect.s.y;
    if (h != 0 && a > w / h)
        return {w, std::fabs(w) / a};
    return {std::fabs(h) * a, h};
}

// A negative count is ignored, and a count of 0 draws the frame without moving on to the next
// cell.
void FrameInSheet::addRecord(std::int32_t count)
{
    if (count < 0)
        return;
    // State 2 marks a sheet that has received a record, state 1 one that is ready and empty. The
    // frame is placed before it is rendered because the rendering reads sheetRect.
    sheetState = 2;
    placeFrame();
    renderFrame();
    if (sheetDivision) {
        // Every record takes its own cell: the next one goes beside it.
        framesOnSheet += count;
        // Without sheet division a sheet is not finished here; for page output closeDocument then
        // adds the label.
        if (framesOnSheet >= adPrintSheetColumns() * adPrintSheetRows()) {
            sheetFilled();
            drawFileLabel();
            sheetState = 1;
            framesOnSheet = 0;
        }
    }
}

// ---------------------------------------------------------------- AdFrameInSheet

AdFrameInSheet::~AdFrameInSheet() = default;

std::string AdFrameInSheet::dataIdText()
{
    if (!record || !record->databuf_valid)
        return {};
    // The id may fill all 10 characters without a terminating zero, so the length is bounded.
    return std::string(record->data_id, strnlen(record->data_id, 10));
}

std::int32_t AdFrameInSheet::shownChannelCount()
{
    if (!record || !record->databuf_valid)
        return 0;
    std::int32_t n = 0;
    for (int c = 0; c < record->channelCount && c < AdConv::maxChannelCount; ++c)
        n += record->channels[c].enabled;
    return n;
}

std::int32_t AdFrameInSheet::headerLineCount()
{
    if (!record || !record->databuf_valid)
        return 0;
    // Counts the kinds headerText can fill: 0 to 2, and 3 only when there is a comment.
    return record->comment[0] ? 4 : 3;
}

std::string AdFrameInSheet::headerText(int kind)
{
    if (!record || !record->databuf_valid)
        return {};
    switch (kind) {
    case 0:
        return stringf("Data ID: %s   [%s]", dataIdText(), adRecordTimeText(record->exp_time));
    case 1:
        return stringf("Time range %.3f - %.3f [sec]", record->shownFrom, record->shownTo);
    case 2:
        return stringf("interval: %.3f[msec]", record->boardClock() * record->divider);
    case 3:
        return stringf("Comment: %s", std::string(record->comment, strnlen(record->comment, ElOp::commentLength)));
    default:
        return {};
    }
}

// Maps a position among the enabled channels to a channel index: with channels 0, 2 and 3 enabled,
// ordinal 1 gives 2. An ordinal past the last enabled channel, or a record without valid data,
// gives -1.
int AdFrameInSheet::shownChannel(int ordinal)
{
    if (!record || !record->databuf_valid)
        return -1;
    for (int c = 0, k = 0; c < record->channelCount && c < AdConv::maxChannelCount; ++c)
        if (record->channels[c].enabled && k++ == ordinal)
            return c;
    return -1;
}

std::string AdFrameInSheet::channelCaption()
{
    const int c = shownChannel(currentFrame);
    if (c < 0)
        return {};
    const AdConv::Channel& ch = record->channels[c];
    const auto [lo, hi] = AdConv::shownCounts(ch);
    // With displayMode set the range includes both end counts: 0 to 4095 spans 4096 steps,
    // otherwise 4095.
    const double span = double(hi - lo + (ch.displayMode ? 1 : 0)) * ch.scale;
    return stringf("Channel [%d]  gain: %.3f[%s] min/max: %.3f/%.3f", c + 1, adRoundTo3Digits(span),
                   std::string(ch.unit, strnlen(ch.unit, 5)), ch.physical(lo), ch.physical(hi));
}

// ---------------------------------------------------------------- MacFrameInSheet

MacFrameInSheet::~MacFrameInSheet() = default;

// Width over height; -1 stands for no fixed ratio.
double MacFrameInSheet::frameAspect() { return adprintBool("isVertHorizRatioFixed", true) ? 1.65 : -1; }

void MacFrameInSheet::setupPage()
{
    // At 144 units per inch this is a page of 8 by 10 inches.
    pageRect = rectT<double>(0, 0, 1152, 1440);
    resolution[0] = resolution[1] = 144;
}

// Needs sheetRect, so placeFrame has to run first. The other two measures follow from the font
// size: a height of 1260 gives size 10, character width 5.5 and line height 12, unless the minimum
// size is larger.
void MacFrameInSheet::setupFonts()
{
    fontSize = std::max(std::fabs(sheetRect.s.y) / 126, mmToDevice(minFontSizeMm));
    charWidth = 0.55 * fontSize;
    lineHeight = 1.2 * fontSize;
}

// Keeps a strip for the file label free at the top. Moving the origin down and shortening the
// height by the same amount leaves the bottom edge where it was.
rectT<double> MacFrameInSheet::usableRect()
{
    rectT<double> u = pageRect;
    const double d = mmToDevice(labelSizeMm);
    u.o.y += d;
    u.s.y -= d;
    return u;
}

// Also ends the page: the sheet is counted and marked finished even when the label is switched off
// or no canvas is open.
void MacFrameInSheet::drawFileLabel()
{
    if (adprintBool("fileNameOnRightTopSw", true) && canvas_) {
        const std::string name = fileNameForLabel();
        kv::Font f;
        f.family = "DejaVu Sans";
        f.size = mmToDevice(labelSizeMm);
        canvas_->setFont(f);
        canvas_->setFillColor(kv::Color{0, 0, 0, 1});
        // Measured after the font is set, because the text is placed so that it ends 5 mm from the
        // right edge.
        const double w = canvas_->measureText(name).width;
        canvas_->drawText({pageRect.o.x + pageRect.s.x - mmToDevice(5) - w, pageRect.o.y + mmToDevice(labelSizeMm)},
                          name);
    }
    ++sheetCounter;
    pageFinished_ = true;
}

// This holder and the two after it start empty. Opening a document or printer without its maker
// returns 256, and a missing picture maker only leaves the PDF out of the image.
std::function<std::unique_ptr<kv::Canvas>(const std::string&, double, double)>& MacFrameInSheet::pdfCanvasMaker()
{
    static std::function<std::unique_ptr<kv::Canvas>(const std::string&, double, double)> f;
    return f;
}

std::function<std::vector<std::uint8_t>(double, double, const std::function<void(kv::Canvas&)>&)>&
MacFrameInSheet::pdfPictureMaker()
{
    static std::function<std::vector<std::uint8_t>(double, double, const std::function<void(kv::Canvas&)>&)> f;
    return f;
}

std::function<std::unique_ptr<kv::Canvas>(double, double, int&)>& MacFrameInSheet::printerCanvasMaker()
{
    static std::function<std::unique_ptr<kv::Canvas>(double, double, int&)> f;
    return f;
}

// Takes ownership of the canvas; a null one gives 256. The scale of 72 / 144 = 0.5 turns device
// units into points, and the state saved before it is what pageForNextFrame and closeDocument
// restore.
int MacFrameInSheet::startOutput(std::unique_ptr<kv::Canvas> canvas)
{
    canvas_ = std::move(canvas);
    if (!canvas_)
        return 256;
    // Device units on the page: 144 per inch; each page starts from the output's own scale.
    canvas_->saveState();
    canvas_->scale(72.0 / resolution[0], 72.0 / resolution[1]);
    pageFinished_ = pageUsed_ = false;
    return 0;
}

// Drops a canvas still open from an earlier run. The page is set up only once, while the state is
// 0; later documents keep its geometry.
void MacFrameInSheet::prepareOutput()
{
    canvas_.reset();
    if (sheetState == 0) {
        setupPage();
        sheetState = 1;
        beginSheet();
    }
    framesOnSheet = 0;
}

int MacFrameInSheet::openDocument(const std::string& path)
{
    // Comes before the size is worked out, since it may set pageRect. The maker gets points: 1152
    // by 1440 units become 576 by 720.
    prepareOutput();
    if (!pdfCanvasMaker())
        return 256;
    return startOutput(pdfCanvasMaker()(path, pageRect.s.x * 72 / resolution[0], pageRect.s.y * 72 / resolution[1]));
}

int MacFrameInSheet::openPrinter()
{
    prepareOutput();
    if (!printerCanvasMaker())
        return 256;
    int status = 256;
    std::unique_ptr<kv::Canvas> c =
        printerCanvasMaker()(pageRect.s.x * 72 / resolution[0], pageRect.s.y * 72 / resolution[1], status);
    // A maker that returns no canvas but reports status 0 still counts as a failure, so the caller
    // does not go on to draw.
    if (!c)
        return status == 0 ? 256 : status;
    return startOutput(std::move(c));
}

// Starts a new page only when another frame needs it, so a sheet that fills exactly is not
// followed by an empty page. The returned pointer stays owned by this object and is null when
// nothing is open.
kv::Canvas* MacFrameInSheet::pageForNextFrame()
{
    if (!canvas_)
        return nullptr;
    if (pageFinished_) {
        // The page's scale goes before the next page starts, so that it is not applied twice.
        canvas_->restoreState();
        canvas_->newPage();
        canvas_->saveState();
        canvas_->scale(72.0 / resolution[0], 72.0 / resolution[1]);
        pageFinished_ = false;
    }
    pageUsed_ = true;
    return canvas_.get();
}

int MacFrameInSheet::closeDocument()
{
    if (!canvas_)
        return 256;
    // A full sheet got its label in addRecord; this labels a last page that is only partly filled.
    // A document no frame was drawn to gets none.
    if (pageUsed_ && !pageFinished_)
        drawFileLabel();
    framesOnSheet = 0;
    sheetState = 1;
    canvas_->restoreState();
    canvas_.reset();
    return 0;
}

// ---------------------------------------------------------------- MacAdPrint

MacAdPrint::~MacAdPrint() = default;

// Keeps only the pointer, so the record must live as long as this frame uses it.
void MacAdPrint::setRecord(AdConv* r)
{
    record = r;
    // The label names the record's file from the moment it is chosen.
    fileName = r ? r->datafile.baseName() : std::string();
}

// When the ratio is not fixed, the frame takes the shape of the sweep view on screen: a view of
// 800 by 400 gives 2. A record without such a view, or a view of no height, gives -1.
double MacAdPrint::frameAspect()
{
    if (adprintBool("isVertHorizRatioFixed", true))
        return 1.65;
    auto* w = dynamic_cast<AdDialog*>(record);
    kv::host::View* v = w ? w->mainSweepView() : nullptr;
    if (!v)
        return -1;
    const kv::host::Rect f = v->frame();
    return f.h != 0 ? std::fabs(f.w) / std::fabs(f.h) : -1;
}

void MacAdPrint::drawChannel(kv::Canvas& c)
{
    const int ch = shownChannel(currentFrame);
    if (ch < 0)
        return;
    const kv::CanvasRect g = canvasRect(graphRect);
    // The grid goes down first so that the traces lie over it. A missing "gridSw" counts as off
    // here, but as on in drawSweepPrintLook.
    if (adprintBool("gridSw", false))
        drawGrid(c, g, true, 1.0);
    kv::Color k = AdDialog::channelColor(ch);
    k.alpha = 1;
    c.setLineWidth(printLineWidth(*this));
    record->drawTraces(ch, g, k);
}

void MacAdPrint::renderFrame()
{
    setupFonts();
    // The picture is the record window's sweep view drawn off screen.
    auto* ad = dynamic_cast<AdDialog*>(record);
    const bool drawable = ad && ad->databuf_valid;
    const auto [w, h] = fittedSize();
    if (!page()) {
        // Cleared first, so that a record that cannot be drawn leaves no image instead of the
        // previous record's.
        image.reset();
        if (drawable)
            image = renderImage(*ad, std::fabs(w), std::fabs(h));
        return;
    }
    // The page is claimed before the record is checked, so a record that cannot be drawn still
    // leaves its cell empty on a started page.
    kv::Canvas* c = pageForNextFrame();
    if (!c || !drawable)
        return;
    // The frame's cell: the far corner is sheetRect's, the cell one division back.
    const rectT<double> u = usableRect();
    const double cellW = std::fabs(u.s.x) * 0.9 / (sheetDivision ? adPrintSheetColumns() : 1);
    const double cellH = std::fabs(u.s.y) * 0.9 / (sheetDivision ? adPrintSheetRows() : 1);
    // Steps back from the far corner by one cell. With a usable width of 1152 and 3 columns,
    // column 1 ends at 748.8 and a cell is 345.6 wide, so it starts at 403.2, leaving the spacing
    // aside.
    const double x0 = u.o.x + std::fabs(sheetRect.s.x) - cellW, y0 = u.o.y + std::fabs(sheetRect.s.y) - cellH;
    // The fitted size was taken from the whole of sheetRect, which grows with the column and row,
    // so it is cut to the cell here.
    frameRect = rectT<double>(x0, y0, std::min(std::fabs(w), cellW), std::min(std::fabs(h), cellH));
    ad->drawSweepPrintLook(*c, canvasRect(frameRect), fontSize, printLineWidth(*this));
}

kv::host::ImageRef MacAdPrint::renderImage(AdDialog& ad, double w, double h)
{
    constexpr double kPixelsPerPoint = 2;
    // Two pixels per point, rounded up so that a fraction of a point at the edge still has a
    // pixel.
    const int pw = int(std::ceil(w * kPixelsPerPoint)), ph = int(std::ceil(h * kPixelsPerPoint));
    // A frame wider or higher than a page is no frame of this sheet.
    if (pw <= 0 || ph <= 0 || pw > 8192 || ph > 8192 || !AdDialog::bitmapCanvas())
        return nullptr;
    const double fs = fontSize, lw = printLineWidth(*this);
    auto img = std::make_shared<kv::host::Image>();
    img->width = pw;
    img->height = ph;
    img->pointWidth = w;
    img->pointHeight = h;
    img->rgba.assign(std::size_t(pw) * std::size_t(ph) * 4, 255);  // opaque white
    {
        // This canvas draws straight into the image's own bytes; the block ends its life before
        // the image is handed out.
        std::unique_ptr<kv::Canvas> c = AdDialog::bitmapCanvas()(img->rgba.data(), pw, ph);
        if (!c)
            return nullptr;
        c->scale(kPixelsPerPoint, kPixelsPerPoint);
        ad.drawSweepPrintLook(*c, {0, 0, w, h}, fs, lw);
    }
    // The PDF is an extra: it is drawn by the same function with the same size and widths as the
    // bitmap, and when the maker returns nothing the image simply has no PDF.
    if (pdfPictureMaker()) {
        std::vector<std::uint8_t> pdf =
            pdfPictureMaker()(w, h, [&](kv::Canvas& c) { ad.drawSweepPrintLook(c, {0, 0, w, h}, fs, lw); });
        if (!pdf.empty())
            img->pdf = std::make_shared<const std::vector<std::uint8_t>>(std::move(pdf));
    }
    return img;
}

// ---------------------------------------------------------------- the shared frame

MacAdPrintDialog::MacAdPrintDialog()
{
    // This frame is used without opening a document, so the page is set up here; placeFrame would
    // otherwise have no page size to work from.
    sheetDivision = true;
    setupPage();
    sheetState = 1;
    beginSheet();
}

void MacAdPrintDialog::addRecord(std::int32_t)
{
    // The count is not used and framesOnSheet does not advance, so successive records are rendered
    // for the same cell, not beside each other.
    sheetState = 2;
    placeFrame();
    renderFrame();
    if (sheetDivision && framesOnSheet < adPrintSheetColumns() * adPrintSheetRows())
        return;
    sheetFilled();
    drawFileLabel();
    sheetState = 1;
    framesOnSheet = 0;
}

std::string MacAdPrintDialog::dataIdText()
{
    // Unlike the base version, this gives the id even when the record's data is not valid.
    return record ? std::string(record->data_id, strnlen(record->data_id, 10)) : std::string();
}

std::int32_t MacAdPrintDialog::headerLineCount()
{
    // With a free ratio the header shrinks to one line, and headerText puts everything into kind 0
    // to match.
    if (adprintBool("isVertHorizRatioFixed", true))
        return MacAdPrint::headerLineCount();
    return record && record->databuf_valid ? 1 : 0;
}

std::string MacAdPrintDialog::headerText(int kind)
{
    if (adprintBool("isVertHorizRatioFixed", true))
        return MacAdPrint::headerText(kind);
    if (kind != 0 || !record || !record->databuf_valid)
        return {};
    return stringf("data ID: %s   [%s]; time range %.3f - %.3f [sec]; interval: %.3f[msec]; comment: %s", dataIdText(),
                   adRecordTimeText(record->exp_time), record->shownFrom, record->shownTo,
                   record->boardClock() * record->divider,
                   std::string(record->comment, strnlen(record->comment, ElOp::commentLength)));
}

BufferedPrintDialog& bufferedPrintDialog()
{
    // One frame object for every record window, rebound before each use: a
    // second thread would change the record under the first one's rendering.
    assert(kv::dispatch::isMainThread());
    static BufferedPrintDialog frame;
    return frame;
}

kv::host::ImageRef AdDialog::makePrintImage()
{
    BufferedPrintDialog& frame = bufferedPrintDialog();
    // The frame is shared, so it has to be bound to this window before anything else. The result
    // is null when the record cannot be drawn.
    frame.setRecord(this);
    frame.addRecord(1);
    return frame.image;
}

rectT<double> AdDialog::printFrameRect()
{
    // Only places the frame and draws nothing, so the image of the last rendering is untouched.
    BufferedPrintDialog& frame = bufferedPrintDialog();
    frame.setRecord(this);
    frame.placeFrame();
    return frame.sheetRect;
}

int AdDialog::printRecord()
{
    MacAdPrint sheet;
    sheet.setRecord(this);
    // Cancelling in the printer step is reported as 0, like a finished print; other statuses are
    // passed on.
    if (const int st = sheet.openPrinter())
        return st == kStatusCancelled ? 0 : st;
    sheet.addRecord(1);
    return sheet.closeDocument();
}

// The sweep view drawn in the print look: the record window's off-screen
// drawing for the sheet, PDF pictures and layouts.
namespace {

// The print look's text attributes: black, in the program's stand-in for
// Geneva at the size (Helvetica 12 for a size that is not positive).
kv::TextAttributes printText(double size)
{
    kv::Font f;
    if (size > 0) {
        f.family = "DejaVu Sans";
        f.size = size;
    }
    return {f, kv::Color{0, 0, 0, 1}};
}

// Decimals for the two ends of a range: 3 - trunc(log10 of its width), at least 0; 3 for no width.
int rangeDecimals(double a, double b)
{
    const double d = std::fabs(a - b);
    // Written as a negation so that NaN also ends here. Otherwise a range of width 10 gives 2
    // decimals, 0.02 gives 4 and 20000 gives 0.
    if (!(d > 1e-15) || !std::isfinite(d))
        return 3;
    return std::max(0, 3 - int(std::trunc(std::log10(d))));
}

}  // namespace

// Draws the header texts from the top down, then the channels in what is left. Either all channels
// share one plot below a block of captions, or the area is cut into equal slots, each with its
// caption and plot.
void AdDialog::drawSweepPrintLook(kv::Canvas& c, const kv::CanvasRect& bounds, double f, double lineWidth)
{
    const kv::CanvasRect R{bounds.minX(), bounds.minY(), bounds.maxX() - bounds.minX(), bounds.maxY() - bounds.minY()};
    const kv::Value pref = Pref("adprint").value();
    // A switch that is not stored counts as on.
    auto flag = [&](const char* key) {
        const kv::Value v = pref.get(key);
        return v.isNull() ? true : v.boolValue();
    };
    const bool g = flag("gridSw");
    kv::CanvasStateScope keep(c);
    // Makes c the current canvas, since drawTraces is not given one.
    kv::CurrentCanvasScope scope(c);
    c.setFillColor(kv::Color{1, 1, 1, 1});
    // Painted before the test for channels, so a record with none enabled gives a white frame.
    c.fillRect(R);
    // With the grid on, the values per division are set larger than the text around them: size 10
    // becomes 16.
    const double F = f * (g ? 1.6 : 1.0);
    const kv::TextAttributes A1 = printText(f), A2 = printText(F);
    c.setLineWidth(lineWidth);
    std::vector<int> shown;
    for (int ch = 0; ch < channelCount && ch < maxChannelCount; ++ch)
        if (channels[ch].enabled)
            shown.push_back(ch);
    const int n = int(shown.size());
    if (n == 0)
        return;
    const int p = flag("isGraphsOneFrame") ? 1 : n;
    // Texts are placed by the top-left corner of their box.
    auto textAt = [&](double x, double y, const kv::AttributedString& t) { c.drawAttributedString(t, {x, y, 0, 0}); };
    const kv::AttributedString id(std::string(data_id, strnlen(data_id, 10)), printText(16));
    textAt(R.maxX() - c.measureAttributedString(id).width, R.minY(), id);
    const double L2 = F + 2, L1 = f + 2, x = R.minX() + 3;
    double areaTop = R.minY();
    if (databuf_valid) {
        double y = R.minY();
        textAt(x, y, kv::AttributedString(adRecordTimeText(exp_time), A1));
        const int d = rangeDecimals(shownFrom, shownTo);
        textAt(x, y + L1, kv::AttributedString(stringf("time %.*f - %.*f s", d, shownFrom, d, shownTo), A1));
        y += 2 * L1;
        if (g) {
            // Seconds times 1000 over ten divisions leaves a factor of 100: a range of 0.5 s is 50
            // ms per division.
            kv::AttributedString perDivision(stringf("%@ ms", stringf("%.3f", (shownTo - shownFrom) * 100)), A2);
            perDivision.append("/div", A1);
            textAt(x, y, perDivision);
            y += L2;
        }
        if (comment[0]) {
            textAt(x, y, kv::AttributedString(stringf("Comment: %s", std::string(comment, strnlen(comment, commentLength))), A1));
            y += L1;
        }
        areaTop = y + 2;
    }
    const kv::CanvasRect area{R.minX(), areaTop, R.width, R.maxY() - areaTop};
    kv::CanvasRect G = area;
    if (p == 1) {
        // The captions take one row each above the shared plot: three rows of 18 plus 4 move it
        // down by 58.
        G = {area.minX(), area.minY() + n * L2 + 4, area.width, area.height - (n * L2 + 4)};
        if (g)
            drawGrid(c, G, true, 1.0);
        // In the shared plot the peaks are drawn once, with no channel given; in separate plots
        // once for each channel.
        if (showPeaks)
            drawPeaks(c, G, true);
    }
    const double H = area.height / p;
    for (int k = 0; k < n; ++k) {
        const int j = shown[std::size_t(k)];
        const Channel& ch = channels[j];
        double captionY = area.minY() + k * L2;
        if (p > 1) {
            captionY = area.minY() + k * H;
            // The caption takes the top of the slot and the plot gets the remaining height.
            G = {area.minX(), captionY + L2 + 3, area.width, H - L2 - 3};
            if (g)
                drawGrid(c, G, true, 1.0);
            if (showPeaks)
                drawPeaks(c, G, true, j);
        }
        const auto [lo, hi] = shownCounts(ch);
        const double perDivision = adRoundTo3Digits(double(hi - lo + (ch.displayMode ? 1 : 0)) * ch.scale * 0.1);
        const int d = rangeDecimals(ch.physical(lo), ch.physical(hi));
        kv::AttributedString caption(stringf("channel[%d] gain: ", j + 1), A1);
        caption.append(stringf("%@ %s", stringf("%.3f", perDivision), std::string(ch.unit, strnlen(ch.unit, 5))), A2);
        caption.append(stringf("/div range:%.*f/%.*f", d, ch.physical(lo), d, ch.physical(hi)), A1);
        textAt(x, captionY, caption);
        {
            // The clip holds only for the traces; it ends before the trend and the event marks are
            // drawn.
            kv::CanvasStateScope clip(c);
            c.clipToRect(G);
            kv::Color k1 = channelColor(j);
            k1.alpha = 1;
            drawTraces(j, G, k1);
        }
        drawCorrelationTrend(*this, c, G, j);
        // The detection on the first channel's frame, or on every channel's.
        if ((p > 1 || k == 0) && eventDetector_ && eventDetector_->hasResult) {
            // This is the window's own detector, so the flag must go back to true afterwards or
            // its later screen drawing would still be treated as print.
            eventDetector_->drawingToScreen = false;
            const rectT<double> r(G.minX(), G.minY(), G.width, G.height);
            eventDetector_->draw(c, r, shownFrom, shownTo);
            eventMarks.drawInRect(r, shownFrom, shownTo, &c);
            eventDetector_->drawingToScreen = true;
        }
    }
}
