/*
 * Carries the time-stamp settings between a TimeStampOptions value and the application-wide state.
 * current() reads the time format record and the label style; apply() writes both back and also
 * packs the switches into the image preference record. The clamps bring typed numbers into range;
 * apply() itself checks no range.
 */
#include "image/document/ImageAdjustments.h"

#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "image/document/BioImage.h"
#include "image/document/ImageOptions.h"

namespace {

std::int32_t clampTyped(double typed, double low, double high)
{
    // NaN and infinities give the lower bound; this test must come first, because clamping leaves
    // NaN as it is and converting that to an integer is undefined.
    if (!std::isfinite(typed))
        return std::int32_t(low);
    // The fraction is dropped, not rounded: for a range of 2 to 96, 12.9 gives 12 and 1.9 becomes
    // 1, then 2.
    return std::int32_t(std::clamp(std::trunc(typed), low, high));
}

} // namespace

TimeStampOptions TimeStampOptions::current()
{
    TimeStampOptions o;
    const TimeFormatRecord& f = BioImage::timeFormatSettings;
    const BioImage::LabelStyle& s = BioImage::imageLabelStyle;
    o.showDays = f.days;
    o.showHours = f.hours;
    o.showMinutes = f.minutes;
    o.showSeconds = f.seconds;
    o.showMilliseconds = f.milliseconds;
    o.showMicroseconds = f.microseconds;
    // Both the global switch and the style's own flag must be on; apply() sets the two together.
    o.visible = BioImage::timeDisplayOn && s.flags[6] ? 1 : 0;
    o.atLeft = s.flags[7];
    o.atTop = s.flags[8];
    o.fontSize = s.fontSize;
    o.decimals = f.digits;
    std::copy(std::begin(s.color), std::end(s.color), o.color);
    return o;
}

void TimeStampOptions::apply() const
{
    TimeFormatRecord& f = BioImage::timeFormatSettings;
    BioImage::LabelStyle& s = BioImage::imageLabelStyle;
    const std::uint8_t units[6] = {showDays, showHours, showMinutes, showSeconds, showMilliseconds, showMicroseconds};
    std::uint8_t* formatUnits[6] = {&f.days, &f.hours, &f.minutes, &f.seconds, &f.milliseconds, &f.microseconds};
    for (int i = 0; i < 6; ++i) {
        *formatUnits[i] = units[i] ? 1 : 0;
        s.flags[i] = units[i] ? 1 : 0;
    }
    f.digits = decimals;
    s.flags[6] = visible ? 1 : 0;
    s.flags[7] = atLeft ? 1 : 0;
    s.flags[8] = atTop ? 1 : 0;
    s.fontSize = fontSize;
    std::copy(std::begin(color), std::end(color), s.color);
    BioImage::timeDisplayOn = visible != 0;

    // The image preference record keeps the switches (bits 0-8), the size and the decimals.
    ImageOptions::TimeText& t = ImageOptions::timeText;
    // Bit i mirrors flags[i]: minutes (bit 2), seconds (bit 3) and visible (bit 6) give 4 + 8 + 64
    // = 76.
    std::uint16_t bits = 0;
    for (int i = 0; i < 9; ++i)
        if (s.flags[i])
            bits |= std::uint16_t(1u << i);
    t.flags = bits;
    t.format = std::int16_t(fontSize);
    t.value30 = decimals;
}

std::int32_t TimeStampOptions::clampFontSize(double typed)
{
    return clampTyped(typed, 2, 96);
}

std::int32_t TimeStampOptions::clampDecimals(double typed)
{
    return clampTyped(typed, 0, 10);
}

void ensurePositionLengthMeasurePrefs()
{
    Pref(kv::Value("BioImage_positionLengthMeasure_format")).value(kv::Value(3));
    Pref(kv::Value("BioImage_positionLengthMeasure_length")).value(kv::Value(true));
    Pref(kv::Value("BioImage_positionLengthMeasure_showAngle")).value(kv::Value(false));
}
