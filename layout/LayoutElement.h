#pragma once
// The elements of a figure layout: the base class every kind shares (its
// rectangle, rotation, selection, written time and the lab-note lock), the
// element record in which each element is stored in a layout package, in a
// group and on the pasteboard, and the kinds: group, image, file (and movie),
// text, drawing and line.
//
// The element record, little-endian and packed:
//   tag word (kind | 0x10000 for a lab note), float32 version 2.2,
//   archive field with the rectangle's text "{{x, y}, {w, h}}",
//   int32 automatic position, int64 written time, the kind's payload,
//   archive field of the additional data, float64 rotation in degrees.
// An archive field is an int32 count and that many bytes of a keyed archive
// (count 0: no object). A coded archive field starts with a mode word: 1 for a
// block of 16-bit Huffman code words (int32 size, int64 archive length, the
// words), 0 for a plain archive field.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/flatten.h"
#include "platform/attributedText.h"
#include "platform/canvas.h"
#include "platform/host.h"
#include "platform/value.h"

class LayoutController;
class LayoutElement;
class LayoutElementFile;
class LayoutElementMovie;

using LayoutRect = kv::CanvasRect;
using LayoutPoint = kv::CanvasPoint;
using LayoutImage = kv::host::ImageRef;

// Kinds of the element record.
enum LayoutKind : std::int32_t {
    kLayoutKindOld = 1501,
    kLayoutKindGroup = 1502,
    kLayoutKindImage = 1510,
    kLayoutKindText = 1511,
    kLayoutKindFile = 1512,
    kLayoutKindMovie = 1513,
    kLayoutKindDraw = 1600,
    kLayoutKindLine = 1601,
};

// Reads fields from bytes it holds, never past their end: a read that does not
// fit fails, leaves the cursor at the end and marks the reader as failed.
class LayoutReader {
public:
    LayoutReader(const std::uint8_t* begin, const std::uint8_t* end) : p_(begin), end_(end) {}
    bool ok() const { return ok_; }
    std::int64_t left() const { return end_ - p_; }
    const std::uint8_t* position() const { return p_; }
    void setPosition(const std::uint8_t* p) { p_ = p < end_ ? p : end_; }
    bool skip(std::int64_t n);
    bool bytes(void* out, std::int64_t n);
    std::int32_t int32();
    std::int64_t int64();
    float float32();
    double float64();
    std::uint8_t byte();
    // An archive field: the object, or null for none (also for an undecodable archive).
    kv::Value archivedObject();
    // A coded archive field; raw receives the field's bytes from its mode word on.
    kv::Value codedArchivedObject(std::vector<std::uint8_t>* raw = nullptr);
    // How deep records are nested at the moment (groups in groups).
    int depth = 0;
    // Whether an image record that carries no picture takes the picture of
    // the file it names: records of the program's own (its packages, its
    // pasteboard), not those another program put on the pasteboard.
    bool readsNamedPictures = true;

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    bool ok_ = true;
};

// Append little-endian fields to an element record.
void appendInt32(flatHeapT& b, std::int32_t v);
void appendInt64(flatHeapT& b, std::int64_t v);
void appendFloat32(flatHeapT& b, float f);
void appendFloat64(flatHeapT& b, double d);

// Appends an archive field (absent object: count 0).
int flattenArchivedObject(flatHeapT& buffer, const kv::Value& object, bool coded);
// The rectangle's text as the records hold it, and back (an unreadable text: zero).
std::string layoutRectString(const LayoutRect& r);
LayoutRect layoutRectFromString(const std::string& s);

// The picture of an image element, as the records archive it: a dictionary of
// its pixel size, its size in points and its RGBA bytes. Pictures stored by
// other programs as platform image archives come back through the installed
// picture codec (their TIFF representation), else as none.
kv::Value archivedPicture(const LayoutImage& image);
LayoutImage pictureFromArchive(const kv::Value& v);
// The picture's size in points (its pixel size when it has none).
kv::CanvasSize pictureSize(const LayoutImage& image);

