#pragma once
// The event counter window ("TinyEventCounter"): live, on a counter input
// polled every 10 ms, with its start and stop button, level light, count,
// current rate and rate window; off-line, on a ".counter" recording. Its
// graph shows the rate (Hz) and the input level over time; its menu saves
// the recording.
#include <functional>
#include <memory>
#include <string>

#include "events/TinyEventCounter.h"
#include "foundation/windowT.h"
#include "plot/graph/GraphViewNS.h"

class BioImage;
class QTimer;
class QWidget;

class TinyEventCounterController : public windowT, public GraphViewDelegate {
public:
    // A window on a recording, shown; none (the error shown) when it cannot be read.
    static TinyEventCounterController* initWithURL(const std::string& path, void* owner = nullptr);
    // A window on a recording dropped on an image's view: the image keeps it
    // (replacing the one it held, whose window stays open) and lets it go when
    // the window closes. False, the image unchanged, when it cannot be read.
    static bool attachToImage(BioImage& image, const std::string& path);
    // A live window on a device, timed by the clock (seconds, monotonic), shown.
    static TinyEventCounterController* initWithDevice(std::unique_ptr<TinyEventCounterDevice> device,
                                                      std::function<double()> clock);
    // A live window on a simulated input whose pulses come at changing intervals.
    static TinyEventCounterController* openSimulated();

    bool isOnline() const { return counter.isOnline(); }
    // Starts or stops a run; the button reads "Stop" while one runs.
    void startStop();
    // One poll: the light and the count follow a change, the graph the time.
    void timerProc();
    // The rate window from its field.
    void speedWindowChanged();
    // Brings both plots up to date with the counter.
    void catchup();
    // Writes the recording to its file (asks for one first when it has none): 0 or a status.
    int save();
    int saveAs();

    bool doCommand(long tag) override;
    void requestClose() override;
    bool canClose() override { return true; }

    void graphViewAddMenuItem(GraphViewNS*, kv::host::Menu* menu) override;
    bool graphViewMenuItemChosen(GraphViewNS*, kv::host::MenuItem* item) override;

    TinyEventCounter counter;
    std::string url;
    void* ownerOfMe = nullptr;
    // Tells the owner that the window went; run when the controller is deleted.
    std::function<void()> releasedByOwner;
    GraphViewNS* speedGraph = nullptr;
    QWidget* root = nullptr;
    QTimer* nstimer = nullptr;

private:
    TinyEventCounterController() = default;
    ~TinyEventCounterController() override;
    bool build();
    // Fills both plots from the counter; counted is the rate of the last pulse counted, -1 for none.
    void showCurves(double counted);
    void showLevel();
    bool released_ = false;
};

// Lets image views keep the ".counter" recordings dropped on them.
void installEventCounterDrops();
