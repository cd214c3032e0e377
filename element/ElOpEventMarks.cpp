// Event marks: the comment marks written into an element's comment and the
// event-mark list, their arrows along a plot's time axis, hit testing and
// reshaping, their colours, their listing and their Igor drawing commands.
#include "element/ElOp.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "element/timeUnitTable.h"
#include "foundation/Pref.h"
#include "foundation/drawing.h"
#include "foundation/stringf.h"
#include "platform/status.h"

// Hands out a reference to one static, so assigning through it installs the picker for the whole
// process. It stays empty until then, which is why chooseColor tests it before calling.
std::function<std::optional<kv::Color>(const kv::Color&)>& ElOp::EventMarks::colorPicker()
{
    static std::function<std::optional<kv::Color>(const kv::Color&)> picker;
    return picker;
}

namespace {

// ---------------------------------------------------------------- comment marks

// A number right after "mark" as the standard conversion reads it (blanks, a
// sign, decimals, an exponent): its value and where it ends; none without one.
bool markNumber(std::string_view text, std::size_t from, double& value, std::size_t& end)
{
    std::size_t p = from;
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p])))
        ++p;
    // std::from_chars takes a minus sign but rejects a leading plus, so the plus is stepped over
    // here.
    if (p < text.size() && text[p] == '+')
        ++p;
    // The conversion is bounded by the view's end, so the text needs no terminator. Text that
    // isn't a number and a value out of double's range both come back as an error and count as no
    // number.
    const auto [stop, error] = std::from_chars(text.data() + p, text.data() + text.size(), value);
    if (error != std::errc())
        return false;
    end = std::size_t(stop - text.data());
    return true;
}

// The length of the longest unit form at the start of s, 0 when none.
std::size_t unitLength(std::string_view s)
{
    // Some forms are prefixes of others, so every match is measured and the longest kept: "msec"
    // gives 4, not the 1 of "m". The order of the list therefore doesn't matter.
    static const char* const forms[] = {"day", "d", "hour", "hr", "h", "msec", "ms", "min", "mn", "m",
                                        "sec", "s", "usec", "us", "u"};
    std::size_t best = 0;
    for (const char* f : forms)
        if (s.substr(0, std::strlen(f)) == f)
            best = std::max(best, std::strlen(f));
    return best;
}

// ---------------------------------------------------------------- arrow geometry

struct EventMarkSizes {
    double w = 2, h = 10, ah = 2, aw = 1, yb = 0, top = 0, headBase = 0, upper = 0;

    // Turns the stored fractions into canvas sizes, each with a minimum except yb. ah is a
    // fraction of h and aw of w, so h and w must be final first. With a height of 200, stored h
    // 0.1 and ah 0.25 give h 20 and ah 5, so the head starts 15 past yb and the tip lies 20 past
    // it.
    void load(const rectT<double>& r)
    {
        const double W = std::fabs(r.s.x), H = std::fabs(r.s.y);
        upper = std::min(r.o.y, r.o.y + r.s.y);
        w = std::max(W * Pref("ElOp_EventMarks_w", 0).doubleForKey(0), 2.0);
        h = std::max(H * Pref("ElOp_EventMarks_h", 0).doubleForKey(0), 10.0);
        ah = std::max(h * Pref("ElOp_EventMarks_ah", 0).doubleForKey(0), 2.0);
        aw = std::max(w * Pref("ElOp_EventMarks_aw", 1).doubleForKey(1), 1.0);
        yb = upper + H * Pref("ElOp_EventMarks_yb", 0).doubleForKey(0);
        top = yb + h;
        headBase = top - ah;
    }
};

// Arrow geometry for one plot rectangle and time range. The outline is built once around x = 0 and
// shifted to each mark's time, so drawing and hit testing work from the same points.
struct EventMarkShape {
    rectT<double> rect;
    double t0 = 0, span = 0, left = 0, width = 0;
    EventMarkSizes sizes;
    kv::CanvasPoint outline[7];  // x relative to the mark, y absolute
    kv::CanvasPath arrow;
    kv::CanvasPath handles;
    static constexpr double handleRadius = 3.5;

