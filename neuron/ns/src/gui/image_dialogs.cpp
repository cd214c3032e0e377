/*
 * Runs three modal dialogs, each a struct that keeps the edited values next to its ModalDialog and
 * is driven by one run function. The run function writes default results, opens the window, fills
 * the controls and then loops on modalLoop, which hands back a control's tag, until done is set.
 * Slider tags are handled in the loop itself; other tags go to the struct's event method. Controls
 * that show the same value are kept in step by rewriting the partner under the guard flag. Edited
 * values reach the caller's pointers only when the dialog was not cancelled.
 */
#include "neuron/ns/src/gui/image_dialogs.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "foundation/neuronToolHelpers.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "neuron/ns/src/image/nssubsampler.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/gui/modal_dialog.h"
#include "platform/dialogHost.h"

namespace {

using nsgui::DialogItems;
using nsgui::ModalDialog;
using nsgui::kPressed;
using nsgui::kTextChanged;

// ---- brightness and contrast --------------------------------------------------------------

struct BrightnessContrastDialog {
    ModalDialog d;
    nsdouble brightness = 0, contrast = 0;
    // While guard is set, event returns at once, so writes the code makes to its own controls are
    // not taken for user edits. done ends the run function's loop, and cancelled keeps the edited
    // values from the caller.
    bool cancelled = false, guard = false, done = false;
    nsint result = 0;

    // Evaluates the straight line through (x1, y1) and (x2, y2) at x, which maps a control's range
    // onto the result's range.
    static nsdouble onLine(nsfloat x1, nsfloat y1, nsfloat x2, nsfloat y2, nsfloat x)
    {
        NsLine2f line;
        ns_line2f_init(&line, x1, y1, x2, y2);
        return ns_line2f_eval(&line, x);
    }
    // Slider positions run 0..200, texts -100..100.
    void setFromSlider(long tag, long p)
    {
        // Position 150 gives brightness 0.25 or contrast 0.5; the middle position, 100, gives 0
        // for both.
        if (tag == 1151)
            brightness = onLine(0, -0.5f, 200, 0.5f, nsfloat(p));
        else
            contrast = onLine(0, -1, 200, 1, nsfloat(p));
    }
    // The text scale is the slider scale less 100, so text 50 must give the same value as slider
    // position 150.
    void setFromText(long tag, long t)
    {
        if (tag == 1126)
            brightness = onLine(-100, -0.5f, 100, 0.5f, nsfloat(t));
        else
            contrast = onLine(-100, -1, 100, 1, nsfloat(t));
    }
    void text(long tag)
    {
        // An empty field, or text that does not begin with a number, reads as 0.
        long t = std::strtol(d.items.text(tag).c_str(), nullptr, 10);
        guard = true;
        // The field is rewritten only when the number is out of range, so valid text stays as
        // typed. Typing 250 puts 100 in the field and moves the slider to 200.
        if (t < -100 || t > 100) {
            t = std::clamp(t, -100L, 100L);
            d.w.setItemString(tag, stringf("%d", int(t)));
        }
        d.w.setItemInteger(tag == 1126 ? 1151 : 1152, t + 100);
        guard = false;
        setFromText(tag, t);
    }
    void event(long tag, int code)
    {
        if (guard)
            return;
        if (tag == 1 && code == kPressed) {
            // Edits the loop had no turn for yet count as they stand.
            text(1126);
            text(1153);
            // The values come from lines with float end points; the clamp holds them to the
            // promised ranges whatever the rounding.
            brightness = std::clamp(brightness, -0.5, 0.5);
            contrast = std::clamp(contrast, -1.0, 1.0);
            result = 1;
            done = true;
        } else if ((tag == 2 || tag == 0) && code == kPressed) {
            // Tag 0 ends the dialog just as tag 2 does, and result stays 0.
            cancelled = true;
            done = true;
        } else if ((tag == 1126 || tag == 1153) && code == kTextChanged)
            text(tag);
    }
};

// ---- dynamic range ------------------------------------------------------------------------

struct DynamicRangeDialog {
    ModalDialog d;
    // Slider and text share the 0..255 scale here, so values pass between them without conversion.
    long minimum = 0, maximum = 255;
    bool cancelled = false, guard = false, done = false;
    nsint result = 0;

