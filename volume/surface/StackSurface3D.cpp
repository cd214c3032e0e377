#include "volume/surface/StackSurface3D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "containers/matrix4x4.h"
#include "foundation/Pref.h"
#include "foundation/cstring.h"
#include "foundation/log.h"
#include "foundation/messageT.h"
#include "image/display/DisplayRangeRecord.h"
#include "image/sequence/SeqImage.h"
#include "image/tools/ResultImage.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "volume/surface/StackSurfaceT.h"

namespace {

constexpr unsigned keepSelection = kv::host::ModCommand | kv::host::ModShift;

std::array<float, 3> lightened(const std::array<float, 3>& c)
{
    return {(c[0] + 5) / 6, (c[1] + 5) / 6, (c[2] + 5) / 6};
}

std::array<float, 4> apply(const float m[16], float x, float y, float z, float w)
{
    std::array<float, 4> r{};
    for (int i = 0; i < 4; ++i)
        r[std::size_t(i)] = m[i] * x + m[4 + i] * y + m[8 + i] * z + m[12 + i] * w;
    return r;
}

void normalise(std::array<float, 3>& v)
{
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0)
        v = {v[0] / l, v[1] / l, v[2] / l};
}

int channelOfKeyPath(const std::string& keyPath)
{
    for (int n = 1; n <= 4; ++n)
        if (keyPath.find("ch" + std::to_string(n)) != std::string::npos)
            return n;
    return 0;
}

} // namespace

std::string StackSurface3D::pasteboardTypeName()
{
    return applicationIdentifier() + ".StackSurface3D";
}

bool StackSurface3D::shownByCommand(std::int64_t code) const
{
    if (openingCommand != 0)
        return code == openingCommand;
    const bool zAxis = image() && image()->planeCount >= 2;
    return code == (zAxis ? 31146 : 31144);
}

StackSurface3D::StackSurface3D(SeqImage* image, const kv::Value* archived)
    : Display3DstructSkelton(image, archived, "stackSurface3D", "StackSurface3DPref")
{
    for (auto& f : calcDone)
        f = false;
    for (int c = 0; c < 4; ++c)
        chanParam(c);
    kv::Value d = kv::Value::dictionary();
    d.set("fastIllumination", kv::Value(false));
    d.set("highlightSelected", kv::Value(true));
    d.set("illuminate", kv::Value(true));
    d.set("singleColor", kv::Value(true));
    d.set("transparencyDistanceaware", kv::Value(true));
    param = addMissingKeys(param, d);
    if (!uiParam.isDictionary())
        uiParam = kv::Value::dictionary();
    for (const char* k : {"hideF2items", "hideF3items", "hideF4items"})
        uiParam.set(k, kv::Value(true));
    noRecalcOnMouseDrag = true;
    // A camera still where every new 3-D window puts it looks at the grid
    // from 2.5 of its lengths once the grid is known.
    placeEyeOnFirstResult = UIeye() == Vec3{0, 0, 5000} && UIcenter() == Vec3{0, 0, 0};
    chanN = image ? std::max(1, int(image->wavelengthCount)) : 1;
}

StackSurface3D::~StackSurface3D()
{
    setDisposing(true);
    abortCalcSync();
    std::lock_guard lk(pixelMaskLock);
    setParticleMaskBitmap3D(nullptr);
}

kv::Value& StackSurface3D::chanParam(int c)
{
    const std::string key = "ch" + std::to_string(c + 1);
    if (!param.isDictionary())
        param = kv::Value::dictionary();
    if (!param.get(key).isDictionary()) {
        kv::Value d = kv::Value::dictionary();
        d.set("show", kv::Value(true));
        d.set("thres", kv::Value(optimalThres(c)));
        d.set("adaptiveThres", kv::Value(true));
        d.set("adaptiveThresBlockSize", kv::Value(11));
        d.set("dilate", kv::Value(false));
        d.set("erode", kv::Value(false));
        d.set("watershed", kv::Value(1));
        d.set("watershed_h_maxima", kv::Value(2));
        d.set("merge", kv::Value(false));
        d.set("thres_for_merge", kv::Value(200));
        d.set("particleNlimitSw", kv::Value(true));
        d.set("particleNlimit", kv::Value(100));
        d.set("particlePixelNthres", kv::Value(20));
        d.set("transparency", kv::Value(1));
        param.set(key, d);
    }
    return param.entryRef(key);
}

ChannelResultRef StackSurface3D::resultChan(int c) const
{
    std::lock_guard lk(resultsLock);
    auto it = resultDic.channels.find(channelResultKey(c));
    return it == resultDic.channels.end() ? nullptr : it->second;
}

double StackSurface3D::optimalThres(int c)
{
    DisplayRangeRecord* r = image() ? image()->displayRangeRecord(c) : nullptr;
    return r ? r->dispMin : 0;
}

float StackSurface3D::worldToUIRatio() const
{
    std::lock_guard lk(resultsLock);
    return float(std::max({result.dimUm.x, result.dimUm.y, result.dimUm.z}));
}

