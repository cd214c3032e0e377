// The synapse analysis of a QDot tracker result: the synapse map painted from
// a chosen image (synapse, band, extrasynaptic, unknown), and the drawer
// window's model side with its segment browser of the verified tracks'
// stretches.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis/tracking/qdot/QDotEngine.h"
#include "analysis/tracking/qdot/QDotTracker.h"
#include "containers/matAllocate.h"
#include "containers/refsT.h"
#include "element/KELVFileOpenPanel.h"
#include "foundation/alert.h"
#include "foundation/cstring.h"
#include "image/document/BioImage.h"
#include "image/sequence/SeqImageTracker.h"
#include "platform/host.h"
#include "platform/status.h"

// ---- the synapse map

std::function<int(PacketLocation&, std::unique_ptr<BioImage>&)>& QDotTrackerT::synapseOpener()
{
    static std::function<int(PacketLocation&, std::unique_ptr<BioImage>&)> opener;
    return opener;
}

int QDotTrackerT::chooseSynapseFile()
{
    refsT<PacketLocation> chosen;
    const int st = runFileOpenPanel(chosen, true);
    if (st != 0)
        return st;
    if (chosen.count() < 1 || !chosen.at(0))
        return kStatusCancelled;
    synapseFile = *chosen.at(0);
    return 0;
}

int QDotTrackerT::readFrameAsIntMatrix(BioImage& im, std::vector<int>& mask, std::int32_t& w, std::int32_t& h,
                                       std::int64_t frame, int channel)
{
    const vec2<std::int32_t> size = qdotFrameSize(im, 0);
    w = std::abs(size.x);
    h = std::abs(size.y);
    const std::size_t n = std::size_t(w) * std::size_t(h);
    mask.assign(n, 0);
    if (n == 0)
        return 0;
    const void* px = im.correctedFramePixels(frame, channel, 0, 0, 0, false, nullptr);
    if (!px)
        return kStatusError;
    auto copy = [&](auto* p) {
        for (std::size_t i = 0; i < n; ++i)
            mask[i] = int(p[i]);  // floats toward zero
    };
    switch (im.pixelType_()) {
    case 1: copy(static_cast<const std::uint8_t*>(px)); break;
    case 2:
    case 4:
    case 5: copy(static_cast<const std::uint16_t*>(px)); break;
    case 3: copy(static_cast<const std::int16_t*>(px)); break;
    case 6: copy(static_cast<const float*>(px)); break;
    case 7: copy(static_cast<const std::int8_t*>(px)); break;
    case 8: copy(static_cast<const std::int32_t*>(px)); break;
    default: break;  // no conversion: the mask stays clear
    }
    return 0;
}

void QDotTrackerT::paintSynapseMap(const int* mask, std::int32_t mw, std::int32_t mh, bool invert)
{
    const vec2<std::int32_t> size = image ? qdotFrameSize(*image, 0) : vec2<std::int32_t>{0, 0};
    const std::int32_t W = std::abs(size.x), H = std::abs(size.y);
    if (allocateMatrix(synapseMap, W, H, false) != 0)
        return;
    const QdotTrackerParamT::SynCol& sc = param.synCol;
    unsigned char* map = synapseMap.data();
    if (!map)
        return;
    const std::int32_t R = param.synapticDistance;
    const int band = param.synapseMode == 0   ? sc.bandValueAsSynaptic
                     : param.synapseMode == 1 ? sc.bandValueAsExtra
                                              : sc.bandValueAsPeri;
    auto inside = [&](std::int32_t x, std::int32_t y) {
        return mask && x >= 0 && y >= 0 && x < mw && y < mh && ((mask[std::size_t(y) * std::size_t(mw) + std::size_t(x)] != 0) != invert);
    };
    auto nearInside = [&](std::int32_t x, std::int32_t y) {
        for (std::int32_t dy = -R; dy <= R; ++dy) {
            const std::int32_t rest = R - std::abs(dy);
            for (std::int32_t dx = -rest; dx <= rest; ++dx)
                if ((dx != 0 || dy != 0) && inside(x + dx, y + dy))
                    return true;
        }
        return false;
    };
    for (std::int32_t y = 0; y < H; ++y) {
        unsigned char* row = map + std::int64_t(y) * synapseMap.strideX_;
        for (std::int32_t x = 0; x < W; ++x) {
            const bool inMask = x < mw && y < mh;
            std::uint8_t v = std::uint8_t(sc.unknownValue);
            if (inside(x, y))
                v = std::uint8_t(sc.synapticValue);
            else if (R > 0 && nearInside(x, y))
                v = std::uint8_t(band);
            else if (inMask)
                v = std::uint8_t(sc.extrasynapticValue);
            row[x] = v;
        }
    }
    // The picture of the map for the 3-D view.
    auto picture = std::make_unique<BioImage>(1);
    if (picture->setupFormat({1, 1}, kPixelU8, W, H, 1, 1, 1) == 0) {
        if (auto* px = static_cast<unsigned char*>(picture->frameData(0, 0, 0, 0)))
            for (std::int32_t y = 0; y < H; ++y)
                std::copy(map + std::int64_t(y) * synapseMap.strideX_, map + std::int64_t(y) * synapseMap.strideX_ + W,
                          px + std::int64_t(y) * W);
        picture->setLutIndex(sc.lutIndex, sc.lutIndex);
        picture->needsRender = 1;
        synapseImage = std::move(picture);
    }
}