    void text(long tag)
    {
        long v = std::strtol(d.items.text(tag).c_str(), nullptr, 10);
        guard = true;
        if (v < 0 || v > 255) {
            v = std::clamp(v, 0L, 255L);
            d.w.setItemString(tag, stringf("%d", int(v)));
        }
        d.w.setItemInteger(tag == 1154 ? 1155 : 1157, v);
        guard = false;
        (tag == 1154 ? minimum : maximum) = v;
    }
    void event(long tag, int code)
    {
        if (guard)
            return;
        if (tag == 1 && code == kPressed) {
            text(1154);
            text(1156);
            minimum = std::clamp(minimum, 0L, 255L);
            maximum = std::clamp(maximum, 0L, 255L);
            // The two values may cross while they are being edited; they are put in order only on
            // OK, so 200 and 100 leave as 100 and 200.
            if (minimum > maximum)
                std::swap(minimum, maximum);
            result = 1;
            done = true;
        } else if ((tag == 2 || tag == 0) && code == kPressed) {
            cancelled = true;
            done = true;
        } else if ((tag == 1154 || tag == 1156) && code == kTextChanged)
            text(tag);
    }
};

// ---- subsample ------------------------------------------------------------------------------

// Remembered between uses of the dialog; saved when it ends with OK.
bool savedLinkXY = false, savedLinkAll = false;

// The percentages are the values that count: a typed size is first turned into a percentage, and
// newSize is then computed from all three percentages. size holds the image's own dimensions and
// is not changed by editing.
struct SubsampleDialog {
    ModalDialog d;
    nsint size[3] = {0, 0, 0};
    nsint newSize[3] = {0, 0, 0};
    nssize bits = 8;
    nsdouble percent[3] = {100, 100, 100};
    bool linkXY = false, linkAll = false;
    bool cancelled = false, guard = false, done = false;

    static constexpr long kNewSize[3] = {1010, 1012, 1014}, kPercent[3] = {1011, 1013, 1015};

