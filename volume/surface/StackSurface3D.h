#pragma once
// The stack-surface window's model: each channel of a z-stack or time series
// segmented into 3-D particles (one analysis per stale shown channel, all in
// parallel), the results swapped in under the results lock, the particle lists,
// picking by a ray through the mouse, what to draw of the surfaces, and the
// bitmap of hidden particles that the image's other 3-D windows mask out. The
// window side (the GL view, the lists, the controls) reaches it through the
// hooks below. No Qt here.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "volume/display/Display3DstructSkelton.h"
#include "volume/surface/StackSurfaceRecords.h"

// One draw call of the surfaces: a particle (or, for the axes, nothing) of a
// channel's buffers with its colour and the eye's matrices.
struct SurfaceDrawItem {
    int channel = 0;
    int eye = 0;
    bool wholeStructure = false;
    ChannelResultRef entry;     // the buffers
    std::int64_t first = 0;     // first vertex
    std::int64_t count = 0;     // vertices
    std::array<float, 3> color{0.9f, 0.1f, 0.0f};
    float opacity = 1;
    bool distanceAware = false;
};

struct SurfaceDrawList {
    std::vector<SurfaceDrawItem> items;
    // Channels whose axes are drawn (once each), with the eyes.
    std::vector<std::pair<int, int>> axes;
    int eyes = 1;
    int lightingMode = 1;
};

class StackSurface3D : public Display3DstructSkelton {
public:
    StackSurface3D(SeqImage* image, const kv::Value* archived);
    ~StackSurface3D() override;

    std::string className() const override { return "StackSurface3DController"; }
    // "3D View by Z reconstruction..." and "3D View of Temporal Stack..." open
    // this one window of the image: it answers for the command that opened it
    // (0 when restored with the image: the one its third axis follows, z with
    // two planes or more, else time).
    std::int64_t openingCommand = 0;
    bool shownByCommand(std::int64_t code) const override;
    static std::string pasteboardTypeName();
    std::string pasteboardType() const override { return pasteboardTypeName(); }

    // ---- parameters
    kv::Value& chanParam(int c);
    ChannelResultRef resultChan(int c) const;
    double optimalThres(int c);
    float worldToUIRatio() const override;
    bool isZstack() const { return zN > 1; }
    bool decideCalcRough() override { return false; }
    bool isSyncPositionWithPeer() const override { return true; }
    void updateUIParts();
    void updateWithRecalc() override;
    void updateWithoutRecalc() override;
    // The lighting switches choose the surface builder: they build the surfaces again.
    void switchChanged(const std::string& key) override;
    void prepareCalc() override;
    bool abortCalcSync();
    int message(messageT* m) override;
    // "bin" (at least 1) recalculates every channel; other keys as the base.
    double action(const std::string& key, double value) override;
    void referenceBrain();
    void regionMaskChanged();

    // What an edit of a channel control did.
    enum class ChanEffect { nothing, redraw, redrawAndLists, recalc };
    // A control bound to keyPath ("param.chN.key") took value; dispMinButton for
    // the "use dispMin" buttons. The value goes into the parameters first.
    ChanEffect chanAction(const std::string& keyPath, const kv::Value& value, bool dispMinButton = false);

    // ---- calculation
    void calc_mainbody() override;
    // Whether the result of channel c is current (3 and above share one flag).
    bool calcDoneOf(int c) const { return calcDone[std::size_t(std::min(c, 3))].load(); }

