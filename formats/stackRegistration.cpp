/*
 * Aligns the frames of an image by translation, with ImageJ doing the measuring. stackReg writes
 * the frames to a TIFF in a temporary folder, runs a macro there and has parseStackRegShifts turn
 * the resulting text into records. Only when every one of those steps has succeeded does
 * applyStackRegShifts write the shifts into the image's bufferSet, so the steps before it leave
 * that set alone. The rectangle it returns, the area still covered after shifting, becomes an ROI
 * on a sequence image.
 */
#include "formats/stackRegistration.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "bridges/ImageJ.h"
#include "foundation/fileT.h"
#include "foundation/log.h"
#include "formats/tiffWriter.h"
#include "image/document/BioImage.h"
#include "image/pixels/planeCorrection.h"
#include "image/sequence/SeqImage.h"
#include "platform/fileIO.h"
#include "platform/jobProgress.h"
#include "platform/status.h"
#include "platform/tempFolder.h"
#include "platform/url.h"

// Reads the text as one flat run of numbers, so line breaks carry no meaning and five consecutive
// values make a record.
std::vector<StackRegRecord> parseStackRegShifts(const std::string& text)
{
    std::vector<StackRegRecord> out;
    std::vector<float> numbers;
    const char* p = text.c_str();
    for (;;) {
        char* end = nullptr;
        errno = 0;
        const float v = std::strtof(p, &end);
        // strtof leaves end at p when it converts nothing, which happens at the end of the text or
        // at the first thing that is not a number; whatever follows that point is ignored.
        if (end == p)
            break;
        numbers.push_back(v);
        p = end;
    }
    // An incomplete group at the end is dropped: 12 numbers give two records and the last two
    // values are lost.
    for (std::size_t i = 0; i + 5 <= numbers.size(); i += 5)
        out.push_back({int(numbers[i]), numbers[i + 1], numbers[i + 2], numbers[i + 3], numbers[i + 4]});
    return out;
}

// Record k belongs to frame k + 1, since frame 0 is the one left unshifted; records beyond the
// last frame are ignored.
StackRegOutcome applyStackRegShifts(BioImage& img, const std::vector<StackRegRecord>& records)
{
    using ShiftRotate = BioImage::DeformCorrectT::ShiftRotate;
    BioImage::DeformCorrectT& s = img.bufferSet;
    const std::int64_t frames = img.frameCount();
    const std::int64_t planes = std::max<std::int64_t>(1, img.planeCount);
    const bool table = frames > 1 || planes > 1;
    clearImageBufferSet(s);
    s.fixed = ShiftRotate{};
    if (table)
        s.perFrame = matTb<ShiftRotate>(frames, planes, true);
    const rectT<int> sub = img.subRect(0);
    const double w = std::abs(double(sub.s.x)), h = std::abs(double(sub.s.y));
    StackRegOutcome r;
    r.covered = rectT<double>(0, 0, w, h);
    double largest = -1;
    for (std::size_t k = 0; k < records.size() && std::int64_t(k) + 1 < frames; ++k) {
        const double dx = records[k].x1 - records[k].x2, dy = records[k].y1 - records[k].y2;
        const std::int64_t frame = std::int64_t(k) + 1;
        if (table) {
            ShiftRotate* d = s.perFrame.data();
            // Frames run along a row of the table and planes down its rows, so this fills one
            // column: every plane of a frame gets the same shift.
            for (std::int64_t p = 0; p < planes; ++p)
                d[p * s.perFrame.strideX_ + frame] = ShiftRotate{dx, dy, 0};
        } else {
            s.fixed = ShiftRotate{dx, dy, 0};
        }
        // What the frame shows of the sub-image once shifted back, in whole pixels: a
        // frame is drawn from the pixel its shift on, so a shift to the right leaves
        // the columns at the right edge empty.
        const double wx = double(wholePixelShift(dx)), wy = double(wholePixelShift(dy));
        // The covered area is the running intersection over the frames. With w = 100, a whole
        // shift of 3 limits it to columns 0 to 97, and a later one of -4 to columns 4 to 97.
        const double left = std::max(r.covered.left(), -wx), top = std::max(r.covered.top(), -wy);
        const double right = std::min(r.covered.right(), w - wx);
        const double bottom = std::min(r.covered.bottom(), h - wy);
        // A frame that would leave no common area is skipped here, so the rectangle never becomes
        // empty or negative through a shift.
        if (right > left && bottom > top)
            r.covered = rectT<double>(left, top, right - left, bottom - top);
        const double d2 = dx * dx + dy * dy;
        // Squared lengths are enough for comparing. Starting from -1 lets even a zero shift be
        // picked, and on a tie the earlier record stays.
        if (d2 > largest) {
            largest = d2;
            r.largest = std::int64_t(k);
        }
    }
    s.setChangedFlags();
    return r;
}