// A control of the layout window's toolbar as the elements see it: its
// identifier ("color", "lineThickness", "arrowSizeTE", "arrowAngleTE",
// "layoutToolbarArrowBeginingEnd", "layoutToolbarArrowEndingEnd",
// "textFrameSwitch", "fontSizeStepper") and its value.
struct LayoutToolbarItem {
    std::string identifier;
    double value = 0;
    kv::Color color;
};

// A live view of an element (a movie player over its rectangle on the
// canvas, a web page loaded off the screen), made by the toolkit side.
class LayoutLiveView {
public:
    virtual ~LayoutLiveView() = default;
    // Placed over r (layout points) at the canvas's zoom and shown; or hidden
    // (and a player stopped) when its rectangle is out of sight.
    virtual void place(const LayoutRect& r, double zoom) = 0;
    virtual void setShown(bool shown) = 0;
    // What the view shows now; none before it has shown anything.
    virtual LayoutImage snapshot() = 0;
    // A movie player's state (other views answer false and 0).
    virtual bool isPlaying() const { return false; }
    virtual void togglePlayback() {}
    virtual double currentSeconds() const { return 0; }
    // Whether the view covers its rectangle on the canvas (then the canvas
    // draws nothing there for the element).
    virtual bool coversCanvas() const { return false; }
};

class LayoutElement : public std::enable_shared_from_this<LayoutElement> {
public:
    explicit LayoutElement(LayoutController* document);
    virtual ~LayoutElement();
    LayoutElement(const LayoutElement&) = delete;
    LayoutElement& operator=(const LayoutElement&) = delete;

    LayoutController* layout = nullptr;
    bool selected_ = false;
    kv::Value additionalData;   // a dictionary, or null
    LayoutRect destRect;
    std::int64_t writtenTime = 0;
    LayoutRect workingRect;
    bool autoPosition = true;
    bool deleteFileOnDeallocFlag = false;
    double rotationDeg = 0;
    // The element's live view, none until the canvas shows it.
    std::unique_ptr<LayoutLiveView> view_;
    LayoutLiveView* view() const { return view_.get(); }
    // Whether the element shows through a live view of its own (a movie, a
    // stored web page), which the canvas asks for with makeLiveView.
    virtual bool wantsLiveView() { return false; }
    virtual std::unique_ptr<LayoutLiveView> makeLiveView() { return nullptr; }

    // The clock of written times and of the lab-note lock (seconds since 1970);
    // tests set their own.
    static std::int64_t (*currentTime)();
    static constexpr std::int64_t kLabnoteGracePeriod = 1209600; // 14 days

    double rotationRad() const { return rotationDeg * 0.017453292519943295; }
    // The bounds of the rectangle from (x0, y0) to (x1, y1) turned as the
    // element is drawn (about its rectangle's centre); none when not finite.
    std::optional<LayoutRect> turnedBounds(double x0, double y0, double x1, double y1) const;
    void setRotationRad(double r) { rotationDeg = r * 0.3183098861837907 * 180; }

