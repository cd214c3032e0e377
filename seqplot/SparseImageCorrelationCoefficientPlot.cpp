/*
 * Slides kernels along the source plot's traces and keeps the resulting coefficients as this
 * plot's own values, while frame and point counts come from the source. openWindow allocates the
 * value tables and then runs recomputeAll, which calls computeCorrelation for one channel and
 * point at a time. That method takes its kernel from kernelOf: the cell's own, or else
 * sharedKernel. A cell can get its own kernel only after makeKernelCells or readParamBlock has
 * sized the matrix. The parameter block methods store the shared kernel and the filled cells, and
 * their section holds no coefficients.
 */
#include "seqplot/SparseImageCorrelationCoefficientPlot.h"

#include <algorithm>
#include <cstring>

#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "platform/canvas.h"
#include "platform/dispatch.h"
#include "platform/fileIO.h"
#include "platform/host.h"
#include "platform/keyed_archive.h"
#include "platform/status.h"
#include "seqplot/DialogSeqPlotCorrelationCoef.h"
#include "seqplot/SeqChildPlot.h"
#include "seqplot/paramBlockReader.h"

// The source is held as a plain pointer that is used for counts, times and trace values
// throughout, so it must not be null and must outlive this plot.
SparseImageCorrelationCoefficientPlot::SparseImageCorrelationCoefficientPlot(SeqImage* image, SeqPlotWithCorrelation* source)
    : SeqPlotWithCorrelation(image, SeqPlot::Kind::sparse, kKindCode, source->name + "_corr_coef", 0, 0), sourcePlot(source)
{
    rectT<double> f = source->windowFrame();
    f.o.x += 100;
    f.o.y += 100;
    position = {f.o.x, f.o.y};
    storedFrame = f;
}

int SparseImageCorrelationCoefficientPlot::readKernel(Kernel& k, const std::optional<std::string>& path)
{
    std::string text;
    bool haveText = false;
    if (path) {
        std::vector<std::uint8_t> bytes;
        // Kernel files are a few pairs of numbers; 64 MB bounds a wrong choice of file.
        if (kv::readWholeFile(*path, bytes, std::int64_t(64) << 20) == 0) {
            text.assign(bytes.begin(), bytes.end());
            haveText = true;
        }
    }
    if (!haveText) {
        kv::host::Host* h = kv::host::host();
        kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr;
        if (!pb || !pb->hasText())
            return kStatusError;
        text = pb->text();
    }
    // The samples are replaced even when the text is then refused, so a caller that wants to keep
    // its old kernel must read into a fresh one, as pasteKernel does.
    k.samples = parseKernelText(text);
    if (!k.usable())
        return kStatusError;
    if (path) {
        const std::size_t slash = path->find_last_of('/');
        k.label = slash == std::string::npos ? *path : path->substr(slash + 1);
    } else {
        k.label = "clipboard";
    }
    // The usable() check above guarantees that front() and back() exist. The pre time is stored as
    // a positive length before zero: samples running from -20 to 80 ms give preMs 20 and postMs
    // 80.
    k.preMs = -double(k.samples.front().timeMs);
    k.postMs = double(k.samples.back().timeMs);
    return 0;
}

bool SparseImageCorrelationCoefficientPlot::hasSecondUnit() const
{
    return sourcePlot->sequence().wavelengthCount > 1;
}

// Discards every cell's own kernel, since clear() runs before resize(); afterwards all cells fall
// back to the shared kernel.
void SparseImageCorrelationCoefficientPlot::makeKernelCells()
{
    kernelColumns = hasSecondUnit() ? 2 : 1;
    kernelRows = std::max<std::int64_t>(roiCount(), 0);
    kernels.clear();
    kernels.resize(std::size_t(kernelColumns * kernelRows));
}

std::unique_ptr<SparseImageCorrelationCoefficientPlot::Kernel>* SparseImageCorrelationCoefficientPlot::cell(
    int unit, std::int64_t point)
{
    if (unit < 0 || unit >= kernelColumns || point < 0 || point >= kernelRows)
        return nullptr;
    // Cells are stored row by row, one row per point: with 2 columns, unit 1 of point 3 is element
    // 3 * 2 + 1 = 7. kernelOf and the parameter block code use the same formula and must change
    // with it.
    return &kernels[std::size_t(point * kernelColumns + unit)];
}

