#pragma once
// The layout document: the ordered list of elements of one layout window (back
// to front), the page grid, the automatic placement of appended content, the
// undo history of additions, removals and reshapes, and the package file
// (save and load). The canvas that shows it is reached through LayoutCanvas;
// the window through the hooks below. Everything runs on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "layout/LayoutElement.h"
#include "layout/LayoutUndo.h"

// What the document asks of its canvas; none in batch work and most tests.
class LayoutCanvas {
public:
    virtual ~LayoutCanvas() = default;
    virtual void setNeedsDisplay(const LayoutRect& r) = 0;
    virtual void setNeedsDisplayAll() = 0;
    virtual void adjustFrameSize() = 0;
    // The canvas's frame in layout points, and its origin.
    virtual LayoutRect frame() const = 0;
    virtual void setFrameOrigin(LayoutPoint p) = 0;
    virtual void setScale(double zoom) = 0;
    virtual bool inWindow() const = 0;
    // The window's frame on the screen, and setting it.
    virtual std::optional<kv::host::Rect> windowFrame() const = 0;
    virtual void setWindowFrame(const kv::host::Rect& r) = 0;
    virtual void deselectAll() = 0;
};

// What a pasteboard (or a drop) offers a layout, read by the toolkit side.
struct LayoutPasteboardContent {
    std::vector<std::uint8_t> records;  // element records (".LayoutElement")
    bool recordsFromThisProcess = false;
    LayoutImage image;
    std::optional<kv::Url> dataUrl;     // ".ElOpInfo.url"
    std::int64_t fpos = 0;              // ".ElOpInfo.fpos"
    std::string dataId;                 // ".ElOpInfo.dataid"
    std::string additionalText;         // ".Layout.additionalText"
    bool storeAsJpeg = false;           // ".ElOpInfo.storeAsJpeg"
    kv::Value viewerSettings;           // the 3-D viewers' data by type, or null
    std::vector<std::string> filePaths; // checked regular files
    unsigned modifiers = 0;             // the keys held at a drop (kv::host::Modifier)
    std::string text;                   // plain text
    std::string pictureFault;           // why the picture offered cannot be read, when no picture is read
};

// The page map: one bit per page of the printable area.
struct LayoutPageMap {
    int width = 0, height = 0;
    std::vector<bool> bits;
    bool at(std::int64_t i, std::int64_t j) const
    {
        return i >= 0 && j >= 0 && i < width && j < height && bits[std::size_t(j * width + i)];
    }
};

class LayoutController {
public:
    LayoutController();
    ~LayoutController();
    LayoutController(const LayoutController&) = delete;
    LayoutController& operator=(const LayoutController&) = delete;

    static constexpr double kPageWidth = 566, kPageHeight = 813;

    LayoutCanvas* view = nullptr;
    std::string url_;        // the package (or a legacy single parameters file)
    std::string tempFolder;  // the files of a layout never saved
    std::vector<LayoutElementRef> elements;
    bool isDirty = false;
    bool isLabnote = false;
    bool isFileValid = false;
    double zoom_ = 1.0;
    std::int64_t pageMapOrigin[2] = {0, 0};  // page numbers of the map's first column and row
    LayoutPageMap pageMap;
    LayoutUndoManager undoManager;

    // ---- the window's side ----
    // Whether the window is a file window (false: the general layout window).
    std::function<bool()> isFileWindow;
    // Shows the zoom in percent in the window's zoom field.
    std::function<void(long)> showZoom;
    // Prints the whole layout into a PDF file (message 30023).
    std::function<int(const std::string&)> printToPdf;
    // True while the layout is written into a PDF file page by page: the
    // window stays open and the layout as it is until the file is done.
    bool exportingPdf = false;
    // The save panel: the chosen package path and whether a lab note was
    // chosen; none when cancelled.
    struct SavePanelChoice {
        std::string path;
        bool asLabnote = false;
    };
    std::function<std::optional<SavePanelChoice>(bool isLabnote)> runSavePanel;
    // A save succeeded: the window updates its title and browser.
    std::function<void()> fileWasSet;
    // Opens a saved package in a new layout file window.
    std::function<void(const std::string&)> openLayoutFileWindow;
    // The layout's window (dialogs are placed beside it); none in batch work.
    std::function<kv::host::Window*()> hostWindow;