void StackSurface3D::updateUIParts()
{
    if (!uiParam.isDictionary())
        uiParam = kv::Value::dictionary();
    uiParam.set("hideF2items", kv::Value(chanN < 2));
    uiParam.set("hideF3items", kv::Value(chanN < 3));
    uiParam.set("hideF4items", kv::Value(chanN < 4));
}

void StackSurface3D::updateWithRecalc()
{
    updateUIParts();
    for (auto& f : calcDone)
        f = false;
    Display3DstructSkelton::updateWithRecalc();
}

void StackSurface3D::switchChanged(const std::string& key)
{
    if (key == "illuminate" || key == "fastIllumination")
        updateWithRecalc();
    else
        Display3DstructSkelton::switchChanged(key);
}

void StackSurface3D::updateWithoutRecalc()
{
    updateUIParts();
    Display3DstructSkelton::updateWithoutRecalc();
}

void StackSurface3D::prepareCalc()
{
    Display3DstructSkelton::prepareCalc();
    panelN = chanN;
}

bool StackSurface3D::abortCalcSync()
{
    if (!drawLock.try_lock()) {
        abortDrawFlag = true;
        drawLock.lock();
        abortDrawFlag = false;
    }
    drawLock.unlock();
    return Display3DSkelton::abortCalcSync();
}

int StackSurface3D::message(messageT* m)
{
    if (m && m->code == 31159) {
        // Redisplays of the image recalculate nothing here; the plane of the
        // image, when shown, follows the shown slice or frame.
        if (param.get("showImage").boolValue() && image() &&
            m->param1 == std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(image()))))
            updateWithoutRecalc();
        return 0;
    }
    if (m && m->code == 31094) {
        updateWithoutRecalc();
        return 0;
    }
    return Display3DstructSkelton::message(m);
}

double StackSurface3D::action(const std::string& key, double value)
{
    if (key == "bin") {
        const int b = std::max(1, int(value));
        setParam("bin", kv::Value(b));
        updateWithRecalc();
        return b;
    }
    return Display3DstructSkelton::action(key, value);
}

void StackSurface3D::referenceBrain()
{
    Display3DstructSkelton::referenceBrain();
    onlyRecalcRegionMask = true;
    updateWithRecalc();
}

void StackSurface3D::regionMaskChanged()
{
    onlyRecalcRegionMask = true;
    Display3DstructSkelton::regionMaskChanged();
}

StackSurface3D::ChanEffect StackSurface3D::chanAction(const std::string& keyPath, const kv::Value& value,
                                                      bool dispMinButton)
{
    const int n = channelOfKeyPath(keyPath);
    if (n == 0)
        return ChanEffect::nothing;
    const int c = n - 1;
    const std::size_t dot = keyPath.rfind('.');
    const std::string k = dot == std::string::npos ? keyPath : keyPath.substr(dot + 1);
    kv::Value& ch = chanParam(c);
    auto recalc = [&] {
        doneFlag(c) = false;
        Display3DstructSkelton::updateWithRecalc();
        return ChanEffect::recalc;
    };
    auto redraw = [&] {
        updateWithoutRecalc();
        return ChanEffect::redraw;
    };
    auto redrawAndLists = [&] {
        updateWithoutRecalc();
        updateOutlineViews();
        return ChanEffect::redrawAndLists;
    };
    if (dispMinButton) {
        ch.set("thres", kv::Value(optimalThres(c)));
        return recalc();
    }
    if (!k.empty())
        ch.set(k, value);
    const ChannelResultRef entry = resultChan(c);
    kv::Value used;
    std::size_t particles = 0;
    {
        std::lock_guard lk(resultsLock);
        if (entry) {
            used = entry->chanParam;
            particles = entry->particles.size();
        }
    }
    auto dbl = [](const kv::Value& d, const std::string& key) {
        const kv::Value* v = d.find(key);
        return v ? v->doubleValue() : 0.0;
    };
    if (k == "show") {
        if (!value.boolValue())
            return redrawAndLists();
        return entry ? redraw() : recalc();
    }
    if (!ch.get("show").boolValue())
        return redraw();
    if (k == "transparency")
        return redraw();
    if (k == "adaptiveThres" || k == "dilate" || k == "erode" || k == "merge")
        return recalc();
    if (k == "thres" || k == "adaptiveThresBlockSize" || k == "thres_for_merge")
        return dbl(ch, k) == dbl(used, k) ? ChanEffect::nothing : recalc();
    if (k == "watershed" || k == "watershed_h_maxima" || k == "particlePixelNthres")
        return intForKeyOrDefault(ch, k, 0) == intForKeyOrDefault(used, k, 0) ? ChanEffect::nothing : recalc();
    if (k == "particleNlimitSw")
        return value.boolValue() ? ChanEffect::nothing : recalc();
    if (k == "particleNlimit")
        return std::int64_t(particles) >= value.intValue() ? redrawAndLists() : recalc();
    return ChanEffect::nothing;
}

// ---------------------------------------------------------------- calculation