    EventMarkShape(const rectT<double>& r, double a, double b) : rect(r), t0(a), span(b - a)
    {
        left = std::min(r.o.x, r.o.x + r.s.x);
        width = std::fabs(r.s.x);
        sizes.load(r);
        const EventMarkSizes& s = sizes;
        // The order is a contract: a point's index is the handle number that hit reports and
        // dragTo switches on. 0 and 1 are the shaft's end corners, 2 and 6 where the shaft meets
        // the head, 3 and 5 the head's outer corners, 4 the tip.
        const kv::CanvasPoint p[7] = {{-s.w / 2, s.yb},         {s.w / 2, s.yb},       {s.w / 2, s.headBase},
                                      {s.w / 2 + s.aw, s.headBase}, {0, s.top},       {-s.w / 2 - s.aw, s.headBase},
                                      {-s.w / 2, s.headBase}};
        std::copy(p, p + 7, outline);
        arrow.moveTo(p[0].x, p[0].y);
        for (int i = 1; i < 7; ++i)
            arrow.lineTo(p[i].x, p[i].y);
        arrow.closeSubpath();
        for (const kv::CanvasPoint& q : p) {
            handles.addEllipse({q.x - handleRadius, q.y - handleRadius, 2 * handleRadius, 2 * handleRadius});
        }
    }
    // Linear map from time to x; an empty time range puts everything at the left edge instead of
    // dividing by zero. With left 50, width 400 and times 10 to 30, t = 15 gives 50 + 5 * 400 / 20
    // = 150. Times outside the range aren't clamped.
    double xOf(double t) const { return span == 0 ? left : left + (t - t0) * width / span; }