    // ---- settings ----
    static vec2<double> spacing();
    static void setSpacing(vec2<double> s);
    static bool isAppendHorizontal();
    static void setIsAppendHorizontal(bool on);

    // ---- geometry ----
    void setUrl(const std::string& u) { url_ = u; }
    const std::string& url() const { return url_; }
    // Zoom values are kept between 0.01 and 100 (a zoom of 0 or below would divide by zero).
    void setZoom(double z);
    double zoom() const { return zoom_; }
    static kv::CanvasSize singlePageSize() { return {kPageWidth, kPageHeight}; }
    LayoutRect calcAutomaticPosWithSize(kv::CanvasSize size, const std::string& pageTitle);
    void setPageTitle(const std::string& title, int column, int row);
    LayoutRect totalArea() const;
    LayoutRect printAreaInSheetsizeUnit() const;
    LayoutRect printedRect() const;
    // A page number (a coordinate divided by the page size, rounded) in 64 bits,
    // kept within 10^15 pages either way: elements may lie anywhere a float reaches.
    static std::int64_t pageNumber(double page);
    void setupPageMap();
    int usedPageCount();
    // The rectangle of the n-th used page (from 1), row by row; (0, 0, 1, 1) when there is none.
    LayoutRect rectForPage(int n);
    // The rectangles of all used pages in that order, from one walk of the page
    // map as setupPageMap last made it.
    std::vector<LayoutRect> usedPageRects() const;
    // Which elements each used page draws and on which used pages each element
    // is drawn, as the page map setupPageMap last made shows them: a page draws
    // the elements whose effective rectangle meets it. Found from each
    // element's rectangle and the map's pages about it, not by testing every
    // element against every page.
    struct UsedPages {
        std::vector<LayoutRect> rects;                    // usedPageRects()
        std::vector<std::vector<std::uint32_t>> elements; // of each page, in the layout's order
        // Element n's pages, indices into rects in their order: pages[first[n] ... first[n + 1]).
        std::vector<std::uint32_t> first, pages;
    };
    UsedPages usedPagesOfElements() const;

    // ---- elements ----
    int addElement(const LayoutElementRef& e) { return addElement(e, true, true, true); }
    int addElement(const LayoutElementRef& e, bool updateTotalRect, bool resetWrittenTime, bool addUndo);
    // Appends the elements in order as addElement does each, with one refit of
    // the canvas and one redraw for all (a file read, records pasted).
    void addElements(const std::vector<LayoutElementRef>& list, bool updateTotalRect, bool resetWrittenTime,
                     bool addUndo);
    bool removeElement(const LayoutElementRef& e);
    void changeShape(const std::vector<LayoutElementRef>& list, const std::vector<LayoutRect>& rects);
    LayoutElementRef whichElement(LayoutPoint p, double margin) const;
    bool contains(const LayoutElement* e) const;
    int indexOf(const LayoutElement* e) const;
    LayoutElementRef refOf(const LayoutElement* e) const;
    void removeTempFolder();
    // The folder that holds the stored files of file elements: the package when
    // it exists, else the temporary folder (made when create is set).
    std::string storageFolder(bool create);
    void invalidate(const LayoutRect& r) const;
    std::vector<LayoutElementRef> selectedElements() const;

