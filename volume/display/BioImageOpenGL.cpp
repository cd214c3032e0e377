/*
 * Keeps the camera, commands and drawing pass of an image's 3-D view, and leaves window work to
 * callbacks in one WindowHost shared by the views. A pass starts in drawScene, which sets up the
 * mapping, the matrices and the clamped z range, then hands planes to drawPlane; that ends in
 * drawImagePlaneTexture, which relies on this state. Camera values change through restored
 * records, control commands and drags. Bit 1 of viewFlags is set by showWindow and bit 2 by a
 * finished pass; closeWindow clears both.
 */
#include "volume/display/BioImageOpenGL.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "containers/matrix4x4.h"
#include "element/ElOpFile.h"
#include "foundation/ReplacingFile.h"
#include "foundation/fileT.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "platform/host.h"
#include "platform/url.h"
#include "image/document/headerBytes.h"
#include "volume/display/Display3DstructSkelton.h"
#include "volume/display/StackSurfaceAnalysisSettings.h"

namespace {

constexpr double degToRad = 0.017453292519943295;

} // namespace

// One instance serves the views and is created on first use. Its callbacks may be empty, so test
// an entry before calling it: calling an empty std::function throws.
BioImageOpenGL::WindowHost& BioImageOpenGL::windowHost()
{
    static WindowHost h;
    return h;
}

BioImageOpenGL::MovieSettings& BioImageOpenGL::movieSettings()
{
    static MovieSettings s;
    return s;
}

BioImageOpenGL::BioImageOpenGL(BioImage* im) : BioImage3D(im)
{
    // modelRotation has no initialiser of its own, so it is undefined until set here. The browsers
    // hold a plain pointer back to this view, which a copy of them would still carry.
    identityMatrix4x4(modelRotation);
    for (int i = 0; i < 5; ++i) {
        surfaceBrowsers[std::size_t(i)].channel = i;
        surfaceBrowsers[std::size_t(i)].owner = this;
    }
}

BioImageOpenGL::~BioImageOpenGL()
{
    // In a destructor the virtual call stops at this class: an override in a derived view is not
    // reached, and the callbacks receive a view whose derived part is already gone.
    closeWindow();
}

