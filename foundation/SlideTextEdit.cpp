#include "foundation/SlideTextEdit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/stringf.h"
#include "platform/dialogHost.h"

// ---- stepping tables --------------------------------------------------------------------

Autostep10T::Autostep10T()
{
    const float t[18] = {1.0f, 1.1f, 1.2f, 1.3f, 1.4f, 1.5f, 1.6f, 1.7f, 1.8f,
                         1.9f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f};
    std::memcpy(table_, t, sizeof table_);
}

float Autostep10T::stepValue(std::int32_t index) const { return table_[std::clamp(index, 0, 17)]; }

void AutostepT::startAt(double v)
{
    if (v == 0 || !std::isfinite(v)) {
        sign = 1;
        exponent = 0;
        index = 0;
        return;
    }
    sign = v > 0 ? 1 : -1;
    exponent = std::int32_t(std::floor(std::log10(std::abs(v))));
    const double m = std::abs(v) / std::pow(10.0, exponent);
    const std::int32_t n = stepCount();
    index = 0;
    while (index < n && m > stepValue(index))
        ++index;
    if (index == n)
        --index;
}

double AutostepT::valueAfter(std::int32_t d) const
{
    const std::int32_t n = stepCount();
    const bool change = (d > -2 * sign * n) != (sign > 0);
    std::int32_t p, s, e;
    if (!change) {
        p = index + d * sign;
        s = sign;
        e = exponent;
    } else {
        p = index - sign * d - 2 * n;
        s = -sign;
        e = exponent - 2;
    }
    std::int32_t c;
    if (p < 0) {
        c = (p + 1) / n - 1;
        p -= c * n;
    } else if (p < n) {
        c = 0;
    } else {
        c = p / n;
        p %= n;
    }
    const float mantissa = stepValue(p) * float(s);
    return double(mantissa) * std::pow(10.0, e + c);
}

// ---- the core object --------------------------------------------------------------------

void SlideTextEdit::setValue(std::string_view text, double value)
{
    kv::host::DialogHost* host = kv::host::dialogHost();
    if (!host || !control_)
        return;
    if (!text.empty())
        host->setStringValue(control_, stringf(std::string(text), value));
    else if (!format.empty())
        host->setStringValue(control_, stringf(format, value));
    else
        host->setDoubleValue(control_, value);
}

namespace {

template <class Prepare>
void setupFields(SlideTextEdit* const fields[4], const bool isInteger[4], const vec2<double> ranges[4],
                 const char* const formats[4], std::int32_t valueCount, const void* values,
                 SlideTextEdit::Callback callback, void* callbackObject, Prepare prepare)
{
    for (int i = 0; i < 4; ++i) {
        SlideTextEdit* f = fields[i];
        if (!f)
            continue;
        f->isInteger = isInteger[i];
        prepare(*f, i);
        f->minValue = ranges[i].x;
        f->maxValue = ranges[i].y;
        f->format.clear();
        if (formats && formats[i])
            f->format = formats[i];
        f->valueCount = valueCount;
        f->values = values;
        f->callback = callback;
        f->callbackObject = callbackObject;
    }
}

} // namespace

void setupSlideTextEdits(SlideTextEdit* const fields[4], const bool isInteger[4], const double steps[4],
                         const vec2<double> ranges[4], const char* const formats[4], std::int32_t valueCount,
                         const void* values, SlideTextEdit::Callback callback, void* callbackObject)
{
    setupFields(fields, isInteger, ranges, formats, valueCount, values, callback, callbackObject,
                [&](SlideTextEdit& f, int i) {
                    f.isLinear = true;
                    f.autoStep = false;
                    f.step = float(steps[i]);
                    f.autoStepKind = 0;
                });
}

void setupSlideTextEditsInt(SlideTextEdit* const fields[4], const bool isInteger[4], const std::int32_t kinds[4],
                            const vec2<double> ranges[4], const char* const formats[4], std::int32_t valueCount,
                            const void* values, SlideTextEdit::Callback callback, void* callbackObject)
{
    setupFields(fields, isInteger, ranges, formats, valueCount, values, callback, callbackObject,
                [&](SlideTextEdit& f, int i) {
                    f.isLinear = false;
                    f.autoStep = true;
                    f.step = 0;
                    f.autoStepKind = kinds[i];
                });
}

// ---- plain numbers and the fields' core objects ----------------------------------------

bool isPlainNumber(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            digits = true;
        else if (c == '.' && !point)
            point = true;
        else
            break;
    }
    if (!digits)
        return false;
    for (; i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\t')
            return false;
    return true;
}

namespace {
SlideTextEdit* (*theLookup)(kv::host::View*) = nullptr;
}

