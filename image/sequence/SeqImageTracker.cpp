#include "image/sequence/SeqImageTracker.h"

#include "foundation/messageT.h"
#include "platform/host.h"
#include "platform/status.h"

std::function<std::unique_ptr<SeqImageTracker::TrackerWindow>(SeqImageTracker&)> SeqImageTracker::makeBacteriaTracker;

SeqImageTracker::~SeqImageTracker()
{
    if (bacteriaTracker)
        bacteriaTracker->orderOut();
}

int SeqImageTracker::handleMessage(messageT* m)
{
    if (!m)
        return kStatusNotSupported;
    if (m->code == msgToggleBacteriaTracker) {
        if (bacteriaTracker) {
            bacteriaTracker->orderOut();
            bacteriaTracker.reset();
            return 0;
        }
        if (!makeBacteriaTracker)
            return kStatusNotSupported;
        bacteriaTracker = makeBacteriaTracker(*this);
        return 0;
    }
    if (m->code == msgMenuQuery) {
        // Enabled while a tracker window can be opened, or one is open to close.
        if (m->param1 == msgToggleBacteriaTracker)
            return makeBacteriaTracker || bacteriaTracker ? 0 : 1;
        if (m->param1 == msgTrackerResultItem) {
            if (auto* item = static_cast<kv::host::MenuItem*>(m->objectRef))
                item->setChecked(trackerResult != nullptr);
            return 1;
        }
    }
    return doCommand(m);
}

std::function<int(std::int64_t)> SeqImageNeuronTracer::shollBonfireCommand;

int SeqImageNeuronTracer::handleMessage(messageT* m)
{
    if (m && (m->code == msgShollBonfireSummary || m->code == msgShollBonfireExport))
        return shollBonfireCommand ? shollBonfireCommand(m->code) : kStatusNotSupported;
    // The "NeuronTracer" submenu (31300) is open while its Sholl commands are.
    if (m && m->code == msgMenuQuery &&
        (m->param1 == msgShollBonfireSummary || m->param1 == msgShollBonfireExport || m->param1 == msgNeuronTracerMenu))
        return shollBonfireCommand ? 0 : 1;
    return SeqImageTracker::handleMessage(m);
}

SeqImageNeuronTracer::~SeqImageNeuronTracer()
{
    tracingWindows.clear();
    tracings.clear();
}

bool SeqImageNeuronTracer::hasExtraParams() const
{
    return tracings.count() > 0 || SeqImage::hasExtraParams() || trackerResult != nullptr;
}

void SeqImageNeuronTracer::releaseData()
{
    tracings.clear();
    SeqImage::releaseData();
}
