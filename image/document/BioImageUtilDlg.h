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
#include <string>
#include <string_view>

#include "containers/geometry.h"
#include "foundation/windowT.h"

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
    };

    static BioImageUtilDlg& shared();

    BioImageUtilDlg();
    ~BioImageUtilDlg() override;

    void setHost(Host* host) { host_ = host; }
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
    void setVisible(bool show) override;

    // Joins the running copies' channel under the name (none: alone).
    void connectInstances(std::string_view name);
    DistributedNotification* instanceMessenger() const { return messenger_.get(); }

    std::int32_t framesToLayout = 1;
    // The numeric value of the panel control with the tag; set by the panel's window.
    std::function<double(int)> fieldValue;

private:
    void runRefresh();
    Host* host_ = nullptr;
    BioImage* subject_ = nullptr;
    int refreshCount_ = 0;
    std::unique_ptr<DistributedNotification> messenger_;
};

// The image's refresh of the panel; hides the sequence controls when the panel
// does not take the image.
void updateUtilPanel(BioImage& image);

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
