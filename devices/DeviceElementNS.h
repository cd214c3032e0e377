#pragma once
// The position-name dialog of a device element on Qt ("DeviceElementConfig"):
// a table of the element's positions, numbered from 1, whose name column
// edits the element's position names at once; OK (tag 1) and Cancel (tag 2)
// end it, and a Cancel keeps the edits made.
class DeviceElement;
class windowT;

// The dialog for element, modal over parent's window (none: over no window);
// answers the tag that ended it.
long runDeviceElementConfig(DeviceElement& element, windowT* parent);
// Installs it as the device elements' configure host.
void installDeviceElementConfig();
