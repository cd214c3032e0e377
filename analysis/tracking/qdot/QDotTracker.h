#pragma once
// The QDot tracker's result object: the parameters, the tracks, the spots of
// the dialog's preview, the track colours and the 3-D view of one image
// sequence; the parameter record that carries the parameters (968 bytes), and
// the diffusion coefficients computed from the tracks' mean squared
// displacements.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/tracking/qdot/QDotBrowser.h"
#include "analysis/tracking/qdot/QDotRecords.h"
#include "containers/geometry.h"
#include "containers/matT.h"
#include "foundation/PacketLocation.h"
#include "foundation/windowT.h"
#include "image/sequence/SeqImageTracker.h"
#include "volume/display/BioImageOpenGL.h"

class QDotTrackerT;

// The parameters of a tracking run and the work lists of the D estimates.
struct QdotTrackerParamT {
    // The synapse-image settings and the overlay's four colours.
    struct SynCol {
        std::int16_t lutIndex = 8025;
        std::int16_t unknownValue = 0;
        std::int16_t extrasynapticValue = 1;
        std::int16_t bandValueAsExtra = 3;
        std::int16_t bandValueAsSynaptic = 79;
        std::int16_t bandValueAsPeri = 160;
        std::int16_t synapticValue = 121;
        std::array<std::array<std::uint16_t, 3>, 4> colors{};
        SynCol() { reset(); }
        // The colours green, blue, red, red.
        void reset();
    };

    std::int32_t fitPoints = 5;
    std::int32_t pointsPerEstimate = 30;
    std::int32_t lagLimit = 30;
    float initialD = 0.004f;   // µm²/s
    float priorWeight = 30;
    float pixelWidth = 163.9f;  // nm
    float frameInterval = 75;   // ms
    std::int64_t dMethod = 1000;
    listT<float> lags{0, 1000}, msd{0, 1000};
    listT<int> pairs{0, 1000};
    listT<float> msdErrors{0, 1000};
    bool autoThreshold = false;
    float threshold = 8.0f;
    float thresholdUsed = 8.0f;
    std::int32_t maxFrameGap = 5;
    float numericalAperture = 1.42f;
    float wavelength = 625;  // nm
    std::int32_t synapticDistance = 2;
    std::int32_t synapseMode = 0;
    std::int32_t permissibleFraction = 3;
    SynCol synCol;

    // The MSD curve of points for lags 0 .. lagCount - 1 into lags, msd and
    // pairs (every lag gets an entry; NaN MSD without pairs), and with
    // withErrors the standard error of each entry into msdErrors.
    void computeMsd(const CoordT* points, std::int64_t count, std::int64_t lagCount, bool withErrors);
    // D from the weighted line through the MSD points 1 (method 200) or 2
    // (method 1000) up to fitPoints - 1, with the fixed-offset fallback.
    float fitMsdLine(const CoordT* points, std::int64_t count, std::int64_t lagCount, float* interceptOut,
                     std::int64_t method);
    // The pair-weighted mean of MSD / (4 lag) over the entries 2 .. fitPoints - 1
    // left by computeMsd.
    float meanDiffusionFromMsd(const CoordT* points, std::int64_t count);
    // The confined-diffusion test and fit of one stretch of points.
    void fitConfinedDiffusion(ConfinedFit& fit, heapT<float>& linearCurve, const CoordT* points, std::int64_t n);
};

// Relative variance of an MSD point of lag i (frames) with K pairs (Qian,
// Sheetz and Elson); 0 without pairs.
double msdRelativeVariance(std::int64_t i, std::int64_t K);