    // ---- what the kinds override ----
    virtual std::int32_t flattenTag() const { return 0; }
    virtual void flattenRest(flatHeapT&) {}
    virtual int deflattenRest(LayoutReader&, std::string* /*spotlight*/) { return 0; }
    virtual void flattenMoreForPasteboard(flatHeapT&) {}
    virtual int deflatMoreForPasteboard(LayoutReader&) { return 0; }
    // Draws the content into r (no rotation); the flags say whether for the
    // element's own view, off the screen (printing, export) and for a drag image.
    virtual void draw(kv::Canvas&, const LayoutRect& /*r*/, bool /*isDrawView*/, bool /*isOffScreen*/,
                      bool /*forDrag*/)
    {
    }
    virtual bool handleDoubleClick() { return false; }
    virtual bool rotationAvail() const { return true; }
    virtual bool keepShapeInDrag() const { return true; }
    virtual int activeEdgeFlag() const { return selected_ ? 1 : 0; }
    virtual void releaseReconstructableImage() {}
    // At least as many bytes as a page repeats of the element's drawing
    // (LayoutViewNS::drawingBytes), known without drawing it; -1 when only
    // drawing it tells.
    virtual std::int64_t drawingBytesAtMost() const { return -1; }
    // A rectangle (layout points) that holds everything drawWithRotation draws
    // of the element into its rectangle; none when only drawing it tells.
    virtual std::optional<LayoutRect> drawnBoundsAtMost() const { return std::nullopt; }
    virtual void defocus() {}
    // Called before the document writes the element's record; a status that
    // is not 0 (a picture that could not be written into the package) ends the save.
    virtual int saveWillStart() { return 0; }
    virtual bool exportToFileAvail() const { return false; }
    virtual int exportToFile(const std::string& /*path*/) { return 270; }
    virtual std::string textForPlacard() const { return {}; }
    virtual bool isPlacardItalic() const { return true; }
    virtual std::string defaultExportPathExtension() const { return "pdf"; }
    // A toolbar control acted on while the element is selected.
    virtual void toolbarAction(const LayoutToolbarItem&) {}
    // The name of the element's file in its package, empty when it has none.
    virtual std::string packageFileName() const { return {}; }

    // ---- the pasteboard and operations passed on
    // The types the element offers on a pasteboard: the application identifier
    // followed by ".Layout.LayoutElement", then those of the kind.
    virtual std::vector<std::string> writableTypesForPasteboard() const;
    // The value for one of those types: additionalData for the element type;
    // null for a type the element does not offer.
    virtual kv::Value pasteboardPropertyListForType(const std::string& type) const;
    // An operation (by its selector name) with its sender, passed on by the
    // window to selected elements; the base does nothing.
    virtual void message(const std::string& /*operation*/, void* /*sender*/) {}

    // ---- geometry, hit testing, selection ----
    // Ignored under the lab-note lock; the origin is clamped so that at least
    // 5 points stay at or right of x = 0 and at or below y = 0.
    virtual void setDestRect(const LayoutRect& r, bool avoidSetFrame = false);
    virtual void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    // The corners of destRect as the element is drawn: turned by rotationDeg
    // about the rectangle's centre, in the order top-left, top-right,
    // bottom-right, bottom-left of the unturned rectangle.
    std::array<LayoutPoint, 4> turnedCorners() const;
    // The smallest upright rectangle holding the turned corners.
    LayoutRect effectiveDestRect() const;
    // The point turned into the element's unrotated frame.
    LayoutPoint toElementFrame(LayoutPoint p) const;
    LayoutPoint rotationHandle() const;
    bool hitsRotationHandle(LayoutPoint p) const;
    virtual bool testPos(LayoutPoint p, double margin) const;
    // The cursor for the mouse resting at p: 0 arrow, 1 open hand, 2 left-right,
    // 3 up-down, 4 north-east/south-west, 5 north-west/south-east, 6 rotation.
    virtual int cursorAt(LayoutPoint p) const;
    virtual void addEdgeLines(kv::CanvasPath& active, kv::CanvasPath& inactive) const;
    virtual std::uint32_t addSelectionFlag(std::uint32_t flags) const;
    void drawWithRotation(kv::Canvas& c, const LayoutRect& r, bool isDrawView, bool isOffScreen, bool forDrag);
    void toFront();
    void toBack();
    void undoToFrontOrBack_(int index);