SlideTextEdit* slideTextEditOf(kv::host::View* control) { return control && theLookup ? theLookup(control) : nullptr; }

void setSlideTextEditLookup(SlideTextEdit* (*lookup)(kv::host::View*)) { theLookup = lookup; }

// ---- one slide --------------------------------------------------------------------------

double slideStartValue(std::string_view text)
{
    std::string s(text);
    // The whole text as a decimal number, grouping commas allowed.
    std::string plain;
    for (char c : s)
        if (c != ',')
            plain += c;
    const auto first = plain.find_first_not_of(" \t");
    const auto last = plain.find_last_not_of(" \t");
    if (first != std::string::npos) {
        const std::string t = plain.substr(first, last - first + 1);
        const bool decimal = std::all_of(t.begin(), t.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
        });
        if (decimal) {
            char* end = nullptr;
            const double v = std::strtod(t.c_str(), &end);
            if (end && *end == 0 && v != 0)
                return v;
        }
    }
    return std::atof(s.c_str());
}

void SlideTextEditImpl::beginStart(const SlideTextEdit& te, std::string_view text)
{
    savedText = std::string(text);
    if (!te.format.empty())
        slideFormat = te.format;
    else if (savedText.find_first_of("eE") != std::string::npos)
        slideFormat = "%e";
    else
        slideFormat.reset();
}

void SlideTextEditImpl::finishStart(const SlideTextEdit& te)
{
    startValue = float(slideStartValue(savedText));
    cancelled = false;
    anchor = 0;
    if (te.valueCount <= 0 || !te.values) {
        startValue = float(std::clamp(double(startValue), te.lowerBound(), te.upperBound()));
        if (!te.isLinear && te.autoStep)
            table(te).startAt(startValue);
        return;
    }
    listFirst = 0;
    listLast = te.valueCount - 1;
    listCurrent.reset();
    for (std::int32_t i = 0; i < te.valueCount; ++i) {
        const bool match = te.isInteger ? static_cast<const std::int32_t*>(te.values)[i] == std::int32_t(startValue)
                                        : static_cast<const float*>(te.values)[i] == startValue;
        if (match) {
            listCurrent = i;
            break;
        }
    }
}

double SlideTextEditImpl::shiftValue(const SlideTextEdit& te, std::int32_t n) const
{
    const std::int32_t d = fine ? n / 4 : n;
    if (te.valueCount > 0 && te.values) {
        std::int32_t pos;
        if (listCurrent)
            pos = std::clamp(*listCurrent + d, listFirst, listLast);
        else
            pos = d >= 0 ? listFirst : listLast;
        const float v = te.isInteger ? float(static_cast<const std::int32_t*>(te.values)[pos])
                                     : static_cast<const float*>(te.values)[pos];
        return double(v);
    }
    double v;
    if (te.isLinear)
        v = double(float(d) * te.step + startValue);
    else if (te.autoStep)
        v = table(te).valueAfter(d);
    else
        v = startValue; // no stepping prepared: the start value stays
    return std::clamp(v, te.lowerBound(), te.upperBound());
}

std::string SlideTextEditImpl::displayFormat(const SlideTextEdit& te) const
{
    if (slideFormat)
        return *slideFormat;
    return te.isInteger ? "%.0f" : "%g";
}

// ---- the slider knob --------------------------------------------------------------------

rectT<double> variableKnobRect(const rectT<double>& k, const rectT<double>& bar, bool vertical, double knobWidth,
                               double knobHeight)
{
    rectT<double> r;
    if (!vertical) {
        const double W = std::max(knobWidth, std::abs(k.s.x));
        const double H = knobHeight > 0 ? knobHeight : std::abs(k.s.y);
        const double span = std::abs(bar.s.x) - std::abs(k.s.x);
        const double x = span != 0 ? (std::abs(bar.s.x) - W) * k.o.x / span : 0;
        const double cx = x + k.s.x / 2, cy = k.o.y + k.s.y / 2;
        r = rectT<double>(cx - W / 2, cy - H / 2, W, H);
    } else {
        const double W = knobWidth > 0 ? knobWidth : std::abs(k.s.x);
        const double span = std::abs(bar.s.y) - std::abs(k.s.y);
        const double y = span != 0 ? (std::abs(bar.s.y) - W) * k.o.y / span : 0;
        const double cx = k.o.x + k.s.x / 2, cy = y + k.s.y / 2;
        r = rectT<double>(cx - W / 2, cy - W / 2, W, W);
    }
    return rectT<double>(r.o.x - 1, r.o.y - 1, r.s.x + 2, r.s.y + 2);
}