    // ---- drawing
    // What to draw now (under the results lock).
    SurfaceDrawList encodeRender(const std::atomic<bool>* abortFlag, const std::function<void(double)>& progress);
    static std::array<float, 3> particleColor(std::int64_t index);
    // The model matrix: the voxel grid centred, its longest side 1, z reversed.
    void mModel(float out[16]) const;
    // The colour a channel's particles get when drawn in channel colours.
    std::function<std::array<float, 3>(int channel)> channelColour;
    // The plane of the image ("showImage"): the picture's rectangle (binned
    // pixels of the frame) laid on the voxel grid at the depth of the shown
    // slice (z-stack) or frame, corners (X0, Y1), (X1, Y1), (X0, Y0), (X1, Y0)
    // for the texture coordinates imagePlaneUV, and one matrix (panel shift x
    // view projection x model) per channel and eye, the last eye first.
    struct ImagePlane {
        float vertices[4][4] = {};
        std::vector<std::array<float, 16>> matrices;
    };
    static constexpr float imagePlaneUV[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    ImagePlane layImage(const rectT<double>& picturePixels) const;

    // ---- picking (view coordinates, y upwards)
    SurfaceRay rayForHittest(vec2<double> mouse) const;
    bool hittest(vec2<double> mouse, std::int64_t pick[2], double* distance);
    void mouseUp() override;
    vec2<double> mouseUpPoint{0, 0};
    unsigned mouseUpModifiers = 0;

    // ---- lists
    std::vector<int> shownChannels() const;
    std::int64_t rowCount(int c) const;
    ParticleRef particleAt(int c, std::int64_t row) const;
    // The rows of a channel's list were selected (modifiers: Command or Shift keep the others).
    void selectionChanged(int c, const std::set<std::uint64_t>& rows, unsigned modifiers);
    // A row's "show" box changed: Option for the whole channel, a multi-row
    // selection for its rows; the mask is dropped.
    void checkboxToggled(int c, std::int64_t row, bool on, unsigned modifiers, const std::set<std::uint64_t>& selection);
    // Up (0xF700) or down (0xF701): the next shown row as the only selection
    // (none: unchanged, answers -1); left or right: the selected rows flip.
    std::int64_t arrowKey(int c, unsigned key, const std::set<std::uint64_t>& selection);

    // ---- the particle mask for peers
    const void* pixelMaskBitmap() const override;
    void finishPixelMaskBitmap() const override;
    std::array<std::int64_t, 3> pixelMaskBitmapDim() const override;
    void setParticleMaskBitmap3D(std::shared_ptr<std::vector<std::uint8_t>> mask);
    std::shared_ptr<std::vector<std::uint8_t>> particleMaskBitmap3D() const { return mask_; }
    static std::size_t maskBytes(const vec3<std::int32_t>& dim);
    static void setMaskRun(std::vector<std::uint8_t>& mask, std::uint64_t firstBit, std::uint64_t length);
    // The voxels of a particle set in a mask of the voxel grid of size d.
    static void markParticleInMask(std::vector<std::uint8_t>& mask, const vec3<std::int32_t>& d,
                                   const StackSurfaceParticleInfo& info);
    // The voxels the hidden particles enclose (the dim core of a particle
    // whose threshold kept only its shell), but for those of shown particles
    // of the channel: set in the mask too, so that a hidden particle leaves
    // the peers' volume whole.
    static void markEnclosedVoxelsInMask(std::vector<std::uint8_t>& mask, const vec3<std::int32_t>& d,
                                         const std::vector<const StackSurfaceParticleInfo*>& hidden,
                                         const std::vector<ParticleRef>& channelParticles);
    // The mask of the particles the window hides (with what they enclose);
    // none while every particle is shown.
    std::shared_ptr<std::vector<std::uint8_t>> hiddenParticleMask() const;

    // ---- window side
    virtual void updateOutlineViews() {}
    // The list views select the rows of "selected" (channel c, scrolled to row k).
    virtual void selectListRows(int, std::int64_t) {}

    // ---- state
    mutable std::recursive_mutex resultsLock;
    mutable std::mutex pixelMaskLock;
    StacuSurfaceResultRec result;
    StackSurfaceResultDic resultDic;
    std::atomic<bool> abortDrawFlag{false};
    std::atomic<bool> needsDraw{false};
    std::atomic<bool> onlyRecalcRegionMask{false};
    int chanN = 1;
    std::array<std::atomic<bool>, 4> calcDone{};
    // Whether the camera is still where a new 3-D window puts it: the first
    // result then moves the eye to see the whole grid.
    bool placeEyeOnFirstResult = false;
    // Analyses started (each channel task), for tests.
    std::atomic<int> analysesRun{0};

private:
    std::atomic<bool>& doneFlag(int c) { return calcDone[std::size_t(std::min(c, 3))]; }
    bool channelShown(int c) const;
    mutable std::shared_ptr<std::vector<std::uint8_t>> mask_;
    mutable std::atomic<bool> maskReaderHolds_{false};

protected:
    // Alive while the window is: tasks queued to the main thread test it.
    std::shared_ptr<int> liveness_ = std::make_shared<int>(0);
};
