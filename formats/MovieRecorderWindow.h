#pragma once
// The movie recorder's window: the live frame (with the detection overlay),
// the player of the last recording, the run buttons, the folder, start-time
// and total-time fields and the time slider. The window's own messages
// (30005, 30065, 31000-31007, 30068) reach the recorder; closing hides it
// after storing the settings.
#include <functional>
#include <memory>
#include <string>

#include "foundation/DistributedNotification.h"
#include "foundation/windowT.h"
#include "formats/MovieRecorder.h"

class MovieRecorderWindow : public windowT {
public:
    explicit MovieRecorderWindow(std::unique_ptr<BioImageOnline> camera);
    ~MovieRecorderWindow() override;

    MovieRecorder recorder;

    // Makes the window's controller (installed by the toolkit side).
    static std::function<windowControllerT*()>& makeController();
    // Loads the window from "BioImageMovie" (hidden) when it has none, titled
    // with the camera type name and " movie recorder": 0 or 256.
    int openRecorderWindow();

    // Stores the settings with the window's frame as "windowLocation".
    void storeSettings();

    int message(messageT* m) override;
    // The close box: the settings are stored and the window hidden.
    void requestClose() override;
    bool canClose() override { return true; }
    // Becoming main shows the image option menus and gives the utility panel
    // the camera; resigning removes the menus.
    void activate(bool becameMain) override;

    // Starts a run from a button or a message.
    int startRun(bool record, bool saving);

    // "%02d:%02d:%02d.%03d" of seconds (whole seconds truncated).
    static std::string totalTimeText(double seconds);
    // "%02d:%02d:%02d" of a wall-clock time, in local time.
    static std::string startTimeText(double wallSeconds);
    // Sends a device-link answer; none: through the recorder's own messenger.
    std::function<void(const kv::Value&)> sendLinkMessage;
    // The device link to other copies of the program, made with the window.
    std::unique_ptr<DistributedNotification> link;
};
