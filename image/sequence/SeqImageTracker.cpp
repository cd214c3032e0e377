#include "image/sequence/SeqImageTracker.h"

#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "platform/host.h"
#include "platform/status.h"

// ---- the QDot tracker's layer

SeqImageQdotTracker::QdotHooks& SeqImageQdotTracker::qdotHooks()
{
    static QdotHooks hooks;
    return hooks;
}

SeqImageQdotTracker::~SeqImageQdotTracker() { trackerResult.reset(); }

int SeqImageQdotTracker::handleMessage(messageT* m)
{
    if (!m)
        return kStatusNotSupported;
    const QdotHooks& hooks = qdotHooks();
    switch (m->code) {
    case msgQdotTracker:
        return hooks.runTrackerDialog ? hooks.runTrackerDialog(*this) : kStatusNotSupported;
    case msgQdotTrackerOptions:
        return hooks.runOptionsDialog ? hooks.runOptionsDialog(*this) : kStatusNotSupported;
    case msgMenuQuery:
        if (m->param1 == msgQdotTracker)
            return frameCount() < 2 || !hooks.runTrackerDialog ? 1 : 0;
        break;
    default: break;
    }
    return SeqImage::handleMessage(m);
}

int SeqImageQdotTracker::saveParamFile(ElOpFile& f)
{
    if (int st = SeqImage::saveParamFile(f))
        return st;
    return trackerResult ? trackerResult->writeBlock(f) : 0;
}

int SeqImageQdotTracker::applyParamBlock(const ExtraParams::Param& block, bool flag)
{
    const ExtraParams::Param* top = &block;
    while (top->enclosing)
        top = top->enclosing;
    if (top->tag != blockQdotTrackerResults)
        return SeqImage::applyParamBlock(block, flag);
    const QdotHooks& hooks = qdotHooks();
    if (!hooks.readResultBlock)
        return 0;
    const std::uint8_t* p = top->payload();
    return hooks.readResultBlock(*this, p, p ? top->length : 0, top->littleEndian);
}

std::string SeqImageQdotTracker::paramBlockTitle(std::uint32_t tag) const
{
    return tag == blockQdotTrackerResults ? "QDot tracker results" : SeqImage::paramBlockTitle(tag);
}

bool SeqImageQdotTracker::hasExtraParams() const { return SeqImage::hasExtraParams() || trackerResult != nullptr; }

int SeqImageQdotTracker::drawBioImagePanelCore(int panel, const rectT<int>& source, const rectT<double>& dest,
                                               const rectT<double>* dirty, std::int64_t drawingMode,
                                               bool drawOverlays, const ImageDeformParam* transform, bool lastFlag)
{
    if (!trackerResult)
        return SeqImage::drawBioImagePanelCore(panel, source, dest, dirty, drawingMode, drawOverlays, transform,
                                               lastFlag);
    int status;
    if (trackerResult->drawsRawForRatio() && displayMode_ == 3) {
        displayMode_ = 0;
        status = SeqImage::drawBioImagePanelCore(panel, source, dest, dirty, drawingMode, drawOverlays, transform,
                                                 lastFlag);
        displayMode_ = 3;
    } else {
        status = SeqImage::drawBioImagePanelCore(panel, source, dest, dirty, drawingMode, drawOverlays, transform,
                                                 lastFlag);
    }
    if (status)
        return status;
    return trackerResult->drawOverlay(source, dest);
}

std::uint32_t SeqImageQdotTracker::displayPixelType() const
{
    if (trackerResult && trackerResult->drawsRawForRatio() && displayMode_ == 3)
        return 6;
    return SeqImage::displayPixelType();
}

int SeqImageQdotTracker::renderFrame(std::int64_t frame, heapT<unsigned char>* target)
{
    if (trackerResult && trackerResult->drawsRawForRatio() && displayMode_ == 3) {
        displayMode_ = 0;
        const int status = SeqImage::renderFrame(frame, target);
        displayMode_ = 3;
        return status;
    }
    return SeqImage::renderFrame(frame, target);
}

int SeqImageQdotTracker::openAndDisplay(bool bringForward)
{
    const int status = SeqImage::openAndDisplay(bringForward);
    if (status == 0 && trackerResult)
        trackerResult->showView();
    return status;
}

namespace {

vec2<double> pointerInView(BioImage& image)
{
    return BioImage::mouseLocationInView ? BioImage::mouseLocationInView(image) : vec2<double>{0, 0};
}

}  // namespace

bool SeqImageQdotTracker::mouseDown(const kv::host::Event& e)
{
    if (trackerResult && e.button == 0)
        return trackerResult->mouseDown(pointerInView(*this));
    return SeqImage::mouseDown(e);
}

bool SeqImageQdotTracker::mouseDragged(const kv::host::Event& e)
{
    if (trackerResult && trackerResult->mouseDragged(pointerInView(*this)))
        return true;
    return SeqImage::mouseDragged(e);
}

void SeqImageQdotTracker::mouseUp(const kv::host::Event& e)
{
    if (!trackerResult || !trackerResult->mouseUp())
        SeqImage::mouseUp(e);
}

bool SeqImageQdotTracker::addExportMenu(bool queryOnly, menuT* menu)
{
    if (!queryOnly && menu && menu->nsMenu && trackerResult)
        menu->nsMenu->addItem("particle tracking options...", "menuAction:", "", msgQdotTrackerOptions, 0);
    return SeqImage::addExportMenu(queryOnly, menu);
}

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
    return SeqImageQdotTracker::handleMessage(m);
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