    // ---- records ----
    void flatten(flatHeapT& buffer);
    bool gracePeriodForLabnoteExpired() const;
    // Draws a picture scaled into r (first row at the top of r).
    static void drawImage(kv::Canvas& c, const LayoutImage& image, const LayoutRect& r);
    // Places the first page of a PDF document over r as drawImage places a
    // picture; false when the canvas cannot take a page.
    static bool drawPdfPage(kv::Canvas& c, const std::shared_ptr<const std::vector<std::uint8_t>>& pdf,
                            const LayoutRect& r);
    // Likewise for a document kept in a spool file.
    static bool drawPdfPage(kv::Canvas& c, const std::shared_ptr<const kv::SpooledPdf>& pdf, const LayoutRect& r);

protected:
    void invalidate(const LayoutRect& r, double grow) const;
};

using LayoutElementRef = std::shared_ptr<LayoutElement>;

// Reads one element record at the reader's position (Algorithms of the record);
// none for a refused record. With checkLabnote a record whose lab-note bit
// differs from the document's is refused.
LayoutElementRef deflattenLayoutElement(LayoutReader& r, LayoutController* doc, bool checkLabnote,
                                        std::string* spotlight);

// ---------------------------------------------------------------- group

class LayoutElementGroup : public LayoutElement {
public:
    using LayoutElement::LayoutElement;
    std::vector<LayoutElementRef> member;

    void append(const LayoutElementRef& e);
    LayoutRect calcBounds() const;
    std::int32_t flattenTag() const override { return kLayoutKindGroup; }
    void flattenRest(flatHeapT& b) override;
    int deflattenRest(LayoutReader& r, std::string* spotlight) override;
    void draw(kv::Canvas& c, const LayoutRect& r, bool isDrawView, bool isOffScreen, bool forDrag) override;
    void setDestRect(const LayoutRect& r, bool avoidSetFrame = false) override;
    void setSelected(bool selected) override;
    // Adds the application identifier followed by ".Layout.LayoutElementGroup";
    // its value is the list of the members' values for that type.
    std::vector<std::string> writableTypesForPasteboard() const override;
    kv::Value pasteboardPropertyListForType(const std::string& type) const override;
    // Every member receives the operation.
    void message(const std::string& operation, void* sender) override;
};

// ---------------------------------------------------------------- image

class LayoutElementImage : public LayoutElement {
public:
    using LayoutElement::LayoutElement;
    // Placed at loc (image size x 0.37), or automatically when there is no loc.
    LayoutElementImage(LayoutController* doc, LayoutImage image, const LayoutPoint* loc, const std::string& pageTitle,
                       bool autoPositionElement, std::optional<kv::Url> url, std::int64_t fpos, std::string dataid);

    std::optional<std::vector<std::uint8_t>> imageArchive;
    LayoutImage image;
    std::optional<kv::Url> url;
    std::int64_t fpos = 0;
    std::string dataID;

    void setImgae(LayoutImage i)
    {
        image = std::move(i);
        imageArchive.reset();
    }
    std::string filename() const;
    // A QuickDraw picture (its bytes): a picture of its frame's size, blank
    // as the system draws no QuickDraw here. Nothing for no bytes, a frame
    // that is empty or larger than 16384 points a side.
    void setWithPict(const std::uint8_t* bytes, std::int64_t count);
    // The element's types, then those of the pictures the system reads, then,
    // with a data file, the application identifier followed by ".ElOpInfo.url",
    // ".ElOpInfo.fpos" and ".ElOpInfo.dataid". A picture type's value is the
    // archived picture at the size of destRect; fpos is decimal text.
    std::vector<std::string> writableTypesForPasteboard() const override;
    kv::Value pasteboardPropertyListForType(const std::string& type) const override;
    std::int32_t flattenTag() const override { return kLayoutKindImage; }
    void flattenRest(flatHeapT& b) override;
    int deflattenRest(LayoutReader& r, std::string* spotlight) override;
    void draw(kv::Canvas& c, const LayoutRect& r, bool isDrawView, bool isOffScreen, bool forDrag) override;
    bool handleDoubleClick() override;
    std::string textForPlacard() const override;
};