const SparseImageCorrelationCoefficientPlot::Kernel& SparseImageCorrelationCoefficientPlot::kernelOf(
    int unit, std::int64_t point) const
{
    if (unit < 0 || unit >= kernelColumns || point < 0 || point >= kernelRows)
        return sharedKernel;
    const auto& k = kernels[std::size_t(point * kernelColumns + unit)];
    return k ? *k : sharedKernel;
}

std::string SparseImageCorrelationCoefficientPlot::itemTitle(int unit, std::int64_t point) const
{
    const Kernel& k = kernelOf(unit, point);
    // A kernel labelled k.txt with preMs 20 and postMs 80 reads "k.txt (-20.0 – 80.0 ms)". The
    // minus sign is part of the format because preMs is stored without it.
    return stringf("%s (-%.1f \u2013 %.1f ms)", k.label ? k.label->c_str() : "(null)", k.preMs, k.postMs);
}

std::int64_t SparseImageCorrelationCoefficientPlot::frameCount() const
{
    return sourcePlot->frameCount();
}

std::int64_t SparseImageCorrelationCoefficientPlot::roiCount() const
{
    return sourcePlot->roiCount();
}

bool SparseImageCorrelationCoefficientPlot::isRoiShown(std::int64_t roi, int unit) const
{
    // Once the values are ready, unit 0 depends on the first value table and any other unit on the
    // second.
    if (roi < 0 || roi >= roiCount() || !valuesReady)
        return false;
    return unit == 0 ? hasValues() : hasBackgroundValues();
}

int SparseImageCorrelationCoefficientPlot::allocateValues(bool secondSet)
{
    return allocateTables(roiCount(), secondSet);
}

int SparseImageCorrelationCoefficientPlot::computeCorrelation(int unit, std::int64_t point)
{
    const Kernel& k = kernelOf(unit, point);
    if (!k.usable())
        return kStatusError;
    const std::int64_t n = frameCount();
    // The frame interval below needs two frames, so a shorter trace counts as success with nothing
    // computed.
    if (n < 2 || point < 0 || point >= roiCount())
        return 0;
    // The interval between the first two frames stands for the whole trace. It is scaled by 1000
    // because kernel times are in milliseconds, and the kernel is resampled to this step so that
    // its points line up with frames.
    const double dt = (sourcePlot->frameTime(1) - sourcePlot->frameTime(0)) * 1000;
    const KernelWindow w = resampleKernel(k.samples, k.preMs, k.postMs, dt);
    // The trace is read once, on this thread; the jobs read the copy.
    std::vector<float> x(static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n), 0.f);
    for (std::int64_t f = 0; f < n; ++f)
        x[std::size_t(f)] = sourcePlot->rawValue(point, f, unit);
    // Only frames where the window fits are computed; the others keep the 0 that r was filled
    // with.
    const std::int64_t first = w.firstPosition(), last = std::min(n - 1, w.lastPosition(n));
    static const int processors = kv::dispatch::concurrency();
    const std::int64_t jobs = 2 * std::int64_t(std::max(processors, 1));
    std::vector<KernelRange> ranges(static_cast<std::size_t>(jobs));
    if (last >= first && w.size() >= 1) {
        // Adding 1 after the integer division makes the jobs cover the whole range. With first 10,
        // last 109 and 8 jobs, per is 100 / 8 + 1 = 13; the last job starts at 101 and is cut to
        // end before 110. When there are fewer frames than jobs, the later ones get a start at or
        // past their end, which kernelCorrelationRun has to take as no work.
        const std::int64_t per = (last - first + 1) / jobs + 1;
        // The jobs need no lock: their frame ranges in r do not overlap, and each has its own
        // entry in ranges. The plot's own members are updated only after the parallel part.
        kv::dispatch::parallelFor(std::size_t(jobs), [&](std::size_t j) {
            const std::int64_t s = first + std::int64_t(j) * per;
            const std::int64_t e = std::min(last + 1, s + per);
            kernelCorrelationRun(w, s, e, [&](std::int64_t f) { return x[std::size_t(f)]; }, r.data(), 1,
                                 ranges[j]);
        });
    }
    // Merging starts from the current range, so one column can widen it but never narrow it.
    // Recomputing a single cell therefore leaves the axis at least as wide as before; openWindow
    // resets it to 0.
    KernelRange all{float(yDataRange[0]), float(yDataRange[1])};
    for (const KernelRange& g : ranges)
        all.merge(g);
    yDataRange[0] = all.min;
    yDataRange[1] = all.max;
    for (std::int64_t f = 0; f < n; ++f)
        setStoredValue(point, f, unit, r[std::size_t(f)]);
    // Filtered values made from the previous coefficients no longer match the stored ones, so they
    // are released after the new column is in place.
    releaseFilteredValues();
    invalidate(nullptr);
    return 0;
}