    // Even-odd test of the outline.
    bool inArrow(double qx, double y) const
    {
        bool in = false;
        // j trails i by one and starts at 6, so the closing edge from the last point to the first
        // is tested too. An edge counts only if its ends lie on different sides of y, which also
        // keeps horizontal edges out of the division.
        for (int i = 0, j = 6; i < 7; j = i++) {
            const kv::CanvasPoint &a = outline[i], &b = outline[j];
            if ((a.y > y) != (b.y > y) && qx < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
                in = !in;
        }
        return in;
    }
    // The handle (0..6) or the body (-1) at the point, relative to the mark; false on a miss.
    bool hit(double qx, double y, std::int32_t& handle) const
    {
        // Handles go before the body, since they overlap it and could otherwise not be grabbed
        // from inside the arrow. Where handles overlap, the lowest number wins: on a shaft 2 wide,
        // a point midway between corners 0 and 1 is 1 from both and yields 0.
        for (int i = 0; i < 7; ++i)
            if (std::hypot(qx - outline[i].x, y - outline[i].y) < handleRadius) {
                handle = i;
                return true;
            }
        if (inArrow(qx, y)) {
            handle = -1;
            return true;
        }
        return false;
    }
    void drawAt(kv::Canvas& c, double t, bool highlighted) const
    {
        const double x = xOf(t);
        c.translate(x, 0);
        c.fillPath(arrow);
        if (highlighted)
            c.strokePath(handles);
        // Undoes the shift, so the next mark can be drawn on the same canvas without saving its
        // state.
        c.translate(-x, 0);
    }
};

// The one drag and context-menu target of the process.
struct Interaction {
    // Kinds follow hitTest: 0 is a mark of the list, 1 a comment mark. A position of -1 means no
    // target, a handle of -1 the arrow's body.
    std::uint8_t dragKind = 0;
    std::int32_t dragPosition = -1, dragHandle = -1;
    double x0 = 0, y0 = 0;
    // Sizes when the drag began; dragTo applies the whole mouse offset to these each time, so
    // repeated calls don't add up.
    EventMarkSizes start;
    std::uint8_t menuKind = 0;
    std::int32_t menuPosition = -1;
};
// Lives outside EventMarks, so the const drag and menu methods can write it, and all instances
// share it.
Interaction interaction;

// ---------------------------------------------------------------- colours

constexpr double c16(double v) { return v / 65535.0; }

// A colour's position is the mark kind it belongs to, and entry 0 also paints the comment marks.
// Inserting or reordering entries would recolour existing kinds.
std::vector<kv::Color> defaultColors()
{
    return {{0.5, 0.5, 0.5, 1},       {1, 0, 0, 1},
            {0, 1, 0, 1},             {0, 0, 1, 1},
            {1, 1, 0, 1},             {1, 0, 1, 1},
            {1, 0.5, 0, 1},           {0.5, 0, 0.5, 1},
            {0.6, 0.4, 0.2, 1},       {0, 1, 1, 1},
            {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}, {1.0 / 3, 1.0 / 3, 1.0 / 3, 1},
            {0, 0, 0, 1},             {0, c16(27520), c16(27520), 1},
            {c16(32768), 1, c16(32768), 1}, {0.6, 0.8, 1.0, 1},
            {0, c16(4096), c16(32768), 1}, {c16(40960), 0, c16(40960), 1},
            {c16(13056), 1, 1, 1},    {c16(22272), 0, 0, 1},
            {0, 0, 0, 1}};
}

// Writes each colour as an array of red, green, blue and alpha, the order storedColors reads back.
kv::Value colorsValue(const std::vector<kv::Color>& list)
{
    kv::Value v = kv::Value::array();
    for (const kv::Color& c : list) {
        kv::Value e = kv::Value::array();
        for (double d : {c.red, c.green, c.blue, c.alpha})
            e.append(d);
        v.append(e);
    }
    return v;
}

std::vector<kv::Color> storedColors()
{
    const kv::Value v = Pref("ElOp_EventMarks_colors").value();
    // Defaults apply only when the preference isn't an array; a stored empty array gives an empty
    // list, which colors then pads.
    if (!v.isArray())
        return defaultColors();
    std::vector<kv::Color> list;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const kv::Value e = v.at(i);
        // Short entries are filled up: a missing colour component reads as 0 and a missing alpha
        // as 1, so three numbers make an opaque colour.
        const auto part = [&](std::size_t k, double d) { return e.size() > k ? e.at(k).doubleValue() : d; };
        list.push_back({part(0, 0), part(1, 0), part(2, 0), part(3, 1)});
    }
    return list;
}

kv::Color colorAt(std::int64_t index)
{
    // Negative indexes use entry 0. colors returns a list that reaches the index, which makes the
    // subscript below valid, but for an index past the stored list it also writes the preference.
    const std::vector<kv::Color> list = ElOp::EventMarks::colors(std::max<std::int64_t>(index, 0));
    return list[std::size_t(std::max<std::int64_t>(index, 0))];
}

}  // namespace

// ---------------------------------------------------------------- comment marks

std::vector<double> ElOp::commentMarkTimes() const
{
    std::vector<double> times;
    // strnlen keeps the scan inside the field even when no terminator is found in it.
    const std::string_view text(comment, strnlen(comment, commentLength));
    for (std::size_t from = 0;;) {
        const std::size_t at = text.find("mark", from);
        if (at == std::string_view::npos || at + 4 >= std::size_t(commentLength) - 1)
            break;
        // Moves past this "mark" before parsing, so a word such as "marker" is skipped and the
        // loop still advances.
        from = at + 4;
        double value = 0;
        std::size_t end = 0;
        if (!markNumber(text, from, value, end))
            continue;
        const std::string_view unit = text.substr(end);
        // Reads as '\0' past the end, so the unit tests below need no length checks.
        auto at1 = [&](std::size_t i) { return i < unit.size() ? unit[i] : '\0'; };
        // The unit must follow the number directly, and one or two letters decide it. "mark2min"
        // gives 120 and "mark250ms" 0.25; with no unit recognised here the number stays in
        // seconds.
        if (at1(0) == 'd')
            value *= 86400;
        else if (at1(0) == 'h')
            value *= 3600;
        else if (at1(0) == 'm' && (at1(1) == 'i' || at1(1) == 'n'))
            value *= 60;
        else if (at1(0) == 'm' && at1(1) == 's')
            value /= 1000;
        else if (at1(0) == 'u')
            value /= 1000000;
        times.push_back(value);
    }
    return times;
}