void StackSurface3D::calc_mainbody()
{
    SeqImage* im = image();
    if (!im) {
        finishCalc();
        return;
    }
    // Everything the task reads of the window is taken now, on the main thread.
    auto src = std::make_shared<StackSurfaceSource>();
    src->image = im;
    src->param = param.deepCopy();
    src->referenceBrainIndice = referenceBrainIndice;
    src->regionCodeAt = regionCodeAt;
    std::weak_ptr<int> windowAlive = liveness_;
    src->showResultImage = [im, windowAlive](std::unique_ptr<BioImage> result, const std::string& title) {
        BioImage* raw = result.release();
        kv::dispatch::async([raw, title, im, windowAlive] {
            // The size of its pixels at its zoom (at least 100 %), beside the
            // analysed image while this window (and so its image) is open.
            const double f = std::max(1.0, raw->zoomPercent / 100.0);
            const rectT<int> r = raw->subRect(0);
            const rectT<double> at(120, 120, std::abs(r.s.x) * f, std::abs(r.s.y) * f);
            ::showResultImage(std::unique_ptr<BioImage>(raw), title, &at, windowAlive.lock() ? im : nullptr);
        });
    };
    const bool brain = param.get("referenceBrain").boolValue();
    const rectT<int> region = imgR;
    const std::int64_t zFrom = imgZfrom, zTo = imgZto + 1;
    const int channels = chanN;
    const int pixelType = im->imagePixelType_;
    std::weak_ptr<int> alive = liveness_;
    kv::dispatch::globalAsync([this, src, brain, region, zFrom, zTo, channels, pixelType, alive] {
        std::unique_lock calc(calcLock);
        StackSurfaceResultDic fresh;
        StacuSurfaceResultRec rec;
        {
            std::lock_guard lk(resultsLock);
            fresh = resultDic;  // the entries are shared: channels not analysed keep theirs
            rec = result;
        }
        std::mutex channelLock;
        auto progressValues = std::make_shared<std::vector<double>>(std::size_t(channels), 0.0);
        auto started = std::make_shared<std::atomic<int>>(0);
        auto channelTask = [&](int c, bool whole, StackSurfaceChannels& target) {
            if (calcDoneOf(c) || !src->param.get("ch" + std::to_string(c + 1)).get("show").boolValue())
                return;
            ++*started;
            // The instance of the image's pixel type; other types are not analysed.
            if (pixelType < 1 || pixelType > 8)
                return;
            ++analysesRun;
            auto progress = [this, c, alive, progressValues, started](double f) {
                kv::dispatch::async([this, c, f, alive, progressValues, started] {
                    if (!alive.lock() || disposing())
                        return;
                    (*progressValues)[std::size_t(c)] = f;
                    double s = 0;
                    for (double v : *progressValues)
                        s += v;
                    showProgress(true, s / std::max(1, started->load()));
                });
            };
            auto run = [&](auto pixel) {
                using T = decltype(pixel);
                StackSurfaceT<T> a(*src, region, c, zFrom, zTo, actuallyHiRes, whole, &abortBackgroundCalcFlag,
                                   progress);
                if (a.status == 257)
                    return;  // cancelled: the channel keeps its previous result
                std::lock_guard lk(channelLock);
                target[channelResultKey(c)] = a.resultDic;
                rec = a.result;
            };
            switch (pixelType) {
            case 1: run((unsigned char)0); break;
            case 2:
            case 4:
            case 5: run((unsigned short)0); break;  // 12- and 14-bit data as stored
            case 3: run(short(0)); break;
            case 6: run(0.0f); break;
            case 7: run((signed char)0); break;
            case 8: run(0); break;
            }
        };
        kv::dispatch::parallelFor(std::size_t(channels), [&](std::size_t c) {
            channelTask(int(c), !brain, fresh.channels);
        });
        if (brain) {
            std::lock_guard lk(resultsLock);
            if (onlyRecalcRegionMask && resultDic.wholeStructure) {
                fresh.wholeStructure = resultDic.wholeStructure;
            } else if (onlyRecalcRegionMask && resultDic.channels.count(channelResultKey(0))) {
                fresh.wholeStructure = std::make_shared<StackSurfaceChannels>(resultDic.channels);
            } else {
                fresh.wholeStructure = std::make_shared<StackSurfaceChannels>(
                    fresh.wholeStructure ? *fresh.wholeStructure : StackSurfaceChannels());
                std::fill(progressValues->begin(), progressValues->end(), 0.0);
                *started = 0;
                auto& target = *fresh.wholeStructure;
                kv::dispatch::parallelFor(std::size_t(channels), [&](std::size_t c) { channelTask(int(c), true, target); });
            }
        } else {
            fresh.wholeStructure = nullptr;  // no atlas restriction: no whole structure to draw
        }
        const bool aborted = abortBackgroundCalcFlag.load();
        if (aborted) {
            kv::log::printText(false, "aborted...\n");
        } else {
            std::lock_guard lk(resultsLock);
            resultDic = std::move(fresh);
            result = rec;
            {
                std::lock_guard mk(pixelMaskLock);
                setParticleMaskBitmap3D(nullptr);
            }
            for (auto& f : calcDone)
                f = true;
        }
        finishCalc();
        onlyRecalcRegionMask = false;
        if (!aborted)
            kv::dispatch::async([this, alive] {
                if (!alive.lock() || disposing())
                    return;
                if (placeEyeOnFirstResult) {
                    placeEyeOnFirstResult = false;
                    setUIcenter({0, 0, 0});
                    setUIeye({0, 0, 2.5f * worldToUIRatio()});
                    updateWithoutRecalc();
                }
                updateOutlineViews();
            });
    });
}

