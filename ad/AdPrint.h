#pragma once
// Printing of A/D traces: a sheet divided into frames, each frame the print
// look of one record (header lines, then every shown channel with its caption,
// grid and trace), laid out cell by cell on pages of 8 x 10 inches at 144
// device units per inch. The sheet is written as vector PDF: the traces are
// paths and the texts text, never a picture of the screen.
//
// FrameInSheet is the sheet model (page, cells, counters); AdFrameInSheet adds
// the record and the texts it supplies; MacFrameInSheet the page, fonts, file
// label and the output; MacAdPrint is the two together, one sheet.
//
// The settings come from the preference dictionary "adprint": "sheetDivCol"
// and "sheetDivRow" (the cells; at least 1 each), "isVertHorizRatioFixed",
// "fileNameOnRightTopSw", "lineWidth" and "gridSw".
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "containers/geometry.h"
#include "platform/canvas.h"
#include "platform/host.h"

class AdConv;
class AdDialog;

// A record's recording time as its print texts give it: month/day/year
// hours:minutes:seconds, two digits each (four for the year), local time.
std::string adRecordTimeText(std::time_t t);

// The columns and rows of a divided sheet (3 and 6 when not set; at least 1).
std::int32_t adPrintSheetColumns();
std::int32_t adPrintSheetRows();

class FrameInSheet {
public:
    virtual ~FrameInSheet();

    double fontSize = 0;
    double charWidth = 0;
    double lineHeight = 0;
    rectT<double> sheetRect;
    rectT<double> framesRect;
    std::int32_t currentFrame = 0;
    rectT<double> frameRect;
    rectT<double> graphRect;
    std::int32_t sheetState = 0;  // 0 page not set up, 1 idle, 2 placing a record
    bool sheetDivision = true;
    std::int32_t framesOnSheet = 0;
    double frameFraction[2] = {0, 0};

    virtual double frameAspect() { return 1.65; }
    virtual double defaultLineWidth() { return 1.0; }
    virtual double mmToDevice(double mm) { return mm * 300 / 25.4; }
    virtual void renderFrame() {}
    virtual void setupFonts() = 0;
    virtual rectT<double> usableRect() = 0;
    virtual void sheetFilled() {}
    virtual void drawFileLabel() = 0;
    virtual void beginSheet() = 0;
    // Places and renders the current record in the next cell; count cells are
    // used (a negative count does nothing). A full sheet is finished.
    virtual void addRecord(std::int32_t count);
    virtual float halfSpacingX() { return 0; }
    virtual float halfSpacingY() { return 0; }

    // sheetRect for the current frame: from the origin to the far corner of
    // its cell (or of frameFraction without division) on the usable page.
    void placeFrame();
    // The size (width, height) of the frame's picture: sheetRect's size fitted
    // to the frame aspect (width-bound when the aspect is the wider).
    std::pair<double, double> fittedSize();
};

// The line width of the print look: "lineWidth" when above 0, else the sheet's default.
double printLineWidth(FrameInSheet& sheet);
// The 10 x 10 division grid over rect, with its outline when asked, in the grid colour.
void drawGrid(kv::Canvas& c, const kv::CanvasRect& rect, bool withBorder, double lineWidth);

class AdFrameInSheet : public virtual FrameInSheet {
public:
    ~AdFrameInSheet() override;
    // The record printed next (not owned).
    AdConv* record = nullptr;
    virtual std::string dataIdText();
    virtual std::int32_t shownChannelCount();
    virtual std::int32_t headerLineCount();
    // Kind 0 data id and date, 1 time range, 2 interval, 3 comment.
    virtual std::string headerText(int kind);
    // The caption of the shown channel whose ordinal is currentFrame.
    virtual std::string channelCaption();
    // The channel index of the shown channel with that ordinal; -1 none.
    int shownChannel(int ordinal);
};

class MacFrameInSheet : public virtual FrameInSheet {
public:
    ~MacFrameInSheet() override;
    double minFontSizeMm = 1.5;
    double labelSizeMm = 6.0;
    std::int32_t sheetCounter = 0;
    rectT<double> pageRect;
    float resolution[2] = {0, 0};
    std::string fileName;
    // The last frame rendered while no page is open: the frame alone at its
    // fitted size in points, as PDF (its vector form) and as pixels at two a
    // point; none for a record that cannot be drawn.
    kv::host::ImageRef image;