int ElOp::appendCommentMark(int unit, double seconds)
{
    const double value = seconds * timeUnitTable::factor(unit);
    // Keeps about three significant digits for values from 0.1 up to 1000: 123.4 is written as
    // 123, 12.34 as 12.3, 1.234 as 1.23 and 0.1234 as 0.123.
    const int decimals = value >= 100 ? 0 : value >= 10 ? 1 : value >= 1 ? 2 : value >= 0.1 ? 3 : 4;
    const std::size_t length = strnlen(comment, commentLength);
    const std::string text =
        stringf("%smark%.*f%s", length ? " " : "", decimals, value, timeUnitTable::name(unit, 1));
    // One byte is reserved for the terminator. A mark that doesn't fit whole is refused and the
    // comment stays as it was.
    if (length + text.size() > std::size_t(commentLength) - 1)
        return kStatusError;
    std::memcpy(comment + length, text.c_str(), text.size() + 1);
    return 0;
}

void ElOp::removeCommentMarks()
{
    std::size_t from = 0;
    for (;;) {
        // Measured anew on each pass, because a removal shortens the text.
        const std::size_t length = strnlen(comment, commentLength);
        const std::string_view text(comment, length);
        const std::size_t at = text.find("mark", from);
        if (at == std::string_view::npos)
            return;
        double value = 0;
        std::size_t end = 0;
        // Only a "mark" with both a number and a unit is removed; others stay, and the search goes
        // on behind them.
        if (!markNumber(text, at + 4, value, end)) {
            from = at + 4;
            continue;
        }
        const std::size_t unit = unitLength(text.substr(end));
        if (unit == 0) {
            from = end;
            continue;
        }
        std::size_t stop = end + unit;
        // Takes one following blank along, so "a mark5s b" becomes "a b" rather than keeping two
        // blanks.
        if (stop < length && text[stop] == ' ')
            ++stop;
        if (stop > std::size_t(commentLength) - 1)
            return;
        // The rest of the field moves left over the token, its terminator with it.
        std::memmove(comment + at, comment + stop, std::size_t(commentLength) - stop);
        // Zeroes the bytes freed at the field's end, as many as the token took up, so no old text
        // stays behind the moved part.
        std::memset(comment + commentLength - (stop - at), 0, stop - at);
        // Searches again from the same place, since the next mark may have just moved there.
        from = at;
    }
}

// ---------------------------------------------------------------- the list

std::string ElOp::EventMarks::logText(int unit) const
{
    const double factor = timeUnitTable::factor(unit);
    // The kind column is printed only when the list holds differing kinds. An empty list never
    // reaches front().
    bool mixed = false;
    for (const EventMark& m : marks)
        mixed = mixed || m.kind != marks.front().kind;
    std::string lines;
    // One count runs through both groups, so list marks continue after the comment marks.
    int number = 0;
    if (owner)
        for (double t : owner->commentMarkTimes())
            lines += stringf("\t%d\t%f\n", ++number, t * factor);
    for (const EventMark& m : marks) {
        lines += stringf("%d\t%g", ++number, m.time * factor);
        if (mixed)
            lines += stringf("\t(%d)", int(m.kind));
        if (m.hasDepth())
            lines += stringf("\tdepth\t%.0f", m.depth);
        if (m.skip)
            lines += "\t(skip)";
        lines += "\n";
    }
    if (lines.empty())
        return std::string();
    return stringf("time marks [%s]\n", timeUnitTable::name(unit, 1)) + lines;
}

