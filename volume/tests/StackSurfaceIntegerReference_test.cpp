// The integer stack-surface routines against numpy re-computations of the
// same rules on random data of every integer pixel type (box sums with their
// end rule, block means, the integer Otsu pairs, the three standard-deviation
// masks, the adaptive threshold) and against scipy's 6-connected labelling,
// run by the Debian python3 (skipped when it lacks numpy or scipy).
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "image/sequence/SeqImage.h"
#include "numeric/binnedBlockMean.h"
#include "numeric/boxMeanFilter.h"
#include "numeric/otsuThreshold.h"
#include "platform/testing/kdtest.h"
#include "volume/display/StackSurfaceAnalysisSettings.h"
#include "volume/surface/StackSurfaceT.h"
#include "volume/tests/stackSurfaceSource.h"

namespace {

// Reads the raw inputs in folder d, writes the expected arrays back as raw files, and prints the
// component sizes and then four Otsu lines. A window is cut to 2n - 1 and made odd: on 37 columns
// 80 becomes 73, and 4 becomes 3. The first sum mirrors the values about element 0; where the
// window passes the far end, the entering value is X[i - 1] instead of a mirrored one. Negative
// block means are cut toward zero, so -7 over 4 gives -1.
const char* script = R"(
import sys, math, numpy as np
from scipy import ndimage
d, tag, dt = sys.argv[1], sys.argv[2], np.dtype(sys.argv[3])

def half(n, w):
    W = min(max(w, 1), 2 * n - 1)
    return (W - 1) // 2

def line_sums(X, w, b):
    # window sums along axis 0, integer end rule, then bins of b
    n = X.shape[0]
    h = half(n, w)
    X = X.astype(np.int64)
    S = [X[0] + 2 * X[1:h + 1].sum(axis=0)]
    for i in range(1, n):
        e = i + h if i + h <= n - 1 else i - 1
        S.append(S[-1] + X[e] - X[abs(i - h - 1)])
    S = np.array(S)
    m = n // b
    if m == 0:
        return S.sum(axis=0, keepdims=True)
    return S[:m * b].reshape(m, b, -1).sum(axis=1)

def box2d(P, wx, wy, bx, by):
    rows = line_sums(P.T, wx, bx).T
    return line_sums(rows, wy, by)

def block_mean(P, bx, by, div):
    h, w = P.shape[0] // by, P.shape[1] // bx
    s = P[:h * by, :w * bx].astype(np.int64).reshape(h, by, w, bx).sum(axis=(1, 3))
    return np.sign(s) * (np.abs(s) // div)

W, H = 37, 23
P = np.fromfile(d + '/plane.raw', dtype=dt).reshape(H, W)
for i, (wx, wy, bx, by) in enumerate([(5, 3, 1, 1), (7, 9, 2, 2), (4, 6, 3, 2), (80, 50, 1, 1), (1, 1, 1, 1), (101, 3, 2, 1)]):
    box2d(P, wx, wy, bx, by).astype(np.int64).tofile(d + '/box%d.raw' % i)
for i, (bx, by) in enumerate([(2, 2), (3, 2)]):
    block_mean(P, bx, by, bx * by).astype(np.int64).tofile(d + '/mean%d.raw' % i)

# the three masks on a time series of 12 frames of 9 x 7
X, Y, D = 9, 7, 12
k = float(np.float32(1.3))
S = np.fromfile(d + '/series.raw', dtype=dt).reshape(D, Y * X).astype(np.float64)
N = X * Y
# along time over all frames
s = np.zeros(N); q = np.zeros(N); c = np.zeros(N); ex = np.zeros(N, bool)
for z in range(D):
    v = S[z]
    newly = ~ex & (v == 0)
    use = ~ex & (v != 0)
    s[use] += v[use]; q[use] += v[use] * v[use]; c[use] += 1
    ex |= newly
thr = np.zeros(N)
ok = c > 0
mean = np.where(ok, s / np.where(ok, c, 1), 0)
thr[ok] = mean[ok] + k * np.sqrt(np.maximum(0.0, (q[ok] - s[ok] * mean[ok]) / c[ok]))
np.array([(~ex) & (S[z] >= thr) for z in range(D)], np.uint8).tofile(d + '/sd1.raw')
# in each frame
out = []
for z in range(D):
    v = S[z]
    nz = v[v != 0]
    if len(nz) == 0:
        out.append(np.zeros(N, np.uint8)); continue
    sm = np.cumsum(nz)[-1]; sq = np.cumsum(nz * nz)[-1]; n = float(len(nz))
    m = sm / n
    sd = math.sqrt(max(0.0, (sq - sm * sm / n) / n))
    out.append((v >= m + k * sd).astype(np.uint8))
np.array(out).tofile(d + '/sd2.raw')
# against a trend in a window of 5 frames
times = [100.0 * z for z in range(D)]
m = 5
def fit(ts, vs, inc):
    n = np.zeros(N); st = np.zeros(N); sv = np.zeros(N); stt = np.zeros(N); stv = np.zeros(N); svv = np.zeros(N)
    for t, v, u in zip(ts, vs, inc):
        tt = np.where(u, t, 0.0); vv = np.where(u, v, 0.0)
        n += u
        st += tt; sv += vv; stt += np.where(u, t * t, 0.0); stv += np.where(u, t * v, 0.0); svv += np.where(u, v * v, 0.0)
    nn = np.where(n > 0, n, 1)
    sxx = nn * stt - st * st
    b = (nn * stv - st * sv) / np.where(sxx != 0, sxx, 1)
    a = (sv - b * st) / nn
    rss = svv - sv * sv / nn - b * (stv - st * sv / nn)
    se = np.where(n > 2, np.sqrt(np.maximum(0.0, rss / np.where(n > 2, nn - 2, 1))), 0.0)
    return n, a, b, se
out = []
for f in range(D):
    first = f - m + 1 if f >= m else 0
    ts = times[first:first + m]; vs = [S[j] for j in range(first, first + m)]
    all_ = [np.ones(N, bool)] * m
    n1, a1, b1, se1 = fit(ts, vs, all_)
    inc = [vs[j] <= a1 + b1 * ts[j] + k * se1 for j in range(m)]
    n2, a2, b2, se2 = fit(ts, vs, inc)
    res = S[f] - (a2 + b2 * times[f])
    out.append(((n2 >= 3) & (res > k * se2)).astype(np.uint8))
np.array(out).tofile(d + '/sd3.raw')

# the adaptive threshold of z-stacks (block 5 µm, 1 µm pixels and slices, "thres" 3)
def aw(s, v):
    w = int(s / v)
    if w % 2 == 0:
        w -= 1
    return max(w, 3)
def clampw(w, n):
    return 2 * half(n, w) + 1
for name, (X, Y, D) in [('tall', (30, 26, 9)), ('short', (30, 26, 3))]:
    Z = np.fromfile(d + '/%s.raw' % name, dtype=dt).reshape(D, Y, X)
    for b in (1, 2):
        wx, wy, wz = clampw(aw(5, b), X), clampw(aw(5, b), Y), clampw(aw(5, 1.0), D)
        hz = (wz - 1) // 2
        mir = lambda j: -j if j < 0 else (2 * (D - 1) - j if j > D - 1 else j)
        sums = [box2d(Z[z], wx, wy, b, b) for z in range(D)]
        zs = sum(sums[mir(-j)] for j in range(hz, 0, -1)) + sum(sums[mir(j)] for j in range(0, hz + 1))
        vol = float(b * b) * float(wx * wy * wz)
        out = []
        for z in range(D):
            if z > 0:
                e = z + hz if z + hz <= D - 1 else z - 1
                zs = zs + sums[e] - sums[mir(z - hz - 1)]
            v = Z[z].astype(np.int64) if b == 1 else block_mean(Z[z], b, b, b * b)
            out.append((v.astype(np.float64) > zs.astype(np.float64) * (1.0 / vol) + 3.0).astype(np.uint8))
        np.array(out).tofile(d + '/ad_%s_%d.raw' % (name, b))

# plain 6-connected labelling of the tall stack at a fixed threshold (the median)
Z = np.fromfile(d + '/tall.raw', dtype=dt).reshape(9, 26, 30)
t = int(open(d + '/median.txt').read())
lab, n = ndimage.label(Z >= t, structure=ndimage.generate_binary_structure(3, 1))
print(' '.join(map(str, sorted(np.bincount(lab.ravel())[1:].tolist(), reverse=True))))

# Otsu pairs
for i in range(4):
    v = np.fromfile(d + '/otsu%d.raw' % i, dtype=np.int32).astype(np.int64).tolist()
    lo, hi = min(v), max(v)
    hist = [0] * 256
    for x in v:
        hist[(x - lo) * 255 // (hi - lo) if hi > lo else 0] += 1
    N = len(v); T = sum(i * c for i, c in enumerate(hist))
    best, bb, m, s = 0.0, 0, 0, 0
    for i in range(256):
        m += hist[i]
        s += i * hist[i]
        if m == 0:
            continue
        if m == N:
            break
        mu = float(s) / float(m) - float(T - s) / float(N - m)
        score = float(m) * float(N - m) * mu * mu
        if score > best:
            best, bb = score, i
    print(lo + (hi - lo) * bb // 255, repr(best))
)";

// Writes the bare values in the machine's byte order with no header, which is what numpy's
// fromfile expects. The stream is a temporary, so the file is closed when the statement ends,
// before the script can read it.
template <class T>
void writeRaw(const std::string& path, const std::vector<T>& v)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
}

template <class T>
std::vector<T> readRaw(const std::string& path)
{
    const std::vector<std::uint8_t> b = kdtest::readFileBytes(path);
    // The division drops trailing bytes that do not fill a whole value. A file of the wrong length
    // then shows up as vectors of different size in the comparison.
    std::vector<T> v(b.size() / sizeof(T));
    std::copy(b.begin(), b.begin() + std::ptrdiff_t(v.size() * sizeof(T)), reinterpret_cast<std::uint8_t*>(v.data()));
    return v;
}

// The numpy name of T, handed to the script as its data type. It must match the bytes writeRaw
// stores; a type not listed falls through to int32.
template <class T>
const char* dtypeOf()
{
    if constexpr (std::is_same_v<T, unsigned char>)
        return "uint8";
    else if constexpr (std::is_same_v<T, signed char>)
        return "int8";
    else if constexpr (std::is_same_v<T, unsigned short>)
        return "uint16";
    else if constexpr (std::is_same_v<T, short>)
        return "int16";
    else
        return "int32";
}

// The pixel type code that setupFormat takes for T. Like dtypeOf it treats an unlisted type as
// int, so a new pixel type has to be added to both.
template <class T>
int codeOf()
{
    return std::is_same_v<T, unsigned char> ? 1 : std::is_same_v<T, signed char> ? 7 : std::is_same_v<T, unsigned short> ? 2 : std::is_same_v<T, short> ? 3 : 8;
}

// Random values of T, a tenth of them 0, drawn from [lo, hi].
template <class T>
std::vector<T> randomValues(std::size_t n, std::mt19937& rng, long long lo, long long hi)
{
    // Drawn as long long because the standard does not define this distribution for the character
    // types; the result is then narrowed to T, which is lossless as long as lo and hi lie within
    // T.
    std::uniform_int_distribution<long long> pick(lo, hi);
    std::vector<T> v(n);
    // The extra zeros matter to the standard-deviation masks, which leave zero values out of their
    // statistics. The expected results come from the written files, so the test does not depend on
    // which numbers a given library draws.
    for (T& x : v)
        x = rng() % 10 == 0 ? T(0) : T(pick(rng));
    return v;
}

// The foreground voxels of an analysis: every listed particle's voxels.
template <class T>
std::vector<std::uint8_t> foreground(const StackSurfaceT<T>& a)
{
    // Rebuilds the mask from the particle lists, x fastest and z slowest, the order in which the
    // script writes its masks. For a time series z is the frame. It equals the thresholded mask
    // only if no component was dropped, which is why channel() leaves the particle limits off.
    const auto& b = a.result.bindim;
    std::vector<std::uint8_t> m(std::size_t(b.x) * std::size_t(b.y) * std::size_t(b.z), 0);
    for (std::int64_t i = 0; i < a.labels.particles.count(); ++i) {
        const heapT<vec3<short>>& v = *a.labels.particles.at(i);
        for (std::int64_t j = 0; j < v.count(); ++j)
            m[(std::size_t(v.data()[j].z) * b.y + v.data()[j].y) * b.x + v.data()[j].x] = 1;
    }
    return m;
}

// Some voxels on and some off: a comparison that shows something.
bool mixed(const std::vector<std::uint8_t>& m)
{
    // Without this check two masks that are both empty, or both full, would agree and prove
    // nothing.
    return std::count(m.begin(), m.end(), 1) > 0 && std::count(m.begin(), m.end(), 0) > 0;
}

// Parameters for a plain run: no watershed, no limit on the number of particles and a pixel
// threshold of 0, so single voxels stay in the lists too. The block size of 5 is repeated in the
// script.
kv::Value channel(double thres, bool adaptive)
{
    kv::Value c = kv::Value::dictionary();
    c.set("show", kv::Value(true));
    c.set("thres", kv::Value(thres));
    c.set("adaptiveThres", kv::Value(adaptive));
    c.set("adaptiveThresBlockSize", kv::Value(5));
    c.set("watershed", kv::Value(0));
    c.set("particleNlimitSw", kv::Value(false));
    c.set("particlePixelNthres", kv::Value(0));
    return c;
}

// A stack of T holding the values given, frames or slices along the third axis.
template <class T>
struct Stack {
    SeqImage seq;
    // Copies the values plane by plane into the image, so the vector is left untouched and may be
    // used for several stacks. v must hold w * h * frames * planes values.
    Stack(const std::vector<T>& v, int w, int h, int frames, int planes)
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, std::uint32_t(codeOf<T>()), w, h, 1, frames, planes), 0);
        seq.setLoaded(true);
        // With 1 µm pixels and slices, a block of 5 µm is 5 pixels wide and 5 slices deep, as the
        // script assumes.
        seq.scaleBar.pixelSizeUm = 1;
        seq.zStepUm = 1;
        // The script's trend fit uses times of 100 * z, so the two intervals have to stay equal.
        seq.fixedInterval = 100;
        for (int f = 0; f < frames; ++f)
            for (int z = 0; z < planes; ++z)
                std::copy_n(v.data() + std::size_t(f * planes + z) * std::size_t(w * h), w * h,
                            static_cast<T*>(seq.frameData(f, 0, 0, z)));
    }
};

