#pragma once
// The numeric slide-text-edit field, core side: SlideTextEdit holds what a field
// steps through (linear steps, logarithmic 1-2-5 or 18-mantissa decades, or a list
// of allowed values) and whom it reports to; SlideTextEditImpl is the state of one
// slide and its arithmetic. The toolkit side is SlideTextEditNS.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "containers/geometry.h"
#include "foundation/controlT.h"

// The mantissa tables of logarithmic stepping.
class AutostepT {
public:
    std::int32_t sign = 1;
    std::int32_t exponent = 0;
    std::int32_t index = 0;

    virtual float stepValue(std::int32_t index) const = 0;
    virtual std::int32_t stepCount() const = 0;
    virtual ~AutostepT() = default;

    // Places the table at v: its sign, decade and the first mantissa not below v's.
    void startAt(double v);
    // The value d steps from the start; steps past the smallest decades cross zero.
    double valueAfter(std::int32_t d) const;
};

// 1, 2, 5 per decade.
class Autostep3T : public AutostepT {
public:
    float stepValue(std::int32_t index) const override { return index <= 0 ? 1.0f : index == 1 ? 2.0f : 5.0f; }
    std::int32_t stepCount() const override { return 3; }
};

// 1.0, 1.1 ... 1.9, 2 ... 9 per decade.
class Autostep10T : public AutostepT {
public:
    Autostep10T();
    float stepValue(std::int32_t index) const override;
    std::int32_t stepCount() const override { return 18; }

private:
    float table_[18];
};

class SlideTextEdit : public controlT {
public:
    using Callback = void (*)(void* unused, void* object, float value);

    bool isInteger = true;
    bool isLinear = true;
    bool autoStep = true;
    float step = 1.0f;
    double minValue = -134217727;
    double maxValue = 134217727;
    std::int32_t autoStepKind = 10; // 3: 1-2-5, else the 18 mantissas
    std::string format;             // printf format while sliding; empty: none
    std::int32_t valueCount = 0;    // entries of the value list; 0: no list
    const void* values = nullptr;   // int32 entries for isInteger, else float; not owned
    Callback callback = nullptr;
    void* callbackObject = nullptr;
    // A field that may also hold an expression slides only while its text is one
    // plain number, so that a drag or a wheel turn never puts a number in place
    // of a formula; otherwise the mouse edits its text as in any text field.
    bool numbersOnly = false;

    SlideTextEdit() = default;
    ~SlideTextEdit() override = default;

    // Shows value in the field: with text as the format when given, else with
    // format when set, else as a plain number.
    void setValue(std::string_view text, double value);

    double lowerBound() const { return minValue < maxValue ? minValue : maxValue; }
    double upperBound() const { return minValue < maxValue ? maxValue : minValue; }
};

// Prepares up to four fields for linear stepping (null fields are skipped; formats may be null).
void setupSlideTextEdits(SlideTextEdit* const fields[4], const bool isInteger[4], const double steps[4],
                         const vec2<double> ranges[4], const char* const formats[4], std::int32_t valueCount,
                         const void* values, SlideTextEdit::Callback callback, void* callbackObject);
// The same for logarithmic stepping with a table kind per field.
void setupSlideTextEditsInt(SlideTextEdit* const fields[4], const bool isInteger[4], const std::int32_t kinds[4],
                            const vec2<double> ranges[4], const char* const formats[4], std::int32_t valueCount,
                            const void* values, SlideTextEdit::Callback callback, void* callbackObject);

// The state of one slide and the values it steps to.
struct SlideTextEditImpl {
    bool fine = false;                       // the right button slides four times finer
    std::string savedText;                   // the text at the slide's start
    std::optional<std::string> slideFormat;  // the format while sliding
    vec2<double> lastPoint{};
    float startValue = 0;
    bool cancelled = false;
    std::int32_t anchor = 0;
    // Positions in the value list: first, last and current (none when the start
    // value is not in the list).
    std::int32_t listFirst = 0, listLast = 0;
    std::optional<std::int32_t> listCurrent;
    Autostep3T autostep3;
    Autostep10T autostep10;

    // The first half of a slide's start: keeps the text and chooses the format.
    void beginStart(const SlideTextEdit& te, std::string_view text);
    // The second half, after the window had its say about te: the start value, the
    // list position or the table's start.
    void finishStart(const SlideTextEdit& te);
    // The value n steps (counted from the start) away.
    double shiftValue(const SlideTextEdit& te, std::int32_t n) const;
    // The format of shown values: the slide format, else "%.0f" or "%g".
    std::string displayFormat(const SlideTextEdit& te) const;
    const AutostepT& table(const SlideTextEdit& te) const
    {
        return te.autoStepKind == 3 ? static_cast<const AutostepT&>(autostep3) : autostep10;
    }
    AutostepT& table(const SlideTextEdit& te)
    {
        return te.autoStepKind == 3 ? static_cast<AutostepT&>(autostep3) : autostep10;
    }
};

// Whether text is one plain decimal number: an optional sign, digits with at
// most one point, then only blanks. No exponent, no grouping, no blank before.
bool isPlainNumber(std::string_view text);

// The core object of the slide field that control is; none for any other
// control (the window's slideTextEdit of a tagged field). The toolkit side
// installs the lookup with its first field.
SlideTextEdit* slideTextEditOf(kv::host::View* control);
void setSlideTextEditLookup(SlideTextEdit* (*lookup)(kv::host::View*));

// Reads a field's text as a number: the whole text as a decimal number (grouping
// commas allowed), else its leading C number; 0 when neither reads.
double slideStartValue(std::string_view text);

// The knob of a slider with a variable knob size: the standard knob k on the bar
// reshaped to knobWidth x knobHeight (0: the standard size), grown by 1 point.
rectT<double> variableKnobRect(const rectT<double>& k, const rectT<double>& bar, bool vertical, double knobWidth,
                               double knobHeight);