void ElOp::EventMarks::drawInRect(const rectT<double>& rect, double t0, double t1, kv::Canvas* canvas) const
{
    kv::Canvas* c = canvas ? canvas : kv::currentCGContext();
    if (!c)
        return;
    const EventMarkShape shape(rect, t0, t1);
    // Restores the caller's clip and colours on every way out.
    kv::CanvasStateScope state(*c);
    // Rectangles may have negative sizes; the clip gets the smaller corner and positive extents.
    c->clipToRect({std::min(rect.o.x, rect.o.x + rect.s.x), std::min(rect.o.y, rect.o.y + rect.s.y),
                   std::fabs(rect.s.x), std::fabs(rect.s.y)});
    const std::vector<double> comments = owner ? owner->commentMarkTimes() : std::vector<double>();
    std::optional<double> heldTime;
    kv::Color heldColor = colorAt(0);
    if (!comments.empty()) {
        c->setFillColor(colorAt(0));
        for (std::size_t i = 0; i < comments.size(); ++i) {
            if (selectedKind == 1 && std::int64_t(i) == selectedIndex) {
                // The selected mark is held back and drawn after all others, so its highlight and
                // handles lie on top.
                heldTime = comments[i];
                continue;
            }
            shape.drawAt(*c, comments[i], false);
        }
    }
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const EventMark& m = marks[i];
        kv::Color color = colorAt(m.kind);
        if (m.skip)
            color.alpha = 0.3;
        if (selectedKind == 0 && std::int64_t(i) == selectedIndex) {
            heldTime = m.time;
            heldColor = color;
            continue;
        }
        c->setFillColor(color);
        shape.drawAt(*c, m.time, false);
    }
    if (selectedIndex >= 0 && heldTime) {
        // Brightened: each 16-bit component times 1.5, opaque.
        const RGBColorAlpha rgb = rgb16FromColor(&heldColor);
        // Half intensity, 32768, becomes about 0.75, while 65535 would reach 1.5 and is capped at
        // 1. A component of 0 stays 0.
        auto bright = [](std::uint16_t v) { return std::min(1.0, v * 1.5 / 65535.0); };
        const kv::Color hi{bright(rgb.rgb.red), bright(rgb.rgb.green), bright(rgb.rgb.blue), 1};
        c->setFillColor(hi);
        c->setStrokeColor(hi);
        shape.drawAt(*c, *heldTime, true);
    }
}

// Comment marks are tried before the list, and the lowest index wins within each. On a miss
// position is -1, while kind and handle keep their old values.
bool ElOp::EventMarks::hitTest(const rectT<double>& rect, double x, double y, double t0, double t1,
                               std::uint8_t& kind, std::int32_t& position, std::int32_t& handle) const
{
    const EventMarkShape shape(rect, t0, t1);
    position = -1;
    const std::vector<double> comments = owner ? owner->commentMarkTimes() : std::vector<double>();
    for (std::size_t i = 0; i < comments.size(); ++i)
        if (shape.hit(x - shape.xOf(comments[i]), y, handle)) {
            kind = 1;
            position = std::int32_t(i);
            return true;
        }
    for (std::size_t i = 0; i < marks.size(); ++i)
        if (shape.hit(x - shape.xOf(marks[i].time), y, handle)) {
            kind = 0;
            position = std::int32_t(i);
            return true;
        }
    return false;
}