    void recompute()
    {
        ns_subsampler_calc_dims(size[0], size[1], size[2], percent[0] / 100, percent[1] / 100, percent[2] / 100,
                                &newSize[0], &newSize[1], &newSize[2]);
    }
    nsuint64 bytes(const nsint s[3]) const
    {
        // Bits per pixel are rounded up to whole bytes: 12 bits give 11 / 8 + 1 = 2 bytes, 8 bits
        // give 1. The factors are widened first so that the product is formed in 64 bits.
        return nsuint64(s[0]) * nsuint64(s[1]) * nsuint64(s[2]) * nsuint64((bits - 1) / 8 + 1);
    }
    void showLinks()
    {
        d.items.setChecked(1020, linkXY);
        d.items.setChecked(1022, linkAll);
        // Linking all axes includes x and y, so the x-y box has no say while that link is on.
        d.items.setEnabled(1020, !linkAll);
        d.items.setHidden(1021, !(linkXY || linkAll));
        d.items.setHidden(1023, !linkAll);
    }
    // Every text but the one being edited.
    void refresh(long editing)
    {
        guard = true;
        for (int a = 0; a < 3; ++a) {
            d.w.setItemString(1007 + a, stringf("%u", unsigned(size[a])));
            // The field being typed in is left alone, since reformatting it would replace the
            // user's text in mid-edit. An editing value of -1 matches no tag, so every field is
            // written.
            if (kNewSize[a] != editing)
                d.w.setItemString(kNewSize[a], stringf("%u", unsigned(newSize[a])));
            if (kPercent[a] != editing)
                d.w.setItemString(kPercent[a], stringf("%.2f", percent[a]));
        }
        char text[64];
        formatByteSize(bytes(size), text, sizeof text);
        d.w.setItemString(1016, text);
        formatByteSize(bytes(newSize), text, sizeof text);
        d.w.setItemString(1017, text);
        guard = false;
    }
    void setPercent(int axis, nsdouble p)
    {
        // The all-axes link is tested first because it outranks the x-y link. With only x-y
        // linked, an edit of z changes z alone.
        if (linkAll)
            percent[0] = percent[1] = percent[2] = p;
        else if (linkXY && axis < 2)
            percent[0] = percent[1] = p;
        else
            percent[axis] = p;
    }
    void sizeEdited(int axis)
    {
        const long tag = kNewSize[axis];
        const auto current = static_cast<unsigned long>(size[axis]);
        unsigned long n = std::strtoul(d.items.text(tag).c_str(), nullptr, 10);
        // Sizes can only shrink, so a larger entry is cut to the image's own size and shown that
        // way.
        if (n > current) {
            n = current;
            guard = true;
            d.w.setItemString(tag, stringf("%u", unsigned(n)));
            guard = false;
        }
        // With a size of 512, typing 128 gives 25 percent. An axis of size 0 counts as 100
        // percent, which avoids dividing by zero.
        setPercent(axis, current > 0 ? nsdouble(n) / nsdouble(current) * 100 : 100);
        recompute();
        refresh(tag);
    }
    void percentEdited(int axis)
    {
        const long tag = kPercent[axis];
        nsdouble p = std::strtod(d.items.text(tag).c_str(), nullptr);
        // The negated test also catches a NaN, which strtod can return; it ends as 0, as negative
        // numbers do, while anything above 100 becomes 100.
        if (!(p >= 0) || p > 100) {
            p = p > 100 ? 100 : 0;
            guard = true;
            d.w.setItemString(tag, stringf("%.2f", p));
            guard = false;
        }
        setPercent(axis, p);
        recompute();
        refresh(tag);
    }
    void event(long tag, int code)
    {
        if (guard)
            return;
        if (tag == 1 && code == kPressed) {
            // Edits the loop had no turn for yet count as they stand.
            for (int a = 0; a < 3; ++a) {
                // Only a text that differs from the stored value is read again. A percentage of
                // 33.333 shown as 33.33 therefore keeps its full precision. The size goes first:
                // its refresh rewrites the percentage fields, so a pending size edit wins over a
                // pending percentage edit on the same axis.
                if (d.items.text(kNewSize[a]) != stringf("%u", unsigned(newSize[a])))
                    sizeEdited(a);
                if (d.items.text(kPercent[a]) != stringf("%.2f", percent[a]))
                    percentEdited(a);
            }
            for (nsdouble& p : percent)
                p = std::clamp(p, 0.0, 100.0);
            done = true;
        } else if ((tag == 2 || tag == 0) && code == kPressed) {
            cancelled = true;
            done = true;
        } else if (code == kTextChanged && (tag == 1010 || tag == 1012 || tag == 1014))
            sizeEdited(int(tag - 1010) / 2);
        else if (code == kTextChanged && (tag == 1011 || tag == 1013 || tag == 1015))
            percentEdited(int(tag - 1011) / 2);
        else if (tag == 1020 && code == kPressed) {
            linkXY = !linkXY;
            showLinks();
            // Switching a link on resets the axes it joins to 100, so that they start out equal;
            // switching it off leaves the percentages as they are.
            if (linkXY) {
                percent[0] = percent[1] = 100;
                if (linkAll)
                    percent[2] = 100;
            }
            recompute();
            refresh(-1);
        } else if (tag == 1022 && code == kPressed) {
            linkAll = !linkAll;
            showLinks();
            if (linkAll)
                percent[0] = percent[1] = percent[2] = 100;
            recompute();
            refresh(-1);
        }
    }
};

// modalLoop reports only a tag, so this list decides which tags reach event as a press; the rest
// arrive as text changes. A new button has to be added here or its press branch is not reached.
bool isButton(long tag)
{
    return tag == 0 || tag == 1 || tag == 2 || tag == 1020 || tag == 1022;
}

} // namespace