// ---------------------------------------------------------------- drawing

std::array<float, 3> StackSurface3D::particleColor(std::int64_t index)
{
    static const std::uint16_t palette[20][3] = {
        {61440, 0, 0},         {3171, 22199, 30340},  {2048, 2048, 65535},   {61440, 61440, 0},
        {65535, 39168, 65535}, {38912, 24576, 0},     {13056, 65535, 65535}, {39321, 52428, 65535},
        {32768, 32768, 65535}, {0, 27520, 27520},     {39168, 53248, 65535}, {40960, 0, 40960},
        {37376, 0, 0},         {60928, 18688, 10368}, {22272, 0, 0},         {47872, 47872, 47872},
        {24576, 24576, 24576}, {24576, 24576, 24576}, {24576, 24576, 24576}, {24576, 24576, 24576}};
    const std::uint16_t* e = palette[std::size_t(((index % 20) + 20) % 20)];
    return {e[0] / 65535.0f, e[1] / 65535.0f, e[2] / 65535.0f};
}

bool StackSurface3D::channelShown(int c) const
{
    const int k = std::min(c, 3);
    if (k >= chanN)
        return false;
    return param.get("ch" + std::to_string(k + 1)).get("show").boolValue();
}

SurfaceDrawList StackSurface3D::encodeRender(const std::atomic<bool>* abortFlag,
                                             const std::function<void(double)>& progress)
{
    SurfaceDrawList list;
    list.eyes = param.get("binocularSw").boolValue() ? 2 : 1;
    const bool showAll = !param.get("showOnlySelected").boolValue();
    const bool highlight = param.get("highlightSelected").boolValue();
    const bool distance = param.get("transparencyDistanceaware").boolValue();
    const bool single = param.get("singleColor").boolValue();
    const bool axes = param.get("showAxes").boolValue();
    list.lightingMode = param.get("illuminate").boolValue() ? 1 : 0;
    std::lock_guard lk(resultsLock);
    int shownCount = 0;
    for (int c = 0; c < 4; ++c)
        shownCount += channelShown(c) ? 1 : 0;
    if (abortDrawFlag)
        return list;
    int completed = 0;
    for (int c = 0; c < chanN; ++c) {
        if (!channelShown(c))
            continue;
        const kv::Value& ch = param.get("ch" + std::to_string(c + 1));
        bool axesDrawn = false;
        for (int pass = 0; pass < 2; ++pass) {
            const bool whole = pass == 1;
            const StackSurfaceChannels* dic = whole ? resultDic.wholeStructure.get() : &resultDic.channels;
            if (!dic)
                continue;
            auto it = dic->find(channelResultKey(c));
            if (it == dic->end() || !it->second)
                continue;
            const ChannelResultRef& entry = it->second;
            const float opacity = whole ? 0.2f : float(ch.get("transparency").doubleValue());
            const bool aware = whole ? false : distance;
            const bool useChannel = whole ? true : single;
            for (int e = 0; e < list.eyes; ++e) {
                if (axes && !axesDrawn) {
                    list.axes.push_back({c, e});
                    if (e == list.eyes - 1)
                        axesDrawn = true;
                }
                const bool channelColoured = useChannel || shownCount > 1;
                const std::set<std::uint64_t> none;
                const std::set<std::uint64_t>& sel = entry->selected ? *entry->selected : none;
                const std::array<float, 3> chColour =
                    channelColour ? channelColour(c) : std::array<float, 3>{0.9f, 0.1f, 0.0f};
                std::int64_t n = std::int64_t(entry->particles.size());
                if (ch.get("particleNlimitSw").boolValue())
                    n = std::min<std::int64_t>(n, ch.get("particleNlimit").intValue());
                const std::int64_t step = std::max<std::int64_t>(1, n / 20);
                for (std::int64_t k = 0; k < n && !abortDrawFlag; ++k) {
                    if (abortFlag && abortFlag->load())
                        return list;
                    const ParticleRef& info = entry->particles[std::size_t(k)];
                    if (!info || info->isShow) {
                        const bool selected = sel.count(std::uint64_t(k)) > 0;
                        if ((selected || showAll) && info && info->trivertN > 0) {
                            SurfaceDrawItem item;
                            item.channel = c;
                            item.eye = e;
                            item.wholeStructure = whole;
                            item.entry = entry;
                            item.first = info->vertexListOfs;
                            item.count = info->trivertN;
                            item.opacity = opacity;
                            item.distanceAware = aware;
                            item.color = channelColoured ? chColour : particleColor(k);
                            if (selected && showAll && highlight)
                                item.color = lightened(item.color);
                            list.items.push_back(std::move(item));
                        }
                    }
                    if (progress && k % step == 0)
                        progress((completed + double(k) / double(std::max<std::int64_t>(n, 1))) /
                                 double(chanN * list.eyes));
                }
                ++completed;
            }
        }
        if (abortDrawFlag)
            break;
    }
    return list;
}

