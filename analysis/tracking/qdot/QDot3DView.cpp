// The 3-D view of a QDot tracker result: tracks as lit spheres (synaptic
// points as cubes) with time as depth, the current frame as a plane, the
// window's QDot controls, and its track browser (every track with its chunks,
// filtered by the window's check boxes).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/tracking/qdot/QDotTracker.h"
#include "foundation/alert.h"
#include "foundation/cstring.h"
#include "foundation/messageT.h"
#include "image/sequence/SeqImageTracker.h"
#include "platform/canvas.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/status.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

bool spotHasMap(const QDotTrackerT* t) { return t && t->hasSynapseMap(); }

}  // namespace

QDotTracker3D::QDotTracker3D(BioImage* image, QDotTrackerT* owner)
    : BioImageOpenGL(image), tracker(owner), browser(owner, this)
{
    mode = 1000;
    colors.view = this;
    windowFrame = rectT<double>(60, 60, 1100, 700);
}

void QDotTracker3D::restoreViewParams(const std::uint8_t* record, bool nativeByteOrder)
{
    BioImageOpenGL::restoreViewParams(record, nativeByteOrder);
    mode = 1000;
    axesShown = true;
}

void QDotTracker3D::setUpWindowControls()
{
    if (!controls)
        return;
    controls->setText(tagMessage, "");
    const int N = tracker ? tracker->param.fitPoints : 5;
    controls->addPopupItem(tagDMethod, stringf("D(2-%d) w/o D(0)", N - 1), 1000);
    controls->addPopupItem(tagDMethod, stringf("D(2-%d) w/ D(0)", N - 1), 1001);
    controls->addPopupItem(tagDMethod, stringf("D(1-%d) w/o D(0)", N - 1), 200);
    if (tracker)
        controls->selectPopupItem(tagDMethod, int(tracker->param.dMethod));
    controls->setEnabled(tagShowSynapse, spotHasMap(tracker));
    controls->setState(tagShowVerified, verifiedShown ? 1 : 0);
    controls->setState(tagShowUnverified, unverifiedShown ? 1 : 0);
    controls->setState(tagShowImage, showImage ? 1 : 0);
    controls->setState(tagShowSynapse, showSynapseImage ? 1 : 0);
}

int QDotTracker3D::doCommand(int tag)
{
    if (!tracker)
        return BioImageOpenGL::doCommand(tag);
    auto state = [this](int t) { return controls ? controls->state(t) : 0; };
    switch (tag) {
    case tagTextOut:
        if (int st = browser.runTextOutDialog(); st != 0 && st != kStatusCancelled)
            alertForError(st);
        return 1;
    case tagSynapseImage:
        if (tracker->chooseSynapseFile() == 0)
            if (int st = tracker->buildSynapseMap(); st != 0 && st != kStatusCancelled)
                alertForError(st);
        return 1;
    case tagShowVerified:
    case tagShowUnverified:
        verifiedShown = state(tagShowVerified) != 0;
        unverifiedShown = state(tagShowUnverified) != 0;
        showOnlySelected = false;
        tracker->lasso.resize(0, false);
        tracker->analyse();
        return 1;
    case tagUnverify:
        if (browser.activeSpot)
            browser.activeSpot->verified = false;
        tracker->analyse();
        return 1;
    case tagShowImage:
        showImage = state(tagShowImage) != 0;
        redraw();
        if (tracker->image)
            tracker->image->setNeedsDisplayInRect(nullptr);
        return 1;
    case tagShowSynapse:
        showSynapseImage = state(tagShowSynapse) != 0;
        if (tracker->hasSynapseMap()) {
            redraw();
            if (tracker->image)
                tracker->image->setNeedsDisplayInRect(nullptr);
        }
        return 1;
    case tagDMethod: {
        const int m = controls ? controls->selectedPopupItem(tagDMethod) : 0;
        if (m >= 1 && m != tracker->param.dMethod) {
            tracker->param.dMethod = m;
            tracker->analyse();
        }
        return 1;
    }
    case tagRedrawImage:
        if (tracker->image)
            tracker->image->requestRedraw();
        return 1;
    case tagColors:
        if (QDotBrowserT::hooks().colorDialog && QDotBrowserT::hooks().colorDialog(browser, -2) == 0)
            tracker->analyse();
        return 1;
    default: return BioImageOpenGL::doCommand(tag);
    }
}