// The path a Mac bookmark ("book" data) names, from its path components; none
// for data that is no bookmark or names no path. Every offset and length is
// checked against the data.
std::optional<std::string> bookmarkPath(const std::vector<std::uint8_t>& data);

// The path of target relative to the folder base ("../../Data/img.tif" from
// /Users/a/Docs/fig.layout to /Users/a/Data/img.tif).
std::string relativePathBetweenURLs(const std::string& base, const std::string& target);

// ---------------------------------------------------------------- file, movie

// A web page captured for a web element: the page stored as one web archive
// (none for a local HTML file, which is stored as itself), and its picture.
struct LayoutWebCapture {
    bool ok = false;
    std::vector<std::uint8_t> webarchive;
    LayoutImage snapshot;
    std::string fault;   // why it was not captured, in words
};


class LayoutElementFile : public LayoutElementImage {
public:
    using LayoutElementImage::LayoutElementImage;
    LayoutElementFile(LayoutController* doc, LayoutImage image, const LayoutPoint* loc, const std::string& pageTitle,
                      bool autoPositionElement, std::optional<kv::Url> url, std::int64_t fpos, std::string dataid,
                      bool asJpeg);
    ~LayoutElementFile() override;

    std::int32_t compressionType = 0;
    std::optional<std::vector<std::uint8_t>> wrapArchive;
    std::string originalFilename;
    std::string filenameInPackage;
    std::string fileInPackage__;
    bool fileHoldsImage = false;
    bool storeAsJpeg = false;
    // A picture read from a record waits here until the next save stores it
    // (opening a package writes nothing into it).
    bool pictureToStore = false;
    // Why the picture file named by an image record that carries no picture
    // of its own cannot be read ("it does not exist" ...); empty otherwise.
    std::string linkedPictureFault;

    bool isAlias() const { return !wrapArchive && filenameInPackage.empty(); }
    // The element shows a web page (its url is http, https or an HTML file).
    bool isWeb() const;
    // Its stored file is a web archive.
    bool isWebarchive() const;
    // A capture of the element's page is under way.
    bool capturing = false;
    // How long a capture may take.
    static inline double webCaptureTimeoutSeconds = 30;
    // Captures the page at url (http, https or a local HTML file): once it
    // has loaded, a web page is stored as one web archive named from the url
    // (a local file stays stored as itself) and its picture becomes the
    // element's, sized as a picture; done is then called with 0. A page that
    // does not load in time is told in a sentence and the element stays as
    // its address; done is called with 256. Nothing happens without the
    // toolkit's pages (done is not called).
    void captureWebPage(std::function<void(int)> done = {});
    // The name of the web archive of a page: the url's last path component
    // with the extension "webarchive", or the host's name for a bare host.
    static std::string webarchiveNameForUrl(const std::string& url);
    bool wantsLiveView() override { return isWebarchive() && !filenameInPackage.empty(); }
    std::unique_ptr<LayoutLiveView> makeLiveView() override;
    bool isNSImageFile() const;
    // The stored file's path; empty without a stored file or a storage folder.
    std::string urlInFilePackage();
    std::string adjustUrlInFilePackage(const std::string& name);
    int putDataToFilePackage(const std::vector<std::uint8_t>& data, const std::string& name);
    int putFileToFilePackage(const std::string& path);
    void testHoldingImage(const std::string& path);
    // Stores the picture as "image.jpeg" or "image.pdf"; 0 or the failure.
    int storeInFilePackage();
    // Fills the element from a file: copied into the package unless alias;
    // sized by its picture (larger side at most 400) or by its name.
    virtual int putFile(const std::string& path, bool asAlias);
    // The picture: the one kept, else read from the stored file (only a
    // regular file inside the package; none for a link out of it or a pipe).
    LayoutImage loadImageIfNecessary();
    // The stored file's bytes when it is a PDF whose page is the picture,
    // checked without drawing the page (none otherwise): what a PDF or a print
    // places as it is. Kept while the stored file is the same.
    std::shared_ptr<const std::vector<std::uint8_t>> storedPdfPage();
    // Why the stored picture cannot be shown, in words for the user ("it does
    // not exist", "it is empty", "it is cut or damaged" ...); empty when it
    // can, or when the element keeps no stored picture.
    std::string storedPictureFault();
    static bool dontCompress(const std::string& path);