int SparseImageCorrelationCoefficientPlot::pasteKernel(int unit, std::int64_t point)
{
    std::unique_ptr<Kernel>* c = cell(unit, point);
    if (!c)
        return 0;
    // The old kernel goes before the new one is read, and the new one is moved in only when it is
    // usable. After a refused paste the column is computed with the shared kernel.
    c->reset();
    auto k = std::make_unique<Kernel>();
    if (readKernel(*k, std::nullopt) == 0)
        *c = std::move(k);
    computeCorrelation(unit, point);
    invalidate(nullptr);
    refreshCorrelationWindow();
    return 0;
}

void SparseImageCorrelationCoefficientPlot::refreshCorrelationWindow()
{
    if (kv::CorrelationWindowHost* h = kv::CorrelationUI::windowHost(); h && h->hasWindow(*correlation))
        h->refresh(*correlation);
}

int SparseImageCorrelationCoefficientPlot::openWindow(bool visible)
{
    (void)visible;
    // The tables must exist before recomputeAll, because computeCorrelation stores its results in
    // them. A failure here is returned and no window opens.
    if (const int st = allocateValues(hasSecondUnit()); st != 0)
        return st;
    // Since the range only widens, it is reset here before the full computation. Starting from 0
    // to 0 also keeps zero inside the final range.
    yDataRange[0] = yDataRange[1] = 0;
    lastComputeStatus = recomputeAll();
    yDataRangeValid = true;
    return SeqPlotWithCorrelation::openWindow(true);
}

std::function<void(SparseImageCorrelationCoefficientPlot&, SparseImageCorrelationCoefficientPlot::Kernel&)>
    SparseImageCorrelationCoefficientPlot::kernelDialog;

int SparseImageCorrelationCoefficientPlot::recomputeAll()
{
    int st = 0;
    // A kernel that is not usable stops both loops, so the columns after it are not computed in
    // this pass. The correlation window is refreshed in either case.
    for (int u = hasSecondUnit() ? 1 : 0; u >= 0 && st == 0; --u)
        for (std::int64_t p = 0; p < roiCount() && st == 0; ++p)
            st = computeCorrelation(u, p);
    refreshCorrelationWindow();
    return st;
}

int SparseImageCorrelationCoefficientPlot::message(messageT* m)
{
    switch (m->code) {
    case 31259: return 0;
    // The dialog gets the shared kernel by reference, so a change reaches every cell without its
    // own kernel the next time that cell is computed.
    case 31284:
        (kernelDialog ? kernelDialog : runKernelWindowDialog)(*this, sharedKernel);
        return 0;
    case 31082:
        SeqPlotWithCorrelation::message(m);
        sourcePlot->dropCorrelationCoefficientPlotLater(this);
        return 0;
    default: break;
    }
    return SeqPlotWithCorrelation::message(m);
}

bool SparseImageCorrelationCoefficientPlot::addExportMenu(bool queryOnly, menuT* menu)
{
    SeqPlotWithCorrelation::addExportMenu(queryOnly, menu);
    kv::host::Menu* m = menu ? menu->nsMenu : nullptr;
    if (queryOnly || !m || menuIsForEventMark)
        return true;
    enableMenuItem(m, 31075, false);
    // The tag 31284 is the code that message() answers by opening the kernel dialog.
    m->addItem("adjust shared kernel...", "menuAction:", "", 31284, 0);
    return true;
}

