#pragma once
// The stack-surface window: the 3-D view of the particle surfaces of every
// shown channel (drawn with OpenGL into an off-screen frame buffer that is
// copied to the view), the per-channel controls, one particle list per shown
// channel, clicks that pick a particle, and the arrow keys and check boxes
// that hide and show them.
#include <QPointer>
#include <QTreeWidget>

#include <vector>

#include "volume/display/Display3DControllerNS.h"
#include "volume/surface/StackSurface3D.h"

class Display3DMetalView;
class QOpenGLFramebufferObject;
class StackSurface3DController;

// The list of one channel's particles.
class StackSurface3DController_outlineView : public QTreeWidget {
public:
    StackSurface3DController_outlineView(StackSurface3DController* owner, QWidget* parent);
    ParticleRef particleInfoAt(int row) const;
    int tag = 0;  // the channel shown
    StackSurface3DController* owner;

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

// The uniform blocks of the surface shaders, laid out as std140 reads them.
struct SSEyeUniforms {
    float eye[4];
    float viewProjection[16];
    std::uint16_t lightDirection[4];
    std::uint16_t ambient[4];
    std::uint16_t diffuse[4];
    std::uint16_t lightColor[4];
    float opacity;
    std::uint8_t distanceAware;
    std::uint8_t padding[11];
};
static_assert(sizeof(SSEyeUniforms) == 128, "the eye uniforms are 128 bytes");
static_assert(offsetof(SSEyeUniforms, lightDirection) == 80 && offsetof(SSEyeUniforms, opacity) == 112 &&
                  offsetof(SSEyeUniforms, distanceAware) == 116,
              "the eye uniforms keep their offsets");

struct SSDrawUniforms {
    float model[16];
    float scaleShift[16];
    float normalMatrix[12];  // three columns of four
    std::uint16_t color[4];
    std::uint16_t color2[4];
    std::uint16_t specular[4];
    float shininess;
    float reserved;
    std::int32_t lightingMode;
    std::uint8_t padding[12];
};
static_assert(sizeof(SSDrawUniforms) == 224, "the draw uniforms are 224 bytes");
static_assert(offsetof(SSDrawUniforms, color) == 176 && offsetof(SSDrawUniforms, shininess) == 200 &&
                  offsetof(SSDrawUniforms, lightingMode) == 208,
              "the draw uniforms keep their offsets");

class StackSurface3DController : public Display3DControllerNS<StackSurface3D> {
public:
    StackSurface3DController(SeqImage* image, const kv::Value* archived);
    ~StackSurface3DController() override;

    void showWindow() override;
    void setNeedsDisplay() override;
    bool capturePicture(std::vector<std::uint8_t>& rgb, int& width, int& height) override;
    void updateOutlineViews() override;
    void selectListRows(int channel, std::int64_t row) override;
    Display3DMetalView* metalView() const { return view_; }
    std::vector<StackSurface3DController_outlineView*> outlineViews;

protected:
    void storePreference() override;

private:
    friend class StackSurface3DController_outlineView;
    void drawScene(Display3DMetalView& view);
    // The image plane over the surfaces, in the off-screen target.
    void layImage(Display3DMetalView& view);
    void adjustSize();
    void fillList(StackSurface3DController_outlineView* list);
    void refreshChecks(StackSurface3DController_outlineView* list);
    QPointer<Display3DMetalView> view_;
    QPointer<QWidget> outlineViewFrame_;
    std::vector<QWidget*> channelRows_;
    bool filling_ = false;
    struct GL;
    std::unique_ptr<GL> gl_;
};

void installStackSurface3D();
