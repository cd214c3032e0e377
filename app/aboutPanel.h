#pragma once
// The about panel and the on-line mode it reports. The launch shows the panel
// for a while; the About menu item shows it with its button until a mouse button
// is pressed anywhere. At most one panel exists.
#include <functional>
#include <string>

class windowT;

namespace kv::about {

// Set once at launch: the program is on-line when acquisition support is present
// and the acquisition hardware answers 0. Off-line until then.
void setOnlineFlags(bool acquisitionSupportPresent, int acquisitionHardwareStatus);
bool isOnlineMode();

// The names the on-line panel shows: the first camera dialog's current camera
// type (empty without one) and the filter drive's name.
struct DeviceNames {
    std::function<std::string()> cameraType;
    std::function<std::string()> filterDrive;
};
void setDeviceNames(DeviceNames names);

// The texts of items 1 and 2.
std::string versionText();
std::string deviceText();

// Builds and shows the panel unless one is shown; the button (tag 3) only withButton.
void startAboutDialog(bool withButton);
// Deletes the panel; nothing when none is shown.
void stopAboutDialog();
// The panel without its button, deleted after the given seconds.
void showAboutDialog(double seconds);
// The About menu action: the panel with its button, closed by the next mouse
// press anywhere in the application (the press is consumed).
void openAboutPanel();
// The panel shown, none when there is none.
windowT* aboutWindow();

}  // namespace kv::about