StackSurface3D::ImagePlane StackSurface3D::layImage(const rectT<double>& picture) const
{
    ImagePlane plane;
    vec2<std::int32_t> binxy, xr, yr;
    vec2<std::int64_t> zaxis;
    {
        std::lock_guard lk(resultsLock);
        binxy = result.binxy, xr = result.xrange, yr = result.yrange, zaxis = result.zaxisRange;
    }
    // The picture's pixels on the voxel grid of the result (one voxel a bin of pixels).
    const double bin = std::max(1, binxy.x), binY = std::max(1, binxy.y);
    const double x0 = std::min(picture.o.x, picture.o.x + picture.s.x), x1 = std::max(picture.o.x, picture.o.x + picture.s.x);
    const double y0 = std::min(picture.o.y, picture.o.y + picture.s.y), y1 = std::max(picture.o.y, picture.o.y + picture.s.y);
    const float X0 = float((std::trunc(x0) - double(xr.x)) / bin), X1 = float((std::trunc(x1) - double(xr.x)) / bin);
    const float Y0 = float((std::trunc(y0) - double(yr.x)) / binY), Y1 = float((std::trunc(y1) - double(yr.x)) / binY);
    // The shown slice of a z-stack, else the shown frame, as a plane of the grid.
    std::int64_t s = 0;
    if (const SeqImage* im = image())
        s = isZstack() ? std::min<std::int64_t>(im->currentZ, std::max<std::int64_t>(0, im->planeCount - 1)) : im->currentFrame;
    const float Z = float(s - zaxis.x);
    const float v[4][4] = {{X0, Y1, Z, 1}, {X1, Y1, Z, 1}, {X0, Y0, Z, 1}, {X1, Y0, Z, 1}};
    std::memcpy(plane.vertices, v, sizeof v);
    float model[16];
    mModel(model);
    const int eyes = param.get("binocularSw").boolValue() ? 2 : 1;
    for (int c = 0; c < chanN; ++c)
        for (int e = eyes - 1; e >= 0; --e) {
            float vp[16], vpm[16];
            std::array<float, 16> m;
            mViewProjection(e, vp);
            matrixMultiply4x4(vpm, vp, model);
            matrixMultiply4x4(m.data(), scaleShiftMatrixes[e][std::min(c, 4)], vpm);
            plane.matrices.push_back(m);
        }
    return plane;
}

void StackSurface3D::mModel(float out[16]) const
{
    StacuSurfaceResultRec r;
    {
        std::lock_guard lk(resultsLock);
        r.bindim = result.bindim;
        r.dimUm = result.dimUm;
    }
    const float X = float(std::max(1, r.bindim.x)), Y = float(std::max(1, r.bindim.y)), Z = float(std::max(1, r.bindim.z));
    const double m = std::max({r.dimUm.x, r.dimUm.y, r.dimUm.z, 1e-30});
    float T[16], S[16], RS[16];
    identityMatrix4x4(T);
    identityMatrix4x4(S);
    T[12] = float(std::trunc(-X / 2));
    T[13] = float(std::trunc(-Y / 2));
    T[14] = float(std::trunc(-Z / 2));
    S[0] = float(r.dimUm.x / X / m);
    S[5] = float(r.dimUm.y / Y / m);
    S[10] = float(-(r.dimUm.z / Z / m));
    matrixMultiply4x4(RS, mRotate, S);
    matrixMultiply4x4(out, RS, T);
}

// ---------------------------------------------------------------- picking

SurfaceRay StackSurface3D::rayForHittest(vec2<double> p) const
{
    const double w = std::abs(viewBounds().s.x), h = std::abs(viewBounds().s.y);
    const float nx = float(w > 0 ? p.x / (w / 2) - 1 : 0), ny = float(h > 0 ? p.y / (h / 2) - 1 : 0);
    float invP[16], cam[16], invC[16], model[16], invM[16];
    invertMatrix4x4(invP, mProjection);
    const auto e = apply(invP, nx, ny, 0, 1);
    mCamera(0, cam);
    invertMatrix4x4(invC, cam);
    const auto dw4 = apply(invC, e[0], e[1], -1, 0);
    std::array<float, 3> dWorld{dw4[0], dw4[1], dw4[2]};
    normalise(dWorld);
    mModel(model);
    invertMatrix4x4(invM, model);
    const auto o = apply(invM, invC[12], invC[13], invC[14], 1);
    const auto d = apply(invM, dWorld[0], dWorld[1], dWorld[2], 0);
    SurfaceRay ray;
    ray.origin = {o[0], o[1], o[2]};
    ray.direction = {d[0], d[1], d[2]};
    normalise(ray.direction);
    return ray;
}