    double frameAspect() override;
    double mmToDevice(double mm) override { return mm * resolution[0] / 25.4; }
    void setupFonts() override;
    rectT<double> usableRect() override;
    void drawFileLabel() override;
    void beginSheet() override {}
    virtual std::string fileNameForLabel() { return fileName; }
    // The page: 1152 x 1440 device units at 144 per inch.
    void setupPage();

    // ---- the output
    // A canvas writing a PDF of pages of the given points, y downward (installed
    // by the toolkit side); none without one.
    static std::function<std::unique_ptr<kv::Canvas>(const std::string& path, double w, double h)>& pdfCanvasMaker();
    // A one-page PDF of w x h points, drawn by draw on a canvas in points, y
    // downward (installed by the toolkit side); empty without one.
    static std::function<std::vector<std::uint8_t>(double w, double h, const std::function<void(kv::Canvas&)>& draw)>&
    pdfPictureMaker();
    // Starts a PDF file of sheets: 0, or 256 when it cannot be made.
    int openDocument(const std::string& path);
    // The printer's side (installed by the toolkit side): runs the print
    // dialog and gives a canvas whose unit is a point of a page of the given
    // size, y downward, fitted to the paper; none with status 257 when the
    // user cancelled, 256 when it cannot print.
    static std::function<std::unique_ptr<kv::Canvas>(double w, double h, int& status)>& printerCanvasMaker();
    // Starts sheets on the printer the user chooses: 0, 257 cancelled, 256.
    int openPrinter();
    // Finishes the last sheet and the file.
    int closeDocument();
    // The page being drawn (none outside a document), in device units.
    kv::Canvas* page() { return canvas_.get(); }

protected:
    // A fresh page when the current one is finished.
    kv::Canvas* pageForNextFrame();
    // No output, the page set up, an empty sheet.
    void prepareOutput();
    // Takes the output's canvas (in points) and starts its first page.
    int startOutput(std::unique_ptr<kv::Canvas> canvas);

private:
    std::unique_ptr<kv::Canvas> canvas_;
    bool pageFinished_ = false;
    bool pageUsed_ = false;
};

class MacAdPrint : public AdFrameInSheet, public MacFrameInSheet {
public:
    MacAdPrint() = default;
    ~MacAdPrint() override;
    // Points the sheet at a record; the file label takes its data file's name.
    void setRecord(AdConv* r);
    double frameAspect() override;
    // The record window's sweep view in its print look (AdDialog::
    // drawSweepPrintLook) at the frame's fitted size, into its cell of the
    // page; with no page open, into a new image.
    void renderFrame() override;
    // One shown channel (the one of currentFrame) into graphRect.
    void drawChannel(kv::Canvas& c);

private:
    kv::host::ImageRef renderImage(AdDialog& ad, double w, double h);
};

// The print frame of the record windows' pictures: the sheet divided and set
// up, every record placed in the first cell. With "isVertHorizRatioFixed" off
// the header is compacted to one line.
class MacAdPrintDialog : public MacAdPrint {
public:
    MacAdPrintDialog();
    // Places and renders the record; the sheet's count of frames stays, so
    // that every picture has the size of the first cell.
    void addRecord(std::int32_t count) override;
    // The record's data id also while its samples are not loaded.
    std::string dataIdText() override;
    // The sheet's header, or with "isVertHorizRatioFixed" off one line (none
    // for a record without data).
    std::int32_t headerLineCount() override;
    // With "isVertHorizRatioFixed" off, line 0 is the whole header: data id,
    // recording time, shown range, interval and comment; any other line is empty.
    std::string headerText(int kind) override;
};

// The program's one shared print frame, which every record window points at
// itself just before it renders its picture for the pasteboard and layouts.
// It is used on the main thread only (checked in debug builds).
class BufferedPrintDialog : public MacAdPrintDialog {
public:
    std::uint8_t mode = 1;  // A/D record mode
    void* secondRecord = nullptr;
};
BufferedPrintDialog& bufferedPrintDialog();