int QDotTracker3D::message(messageT* m)
{
    if (!m)
        return kStatusNotSupported;
    switch (m->code) {
    case 30065: {
        kv::Value d = kv::Value::dictionary();
        d.set("window", windowNumber(nullptr));
        d.set("parent", windowNumber(image));
        d.set("title", kv::Value(std::string("Qdot3D")));
        m->object = d;
        return 0;
    }
    case 31159:
    case 31156:
        if (reinterpret_cast<BioImage*>(m->param1) == image && image &&
            (m->code == 31159 || (viewFlags & 1)))
            redraw();
        return 0;
    default: return BioImageOpenGL::message(m);
    }
}

void QDotTracker3D::windowOpened()
{
    browser.attach(controls ? controls->outlineView(tagBrowser) : nullptr);
    refreshControls();
}

void QDotTracker3D::windowClosing()
{
    browser.windowBound = false;
    browser.attached = false;
}

bool QDotTracker3D::wantsClose()
{
    if (alertf(nullptr, true, "Traking information is lost.") == kStatusCancelled)
        return false;
    // The result (this view with it) goes once the window has closed.
    auto* seq = tracker ? tracker->image : nullptr;
    if (seq) {
        kv::dispatch::async([seq, alive = seq->liveness()] {
            if (alive.expired())
                return;
            seq->trackerResult.reset();
            seq->requestRedraw();
        });
    }
    return true;
}

bool QDotTracker3D::scrollWheel(int axis, double delta)
{
    if (axis != 0 || !browser.activeSpot)
        return false;
    const segmentT* seg = browser.activeSegment;
    if (!seg) {
        const auto* c = browser.activeSpot->chunks.head;
        seg = c ? &c->value : nullptr;
    }
    if (!seg || seg->points.count() == 0)
        return false;
    const CoordT& q = *seg->points.at(0);
    const double p[3] = {axisX.map(std::trunc(q.x)), axisY.map(std::trunc(q.y)), axisT.map(q.frame)};
    const double f = 1 + 0.1 * delta;
    for (int k = 0; k < 3; ++k)
        centre[k] = float(p[k] + f * (centre[k] - p[k]));
    redraw();
    showCentre();
    return true;
}

// ---- drawing

std::vector<float> QDotTracker3D::sphereMesh(float r, int n)
{
    std::vector<float> v;
    v.reserve(std::size_t(n) * std::size_t(2 * n + 2) * 3);
    auto put = [&](double x, double y, double z) {
        v.push_back(float(x));
        v.push_back(float(y));
        v.push_back(float(z));
    };
    for (int i = 0; i < n; ++i) {
        const double t0 = 2 * kPi * i / n, t1 = 2 * kPi * (i + 1) / n;
        put(0, 0, r);
        for (int j = 1; j <= n; ++j) {
            const double phi = kPi * j / n;
            put(r * std::sin(phi) * std::cos(t0), r * std::sin(phi) * std::sin(t0), r * std::cos(phi));
            put(r * std::sin(phi) * std::cos(t1), r * std::sin(phi) * std::sin(t1), r * std::cos(phi));
        }
        put(0, 0, -r);
    }
    return v;
}

