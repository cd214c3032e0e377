#pragma once
// The image utility panel's core window: one shared floating panel that always
// describes one image, the subject (the image whose window was last activated
// or clicked). The panel never changes images itself: its controls send their
// tags to the subject's panel-event operation, and image changes ask the panel
// to refresh. Refresh requests coalesce into one update per turn of the main
// queue. Only one running copy shows its panel at a time: a copy that shows its
// panel tells the others, and the one that was showing hands over its place.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "containers/geometry.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"

class BioImage;
class DistributedNotification;

class BioImageUtilDlg : public windowT {
public:
    // What the panel's window does for the core window (the toolkit side).
    class Host {
    public:
        virtual ~Host() = default;
        // Refreshes the window for the image: 256 when it is not the subject.
        virtual int update(BioImage& image) = 0;
        virtual void setPanelVisible(bool show) = 0;
        virtual bool panelVisible() const = 0;
        // The window's top-left corner on screen, and moving it there.
        virtual vec2<double> origin() const = 0;
        virtual void moveOrigin(vec2<double> p) = 0;
        virtual void redraw() = 0;
        // Hides the controls of sequence images (tags 17 and 31).
        virtual void hideSequenceControls() = 0;
        // Shows or hides one control by its tag.
        virtual void setControlVisible(int /*tag*/, bool /*shown*/) {}
        // Colours the channel switches again after the current channel changed.
        virtual void setupChannelSwitches() {}
        virtual void setFieldText(int /*tag*/, const std::string& /*text*/) {}
        // Shows the option switches' states (tags 500-508).
        virtual void updateOptionSwitches() {}
        // Rebuilds the information text of the subject.
        virtual void updateInfoText() {}
        // The panel's display range box, which the image window's LUT knobs drag.
        virtual class BioImageUtilDialogLutBoxView* lutBox() { return nullptr; }
    };

    // What a slide-edit field of the panel or its dialogs steps through.
    struct SlideEditSettings {
        bool isInteger = true;
        bool isLinear = true;
        float step = 1;
        double minValue = 0, maxValue = 0;
        std::int32_t autoStepKind = 10;
        std::string format;
        const std::int32_t* values = nullptr;  // a list of allowed values, static storage
        std::int32_t valueCount = 0;
        // Told of every value while the field is dragged; none leaves the field's own.
        void (*callback)(void* unused, void* object, float value) = nullptr;
        void* callbackObject = nullptr;
    };

    // The side panel's browser of the subject's data file (BioImageDataBrowser.h).
    class DataBrowser;

    static BioImageUtilDlg& shared();

    BioImageUtilDlg();
    ~BioImageUtilDlg() override;

    void setHost(Host* host) { host_ = host; }
    // Makes the panel's window the first time (through the window side's hook),
    // then sets its help page, the level and binning fields' stepping and the
    // option switches, and joins the other running copies. 0, or 256 without a window.
    int openWindow();
    static std::function<int()> openWindowHook;
    // Puts the new panel window where the last one was ("BioImageUtilPanel_windowLocation");
    // without a stored place the window's own frame is stored.
    void placeAtStoredLocation();
    // Opens the colour table editor for the image; installed by the editor.
    static std::function<void(BioImage&)> editLut;
    std::string helpAnchor;
    Host* host() const { return host_; }

    // The subject; none without one or while the program terminates.
    BioImage* subject() const;
    // Makes the image (or none) the subject and asks for a refresh; the same
    // subject is refreshed only when forced.
    void setUtilPanelImage(BioImage* image, bool forceRefresh);
    // The image is going away: it stops being the subject and the panel hides.
    void dropImage(BioImage* image);

    // Asks for one refresh of the subject: requests before the queued refresh
    // runs only add to the count. Any thread.
    void requestRefresh();
    int pendingRefreshRequests() const { return refreshCount_; }
    // A refresh request and a redraw of the panel; off the main thread it is re-posted there.
    void invalidate(const windowRect* r) override;

