/*
 * Projects the pixels of a z stack that exceed their channel's background onto the view plane and
 * sums them as soft spots, one float matrix per eye and channel. calc_mainbody copies the settings
 * and matrices first, then a background job holding calcLock reads the slices, splats them in
 * parallel, scales the sums and may remove a frequency band. The finished sums and their matrices
 * are published together under screenBufLock, and an aborted run leaves the earlier ones in place.
 * shiningDotBytes turns such a matrix into display bytes.
 */
#include "volume/display/ShiningDot3D.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "containers/matAllocate.h"
#include "containers/matrix4x4.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/windowT.h"
#include "image/document/BioImageHiRes.h"
#include "image/sequence/SeqImage.h"
#include "numeric/VdspFft2D.h"
#include "platform/dispatch.h"

namespace {

// m applied to the column vector (x, y, z, 1), divided by its w (kept when w is 0).
std::array<float, 3> project(const float m[16], float x, float y, float z)
{
    const float X = m[0] * x + m[4] * y + m[8] * z + m[12];
    const float Y = m[1] * x + m[5] * y + m[9] * z + m[13];
    const float Z = m[2] * x + m[6] * y + m[10] * z + m[14];
    const float W = m[3] * x + m[7] * y + m[11] * z + m[15];
    if (W == 0)
        return {X, Y, Z};
    return {X / W, Y / W, Z / W};
}

// Adds one slice at depth zc to out. Each b x b block of pixels becomes one tent-shaped spot whose
// box covers the projected step to the next slice, so that neighbouring slices join without gaps.
// Blocks that would be incomplete are dropped: with W = 10 and b = 3, column 9 is not used.
template <class T>
void splatTyped(const T* plane, int W, int H, float zc, const ShiningDotSplat& s, const ShiningDotEye& e,
                matT<float>& out)
{
    const int b = std::max(1, s.binXY);
    const int outW = int(out.w_), outH = int(out.h_);
    float* dst = out.data();
    if (!dst || outW <= 0 || outH <= 0)
        return;
    const std::int64_t stride = out.strideX_;
    // A block is summed, not averaged, so the background grows with its area: 100 per pixel at b =
    // 2 takes 400 from the sum of four pixels.
    const float background = s.background * float(b) * float(b);
    auto clamp50 = [](float v) { return std::clamp(v, -50.0f, 50.0f); };
    for (int r = H / b - 1; r >= 0; --r) {
        const int y = b * r;
        for (int i = W / b - 1; i >= 0; --i) {
            const int x = b * i;
            float v = 0;
            for (int yy = 0; yy < b; ++yy) {
                const T* row = plane + std::int64_t(y + yy) * W + x;
                for (int xx = 0; xx < b; ++xx)
                    v += float(row[xx]);
            }
            v -= background;
            // Written as a negated test so that a NaN pixel is skipped along with the values at or
            // below the background.
            if (!(v > 0))
                continue;
            const float fx = float(x), fy = float(y);
            if (s.distanceAware) {
                const auto q = project(e.mv, fx, fy, zc);
                const float d2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
                // Light falls with the square of the distance: a point twice as far as the
                // reference keeps a quarter of its value. Points almost at the eye keep their
                // value, as the division would blow it up.
                if (d2 > 0.001f)
                    v *= e.refDistance2 / d2;
            }
            const auto p0 = project(e.mvp, fx, fy, zc), p1 = project(e.mvp, fx, fy, zc + 1);
            // Steps are limited to 50 view pixels each way, which bounds the size of a spot when a
            // point projects close to the eye.
            const float dx = clamp50(p1[0] - p0[0]), dy = clamp50(p1[1] - p0[1]);
            float xmin, xmax, ymin, ymax;
            // Looking mostly along z, the step to the next slice projects to almost nothing, so
            // the box also takes in the neighbours along x and y; otherwise magnified pixels would
            // leave holes.
            if (e.zView) {
                const auto px = project(e.mvp, fx + 1, fy, zc), py = project(e.mvp, fx, fy + 1, zc);
                const float exx = clamp50(px[0] - p0[0]), exy = clamp50(px[1] - p0[1]);
                const float eyx = clamp50(py[0] - p0[0]), eyy = clamp50(py[1] - p0[1]);
                xmin = std::min({0.0f, exx, eyx, dx});
                xmax = std::max({0.0f, exx, eyx, dx});
                ymin = std::min({0.0f, exy, eyy, dy});
                ymax = std::max({0.0f, exy, eyy, dy});
            } else {
                // The box spanned by the point and its neighbour along z.
                xmin = std::min(0.0f, dx);
                xmax = std::max(0.0f, dx);
                ymin = std::min(0.0f, dy);
                ymax = std::max(0.0f, dy);
            }
            const float cx = p0[0] + (xmin + xmax) / 2, cy = p0[1] + (ymin + ymax) / 2;
            // Half widths never go below 1, so a spot always reaches a pixel centre. A box from 0
            // to 4 has its centre at 2 and a half width of 2.5; an empty box gets 1 instead of
            // 0.5.
            const float hx = std::max(1.0f, (xmax - xmin) / 2 + 0.5f), hy = std::max(1.0f, (ymax - ymin) / 2 + 0.5f);
            if (!std::isfinite(cx) || !std::isfinite(cy))
                continue;
            const int c0 = std::max(0, int(cx - hx)), c1 = std::min(outW - 1, int(std::min(cx + hx, 1e9f)));
            const int r0 = std::max(0, int(cy - hy)), r1 = std::min(outH - 1, int(std::min(cy + hy, 1e9f)));
            if (c0 > c1 || r0 > r1)
                continue;
            // The tent has an integral of hx * hy, so this division keeps the total added close to
            // v whatever the size of the spot. Parts outside the view are lost.
            const float k = v / (hx * hy);
            for (int py = r0; py <= r1; ++py) {
                const float wy = 1 - std::abs(float(py) + 0.5f - cy) / hy;
                if (wy <= 0)
                    continue;
                float* row = dst + std::int64_t(py) * stride;
                for (int px = c0; px <= c1; ++px) {
                    const float wx = 1 - std::abs(float(px) + 0.5f - cx) / hx;
                    if (wx > 0)
                        row[px] += wx * wy * k;
                }
            }
        }
    }
}

} // namespace