std::vector<float> QDotTracker3D::cubeMesh(float e)
{
    const float h = e / 2;
    // The corners, then two counter-clockwise triangles a face.
    const float c[8][3] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                           {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    std::vector<float> v;
    for (const auto& f : faces)
        for (int k : {f[0], f[1], f[2], f[0], f[2], f[3]})
            v.insert(v.end(), c[k], c[k] + 3);
    return v;
}

BioImageOpenGL::InstanceScene QDotTracker3D::trackScene(const AxisMap& x, const AxisMap& y)
{
    InstanceScene scene;
    if (!tracker || !image)
        return scene;
    const std::int64_t F = std::max<std::int64_t>(1, image->frameCount());
    axisX = Axis{x.first, x.count, x.start, x.extent};
    axisY = Axis{y.first, y.count, y.start, y.extent};
    const double depth = 0;
    axisT = Axis{0, 1, depth - 0.8, 1.6 / double(F)};
    const double s = axisX.divisor == 0 ? 0 : 0.5 * (axisX.extent / double(axisX.divisor));
    scene.sphereRadius = float(1.5 * std::abs(s));
    scene.cubeEdge = float(3 * std::abs(s));
    const rectT<int> fr = image->frameRect();
    const double voxels = std::abs(double(fr.s.x)) * std::abs(double(fr.s.y)) * double(F);
    scene.sphereSteps = voxels < 25000001 ? 9 : 5;
    // The meshes are made once and kept while their size stays.
    static float meshRadius = -1, meshEdge = -1;
    static int meshSteps = 0;
    static std::vector<float> sphere, cube;
    if (meshRadius != scene.sphereRadius || meshSteps != scene.sphereSteps) {
        sphere = sphereMesh(scene.sphereRadius, scene.sphereSteps);
        meshRadius = scene.sphereRadius;
        meshSteps = scene.sphereSteps;
    }
    if (meshEdge != scene.cubeEdge) {
        cube = cubeMesh(scene.cubeEdge);
        meshEdge = scene.cubeEdge;
    }
    scene.sphere = sphere;
    scene.cube = cube;
    std::int64_t k = 0;
    for (auto* n = tracker->spots.head; n; n = n->next, ++k) {
        spotT& spot = n->value;
        bool shown = spot.verified ? (showOnlySelected || verifiedShown) : unverifiedShown;
        if (showOnlySelected && &spot != browser.activeSpot)
            shown = false;
        if (!shown)
            continue;
        const QDTMaterial m = colors.materialOf(&spot == tracker->garbageSpot ? -1 : k);
        for (auto* c = spot.chunks.head; c; c = c->next) {
            InstanceScene::Batch group;
            std::memcpy(group.material, &m, sizeof m);
            group.material[12] = &c->value == browser.activeSegment ? 0.5f
                                 : &spot == browser.activeSpot  ? 3.0f
                                                                 : 100.0f;
            for (std::int64_t i = 0; i < c->value.points.count(); ++i) {
                const CoordT& q = *c->value.points.at(i);
                const float px = float(axisX.map(std::round(double(q.x) + 0.5)));
                const float py = float(axisY.map(std::round(double(q.y) + 0.5)));
                const float pt = float(axisT.map(q.frame));
                if (q.locationClass & qdotClassSynaptic) {
                    InstanceScene::Batch cubeGroup;
                    std::memcpy(cubeGroup.material, group.material, sizeof group.material);
                    cubeGroup.cube = true;
                    cubeGroup.centres = {px, py, pt};
                    scene.batches.push_back(std::move(cubeGroup));
                } else {
                    group.centres.insert(group.centres.end(), {px, py, pt});
                }
            }
            if (!group.centres.empty())
                scene.batches.push_back(std::move(group));
        }
    }
    scene.drawAxes = axesShown;
    const float ox = float(axisX.offset), oy = float(axisY.offset);
    const float t0 = float(axisT.map(0)), t1 = float(axisT.map(double(F)));
    const float ax[4][3] = {{ox, oy, t0}, {ox + float(axisX.extent), oy, t0}, {ox, oy + float(axisY.extent), t0},
                            {ox, oy, t1}};
    std::memcpy(scene.axes, ax, sizeof ax);
    return scene;
}

int QDotTracker3D::drawExtraContent()
{
    if (mode != 1000 || !image)
        return kStatusError;
    const InstanceScene scene = trackScene(passMapping.x, passMapping.y);
    if (showImage) {
        const rectT<int> fr = image->frameRect();
        drawImagePlaneTexture(*image, {fr.o.x, fr.s.x}, {fr.o.y, fr.s.y}, 0, axisT.map(double(image->currentFrame)));
    }
    // The synapse map below the start of the time axis.
    if (showSynapseImage && tracker && tracker->hasSynapseMap() && tracker->synapseImage) {
        BioImage& map = *tracker->synapseImage;
        const rectT<int> fr = map.frameRect();
        drawImagePlaneTexture(map, {fr.o.x, fr.s.x}, {fr.o.y, fr.s.y}, 0, axisT.map(-10));
    }
    auto& draw = windowHost().drawInstances;
    return draw ? draw(*this, scene) : kStatusNotSupported;
}

// ---- the track browser of the window

bool QDotTracker3D::Browser3D::itemText(std::uint64_t id, int column, std::string& text)
{
    const LinkerID* r = row(id);
    if (!r || !r->spot || !tracker)
        return false;
    const bool isGarbage = r->spot == tracker->garbageSpot;
    switch (column) {
    case colNumber:
        if (!r->segment)
            text = isGarbage ? std::string("garbage") : stringf("%d", int(r->spotIndex) + 1);
        else if (r->point)
            text = stringf("%d", int(r->point->frame));
        else
            text = r->segment->points.count() > 0 ? stringf("%d", int(r->segmentIndex) + 1) : std::string();
        return true;
    case colD:
        if (isGarbage)
            text.clear();
        else
            text = stringf("%.5f", double(r->segment ? r->segment->D : r->spot->D));
        return true;
    case colLocation: {
        text.clear();
        if (!tracker->hasSynapseMap())
            return true;
        const double syn = r->segment ? r->segment->synapticCount : r->spot->synapticCount;
        const double n = r->segment ? double(r->segment->points.count()) : double(r->points);
        text = stringf("%.1f", n > 0 ? 100 * syn / n : 0.0);
        return true;
    }
    case colColor: text.clear(); return true;
    default: return QDotBrowserT::itemText(id, column, text);
    }
}

double QDotTracker3D::Browser3D::compareItems(std::uint64_t a, std::uint64_t b, int property)
{
    const LinkerID* A = row(a);
    const LinkerID* B = row(b);
    if (!A || !B || !tracker)
        return 0;
    if (A->spot == tracker->garbageSpot)
        return 1;
    if (B->spot == tracker->garbageSpot)
        return -1;
    if (property == colLocation) {
        if (!tracker->hasSynapseMap())
            return double(A->spotIndex) - double(B->spotIndex);
        auto fraction = [](const LinkerID* r) {
            const double syn = r->segment ? r->segment->synapticCount : r->spot->synapticCount;
            const double n = r->segment ? double(r->segment->points.count()) : double(r->points);
            return n > 0 ? syn / n : 0.0;
        };
        return fraction(A) - fraction(B);
    }
    return QDotBrowserT::compareItems(a, b, property);
}

bool QDotTracker3D::Browser3D::drawItemCell(int mode, std::uint64_t id, int property, kv::Canvas* canvas,
                                           const rectT<double>& frame)
{
    if (property != colColor)
        return false;
    const LinkerID* r = row(id);
    if (!r || !r->spot || r->point)
        return mode == 1 ? false : false;
    if (mode == 1)
        return true;
    if (!canvas || !tracker)
        return true;
    const double cx = frame.o.x + frame.s.x / 2, cy = frame.o.y + frame.s.y / 2;
    if (!r->segment) {
        const auto c = view->colors.colorOf(r->spot == tracker->garbageSpot ? -1 : r->spotIndex);
        canvas->setFillColor(kv::Color::rgb(c[0] / 65535.0, c[1] / 65535.0, c[2] / 65535.0));
        kv::CanvasPath dot;
        dot.addEllipse(kv::CanvasRect{cx - 4.5, cy - 4.5, 9, 9});
        canvas->fillPath(dot);
    }
    const bool marked = !r->segment || r->segment->overlap;
    if (r->spot->verified && r->spot->multiplePerFrame && marked) {
        const double left = std::min(frame.o.x, frame.o.x + frame.s.x), top = std::min(frame.o.y, frame.o.y + frame.s.y);
        const double bottom = top + std::abs(frame.s.y);
        kv::CanvasPath tri;
        tri.moveTo(left + 2, top + 3);
        tri.lineTo(left + 7, cy);
        tri.lineTo(left + 2, bottom - 3);
        tri.closeSubpath();
        canvas->setFillColor(kv::Color::rgb(1, 0, 0));
        canvas->fillPath(tri);
    }
    return true;
}

void QDotTracker3D::Browser3D::selectionChanged()
{
    QDotBrowserT::selectionChanged();
    const bool any = !selectedIDs().empty();
    if (any) {
        if (attached)
            view->redraw();
        if (activeSpot && view->controls)
            view->controls->setEnabled(tagUnverify, activeSpot->verified);
    } else if (!activeSpot && view->controls) {
        view->controls->setEnabled(tagUnverify, false);
    }
    if (tracker && tracker->image)
        tracker->image->setNeedsDisplayInRect(nullptr);
}

void QDotTracker3D::Browser3D::itemDoubleClicked(std::uint64_t id)
{
    const LinkerID* r = row(id);
    if (!r)
        return;
    if (r->spot == activeSpot && r->segment == activeSegment) {
        clearActive();
        view->redraw();
        selectItems({id}, 3);
    } else {
        selectItems({id}, 1);
    }
    QDotBrowserT::itemDoubleClicked(id);
}

bool QDotTracker3D::Browser3D::deleteSelection()
{
    const std::vector<std::uint64_t> ids = selectedIDs();
    if (ids.empty() || discardItems(ids) != 0)
        return false;
    activeSpot = nullptr;
    activeSegment = nullptr;
    activePoint = nullptr;
    selectItems({}, 1);
    return true;
}

int QDotTracker3D::Browser3D::attach(OutlineViewHost* outlineView)
{
    attached = true;
    if (windowBound)
        return 0;
    if (view->controls)
        view->controls->showParamBox(true);
    if (!outlineView)
        return kStatusError;
    if (int st = attachToOutlineView(outlineView))
        return st;
    windowBound = true;
    view->setUpWindowControls();
    clearActive();
    if (tracker)
        tracker->analyse();
    return 0;
}

int QDotTracker3D::Browser3D::rebuild()
{
    if (!outline() || !root() || !tracker)
        return kStatusError;
    attached = true;
    root()->setChildren({});
    const bool showVerified = view->showOnlySelected || view->verifiedShown;
    const bool showUnverified = view->unverifiedShown;
    std::string overlaps;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;
    std::uint64_t spotRow = 0, chunkRow = 0;
    bool listed = false, chunkOpen = false;
    for (std::int64_t i = 0; i < items.count(); ++i) {
        const LinkerID& q = *items.at(i);
        const std::uint64_t id = std::uint64_t(i + 1);
        if (!q.segment) {
            spotT& s = *q.spot;
            listed = s.verified ? showVerified : showUnverified;
            if (view->showOnlySelected && &s != activeSpot)
                listed = false;
            chunkOpen = false;
            if (!listed)
                continue;
            spotRow = id;
            rows.push_back({id, 0});
            if (s.verified && s.multiplePerFrame) {
                overlaps += (overlaps.empty() ? "" : ",") + std::to_string(q.spotIndex + 1);
                // A chunk is marked when one of its frames occurs twice in the track.
                std::vector<std::int32_t> frames;
                for (std::int64_t k = 0; k < s.points.count(); ++k)
                    frames.push_back(s.points.at(k)->frame);
                std::sort(frames.begin(), frames.end());
                auto twice = [&](std::int32_t f) {
                    auto lo = std::lower_bound(frames.begin(), frames.end(), f);
                    return lo != frames.end() && lo + 1 != frames.end() && *(lo + 1) == f;
                };
                for (auto* c = s.chunks.head; c; c = c->next) {
                    bool mark = false;
                    for (std::int64_t k = 0; k < c->value.points.count() && !mark; ++k)
                        mark = twice(c->value.points.at(k)->frame);
                    c->value.overlap = mark;
                }
            }
        } else if (!q.point) {
            chunkRow = id;
            chunkOpen = listed && q.spot->expanded && q.segment->expanded;
            if (listed && q.spot->expanded)
                rows.push_back({id, spotRow});
        } else if (chunkOpen) {
            rows.push_back({id, chunkRow});
        }
    }
    addRows(rows);
    if (!activeSpot && view->controls)
        view->controls->setEnabled(tagUnverify, false);
    if (view->viewFlags & 1)
        view->redraw();
    if (!overlaps.empty()) {
        kv::host::beep();
        messageLine = "Z pos overlaps in " + overlaps;
    } else {
        messageLine.clear();
    }
    if (view->controls)
        view->controls->setText(tagMessage, messageLine);
    finishRebuild();
    return 0;
}