bool StackSurface3D::hittest(vec2<double> mouse, std::int64_t pick[2], double* distance)
{
    const SurfaceRay ray = rayForHittest(mouse);
    double best = 1e16;
    std::int64_t found[2] = {-1, -1};
    std::mutex searchLock;
    std::lock_guard lk(resultsLock);
    for (int c = 0; c < chanN; ++c) {
        const ChannelResultRef entry = resultChan(c);
        if (!entry || !entry->vertexBuffer)
            continue;
        const SSCompactTriangle* buf = entry->vertexBuffer->data();
        const std::int64_t tn = std::int64_t(entry->vertexBuffer->size());
        kv::dispatch::parallelFor(entry->particles.size(), [&](std::size_t k) {
            const ParticleRef& info = entry->particles[k];
            if (!info)
                return;
            const double d = info->hittest(ray, buf, tn);
            if (d <= 0)
                return;
            std::lock_guard s(searchLock);
            if (d < best) {
                best = d;
                found[0] = c;
                found[1] = std::int64_t(k);
            }
        });
    }
    if (best > 1e15)
        return false;
    if (pick) {
        pick[0] = found[0];
        pick[1] = found[1];
    }
    if (distance)
        *distance = best;
    return true;
}

void StackSurface3D::mouseUp()
{
    const bool click = draggingView && !underMovieCreation && firstMouseDragged;
    if (click) {
        setupMatrices();
        std::lock_guard lk(resultsLock);
        std::int64_t pick[2];
        if (hittest(mouseUpPoint, pick, nullptr)) {
            const int c = int(pick[0]);
            const ChannelResultRef entry = resultChan(c);
            std::set<std::uint64_t> sel;
            if ((mouseUpModifiers & keepSelection) && entry && entry->selected)
                sel = *entry->selected;
            if (!(mouseUpModifiers & keepSelection))
                for (auto& [key, e] : resultDic.channels)
                    if (e)
                        e->selected.reset();
            sel.insert(std::uint64_t(pick[1]));
            if (entry)
                entry->selected = sel;
            selectListRows(c, pick[1]);
        }
    }
    updateWithoutRecalc();
    Display3DstructSkelton::mouseUp();
}

// ---------------------------------------------------------------- lists

std::vector<int> StackSurface3D::shownChannels() const
{
    std::vector<int> r;
    for (int c = 0; c < chanN; ++c)
        if (param.get("ch" + std::to_string(c + 1)).get("show").boolValue())
            r.push_back(c);
    return r;
}

std::int64_t StackSurface3D::rowCount(int c) const
{
    std::lock_guard lk(resultsLock);
    const ChannelResultRef e = resultChan(c);
    if (!e)
        return 0;
    std::int64_t n = std::int64_t(e->particles.size());
    const kv::Value& ch = param.get("ch" + std::to_string(c + 1));
    if (ch.get("particleNlimitSw").boolValue())
        n = std::min<std::int64_t>(n, std::max(0, ch.get("particleNlimit").intValue()));
    return n;
}

ParticleRef StackSurface3D::particleAt(int c, std::int64_t row) const
{
    std::lock_guard lk(resultsLock);
    const ChannelResultRef e = resultChan(c);
    if (!e || row < 0 || row >= std::int64_t(e->particles.size()))
        return nullptr;
    return e->particles[std::size_t(row)];
}

void StackSurface3D::selectionChanged(int c, const std::set<std::uint64_t>& rows, unsigned modifiers)
{
    {
        std::lock_guard lk(resultsLock);
        const ChannelResultRef e = resultChan(c);
        if (!e)
            return;
        e->selected = rows;
        if (!(modifiers & keepSelection))
            for (auto& [key, other] : resultDic.channels)
                if (other && other != e)
                    other->selected.reset();
    }
    updateWithoutRecalc();
}

void StackSurface3D::checkboxToggled(int c, std::int64_t row, bool on, unsigned modifiers,
                                     const std::set<std::uint64_t>& selection)
{
    const ParticleRef p = particleAt(c, row);
    if (!p)
        return;
    {
        std::lock_guard lk(resultsLock);
        const ChannelResultRef e = resultChan(c);
        if (modifiers & kv::host::ModOption) {
            for (const ParticleRef& q : e->particles)
                if (q)
                    q->isShow = on;
        } else if (selection.size() < 2) {
            p->isShow = on;
        } else {
            for (std::uint64_t r : selection)
                if (r < e->particles.size() && e->particles[r])
                    e->particles[r]->isShow = on;
        }
        std::lock_guard mk(pixelMaskLock);
        setParticleMaskBitmap3D(nullptr);
    }
    updateWithoutRecalc();
}

