#pragma once
// The link window of a camera window: it lists the other running copies of the
// program that answered an availability query, with a check box to link each
// copy and one to ask it to save automatically, and starts recordings in the
// linked copies when the camera window starts its own. It talks to the other
// copies on a channel of its own, "<application identifier>.distributedNotification".
//
// Messages of the channel ("message" entry):
//   "quiryAvailability"  to all copies; each answers "availability" to the sender
//   "availability"       "title" (string), "busy" (bool): lists or refreshes the sender
//   "startRecord"        "autosave" (bool): the camera window starts recording
//   "finishRecord"       "autosave" (bool): posted when the recording ends; no action
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/DistributedNotification.h"
#include "foundation/windowT.h"

class BioImageDialogNS;
class QCheckBox;
class QWidget;

class LinkOtherDeviceController : public windowT {
public:
    // One answering copy: its identity on the bus and its two check boxes.
    struct Device {
        std::string uniqueID;
        QCheckBox* linkSw = nullptr;
        QCheckBox* autosaveSw = nullptr;
    };
    // The on-line A/D object as the window sees it.
    struct OnlineAd {
        bool exists = false;
        bool windowVisible = false;
        bool recording = false;
    };
    static constexpr long kVavedezBoxTag = 10;
    static constexpr int msgAdDisplayStarted = 31063;
    static constexpr int msgAdDisplayStopped = 31064;

    // Makes the window (hidden) with its box of on-line A/D controls.
    LinkOtherDeviceController();
    ~LinkOtherDeviceController() override;

    // Binds the camera window, opens the channel and records the window's size.
    void initialize(BioImageDialogNS* ccd);
    // Takes the rows down, returns to the first size and asks every copy.
    void updateDevices();
    // Shown (a new query, placed to the left of the camera window) or hidden.
    void showHide(bool show);
    // The on-line A/D box is enabled only while that window is shown and not recording.
    void setupWindow();
    int message(messageT* m) override;
    // Called by the camera window when its recording starts and ends.
    void startRecord();
    void finishRecord();

    const std::vector<Device>& devices() const { return devices_; }
    QWidget* widget() const { return widget_; }
    DistributedNotification* distributedNotification() const { return distributedNotification_.get(); }
    // Where the window learns of the on-line A/D object; none: there is none.
    static void setOnlineAdState(OnlineAd (*state)());

private:
    void replyAvailability(DistributedNotification& agent, const std::string& to);
    void availability(const std::string& from, const kv::Value& info);
    void postToLinked(const char* message);

    std::unique_ptr<DistributedNotification> distributedNotification_;
    QWidget* widget_ = nullptr;
    QWidget* vavedezBox_ = nullptr;
    BioImageDialogNS* ccd_ = nullptr;
    std::vector<Device> devices_;
    double initialWidth_ = 0, initialHeight_ = 0;
    // The copies that asked this one: only they may start its recordings.
    std::set<std::string> askedBy_;
};