// The running D of linking: the MSD over the most recent points, a line over
// its first fitPoints entries, shrunk toward initialD when few pairs support it.
float diffusionFromMsd(QdotTrackerParamT& p, const CoordT* points, std::int64_t count);
// The entries of the MSD curve a running D is fitted to, kept from call to call.
struct MsdFitEntries {
    std::vector<float> lags, msd;
    std::vector<int> pairs;
};
// The D of diffusionFromMsd with the parameters' lists left alone: only the
// first fitPoints entries of the MSD curve, the ones its line is fitted to,
// are made (into work).
float linkingDiffusion(const QdotTrackerParamT& p, const CoordT* points, std::int64_t count, MsdFitEntries& work);
// sum x y / sum x x, in float; NaN when count < 1.
float slopeThroughOrigin(const float* x, const float* y, std::int64_t count);

// The confined ("hop") diffusion model for p = (L², Dmac, Dmic).
double confinedMsdModel(const double* p, double* g, void* user, double t);

// A surface material: ambient, diffuse and specular RGBA, then shininess.
struct QDTMaterial {
    float ambient[4], diffuse[4], specular[4];
    float shininess;
};
static_assert(sizeof(QDTMaterial) == 13 * 4);

class QDotTracker3D;

// The colours of the tracks: a palette entry per track, or a LUT colour by D.
struct QDotTrackColors {
    static const std::array<QDTMaterial, 23>& palette();

    QDotTracker3D* view = nullptr;
    std::int32_t mode = 0;  // 0 palette, else by D
    std::array<std::uint8_t, 100> choices;
    std::int16_t lutIndex = 0;
    double dLow = 0, dHigh = 1.0;
    double gamma = 1.0;

    QDotTrackColors();
    // The colour of track index (its place in the track list; -1 the garbage track).
    std::array<std::uint16_t, 3> colorOf(std::int64_t index) const;
    QDTMaterial materialOf(std::int64_t index) const;
};

// The 3-D view of the tracks (time as depth) with the display switches the
// overlay on the image reads, its track browser and the track colours.
class QDotTracker3D : public BioImageOpenGL {
public:
    // The chunk browser of the 3-D window: every track with its chunks and
    // their points, filtered by the window's check boxes.
    class Browser3D : public QDotBrowserT {
    public:
        Browser3D(QDotTrackerT* owner, QDotTracker3D* v) : QDotBrowserT(owner), view(v) {}
        bool itemText(std::uint64_t id, int column, std::string& text) override;
        double compareItems(std::uint64_t a, std::uint64_t b, int property) override;
        bool drawItemCell(int mode, std::uint64_t id, int property, kv::Canvas* canvas,
                          const rectT<double>& frame) override;
        void selectionChanged() override;
        void itemDoubleClicked(std::uint64_t id) override;
        bool deleteSelection() override;
        // Binds the browser to the window's outline view (tag 1000) the first
        // time and sets the window's controls up; then the analysis pass.
        int attach(OutlineViewHost* view);
        // Lists the table in the outline as the check boxes allow, marks the
        // chunks with shared frames and writes the message line. 256 without
        // an outline view.
        int rebuild();
        // The message line of the last rebuild.
        std::string messageLine;
        // Bound to the window's outline view (until the window closes).
        bool windowBound = false;
        QDotTracker3D* view;
    };

    // Control tags of the window's QDot box.
    enum : int {
        tagBrowser = 1000,
        tagTextOut = 1001,
        tagSynapseImage = 1002,
        tagShowVerified = 1003,
        tagShowUnverified = 1004,
        tagUnverify = 1005,
        tagShowImage = 1006,
        tagShowSynapse = 1007,
        tagDMethod = 1008,
        tagMessage = 1009,
        tagRedrawImage = 1010,
        tagColors = 1011
    };

    QDotTracker3D(BioImage* image, QDotTrackerT* tracker);
    void restoreViewParams(const std::uint8_t* record, bool nativeByteOrder) override;
    int doCommand(int tag) override;
    int message(messageT* m) override;
    MyDataBrowser* dataBrowser() override { return &browser; }
    void windowOpened() override;
    void windowClosing() override;
    bool ownedByImage() const override { return false; }
    std::string windowTitle() const override { return "Qdot3D"; }
    int drawExtraContent() override;
    // Its planes (the frame at its time, the synapse map) are drawn with the tracks.
    int drawPlane(const PlaneRecord&) override { return 0; }
    bool wantsClose() override;
    bool scrollWheel(int axis, double delta) override;
    // The window's controls the view sets itself: the D method pop-up and the
    // enabled state of check box 1007.
    void setUpWindowControls();

