// The ROIs of a sequence as plain text on the general pasteboard: one line of
// left, top, width and height per ROI (and frame, when shapes change over time),
// and numbers read back in groups of four.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/stringf.h"
#include "image/sequence/SeqImage.h"
#include "platform/host.h"
#include "platform/status.h"

// Writes ROI rectangles to the pasteboard as tab-separated lines and rebuilds the ROI list from
// pasted numbers. Copying lists all ROIs of one frame before the next frame, and per-frame pasting
// counts on that same order. Pasting parses the text, asks through this callback how to read the
// numbers, and only then replaces the ROIs, so a refusal leaves them untouched. Without a
// callback, pasting is not supported.
std::function<int(SeqImage&, RoiImportFormat&, bool perFrameAllowed)> SeqImage::askRoiImportFormat;
RoiImportFormat SeqImage::roiImportFormat;

std::string roisAsText(SeqImage& seq)
{
    std::string text;
    // Shapes that do not vary need one block of lines; an empty sequence still writes one.
    const std::int64_t frames = seq.hasPerFrameShapes() ? std::max<std::int64_t>(seq.frameCount(), 1) : 1;
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t i = 0; i < seq.rois().count(); ++i) {
            Roi* roi = seq.rois().at(i);
            Roi::Element* e = roi ? keyedRecordAt(*roi, f) : nullptr;
            // A ROI with no shape at this frame still gets a line, so that the position of a line
            // keeps telling its frame and ROI.
            rectT<int> r = roiSentinelIntRect();
            if (e) {
                std::lock_guard guard(e->lock);
                r = truncatedRect(roiShapeBounds(*e));
                // Negative sizes are turned around: left 20 with width -5 is written as left 15,
                // width 5.
                r = rectT<int>(r.o.x + std::min(r.s.x, 0), r.o.y + std::min(r.s.y, 0), std::abs(r.s.x),
                               std::abs(r.s.y));
            }
            text += stringf("%d\t%d\t%d\t%d\n", r.o.x, r.o.y, r.s.x, r.s.y);
        }
    return text;
}

void SeqImage::copyRoisAsText()
{
    const std::string text = roisAsText(*this);
    kv::host::Host* h = kv::host::host();
    if (kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr) {
        pb->clear();
        pb->write({kv::host::PasteboardWriter::ofText(text)});
    }
}

// Reads up to the first thing that is not a finite number: "10 20 x 30" gives 10 and 20, and text
// starting with a heading gives nothing.
std::vector<float> numbersOfRoiText(const std::string& text)
{
    std::vector<float> numbers;
    numbers.reserve(1000);
    const char* p = text.c_str();
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
            ++p;
        if (!*p)
            break;
        char* end = nullptr;
        errno = 0;
        const float v = std::strtof(p, &end);
        // Text that is not a number ends the reading; so do infinities and NaN,
        // which no rectangle can hold.
        if (end == p || !std::isfinite(v))
            break;
        numbers.push_back(v);
        p = end;
    }
    return numbers;
}

int SeqImage::pasteRoisFromRecords(const std::vector<float>& numbers, RoiImportFormat format)
{
    // One to three numbers left over after the last group of four are ignored.
    const std::int64_t records = std::int64_t(numbers.size() / 4);
    const std::int64_t frames = std::max<std::int64_t>(frameCount(), 1);
    auto rectOf = [&](std::int64_t k) {
        const float* q = numbers.data() + 4 * k;
        // With corners, 10 20 50 80 becomes left 10, top 20, width 40, height 60.
        return format.leftTopRightBottom ? rectT<double>(q[0], q[1], double(q[2]) - q[0], double(q[3]) - q[1])
                                         : rectT<double>(q[0], q[1], q[2], q[3]);
    };
    while (rois().count() > 0)
        rois().removeLast();
    // With 13 records over 4 frames, each frame gets 3 ROIs and the last record is unused. The
    // first n records create the ROIs.
    const std::int64_t n = format.perFrame ? records / frames : records;
    for (std::int64_t j = 0; j < n; ++j)
        insertRoi(rectOf(j), -1);
    if (format.perFrame)
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t j = 0; j < n && j < rois().count(); ++j) {
                // Records run frame by frame: with n = 3, ROI 1 at frame 2 is record 2 * 3 + 1 =
                // 7.
                const rectT<int> want = truncatedRect(rectOf(f * n + j));
                Roi* roi = rois().at(j);
                Roi::Element* e = keyedRecordAt(*roi, f);
                rectT<int> have = roiSentinelIntRect();
                if (e) {
                    std::lock_guard guard(e->lock);
                    have = truncatedRect(roiShapeBounds(*e));
                }
                // A key-frame shape is added only where the whole-number rectangle differs from
                // the one found for this frame, so an unchanged ROI gains none. The element's lock
                // is already released here.
                if (want.o != have.o || want.s != have.s)
                    roi->setElementAtFrame(
                        new Roi::Element(roi, f, rectT<double>(want.o.x, want.o.y, want.s.x, want.s.y)), false,
                        frames);
            }
    return 0;
}

int SeqImage::pasteRoisFromText()
{
    kv::host::Host* h = kv::host::host();
    kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr;
    if (!pb || !pb->hasText())
        return errorf("No text data in the clipboard for ROI");
    const std::vector<float> numbers = numbersOfRoiText(pb->text());
    if (numbers.size() < 4)
        return errorf("No text data in the clipboard for ROI");
    const std::int64_t records = std::int64_t(numbers.size() / 4), frames = frameCount();
    // Per-frame reading needs at least two records for each frame: 10 frames need 20 records, and
    // fewer are read as separate ROIs.
    const bool perFrameAllowed = frames >= 2 && records >= 2 * frames;
    RoiImportFormat format = roiImportFormat;
    format.perFrame = perFrameAllowed;
    if (!askRoiImportFormat)
        return kStatusNotSupported;
    if (const int st = askRoiImportFormat(*this, format, perFrameAllowed))
        return st;
    // Only the corner convention is remembered for the next paste; the per-frame choice is
    // proposed afresh from the record count.
    roiImportFormat.leftTopRightBottom = format.leftTopRightBottom;
    // The callback may have set perFrame although it was not allowed, so the limit is applied
    // again.
    format.perFrame = format.perFrame && perFrameAllowed;
    return pasteRoisFromRecords(numbers, format);
}
