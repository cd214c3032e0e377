#pragma once
// The application-wide option switches of the image commands: saving back
// parameters, the parts of "Keep params among segments", and "Mouse Cursor
// Shape NOT Change". They live where the image options record reads and
// writes them; this is the one place that names them as switches.
struct ImageOptionFlags {
    enum Flag {
        SaveBackParameters,
        KeepParamsAmongSegments,  // the master switch of the keep parts
        KeepAllParams,
        KeepDisplayRange,
        KeepWindowPosition,
        KeepMask,
        KeepBackgroundRatioCa,
        MouseCursorShapeFixed,
    };
    static bool isOn(Flag f);
    static void set(Flag f, bool on);
    static void toggle(Flag f) { set(f, !isOn(f)); }
};
