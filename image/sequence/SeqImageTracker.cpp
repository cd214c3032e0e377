#include "image/sequence/SeqImageTracker.h"

#include "platform/dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "element/ElOpFile.h"
#include "foundation/fileT.h"
#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "platform/canvas.h"
#include "platform/byteOrder.h"
#include "platform/tempFolder.h"
#include "platform/url.h"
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
    if (trackerResult->showsImage()) {
        int status;
        if (trackerResult->drawsRawForRatio() && displayMode_ == 3) {
            displayMode_ = 0;
            status = SeqImage::drawBioImagePanelCore(panel, source, dest, dirty, drawingMode, drawOverlays,
                                                     transform, lastFlag);
            displayMode_ = 3;
        } else {
            status = SeqImage::drawBioImagePanelCore(panel, source, dest, dirty, drawingMode, drawOverlays,
                                                     transform, lastFlag);
        }
        if (status)
            return status;
    }
    if (int status = trackerResult->drawSynapseImage(source, dest, dirty))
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

bool SeqImageQdotTracker::keyDown(const kv::host::Event& e)
{
    if (e.keyChar == 0xF702 || e.keyChar == 0xF703)
        if (const QdotHooks& hooks = qdotHooks(); hooks.manualTrackingKey)
            hooks.manualTrackingKey(*this, e.keyChar, pointerInView(*this), isItemChecked(110));
    return SeqImage::keyDown(e);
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
std::function<windowT*(SeqImageNeuronTracer&, windowT*, std::int64_t, std::int32_t)> SeqImageNeuronTracer::bindTracingWindow;
std::function<int(SeqImageNeuronTracer&, std::int32_t, bool*)> SeqImageNeuronTracer::syncSessionFromWindow;
std::function<int(SeqImageNeuronTracer&, int, std::int32_t)> SeqImageNeuronTracer::loadSessionIntoWindow;
std::function<bool(windowT*, SeqImageNeuronTracer::ShollOverlay&)> SeqImageNeuronTracer::shollOverlayOf;
std::function<bool(windowT*)> SeqImageNeuronTracer::tracingWindowVisible;
std::function<void(windowT*)> SeqImageNeuronTracer::deleteTracingWindow;

heapT<unsigned char>* SeqImageNeuronTracer::NeuronTracerT::heapOf(int kind)
{
    switch (kind) {
    case kindSettings: return &settingsText;
    case kindSwc: return &swcText;
    case kindSpines: return &spinesText;
    case kindWorkspace: return &workspaceBlock;
    default: return nullptr;
    }
}

int SeqImageNeuronTracer::handleMessage(messageT* m)
{
    if (m && (m->code == msgShollBonfireSummary || m->code == msgShollBonfireExport))
        return shollBonfireCommand ? shollBonfireCommand(m->code) : kStatusNotSupported;
    if (m && m->code == msgNeuronTracerShow) {
        windowsHidden = 0;
        return openNeuronTracerWindows();
    }
    if (m && m->code == msgNeuronTracerNoShow) {
        // Each window's data go into its record first; a window whose data
        // could not be stored stays open with them.
        bool kept = false;
        for (std::int64_t i = neuronTracerWindows.count() - 1; i >= 0; --i) {
            if (syncSessionFromWindow && syncSessionFromWindow(*this, std::int32_t(i), nullptr) != 0 &&
                tracingWindowVisible && tracingWindowVisible(*neuronTracerWindows.at(i))) {
                kept = true;
                continue;
            }
            if (deleteTracingWindow)
                deleteTracingWindow(*neuronTracerWindows.at(i));
            *neuronTracerWindows.at(i) = nullptr;
        }
        if (!kept)
            neuronTracerWindows.clear();
        windowsHidden = kept ? 0 : 1;
        return 0;
    }
    if (m && m->code == msgWindowMenuEntry && neuronTracerWindows.count() > 0) {
        // The Window menu lists the tracing windows under the image, in channel order.
        if (!m->object.isDictionary())
            m->object = kv::Value::dictionary();
        kv::Value children = m->object.get("children");
        if (!children.isArray())
            children = kv::Value::array();
        char title[64];
        for (std::int64_t c = 0; c < neuronTracerWindows.count(); ++c) {
            if (!*neuronTracerWindows.at(c))
                continue;
            if (channelCount() < 2)
                std::snprintf(title, sizeof title, "NeuronTracer");
            else
                std::snprintf(title, sizeof title, "NeuronTracer (chan %d)", int(c));
            kv::Value entry = kv::Value::dictionary();
            entry.set("window", windowNumber(*neuronTracerWindows.at(c)));
            entry.set("title", kv::Value(std::string(title)));
            children.append(entry);
        }
        m->object.set("children", children);
    }
    if (m && m->code == msgFrameRendered &&
        m->param1 == std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(this))))
        syncSessionsAfterFrameChange();
    if (m && m->code == msgMenuQuery) {
        // The "NeuronTracer" submenu (31300) is open while any of its commands is.
        const bool sholl = shollBonfireCommand != nullptr;
        const bool show = bindTracingWindow != nullptr;
        if (m->param1 == msgShollBonfireSummary || m->param1 == msgShollBonfireExport)
            return sholl ? 0 : 1;
        if (m->param1 == msgNeuronTracerMenu)
            return sholl || show ? 0 : 1;
        if (m->param1 == msgNeuronTracerShow)
            return show ? 0 : 1;
        if (m->param1 == msgNeuronTracerNoShow) {
            bool visible = false;
            for (std::int64_t i = 0; i < neuronTracerWindows.count(); ++i)
                visible = visible || (tracingWindowVisible && tracingWindowVisible(*neuronTracerWindows.at(i)));
            return !windowsHidden && visible ? 0 : 1;
        }
    }
    return SeqImageTracker::handleMessage(m);
}