int SparseImageCorrelationCoefficientPlot::drawPlot(const windowRect&)
{
    kv::Canvas* c = kv::currentCGContext();
    return c ? drawPlotArea(*c) : 0;
}

void SparseImageCorrelationCoefficientPlot::requestClose()
{
    close();
    sourcePlot->dropCorrelationCoefficientPlotLater(this);
}

bool SparseImageCorrelationCoefficientPlot::correlationItemMenu(bool queryOnly, kv::host::Menu* menu)
{
    if (correlation->selectedOrAllItems().size() != 1)
        return false;
    // A query only learns whether the menu applies; items are added only when a menu is given and
    // this is not a query.
    if (!queryOnly && menu) {
        kv::host::Host* h = kv::host::host();
        kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr;
        if (kv::host::MenuItem* i = menu->addItem("paste kernel to thie sweep", "menuAction:", "", 1500, 0))
            i->setEnabled(pb && pb->hasText());
        menu->addItem("adjust kernel of this sweep...", "menuAction:", "", 1501, 0);
    }
    return true;
}

int SparseImageCorrelationCoefficientPlot::correlationItemAction(long tag)
{
    const std::vector<std::int64_t> concerned = correlation->selectedOrAllItems();
    if ((tag != 1500 && tag != 1501) || concerned.size() != 1)
        return kStatusNotSupported;
    const kv::CorrelationUI::Item& item = correlation->items[std::size_t(concerned[0])];
    const int unit = item.unit;
    const std::int64_t point = item.roi;
    std::unique_ptr<Kernel>* c = cell(unit, point);
    if (!c)
        return 0;
    if (tag == 1500)
        return pasteKernel(unit, point);
    // An empty cell starts from a copy, so editing it leaves the shared kernel alone. From then on
    // the cell has its own kernel and no longer follows changes to the shared one.
    if (!*c)
        *c = std::make_unique<Kernel>(sharedKernel);
    (kernelDialog ? kernelDialog : runKernelWindowDialog)(*this, **c);
    return 0;
}

std::string SparseImageCorrelationCoefficientPlot::paramBlockTitle(std::uint32_t tag) const
{
    return tag == 2003 ? std::string("sparse image event correlation") : SeqPlotWithCorrelation::paramBlockTitle(tag);
}

namespace {

void putF32(kv::ByteWriter& w, float v)
{
    // Copying the bits keeps the float exact; readKernelRecord turns them back the same way.
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    w.u32(bits);
}

// The order of fields must match readKernelRecord: a number 1.0, the label's byte length and
// bytes, preMs, postMs, the byte length of the samples, then time and value pairs. A missing
// label, or one that cannot be encoded, is written with length 0 and reads back as no label. Five
// samples without a label take 8 + 4 + 8 + 8 + 4 + 40 = 72 bytes.
void writeKernel(kv::ByteWriter& w, const SparseImageCorrelationCoefficientPlot::Kernel& k)
{
    putF64(w, 1.0);
    kv::Bytes label;
    if (k.label && kv::archive::encode(kv::Value(*k.label), label) != 0)
        label.clear();
    w.u32(std::uint32_t(label.size())).raw(label.data(), label.size());
    putF64(w, k.preMs);
    putF64(w, k.postMs);
    w.u32(std::uint32_t(k.samples.size() * 8));
    for (const KernelSample& s : k.samples) {
        putF32(w, s.timeMs);
        putF32(w, s.value);
    }
}

// A kernel record; false when its lengths run past the block or its label is
// not an archived text.
bool readKernelRecord(BlockReader& r, SparseImageCorrelationCoefficientPlot::Kernel& k)
{
    // The leading number is read only to step past it; its value is not checked.
    r.f64();
    const std::int32_t L = r.i32();
    // The sign is tested before the cast, because a negative length would become a huge unsigned
    // one.
    if (!r.ok || L < 0 || !r.has(std::size_t(L)))
        return false;
    k.label.reset();
    if (L > 0) {
        kv::Value v;
        if (kv::archive::decode(r.p + r.at, std::size_t(L), v) != 0 || !v.asString())
            return false;
        k.label = *v.asString();
        r.at += std::size_t(L);
    }
    k.preMs = r.f64();
    k.postMs = r.f64();
    const std::int32_t B = r.i32();
    if (!r.ok || B < 0 || !r.has(std::size_t(B)))
        return false;
    k.samples.clear();
    // Only whole pairs of 8 bytes are taken. A length of 20 yields two samples, and the remaining
    // 4 bytes are skipped because the position moves on by the full length.
    for (std::int32_t i = 0; i + 8 <= B; i += 8) {
        std::uint32_t t = kv::load32(r.p + r.at + std::size_t(i), true);
        std::uint32_t v = kv::load32(r.p + r.at + std::size_t(i) + 4, true);
        KernelSample s;
        std::memcpy(&s.timeMs, &t, 4);
        std::memcpy(&s.value, &v, 4);
        k.samples.push_back(s);
    }
    r.at += std::size_t(B);
    return true;
}

} // namespace

