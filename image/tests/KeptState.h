#pragma once
// Process-wide state that a test changes and must leave as it found it: the
// object takes a copy when it is made and puts it back when it goes, also when
// the test ends early.
#include <QApplication>

#include <string>
#include <utility>

#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageUtilDlg.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/qt/testing/qtTesting.h"

namespace keptstate {

// One variable (a hook, an option) back to the value it had.
template <class T>
class Kept {
public:
    explicit Kept(T& v) : at_(v), was_(v) {}
    ~Kept() { at_ = std::move(was_); }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

private:
    T& at_;
    T was_;
};

// The user interface a test installs: the host and its main queue, the window
// makers and the image window's hooks. Without a host when it was made, the
// process goes back to none when it goes: the jobs handed to the event loop run
// first, later jobs wait for drainMainQueue again, windows released meanwhile
// are deleted and no window file gets a controller. The dialog host stays: it
// acts only through windows, and the Qt layer installs it once per process.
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
        wincNS::setUiDirectory(uiDirectory_);
    }
    KeptUserInterface(const KeptUserInterface&) = delete;
    KeptUserInterface& operator=(const KeptUserInterface&) = delete;

private:
    kv::host::Host* host_ = kv::host::host();
    std::string uiDirectory_ = wincNS::uiDirectory();
    Kept<decltype(BioImage::makeImageWindowController)> windowMaker_{BioImage::makeImageWindowController};
    Kept<decltype(BioImage::utilityPanelLink)> panelLink_{BioImage::utilityPanelLink};
    Kept<decltype(BioImageUtilDlg::openWindowHook)> panelOpener_{BioImageUtilDlg::openWindowHook};
};

} // namespace keptstate