SeqImageNeuronTracer::~SeqImageNeuronTracer()
{
    for (std::int64_t i = neuronTracerWindows.count() - 1; i >= 0; --i)
        if (deleteTracingWindow)
            deleteTracingWindow(*neuronTracerWindows.at(i));
    neuronTracerWindows.clear();
    neuronTracerList.clear();
}

int SeqImageNeuronTracer::drawBioImagePanelCore(int panel, const rectT<int>& source, const rectT<double>& dest,
                                                const rectT<double>* dirty, std::int64_t drawingMode,
                                                bool drawOverlays, const ImageDeformParam* transform, bool lastFlag)
{
    const int st = SeqImageTracker::drawBioImagePanelCore(panel, source, dest, dirty, drawingMode, drawOverlays,
                                                          transform, lastFlag);
    if (st != 0 || neuronTracerWindows.count() == 0 || !shollOverlayOf)
        return st;
    kv::Canvas* canvas = kv::currentCGContext();
    if (!canvas)
        return 0;
    // Nothing when the panel's pixels lie outside the frame.
    const rectT<int> f = frameRect();
    auto span = [](double o, double s) { return std::pair<double, double>{std::min(o, o + s), std::max(o, o + s)}; };
    const auto [sx0, sx1] = span(source.o.x, source.s.x);
    const auto [sy0, sy1] = span(source.o.y, source.s.y);
    const auto [fx0, fx1] = span(f.o.x, f.s.x);
    const auto [fy0, fy1] = span(f.o.y, f.s.y);
    if (std::min(sx1, fx1) <= std::max(sx0, fx0) || std::min(sy1, fy1) <= std::max(sy0, fy0))
        return 0;

    // Micrometres of the panel's pixels onto the destination rectangle.
    const double s = scaleBar.pixelSizeUm > 0 ? double(scaleBar.pixelSizeUm) : 1.0;
    const double wx = std::trunc(source.s.x * s), wy = std::trunc(source.s.y * s);
    const double left = std::trunc(source.o.x * s) + std::min(wx, 0.0);
    const double bottom = std::trunc(source.o.y * s) + std::min(wy, 0.0);
    const double widthS = std::trunc(source.o.x * s) + std::max(wx, 0.0) - left;
    const double heightS = std::trunc(source.o.y * s) + std::max(wy, 0.0) - bottom;
    const double leftD = std::min(dest.o.x, dest.o.x + dest.s.x), widthD = std::abs(dest.s.x);
    const double bottomD = std::min(dest.o.y, dest.o.y + dest.s.y), heightD = std::abs(dest.s.y);
    const double k = source.s.x != 0 ? std::abs(dest.s.x) / std::abs(double(source.s.x)) / s : 0.0;
    auto map = [&](double x, double y) {
        return kv::CanvasPoint{leftD + (widthS != 0 ? (x - left) * widthD / widthS : 0.0),
                               bottomD + (heightS != 0 ? (y - bottom) * heightD / heightS : 0.0)};
    };
    auto circle = [&](kv::CanvasPath& path, double x, double y, double r) {
        const kv::CanvasPoint c = map(x, y);
        const double h = r * k;
        path.addEllipse(kv::CanvasRect{c.x - h, c.y - h, 2 * h, 2 * h});
    };
    auto rgb = [](int r, int g, int b) { return kv::Color::rgb(r / 65535.0, g / 65535.0, b / 65535.0); };
    kv::Canvas& c = *canvas;
    auto set = [&](const kv::Color& col) {
        c.setFillColor(col);
        c.setStrokeColor(col);
    };
    kv::CanvasStateScope scope(c);
    for (std::int64_t w = 0; w < neuronTracerWindows.count(); ++w) {
        ShollOverlay o;
        if (!shollOverlayOf(*neuronTracerWindows.at(w), o) || !o.nodes)
            continue;
        const listT<bonfire::SWCunitBonfire>& nodes = *o.nodes;
        const std::int64_t n = nodes.count();
        auto ofType = [&](std::int32_t type) {
            kv::CanvasPath path;
            for (std::int64_t i = 0; i < n; ++i)
                if (const auto& v = *nodes.at(i); type < 0 || v.type == type)
                    circle(path, v.x, v.y, v.radius);
            return path;
        };
        if (o.errorPoints && o.errorPoints->count() > 0) {
            set(rgb(0, 0, 65535));
            c.fillPath(ofType(-1));
            set(rgb(65535, 0, 0));
            kv::CanvasPath errors;
            for (std::int64_t i = 0; i < o.errorPoints->count(); ++i)
                circle(errors, o.errorPoints->at(i)->x, o.errorPoints->at(i)->y, 2.5);
            c.fillPath(errors);
            continue;
        }
        set(rgb(24576, 24576, 24576));
        c.fillPath(ofType(1));  // soma
        set(rgb(2048, 2048, 65535));
        c.strokePath(ofType(3));  // dendrite
        set(rgb(39168, 39168, 0));
        c.fillPath(ofType(5));  // fork points
        set(rgb(61440, 0, 0));
        c.fillPath(ofType(6));  // end points
        kv::CanvasPath links;
        for (std::int64_t i = 0; i < n; ++i) {
            const auto& v = *nodes.at(i);
            if (v.parent < 1 || v.parent > n)
                continue;
            const auto& p = *nodes.at(v.parent - 1);
            const kv::CanvasPoint a = map(v.x, v.y), b = map(p.x, p.y);
            links.moveTo(a.x, a.y);
            links.lineTo(b.x, b.y);
        }
        c.setStrokeColor(kv::Color::rgb(0.5, 0.5, 0.5));
        c.strokePath(links);
        if (n > 0) {
            const auto& centre = *nodes.at(0);
            kv::CanvasPath circles;
            for (std::int32_t i = 0; i < o.circleCount; ++i)
                circle(circles, centre.x, centre.y, centre.radius + i * o.radiusStep / s);
            c.setStrokeColor(kv::Color::rgb(0, 0, 1));
            c.strokePath(circles);
        }
    }
    return 0;
}