    std::int32_t flattenTag() const override { return kLayoutKindFile; }
    void flattenRest(flatHeapT& b) override;
    int deflattenRest(LayoutReader& r, std::string* spotlight) override;
    int deflattenRestForLayoutElementImage(LayoutReader& r, std::string* spotlight);
    void flattenMoreForPasteboard(flatHeapT& b) override;
    int deflatMoreForPasteboard(LayoutReader& r) override;
    kv::Value pasteboardPropertyListForType(const std::string& type) const override;
    int saveWillStart() override;
    void releaseReconstructableImage() override;
    void draw(kv::Canvas& c, const LayoutRect& r, bool isDrawView, bool isOffScreen, bool forDrag) override;
    bool keepShapeInDrag() const override;
    bool handleDoubleClick() override;
    bool exportToFileAvail() const override { return true; }
    // Its stored file (or its picture as PDF) written to path, replacing what
    // stands there only when whole: 0, the file system's code of the failure
    // (macErrorFromErrno), or 256.
    int exportToFile(const std::string& path) override;
    std::string defaultExportPathExtension() const override;
    std::string textForPlacard() const override;
    bool isPlacardItalic() const override { return isAlias(); }
    std::string packageFileName() const override { return filenameInPackage; }
    // Takes a finished capture of the page at address: 0, or 256 with the
    // failure told.
    int tookWebCapture(const std::string& address, bool local, const LayoutWebCapture& c);

protected:
    // The file's icon and name at the rectangle's origin, a sentence below them.
    void drawIconAndName(kv::Canvas& c, const LayoutRect& r, const std::string& sentence);
    kv::CanvasSize iconAndNameSize(const std::string& sentence) const;

private:
    // The stored PDF page's pixels for a screen, at the size that canvas
    // shows the element over r; drawn again when it is shown larger than
    // the picture kept. None when they cannot be drawn.
    LayoutImage shownPage(kv::Canvas& c, const std::shared_ptr<const std::vector<std::uint8_t>>& page,
                          const LayoutRect& r);
    std::shared_ptr<const std::vector<std::uint8_t>> storedPage_;
    std::string storedPagePath_;
    LayoutImage shownPage_;
    kv::CanvasSize shownFor_;
};

// The picture in the file at path; none, with why in fault ("it does not
// exist", "it is a folder", "it is cut or damaged" ...), when it gives none.
LayoutImage pictureOfFile(const std::string& path, std::string& fault);

// A movie file on a page: a live player over its rectangle, the size of the
// movie's first video track. Printed, exported or dragged, it shows the
// frame at the player's time (from the program's movie reader).
class LayoutElementMovie : public LayoutElementFile {
public:
    using LayoutElementFile::LayoutElementFile;
    // Why the movie cannot be played, as a sentence of the movie reader
    // ("The movie has no pictures that can be decoded."); empty when it can
    // (or before it was looked at).
    std::string movieFault;