std::string BioImageOpenGL::formatBySize(double v)
{
    const double a = std::abs(v);
    // The magnitude is tested before rounding and the sign is ignored: 9.96 prints as "10.0", 10
    // as "10", and -0.05 as "-0.050".
    const char* f = a < 0.1 ? "%.3f" : a < 1 ? "%.2f" : a < 10 ? "%.1f" : "%.0f";
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

void BioImageOpenGL::restoreViewParams(const std::uint8_t* rec, bool native)
{
    if (!rec)
        return;
    // An invalid record leaves the camera, the analysis settings and shownOnce_ as they were, yet
    // the base class below still receives it. A null record reaches neither.
    if (recordIsValid(rec, native)) {
        const headerBytes::Reader r{rec, native};
        // The eye takes bytes 60 to 71 and the centre 72 to 83, three 4-byte floats each.
        // storeViewParams writes the same offsets, so a change must be made in both.
        for (int i = 0; i < 3; ++i) {
            eye[i] = r.f32(60 + 4 * i);
            centre[i] = r.f32(72 + 4 * i);
        }
        angleY = r.f32(84);
        angleX = r.f32(88);
        StackSurfaceAnalysisSettings::shared().restore(rec + 94, native);
        // A view saved with the image opens again with it.
        shownOnce_ = true;
    }
    BioImage3D::restoreViewParams(rec, native);
    // A view saved with the image opens again with the image's window, once
    // the file is read: an image read without a window of its own (the source
    // through which a processed sweep reads its element) opens none.
    if (shownOnce_ && windowHost().show && image)
        kv::dispatch::async([this, alive = liveness()] {
            // This runs later, when the view may be gone, so the liveness test must come first:
            // reading image already uses this view. The other conditions are tested again because
            // they may have changed since the work was queued.
            if (!alive.expired() && image && image->hasController() && windowHost().show)
                windowHost().show(*this);
        });
}

void BioImageOpenGL::storeViewParams(std::uint8_t* rec)
{
    // Values are written in native byte order, whatever order the restored record had. The angles
    // are doubles in memory and narrow to float here.
    headerBytes::Writer w{rec, true};
    for (int i = 0; i < 3; ++i) {
        w.f32(60 + 4 * i, eye[i]);
        w.f32(72 + 4 * i, centre[i]);
    }
    w.f32(84, float(angleY));
    w.f32(88, float(angleX));
    StackSurfaceAnalysisSettings::shared().store(rec + 94, true);
    BioImage3D::storeViewParams(rec);
}

bool BioImageOpenGL::storeViewRecord(std::uint8_t* rec)
{
    // A view that was neither shown nor restored from a valid record has nothing to save, and the
    // caller's buffer stays untouched.
    if (!shownOnce_)
        return false;
    // The record is completed on top of the defaults before it is copied out, so bytes that no
    // store call sets hold default values and not what the caller's buffer contained.
    Record r = freshDefaultRecord();
    storeViewParams(r.data());
    std::copy(r.begin(), r.end(), rec);
    return true;
}

int BioImageOpenGL::showWindow(const rectT<double>* frame)
{
    // Only a region with a zero side is replaced, by the image's rectangle 0 times its binning: a
    // width of 512 at binning 2 gives 1024. A binning below 1 counts as 1.
    if (image && (region.s.x == 0 || region.s.y == 0)) {
        const rectT<int> f = image->subRect(0);
        region = rectT<int>(f.o.x * std::max(1, image->binning.x), f.o.y * std::max(1, image->binning.y),
                            f.s.x * std::max(1, image->binning.x), f.s.y * std::max(1, image->binning.y));
    }
    // Showing the view also discards its surfaces and marks the browsers for reloading. doCommand
    // relies on this after a threshold change.
    for (auto& l : surfaceLists)
        l.clear();
    surfacesBuilt = false;
    for (auto& b : surfaceBrowsers)
        b.needsReload = true;
    if (frame) {
        windowFrame = *frame;
        windowFrameKept = true;
    }
    // Set even when no window side is installed; from here on storeViewRecord supplies a record.
    shownOnce_ = true;
    viewFlags |= 1;
    if (windowHost().show)
        windowHost().show(*this);
    refreshControls();
    redraw();
    return 0;
}

void BioImageOpenGL::closeWindow()
{
    if (windowHost().isOpen && windowHost().isOpen(*this)) {
        if (windowHost().frame) {
            // The frame must be read while the window is still open, since contentRect and
            // applyWindowFrame use the kept copy later. Each value is limited to the signed 16-bit
            // range, so 40000 becomes 32767.
            const rectT<double> f = windowHost().frame(*this);
            auto c16 = [](double v) { return std::clamp(v, -32768.0, 32767.0); };
            windowFrame = rectT<double>(c16(f.o.x), c16(f.o.y), c16(f.s.x), c16(f.s.y));
            windowFrameKept = true;
        }
        if (windowHost().close)
            windowHost().close(*this);
    }
    for (auto& l : surfaceLists)
        l.clear();
    surfacesBuilt = false;
    // Clearing the drawn bit as well makes the save-as query in message answer 1 until another
    // pass completes.
    viewFlags = 0;
}

int BioImageOpenGL::redraw()
{
    if (windowHost().redraw)
        windowHost().redraw(*this);
    return 0;
}

int BioImageOpenGL::analysisSettingsDialog()
{
    return mode == 3 ? runStackSurfaceSettingsDialog() : 0;
}

rectT<double> BioImageOpenGL::contentRect() const
{
    if (windowHost().isOpen && windowHost().isOpen(*this) && windowHost().frame)
        return windowHost().frame(*this);
    return windowFrame;
}

void BioImageOpenGL::applyWindowFrame()
{
    if (windowHost().isOpen && windowHost().isOpen(*this) && windowHost().setFrame)
        windowHost().setFrame(*this, windowFrame);
}

int BioImageOpenGL::browserHeight() const
{
    return (image ? int(image->wavelengthCount) : 0) * 180;
}

// ---------------------------------------------------------------- drawing

BioImageOpenGL::SceneMapping BioImageOpenGL::sceneMapping(vec2<std::int32_t> bin) const
{
    SceneMapping m;
    const double w = double(region.s.x) * bin.x, h = double(region.s.y) * bin.y;
    const double aw = std::abs(w), ah = std::abs(h);
    // For a region of 512 x 256 at binning 1, s is 0.8 / 512 = 0.0015625: x starts at -0.4 with
    // extent 0.8, y starts at 0.2 with extent -0.4. An empty region gets s = 1, which avoids a
    // division by zero.
    m.s = std::max(aw, ah) > 0 ? 0.8 / std::max(aw, ah) : 1;
    m.x = {std::int32_t(region.left()), std::int32_t(aw), -0.5 * aw * m.s, aw * m.s};
    // Half the height is taken in whole pixels, so a height of 255 starts at 127 * s, not 127.5 *
    // s. The negative extent makes rows run downwards.
    m.y = {std::int32_t(region.top()), std::int32_t(ah), double(std::int64_t(ah) / 2) * m.s, -(ah * m.s)};
    return m;
}

namespace {

// The image of a stacked window of mode 1, while the window is still open.
BioImage* stackedImage(const BioImage3D::StackRec& r)
{
    const listT<windowT*> all = windowT::allWindows();
    // The stored pointer may belong to a closed window, so it is only compared with the open ones
    // and is not dereferenced until a match is found. An open window that is no BioImage gives
    // null.
    for (std::int64_t i = 0; r.window && i < all.count(); ++i)
        if (*all.at(i) == r.window)
            return dynamic_cast<BioImage*>(r.window);
    return nullptr;
}

} // namespace

std::pair<std::int64_t, std::int64_t> BioImageOpenGL::depthPlanes() const
{
    if (mode != 2 || !image)
        return {0, 0};
    // The end is exclusive: z 2 to 5 gives {2, 6}, four planes. drawScene clamps zFrom and zTo to
    // the stack before it asks; other callers get them as they stand.
    if (zFrom < zTo)
        return {zFrom, zTo + 1};
    // A single z: the time points, the selected range or all of them.
    if (image->planeCount >= 2)
        return {0, 0};
    std::pair<std::int64_t, std::int64_t> r = useFrameRange ? image->frameRange() : std::pair<std::int64_t, std::int64_t>{0, image->frameCount()};
    r.first = std::clamp<std::int64_t>(r.first, 0, image->frameCount());
    // Using first as the lower bound turns a reversed range into an empty one, which then fails
    // the test for two frames.
    r.second = std::clamp<std::int64_t>(r.second, r.first, image->frameCount());
    return r.second - r.first >= 2 ? r : std::pair<std::int64_t, std::int64_t>{0, 0};
}

std::vector<int> BioImageOpenGL::planeIndices() const
{
    std::vector<int> k;
    const auto [first, end] = depthPlanes();
    if (mode == 1) {
        k.push_back(0);
        // A null entry is skipped but keeps its number: with the second of three entries null, the
        // result is 0, 1, 3. drawScene depends on this to find the entry again, and the depth gap
        // remains.
        for (std::size_t i = 0; i < stackList.size(); ++i)
            if (stackList[i].window)
                k.push_back(int(i) + 1);
    } else if (end > first) {
        // The indices straddle zero so that the stack turns about its middle: four planes give -2,
        // -1, 0, 1 and five give -2 to 2.
        const int n = int(end - first);
        for (int i = 0; i < n; ++i)
            k.push_back(i - n / 2);
    } else {
        k.push_back(0);
    }
    return k;
}

int BioImageOpenGL::drawPlane(const PlaneRecord& r)
{
    // The region of the image as its window shows it, on the plane.
    if (!r.image || !r.image->databuf_valid || r.textureBin.x < 1 || r.textureBin.y < 1)
        return kStatusError;
    return drawImagePlaneTexture(*r.image, {r.region.o.x, r.region.s.x}, {r.region.o.y, r.region.s.y}, r.channel, r.z);
}

void BioImageOpenGL::drawScene(double viewWidth, double viewHeight)
{
    // The drawn bit is off until the end of the pass, so a pass that stops for want of an image
    // does not count as drawn.
    viewFlags &= ~2u;
    if (!image)
        return;
    const vec2<std::int32_t> bin{std::max(1, image->binning.x), std::max(1, image->binning.y)};
    const SceneMapping map = sceneMapping(bin);
    // Must be set before any plane is drawn: drawImagePlaneTexture and drawOverlay read it.
    passMapping = map;
    const double w = std::abs(double(region.s.x) * bin.x);
    // The width cancels out, leaving pixel size / s: pixels of 0.1 um in a region 512 wide give
    // 0.1 * 512 / 0.8 = 64 um per world unit. Without a pixel size the factor is 1.
    micronsPerWorldUnit = image->scaleBar.pixelSizeUm > 0 && w > 0 ? image->scaleBar.pixelSizeUm * w / (w * map.s) : 1;
    const float mu = float(micronsPerWorldUnit);
    // The stored eye and centre are in the scale of micronsPerWorldUnit, so they are divided by
    // it: at 64, an eye z of 128 is 2 world units.
    const float e[3] = {eye[0] / mu, eye[1] / mu, eye[2] / mu};
    const float c[3] = {centre[0] / mu, centre[1] / mu, centre[2] / mu};
    const float up[3] = {0, 1, 0};
    float V[16], P[16];
    lookAtMatrix(e, c, up, V);
    // Half the vertical field of view is 30 degrees, 60 in all. The aspect ratio alters only the
    // horizontal scale, and a view of zero height uses 1.
    const float f = float(1 / std::tan(30 * degToRad));
    const double ah = std::abs(viewHeight);
    const float aspect = ah > 0 ? float(std::abs(viewWidth) / ah) : 1.0f;
    for (float& x : P)
        x = 0;
    P[0] = f / aspect;
    P[5] = f;
    P[10] = -1.0000009536743164f;
    P[11] = -1;
    P[14] = -0.02f;
    matrixMultiply4x4(viewProjection, P, V);
    // Rebuilt from identity in each pass, so the angles are absolute and do not add up from one
    // pass to the next. Y is applied before X; swapping them would give another orientation.
    identityMatrix4x4(modelRotation);
    matrix4Rotate(modelRotation, modelRotation, 0, 1, 0, float(angleY * degToRad));
    matrix4Rotate(modelRotation, modelRotation, 1, 0, 0, float(angleX * degToRad));
    const std::int64_t N = image->planeCount;
    // Clamped before depthPlanes reads them. In a stack of 10, a zTo of 25 becomes 9; an image
    // with fewer than two planes gets 0 for both.
    zFrom = N < 2 ? 0 : std::clamp<std::int64_t>(zFrom, 0, N - 1);
    zTo = N < 2 ? 0 : std::clamp<std::int64_t>(zTo, 0, N - 1);
    PlaneRecord rec;
    rec.image = image;
    rec.axes[0] = map.x;
    rec.axes[1] = map.y;
    rec.region = region;
    rec.textureBin = textureBin;
    rec.textureRegion = rectT<int>(region.o.x / std::max(1, textureBin.x), region.o.y / std::max(1, textureBin.y),
                                   region.s.x / std::max(1, textureBin.x), region.s.y / std::max(1, textureBin.y));
    const double step = planeSpacing * map.s;
    if (const auto [first, end] = depthPlanes(); end > first) {
        // Each z (or, with a single z, each time point) in turn is the image's
        // current one while its plane is drawn; the image's own is put back, and
        // showing the stack does not make the image modified.
        const bool byZ = zFrom < zTo;
        const std::int64_t keptZ = image->currentZ, keptFrame = image->currentFrame;
        const bool keptModified = image->saveBackHeaderNeeded_;
        auto show = [&](std::int64_t z, std::int64_t f) {
            image->currentZ = z;
            image->currentFrame = f;
            image->frameOrPlaneChanged();
            image->needsRender.redraw();  // rendered when its picture is not at hand
        };
        std::int64_t at = first;
        // planeIndices yields one index for each plane from first to end, in order, so at advances
        // in step with k.
        for (int k : planeIndices()) {
            rec.zIndex = at;
            // Lower indices lie at larger z: with a step of 0.1, k = -2 is drawn at z = 0.2.
            rec.z = -k * step;
            show(byZ ? at : keptZ, byZ ? keptFrame : at);
            drawPlane(rec);
            ++at;
        }
        show(keptZ, keptFrame);
        // Put back after the last show, so that nothing this call does to the flag remains.
        image->saveBackHeaderNeeded_ = keptModified;
    } else {
        const std::vector<int> ks = planeIndices();
        for (std::size_t i = 0; i < ks.size(); ++i) {
            // Mode 1: the image, then the images of the stacked windows still open.
            rec.image = image;
            if (mode == 1 && ks[i] > 0) {
                // Undoes the + 1 of planeIndices to get the position in stackList.
                const std::size_t stacked = std::size_t(ks[i] - 1);
                rec.image = stacked < stackList.size() ? stackedImage(stackList[stacked]) : nullptr;
                if (!rec.image)
                    continue;
            }
            rec.z = -ks[i] * step;
            rec.zIndex = rec.image->currentZ;
            // Mode 2 also comes here, when it has fewer than two planes to stack; its single plane
            // then still goes without an overlay.
            if (drawPlane(rec) == 0 && mode != 1 && mode != 2)
                drawOverlay(map.x, map.y);
        }
    }
    drawExtraContent();
    viewFlags |= 2;
}

int BioImageOpenGL::drawOverlay(const AxisMap& x, const AxisMap& y)
{
    if (!image)
        return 0;
    auto axis = [](const AxisMap& m) { return BioImage::SceneAxis{double(m.first), double(m.count), m.start, m.extent}; };
    BioImage::ScenePolygons overlay;
    const int st = image->drawOverlayGL(axis(x), axis(y), BioImage::SceneAxis{0, 1, 0, passMapping.s}, overlay);
    // An overlay without polygons returns 0 here, even when no window side could draw it.
    if (st != 0 || overlay.polygons.empty())
        return st;
    return windowHost().drawPolygons ? windowHost().drawPolygons(*this, overlay) : 270;
}

int BioImageOpenGL::drawImagePlaneTexture(BioImage& im, vec2<std::int32_t> xr, vec2<std::int32_t> yr, int selector,
                                          double z)
{
    const rectT<int> frame = im.frameRect();
    // A negative length runs backwards from its start: {100, -40} covers 60 to 100. The result is
    // then cut to the frame, and r and b are exclusive.
    const int l = std::max(std::min(xr.x, xr.x + xr.y), frame.left()), r = std::min(std::max(xr.x, xr.x + xr.y), frame.right());
    const int t = std::max(std::min(yr.x, yr.x + yr.y), frame.top()), b = std::min(std::max(yr.x, yr.x + yr.y), frame.bottom());
    if (r <= l || b <= t)
        return 0;
    TexturePlane plane;
    plane.selector = selector;
    plane.source = rectT<int>(l, t, r - l, b - t);
    // Maps a pixel edge linearly: with first 0, count 512, start -0.4 and extent 0.8, edge 128
    // lies at -0.4 + 128 * 0.8 / 512 = -0.2.
    auto world = [](const AxisMap& m, double p) {
        return float(m.start + (p - m.first) * m.extent / std::max(1, m.count));
    };
    const float X0 = world(passMapping.x, l), X1 = world(passMapping.x, r);
    const float Y0 = world(passMapping.y, t), Y1 = world(passMapping.y, b), Z = float(z);
    const float v[4][4] = {{X0, Y0, Z, 0}, {X1, Y0, Z, 0}, {X0, Y1, Z, 0}, {X1, Y1, Z, 0}};
    std::memcpy(plane.vertices, v, sizeof v);
    matrixMultiply4x4(plane.matrix, viewProjection, modelRotation);
    return windowHost().drawTexture ? windowHost().drawTexture(*this, im, plane) : 270;
}

// ---------------------------------------------------------------- controls and commands

void BioImageOpenGL::showCamera()
{
    if (!controls)
        return;
    for (int i = 0; i < 3; ++i)
        controls->setText(5 + i, formatBySize(eye[i]));
    // The distance in control 21 is measured from the origin, not from the centre looked at.
    // doCommand scales the eye by the same length.
    const double len = std::sqrt(double(eye[0]) * eye[0] + double(eye[1]) * eye[1] + double(eye[2]) * eye[2]);
    controls->setText(21, formatBySize(len));
}

void BioImageOpenGL::showCentre()
{
    if (!controls)
        return;
    for (int i = 0; i < 3; ++i)
        controls->setText(12 + i, formatBySize(centre[i]));
}

void BioImageOpenGL::refreshControls()
{
    showCamera();
    showCentre();
    if (!controls)
        return;
    char b[64];
    std::snprintf(b, sizeof b, "%.2f", std::fmod(angleY, 180));
    controls->setText(17, b);
    std::snprintf(b, sizeof b, "%.2f", std::fmod(angleX, 180));
    controls->setText(18, b);
    const int channels = image ? int(image->wavelengthCount) : 0;
    const bool m4 = mode == 4;
    // Each channel has a pair of controls: 200 and 205, 201 and 206, 207 and 208. They show only
    // in mode 4 and only if the image has that channel, so two channels hide the last pair.
    controls->setHidden(200, !m4 || channels < 1);
    controls->setHidden(205, !m4 || channels < 1);
    controls->setHidden(206, !m4 || channels < 2);
    controls->setHidden(201, !m4 || channels < 2);
    controls->setHidden(208, !m4 || channels < 3);
    controls->setHidden(207, !m4 || channels < 3);
    if (m4)
        for (int i = 0; i < 3; ++i) {
            // NaN marks a threshold not chosen yet; it is shown as 0 but stays NaN in the field.
            std::snprintf(b, sizeof b, "%.0f", std::isnan(thresholds[i]) ? 0.0 : thresholds[i]);
            controls->setText(i == 0 ? 200 : i == 1 ? 201 : 207, b);
        }
}

std::optional<std::pair<double, double>> BioImageOpenGL::slideRange(int tag) const
{
    // The limit is 16 world units at the scale of the last pass: 64 um per unit gives -1024 to
    // 1024. The distance starts at 0.001 because an eye scaled to zero would lose its direction.
    const double u = 16 * micronsPerWorldUnit;
    switch (tag) {
    case 5:
    case 6:
    case 7:
    case 12:
    case 13:
    case 14: return std::pair<double, double>{-u, u};
    case 21: return std::pair<double, double>{0.001, u};
    case 17:
    case 18: return std::pair<double, double>{-180, 180};
    default: return std::nullopt;
    }
}

int BioImageOpenGL::doCommand(int tag)
{
    // Without controls a value reads as 0, so a command for a numeric control then sets its field
    // from 0.
    auto v = [this](int t) { return controls ? controls->value(t) : 0.0; };
    switch (tag) {
    case 5:
    case 6:
    case 7:
        eye[tag - 5] = float(v(tag));
        showCamera();
        break;
    case 12:
    case 13:
    case 14: centre[tag - 12] = float(v(tag)); break;
    case 17: angleY = v(17); break;
    case 18: angleX = v(18); break;
    case 21: {
        const double len = std::sqrt(double(eye[0]) * eye[0] + double(eye[1]) * eye[1] + double(eye[2]) * eye[2]);
        // Scales the eye along its own direction: (3, 0, 4) has length 5, and a value of 10 makes
        // it (6, 0, 8). An eye at the origin has no direction and stays there.
        if (len > 0) {
            const double k = v(21) / len;
            for (float& e : eye)
                e = float(e * k);
        }
        showCamera();
        break;
    }
    case 22:
        centre[0] = centre[1] = centre[2] = 0;
        showCentre();
        break;
    case 23: movieSettingsDialog(); return 1;
    case 200:
    case 201:
    case 207: {
        const int ch = tag == 200 ? 0 : tag == 201 ? 1 : 2;
        const double t = v(tag);
        // An unchanged value skips the rebuild. NaN compares unequal to everything, so the first
        // value entered is always taken.
        if (t == thresholds[ch])
            return 1;
        thresholds[ch] = t;
        showWindow(nullptr);
        break;
    }
    case 202:
        // In mode 3 the settings that apply are those of the stack-surface analysis.
        if (mode == 3)
            analysisSettingsDialog();
        else
            openViewSettingsDialog(mode);
        return 1;
    default: return 0;
    }
    redraw();
    return 1;
}

// Only the fields change here; the caller must refresh the controls and redraw. At 64 um per world
// unit, an Option drag of 100 points moves the eye's z by -64, one world unit.
void BioImageOpenGL::dragBy(double dx, double dy, bool option)
{
    if (option) {
        eye[2] += float(dy * -0.01 * micronsPerWorldUnit);
    } else {
        angleY += dx * 0.5;
        angleX += -dy * 0.5;
    }
}

int BioImageOpenGL::message(messageT* m)
{
    if (!m)
        return 270;
    switch (m->code) {
    case msgMenuQuery:
        if (m->param1 == 31141)
            return 0;
        // Answers 0 only after a completed pass, since the bit is cleared when a pass begins and
        // when the window closes.
        if (m->param1 == msgSaveAs)
            return (viewFlags & 2) ? 0 : 1;
        break;
    case msgAddExportItems:
        // The cast is unchecked: whoever sends this message must pass a Menu in objectRef, or
        // null.
        if (auto* menu = static_cast<kv::host::Menu*>(m->objectRef))
            menu->addItem("Export this 3D image param", "menuAction:", "", 31141, 0);
        return 0;
    case msgExportCommand:
        if (m->param1 == 31141) {
            // No path gives 257, both when no panel is installed and when nothing was chosen.
            auto& ask = windowHost().askExportPath;
            const std::optional<std::string> path = ask ? ask() : std::nullopt;
            return path ? exportViewParams(*path) : 257;
        }
        break;
    default: break;
    }
    return 270;
}

int BioImageOpenGL::exportViewParams(const std::string& path)
{
    if (!image)
        return 256;
    // Written into a temporary file beside the target, which it replaces only when whole.
    fileT target(kv::fileUrl(path));
    ReplacingFile out;
    if (kvStatus st = out.open(target))
        return int(st);
    ElOpFile f(out.temporaryPath());
    if (int st = f.openWrite())
        return st;
    const int st = image->saveParamFile(f);
    // Closed before the status is examined, so it happens on failure too, and always before commit
    // puts the file in place.
    f.close();
    if (st != 0)
        return st;
    return int(out.commit(0x6B654C76 /* keLv */, 0x6B763370 /* kv3p */));
}

// ---------------------------------------------------------------- dialogs

int BioImageOpenGL::movieSettingsDialog()
{
    auto& d = windowHost().movieSettings;
    return d ? d(*this) : 270;
}

int BioImageOpenGL::openViewSettingsDialog(int m)
{
    // The first threshold stands for all five: only while it is NaN are they filled, from each
    // channel's lower display limit or 0 without a record. Chosen thresholds are therefore kept.
    if (image && std::isnan(thresholds[0]))
        for (int c = 0; c < 5; ++c) {
            DisplayRangeRecord* r = image->displayRangeRecord(c);
            thresholds[c] = r ? r->dispMin : 0;
        }
    // The mode changes before the test, so a mode without a dialog takes effect although the call
    // returns 256.
    mode = m;
    if (m != 1 && m != 2)
        return 256;
    auto& d = windowHost().viewSettingsDialog;
    return d ? d(*this, m) : 270;
}