    // The scene of the tracks for the pass's x and y mappings: the visible
    // points as sphere batches and cubes, their meshes and the axes.
    InstanceScene trackScene(const AxisMap& x, const AxisMap& y);
    // Sphere mesh (n strips of 2n + 2 vertices, one triangle strip) and cube
    // mesh (36 vertices of 12 triangles), x y z each.
    static std::vector<float> sphereMesh(float radius, int n);
    static std::vector<float> cubeMesh(float edge);

    // The axis mappings of x, y and time: origin, divisor, offset, extent.
    struct Axis {
        std::int64_t origin = 0, divisor = 1;
        double offset = 0, extent = 1;
        double map(double c) const
        {
            return divisor == 0 ? offset : offset + (c - double(origin)) * extent / double(divisor);
        }
    };

    QDotTrackerT* tracker;
    bool showOnlySelected = false;
    bool showImage = true;
    bool showSynapseImage = true;
    // The window's check boxes: verified (1003), unverified (1004) tracks
    // shown, and colour by D.
    bool verifiedShown = true, unverifiedShown = true, colourByD = false;
    bool axesShown = true;
    Axis axisX, axisY, axisT;
    Browser3D browser;
    QDotTrackColors colors;
};

// Everything the QDot tracker knows about one image sequence.
class QDotTrackerT : public SeqImageQdotTracker::QdotResult {
public:
    static constexpr int recordSize = 968;

    // The synapse-analysis window beside the image: the segment browser of
    // the verified tracks' stretches, the instant-D and MSD plots of the
    // selected one, and the synapse map's controls. Its window is made the
    // first time a synapse map is built.
    class DrawerT : public windowT {
    public:
        // The segment browser: the verified spots with their stretches.
        class Browser : public QDotBrowserT {
        public:
            Browser(QDotTrackerT* owner, DrawerT* d) : QDotBrowserT(owner), drawer(d) {}
            bool listsStretches() const override { return true; }
            bool itemText(std::uint64_t id, int column, std::string& text) override;
            double compareItems(std::uint64_t a, std::uint64_t b, int property) override;
            void selectionChanged() override;
            DrawerT* drawer;
        };
        // Control tags of the window.
        enum : int {
            tagBrowser = 1,
            tagSpotNumbers = 2,
            tagShowImage = 3,
            tagOverlaySynapse = 4,
            tagClose = 5,
            tagInvert = 6,
            tagDistance = 8,
            tagRebuild = 9,
            tagMode = 10,
            tagInstantD = 15,
            tagFraction = 17,
            tagTextOut = 18,
            tagColors = 19,
            tagMsd = 20
        };

        explicit DrawerT(QDotTrackerT* owner) : tracker(owner), browser(owner, this) {}
        ~DrawerT() override;
        // Builds and shows the window when it has none (shows it again when
        // hidden): 0, or the maker's status.
        int open();
        bool hasWindow() const { return windowShown; }
        bool doCommand(long tag) override;
        // Closing the window only hides it: the drawer keeps its window
        // until the synapse analysis is closed (control 5).
        void requestClose() override;
        // Both plots show nothing; nothing is plotted.
        void clearPlots();
        // Whether the invert check box (6) is on.
        bool invertChecked();
        // The step of the MSD plot's y ticks for an axis top S (a power of
        // ten, then a fifth, double or half of it) and the decimals of its labels.
        static double msdTickStep(double S, int* decimals);