    int message(messageT* m) override;
    bool doCommand(long tag) override;
    bool canClose() override { return true; }
    // Closing the panel only hides it: the next other image window made main shows it again.
    void requestClose() override;
    // Shows the image option menus while the panel is main and it has a subject.
    void activate(bool becameMain) override;
    // The subject's window frame; (0, 0, 1, 1) without a subject.
    windowRect frameToSave() override;
    void setVisible(bool show) override;

    // Joins the running copies' channel under the name (none: alone).
    void connectInstances(std::string_view name);
    DistributedNotification* instanceMessenger() const { return messenger_.get(); }

    // The side panel's data browser (made on first use); the rows its view has selected.
    DataBrowser& dataBrowser();
    std::function<std::vector<std::uint64_t>()> selectedBrowserRows;
    // Whether the side panel shows the browser; set by the panel's window.
    std::function<bool()> sidePanelShown;

    std::int32_t framesToLayout = 1;
    // The numeric value of the panel control with the tag (a pop-up's chosen tag,
    // a check box's state); set by the panel's window.
    std::function<double(int)> fieldValue;

    // Sets up a slide-edit field before the user drags its value.
    void prepareSlideEdit(kv::host::View* control) override;
    // The panel's own slide-edit fields: what tag steps through for the subject.
    static std::optional<SlideEditSettings> slideEditSettings(int tag, BioImage& image);
    // The preparations the panel's window makes once (level fields and FLIM binning).
    static std::optional<SlideEditSettings> fixedSlideEditSettings(int tag);
    // The current channel changed: the range box, the switches and the range titles follow.
    void channelBecameCurrent(BioImage& image);
    void setFieldNumber(int tag, long value);
    // The frame field (1) and the z fields (42, 1101) of the subject after its frame or plane changed.
    void showFrameNumber();
    void updateZText();

    // The option switches 500-508: their flags, toggling, and the states shown
    // (502 shows 501 and 502; 503-508 are usable only with 501 on and 502 off).
    static bool optionFlag(int tag);
    static void toggleOptionSwitch(int tag);
    struct SwitchState {
        bool on = false, enabled = true;
    };
    static SwitchState optionSwitchState(int tag);
    // The sequence's keep-ROIs and keep-ROI-colours switches (503, 508); installed at start.
    static bool* keepRoisFlag;
    static bool* keepRoiColorFlag;

    // Services of other parts of the program, installed at start; absent ones do nothing.
    static std::function<int()> runOutlierDialog;                               // 1 OK, 2 Cancel
    // A question with a proposed answer; none when cancelled.
    static std::function<std::optional<std::string>(const std::string& prompt, const std::string& text)>
        runTextInputDialog;
    static std::function<bool(BioImage&)> imageHasDependants;
    static std::function<void(kv::host::View*, const SlideEditSettings&)> applySlideEdit;
    static std::function<void(windowT&)> placeBesidePanel;
    static std::function<void(BioImage&)> selectCurrentElement;                 // the data browser's row
    static std::function<int(BioImage&, std::int64_t& position)> chooseElement;  // 0 when one was chosen
    static std::function<void(int tag, bool enabled)> setControlEnabled;
    static std::function<void(BioImage&, bool)> turnSegAnimation;
    // The panel's "to layout": 0, or 256 when refused (kept function-local, as the
    // layout side installs it while the program's libraries load).
    static std::function<int(BioImage&)>& addToFrontLayout();
    // A picture of the panel's (the FLIM view's) onto the front layout, with the
    // data file, position and data id of the image when there is one: 0, or 256
    // when refused.
    static std::function<int(const kv::host::ImageRef& picture, BioImage* image)>& addPictureToFrontLayout();

private:
    void runRefresh();
    Host* host_ = nullptr;
    BioImage* subject_ = nullptr;
    bool closedByUser_ = false;  // hidden by its close button, not shown again for the same subject
    int refreshCount_ = 0;
    std::unique_ptr<DistributedNotification> messenger_;
    std::unique_ptr<DataBrowser> dataBrowser_;
};