// Chooses the element type from the pixel type; 2, 4 and 5 are all read as unsigned 16-bit. Rows
// must be exactly W pixels apart. The sign of W and H is ignored, and a null plane or a type not
// listed adds nothing.
void splatPlane(const void* plane, int type, int W, int H, float zc, const ShiningDotSplat& s, const ShiningDotEye& e,
                matT<float>& out)
{
    if (!plane)
        return;
    W = std::abs(W);
    H = std::abs(H);
    switch (type) {
    case 1: splatTyped(static_cast<const std::uint8_t*>(plane), W, H, zc, s, e, out); break;
    case 2:
    case 4:
    case 5: splatTyped(static_cast<const std::uint16_t*>(plane), W, H, zc, s, e, out); break;
    case 3: splatTyped(static_cast<const std::int16_t*>(plane), W, H, zc, s, e, out); break;
    case 6: splatTyped(static_cast<const float*>(plane), W, H, zc, s, e, out); break;
    case 7: splatTyped(static_cast<const std::int8_t*>(plane), W, H, zc, s, e, out); break;
    case 8: splatTyped(static_cast<const std::int32_t*>(plane), W, H, zc, s, e, out); break;
    default: break;
    }
}

// ---------------------------------------------------------------- band filter and bytes

ShiningDotBand shiningDotBand(int w, int h, float ratio, float thick)
{
    auto pow2 = [](int n) {
        int p = 1;
        while (p < n)
            p *= 2;
        return p;
    };
    ShiningDotBand b;
    b.Pw = pow2(std::max(1, w));
    b.Ph = pow2(std::max(1, h));
    b.offX = (b.Pw - w) / 2;
    b.offY = (b.Ph - h) / 2;
    const int m = b.Pw / 2;
    const int lo = int((ratio - thick) * 2 * float(b.Pw)), hi = int((ratio + thick) * 2 * float(b.Pw));
    b.from = std::clamp(m + lo, m, b.Pw);
    b.to = std::clamp(m + hi, m, b.Pw);
    return b;
}