        // What the window side installs: it makes the window (nib
        // "DialogQdotTracker2D") with its outline view and plots, places it
        // at the image window's right edge and shows it; it redraws the plots
        // with a spot and segment (none: empty), and closes the window.
        struct Hooks {
            std::function<int(DrawerT&)> makeWindow;
            std::function<void(DrawerT&, spotT*, segmentT*)> updatePlots;
            std::function<void(DrawerT&)> closeWindow;
            std::function<void(DrawerT&, long tag, bool enabled)> setEnabled;
            // The tag of the selected cell of a matrix control (0: none).
            std::function<int(DrawerT&, long tag)> selectedCell;
            // The synapse map colour dialog on the image window: 0 OK, 257 Cancel.
            std::function<int(DrawerT&)> synapseColorDialog;
        };
        static Hooks& hooks();

        QDotTrackerT* tracker;
        Browser browser;
        spotT* plottedSpot = nullptr;
        segmentT* plottedSegment = nullptr;
        float msdYMax = 1.0f;
        bool windowShown = false;
        bool invert = false;
    };
    using Record = std::array<std::uint8_t, recordSize>;

    explicit QDotTrackerT(SeqImageQdotTracker* image);
    ~QDotTrackerT() override;
    QDotTrackerT(const QDotTrackerT&) = delete;
    QDotTrackerT& operator=(const QDotTrackerT&) = delete;

    // The parameter record: written in native (little-endian) order; read in
    // either order.
    void packParamRecord(std::uint8_t* record);
    void applyParamRecord(const std::uint8_t* record, bool nativeOrder);

    // Recomputes what follows from the tracks and the synapse map: the rows of
    // both browsers, every point's class, every spot's frame-sorted point list
    // and frame range, the D of every chunk and spot, and for verified spots
    // with a map the stretches of one class with their D and confined fit;
    // then asks the image to redraw. 0.
    int analyse();
    // Whether the drawer's window holds the panel switches and a map is loaded.
    bool drawerSwitches();
    // Whether a synapse map is loaded (synapseMap holds one frame of values).
    bool hasSynapseMap() const { return synapseMap.data() != nullptr && synapseMap.count() > 0; }

    static spotT* appendSpot(linkListT<spotT>& list);
    static segmentT* appendSegment(linkListT<segmentT>& list);

    // The one dispatcher of every D after tracking, by param.dMethod (100,
    // 200, 1000, 1001; 0 for others); interceptOut (µm²) when given.
    static float diffusionOf(QDotTrackerT& tracker, const CoordT* points, std::int64_t count, float* interceptOut);

    // Block 13 whole: its 8-byte header (length, id) and the payload, native order.
    std::vector<std::uint8_t> blockBytes();

    // ---- what the sequence asks of its result
    int writeBlock(ElOpFile& f) override;
    int drawOverlay(const rectT<int>& source, const rectT<double>& dest) override;
    bool drawsRawForRatio() const override;
    // The panel's switches: the drawer's check boxes 3 (show the image) and 4
    // (lay the synapse map over it) while a map is loaded and the drawer's
    // window has them; otherwise the 3-D view's flags.
    bool showsImage() override;
    bool overlaysSynapseImage();
    int drawSynapseImage(const rectT<int>& source, const rectT<double>& dest, const rectT<double>* dirty) override;
    // Whether the overlay numbers the tracks: the drawer window's check box 2.
    bool drawsSpotNumbers();
    int showView() override;
    bool mouseDown(vec2<double> viewPoint) override;
    bool mouseDragged(vec2<double> viewPoint) override;
    bool mouseUp() override;

    // The arrow keys record a track by hand while the image window's manual
    // tracking box (110) is on: each press adds the pointer's pixel in the
    // current frame to the active segment (a new track the first time). True
    // when a point was added.
    static bool manualTrackingKey(SeqImageQdotTracker& image, unsigned keyChar, vec2<double> viewPoint,
                                  bool manualOn);
    // The browser whose active spot, segment and point the image shows: the
    // drawer's while a synapse map is loaded, else the 3-D view's.
    QDotBrowserT& selectionSource();