void SparseImageCorrelationCoefficientPlot::writeParamBlock(std::vector<std::uint8_t>& out) const
{
    SeqPlotWithCorrelation::writeParamBlock(out);
    kv::ByteWriter w(true);
    w.u32(2003);
    putF64(w, 1.0);
    writeKernel(w, sharedKernel);
    w.u32(std::uint32_t(kernelColumns)).u32(std::uint32_t(kernelRows));
    // The count covers filled cells only and must equal the number of records written below, since
    // the reader uses it to know when to stop. Each record carries its own column and row, so
    // empty cells take no space.
    std::uint32_t count = 0;
    for (const auto& k : kernels)
        count += k ? 1 : 0;
    w.u32(count);
    for (std::int64_t col = 0; col < kernelColumns; ++col)
        for (std::int64_t row = 0; row < kernelRows; ++row)
            if (const auto& k = kernels[std::size_t(row * kernelColumns + col)]) {
                w.u32(std::uint32_t(col)).u32(std::uint32_t(row));
                writeKernel(w, *k);
            }
    out.insert(out.end(), w.bytes.begin(), w.bytes.end());
}

int SparseImageCorrelationCoefficientPlot::readParamBlock(const std::uint8_t* data, std::size_t length)
{
    // The base goes first because the kernel section starts at paramBlockEnd, where its blocks
    // stop. What the base has read stays applied even if the kernel section is then refused.
    if (const int st = SeqPlotWithCorrelation::readParamBlock(data, length); st != 0)
        return st;
    const std::size_t at = std::min(paramBlockEnd, length);
    BlockReader r{data + at, length - at};
    // A block without a kernel section is valid: the current kernels stay and the answer is 0.
    if (r.i32() != 2003 || !r.ok)
        return 0;
    r.f64();
    Kernel shared;
    if (!readKernelRecord(r, shared))
        return kStatusError;
    // The three values are read from left to right, in the order writeParamBlock writes them.
    const std::int32_t columns = r.i32(), rows = r.i32(), count = r.i32();
    // The matrix holds a cell per plotted channel and point of the source, no more.
    const std::int64_t units = hasSecondUnit() ? 2 : 1;
    // These limits are checked before the matrix is allocated, so a damaged size cannot ask for a
    // huge one. They come from the source, which must already have its channels and points when
    // settings are read.
    if (!r.ok || columns < 0 || rows < 0 || count < 0 || columns > 268435456 || columns > units ||
        rows > std::max<std::int64_t>(roiCount(), 0))
        return kStatusError;
    std::vector<std::unique_ptr<Kernel>> cells(std::size_t(columns) * std::size_t(rows));
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t col = r.i32(), row = r.i32();
        if (!r.ok || col < 0 || col >= columns || row < 0 || row >= rows)
            return kStatusError;
        auto k = std::make_unique<Kernel>();
        if (!readKernelRecord(r, *k))
            return kStatusError;
        // If two records name the same cell, the later one replaces the earlier.
        cells[std::size_t(row) * std::size_t(columns) + std::size_t(col)] = std::move(k);
    }
    // Members change only after every record has been read, so the error returns above leave the
    // old kernels whole. The sizes and the vector must be replaced together, because cell() and
    // kernelOf() check against the sizes and then index the vector.
    sharedKernel = std::move(shared);
    kernelColumns = columns;
    kernelRows = rows;
    kernels = std::move(cells);
    return 0;
}
