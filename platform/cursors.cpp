#include "platform/cursors.h"

#include <iterator>

namespace kv {

namespace {

constexpr CursorInfo table[] = {
    {0, CursorInfo::Arrow, "", 0, 0},
    {8000, CursorInfo::Own, "CursorWaitEyelashes", 7, 7},
    {8001, CursorInfo::Own, "CursorWaitRolling", 7, 7},
    {8002, CursorInfo::Own, "CursorBatsu", 7, 7},
    {8003, CursorInfo::OpenHand, "", 0, 0},
    {8006, CursorInfo::ClosedHand, "", 0, 0},
    {8007, CursorInfo::Own, "CursorUpDownDot", 7, 7},
    {8010, CursorInfo::Own, "CursorWaitEyelashesOpen", 7, 7},
    {8011, CursorInfo::Own, "CursorCmdPeriod", 7, 7},
    {8012, CursorInfo::Own, "CursorCmdPeriod2", 7, 7},
    {8020, CursorInfo::Own, "CursorMenu", 1, 14},
    {8030, CursorInfo::Own, "CursorUpDownLeftRight", 7, 7},
    {8040, CursorInfo::Own, "CursorRotate", 7, 7},
    {8050, CursorInfo::Own, "CursorDot", 0, 15},
    {9000, CursorInfo::Own, "CursorBioImageMoveRoi", 7, 7},
    {9010, CursorInfo::Own, "CursorStopFocus", 7, 7},
    {9020, CursorInfo::Own, "CursorHorizontalArrows", 7, 7},
    {9030, CursorInfo::Own, "CursorPencil", 0, 15},
    {9040, CursorInfo::Own, "CursorPaintbrush", 0, 15},
    {9050, CursorInfo::Own, "CursorSoftEraser", 0, 12},
    {9060, CursorInfo::Own, "CursorScale", 7, 2},
    {9075, CursorInfo::Own, "CursorKnobUpDown", 7, 7},
    {9080, CursorInfo::Own, "CursorKnobUpDown2", 7, 7},
    {9090, CursorInfo::Own, "CursorFocusing", 7, 7},
    {9100, CursorInfo::Own, "CursorPolygon", 0, 0},
    {18004, CursorInfo::Own, "CursorRectCross", 7, 7},
    {18005, CursorInfo::Own, "CursorUpDown", 7, 7},
    {18006, CursorInfo::Crosshair, "", 0, 0},
    {18007, CursorInfo::Own, "CursorMove", 7, 7},
    {27000, CursorInfo::Own, "CursorUpDown2", 7, 7},
    {27010, CursorInfo::Own, "CursorToLeft", 7, 7},
    {27011, CursorInfo::Own, "CursorToRight", 7, 7},
    {27013, CursorInfo::Own, "CursorUpDownLeft", 7, 7},
    {27014, CursorInfo::Own, "CursorUpDownRight", 7, 7},
    {30001, CursorInfo::Own, "CursorResizeeast", 7, 7},
    {30002, CursorInfo::Own, "CursorResizeeastwest", 7, 7},
    {30003, CursorInfo::Own, "CursorResizenorth", 7, 7},
    {30004, CursorInfo::Own, "CursorResizenortheast", 7, 7},
    {30005, CursorInfo::Own, "CursorResizenortheastsouthwest", 7, 7},
    {30006, CursorInfo::Own, "CursorResizenorthsouth", 7, 7},
    {30007, CursorInfo::Own, "CursorResizenorthwest", 7, 7},
    {30008, CursorInfo::Own, "CursorResizenorthwestsoutheast", 7, 7},
    {30009, CursorInfo::Own, "CursorResizesouth", 7, 7},
    {30010, CursorInfo::Own, "CursorResizesoutheast", 7, 7},
    {30011, CursorInfo::Own, "CursorResizesouthwest", 7, 7},
    {30012, CursorInfo::Own, "CursorResizewest", 7, 7},
    // The system cursors the neuron tracing windows ask for by name.
    {34000, CursorInfo::IBeam, "", 0, 0},
    {34001, CursorInfo::NotAllowed, "", 0, 0},
    // The tools of the neuron tracing windows.
    {34010, CursorInfo::Own, "cur00002", 7, 7},
    {34011, CursorInfo::Own, "zoom_in_", 7, 7},
    {34012, CursorInfo::Own, "cursor1", 7, 7},
    {34013, CursorInfo::Own, "cur_forw", 7, 7},
    {34014, CursorInfo::Own, "cur00004", 7, 7},
    {34015, CursorInfo::Own, "cur00003", 11, 11},
    {34016, CursorInfo::Own, "cur00005", 7, 7},
    {34017, CursorInfo::Own, "spine_to", 7, 7},
    {34018, CursorInfo::Own, "cur00007", 7, 7},
    {34019, CursorInfo::Own, "cursor2", 7, 7},
    {34020, CursorInfo::Own, "cur00006", 7, 7},
    {34021, CursorInfo::Own, "magnet_t", 7, 7},
};

} // namespace

const CursorInfo* cursorForId(long id)
{
    for (const CursorInfo& c : table)
        if (c.id == id)
            return &c;
    return nullptr;
}

const CursorInfo* cursorNamed(std::string_view name)
{
    if (name.empty())
        return nullptr;
    for (const CursorInfo& c : table)
        if (c.name == name)
            return &c;
    return nullptr;
}

} // namespace kv
