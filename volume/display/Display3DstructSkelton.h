#pragma once
// A 3-D window with a perspective camera: an eye and a centre point kept in
// the parameters (UI units, world units times 100), the view and projection
// matrices derived from them, shift matrices for channel panels side by side
// and for a side-by-side stereo pair, panning, zooming toward the mouse
// point, the z range of the stack to calculate and the atlas regions shown.
#include <array>
#include <vector>

#include "volume/display/Display3DSkelton.h"

class Display3DstructSkelton : public Display3DSkelton {
public:
    Display3DstructSkelton(SeqImage* image, const kv::Value* archived, const std::string& nibName,
                           const std::string& prefKey);

    std::string className() const override { return "Display3DstructSkelton"; }

    using Vec3 = std::array<float, 3>;
    // UI units per world unit.
    virtual float worldToUIRatio() const { return 100; }
    Vec3 UIeye() const;
    void setUIeye(const Vec3& e);
    Vec3 UIcenter() const;
    void setUIcenter(const Vec3& c);
    Vec3 worldEye() const;
    Vec3 worldCenter() const;
    void setWorldEye(const Vec3& e);
    void setWorldCenter(const Vec3& c);
    // The eye of a stereo pair: the second (index 1) 0.1 to the right.
    Vec3 worldEye(int eyeIndex) const;
    // The look-at view matrix from worldEye(eye) to worldCenter, up (0, 1, 0).
    void mCamera(int eyeIndex, float out[16]) const;
    void mViewProjection(int eyeIndex, float out[16]) const;
    // Rotation, projection and the shift matrices, before each drawing.
    void setupMatrices();
    void prepareCalc() override;

    void mouseDown(vec2<double> p, unsigned modifiers) override;
    void mouseDragged_mainbody(vec2<double> p, unsigned modifiers) override;
    void scrollWheel(vec2<double> p, double deltaY);
    void magnifyAtMouse(vec2<double> p, double amount);
    double action(const std::string& key, double value) override;
    std::vector<std::string> keysForSyncPositionWithPeer() const override;
    void syncPositionWithPeer(const kv::Value& peerParam) override;
    int message(messageT* m) override;

    // Atlas regions: the list follows the atlas window's selection.
    void referenceBrain();
    void regionMaskChanged();
    // Multiplies by 0.01 (truncated to the pixel type) every pixel of the
    // rectangle whose atlas region is not in the list; the buffer holds the
    // rectangle row by row.
    void regionMask(void* pixels, int pixelType, const rectT<int>& r, int z, const std::vector<int>& indices);
    // The atlas region code at a voxel; the atlas window installs it (none: 0).
    std::function<int(int x, int y, int z)> regionCodeAt;
    // The atlas window's selected regions (none without an atlas window).
    std::function<std::vector<int>()> atlasSelection;

    // The channel display-range keys of the windows that show four channels'
    // ranges, by channel.
    static const char* const dispRangeBottomKeys[4];
    static const char* const dynamicRangeKeys[4];
    // Fills the missing range keys of each channel from the image's display range.
    void addChannelRangeKeys();
    // The parameters new windows of the class start with: these without the
    // camera centre, the z range and the channel ranges.
    kv::Value preferenceParams() const;

    int imgZfrom = 0, imgZto = 0;
    int sorcRowW = 0, sorcOfs = 0;
    Vec3 center0{}, eye0{};
    float perspectiveZrange[2] = {0.01f, 5000};
    float perspectiveAngle = 45;
    float mProjection[16];
    // [eye][panel]: translations of clip space.
    float scaleShiftMatrixes[2][5][16];
    std::vector<int> referenceBrainIndice;
};

// The look-at matrix (column-major) from eye to centre with the up vector;
// the identity when the eye sits on the centre or looks along up.
void lookAtMatrix(const float eye[3], const float centre[3], const float up[3], float out[16]);
// The perspective projection of a vertical field of view (degrees), aspect
// width / height, near and far planes; the identity when near equals far.
void perspectiveMatrix(float fovDegrees, float aspect, float nearZ, float farZ, float out[16]);
