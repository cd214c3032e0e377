#pragma once
// Small geometric values used everywhere: fixed-size vectors, a complex value,
// a 4 x 4 matrix of vectors, lines and rectangles.
//
// The vectors carry no table pointer and hold nothing but their components, in
// declaration order, so arrays of them are flat arrays of components that the
// containers copy and fill as blocks. With class components (lists, matrices)
// they copy member by member and destroy y before x.
//
// Rectangles may have negative extents; their edges are derived when needed.
// Every change of position or size made through the edge setters ends in the
// virtual hooks adjustX()/adjustY(), which derived rectangles override to
// quantise to a bin or clamp into an allowed area.
#include <cmath>
#include <algorithm>
#include <cstdint>

template <class T>
struct vec2 {
    T x{};
    T y{};

    friend constexpr vec2 operator+(const vec2& a, const vec2& b) { return {a.x + b.x, a.y + b.y}; }
    friend constexpr vec2 operator-(const vec2& a, const vec2& b) { return {a.x - b.x, a.y - b.y}; }
    friend constexpr vec2 operator*(const vec2& a, T k) { return {a.x * k, a.y * k}; }
    friend constexpr vec2 operator/(const vec2& a, T k) { return {a.x / k, a.y / k}; }
    friend constexpr bool operator==(const vec2& a, const vec2& b) = default;
};

template <class T>
struct vec3 {
    T x{};
    T y{};
    T z{};