nsint brightness_contrast_dialog_run(kv::host::Window* window, nsdouble* brightness, nsdouble* contrast)
{
    *brightness = 0;
    *contrast = 0;
    BrightnessContrastDialog b;
    if (!b.d.open("BRIGHTNESS_CONTRAST", window, false))
        return 0;
    b.guard = true;
    // Position 100 is the middle of the slider and stands for 0, matching the texts set below.
    for (long slider : {1151L, 1152L})
        b.d.w.setItemInteger(slider, 100);
    b.d.w.setItemString(1126, "0");
    b.d.w.setItemString(1153, "0");
    b.guard = false;
    while (!b.done) {
        const long tag = b.d.w.modalLoop(false);
        // event has no branch for the sliders, so they are handled here: position 150 writes 50
        // into the text field and sets the value directly.
        if (tag == 1151 || tag == 1152) {
            const long p = b.d.items.integer(tag);
            b.guard = true;
            b.d.w.setItemString(tag == 1151 ? 1126 : 1153, stringf("%d", int(p - 100)));
            b.guard = false;
            b.setFromSlider(tag, p);
        } else
            b.event(tag, isButton(tag) ? kPressed : kTextChanged);
    }
    if (!b.cancelled) {
        *brightness = b.brightness;
        *contrast = b.contrast;
    }
    return b.result;
}

nsint dynamic_range_dialog_run(kv::host::Window* window, nsfloat* minimum, nsfloat* maximum)
{
    *minimum = 0;
    *maximum = 255;
    DynamicRangeDialog r;
    if (!r.d.open("DYNAMIC_RANGE", window, true))
        return 0;
    r.guard = true;
    r.d.w.setItemInteger(1155, 0);
    r.d.w.setItemInteger(1157, 255);
    r.d.w.setItemString(1154, "0");
    r.d.w.setItemString(1156, "255");
    r.guard = false;
    while (!r.done) {
        const long tag = r.d.w.modalLoop(false);
        // A slider move writes the other control and the value here; typed text goes through
        // event, which does the reverse.
        if (tag == 1155 || tag == 1157) {
            const long v = r.d.items.integer(tag);
            r.guard = true;
            r.d.w.setItemString(tag == 1155 ? 1154 : 1156, stringf("%d", int(v)));
            r.guard = false;
            (tag == 1155 ? r.minimum : r.maximum) = v;
        } else
            r.event(tag, isButton(tag) ? kPressed : kTextChanged);
    }
    if (!r.cancelled) {
        *minimum = nsfloat(r.minimum);
        *maximum = nsfloat(r.maximum);
    }
    return r.result;
}

nsboolean subsample_dialog_run(kv::host::Window* window, const NsImage* image, nsdouble percentages[3])
{
    // Set before the dialog opens, so both a failed open and a cancel leave -1 in all three.
    percentages[0] = percentages[1] = percentages[2] = -1;
    SubsampleDialog s;
    // Restored links need no adjustment of the values, because every percentage starts at 100.
    s.linkXY = savedLinkXY;
    s.linkAll = savedLinkAll;
    if (!s.d.open("SUBSAMPLE", window, false))
        return NS_FALSE;
    s.size[0] = nsint(ns_image_width(image));
    s.size[1] = nsint(ns_image_height(image));
    s.size[2] = nsint(ns_image_length(image));
    // At least 1, so that bits - 1 in the byte count cannot drop below zero.
    s.bits = std::max<nssize>(ns_pixel_bits(ns_image_pixel_type(image)), 1);
    for (int a = 0; a < 3; ++a)
        s.newSize[a] = s.size[a];
    s.showLinks();
    s.refresh(-1);
    while (!s.done) {
        const long tag = s.d.w.modalLoop(false);
        s.event(tag, isButton(tag) ? kPressed : kTextChanged);
    }
    if (s.cancelled)
        return NS_FALSE;
    // Reached on OK only; a cancelled dialog leaves the remembered links as they were.
    savedLinkXY = s.linkXY;
    savedLinkAll = s.linkAll;
    for (int a = 0; a < 3; ++a)
        percentages[a] = s.percent[a];
    return NS_TRUE;
}