std::int64_t StackSurface3D::arrowKey(int c, unsigned key, const std::set<std::uint64_t>& selection)
{
    if (key == 0xF700 || key == 0xF701) {
        if (selection.size() != 1)
            return -1;
        const std::int64_t rows = rowCount(c), step = key == 0xF700 ? -1 : 1;
        for (std::int64_t r = std::int64_t(*selection.begin()) + step; r >= 0 && r < rows; r += step) {
            const ParticleRef p = particleAt(c, r);
            if (p && p->isShow) {
                std::lock_guard lk(resultsLock);
                if (const ChannelResultRef e = resultChan(c))
                    e->selected = std::set<std::uint64_t>{std::uint64_t(r)};
                return r;
            }
        }
        return -1;
    }
    if (key == 0xF702 || key == 0xF703) {
        {
            std::lock_guard lk(resultsLock);
            for (std::uint64_t r : selection)
                if (const ParticleRef p = particleAt(c, std::int64_t(r)))
                    p->isShow = !p->isShow;
            // Every change of what is shown drops the mask the peers use.
            std::lock_guard mk(pixelMaskLock);
            setParticleMaskBitmap3D(nullptr);
        }
        updateWithoutRecalc();
        return -2;
    }
    return -1;
}

// ---------------------------------------------------------------- the particle mask

std::size_t StackSurface3D::maskBytes(const vec3<std::int32_t>& d)
{
    const std::uint64_t bits = std::uint64_t(std::max(0, d.x)) * std::uint64_t(std::max(0, d.y)) *
                               std::uint64_t(std::max(0, d.z));
    return std::size_t((bits + 7) / 8);
}

void StackSurface3D::setMaskRun(std::vector<std::uint8_t>& mask, std::uint64_t first, std::uint64_t length)
{
    const std::uint64_t limit = std::uint64_t(mask.size()) * 8;
    std::uint64_t end = std::min(first + length, limit);
    std::uint64_t i = first;
    while (i < end && i % 8 != 0)  // the partial first byte
        mask[std::size_t(i / 8)] |= std::uint8_t(1u << (i % 8)), ++i;
    while (i + 8 <= end)  // whole bytes
        mask[std::size_t(i / 8)] = 255, i += 8;
    while (i < end)  // the partial last byte
        mask[std::size_t(i / 8)] |= std::uint8_t(1u << (i % 8)), ++i;
}

void StackSurface3D::markParticleInMask(std::vector<std::uint8_t>& mask, const vec3<std::int32_t>& d,
                                        const StackSurfaceParticleInfo& info)
{
    for (std::uint64_t run : info.particleChunks) {
        const std::uint64_t n = run >> 48;
        if (n == 0)
            continue;
        const std::int64_t x = std::int16_t(run & 0xFFFF), y = std::int16_t((run >> 16) & 0xFFFF),
                           z = std::int16_t((run >> 32) & 0xFFFF);
        if (x < 0 || y < 0 || z < 0)
            continue;
        setMaskRun(mask, std::uint64_t(d.x) * (std::uint64_t(d.y) * z + y) + x, n);
    }
}

namespace {

struct MaskRun {
    std::int64_t x, y, z, n;
};

MaskRun runOf(std::uint64_t entry)
{
    return {std::int16_t(entry & 0xFFFF), std::int16_t((entry >> 16) & 0xFFFF), std::int16_t((entry >> 32) & 0xFFFF),
            std::int64_t(entry >> 48)};
}

bool usable(const MaskRun& r) { return r.n > 0 && r.x >= 0 && r.y >= 0 && r.z >= 0; }

} // namespace

