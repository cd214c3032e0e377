#pragma once
// The instruments' common base. Every device element is in one global list for
// as long as it exists; the application creates its elements at launch and, at
// quit, lets each save its changed settings before deleting them.
#include <string>

#include "containers/listT.h"

class DeviceElement {
public:
    // registerInList: the element joins the global device list.
    explicit DeviceElement(bool registerInList);
    virtual ~DeviceElement();
    DeviceElement(const DeviceElement&) = delete;
    DeviceElement& operator=(const DeviceElement&) = delete;

    // The element's name ("" for the base).
    virtual std::string name() const { return ""; }
    // Settings changed since the last save; kept in the user defaults under
    // "DeviceElement_" followed by the name.
    virtual bool settingsChanged() const { return false; }
    virtual void saveSettings() {}

    static void savePrefsIfChanged(DeviceElement* element);
    // Every element in the order made.
    static listT<DeviceElement*>& deviceList();
};

// The filter drive.
class FilterDrive : public DeviceElement {
public:
    FilterDrive() : DeviceElement(true) {}
    unsigned char flag = 0;
    float value[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
};

// The program's instrument pointers, cleared at quit.
struct deviceGlobals {
    static FilterDrive* filterDrive;
    static DeviceElement* focusDevice;
    static DeviceElement* instrument1;
    static DeviceElement* instrument2;
};

// Hooks of camera acquisition around the launch and the quit.
namespace cameraLaunchHooks {
int afterFilterDrive();
void afterCameraDialogs();
int onlineMode();
void quit();
} // namespace cameraLaunchHooks
