/*
 * Keeps the camera of a 3-D window as an eye and a centre in the parameters, in UI units, and
 * turns them into camera, projection and panel matrices in world units, which are UI units divided
 * by worldToUIRatio(). Mouse, wheel, controls and peers write those parameters; setupMatrices then
 * rebuilds the projection from the view bounds, and prepareCalc turns the slice range into
 * indices. A moved camera needs only update(), while a new slice range or region selection needs
 * updateWithRecalc(). The mask functions dim pixels outside the chosen regions.
 */
#include "volume/display/Display3DstructSkelton.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "containers/matrix4x4.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "image/sequence/SeqImage.h"

namespace {

using Vec3 = Display3DstructSkelton::Vec3;

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(const Vec3& a) { return std::sqrt(dot(a, a)); }
Vec3 scaled(const Vec3& a, float k) { return {a[0] * k, a[1] * k, a[2] * k}; }
Vec3 plus(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
// A zero vector comes back unchanged, which avoids a division by zero.
Vec3 normalised(const Vec3& a)
{
    const float l = length(a);
    return l > 0 ? scaled(a, 1 / l) : a;
}

// m applied to the column vector (x, y, z, w).
std::array<float, 4> apply(const float m[16], float x, float y, float z, float w)
{
    std::array<float, 4> r{};
    // The matrix is stored by columns, with the translation in m[12] to m[14]. It moves a point (w
    // = 1) but leaves a direction (w = 0) unshifted.
    for (int i = 0; i < 4; ++i)
        r[std::size_t(i)] = m[i] * x + m[4 + i] * y + m[8 + i] * z + m[12 + i] * w;
    return r;
}

std::int64_t imagePointer(const BioImage* im) { return std::int64_t(reinterpret_cast<std::intptr_t>(im)); }

} // namespace

void lookAtMatrix(const float eye[3], const float centre[3], const float up[3], float out[16])
{
    const Vec3 E{eye[0], eye[1], eye[2]}, C{centre[0], centre[1], centre[2]}, Up{up[0], up[1], up[2]};
    // F points from the centre back to the eye, so the camera looks along its own negative z axis:
    // eye (0, 0, 5) and centre (0, 0, 0) put the centre at z = -5.
    Vec3 F = minus(E, C);
    const Vec3 upF = cross(Up, F);
    // Written before the tests below, so a view without a defined direction leaves the identity in
    // out, not old values.
    identityMatrix4x4(out);
    if (length(upF) == 0)
        return;  // eye on the centre, or looking along up
    const Vec3 S = normalised(upF);
    const Vec3 FS = cross(F, S);
    if (length(FS) == 0)
        return;
    const Vec3 U = normalised(FS);
    F = normalised(F);
    float R[16];
    identityMatrix4x4(R);
    // S, U and F become the rows of the rotation; T, on its right in the product, moves the eye to
    // the origin before the turn.
    for (int c = 0; c < 3; ++c) {
        R[4 * c + 0] = S[std::size_t(c)];
        R[4 * c + 1] = U[std::size_t(c)];
        R[4 * c + 2] = F[std::size_t(c)];
    }
    float T[16];
    identityMatrix4x4(T);
    T[12] = -E[0];
    T[13] = -E[1];
    T[14] = -E[2];
    matrixMultiply4x4(out, R, T);
}

void perspectiveMatrix(float fovDegrees, float aspect, float n, float f, float out[16])
{
    identityMatrix4x4(out);
    // Equal planes would divide by zero below, so they leave the identity.
    if (f == n)
        return;
    const float k = 1 / std::tan(fovDegrees * float(0.017453292519943295) / 2);
    const float a = aspect > 0 && std::isfinite(aspect) ? aspect : 1;
    for (int i = 0; i < 16; ++i)
        out[i] = 0;
    out[0] = k / a;
    out[5] = k;
    out[10] = -(f + n) / (f - n);
    // Makes the resulting w equal to -z, so the division by w shrinks what is farther away. With n
    // = 1 and f = 3, out[10] is -2 and out[14] is -3, which takes z = -1 to -1 and z = -3 to 1.
    out[11] = -1;
    out[14] = -2 * f * n / (f - n);
}

Display3DstructSkelton::Display3DstructSkelton(SeqImage* image, const kv::Value* archived, const std::string& nibName,
                                               const std::string& prefKey)
    : Display3DSkelton(image, archived, nibName, prefKey)
{
    kv::Value d = kv::Value::dictionary();
    for (const char* k : {"centerX", "centerY", "centerZ", "eyeX", "eyeY"})
        d.set(k, kv::Value(0));
    // Slice numbers count from 1 in the parameters, so these defaults span the whole stack.
    d.set("zstackFrom", kv::Value(1));
    d.set("zstackTo", kv::Value(image ? image->planeCount : 1));
    d.set("eyeZ", kv::Value(5000));
    // eyeD is the length of the eye vector and has to agree with it, here (0, 0, 5000).
    d.set("eyeD", kv::Value(5000));
    d.set("bin", kv::Value(1));
    d.set("showAxes", kv::Value(false));
    d.set("referenceBrain", kv::Value(false));
    param = addMissingKeys(param, d);
    identityMatrix4x4(mProjection);
    for (auto& eye : scaleShiftMatrixes)
        for (auto& m : eye)
            identityMatrix4x4(m);
}

const char* const Display3DstructSkelton::dispRangeBottomKeys[4] = {"dispRangeBottom1", "dispRangeBottom2",
                                                                    "dispRangeBottom3", "dispRangeBottom4"};
const char* const Display3DstructSkelton::dynamicRangeKeys[4] = {"dynamicRange1", "dynamicRange2", "dynamicRange3",
                                                                 "dynamicRange4"};

// Fills in only missing keys, so ranges already in the parameters survive; a channel without a
// display record gets 0 and 255.
void Display3DstructSkelton::addChannelRangeKeys()
{
    for (int i = 0; i < 4; ++i) {
        DisplayRangeRecord* r = image() ? image()->displayRangeRecord(i) : nullptr;
        if (!param.contains(dispRangeBottomKeys[i]))
            setParam(dispRangeBottomKeys[i], kv::Value(r ? r->dispMin : 0.0));
        if (!param.contains(dynamicRangeKeys[i]))
            setParam(dynamicRangeKeys[i], kv::Value(r ? r->dispMax : 255.0));
    }
}

// Leaves out the centre, the slice range and the channel ranges, which depend on the image shown;
// the eye stays in.
kv::Value Display3DstructSkelton::preferenceParams() const
{
    kv::Value p = param.isDictionary() ? param.withMutability(true) : kv::Value::dictionary();
    for (const char* k : {"centerX", "centerY", "centerZ", "zstackFrom", "zstackTo"})
        p.remove(k);
    for (int i = 0; i < 4; ++i) {
        p.remove(dispRangeBottomKeys[i]);
        p.remove(dynamicRangeKeys[i]);
    }
    return p;
}

Vec3 Display3DstructSkelton::UIeye() const
{
    const auto e = vec3FromDictionaryKeys(param, "eyeX", "eyeY", "eyeZ");
    return {float(e[0]), float(e[1]), float(e[2])};
}

// Writes eyeD along with the components, so the stored distance cannot lag behind a moved eye.
void Display3DstructSkelton::setUIeye(const Vec3& e)
{
    setParam("eyeX", kv::Value(e[0]));
    setParam("eyeY", kv::Value(e[1]));
    setParam("eyeZ", kv::Value(e[2]));
    setParam("eyeD", kv::Value(length(e)));
}

Vec3 Display3DstructSkelton::UIcenter() const
{
    const auto c = vec3FromDictionaryKeys(param, "centerX", "centerY", "centerZ");
    return {float(c[0]), float(c[1]), float(c[2])};
}

void Display3DstructSkelton::setUIcenter(const Vec3& c)
{
    setParam("centerX", kv::Value(c[0]));
    setParam("centerY", kv::Value(c[1]));
    setParam("centerZ", kv::Value(c[2]));
}

Vec3 Display3DstructSkelton::worldEye() const { return scaled(UIeye(), 1 / worldToUIRatio()); }
Vec3 Display3DstructSkelton::worldCenter() const { return scaled(UIcenter(), 1 / worldToUIRatio()); }
void Display3DstructSkelton::setWorldEye(const Vec3& e) { setUIeye(scaled(e, worldToUIRatio())); }
void Display3DstructSkelton::setWorldCenter(const Vec3& c) { setUIcenter(scaled(c, worldToUIRatio())); }

// The second eye sits 0.1 world units further along x while the centre is shared, so both views
// converge on the same point.
Vec3 Display3DstructSkelton::worldEye(int eyeIndex) const
{
    Vec3 e = worldEye();
    if (eyeIndex != 0)
        e[0] += 0.1f;
    return e;
}

void Display3DstructSkelton::mCamera(int eyeIndex, float out[16]) const
{
    const Vec3 e = worldEye(eyeIndex), c = worldCenter();
    const float up[3] = {0, 1, 0};
    lookAtMatrix(e.data(), c.data(), up, out);
}

// Uses mProjection as setupMatrices last left it; until its first run that is the identity.
void Display3DstructSkelton::mViewProjection(int eyeIndex, float out[16]) const
{
    float cam[16];
    mCamera(eyeIndex, cam);
    matrixMultiply4x4(out, mProjection, cam);
}

void Display3DstructSkelton::setupMatrices()
{
    setupRotate();
    const rectT<double>& b = viewBounds();
    const double h = std::abs(b.s.y);
    perspectiveMatrix(perspectiveAngle, h > 0 ? float(std::abs(b.s.x) / h) : 1.0f, perspectiveZrange[0],
                      perspectiveZrange[1], mProjection);
    const int eyes = param.get("binocularSw").boolValue() ? 2 : 1;
    const bool merged = !image() || image()->displayMode() == 5 || image()->displayChannelCount() <= 1;
    const int n = std::clamp(panelN, 1, 5);
    for (int e = 0; e < 2; ++e)
        for (int i = 0; i < 5; ++i) {
            float* m = scaleShiftMatrixes[e][i];
            // Entries beyond the panels or eyes in use are reset too, so no shift from an earlier
            // layout remains.
            identityMatrix4x4(m);
            if (i >= n || e >= eyes)
                continue;
            m[12] = eyes == 2 ? (e == 0 ? -0.5f : 0.5f) : 0.0f;
            // Unless merged, the panels are spread evenly between -1 and 1: with n = 3 their
            // offsets are -2/3, 0 and 2/3.
            m[13] = merged ? 0.0f : float(2 * i + 1) / float(n) - 1;
        }
}

void Display3DstructSkelton::prepareCalc()
{
    Display3DSkelton::prepareCalc();
    const int slices = image() ? std::max(1, int(image()->planeCount)) : 1;
    // Numbers outside the stack are clamped, and the end cannot precede the start. With 10 slices,
    // 3 to 7 gives indices 2 to 6 and zN = 5, while 8 to 4 gives index 7 alone.
    imgZfrom = std::clamp(int(doubleParam("zstackFrom")) - 1, 0, slices - 1);
    imgZto = std::clamp(int(doubleParam("zstackTo")) - 1, imgZfrom, slices - 1);
    zN = imgZto - imgZfrom + 1;
    sorcRowW = std::abs(subrect.s.x);
    // Rectangles may have negative sizes, so the left or top edge is the smaller of the two ends.
    auto left = [](const rectT<int>& r) { return r.o.x + std::min(r.s.x, 0); };
    auto top = [](const rectT<int>& r) { return r.o.y + std::min(r.s.y, 0); };
    // Index of the first pixel of imgR in a buffer that holds subrect row by row. With subrect at
    // (10, 20), 100 wide, and imgR at (15, 22), it is 5 + 100 * 2 = 205.
    sorcOfs = (left(imgR) - left(subrect)) + sorcRowW * (top(imgR) - top(subrect));
}

void Display3DstructSkelton::mouseDown(vec2<double> p, unsigned modifiers)
{
    center0 = UIcenter();
    eye0 = UIeye();
    const rectT<double>& b = viewBounds();
    const bool inside = p.x >= b.left() && p.x <= b.right() && p.y >= b.top() && p.y <= b.bottom();
    draggingView = inside;
    if (inside)
        Display3DSkelton::mouseDown(p, modifiers);
}

void Display3DstructSkelton::mouseDragged_mainbody(vec2<double> p, unsigned modifiers)
{
    if (modifiers & kv::host::ModShift) {
        // Starts from the centre saved in mouseDown and the whole offset from ms0, so repeated
        // steps do not add up: 10 to the right always means centerX is 50 below its saved value.
        setUIcenter({float(center0[0] - 5 * (p.x - ms0.x)), float(center0[1] - 5 * (p.y - ms0.y)), center0[2]});
        return;
    }
    Display3DSkelton::mouseDragged_mainbody(p, modifiers);
}

void Display3DstructSkelton::scrollWheel(vec2<double> p, double deltaY)
{
    const rectT<double>& b = viewBounds();
    const bool inside = p.x >= b.left() && p.x <= b.right() && p.y >= b.top() && p.y <= b.bottom();
    // A positive deltaY gives a negative factor and moves the eye back: 2 becomes -0.1, a tenth of
    // the distance to the centre.
    if (inside && std::abs(deltaY) > 1e-6)
        magnifyAtMouse(p, deltaY * -0.05);
}

// Moves the eye along the ray under the mouse by m times its distance to the centre, then shifts
// the centre to bring the point that was under the mouse back towards it. If eye and centre
// coincide, the distance is 0 and neither moves.
void Display3DstructSkelton::magnifyAtMouse(vec2<double> p, double m)
{
    // The inverse below needs a projection that fits the current view bounds.
    setupMatrices();
    const rectT<double>& b = viewBounds();
    const double hw = b.s.x / 2, hh = b.s.y / 2;
    const float nx = hw != 0 ? float(p.x / hw - 1) : 0, ny = hh != 0 ? float(p.y / hh - 1) : 0;
    float invP[16], cam[16], invCam[16];
    invertMatrix4x4(invP, mProjection);
    // For this projection, P[0] and P[1] are the ray's x and y at z = -1 in camera space, so no
    // division by w is needed.
    const auto P = apply(invP, nx, ny, 0, 1);
    // Reads the eye and centre from the parameters at each call, so the second call sees the moved
    // eye.
    auto rayWith = [&]() {
        mCamera(0, cam);
        invertMatrix4x4(invCam, cam);
        const auto d = apply(invCam, P[0], P[1], -1, 0);
        return normalised(Vec3{d[0], d[1], d[2]});
    };
    const Vec3 d = rayWith();
    const Vec3 eye = worldEye(), centre = worldCenter();
    const float dist = length(minus(centre, eye));
    // T is the point on the mouse ray as far from the old eye as the centre was.
    const Vec3 T = plus(eye, scaled(d, dist));
    setWorldEye(plus(eye, scaled(d, float(m) * dist)));
    const Vec3 d2 = rayWith();
    const Vec3 newEye = worldEye();
    const Vec3 toT = minus(T, newEye);
    // The nearest point to T on the new ray; this works as a projection because d2 has unit
    // length.
    const Vec3 onRay = plus(newEye, scaled(d2, dot(toT, d2)));
    setWorldCenter(plus(centre, minus(T, onRay)));
    update();
}

double Display3DstructSkelton::action(const std::string& key, double value)
{
    if (key == "eyeX" || key == "eyeY" || key == "eyeZ") {
        setParam(key.c_str(), kv::Value(value));
        setParam("eyeD", kv::Value(length(UIeye())));
        update();
    } else if (key == "eyeD") {
        const Vec3 e = UIeye();
        const float l2 = dot(e, e);
        // Scaling keeps the direction: eye (3000, 0, 4000) with eyeD set to 2500 becomes (1500, 0,
        // 2000). An eye at the origin has no direction and stays there.
        if (l2 > 0)
            setUIeye(scaled(e, float(std::sqrt(value * value / l2))));
        setParam("eyeD", kv::Value(value));
        update();
    } else if (key == "zstackFrom" || key == "zstackTo") {
        setParam(key.c_str(), kv::Value(value));
        updateWithRecalc();
    }
    return Display3DSkelton::action(key, value);
}

std::vector<std::string> Display3DstructSkelton::keysForSyncPositionWithPeer() const
{
    std::vector<std::string> k = Display3DSkelton::keysForSyncPositionWithPeer();
    for (const char* s : {"eyeX", "eyeY", "eyeZ", "centerX", "centerY", "centerZ", "zstackFrom", "zstackTo"})
        k.emplace_back(s);
    return k;
}

void Display3DstructSkelton::syncPositionWithPeer(const kv::Value& peer)
{
    // Read before the base takes over the peer's values, so that the costly recalculation runs
    // only if the slice range really changed.
    const double from = doubleParam("zstackFrom"), to = doubleParam("zstackTo");
    Display3DSkelton::syncPositionWithPeer(peer);
    if (doubleParam("zstackFrom") != from || doubleParam("zstackTo") != to)
        updateWithRecalc();
}

int Display3DstructSkelton::message(messageT* m)
{
    if (m && m->code == 31313) {
        setParam("referenceBrain", kv::Value(false));
        return 0;
    }
    if (m && m->code == 31139) {
        // A window without an image answers only a param1 of 0. Windows that do not share
        // positions leave the message to the base.
        const bool mine = image() ? m->param1 == imagePointer(image()) : m->param1 == 0;
        if (mine && isSyncPositionWithPeer()) {
            m->object = param;
            return 0;
        }
    }
    return Display3DSkelton::message(m);
}

void Display3DstructSkelton::referenceBrain()
{
    if (!param.get("referenceBrain").boolValue()) {
        // A selection left over from earlier must not outlive the switch.
        referenceBrainIndice.clear();
        return;
    }
    if (image()) {
        messageT open;
        open.code = 31142;
        open.param1 = imagePointer(image());
        image()->message(&open);
    }
    referenceBrainIndice = atlasSelection ? atlasSelection() : std::vector<int>();
}

void Display3DstructSkelton::regionMaskChanged()
{
    if (!param.get("referenceBrain").boolValue())
        return;
    referenceBrainIndice = atlasSelection ? atlasSelection() : std::vector<int>();
    updateWithRecalc();
}

namespace {

// p walks tightly packed rows, one element per pixel of r, while x and y stay in the coordinates
// of r for the region lookup. Pixels whose code is missing from the list keep a hundredth of their
// value; integer types drop the fraction, so 1234 becomes 12 and 99 becomes 0.
template <class T>
void attenuate(T* p, const rectT<int>& r, int z, const std::vector<int>& list, const std::function<int(int, int, int)>& code)
{
    const int top = r.o.y + std::min(r.s.y, 0), left = r.o.x + std::min(r.s.x, 0);
    const int h = std::abs(r.s.y), w = std::abs(r.s.x);
    for (int y = top; y < top + h; ++y)
        for (int x = left; x < left + w; ++x, ++p) {
            // Without a lookup function each pixel has code 0. An empty list dims them all.
            const int c = code ? code(x, y, z) : 0;
            if (std::find(list.begin(), list.end(), c) == list.end())
                *p = T(double(*p) * 0.01);
        }
}

} // namespace

void Display3DstructSkelton::regionMask(void* pixels, int type, const rectT<int>& r, int z, const std::vector<int>& list)
{
    if (!pixels)
        return;
    // The type number selects the element type p steps by, so it must match the buffer; numbers
    // not listed leave the pixels untouched.
    switch (type) {
    case 1: attenuate(static_cast<std::uint8_t*>(pixels), r, z, list, regionCodeAt); break;
    case 2:
    case 4:
    case 5: attenuate(static_cast<std::uint16_t*>(pixels), r, z, list, regionCodeAt); break;
    case 3: attenuate(static_cast<std::int16_t*>(pixels), r, z, list, regionCodeAt); break;
    case 6: attenuate(static_cast<float*>(pixels), r, z, list, regionCodeAt); break;
    case 7: attenuate(static_cast<std::int8_t*>(pixels), r, z, list, regionCodeAt); break;
    case 8: attenuate(static_cast<std::int32_t*>(pixels), r, z, list, regionCodeAt); break;
    default: break;
    }
}