// Filters M in place through a padded copy and returns 0 or the first failing status. M is written
// only after the inverse transform has succeeded, so a failure leaves it as it was. An empty
// matrix counts as success.
std::int64_t shiningDotBandFilter(matT<float>& M, float ratio, float thick)
{
    const int w = int(M.w_), h = int(M.h_);
    if (w <= 0 || h <= 0 || !M.data())
        return 0;
    const ShiningDotBand b = shiningDotBand(w, h, ratio, thick);
    VdspFft2D fft;
    matTb<float> padded;
    if (const std::int64_t st = allocateMatrix(padded, b.Pw, b.Ph, true))
        return st;
    // Rows of the padded matrix are addressed b.Pw floats apart, so it has to be dense, while M
    // may have a longer stride.
    for (int y = 0; y < h; ++y)
        std::memcpy(padded.data() + std::int64_t(y + b.offY) * b.Pw + b.offX, M.data() + std::int64_t(y) * M.strideX_,
                    std::size_t(w) * sizeof(float));
    if (const std::int64_t st = fft.loadReal(padded))
        return st;
    if (const std::int64_t st = fft.transform(true))
        return st;
    // One side of the spectrum loses the band, in every row.
    for (matT<float>* part : {&fft.currentReal(), static_cast<matT<float>*>(&fft.currentImag())})
        for (int y = 0; y < b.Ph; ++y) {
            float* row = part->data() + std::int64_t(y) * part->strideX_;
            std::fill(row + b.from, row + b.to, 0.0f);
        }
    if (const std::int64_t st = fft.inverseNormalized(false))
        return st;
    const matT<float>& back = fft.currentReal();
    // The same offsets as on the way in cut the image out of the padded frame; only the real part
    // is taken.
    for (int y = 0; y < h; ++y)
        std::memcpy(M.data() + std::int64_t(y) * M.strideX_, back.data() + std::int64_t(y + b.offY) * back.strideX_ + b.offX,
                    std::size_t(w) * sizeof(float));
    return 0;
}