bool ElOp::EventMarks::hoverLabel(const rectT<double>& rect, double x, double y, double t0, double t1,
                                  std::string& label, kv::CanvasPoint& anchor)
{
    std::int32_t handle = -1;
    // The selection itself receives the result, so hovering selects the mark that drawInRect
    // highlights, and a miss clears selectedIndex to -1. Label and anchor are then left untouched.
    if (!hitTest(rect, x, y, t0, t1, selectedKind, selectedIndex, handle))
        return false;
    const EventMarkShape shape(rect, t0, t1);
    double t = 0;
    if (selectedKind == 1) {
        // owner can't be null here, as hitTest reports kind 1 only for marks read from it.
        t = owner->commentMarkTimes()[std::size_t(selectedIndex)];
        label = stringf("%.1fs/%d", t, selectedIndex);
    } else {
        const EventMark& m = marks[std::size_t(selectedIndex)];
        t = m.time;
        // Kind and position are shown counting from 1: kind 0 at index 2 and 12.5 s with a depth
        // of 850 reads "12.5s/1/3 depth:850".
        label = stringf("%.1fs/%d/%d %s%s", t, int(m.kind + 1), selectedIndex + 1,
                        m.hasDepth() ? stringf("depth:%.0f", m.depth).c_str() : "", m.skip ? " (skip)" : "");
    }
    anchor = {shape.xOf(t) - 30, shape.sizes.top + 10};
    return true;
}

void ElOp::EventMarks::drawLabel(kv::Canvas& c, const std::string& label, kv::CanvasPoint anchor)
{
    if (label.empty())
        return;
    kv::CanvasStateScope state(c);
    // The font must be set before measuring, because the box is sized from the metrics.
    c.setFont(kv::Font{"Geneva", 11});
    const kv::TextMetrics m = c.measureText(label);
    const kv::CanvasRect r{anchor.x, anchor.y, m.width + 6, m.ascent + m.descent + 4};
    c.setFillColor(kv::Color{0.9, 0.9, 0.6, 0.9});
    c.fillRect(r);
    c.setFillColor(kv::Color{0, 0, 0, 1});
    c.drawText({r.x + 3, r.y + 2 + m.ascent}, label);
}

// Start point and sizes are recorded even on a miss. dragTo doesn't check for a target, so the
// caller has to go by the result.
bool ElOp::EventMarks::beginDrag(const rectT<double>& rect, double x, double y, double t0, double t1) const
{
    interaction.x0 = x;
    interaction.y0 = y;
    interaction.start.load(rect);
    return hitTest(rect, x, y, t0, t1, interaction.dragKind, interaction.dragPosition, interaction.dragHandle);
}

// Reshapes through the shared preferences, so the arrows of all marks change together; no mark's
// time moves.
void ElOp::EventMarks::dragTo(const rectT<double>& rect, double x, double y) const
{
    const double dx = x - interaction.x0, dy = y - interaction.y0;
    EventMarkSizes s = interaction.start;
    switch (interaction.dragHandle) {
    case 0: s.w -= 2 * dx; break;
    // The shaft is centred on the mark, so moving one edge by dx changes the width by twice that.
    case 1: s.w += 2 * dx; break;
    case 2: s.w += 2 * dx, s.h -= dy; break;
    case 3: s.aw += 2 * dx; break;
    // Length and head grow by the same amount, so the head's base stays put while the tip follows
    // the mouse.
    case 4: s.h += dy, s.ah += dy; break;
    case 5: s.aw -= 2 * dx; break;
    case 6: s.w -= 2 * dx, s.h -= dy; break;
    default: s.yb += dy; break;
    }
    const double W = std::fabs(rect.s.x), H = std::fabs(rect.s.y);
    const double upper = std::min(rect.o.y, rect.o.y + rect.s.y);
    // The inverse of EventMarkSizes::load. With a rectangle 400 wide and w and aw starting at 4,
    // dragging handle 1 by 3 makes w 10, stored as 0.025, and aw is stored as 4 / 10 = 0.4, so its
    // size stays 4. Minimums are applied on loading, not here.
    Pref("ElOp_EventMarks_w").setValue(kv::Value(s.w / W));
    Pref("ElOp_EventMarks_h").setValue(kv::Value(s.h / H));
    Pref("ElOp_EventMarks_ah").setValue(kv::Value(s.ah / s.h));
    Pref("ElOp_EventMarks_aw").setValue(kv::Value(s.aw / s.w));
    Pref("ElOp_EventMarks_yb").setValue(kv::Value((s.yb - upper) / H));
}

