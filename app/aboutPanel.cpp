#include "app/aboutPanel.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>

#include <memory>

#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "platform/dispatch.h"
#include "platform/host.h"

namespace kv::about {

namespace {

bool noAcquisitionSupport = true;
bool acquisitionHardwareReady = false;
DeviceNames deviceNames;
windowT* panel = nullptr;
std::unique_ptr<kv::dispatch::Timer> closeTimer;

// Closes the panel at the first mouse press anywhere; the press goes no further.
class ClickToClose : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::MouseButtonPress)
            return false;
        // The panel's own widget may be receiving this press: delete it after the press is handled.
        qApp->removeEventFilter(this);
        kv::dispatch::async([] { stopAboutDialog(); });
        return true;
    }
};

QPointer<ClickToClose> clickFilter;

// The panel: its close button and File > Close close it as a click does.
class AboutPanelT : public windowT {
public:
    using windowT::windowT;
    bool canClose() override { return true; }
    void requestClose() override
    {
        // The close event that asked is still being handled: the panel goes after it.
        kv::dispatch::async([] { stopAboutDialog(); });
    }
};

// A carriage return breaks the line as it does in the program's text fields.
std::string shownText(std::string text)
{
    for (char& c : text)
        if (c == '\r')
            c = '\n';
    return text;
}

}  // namespace

void setOnlineFlags(bool acquisitionSupportPresent, int acquisitionHardwareStatus)
{
    noAcquisitionSupport = !acquisitionSupportPresent;
    acquisitionHardwareReady = acquisitionHardwareStatus == 0;
}

bool isOnlineMode()
{
    return !noAcquisitionSupport && acquisitionHardwareReady;
}

void setDeviceNames(DeviceNames names)
{
    deviceNames = std::move(names);
}

std::string versionText()
{
    return stringf("version %s", "11/16/2026");
}

std::string deviceText()
{
    if (!isOnlineMode())
        return "\n\roff-line only";
    std::string s;
    if (deviceNames.cameraType) {
        const std::string camera = deviceNames.cameraType();
        if (!camera.empty())
            s += "\n" + camera;
    }
    s += "\n" + (deviceNames.filterDrive ? deviceNames.filterDrive() : std::string());
    return s;
}

void startAboutDialog(bool withButton)
{
    if (panel)
        return;
    panel = new AboutPanelT("DialogAbout");
    if (kv::host::Window* w = panel->window())
        w->setLevel(3);
    panel->setItemString(1, versionText());
    panel->setItemString(2, shownText(deviceText()));
    if (kv::host::View* content = panel->contentView())
        if (kv::host::View* button = content->viewWithTag(3))
            button->setHidden(!withButton);
    panel->setVisible(true);
}

void stopAboutDialog()
{
    if (clickFilter) {
        qApp->removeEventFilter(clickFilter);
        clickFilter->deleteLater();
        clickFilter = nullptr;
    }
    if (!panel)
        return;
    windowT* w = panel;
    panel = nullptr;
    w->close();
    delete w;
}

void showAboutDialog(double seconds)
{
    startAboutDialog(false);
    if (!closeTimer)
        closeTimer = std::make_unique<kv::dispatch::Timer>();
    closeTimer->start(seconds, false, [] { stopAboutDialog(); });
}

void openAboutPanel()
{
    startAboutDialog(true);
    if (qApp && !clickFilter) {
        clickFilter = new ClickToClose;
        qApp->installEventFilter(clickFilter);
    } else if (!qApp)
        stopAboutDialog();
}

windowT* aboutWindow()
{
    return panel;
}

}  // namespace kv::about
