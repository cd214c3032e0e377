#pragma once
// The stacked-plane 3-D view that every image owns: the settings of
// BioImage3D with a camera (eye, centre, two angles), the commands of its
// window's controls, the planes of each view mode with their depths, the
// mapping of the shown region into the scene, the per-channel surface
// browsers, the movie settings and the export of the view parameters.
// Each plane shows its part of the image as the image's window draws it.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/MyDataBrowser.h"
#include "platform/host.h"
#include "image/document/BioImageOpenGLCompanion.h"
#include "volume/display/BioImage3D.h"

class BioImageOpenGL;

// The controls of the 3-D window as the view's commands see them.
struct BioImage3DControls {
    virtual ~BioImage3DControls() = default;
    virtual double value(int tag) const = 0;
    virtual void setText(int tag, const std::string& text) = 0;
    virtual void setHidden(int tag, bool hidden) = 0;
    // Controls of a derived view's own box (the QDot tracker's): enabling,
    // check-box states, pop-up items, its outline view, and the box shown.
    virtual void setEnabled(int /*tag*/, bool /*enabled*/) {}
    virtual int state(int /*tag*/) const { return 0; }
    virtual void setState(int /*tag*/, int /*state*/) {}
    virtual void addPopupItem(int /*tag*/, const std::string& /*title*/, int /*itemTag*/) {}
    virtual void selectPopupItem(int /*tag*/, int /*itemTag*/) {}
    virtual int selectedPopupItem(int /*tag*/) const { return 0; }
    virtual OutlineViewHost* outlineView(int /*tag*/) { return nullptr; }
    virtual void showParamBox(bool /*shown*/) {}
};

// The per-channel table of surfaces; the view never fills the lists, so every
// update hides the table's view.
struct StackSurfaceBrowser : MyDataBrowser {
    int channel = 0;
    BioImageOpenGL* owner = nullptr;
    bool hidden = false;
    bool needsReload = false;
    int update() override
    {
        hidden = true;
        if (OutlineViewHost* v = outline(); v && v->hostView())
            v->hostView()->setHidden(true);
        return 0;
    }
};

class BioImageOpenGL : public BioImage3D, public BioImageOpenGLCompanion {
public:
    explicit BioImageOpenGL(BioImage* image);
    ~BioImageOpenGL() override;

    void restoreViewParams(const std::uint8_t* record, bool nativeByteOrder) override;
    void storeViewParams(std::uint8_t* record) override;
    bool storeViewRecord(std::uint8_t* record) override;

    int showWindow(const rectT<double>* frame) override;
    int openView() override { return showWindow(nullptr); }
    // What derived views add: the browser the window shows beside the view
    // (none by default), content drawn after the planes (nothing by
    // default), whether closing the window may go on, and the scroll wheel
    // (false: the window's default handling).
    virtual MyDataBrowser* dataBrowser() { return nullptr; }
    // The window has opened with its controls (and the browser's outline
    // view bound), or is closing.
    virtual void windowOpened() {}
    virtual void windowClosing() {}
    // Whether the view is the image's own 3-D companion (else a view some
    // analysis of the image holds).
    virtual bool ownedByImage() const { return true; }
    // The window's title; empty: "3D:" and the image's identifier.
    virtual std::string windowTitle() const { return {}; }
    // Expires with the view: work queued for it checks it first.
    std::weak_ptr<const int> liveness() const { return alive_; }
    virtual int drawExtraContent() { return 0; }
    virtual bool wantsClose() { return true; }
    virtual bool scrollWheel(int /*axis*/, double /*delta*/) { return false; }
    // Lit meshes drawn once per instance centre, in batches of one material
    // (13 floats: ambient, diffuse, specular RGBA and shininess); grey axes.
    struct InstanceScene {
        struct Batch {
            float material[13] = {};
            bool cube = false;
            std::vector<float> centres;  // x, y, z of each instance
        };
        std::vector<Batch> batches;
        std::vector<float> sphere, cube;  // meshes: x, y, z a vertex (strip; triangles)
        float sphereRadius = 0, cubeEdge = 0;
        int sphereSteps = 9;
        bool drawAxes = false;
        float axes[4][3] = {};  // the corner, then the x, y and time ends
    };
    void closeWindow() override;
    int redraw() override;
    int analysisSettingsDialog() override;
    rectT<double> contentRect() const override;
    void applyWindowFrame() override;