// The image's refresh of the panel (BioImage::updateToolWindow).
void updateUtilPanel(BioImage& image);

// The name of the image of a panel button (the panel's and the image windows'
// buttons; images by platform/qt/qtButtonImages.h), by kind: 1 forward, 2 back,
// 3 skip to end, 4 skip to start, 5 up, 6 down (the system's template images,
// which follow the appearance themselves); 7 sort, 8 redo, 9 synchronisation,
// 10 and 11 the x mark, 12 and 13 the open hand (one of a bright or dim and a
// dark glyph, chosen by the appearance). Empty for other kinds.
std::string panelButtonIconName(int kind);

// The panel's boxes in stacking order (the lambda box is never moved).
enum UtilPanelBox { boxSegment = 0, boxFrame, boxZstack, boxLambda, boxFlim, utilPanelBoxCount };

// Where the shown boxes go. framePos[k]: x the distance from the content's top
// to slot k's top edge, y to its bottom edge, measured when the window loads.
struct UtilPanelLayout {
    std::array<bool, utilPanelBoxCount> shown{};
    std::array<double, utilPanelBoxCount> originY{};  // for shown boxes (y up, from the content bottom)
    double contentHeight = 0;                         // the panel's new content height
};
UtilPanelLayout layoutUtilPanelBoxes(const std::array<vec2<double>, utilPanelBoxCount>& framePos,
                                     double contentHeight, bool segment, bool frame, bool zstack, bool flim,
                                     double flimHeight);

// Bit 0: a previous element exists; bit 8: a next one.
int elementNavigation(BioImage& image);

// The comment as stored in the image's 128-byte field: at most 127 bytes, cut
// at a character boundary so no half UTF-8 character is left.
std::string clippedComment(std::string_view utf8);

// A rectangle stored as text ("{{x, y}, {w, h}}" or "x y w h"); the top-left
// corner of the area it covers (smallest x, largest y).
bool storedWindowCorner(std::string_view text, vec2<double>& corner);

// The slide-edit set-up of the display minimum / maximum dialog's fields.
BioImageUtilDlg::SlideEditSettings dispMinMaxSlideEdit(BioImage& image);
// The entry of the display minimum / maximum dialog: the display range (a, b),
// then the LUT range widened to hold it (c, and d when above c, else c + 1).
void applyDispMinMaxEntry(BioImage& image, double a, double b, double c, double d);
// Sends count frames from the current one to the front layout; the image stays
// on the last frame sent.
int framesToLayout(BioImage& image, std::int32_t count);

// The image's extra value pairs as the panel shows them: pair 0 the two level
// values, pairs 1 and 2 the two lambda pairs.
inline BioImage::ExtraValuePair& levelValues(BioImage& image) { return image.extraValuePairs[0]; }
inline BioImage::ExtraValuePair& lambdaPair(BioImage& image, bool second) { return image.extraValuePairs[second ? 2 : 1]; }
// The z count of the image's current z mode.
inline std::int32_t zCountOfMode(const BioImage& image)
{
    return image.planeWindowSelector == 1 ? image.planeWindowA : image.planeWindowB;
}

// The z position text: "%.2f / %.2f µm" of the current and the last plane (step -1 when unknown).
std::string zPositionText(const BioImage& image);
// The top-left corner (y up) of the area a stored rectangle covers: its
// smallest x and largest y, whatever the signs of its width and height.
vec2<double> storedTopLeft(const rectT<double>& r);

// The information text: the image's text, then its extra parameters described.
std::string utilPanelInfoText(BioImage& image);
// A value as text: dictionaries by key as pairFormat items, arrays as items,
// joined by the separator (empty parts are not separated).
std::string describeObject(const kv::Value& v, const std::string& separator, const std::string& pairFormat,
                           const std::string& itemFormat);