// Saves the shared settings when it is constructed and puts them back when it goes out of scope,
// also when a failed ASSERT leaves the function early. It has to be declared before the settings
// are changed, and s has to stay the first member because the others are initialised from it.
struct KeptSettings {
    StackSurfaceAnalysisSettings& s = StackSurfaceAnalysisSettings::shared();
    bool report = s.report, regression = s.lineRegression;
    int mode = s.sdMode, window = s.timeWindow;
    float k = s.sdFactor;
    ~KeptSettings() { s.report = report, s.lineRegression = regression, s.sdMode = mode, s.timeWindow = window, s.sdFactor = k; }
};

// Writes random inputs of type T, runs the script once on them, then repeats each computation with
// the C++ routines and compares. Arrays come back as files and can be read in any order; the
// printed lines are taken from one stream, so the component sizes must be read before the Otsu
// pairs.
template <class T>
void checkType(long long lo, long long hi, unsigned seed)
{
    SCOPED_TRACE(dtypeOf<T>());
    kdtest::TempFolder dir;
    std::mt19937 rng(seed);
    // These sizes, and those of the stacks below, are written out in the script as well and must
    // be changed in both. Neither side divides evenly by the bins used: 37 / 3 gives 12 bins and
    // leaves a column over, which both sides must ignore.
    const int W = 37, H = 23;
    const std::vector<T> plane = randomValues<T>(std::size_t(W * H), rng, lo, hi);
    const std::vector<T> series = randomValues<T>(std::size_t(9 * 7 * 12), rng, lo, hi);
    const std::vector<T> tall = randomValues<T>(std::size_t(30 * 26 * 9), rng, lo, hi);
    const std::vector<T> shortStack = randomValues<T>(std::size_t(30 * 26 * 3), rng, lo, hi);
    // A copy, because nth_element reorders its input and tall is still to be written out and
    // analysed.
    std::vector<T> sorted = tall;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    // Element 3510 of 7020. As a threshold it puts at least half of the voxels in the foreground,
    // since values equal to it count.
    const long long median = (long long)sorted[sorted.size() / 2];
    writeRaw(dir.path("plane.raw"), plane);
    writeRaw(dir.path("series.raw"), series);
    writeRaw(dir.path("tall.raw"), tall);
    writeRaw(dir.path("short.raw"), shortStack);
    std::ofstream(dir.path("median.txt")) << median;
    std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    std::vector<std::vector<std::int32_t>> otsuSets(4);
    for (int i = 0; i < 4; ++i) {
        // Four kinds of histogram: the full 32-bit range, whose spread overflows 32 bits; values
        // from -300 to 699; just seven different values for 256 bins; and two far clusters, 333
        // values near 100 and 167 near 9000000.
        for (int j = 0; j < 500; ++j)
            otsuSets[std::size_t(i)].push_back(i == 0 ? any(rng) : i == 1 ? std::int32_t(rng() % 1000) - 300
                                                      : i == 2 ? std::int32_t(rng() % 7)
                                                               : (j % 3 ? 100 : 9000000) + std::int32_t(rng() % 50));
        writeRaw(dir.path("otsu" + std::to_string(i) + ".raw"), otsuSets[std::size_t(i)]);
    }
    std::ofstream(dir.path("ref.py")) << script;
    const std::string out = kdtest::commandOutput("/usr/bin/python3 '" + dir.path("ref.py") + "' '" +
                                                  dir.dir().string() + "' x " + dtypeOf<T>());
    // The script prints its first line after the box, mean and mask files are written, so empty
    // output means that those files cannot be relied on either. The failed assertion leaves
    // checkType only; the caller goes on with the next type.
    ASSERT_FALSE(out.empty());
    std::istringstream lines(out);

    // Box sums and block means.
    const std::int64_t windows[][4] = {{5, 3, 1, 1}, {7, 9, 2, 2}, {4, 6, 3, 2}, {80, 50, 1, 1}, {1, 1, 1, 1}, {101, 3, 2, 1}};
    // The index ties each window to its box file, so this table must keep the script's order. It
    // includes even widths, windows wider than the plane, and the 1 x 1 window that returns the
    // values themselves.
    for (int i = 0; i < 6; ++i) {
        const auto& w = windows[i];
        // Whole bins only: 3 x 2 bins on 37 x 23 pixels give 12 x 11 sums.
        matTb<std::int64_t> sums(W / w[2], H / w[3], false);
        boxSum2D<T, std::int64_t>(matT<T>(const_cast<T*>(plane.data()), W, H, W), sums, w[0], w[1], w[2], w[3]);
        const std::vector<std::int64_t> want = readRaw<std::int64_t>(dir.path("box" + std::to_string(i) + ".raw"));
        EXPECT_EQ(std::vector<std::int64_t>(sums.data(), sums.data() + sums.count()), want) << "box " << i;
    }
    const int bins[][2] = {{2, 2}, {3, 2}};
    for (int i = 0; i < 2; ++i) {
        std::vector<T> means(std::size_t((W / bins[i][0]) * (H / bins[i][1])));
        matT<T> dst(means.data(), W / bins[i][0], H / bins[i][1], W / bins[i][0]);
        // The divisor is the number of pixels in a bin, so the result is a mean that fits T again.
        // It is widened to 64 bits below to compare with the script's array.
        binnedBlockMean<T>(matT<T>(const_cast<T*>(plane.data()), W, H, W), dst, bins[i][0] * bins[i][1]);
        const std::vector<std::int64_t> want = readRaw<std::int64_t>(dir.path("mean" + std::to_string(i) + ".raw"));
        EXPECT_EQ(std::vector<std::int64_t>(means.begin(), means.end()), want) << "block mean " << i;
    }

    // The three masks of a time series.
    {
        // Scoped to this block, so the settings are back to their earlier values before the
        // threshold and labelling runs that follow.
        KeptSettings kept;
        auto& s = StackSurfaceAnalysisSettings::shared();
        s.report = false;
        // Single precision on purpose: the script also rounds 1.3 to float32 before it computes in
        // double. A double 1.3 on either side could flip voxels that lie close to the threshold.
        s.sdFactor = 1.3f;
        s.timeWindow = 5;
        Stack<T> st(series, 9, 7, 12, 1);
        for (int mode = 1; mode <= 3; ++mode) {
            // Mode 3 is no sdMode of its own: it is sdMode 1 with lineRegression on, the trend fit
            // in a window of 5 frames. The loop number merely selects the script's file, sd1 to
            // sd3.
            s.sdMode = mode == 2 ? 2 : 1;
            s.lineRegression = mode == 3;
            StackSurfaceT<T> a(sourceOf(st.seq, channel(0, false)), rectT<int>(0, 0, 9, 7), 0, 0, 1, false, true,
                               nullptr, {});
            const std::vector<std::uint8_t> got = foreground(a);
            EXPECT_TRUE(mixed(got)) << "sd mode " << mode;
            EXPECT_EQ(got, readRaw<std::uint8_t>(dir.path("sd" + std::to_string(mode) + ".raw"))) << "sd mode " << mode;
        }
    }
    // The adaptive threshold, also of a stack shorter than its window, binned and not.
    for (const char* name : {"tall", "short"}) {
        const bool isTall = std::string(name) == "tall";
        // Three slices are fewer than the 5 of the window, so the mirrored reads at both ends meet
        // within the same few planes.
        Stack<T> st(isTall ? tall : shortStack, 30, 26, 1, isTall ? 9 : 3);
        for (int b : {1, 2}) {
            // The threshold of 3 and the block of 5 are fixed in the script. With 2 x 2 bins its
            // window is int(5 / 2) = 2, made odd as 1 and then raised to the minimum of 3.
            StackSurfaceT<T> a(sourceOf(st.seq, channel(3, true), b), rectT<int>(0, 0, 30, 26), 0, 0, isTall ? 9 : 3,
                               false, true, nullptr, {});
            const std::vector<std::uint8_t> got = foreground(a);
            EXPECT_TRUE(mixed(got)) << name << " bin " << b;
            EXPECT_EQ(got, readRaw<std::uint8_t>(dir.path(std::string("ad_") + name + "_" + std::to_string(b) + ".raw")))
                << name << " bin " << b;
        }
    }
    // Plain labelling at the median: scipy's sizes.
    {
        Stack<T> st(tall, 30, 26, 1, 9);
        // The median is passed as a double, which holds every 32-bit integer exactly, so the
        // threshold in T is the same number the script reads from median.txt.
        StackSurfaceT<T> a(sourceOf(st.seq, channel(double(median), false)), rectT<int>(0, 0, 30, 26), 0, 0, 9, false,
                           true, nullptr, {});
        std::string sizes, line;
        // Takes the first printed line. This must happen even if the comparison fails, or the Otsu
        // reads below would be one line off.
        std::getline(lines, line);
        // Sizes are joined in list order and compared as text with scipy's sizes sorted from large
        // to small, so the check covers the order of the list as well. Particles of equal size may
        // swap places unnoticed.
        for (const auto& p : a.resultDic->particles)
            sizes += (sizes.empty() ? "" : " ") + std::to_string(p->totalPix);
        EXPECT_EQ(sizes, line);
    }
    // Otsu pairs.
    for (int i = 0; i < 4; ++i) {
        std::string line;
        std::getline(lines, line);
        std::istringstream f(line);
        long long t = 0;
        double score = 0;
        // The score was printed with Python's repr, which gives enough digits to read back the
        // identical double. That is what allows the exact comparison below instead of a tolerance.
        f >> t >> score;
        const auto got = otsuThresholdInt(otsuSets[std::size_t(i)].data(), 500);
        EXPECT_EQ(got.first, t) << "otsu " << i;
        EXPECT_EQ(got.second, score) << "otsu " << i;
    }
}

} // namespace

TEST(StackSurfaceIntegerReferences, AgreeWithNumpyAndScipyForEveryIntegerType)
{
    // A failed import prints nothing to standard output, and its message is discarded, so empty
    // output stands for a missing interpreter or module alike.
    if (kdtest::commandOutput("/usr/bin/python3 -c 'import numpy, scipy; print(1)' 2>/dev/null").empty())
        GTEST_SKIP() << "python3-numpy or python3-scipy is not installed";
    // The four narrow types are drawn from their whole range, with a fixed seed each so that a
    // failure can be repeated.
    checkType<unsigned char>(0, 255, 1);
    checkType<signed char>(-128, 127, 2);
    checkType<unsigned short>(0, 65535, 3);
    checkType<short>(-32768, 32767, 4);
    // Two values near the upper limit already sum to 4000000000, beyond 32 bits, so sums kept too
    // narrow would show here.
    checkType<int>(-2000000000, 2000000000, 5);
}