int QDotTrackerT::buildSynapseMap()
{
    std::vector<int> mask;
    std::int32_t mw = 0, mh = 0;
    if (!synapseOpener())
        return kStatusNotSupported;
    std::unique_ptr<BioImage> source;
    if (int st = synapseOpener()(synapseFile, source))
        return st;
    if (source) {
        if (int st = readFrameAsIntMatrix(*source, mask, mw, mh, 0, 0))
            return st;
        source.reset();
    }
    drawer.open();
    paintSynapseMap(mask.empty() ? nullptr : mask.data(), mw, mh, drawer.invertChecked());
    analyse();
    if (view3D && view3D->controls)
        view3D->controls->setEnabled(QDotTracker3D::tagShowSynapse, true);
    if (view3D)
        view3D->redraw();
    return 0;
}

void QDotTrackerT::closeSynapseAnalysis()
{
    synapseMap = matTb<unsigned char>();
    synapseImage.reset();
    if (view3D && view3D->controls)
        view3D->controls->setEnabled(QDotTracker3D::tagShowSynapse, false);
    analyse();
    if (drawer.hasWindow() && DrawerT::hooks().closeWindow)
        DrawerT::hooks().closeWindow(drawer);
    drawer.windowShown = false;
}

// ---- the drawer

QDotTrackerT::DrawerT::Hooks& QDotTrackerT::DrawerT::hooks()
{
    static Hooks h;
    return h;
}

QDotTrackerT::DrawerT::~DrawerT()
{
    if (windowShown && hooks().closeWindow)
        hooks().closeWindow(*this);
}

int QDotTrackerT::DrawerT::open()
{
    if (windowShown) {
        // A window hidden by its close box comes back.
        if (kv::host::Window* w = window(); w && !w->isVisible())
            w->show();
        return 0;
    }
    if (!hooks().makeWindow)
        return kStatusNotSupported;
    const int st = hooks().makeWindow(*this);
    windowShown = st == 0;
    return st;
}

bool QDotTrackerT::DrawerT::invertChecked() { return windowShown ? isItemChecked(tagInvert) : invert; }

double QDotTrackerT::DrawerT::msdTickStep(double S, int* decimals)
{
    if (!(S > 0)) {
        if (decimals)
            *decimals = 0;
        return 0;
    }
    double step = std::pow(10.0, std::floor(std::log10(S)));
    if (S <= step)
        step /= 5;
    else if (5 * step <= S)
        step *= 2;
    else
        step /= 2;
    if (decimals)
        *decimals = std::log10(step) < 0 ? int(std::ceil(-std::log10(step) - 1e-9)) : 0;
    return step;
}

void QDotTrackerT::DrawerT::requestClose()
{
    if (kv::host::Window* w = window())
        w->orderOut();
}

void QDotTrackerT::DrawerT::clearPlots()
{
    if (hooks().updatePlots)
        hooks().updatePlots(*this, nullptr, nullptr);
    plottedSpot = nullptr;
    plottedSegment = nullptr;
}