    // One axis of a plane: first pixel, pixel count, world start and extent.
    struct AxisMap {
        std::int32_t first = 0, count = 1;
        double start = 0, extent = 1;
    };
    // The region's mapping into the scene for a display binning: s = 0.8 /
    // the longer side; x runs -0.4 .. 0.4 of it, y downwards from + half.
    struct SceneMapping {
        AxisMap x, y;
        double s = 1;
    };
    SceneMapping sceneMapping(vec2<std::int32_t> displayBinning) const;
    // The depth index k of each plane drawn in the modes 1 and 2: mode 1 the
    // image (0) and each stacked window (1, 2, ...), mode 2 the planes
    // zFrom..zTo from -(count / 2) on.
    std::vector<int> planeIndices() const;
    // The planes of mode 2 as {first, end}: the z range, or with a single z the
    // time points (the selected frame range when useFrameRange is set); empty
    // in other modes and for fewer than two.
    std::pair<std::int64_t, std::int64_t> depthPlanes() const;
    // One drawing pass of the scene (matrices, plane order, flags); the window
    // calls it with the view's size.
    void drawScene(double viewWidth, double viewHeight);
    // The plane of the pass, handed to drawPlane.
    struct PlaneRecord {
        BioImage* image = nullptr;
        int channel = 0;
        AxisMap axes[4];
        rectT<int> region, textureRegion;
        double z = 0;
        vec2<std::int32_t> textureBin{1, 1};
        bool fullResolution = false;
        std::int64_t zIndex = 0;  // the plane of the stack (or the frame) drawn
    };
    // Draws the plane's region of its image as a textured plane at its depth
    // (derived views draw their own); 256 when the image has no pixels.
    virtual int drawPlane(const PlaneRecord& plane);
    // A rectangle of an image as a textured plane of the pass, for derived
    // views: the x and y ranges {first, length} in pixels of the image's frame
    // (channel panel selector), cut to the frame; corners mapped through the
    // pass's x and y mappings at depth z, top left, top right, bottom left,
    // bottom right (texture coordinates texturePlaneUV), drawn with
    // viewProjection x modelRotation by the window side, which puts the
    // image's pixels of the rectangle on it. 0 for an empty rectangle, else
    // the drawing's status (270 without a window side).
    struct TexturePlane {
        rectT<int> source;
        int selector = 0;
        float vertices[4][4] = {};
        float matrix[16] = {};
    };
    static constexpr float texturePlaneUV[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    int drawImagePlaneTexture(BioImage& image, vec2<std::int32_t> xRange, vec2<std::int32_t> yRange, int selector,
                              double z);
    // The mappings of the pass being drawn.
    SceneMapping passMapping;
    // Drawn over the image's plane in the modes that show one plane (not 1
    // and 2): the image's own overlay (the highlight of a sequence), its
    // heights one pixel's extent a unit, blended over the plane.
    virtual int drawOverlay(const AxisMap& x, const AxisMap& y);
    int browserHeight() const;

    // The window's controls.
    void showCamera();
    void showCentre();
    void refreshControls();
    // Slide ranges of the numeric controls: (low, high), none for other tags.
    std::optional<std::pair<double, double>> slideRange(int tag) const;
    // A control acted: 0 not handled, 1 handled.
    virtual int doCommand(int tag);
    // The window-menu and export messages of the view.
    virtual int message(messageT* m);
    // The text of a number in the controls: "%.3f" below 0.1, "%.2f" below
    // 1, "%.1f" below 10, else "%.0f".
    static std::string formatBySize(double v);
    // A drag step in the window by (dx, dy) view points: Option zooms
    // (the eye's z), otherwise the angles turn by half a degree a point.
    void dragBy(double dx, double dy, bool option);

    // The settings dialog (modes 1 and 2): 0 after OK, 257 after Cancel, 256
    // for a mode without one.
    int openViewSettingsDialog(int mode);
    int movieSettingsDialog();
    // Writes the image's parameter file into path with type "kv3p" and creator "keLv".
    int exportViewParams(const std::string& path);

    BioImage3DControls* controls = nullptr;
    float viewProjection[16] = {};
    float modelRotation[16];
    float eye[3] = {0, 0, 2};
    float centre[3] = {0, 0, 0};
    double angleY = -30, angleX = -30;
    std::array<StackSurfaceBrowser, 5> surfaceBrowsers;
    bool surfacesBuilt = false;
    std::array<std::vector<int>, 5> surfaceLists;
    // Set when the view is drawn at full resolution (the title-bar box).
    bool hiResWanted = false;

    // The window side, installed by the window: opens or brings forward the
    // view's window, marks it for drawing, closes it, and reads its frame.
    struct WindowHost {
        std::function<void(BioImageOpenGL&)> show, redraw, close;
        std::function<rectT<double>(const BioImageOpenGL&)> frame;
        std::function<void(const BioImageOpenGL&, const rectT<double>&)> setFrame;
        std::function<bool(const BioImageOpenGL&)> isOpen;
        // The picture of the open window's view, drawn for it now; none without a window.
        std::function<kv::host::ImageRef(BioImageOpenGL&)> picture;
        // The save panel of the export (none: nothing chosen).
        std::function<std::optional<std::string>()> askExportPath;
        // The settings dialogs (the record edited in place); 0 OK, 257 Cancel.
        std::function<int(BioImageOpenGL&, int mode)> viewSettingsDialog;
        std::function<int(BioImageOpenGL&)> movieSettings;
        // Draws the image's pixels of plane.source on the plane (none: 270).
        std::function<int(BioImageOpenGL&, BioImage&, const TexturePlane&)> drawTexture;
        // Draws the instances with viewProjection x modelRotation (none: 270).
        std::function<int(BioImageOpenGL&, const InstanceScene&)> drawInstances;
        // Fills the polygons with viewProjection x modelRotation, in order,
        // blended by their alpha over what is drawn, without depth (none: 270).
        std::function<int(BioImageOpenGL&, const BioImage::ScenePolygons&)> drawPolygons;
    };
    static WindowHost& windowHost();
    // Whether the view's window is open.
    bool windowIsOpen() const { return windowHost().isOpen && windowHost().isOpen(*this); }
    // The picture of the view as its window shows it now; none without a window.
    kv::host::ImageRef viewPicture() { return windowHost().picture ? windowHost().picture(*this) : nullptr; }

    // The movie settings kept while the program runs.
    struct MovieSettings {
        int a0 = 0, a1 = 120, b0 = 0, b1 = 0;
        double durationMs = 10000;
        double rate = 60;
    };
    static MovieSettings& movieSettings();

private:
    bool shownOnce_ = false;
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};