    // ---- content ----
    // A file's content. The text of a text file (.txt, .rtf, .rtfd) is text,
    // links in it too; a file that holds nothing but one link gives what that
    // names, unless reachedByLink says this file was reached by a link.
    LayoutElementRef addContentOfURL(const std::string& path, LayoutPoint location, unsigned modifiers = 0,
                                     bool reachedByLink = false);
    // A string: when followLink is set, its first link gives what it names
    // (addLink), else a text element.
    LayoutElementRef addElementFromString(const kv::AttributedString& s, bool isAttributed, LayoutPoint location,
                                          bool followLink = true);
    // A file link gives the file's content (a text file's text as it is), a
    // web link an element showing its address.
    LayoutElementRef addLink(const std::string& link, LayoutPoint location);
    LayoutElementRef addGroup(const std::vector<LayoutElementRef>& list);
    LayoutElementRef addImage(LayoutImage image, const LayoutPoint* at, const std::string& pageTitle,
                              bool autoPositionElement, std::optional<kv::Url> url, std::int64_t fpos,
                              const std::string& dataid, bool asJpeg);
    LayoutElementRef addImage(LayoutImage image, const LayoutPoint* at, bool asJpeg)
    {
        return addImage(std::move(image), at, {}, false, std::nullopt, 0, {}, asJpeg);
    }
    LayoutElementRef addText(const std::string* plain, const kv::AttributedString* attributed, LayoutPoint where,
                             const kv::CanvasSize* size);
    LayoutElementRef addDraw(const std::shared_ptr<LayoutElementDraw>& e, bool autoPosition);
    LayoutElementRef addCircleAt(LayoutPoint p);
    LayoutElementRef addBoxAt(LayoutPoint p);
    LayoutElementRef addLineAt(LayoutPoint p);
    LayoutElementRef addRightArrowAt(LayoutPoint p);
    LayoutElementRef addBothArrowAt(LayoutPoint p);
    LayoutElementRef addDateTimeAt(LayoutPoint p);
    LayoutElementRef addDateAt(LayoutPoint p);
    LayoutElementRef addTimeAt(LayoutPoint p);

    // ---- commands of the canvas ----
    void select(const std::vector<LayoutElementRef>& list);
    void deSelectAll();
    void removeSelectedElements();
    // Empties the layout through removeElement, so that locked lab-note
    // elements stay and the removals can be undone.
    void clear();
    int group_(const std::vector<LayoutElementRef>& list);
    int ungroup_(const LayoutElementRef& e);
    void align_(int type);
    void regularInterval_(int alongX);
    void toFrontSelected(bool front);
    static LayoutRect circumscribingRect(const std::vector<LayoutElementRef>& list);
    // Draws the elements (each into its rectangle moved by minus the union's origin).
    void drawElementsImage(kv::Canvas& c, const std::vector<LayoutElementRef>& list);

    // ---- element records on the pasteboard ----
    std::vector<std::uint8_t> pasteboardRecords(const std::vector<LayoutElementRef>& list);
    // Adds the records of pasteboard data; moved so that their top-left corner
    // lands on at, and by offset. Answers the added elements.
    // Records from another program are taken without their stored files.
    std::vector<LayoutElementRef> receiveRecords(const std::vector<std::uint8_t>& data, const LayoutPoint* at,
                                                 const LayoutPoint* offset, bool fromThisProcess);

    // Adds what the pasteboard offers at the point (without one: where the next
    // element would go), moved by offset, under a title; the added elements.
    std::vector<LayoutElementRef> receivePasteboard(const LayoutPasteboardContent& c, const LayoutPoint* at,
                                                    const LayoutPoint* offset, const std::string& title);

    // ---- the package ----
    // 0, 256 when the package folder cannot be set up, 257 when the save panel
    // was cancelled, 266 with a pending message, else the file's error.
    int save(const std::string& url, bool asLabnote, bool isSync);
    int load(const std::string& url, bool dontChangeWindowShape);
    void cleanNotUsedFilesInPackage();
    // The pending message of the last 266.
    std::string pendingMessage;

private:
    int writeParameters(const std::string& folder);
    int loadLayoutParameters(int& warning, const std::string& path, bool dontChangeWindowShape);
    // The message naming the elements whose stored pictures cannot be read
    // (at most five by name); empty when every one can.
    std::string unreadablePicturesMessage(const std::string& parametersPath);
    void cleanFolder(const std::string& folder);
    std::string stagingFolder_;
    // The "parameters" file this document wrote last (a save of unchanged content leaves it alone).
    struct WrittenDigest {
        std::string path;
        std::uint64_t hash = 0, bytes = 0, inode = 0;
        std::int64_t mtimeSec = 0, mtimeNsec = 0;
    } lastDigest_;
};
