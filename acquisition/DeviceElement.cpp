/*
 * Enters elements in one global list as they are constructed and takes them out as they are
 * destroyed, and holds the program's instrument pointers, which start out null.
 */
#include "acquisition/DeviceElement.h"

FilterDrive* deviceGlobals::filterDrive = nullptr;
DeviceElement* deviceGlobals::focusDevice = nullptr;
DeviceElement* deviceGlobals::instrument1 = nullptr;
DeviceElement* deviceGlobals::instrument2 = nullptr;

listT<DeviceElement*>& DeviceElement::deviceList()
{
    static listT<DeviceElement*>* list = new listT<DeviceElement*>(0, 100); // outlives every element
    return *list;
}

DeviceElement::DeviceElement(bool registerInList)
{
    if (registerInList)
        deviceList().appendCopy(this);
}

DeviceElement::~DeviceElement()
{
    listT<DeviceElement*>& l = deviceList();
    for (std::int64_t i = 0; i < l.count(); ++i)
        if (*l.at(i) == this) {
            // The loop ends right after the removal, since the positions behind it shift. An
            // unregistered element is simply not found.
            l.removeAt(i);
            break;
        }
}

void DeviceElement::savePrefsIfChanged(DeviceElement* e)
{
    if (e && e->settingsChanged())
        e->saveSettings();
}

namespace cameraLaunchHooks {
int afterFilterDrive()
{
    return 0;
}
void afterCameraDialogs() {}
int onlineMode()
{
    return 0;
}
void quit() {}
} // namespace cameraLaunchHooks