    // Checks the movie at path with the movie reader: its size, or its fault.
    bool initMovie_(const std::string& path, kv::CanvasSize* size = nullptr);
    // The file element's operation, then the size of the movie (origin kept);
    // a movie that cannot be played keeps the name and says why.
    int putFile(const std::string& path, bool asAlias) override;
    int deflattenRest(LayoutReader& r, std::string* spotlight) override;
    // The player's time in seconds (0 without a player).
    double playerSeconds() const { return view_ ? view_->currentSeconds() : 0; }
    // The frame at the player's time; none when the movie gives none.
    LayoutImage currentFrame();
    std::int32_t flattenTag() const override { return kLayoutKindMovie; }
    bool wantsLiveView() override;
    std::unique_ptr<LayoutLiveView> makeLiveView() override;
    void draw(kv::Canvas& c, const LayoutRect& r, bool isDrawView, bool isOffScreen, bool forDrag) override;
    bool keepShapeInDrag() const override { return movieFault.empty() && checked_; }
    std::string textForPlacard() const override;
    void releaseReconstructableImage() override;
    // The movie's file: the stored one, else (an alias) the one at url.
    std::string moviePath();
    // The sentence shown under the name of a movie that cannot be played.
    std::string faultSentence() const;

private:
    bool checked_ = false;
    LayoutImage frame_;
    double frameSeconds_ = -1;
};

// The movies of movie elements, read by the program's own movie reader
// (installed by the application); without it movie elements keep their
// rectangle and print no frame.
struct LayoutMovieReader {
    // The size of the movie's first video track; false with why in fault
    // (a sentence).
    std::function<bool(const std::string& path, kv::CanvasSize& size, std::string& fault)> movieSize;
    // The frame shown at the time; none when it cannot be decoded.
    std::function<LayoutImage(const std::string& path, double seconds)> frameAt;
};
LayoutMovieReader& layoutMovieReader();

// The live views and the web pages of elements, made by the toolkit side
// (installed at start); without them elements show their pictures or names.
struct LayoutLiveViews {
    // A player of the movie over the element on its canvas.
    std::function<std::unique_ptr<LayoutLiveView>(LayoutElementMovie& e, const std::string& path)> moviePlayer;
    // The stored web archive shown by a page loaded off the screen, at
    // scale 0.2 into the element's rectangle.
    std::function<std::unique_ptr<LayoutLiveView>(LayoutElementFile& e, const std::string& archive)> webPage;
    // Loads the page at url off the screen (566 x 813) and calls done once:
    // with the page and its picture, or with why it failed or took longer
    // than the time allowed.
    std::function<void(const std::string& url, bool asArchive, double timeoutSeconds,
                       std::function<void(LayoutWebCapture)> done)>
        captureWebPage;
};
LayoutLiveViews& layoutLiveViews();

// ---------------------------------------------------------------- text

class LayoutElementText : public LayoutElement {
public:
    // A text of the document at where, of the given size (140 x 14 without one).
    LayoutElementText(LayoutController* doc, const std::string* planeText, const kv::AttributedString* attributedText,
                      LayoutPoint where, const kv::CanvasSize* size);
    explicit LayoutElementText(LayoutController* doc) : LayoutElement(doc) {}

    kv::AttributedString text;
    bool frameSw = false;
    bool editing = false; // its text is being edited in place

    static kv::Font defaultFont();
    static void setDefaultFont(const kv::Font& f);
    // Grows the rectangle to hold the whole text: taller where its lines wrap,
    // wider where a word does not fit (a new text does so at once).
    void sizeToText();
    bool rotationAvail() const override { return false; }
    bool keepShapeInDrag() const override { return false; }
    void defocus() override { editing = false; }
    int activeEdgeFlag() const override { return editing ? 3 : LayoutElement::activeEdgeFlag(); }
    std::uint32_t addSelectionFlag(std::uint32_t flags) const override;
    std::int32_t flattenTag() const override { return kLayoutKindText; }
    void flattenRest(flatHeapT& b) override;
    int deflattenRest(LayoutReader& r, std::string* spotlight) override;
    void draw(kv::Canvas& c, const LayoutRect& r, bool isDrawView, bool isOffScreen, bool forDrag) override;
    // Changes every font size by step points.
    void changeFontSize(double step);
    // The font chosen for the whole text; it becomes the font of new texts.
    void applyFont(const kv::Font& f);
    // "textFrameSwitch" sets the frame, "fontSizeStepper" steps every font size.
    void toolbarAction(const LayoutToolbarItem& item) override;
};

