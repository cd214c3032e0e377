/*
 * Completes the simulated drive: a move is only counted and stamped with its start time and
 * duration.
 */
#include "devices/FocusDrive.h"

#include "devices/DeviceClock.h"

kvStatus FocusDrive::driveToValue(float, float)
{
    ++moves;
    lastMoveTime = deviceClock().now();
    moveDuration = moveSeconds;
    return 0;
}

FocusDrive* focusDrive()
{
    return dynamic_cast<FocusDrive*>(deviceGlobals::focusDevice);
}
