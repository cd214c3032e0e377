#pragma once
// What the layout's model code asks of the toolkit side, installed at start:
// picture files (reading any picture the toolkit reads, writing JPEG and PDF
// pictures) and the size of a text. Without a host, pictures cannot be read
// or written (the elements keep their rectangles) and texts are measured by a
// plain estimate.
#include <cstdint>
#include <string>
#include <vector>

#include "layout/LayoutElement.h"

class LayoutHost {
public:
    // The largest width or height of a picture a layout shows.
    static constexpr int kMostPictureSide = 32768;
    virtual ~LayoutHost() = default;
    // The picture in a file (JPEG, PNG, TIFF, the first page of a PDF ...); none
    // when it holds no picture.
    virtual LayoutImage readPicture(const std::string& path) = 0;
    // The picture in the bytes of an image file; none when they hold no picture
    // (or one larger than kMostPictureSide a side, refused before its pixels
    // are allocated).
    virtual LayoutImage decodePicture(const std::vector<std::uint8_t>& bytes) = 0;
    // Why the bytes of a picture file give no picture ("it is cut or damaged",
    // "it is 65000 x 65000 pixels ..."), read from their header where it
    // already refuses the picture, else from decoding it (a picture cut after
    // its header); empty when they give one.
    virtual std::string pictureFault(const std::vector<std::uint8_t>& bytes)
    {
        return decodePicture(bytes) ? std::string() : std::string("it is cut or damaged");
    }
    // Whether the bytes are a PDF whose first page decodePicture gives as a
    // picture, learned without drawing the page: a PDF or a print places such
    // a page as it is, and only a screen needs its pixels.
    virtual bool pdfPageShows(const std::vector<std::uint8_t>& /*bytes*/) { return false; }
    // The first page of such a PDF drawn for a screen that shows it over
    // width x height pixels: the page's proportions kept, at the larger of
    // the two scales (a poster-sized page at less), carrying the PDF itself;
    // none when it cannot be drawn.
    // The pixels of the canvas's target per unit of the target (a screen's
    // device pixel ratio); 1 for a target without pixels of its own.
    virtual double devicePixelRatio(kv::Canvas& /*c*/) { return 1; }
    virtual LayoutImage pdfPageAtSize(const std::shared_ptr<const std::vector<std::uint8_t>>& pdf, double /*width*/,
                                      double /*height*/)
    {
        return pdf ? decodePicture(*pdf) : nullptr;
    }
    // Encodes the picture as JPEG (quality 0 to 1, no alpha) or as a one-page
    // PDF of the picture's size in points (its own PDF when it has one, else
    // its pixels without loss); false when it cannot. A PDF read back is a
    // picture that carries its PDF.
    virtual bool encodeJpeg(const kv::host::Image& image, double quality, std::vector<std::uint8_t>& out) = 0;
    virtual bool encodePdf(const kv::host::Image& image, std::vector<std::uint8_t>& out) = 0;
    // The size the text needs (maxWidth <= 0: one line per paragraph).
    virtual kv::CanvasSize measure(const kv::AttributedString& text, double maxWidth) = 0;
    // The pasteboard types of the pictures the system reads ("image/png", ...).
    virtual std::vector<std::string> readableImageTypes() const { return {}; }
};

LayoutHost* layoutHost();
void setLayoutHost(LayoutHost* host);

// The size of a text, through the host when there is one.
kv::CanvasSize measureLayoutText(const kv::AttributedString& text, double maxWidth = 0);