// The archived text storage of an attributed text, and back.
kv::Value archivedAttributedString(const kv::AttributedString& s);
kv::AttributedString attributedStringFromArchive(const kv::Value& v);

// ---------------------------------------------------------------- drawing, line

class LayoutElementDraw : public LayoutElement {
public:
    explicit LayoutElementDraw(LayoutController* doc);
    kv::CanvasPath path;
    double lineWidth = 1;
    std::optional<kv::Color> color;

    std::int32_t flattenTag() const override { return kLayoutKindDraw; }
    void flattenRest(flatHeapT& b) override;
    int deflattenRest(LayoutReader& r, std::string* spotlight) override;
    bool keepShapeInDrag() const override { return false; }
    void draw(kv::Canvas& c, const LayoutRect& r, bool isDrawView, bool isOffScreen, bool forDrag) override;
    std::int64_t drawingBytesAtMost() const override;
    std::optional<LayoutRect> drawnBoundsAtMost() const override;
    std::uint32_t addSelectionFlag(std::uint32_t flags) const override;
    kv::CanvasPath finalPath(const LayoutRect& r) const;
    void setupDestRect(LayoutPoint offset = {});
    void setToPref() const;
    // "color" takes the item's colour, "lineThickness" the toolbar's width.
    void toolbarAction(const LayoutToolbarItem& item) override;
};

class LayoutElementLine : public LayoutElementDraw {
public:
    explicit LayoutElementLine(LayoutController* doc);
    bool arrowAtStart = false;
    bool arrowAtEnd = false;
    float arrowAngleDeg = 25;
    float arrowSize = 10;
    LayoutPoint mouse0;
    LayoutPoint pos0[2];
    int grabbedEnd = -1;

    std::int32_t flattenTag() const override { return kLayoutKindLine; }
    void flattenRest(flatHeapT& b) override;
    int deflattenRest(LayoutReader& r, std::string* spotlight) override;
    void draw(kv::Canvas& c, const LayoutRect& r, bool isDrawView, bool isOffScreen, bool forDrag) override;
    bool testPos(LayoutPoint p, double margin) const override;
    void addEdgeLines(kv::CanvasPath& active, kv::CanvasPath& inactive) const override;
    std::uint32_t addSelectionFlag(std::uint32_t flags) const override;
    std::int64_t drawingBytesAtMost() const override;
    std::optional<LayoutRect> drawnBoundsAtMost() const override;
    std::pair<LayoutPoint, LayoutPoint> endPoints(const LayoutRect& r) const;
    void mouseDown(LayoutPoint p);
    void mouseDragged(LayoutPoint p);
    void setToPref() const;
    // The arrow size, angle and the arrow switches of the toolbar.
    void toolbarAction(const LayoutToolbarItem& item) override;
    // The "line format..." dialog: every change shows at once; OK makes the
    // settings the default of new lines, Cancel puts the old ones back.
    // 0 for OK, 257 for Cancel, 256 without the dialog.
    int lineFormat();
};

// The colour panel of the layout's dialogs, installed by the toolkit side: asks
// for a colour starting at the given one (none when cancelled), and shows a
// colour in a dialog's colour well.
struct LayoutColourPanel {
    std::function<std::optional<kv::Color>(const kv::Color&)> pick;
    std::function<void(kv::host::View*, const kv::Color&)> showInWell;
};
LayoutColourPanel& layoutColourPanel();

// Opens a file through the program's own opening at a record position, with the
// options an element carries (the 3-D viewers' states to restore, or none);
// installed by the application (without one, files are not opened).
std::function<int(const std::string& path, std::int64_t fpos, const kv::Value* options)>& layoutFileOpener();

// The angle of a rotation drag snapped to the nearest multiple of 45 degrees
// (the upper one on a tie), as Shift does.
double snapRotationDeg(double deg);