bool SeqImageNeuronTracer::isModified() const
{
    if (SeqImageTracker::isModified())
        return true;
    if (!syncSessionFromWindow)
        return false;
    // Asking a window stores its data into its record, so the answer is also
    // what the next saving writes.
    auto& self = const_cast<SeqImageNeuronTracer&>(*this);
    for (std::int32_t c = 0; c < std::int32_t(neuronTracerWindows.count()); ++c) {
        bool changed = false;
        if (syncSessionFromWindow(self, c, &changed) == 0 && changed)
            return true;
    }
    return false;
}

bool SeqImageNeuronTracer::hasExtraParams() const
{
    return neuronTracerList.count() > 0 || SeqImage::hasExtraParams() || trackerResult != nullptr;
}

void SeqImageNeuronTracer::releaseData()
{
    neuronTracerList.clear();
    SeqImage::releaseData();
}

SeqImageNeuronTracer::NeuronTracerT* SeqImageNeuronTracer::findNeuronTracer(std::int64_t frameIndex,
                                                                           std::int32_t channel) const
{
    const std::int64_t i = indexOfNeuronTracer(frameIndex, channel);
    return i >= 0 ? neuronTracerList.at(i) : nullptr;
}

std::int64_t SeqImageNeuronTracer::indexOfNeuronTracer(std::int64_t frameIndex, std::int32_t channel) const
{
    for (std::int64_t i = 0; i < neuronTracerList.count(); ++i) {
        const NeuronTracerT* r = neuronTracerList.at(i);
        if (r->frameIndex == frameIndex && r->channel == channel)
            return i;
    }
    return -1;
}