bool QDotTrackerT::DrawerT::doCommand(long tag)
{
    if (!tracker)
        return false;
    auto enable = [this](long t, bool on) {
        if (hooks().setEnabled)
            hooks().setEnabled(*this, t, on);
    };
    QdotTrackerParamT& p = tracker->param;
    switch (tag) {
    case tagSpotNumbers:
    case tagShowImage:
    case tagOverlaySynapse:
        if (tracker->image)
            tracker->image->setNeedsDisplayInRect(nullptr);
        return true;
    case tagClose: tracker->closeSynapseAnalysis(); return true;
    case tagInvert:
    case tagRebuild: tracker->buildSynapseMap(); return true;
    case tagDistance: {
        const auto v = std::int32_t(std::lround(itemDoubleValue(tagDistance)));
        if (v != p.synapticDistance) {
            p.synapticDistance = std::clamp(v, 0, 100);
            enable(tagRebuild, true);
        }
        return true;
    }
    case tagFraction: {
        const auto v = std::int32_t(std::lround(itemDoubleValue(tagFraction)));
        if (v != p.permissibleFraction) {
            p.permissibleFraction = std::clamp(v, 0, 100);
            enable(tagRebuild, true);
        }
        return true;
    }
    case tagMode: {
        const int m = (hooks().selectedCell ? hooks().selectedCell(*this, tagMode) : 0) - 1;
        if (m >= 0 && m <= 2 && m != p.synapseMode) {
            p.synapseMode = m;
            tracker->buildSynapseMap();
        }
        return true;
    }
    case tagTextOut:
        if (int st = browser.runTextOutDialog(); st != 0 && st != kStatusCancelled)
            alertForError(st);
        return true;
    case tagColors:
        if (hooks().synapseColorDialog && hooks().synapseColorDialog(*this) == 0)
            tracker->buildSynapseMap();
        return true;
    default: return false;
    }
}

// ---- the segment browser

bool QDotTrackerT::DrawerT::Browser::itemText(std::uint64_t id, int column, std::string& text)
{
    const LinkerID* r = row(id);
    if (!r || !r->spot)
        return false;
    auto location = [](std::int32_t c) {
        return c == 4 ? "sn" : c == 2 ? "pr" : c == 1 ? "ex" : "nd";
    };
    switch (column) {
    case colNumber:
        if (!r->segment)
            text = stringf("%d", int(r->spotIndex) + 1);
        else if (r->point)
            text = stringf("%d", int(r->point->frame));
        else
            text = r->segment->points.count() > 0 ? stringf("%d", int(r->segmentIndex) + 1) : std::string();
        return true;
    case colD: text = stringf("%.5f", double(r->segment ? r->segment->D : r->spot->D)); return true;
    case colLocation: text = r->segment ? std::string(location(r->segment->locationClass)) : std::string(" "); return true;
    case colFit:
        text.clear();
        if (r->segment && r->segment->points.count() > 0)
            text = r->segment->fit.ratio > 0
                       ? stringf("%.5f, %.5f", double(r->segment->fit.L), double(r->segment->fit.Dmac))
                       : std::string("-");
        return true;
    default: return QDotBrowserT::itemText(id, column, text);
    }
}

double QDotTrackerT::DrawerT::Browser::compareItems(std::uint64_t a, std::uint64_t b, int property)
{
    const LinkerID* A = row(a);
    const LinkerID* B = row(b);
    if (!A || !B)
        return 0;
    if (property == colLocation)
        return double(A->spotIndex) - double(B->spotIndex);
    return QDotBrowserT::compareItems(a, b, property);
}

void QDotTrackerT::DrawerT::Browser::selectionChanged()
{
    QDotBrowserT::selectionChanged();
    const std::vector<std::uint64_t> ids = selectedIDs();
    auto redrawBoth = [this] {
        if (!tracker)
            return;
        if (tracker->image)
            tracker->image->setNeedsDisplayInRect(nullptr);
        if (tracker->view3D)
            tracker->view3D->redraw();
    };
    if (!ids.empty()) {
        if (!selectionFollows)
            return;
        const LinkerID* r = row(ids.back());
        if (!r || (r->spot == drawer->plottedSpot && r->segment == drawer->plottedSegment))
            return;
        if (DrawerT::hooks().updatePlots)
            DrawerT::hooks().updatePlots(*drawer, r->spot, r->segment);
        drawer->plottedSpot = r->spot;
        drawer->plottedSegment = r->segment;
        redrawBoth();
        return;
    }
    if (selectionFollows && selectedIDs().empty())
        drawer->clearPlots();
    redrawBoth();
}