    friend constexpr vec3 operator+(const vec3& a, const vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend constexpr vec3 operator-(const vec3& a, const vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend constexpr vec3 operator*(const vec3& a, T k) { return {a.x * k, a.y * k, a.z * k}; }
    friend constexpr bool operator==(const vec3& a, const vec3& b) = default;
};

template <class T>
struct vec4 {
    T x{};
    T y{};
    T z{};
    T w{};

    friend constexpr bool operator==(const vec4& a, const vec4& b) = default;
};

// Four column vectors.
template <class T>
struct mat4 {
    vec4<T> x{};
    vec4<T> y{};
    vec4<T> z{};
    vec4<T> w{};

    friend constexpr bool operator==(const mat4& a, const mat4& b) = default;
};

template <class T>
struct complexT {
    T re{};
    T im{};

    friend constexpr bool operator==(const complexT& a, const complexT& b) = default;
};

// A segment from origin to origin + direction, or a ray along direction.
// Segments from a to b: origin a, direction b - a. A fitted line y = c + m x:
// origin (0, c), direction (1, m). No line (no fit): both zero.
template <class V>
class lineT {
public:
    V origin{};
    V direction{};

    constexpr lineT() = default;
    constexpr lineT(const V& o, const V& d) : origin(o), direction(d) {}
    virtual ~lineT() = default;

    virtual void clear()
    {
        origin = V{};
        direction = V{};
    }
    // The offset from the origin to the far end.
    virtual V end() const { return direction; }
};

template <class T>
class rectT {
public:
    vec2<T> o{};  // origin
    vec2<T> s{};  // x the width, y the height; may be negative

    constexpr rectT() = default;
    constexpr rectT(const vec2<T>& origin, const vec2<T>& size) : o(origin), s(size) {}
    constexpr rectT(T x, T y, T width, T height) : o{x, y}, s{width, height} {}
    // From and to the window system's rectangle (x, y, w, h), field for field;
    // the hooks are not called.
    template <class R>
        requires requires(const R& r) { r.x, r.y, r.w, r.h; }
    explicit constexpr rectT(const R& r) : o{T(r.x), T(r.y)}, s{T(r.w), T(r.h)}
    {
    }
    template <class R>
    constexpr R as() const
    {
        R r{};
        r.x = o.x;
        r.y = o.y;
        r.w = s.x;
        r.h = s.y;
        return r;
    }
    rectT(const rectT&) = default;
    rectT& operator=(const rectT&) = default;
    virtual ~rectT() = default;

    // Called after the horizontal (vertical) geometry changed; a derived
    // rectangle constrains the change here. The base leaves it as it is.
    virtual rectT& adjustX() { return *this; }
    virtual rectT& adjustY() { return *this; }

    constexpr T left() const { return std::min(o.x, T(o.x + s.x)); }
    constexpr T right() const { return std::max(o.x, T(o.x + s.x)); }
    constexpr T top() const { return std::min(o.y, T(o.y + s.y)); }
    constexpr T bottom() const { return std::max(o.y, T(o.y + s.y)); }

    // Edge setters: move one edge to v. Moving an edge past the opposite one
    // moves the opposite edge instead, so the rectangle never inverts. The hook
    // runs after the extent is stored and again after the origin is, so a
    // clamping hook sees the intermediate rectangle (old origin, new extent).
    // A v that is not a number changes nothing.
    rectT& setLeft(T v) { return setLow(v, o.x, s.x, left(), right(), &rectT::adjustX); }
    rectT& setRight(T v) { return setHigh(v, o.x, s.x, left(), right(), &rectT::adjustX); }
    rectT& setTop(T v) { return setLow(v, o.y, s.y, top(), bottom(), &rectT::adjustY); }
    rectT& setBottom(T v) { return setHigh(v, o.y, s.y, top(), bottom(), &rectT::adjustY); }

    // Moves corner c (0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left)
    // to (x, y) while the opposite corner stays; the result is normalised
    // (origin at the smaller coordinates, positive extents). Another c changes nothing.
    rectT& moveCorner(int c, T x, T y)
    {
        if (c < 0 || c > 3)
            return *this;
        const T fx = (c == 0 || c == 3) ? right() : left();  // the fixed corner
        const T fy = (c == 0 || c == 1) ? bottom() : top();
        o = {std::min(fx, x), std::min(fy, y)};
        s = {std::max(fx, x) - o.x, std::max(fy, y) - o.y};
        return *this;
    }

private:
    using Hook = rectT& (rectT::*)();

    rectT& setLow(T v, T& origin, T& extent, T lo, T hi, Hook hook)
    {
        if (v <= hi) {
            extent = hi - v;
            (this->*hook)();
            origin = v;
            return (this->*hook)();
        }
        if (v >= lo) {  // past the far edge: the rectangle runs from the old low edge to v
            extent = v - lo;
            (this->*hook)();
            (this->*hook)();
            return (this->*hook)();
        }
        return *this;
    }
    rectT& setHigh(T v, T& origin, T& extent, T lo, T hi, Hook hook)
    {
        if (v >= lo) {
            extent = v - lo;
            (this->*hook)();
            return (this->*hook)();
        }
        if (v <= hi) {  // before the low edge: the rectangle runs from v to the old high edge
            extent = hi - v;
            (this->*hook)();
            origin = v;
            (this->*hook)();
            return (this->*hook)();
        }
        return *this;
    }
};

// A rectangle of the given size centred on c.
template <class T>
class rectByCenterT : public rectT<T> {
public:
    rectByCenterT(const vec2<T>& c, const vec2<T>& size) : rectT<T>(c - size / T(2), size) {}
};

// A rectangle of the given size at the origin.
template <class T>
class rectBySizeT : public rectT<T> {
public:
    explicit rectBySizeT(const vec2<T>& size) : rectT<T>(vec2<T>{}, size) {}
};

// Quantises position and size to the bin factors (a factor of 0 or less
// leaves that axis alone). In integer arithmetic this truncates toward zero to
// a multiple of the bin; in floating point the values stay as they are.
template <class T>
class rectBinT : public virtual rectT<T> {
public:
    std::int32_t binX = 1;
    std::int32_t binY = 1;

    rectBinT& adjustX() override
    {
        quantise(this->o.x, this->s.x, binX);
        return *this;
    }
    rectBinT& adjustY() override
    {
        quantise(this->o.y, this->s.y, binY);
        return *this;
    }

private:
    static void quantise(T& origin, T& extent, std::int32_t bin)
    {
        if (bin <= 0)
            return;
        const T b = T(bin);
        origin = (origin / b) * b;
        extent = (extent / b) * b;
    }
};

// The rectangle being dragged with the mouse; the tracking state and its
// operations belong to the mouse-tracking code that builds on it.
template <class T>
class trackingRectT : public virtual rectT<T> {
public:
    // Which edges follow the pointer (0 or 1 each), the grip kind (0 outside,
    // 1 inside, 2 an edge, 3 a corner) and the mode (1 keeps the aspect ratio).
    std::int32_t trackLeft = 0, trackTop = 0, trackRight = 0, trackBottom = 0;
    std::int32_t grip = 0;
    std::int32_t mode = 0;

    trackingRectT() = default;
    trackingRectT(T x, T y, T w, T h) : rectT<T>(x, y, w, h) {}
    trackingRectT(const trackingRectT& r) : rectT<T>(r), trackLeft(r.trackLeft), trackTop(r.trackTop),
        trackRight(r.trackRight), trackBottom(r.trackBottom), grip(r.grip), mode(r.mode) {}
    trackingRectT& operator=(const trackingRectT& r)
    {
        rectT<T>::operator=(r);
        trackLeft = r.trackLeft;
        trackTop = r.trackTop;
        trackRight = r.trackRight;
        trackBottom = r.trackBottom;
        grip = r.grip;
        mode = r.mode;
        return *this;
    }
    // Takes a rectangle's geometry; the tracking state stays.
    trackingRectT& operator=(const rectT<T>& r)
    {
        this->o = r.o;
        this->s = r.s;
        return *this;
    }
    rectT<T> rect() const { return rectT<T>(this->o, this->s); }

    // Classifies a press at (x, y) with the tolerance d and chooses the edges
    // that follow the pointer: 0 outside, 1 inside (the owner moves the whole
    // rectangle), 2 near one edge, 3 near a corner. With start, a new 1 x 1
    // rectangle begins at the point and grows to the right and down (3). The
    // margin widens the stored interval [origin, origin + extent] before its
    // ends are ordered, so a rectangle of negative extent takes a narrower
    // band. A rectangle smaller than three tolerances is moved, not resized,
    // when pressed inside. In mode 1 only corners are grabbed: near one edge
    // the nearer perpendicular edge joins it.
    std::int32_t beginTracking(bool start, T x, T y, T d)
    {
        if (start) {
            this->o.x = x;
            this->adjustX();
            this->o.y = y;
            this->adjustY();
            this->s = {T(1), T(1)};
            this->adjustX();
            this->adjustY();
            trackLeft = trackTop = 0;
            trackRight = trackBottom = 1;
            return grip = 3;
        }
        trackLeft = trackTop = trackRight = trackBottom = 0;
        auto within = [d](T v, T origin, T extent) {
            const T a = origin - d, b = origin + extent + d;
            return v >= std::min(a, b) && v <= std::max(a, b);
        };
        if (!within(x, this->o.x, this->s.x) || !within(y, this->o.y, this->s.y))
            return grip = 0;
        const T l = this->left(), r = this->right(), t = this->top(), b = this->bottom();
        const bool inside = x >= l && x <= r && y >= t && y <= b;
        if (T(3) * d >= std::min(this->s.x, this->s.y) && inside)
            return grip = 1;
        auto near = [d](T a, T b) { return std::abs(a - b) <= d; };
        trackLeft = near(x, l);
        trackTop = near(y, t);
        trackRight = near(x, r);
        trackBottom = near(y, b);
        const int n = trackLeft + trackTop + trackRight + trackBottom;
        if (n == 0)
            return grip = 1;
        if (n == 1) {
            if (mode != 1)
                return grip = 2;
            if (trackLeft || trackRight) {
                if (std::abs(y - t) < std::abs(y - b))
                    trackTop = 1;
                else
                    trackBottom = 1;
            } else if (std::abs(x - l) < std::abs(x - r)) {
                trackLeft = 1;
            } else {
                trackRight = 1;
            }
        }
        return grip = 3;
    }

    // Moves the edges that follow the pointer to (x, y). When the pointer passes
    // the opposite edge, that edge stays where the followed one was and the
    // following passes to it, so the rectangle flips and stays normalised. In
    // mode 1 the height follows the width in the aspect of refWidth x refHeight.
    // The change hooks run after each axis that moved, so a derived rectangle
    // constrains every drag step.
    void trackTo(T x, T y, T refWidth, T refHeight)
    {
        if (track(x, this->o.x, this->s.x, trackLeft, trackRight))
            this->adjustX();
        if (mode == 1 && refWidth != 0) {
            const T h = std::abs(this->s.x * refHeight / refWidth);
            if (trackTop && !trackBottom)
                this->o.y = this->o.y + this->s.y - h;
            this->s.y = h;
            this->adjustY();
        } else if (track(y, this->o.y, this->s.y, trackTop, trackBottom)) {
            this->adjustY();
        }
    }

private:
    // Moves the followed edge of one axis to v and normalises the axis; false
    // when no edge of the axis follows.
    static bool track(T v, T& origin, T& extent, std::int32_t& low, std::int32_t& high)
    {
        const bool follows = low || high;
        T lo = std::min(origin, T(origin + extent)), hi = std::max(origin, T(origin + extent));
        if (high) {
            if (v >= lo) {
                hi = v;
            } else {
                hi = lo;
                lo = v;
                high = 0;
                low = 1;
            }
        } else if (low) {
            if (v <= hi) {
                lo = v;
            } else {
                lo = hi;
                hi = v;
                low = 0;
                high = 1;
            }
        }
        origin = lo;
        extent = hi - lo;
        return follows;
    }
};

// A tracking rectangle kept inside an allowed area: after every change its two
// edges are clamped into bound_ independently, so the extent keeps its sign.
template <class T>
class roiT : public virtual trackingRectT<T> {
public:
    rectT<T> bound_;

    roiT& adjustX() override
    {
        clamp(this->o.x, this->s.x, bound_.o.x, bound_.s.x);
        return *this;
    }
    roiT& adjustY() override
    {
        clamp(this->o.y, this->s.y, bound_.o.y, bound_.s.y);
        return *this;
    }

protected:
    static void clamp(T& origin, T& extent, T boundOrigin, T boundExtent)
    {
        const T lo = std::min(boundOrigin, T(boundOrigin + boundExtent));
        const T hi = std::max(boundOrigin, T(boundOrigin + boundExtent));
        auto into = [&](T v) { return v > hi ? hi : std::max(v, lo); };
        const T x = into(origin);
        const T e = into(T(origin + extent));
        origin = x;
        extent = e - x;
    }
};

// The camera's full-frame region of interest: snaps to the binning, then stays
// inside the allowed area. One rectangle serves tracking, snapping and clamping.
template <class T>
class roiBinT : public rectBinT<T>, public roiT<T> {
public:
    roiBinT& adjustX() override
    {
        rectBinT<T>::adjustX();
        roiT<T>::adjustX();
        return *this;
    }
    roiBinT& adjustY() override
    {
        rectBinT<T>::adjustY();
        roiT<T>::adjustY();
        return *this;
    }
};

// ---- a line against a rectangle (both edges of each axis belong to it)

// Where the infinite line through line.origin along line.direction meets the
// rectangle's border: true when it does, with the points (at most two, in the
// order found: left, right, top, bottom side) in out[0] and out[1]; a single
// point is written to both. A line through a corner meets it there once.
inline bool rectLineIntersections(const rectT<double>& r, const lineT<vec2<double>>& line, vec2<double>* out = nullptr)
{
    const double l = r.left(), rt = r.right(), t = r.top(), b = r.bottom();
    const double x0 = line.origin.x, y0 = line.origin.y, dx = line.direction.x, dy = line.direction.y;
    vec2<double> found[2];
    int n = 0;
    auto give = [&]() {
        if (n == 0)
            return false;
        if (out) {
            out[0] = found[0];
            out[1] = n > 1 ? found[1] : found[0];
        }
        return true;
    };
    if (dy == 0) {
        if (y0 >= t && y0 <= b) {
            found[n++] = {l, y0};
            found[n++] = {rt, y0};
        }
        return give();
    }
    if (dx == 0) {
        if (x0 >= l && x0 <= rt) {
            found[n++] = {x0, t};
            found[n++] = {x0, b};
        }
        return give();
    }
    const double big = 1e37, tiny = 1e-37;
    const double m = std::abs(dx) <= tiny ? big : dy / dx;
    const double c = y0 - m * x0;
    if (std::abs(m) < big) {
        for (double x : {l, rt}) {
            const double y = m * x + c;
            if (n < 2 && y >= t && y <= b)
                found[n++] = {x, y};
        }
    }
    if (std::abs(m) > tiny) {
        bool topSide = true;
        for (double y : {t, b}) {
            const double x = std::abs(m) >= big ? x0 : (y - c) / m;
            if (n < 2 && x >= l && x <= rt) {
                const vec2<double> p{x, y};
                if (!(topSide && n == 1 && found[0] == p))
                    found[n++] = p;
            }
            topSide = false;
        }
    }
    return give();
}

// The part of the segment p1 -> p2 inside the rectangle: true when there is
// one, with its ends in out[0] and out[1] in the segment's direction; on false
// out is left as it was.
inline bool clipLineToRect(const rectT<double>& r, const vec2<double>& p1, const vec2<double>& p2,
                           vec2<double>* out = nullptr)
{
    auto inside = [&](const vec2<double>& p) {
        return p.x >= r.left() && p.x <= r.right() && p.y >= r.top() && p.y <= r.bottom();
    };
    const bool in1 = inside(p1), in2 = inside(p2);
    auto give = [&](const vec2<double>& a, const vec2<double>& b) {
        if (out) {
            out[0] = a;
            out[1] = b;
        }
        return true;
    };
    if (in1 && in2)
        return give(p1, p2);
    vec2<double> ab[2];
    if (!rectLineIntersections(r, lineT<vec2<double>>(p1, p2 - p1), ab))
        return false;
    const vec2<double>& A = ab[0];
    const vec2<double>& B = ab[1];
    // Tests on x, or on y for a segment without x extent; a nearly vertical
    // segment, which meets the rectangle as a vertical one, is tested on y too
    // (its x coordinates cannot tell the ends apart).
    const bool byX = std::abs(p2.x - p1.x) > 1e-37;
    auto coord = [byX](const vec2<double>& p) { return byX ? p.x : p.y; };
    auto between = [&](const vec2<double>& q) {
        const double v = coord(q), lo = std::min(coord(p1), coord(p2)), hi = std::max(coord(p1), coord(p2));
        return v >= lo && v <= hi;
    };
    if (in1)
        return give(p1, between(A) ? A : B);
    if (in2)
        return give(between(A) ? A : B, p2);
    if (!between(A))
        return false;
    if ((coord(p1) > coord(p2)) == (coord(A) > coord(B)))
        return give(A, B);
    return give(B, A);
}