void StackSurface3D::markEnclosedVoxelsInMask(std::vector<std::uint8_t>& mask, const vec3<std::int32_t>& d,
                                              const std::vector<const StackSurfaceParticleInfo*>& hidden,
                                              const std::vector<ParticleRef>& channelParticles)
{
    if (d.x <= 0 || d.y <= 0 || d.z <= 0)
        return;
    auto bitOf = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
        return std::uint64_t(d.x) * (std::uint64_t(d.y) * std::uint64_t(z) + std::uint64_t(y)) + std::uint64_t(x);
    };
    std::vector<std::uint64_t> enclosed;  // bits of the grid
    for (const StackSurfaceParticleInfo* p : hidden) {
        // The particle's box with a free voxel all round it; its voxels are walls.
        std::int64_t lo[3] = {INT64_MAX, INT64_MAX, INT64_MAX}, hi[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
        for (std::uint64_t e : p->particleChunks)
            if (const MaskRun r = runOf(e); usable(r)) {
                const std::int64_t first[3] = {r.x, r.y, r.z}, last[3] = {r.x + r.n - 1, r.y, r.z};
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], first[a]);
                    hi[a] = std::max(hi[a], last[a]);
                }
            }
        if (lo[0] > hi[0])
            continue;
        const std::int64_t bx = hi[0] - lo[0] + 3, by = hi[1] - lo[1] + 3, bz = hi[2] - lo[2] + 3;
        auto at = [&](std::int64_t x, std::int64_t y, std::int64_t z) { return std::size_t((z * by + y) * bx + x); };
        // 1 the particle, 2 reached from the rim, 0 what the particle encloses.
        std::vector<std::uint8_t> box(std::size_t(bx * by * bz), 0);
        for (std::uint64_t e : p->particleChunks)
            if (const MaskRun r = runOf(e); usable(r))
                std::fill_n(box.begin() + std::ptrdiff_t(at(r.x - lo[0] + 1, r.y - lo[1] + 1, r.z - lo[2] + 1)), r.n,
                            std::uint8_t(1));
        std::vector<std::size_t> todo{0};
        box[0] = 2;
        while (!todo.empty()) {
            const std::size_t i = todo.back();
            todo.pop_back();
            const std::int64_t x = std::int64_t(i) % bx, y = (std::int64_t(i) / bx) % by, z = std::int64_t(i) / (bx * by);
            const std::int64_t next[6][3] = {{x - 1, y, z}, {x + 1, y, z}, {x, y - 1, z},
                                             {x, y + 1, z}, {x, y, z - 1}, {x, y, z + 1}};
            for (const auto& q : next)
                if (q[0] >= 0 && q[1] >= 0 && q[2] >= 0 && q[0] < bx && q[1] < by && q[2] < bz)
                    if (std::uint8_t& v = box[at(q[0], q[1], q[2])]; v == 0) {
                        v = 2;
                        todo.push_back(at(q[0], q[1], q[2]));
                    }
        }
        for (std::int64_t z = 1; z + 1 < bz; ++z)
            for (std::int64_t y = 1; y + 1 < by; ++y)
                for (std::int64_t x = 1; x + 1 < bx; ++x)
                    if (box[at(x, y, z)] == 0) {
                        const std::int64_t gx = x - 1 + lo[0], gy = y - 1 + lo[1], gz = z - 1 + lo[2];
                        if (gx < d.x && gy < d.y && gz < d.z)
                            enclosed.push_back(bitOf(gx, gy, gz));
                    }
    }
    if (enclosed.empty())
        return;
    // The shown particles keep their voxels, inside a hidden one too.
    std::vector<std::uint8_t> shown(maskBytes(d), 0);
    for (const ParticleRef& p : channelParticles)
        if (p && p->isShow)
            for (std::uint64_t e : p->particleChunks)
                if (const MaskRun r = runOf(e); usable(r))
                    setMaskRun(shown, bitOf(r.x, r.y, r.z), std::uint64_t(r.n));
    for (std::uint64_t i : enclosed)
        if (i / 8 < mask.size() && !((shown[std::size_t(i / 8)] >> (i % 8)) & 1))
            mask[std::size_t(i / 8)] |= std::uint8_t(1u << (i % 8));
}

std::shared_ptr<std::vector<std::uint8_t>> StackSurface3D::hiddenParticleMask() const
{
    std::lock_guard lk(resultsLock);
    const vec3<std::int32_t> d = result.bindim;
    std::shared_ptr<std::vector<std::uint8_t>> mask;
    for (int c = 0; c < chanN; ++c) {
        if (!channelShown(c))
            continue;
        const kv::Value& ch = param.get("ch" + std::to_string(c + 1));
        // The particles the window would draw but does not: those of its list
        // (up to the limit of particles drawn) whose box is unticked.
        const StackSurfaceChannels* dics[2] = {&resultDic.channels, resultDic.wholeStructure.get()};
        for (const StackSurfaceChannels* dic : dics) {
            if (!dic)
                continue;
            auto it = dic->find(channelResultKey(c));
            if (it == dic->end() || !it->second)
                continue;
            const std::vector<ParticleRef>& particles = it->second->particles;
            std::int64_t n = std::int64_t(particles.size());
            if (ch.get("particleNlimitSw").boolValue())
                n = std::min<std::int64_t>(n, ch.get("particleNlimit").intValue());
            std::vector<const StackSurfaceParticleInfo*> hidden;
            for (std::int64_t k = 0; k < n; ++k)
                if (const ParticleRef& info = particles[std::size_t(k)]; info && !info->isShow) {
                    if (!mask)
                        mask = std::make_shared<std::vector<std::uint8_t>>(maskBytes(d), std::uint8_t(0));
                    markParticleInMask(*mask, d, *info);
                    hidden.push_back(info.get());
                }
            if (!hidden.empty())
                markEnclosedVoxelsInMask(*mask, d, hidden, particles);
        }
    }
    return mask;
}

const void* StackSurface3D::pixelMaskBitmap() const
{
    // Made when a peer first asks for it after a change of what is shown, so
    // that a window opened after particles were hidden leaves them out too.
    std::lock_guard lk(resultsLock);
    pixelMaskLock.lock();
    if (!mask_)
        mask_ = hiddenParticleMask();
    if (!mask_) {
        pixelMaskLock.unlock();
        return nullptr;
    }
    maskReaderHolds_ = true;
    return mask_->data();
}

void StackSurface3D::finishPixelMaskBitmap() const
{
    if (maskReaderHolds_.exchange(false))
        pixelMaskLock.unlock();
}

std::array<std::int64_t, 3> StackSurface3D::pixelMaskBitmapDim() const
{
    std::lock_guard lk(resultsLock);
    return {result.bindim.x, result.bindim.y, result.bindim.z};
}

void StackSurface3D::setParticleMaskBitmap3D(std::shared_ptr<std::vector<std::uint8_t>> mask)
{
    if (!mask && !mask_)
        return;
    mask_ = std::move(mask);
    if (!image())
        return;
    for (const auto& [name, d] : image()->dependants)
        if (d && d != this)
            d->pixelMaskBitmapChanged();
}
