#pragma once
// Pictures put into a PDF file after Qt's PDF writer has written it. The
// writer encodes every picture it is given as JPEG, one after another, while
// it draws; a picture of a page drawn in its place as a small stand-in can be
// encoded beside the drawing, on every core, and take the stand-in's object in
// the file afterwards, placed, clipped and faded as the stand-in was.
#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fileIO.h"

namespace kv::detail {
struct PdfFormsReadAhead;
} // namespace kv::detail

namespace kv {

struct SpooledPdf;

// PDF documents kept in a temporary file beside a target instead of in
// memory until a PDF canvas has placed them: a layout's forms, which together
// are about as large as the file they go into. The file goes with the spool.
class PdfSpool {
public:
    explicit PdfSpool(const std::string& target);
    ~PdfSpool();
    PdfSpool(const PdfSpool&) = delete;
    PdfSpool& operator=(const PdfSpool&) = delete;
    // 0, or why the file could not be made or the last document not written.
    int error() const { return error_; }
    // Appends a document; none, with error() the cause, when it could not be
    // written. With readAhead, the forms of its pages are read meanwhile on
    // a thread of their own (and held in memory until placed), up to
    // kMostReadAhead bytes of documents a spool.
    static std::shared_ptr<const SpooledPdf> add(const std::shared_ptr<PdfSpool>& spool,
                                                 const std::vector<std::uint8_t>& bytes, bool readAhead = false);
    static constexpr std::int64_t kMostReadAhead = 8 << 20;
    // Reads size bytes from offset into out (any thread); false when the file falls short.
    bool read(std::int64_t offset, std::size_t size, void* out) const;

private:
    NotedTemporaryFile file_;
    int fd_ = -1;
    int error_ = 0;
    std::int64_t end_ = 0, readAhead_ = 0;
};

// A document in a spool: where its bytes lie, and which of its pages (from 0)
// a canvas places; each page placed is a SpooledPdf of its own.
struct SpooledPdf {
    std::shared_ptr<const PdfSpool> spool;
    std::int64_t offset = 0, size = 0;
    int page = 0;
    // The forms of the document's pages read ahead (see PdfSpool::add), shared
    // by the SpooledPdf of each of its pages; none when not read ahead.
    std::shared_ptr<detail::PdfFormsReadAhead> readAhead;
};

} // namespace kv

namespace kv::detail {

// The stand-in of the picture swapped in n-th: like those of placed pages
// (below), with a mark of its own.
QImage pdfPictureStandIn(std::uint32_t n);

struct PdfPictureSwap {
    // The picture that takes the place of the stand-in of this swap's position
    // in the list: its size in pixels, its colours and its JPEG data.
    int width = 0, height = 0;
    bool grey = false;
    QByteArray jpeg;
};

// Rewrites the PDF file Qt's writer made at path with the pictures in place
// of their stand-ins (the cross-reference table made anew); a stand-in the
// writer left out leaves its picture out. False, with the file as it was, when
// the file is not laid out as the writer lays it out.
bool swapPdfPictures(const QString& path, const std::vector<PdfPictureSwap>& swaps);

} // namespace kv::detail

namespace kv::detail {

// The stand-in of the document placed n-th: a 1-bit picture of 32 x 3 pixels,
// which the writer keeps without loss, its rows a mark, n and n inverted.
// Every stand-in has the same few pixels, however many documents a file
// places, and no picture of the file is taken for one by its size alone.
QImage pdfPageStandIn(std::uint32_t n);

struct PdfPagePlacement {
    // The PDF document whose first page (or the spooled document's page)
    // takes the place of the stand-in of this placement's position in the
    // list: its bytes, or where a spool holds them (read from it as they are
    // needed, not held meanwhile).
    std::shared_ptr<const std::vector<std::uint8_t>> pdf;
    std::shared_ptr<const SpooledPdf> spooled;
};

// Rewrites the PDF file at path with the page of each placement's document,
// as a form, in place of its stand-in: placed, clipped and faded as
// the stand-in was, its paths, text and pictures as they are. The file's own
// objects are copied as they are and each stand-in's object becomes its form;
// each document is read (through qpdf) only while its forms are written (once
// for pages of it placed one after another), so the rewrite holds one document
// at a time; the forms of a spooled document read ahead (see PdfSpool::add)
// are only written. A document without a readable page
// leaves its place empty. False, with the file as it was, when the file is
// not laid out as the writer lays it out or cannot be read or written. goOn,
// when given, is told the fraction done, on the calling thread, while the
// rewrite runs on a thread of its own: once for each of its steps (a share
// of the file's objects) and every few milliseconds within a long one. When
// it answers false the rewrite stops at its next step and this answers false.
bool placePdfPages(const QString& path, std::vector<PdfPagePlacement> pages,
                   const std::function<bool(double)>& goOn = {});

} // namespace kv::detail
