#pragma once
// Process-wide state of the image side that a test changes and must leave as it
// found it: the guard takes a copy when it is made and puts it back when it
// goes, also when the test ends early (single variables: kdtest::KeptValue).
#include <QApplication>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageUtilDlg.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace keptstate {

// The user interface a test installs: the host and its main queue, the dialog
// host, the main thread, the window makers and the image window's hooks.
// Without a host when it was made, the process goes back to none when it goes:
// the jobs handed to the event loop run first, later jobs wait for
// drainMainQueue again, windows released meanwhile are deleted and no window
// file gets a controller. The dialog host goes back to the one it found (none
// in a fresh process): one left behind would run later modal waits in the
// event loop, where a worker's sync job in the host-less queue never runs.
class KeptUserInterface {
public:
    KeptUserInterface() = default;
    ~KeptUserInterface()
    {
        if (qApp) {
            kv::qt::testing::pumpEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        if (!host_) {
            kv::dispatch::setMainQueueHost({});
            kv::host::setHost(nullptr);
            setWindowControllerFactory(nullptr);
        }
        kv::host::setDialogHost(dialogHost_);
        if (onMainThread_ && !kv::dispatch::isMainThread())
            kv::dispatch::setMainThread();
        wincNS::setUiDirectory(uiDirectory_);
    }
    KeptUserInterface(const KeptUserInterface&) = delete;
    KeptUserInterface& operator=(const KeptUserInterface&) = delete;

private:
    kv::host::Host* host_ = kv::host::host();
    kv::host::DialogHost* dialogHost_ = kv::host::dialogHost();
    bool onMainThread_ = kv::dispatch::isMainThread();
    std::string uiDirectory_ = wincNS::uiDirectory();
    kdtest::KeptValue<decltype(BioImage::makeImageWindowController)> windowMaker_{BioImage::makeImageWindowController};
    kdtest::KeptValue<decltype(BioImage::utilityPanelLink)> panelLink_{BioImage::utilityPanelLink};
    kdtest::KeptValue<decltype(BioImage::documentWindowsLeftEdge)> leftEdge_{BioImage::documentWindowsLeftEdge};
    kdtest::KeptValue<decltype(BioImageUtilDlg::openWindowHook)> panelOpener_{BioImageUtilDlg::openWindowHook};
};

// Ends every test of a test program with the user interface as the test found
// it: installed once by a folder whose fixtures install window hosts that
// later tests of the same process must not meet.
class KeptUserInterfaceAtTestEnd : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { kept_.emplace(); }
    void OnTestEnd(const ::testing::TestInfo&) override { kept_.reset(); }
    std::optional<KeptUserInterface> kept_;
};

} // namespace keptstate