void ElOp::EventMarks::endDrag() const { interaction.dragPosition = -1; }

bool ElOp::EventMarks::hitTestForMenu(const rectT<double>& rect, double x, double y, double t0, double t1) const
{
    std::int32_t handle = -1;
    // The target goes into the menu fields, apart from any drag, for chooseColor to use later; the
    // handle is dropped.
    return hitTest(rect, x, y, t0, t1, interaction.menuKind, interaction.menuPosition, handle);
}

void ElOp::EventMarks::chooseColor() const
{
    std::int64_t index = 0;
    // The position dates from the menu's hit test, so it is checked against the list as it is now.
    // Comment marks and a missing target fall back to entry 0.
    if (interaction.menuKind == 0 && interaction.menuPosition >= 0 &&
        std::size_t(interaction.menuPosition) < marks.size())
        index = marks[std::size_t(interaction.menuPosition)].kind;
    if (!colorPicker() || index < 0)
        return;
    // The picker is given the current colour, and an empty result changes nothing. The choice
    // applies to every mark of that kind.
    if (std::optional<kv::Color> chosen = colorPicker()(colorAt(index))) {
        chosen->alpha = 1;
        setColor(*chosen, index);
    }
}

// Replaces an entry or appends directly behind the last one; an index further out leaves the
// colours unchanged, so no gap can arise. The whole list is stored, defaults included if none was
// stored before.
void ElOp::EventMarks::setColor(const kv::Color& color, std::int64_t index)
{
    std::vector<kv::Color> list = storedColors();
    if (index >= 0 && std::size_t(index) < list.size())
        list[std::size_t(index)] = color;
    else if (index >= 0 && std::size_t(index) == list.size())
        list.push_back(color);
    Pref("ElOp_EventMarks_colors").setValue(colorsValue(list));
}

std::vector<kv::Color> ElOp::EventMarks::colors(std::int64_t index)
{
    std::vector<kv::Color> list = storedColors();
    if (index < std::int64_t(list.size()))
        return list;
    // Pads with grey up to the index and stores the result: 21 colours and index 23 add three
    // entries. A list that already reaches the index returns above without a write.
    while (std::int64_t(list.size()) < index + 1)
        list.push_back({1.0 / 3, 1.0 / 3, 1.0 / 3, 1});
    Pref("ElOp_EventMarks_colors").setValue(colorsValue(list));
    return list;
}

int ElOp::EventMarks::sendToIgor(int unit, const std::function<int(const std::string&)>& send) const
{
    const double factor = timeUnitTable::factor(unit);
    auto command = [&](double t, std::int64_t colorIndex) {
        const kv::Color c = colorAt(colorIndex);
        const RGBColorAlpha rgb = rgb16FromColor(&c);
        const double x = t * factor;
        // The same x at both ends makes a vertical line, from 0.05 to 0.3 of the plot's height
        // measured from its top. x is in the requested unit with three significant digits, and
        // linefgc takes 16-bit components.
        return stringf("SetDrawEnv xcoord=bottom,ycoord=prel,linefgc=(%u,%u,%u),arrow=1,linethick=2;"
                       "drawline %.3g,0.05,%.3g,0.3",
                       unsigned(rgb.rgb.red), unsigned(rgb.rgb.green), unsigned(rgb.rgb.blue), x, x);
    };
    if (owner)
        for (double t : owner->commentMarkTimes())
            if (int st = send(command(t, 0)))
                return st;
    // Marks flagged skip are sent like the others.
    for (const EventMark& m : marks)
        if (int st = send(command(m.time, m.kind)))
            return st;
    return 0;
}
