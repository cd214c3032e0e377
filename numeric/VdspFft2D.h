#pragma once
// A reusable workspace for two-dimensional complex FFTs of float matrices
// (FFTW single precision, split real and imaginary arrays).
//
// The workspace holds two pairs of real and imaginary matrices; realFirst and
// imagFirst say which matrix of each pair is current. A transform reads the
// current pair and writes the other pair, which then becomes current, so the
// output of one transform is the input of the next without a copy. Users read
// and write the current and other matrices directly and may flip the flags
// themselves to chain their own element-wise steps (for example writing a
// conjugate into the other imaginary matrix after allocate() and flipping
// imagFirst). source, when set, is an outside real matrix that stands in for
// the current real one (for one forward transform of a matrix the caller
// holds; the caller clears it afterwards).
//
// Matrices are row-major; transforms are unnormalised. Sizes are meant to be
// powers of two (users pad); other sizes are transformed exactly as well.
// An object belongs to one thread at a time. Every workspace of a size runs
// the same plan, so a matrix transforms alike on every thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "containers/heapT.h"
#include "containers/matAllocate.h"
#include "containers/matT.h"

// The row and column steps of a size whose transforms run as a row pass and a
// column pass, for callers that fuse element-wise work of their own into the
// passes. A row step transforms `rows` dense rows of w values given as split
// real and imaginary arrays; a column step transforms `columns` columns of h
// values gathered complex interleaved (real, imaginary), `distance` complex
// values from one column to the next. Both run out of place on arrays aligned
// to 64 bytes. Each row and each column transforms exactly as in the size's
// 2-D plan: every row step over the input followed by every column step over
// the rows' results gives the 2-D transform bit for bit (the rows and columns
// are independent, so a caller may compute only those it needs). The
// inverse is the same steps with the real and imaginary parts swapped on
// both sides, as in VdspFft2D::transform.
//
// Where FFTW's 2-D plan splits its columns otherwise than a plan of gathered
// columns would, the column step is instead the 2-D plan's own: it
// transforms a group of `columns` columns in place where they lie, as split
// arrays of h rows of `columns` values, the imaginary part `separation`
// floats after the real part (groupPlan set, columnPlan null; FFTW gathers
// them into a buffer of its own, and its plan holds that separation).
struct VdspFftPasses {
    std::int64_t w = 0, h = 0;
    std::int64_t rows = 0, columns = 0, distance = 0;
    void* rowPlan = nullptr;     // fftwf_plan of a row step
    void* columnPlan = nullptr;  // fftwf_plan of a column step on gathered columns
    void* groupPlan = nullptr;   // fftwf_plan of a column step on a group in place
    std::int64_t separation = 0;
    void transformRows(const float* re, const float* im, float* outRe, float* outIm) const;
    void transformColumns(const float* in, float* out) const;
    void transformGroup(float* re, float* im) const;
    // Gathers m <= columns columns of h values of a split matrix, from re and
    // im on, rows stride values apart, into a column step's input block
    // (zeros in the columns past m).
    void gatherColumns(const float* re, const float* im, std::int64_t stride, std::int64_t m, float* block) const;
};

// Floats in one block aligned to 2 MiB with huge pages asked for: room for
// the matrices a caller runs the passes through. The column steps read a
// matrix down its columns, and with small pages nearly every step down would
// miss the TLB. Contents undefined.
class VdspFftWork {
public:
    VdspFftWork() = default;
    VdspFftWork(const VdspFftWork&) = delete;
    VdspFftWork& operator=(const VdspFftWork&) = delete;
    ~VdspFftWork();
    float* data() const { return data_; }
    std::int64_t count() const { return count_; }
    // Room for n floats (kept when the count stays); false when the memory cannot be had.
    bool ensure(std::int64_t n);

private:
    float* data_ = nullptr;
    std::int64_t count_ = 0;
};

class VdspFft2D {
public:
    struct Plan;

    VdspFft2D() = default;
    VdspFft2D(const VdspFft2D&) = delete;
    VdspFft2D& operator=(const VdspFft2D&) = delete;
    ~VdspFft2D();

    bool single = true;     // single precision (the only precision here)
    bool realFirst = true;  // real0 is the current real matrix
    bool imagFirst = true;  // imag0 is the current imaginary matrix
    matT<float>* source = nullptr;
    matTb<float> real0, imag0, real1, imag1;

    matT<float>& currentReal() { return source ? *source : (realFirst ? real0 : real1); }
    const matT<float>& currentReal() const
    {
        if (source)
            return *source;
        return realFirst ? real0 : real1;
    }
    matTb<float>& otherReal() { return realFirst ? real1 : real0; }
    matTb<float>& currentImag() { return imagFirst ? imag0 : imag1; }
    const matTb<float>& currentImag() const { return imagFirst ? imag0 : imag1; }
    matTb<float>& otherImag() { return imagFirst ? imag1 : imag0; }

    // The other real and the other imaginary matrix each get the size of the
    // current real matrix (contents undefined). 0, or the allocator's code.
    std::int64_t allocate();

    // One transform of the current pair into the other pair, which becomes
    // current. 0; -108 when no plan can be made; 256 when the current
    // imaginary matrix is not of the real one's size; an allocation error.
    // On failure nothing is transformed and the flags stay.
    std::int64_t transform(bool forward);

    // The inverse transform scaled by 1 / (w h), left in the matrices that held
    // the input (the current ones before the call); the imaginary part is
    // scaled back too unless realOnly. With shifted, the scaled values are
    // left as fftShift leaves them (origin in the middle), in the same pass.
    // Not with a source set (256).
    std::int64_t inverseNormalized(bool realOnly, bool shifted = false);

    // Convenience for real input: the current real matrix becomes a copy of m
    // and the current imaginary matrix zeros of its size (source is cleared).
    std::int64_t loadReal(const matT<float>& m);

    // Whether transforms of w x h run as separate row and column passes (the
    // steps of FFTW's 2-D plan, with the same values), else as that plan.
    static bool transformsInPasses(std::int64_t w, std::int64_t h);
    // The steps of those passes, kept for the process; null when transforms
    // of w x h run as the 2-D plan.
    static const VdspFftPasses* passesOf(std::int64_t w, std::int64_t h);

private:
    const Plan* planFor(std::int64_t w, std::int64_t h);
    static std::shared_ptr<Plan> sharedPlan(std::int64_t w, std::int64_t h);
    std::vector<std::shared_ptr<Plan>> plans_;  // type-erased: Plan stays private
};

// The complex product of the current spectra of a and b, element by element
// over a's size. With out, its current matrices are sized to a's and receive
// the product; without, the product goes into a's other pair, which becomes
// current. 0 or an allocation error. b is only read (workspaces on several
// threads may share it).
std::int64_t multiplySpectra(VdspFft2D& a, const VdspFft2D& b, VdspFft2D* out);

// Circular shift of the current real matrix (and imaginary unless realOnly) by
// half its width and half its height, in place: the origin moves to the middle.
void fftShift(VdspFft2D& w, bool realOnly);