// Maps lo..hi linearly onto 0..255, cutting off fractions, into dense rows of w bytes. With lo =
// 100 and hi = 300, a value of 200 gives 127. If hi is below lo the scale is negative and the
// picture is inverted.
std::int64_t shiningDotBytes(const matT<float>& m, float lo, float hi, heapT<std::uint8_t>& out)
{
    const std::int64_t w = m.w_, h = m.h_;
    if (const std::int64_t st = out.allocate(w * h, true))
        return st;
    // Equal bounds would divide by zero, so the bytes stay as allocated.
    if (hi == lo || !m.data() || !out.data())
        return 0;
    const float k = 255 / (hi - lo);
    for (std::int64_t y = 0; y < h; ++y) {
        const float* src = m.data() + y * m.strideX_;
        std::uint8_t* dst = out.data() + y * w;
        for (std::int64_t x = 0; x < w; ++x) {
            const float v = (src[x] - lo) * k;
            // Limits are tested before the cast, because converting a float outside the integer's
            // range is undefined; a NaN fails both tests and gives 0.
            dst[x] = v >= 255 ? 255 : v > 0 ? std::uint8_t(int(v)) : 0;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- the window's model

std::string ShiningDot3D::pasteboardTypeName()
{
    return applicationIdentifier() + ".BioImageShiningDot3D2";
}

ShiningDot3D::ShiningDot3D(SeqImage* image, const kv::Value* archived)
    : Display3DstructSkelton(image, archived, "shiningDot3D", "ShiningDot3DPref")
{
    addChannelRangeKeys();
    kv::Value d = kv::Value::dictionary();
    d.set("autoContrast", kv::Value(true));
    d.set("distanceAware", kv::Value(true));
    d.set("fftRatio", kv::Value(10));
    d.set("fftSw", kv::Value(false));
    d.set("fftThick", kv::Value(10));
    param = addMissingKeys(param, d);
    // Dragging is handled by mouseDragged_mainbody, which asks for its own calculation through
    // followCamera.
    noRecalcOnMouseDrag = true;
    identityMatrix4x4(mats[0]);
    identityMatrix4x4(mats[1]);
}

ShiningDot3D::~ShiningDot3D()
{
    // The background job uses this object's locks and buffers, so it has to be stopped before they
    // are destroyed.
    setDisposing(true);
    abortCalcSync();
}

// The size of one pixel of the binned image along x, y and z. A pixel of 0.5 um with a binning of
// 2 and an aspect ratio of 1 gives 1 um. Missing calibration counts as 1, as does the z step of an
// image with a single plane.
std::array<float, 3> ShiningDot3D::pixelUm() const
{
    const SeqImage* im = image();
    if (!im)
        return {1, 1, 1};
    const double s = im->scaleBar.pixelSizeUm > 0 ? im->scaleBar.pixelSizeUm : 1;
    const double z = im->planeCount >= 2 && im->zStepUm > 0 ? im->zStepUm : 1;
    return {float(s * std::max(1, im->binning.x)), float(im->pixelAspectRatio * s * std::max(1, im->binning.y)),
            float(z)};
}

// The largest physical side of the stack, by which passEyes divides. A region of 512 x 512 pixels
// of 0.5 um with 40 planes 2 um apart gives 256, from its 256, 256 and 80 um.
float ShiningDot3D::worldToUIRatio() const
{
    const auto [x, y, z] = pixelUm();
    return std::max({x * float(imgR.s.x), y * float(imgR.s.y), z * float(zN)});
}

void ShiningDot3D::mouseDragged_mainbody(vec2<double> p, unsigned modifiers)
{
    Display3DstructSkelton::mouseDragged_mainbody(p, modifiers);
    followCamera();
}

// Switches such as distanceAware and fftSw act while the sums are made, so redrawing the stored
// sums would not show the change.
void ShiningDot3D::switchChanged(const std::string&)
{
    updateWithRecalc();
}

void ShiningDot3D::followCamera()
{
    // The lock is only tried to learn whether a calculation is running. It must be released before
    // calc, since the background job takes it itself. When it is busy, the flag requests a further
    // calculation, so the newest camera position is not lost.
    if (calcLock.try_lock()) {
        calcLock.unlock();
        calc();
    } else {
        needsNextCalc = true;
    }
}

void ShiningDot3D::help()
{
    openHelpPage("imaging.html#3DViewOfShiningDot");
}

// Builds, for each eye, the matrix from stack to camera coordinates (mv) and on to view pixels
// (mvp). Products apply from right to left: centre and scale the stack, rotate, place the camera,
// project, shift, scale to pixels. An eye that is not in use keeps identity matrices.
std::array<ShiningDotEye, 2> ShiningDot3D::passEyes(int eyes, int outW, int outH)
{
    std::array<ShiningDotEye, 2> out{};
    for (ShiningDotEye& e : out) {
        identityMatrix4x4(e.mvp);
        identityMatrix4x4(e.mv);
    }
    // Stack coordinates centred, scaled to micrometres over the largest extent.
    float T[16], Sc[16], M0[16], P[16], K[16], Z[16], S[16], tmp[16];
    identityMatrix4x4(T);
    T[12] = -float(imgR.s.x) / 2;
    T[13] = -float(imgR.s.y) / 2;
    T[14] = -float(zN) / 2;
    const auto [px, py, pz] = pixelUm();
    const float r = worldToUIRatio() > 0 ? worldToUIRatio() : 1;
    identityMatrix4x4(Sc);
    Sc[0] = px / r;
    Sc[5] = py / r;
    Sc[10] = pz / r;
    matrixMultiply4x4(M0, Sc, T);
    perspectiveMatrix(perspectiveAngle, outH > 0 ? float(outW) / float(outH) : 1, perspectiveZrange[0],
                      perspectiveZrange[1], P);
    identityMatrix4x4(K);
    // Applied before the division by w, this shift adds 0.5 w, which becomes 0.5 after it. Z then
    // scales by the shorter side of the view, 600 for a view of 800 x 600.
    K[12] = K[13] = K[14] = 0.5f;
    const float s = float(std::min(outW, outH));
    identityMatrix4x4(Z);
    Z[0] = Z[5] = Z[10] = s;
    matrixMultiply4x4(tmp, K, P);
    matrixMultiply4x4(S, Z, tmp);
    for (int e = 0; e < std::clamp(eyes, 1, 2); ++e) {
        ShiningDotEye& E = out[std::size_t(e)];
        float C[16], G[16], CM[16], CR[16];
        mCamera(e, C);
        matrixMultiply4x4(CM, C, M0);
        matrixMultiply4x4(G, S, CM);
        const auto q0 = project(G, 0, 0, 0), q1 = project(G, 1, 1, 0);
        // The view area covered by one stack pixel, measured without mRotate so that turning the
        // stack does not change the brightness. A pixel projected to 1.5 x 1.5 gives 2.25.
        E.pixelArea = std::abs((q0[0] - q1[0]) * (q0[1] - q1[1]));
        matrixMultiply4x4(CR, C, mRotate);
        matrixMultiply4x4(E.mv, CR, M0);
        matrixMultiply4x4(E.mvp, S, E.mv);
        const auto v = project(E.mv, 0, 0, 1);
        // True when the camera-space position of stack point (0, 0, 1) has its largest component
        // along z, ties included; splatTyped then widens its boxes along x and y.
        E.zView = std::abs(v[2]) >= std::max({std::abs(v[0]), std::abs(v[1]), std::abs(v[2])});
        const auto u = project(E.mv, float(outW) / 2, float(outH) / 2, 0);
        E.refDistance2 = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    }
    return out;
}

// Everything the job needs from the parameters and the geometry is read before it starts and
// captured by value, so later edits cannot mix into a running calculation. finishCalc is reached
// without an image, after an abort and after a full run alike.
void ShiningDot3D::calc_mainbody()
{
    SeqImage* im = image();
    if (!im) {
        finishCalc();
        return;
    }
    // The set-up, on the main thread.
    const int eyes = param.get("binocularSw").boolValue() ? 2 : 1;
    const int rows = im->displayMode() == 5 ? 1 : std::max(1, im->displayChannelCount());
    // Eyes share the width and channel rows the height: a view of 800 x 600 in stereo with three
    // rows gives matrices of 400 x 200. Display mode 5 uses a single row.
    const int outW = int(viewBounds().s.x / eyes), outH = int(viewBounds().s.y / rows);
    ShiningDotSplat splat;
    splat.binXY = std::max(1, int(doubleParam("bin", 1)));
    splat.distanceAware = param.get("distanceAware").boolValue();
    const bool fftSw = param.get("fftSw").boolValue();
    const float ratio = float(doubleParam("fftRatio")) * 0.01f, thick = float(doubleParam("fftThick")) * 0.01f;
    const bool brain = param.get("referenceBrain").boolValue();
    setupMatrices();
    const std::array<ShiningDotEye, 2> eyeGeometry = passEyes(eyes, outW, outH);
    const int n = std::clamp(panelN, 1, 4);
    std::vector<int> channels(static_cast<std::size_t>(n));
    std::vector<float> backgrounds(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        channels[std::size_t(k)] = std::max(0, im->displayModeChannels(im->displayMode(), k).first);
        const DisplayRangeRecord* r = im->displayRangeRecord(channels[std::size_t(k)]);
        // The lower display bound serves as the background, so raising it removes dim pixels from
        // the projection; a channel without a record uses 0.
        backgrounds[std::size_t(k)] = r ? float(r->dispMin) : 0;
    }
    const int type = im->pixelType_();
    const int bpp = bytesPerPixelOfType(type);
    const int W = std::abs(imgR.s.x), H = std::abs(imgR.s.y);
    const std::int64_t planeBytes = std::int64_t(bpp) * W * H, rowBytes = std::int64_t(bpp) * W;
    // The region may be part of a wider source row. With rows of 1024 pixels, a region 200 wide
    // and 2 bytes a pixel, each copy takes 400 bytes and the source moves on by 2048.
    const std::int64_t sourceRowBytes = std::int64_t(bpp) * std::max(sorcRowW, W), ofs = std::int64_t(sorcOfs) * bpp;
    const std::int64_t frame = im->currentFrame;
    const bool hiRes = actuallyHiRes;
    const int zFrom = imgZfrom, zTo = imgZto, depth = zN;
    const rectT<int> region = imgR;
    const std::vector<int> brainIndices = referenceBrainIndice;
    progressCounter = 0;
    std::weak_ptr<int> alive = token_;
    kv::dispatch::globalAsync([=, this] {
        // Held until the job ends, finishCalc included; followCamera relies on this to see that a
        // calculation is running.
        std::lock_guard calc(calcLock);
        const auto start = std::chrono::steady_clock::now();
        auto read = [&](int c, int z) -> const std::uint8_t* {
            return static_cast<const std::uint8_t*>(hiRes ? hiResFramePixels(*im, frame, c, 0, z)
                                                          : im->correctedFramePixels(frame, c, 0, z));
        };
        std::array<std::vector<matTb<float>>, 2> pass;
        for (int e = 0; e < eyes; ++e)
            pass[std::size_t(e)].resize(std::size_t(n));
        const double total = double(std::max(1, n * depth));
        kv::dispatch::parallelFor(std::size_t(n), [&](std::size_t k) {
            const int c = channels[k];
            for (int e = 0; e < eyes; ++e)
                if (allocateMatrix(pass[std::size_t(e)][k], outW, outH, true) != 0)
                    return;
            // Slice 0 is read as a probe: if it is unreadable, the channel keeps its allocated
            // matrices but receives no spots.
            if (bpp == 0 || W == 0 || H == 0 || !read(c, 0))
                return;
            std::mutex panelLock;
            // Jobs of about 10 MB of source slices.
            const std::int64_t q = std::max<std::int64_t>(1, std::int64_t(depth) * planeBytes / 10000000);
            // For 100 slices of 512 x 512 16-bit pixels, q is 5, which makes 5 jobs of 20 slices.
            // A small stack becomes one job, and slices above 10 MB go one to a job.
            const int perJob = std::max(1, int(depth / q));
            const int jobs = (depth + perJob - 1) / perJob;
            ShiningDotSplat s = splat;
            s.background = backgrounds[k];
            kv::dispatch::parallelFor(std::size_t(jobs), [&](std::size_t a) {
                const int zStart = int(a) * perJob + zFrom, zEnd = std::min(zStart + perJob, zTo + 1);
                const int planes = zEnd - zStart;
                if (planes <= 0)
                    return;
                // The job works on its own copy, so that regionMask can change pixels without
                // touching the image and splatPlane gets rows without gaps.
                heapT<std::uint8_t> slices;
                if (slices.allocate(planes * planeBytes, false) != 0 || !slices.data())
                    return;
                for (int z = zStart; z < zEnd; ++z) {
                    const std::uint8_t* p = read(c, z);
                    // Leaving here drops the whole job, since nothing has been added to the
                    // channel's sums yet.
                    if (!p || abortBackgroundCalcFlag)
                        return;
                    std::uint8_t* dst = slices.data() + std::int64_t(z - zStart) * planeBytes;
                    for (int y = 0; y < H; ++y)
                        std::memcpy(dst + y * rowBytes, p + ofs + y * sourceRowBytes, std::size_t(rowBytes));
                    if (brain)
                        regionMask(dst, type, region, z, brainIndices);
                }
                // Each job splats into its own matrices, because spots from different slices
                // overlap; the lock is then needed only for the final addition.
                std::array<matTb<float>, 2> own;
                for (int e = 0; e < eyes; ++e) {
                    if (allocateMatrix(own[std::size_t(e)], outW, outH, true) != 0)
                        return;
                    // The z order is reversed: with zFrom = 0 and zTo = 9, slice 0 is placed at
                    // depth 9 and slice 9 at depth 0.
                    const float zTop = float(zTo + zFrom - zStart);
                    for (int p = 0; p < planes; ++p)
                        splatPlane(slices.data() + std::int64_t(p) * planeBytes, type, W, H, zTop - float(p), s,
                                   eyeGeometry[std::size_t(e)], own[std::size_t(e)]);
                }
                {
                    std::lock_guard lk(panelLock);
                    for (int e = 0; e < eyes; ++e) {
                        float* to = pass[std::size_t(e)][k].data();
                        const float* from = own[std::size_t(e)].data();
                        for (std::int64_t i = 0, m = std::int64_t(outW) * outH; i < m; ++i)
                            to[i] += from[i];
                    }
                }
                const double done = double(progressCounter += planes) / total;
                kv::dispatch::async([this, alive, done] {
                    // This may run after the window is gone. The weak pointer is tested first, so
                    // that disposing() is not called on a destroyed object.
                    if (alive.lock() && !disposing())
                        showProgress(true, std::min(1.0, done));
                });
            });
            if (abortBackgroundCalcFlag)
                return;
            for (int e = 0; e < eyes; ++e) {
                matTb<float>& m = pass[std::size_t(e)][k];
                const float area = eyeGeometry[std::size_t(e)].pixelArea;
                // Splatting spreads a pixel's value over the view area it covers; multiplying by
                // that area brings the level back, so zooming in does not darken the picture.
                for (std::int64_t i = 0, count = m.count(); i < count; ++i)
                    m.data()[i] *= area;
                // If the filter fails, the unfiltered sums are kept.
                if (fftSw)
                    shiningDotBandFilter(m, ratio, thick);
            }
        });
        if (!abortBackgroundCalcFlag) {
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            (hiRes ? prevLap : prevRoughLap) = ms;
            (hiRes ? prevRoughLap : prevLap) = 0;
            // Sums and matrices change under one lock, so a reader holding it never pairs new sums
            // with an old camera.
            std::lock_guard lk(screenBufLock);
            for (int e = 0; e < eyes; ++e)
                screenBuf[std::size_t(e)] = std::move(pass[std::size_t(e)]);
            for (int e = 0; e < 2; ++e) {
                if (e < eyes)
                    std::copy(eyeGeometry[std::size_t(e)].mvp, eyeGeometry[std::size_t(e)].mvp + 16, mats[e]);
                else
                    identityMatrix4x4(mats[e]);
            }
        }
        finishCalc();
    });
}