    // The synapse source: choosing it (open panel), and building the map from
    // its first frame: 0, 257 cancelled, or the opener's status.
    int chooseSynapseFile();
    int buildSynapseMap();
    // Paints the map from a mask (w x h values, inside when non-zero, or zero
    // with invert) over the tracked image's frame: synapse, a band of
    // synapticDistance pixels (city-block) by synapseMode, extrasynaptic over
    // the rest of the mask, unknown outside it.
    void paintSynapseMap(const int* mask, std::int32_t mw, std::int32_t mh, bool invert);
    // Drops the map (the drawer's close command).
    void closeSynapseAnalysis();
    // The first frame of an image as integers (w x h, row after row), by its
    // pixel type; a pixel type without a conversion leaves zeros. 0 or the
    // allocation's status.
    static int readFrameAsIntMatrix(BioImage& image, std::vector<int>& mask, std::int32_t& w, std::int32_t& h,
                                    std::int64_t frame, int channel);
    // The track with a point within 3 pixels of the position, in the order of
    // a browser's rows (the 3-D view's when none is given); none without.
    spotT* trackNear(vec2<double> pixel, QDotBrowserT* browser = nullptr);
    // Cuts every chunk of an unverified track that has a point inside the
    // polygon (pixels) out into one new track, which becomes verified and
    // selected; the tracks the chunks leave empty go.
    // Answers the new track, none when nothing was inside.
    spotT* captureInLasso(const std::vector<vec2<double>>& polygon);

    SeqImageQdotTracker* image;
    QdotTrackerParamT param;
    bool previewing = false;
    linkListT<spotT> spots;
    spotT* garbageSpot = nullptr;
    listT<Objet> previewObjets{0, 1000};
    std::unique_ptr<QDotTracker3D> view3D;
    // The synapse map: the synapse image's first frame, one value a pixel.
    matTb<unsigned char> synapseMap;
    // The map as a one-frame 8-bit image in its colour table, for the 3-D
    // view's plane under the tracks; none without a map.
    std::unique_ptr<BioImage> synapseImage;
    // The chosen synapse source; no file until one is chosen.
    PacketLocation synapseFile;
    // Opens a synapse source through the program's file opener (installed at
    // start): 0 with the image (none for a file that holds no image), or the
    // opener's status.
    static std::function<int(PacketLocation&, std::unique_ptr<BioImage>&)>& synapseOpener();
    // Whether the system has a font family itself (not only a substitute for
    // it), for the track numbers' font; installed at start, true without.
    static std::function<bool(const std::string&)>& fontFamilyAvailable();
    DrawerT drawer{this};
    listT<vec2<double>> lasso{0, 1000};
};

// The process-wide default parameters (valid when the int32 at 0 is > 0).
QDotTrackerT::Record& qdotDefaultParams();
bool qdotDefaultParamsValid();
// The frame interval (ms) a new tracking of the image starts from when no
// earlier run left its parameters: the interval the image's file carries, else
// the given one.
float qdotStartingFrameInterval(const BioImage& image, float otherwise);
// The preference file's record 2500 of type 'kvPr': taken only at 968 bytes.
void qdotDefaultParamsFromResource(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> qdotDefaultParamsToResource();

// Reads block 13 ("QDot tracker results") into the image: 0, 256 for a
// version above 2 or a block cut short.
int readQdotTrackerBlock(SeqImageQdotTracker& image, const std::uint8_t* payload, std::size_t length,
                         bool nativeOrder);

// The stretches of a spot (its frame-sorted points): runs of one location
// class that absorb up to T consecutive points of another class; closed is
// told of each stretch as it is finished. Points still pending at the end
// belong to no stretch.
void qdotBuildStretches(spotT& spot, std::int32_t T, const std::function<void(segmentT&)>& closed);

// Writes the result's tracks as a trajectory file (a MAT-file) at path: 0, or
// the status of the failed write (no file is left then).
int writeTrajectoryFile(QDotTrackerT& tracker, const std::string& path);