void SeqImageNeuronTracer::removeSession(refsT<NeuronTracerT>& list, std::int64_t index)
{
    if (index < 0 || index >= list.count())
        return;
    list.removeAt(index);
}

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    std::uint8_t b[4];
    kv::store32(b, v, true);
    out.insert(out.end(), b, b + 4);
}

void putFloat(std::vector<std::uint8_t>& out, double v)
{
    const float f = float(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(out, bits);
}

float getFloat(const std::uint8_t* p)
{
    const std::uint32_t bits = kv::load32(p, true);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

} // namespace

int SeqImageNeuronTracer::serializeSession(const NeuronTracerT& r, std::vector<std::uint8_t>& out)
{
    out.clear();
    put32(out, blockNeuronTracer);
    put32(out, 0);  // the payload length, below
    if (r.frameIndex > 0) {
        put32(out, 1), put32(out, 4), put32(out, std::uint32_t(r.frameIndex));
    }
    if (r.channel > 0) {
        put32(out, 2), put32(out, 4), put32(out, std::uint32_t(r.channel));
    }
    auto& self = const_cast<NeuronTracerT&>(r);
    for (int kind = kindSettings; kind <= kindWorkspace; ++kind) {
        const heapT<unsigned char>* h = self.heapOf(kind);
        const std::int64_t n = h->count();
        if (n <= 0 || !h->data())
            continue;
        put32(out, std::uint32_t(kind)), put32(out, std::uint32_t(4 + n)), put32(out, std::uint32_t(n));
        out.insert(out.end(), h->data(), h->data() + n);
    }
    put32(out, 7), put32(out, 16);
    for (double v : r.windowFrame)
        putFloat(out, v);
    kv::store32(out.data() + 4, std::uint32_t(out.size() - 8), true);
    return 0;
}

int SeqImageNeuronTracer::deserializeSession(NeuronTracerT& r, const std::uint8_t* p, std::size_t length)
{
    std::size_t at = 0;
    while (at + 8 <= length) {
        const std::uint32_t tag = kv::load32(p + at, true), n = kv::load32(p + at + 4, true);
        if (std::uint64_t(n) > length - at - 8)
            break;  // claims more than the range holds
        const std::uint8_t* q = p + at + 8;
        if (tag == 1 || tag == 2) {
            if (n < 4)
                break;
            const std::uint32_t v = kv::load32(q, true);
            if (tag == 1)
                r.frameIndex = std::int64_t(v);
            else
                r.channel = std::int32_t(v);
        } else if (tag >= 3 && tag <= 6) {
            // The stored count must fit the record it is in.
            if (n < 4)
                break;
            const std::uint32_t count = kv::load32(q, true);
            if (std::uint64_t(count) > std::uint64_t(n) - 4)
                break;
            heapT<unsigned char>* h = r.heapOf(int(tag));
            if (count > 0 && h->allocate(count, false) == 0)
                std::memcpy(h->data(), q + 4, count);
        } else if (tag == 7) {
            if (n < 16)
                break;
            for (int i = 0; i < 4; ++i)
                r.windowFrame[i] = getFloat(q + 4 * i);
        }
        at += 8 + std::size_t(n);
    }
    return 0;
}

void SeqImageNeuronTracer::storeWindows(bool markChanged)
{
    if (!syncSessionFromWindow)
        return;
    // Data stored into a record outside a saving make the image modified:
    // once the window has gone, only the flag tells the saving they are new.
    bool changed = false;
    for (std::int64_t c = 0; c < neuronTracerWindows.count(); ++c)
        syncSessionFromWindow(*this, std::int32_t(c), markChanged ? &changed : nullptr);
    if (changed) {
        setModified(true);
        saveNeededFlag = true;  // a traced model the saved parameters do not hold
    }
}

int SeqImageNeuronTracer::askSaveBeforeClose()
{
    // What the open tracing windows hold counts as the image's work.
    storeWindows(true);
    return SeqImageTracker::askSaveBeforeClose();
}

int SeqImageNeuronTracer::saveParamFile(ElOpFile& f)
{
    if (int st = SeqImageTracker::saveParamFile(f))
        return st;
    storeWindows(false);
    std::vector<std::uint8_t> block;
    for (std::int64_t i = 0; i < neuronTracerList.count(); ++i) {
        serializeSession(*neuronTracerList.at(i), block);
        if (block.size() <= 8)
            continue;
        // The file block: the payload length, then the id, then the payload.
        const std::uint32_t length = kv::load32(block.data() + 4, true);
        kv::store32(block.data(), length, true);
        kv::store32(block.data() + 4, blockNeuronTracer, true);
        if (int st = f.write(block.size(), block.data()))
            return st;
    }
    return 0;
}

int SeqImageNeuronTracer::applyParamBlock(const ExtraParams::Param& block, bool flag)
{
    if ((block.tag & 0xFFFF) != blockNeuronTracer || block.enclosing)
        return SeqImageTracker::applyParamBlock(block, flag);
    NeuronTracerT record;
    if (const std::uint8_t* p = block.payload())
        deserializeSession(record, p, block.length);
    if (findNeuronTracer(record.frameIndex, record.channel))
        return 0;  // a second block of one key is dropped
    if (NeuronTracerT* kept = neuronTracerList.addNew())
        *kept = record;
    return 0;
}

std::string SeqImageNeuronTracer::paramBlockTitle(std::uint32_t tag) const
{
    return tag == blockNeuronTracer ? "neurontracer parameters" : SeqImageTracker::paramBlockTitle(tag);
}

int SeqImageNeuronTracer::exportSessionToTempFile(NeuronTracerT& record, int kind, fileT& f)
{
    if (kind != kindSettings && kind != kindSwc && kind != kindSpines)
        return kStatusNotSupported;
    // A file of its own for every transfer: the kinds never share a name.
    std::string path;
    const int fd = kv::createUniqueTemporaryFile("kelv", kind == kindSwc ? ".swc" : ".txt", &path);
    if (fd < 0)
        return kStatusFileIO;
    ::close(fd);
    f.clear();
    f.setURL(kv::fileUrl(path));
    const std::uint32_t unknown = 0x3F3F3F3F;  // '????'
    const heapT<unsigned char>* h = record.heapOf(kind);
    int st = f.createForWriting(unknown, unknown);
    if (st != 0)
        return st;
    if (h->count() > 0)
        st = f.write(h->count(), h->data());
    const int closed = f.close();
    return st != 0 ? st : closed;
}

int SeqImageNeuronTracer::importSessionFromTempFile(NeuronTracerT& record, int kind, fileT& f, bool removeAfter)
{
    heapT<unsigned char>* h = record.heapOf(kind);
    if (!h)
        return kStatusNotSupported;
    const int st = readFileIntoHeap(f, *h);
    if (removeAfter)
        f.deleteFile();
    return st;
}

int SeqImageNeuronTracer::openNeuronTracerWindows()
{
    if (!bindTracingWindow)
        return kStatusNotSupported;
    const std::int32_t channels = channelCount();
    for (std::int32_t c = 0; c < channels; ++c) {
        if (!findNeuronTracer(currentFrame, c)) {
            NeuronTracerT* r = neuronTracerList.addNew();
            if (!r)
                continue;
            r->frameIndex = currentFrame;
            r->channel = c;
        }
        // A slot emptied by a "no show" that kept another window is filled in place.
        const bool listed = c < neuronTracerWindows.count();
        windowT* existing = listed ? *neuronTracerWindows.at(c) : nullptr;
        windowT* w = bindTracingWindow(*this, existing, currentFrame, c);
        if (listed)
            *neuronTracerWindows.at(c) = w;
        else if (w && neuronTracerWindows.appendCopy(w) != 0 && deleteTracingWindow)
            deleteTracingWindow(w);
    }
    windowsFrame = currentFrame;
    while (neuronTracerWindows.count() > channels) {
        windowT* w = *neuronTracerWindows.at(neuronTracerWindows.count() - 1);
        neuronTracerWindows.removeAt(neuronTracerWindows.count() - 1);
        if (deleteTracingWindow)
            deleteTracingWindow(w);
    }
    return 0;
}

std::int64_t SeqImageNeuronTracer::setCurrentFrame(std::int64_t f, bool notify)
{
    storeWindows();
    const std::int64_t before = currentFrame;
    const std::int64_t result = SeqImageTracker::setCurrentFrame(f, notify);
    if (currentFrame != before && !windowsHidden && neuronTracerWindows.count() > 0) {
        bool any = false;
        for (std::int32_t c = 0; c < channelCount() && !any; ++c)
            any = findNeuronTracer(currentFrame, c) != nullptr;
        if (any)
            openNeuronTracerWindows();
    }
    return result;
}

int SeqImageNeuronTracer::reopenSessionWindows()
{
    for (std::int32_t c = 0; c < channelCount(); ++c)
        if (findNeuronTracer(currentFrame, c))
            return openNeuronTracerWindows();
    return 0;
}

int SeqImageNeuronTracer::openAndDisplay(bool bringForward)
{
    const int st = SeqImageTracker::openAndDisplay(bringForward);
    if (st != 0 || !bindTracingWindow || !hasController() || windowsHidden)
        return st;
    // Windows live on the main thread; a reading thread hands the opening over.
    if (kv::dispatch::isMainThread())
        reopenSessionWindows();
    else
        kv::dispatch::sync([this] { reopenSessionWindows(); });
    return 0;
}

void SeqImageNeuronTracer::close()
{
    storeWindows();
    for (std::int64_t i = neuronTracerWindows.count() - 1; i >= 0; --i)
        if (deleteTracingWindow)
            deleteTracingWindow(*neuronTracerWindows.at(i));
    neuronTracerWindows.clear();
    SeqImageTracker::close();
}

void SeqImageNeuronTracer::syncSessionsAfterFrameChange()
{
    // Once per frame the image moves to: a rendering of the same frame again
    // (an animation's redraws) stores nothing more.
    if (neuronTracerWindows.count() == 0 || windowsFrame == currentFrame || followedFrame == currentFrame ||
        !kv::dispatch::isMainThread())
        return;
    followedFrame = currentFrame;
    storeWindows();
    if (windowsHidden)
        return;
    for (std::int32_t c = 0; c < channelCount(); ++c)
        if (findNeuronTracer(currentFrame, c)) {
            openNeuronTracerWindows();
            return;
        }
}