int stackReg(BioImage& img)
{
    std::vector<StackRegRecord> records;
    // ImageJ works on a worker while the progress window, with its abort, is shown.
    const int st = kv::JobProgressHost::current().runWaiting(
        "stackReg: registering the frames with ImageJ", [&img, &records](kv::JobProgress& progress) {
            imagej::ImageJController imageJ;
            // Each later step runs only while st is 0, so the first failure falls through to the
            // folder's removal instead of returning early.
            int st = 0;
            const std::string folder = kv::createUniqueTemporaryFolder("stackReg");
            if (folder.empty())
                st = int(storePendingText("Could not make a temporary folder for ImageJ."));
            if (st == 0)
                st = imageJ.installPluginIfNot("StackRegKELV");
            if (st == 0) {
                fileT target(kv::fileUrl(folder + "/frames.tif"));
                if (writeTiffStack(img, target, 0, std::max<std::int64_t>(0, img.frameCount() - 1), 0, false) != 0)
                    st = int(storePendingText("stackReg: the frames could not be written for ImageJ."));
            }
            if (st == 0 && progress.aborted())
                st = int(kStatusCancelled);
            if (st == 0) {
                progress.setFraction(0.1);
                // The folder travels as the macro's argument, so no name is ever part of the macro text.
                st = imageJ.runMacro("dir = getArgument();\n"
                                     "open(dir + \"/frames.tif\");\n"
                                     "run(\"StackRegKELV \", \"transformation=Translation\");\n",
                                     folder, nullptr, [&progress] { return progress.aborted(); });
            }
            if (st == 0) {
                std::vector<std::uint8_t> bytes;
                // The read is capped at 64 MiB; a failed read leaves records empty and ends in the
                // same error as a file without shifts.
                if (kv::readWholeFile(folder + "/shifts.txt", bytes, std::int64_t(1) << 26) == 0)
                    records = parseStackRegShifts(std::string(bytes.begin(), bytes.end()));
                if (records.empty())
                    st = int(storePendingText("ImageJ wrote no frame shift."));
            }
            if (!folder.empty()) {
                // With an error code passed in, a file that cannot be deleted does not throw, and
                // the result of the registration stands.
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
            return st;
        });
    if (st == kStatusCancelled) {
        // Aborted: the image keeps the shifts it had.
        kv::log::printf(false, "stackReg: error: aborted by the user.\n");
        return st;
    }
    if (st != 0) {
        // The image keeps the shifts it had.
        kv::log::printf(false, "stackReg: error: %s\n", lastErrorMessage().c_str());
        return st;
    }
    const StackRegOutcome r = applyStackRegShifts(img, records);
    if (auto* seq = dynamic_cast<SeqImage*>(&img)) {
        const rectT<double> c = r.covered;
        // The covered area is in binned pixels, so it is scaled up: with a binning of 2, x = 4 and
        // width 93 become 8 and 186.
        seq->addRectRoi(rectT<double>(c.o.x * img.binning.x, c.o.y * img.binning.y, c.s.x * img.binning.x,
                                      c.s.y * img.binning.y));
        seq->refreshAfterDataChange();
    }
    img.setModified(true);
    const StackRegRecord& m = records[std::size_t(r.largest)];
    // The frame is printed counting from 1: record 0 describes the second frame, hence the + 2.
    kv::log::printf(false, "stackReg: maximun shift was (%.1f, %.1f) at frame %ld\n", m.x1 - m.x2, m.y1 - m.y2,
                    long(r.largest + 2));
    return 0;
}
