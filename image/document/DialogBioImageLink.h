#pragma once
// The dialog "Overlay and Linking...": the overlay image with its placement and
// blend mode, the sequence link with its time offset, and the A/D link. The
// dialog keeps everything it can change and puts it back on Cancel.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "containers/vecT.h"
#include "foundation/windowT.h"

class BioImage;
struct ImageLink;

class DialogBioImageLink {
public:
    explicit DialogBioImageLink(BioImage& image);

    // The blend modes offered, in menu order: value and title.
    struct BlendItem {
        int value;
        const char* title;
    };
    static const std::vector<BlendItem>& blendModes();

    // Loads the window, fills its popups and shows the current values; 256 without the window.
    int load();
    // A control result of the modal run: 1 or 2 end the dialog (answered), others 0.
    long control(long tag);
    // The overlay drag in the image window: begins at a view point with the
    // current offsets, moves by the pointer (divided by the zoom), ends.
    void beginDrag(vec2<double> viewPoint);
    void dragTo(vec2<double> viewPoint);
    void endDrag() { dragging_ = false; }
    bool dragging() const { return dragging_; }
    // OK: the A/D and counter notices go out, the z-follow flag is stored; Cancel: everything as kept.
    void accept();
    void cancel();
    void refresh();

    windowT window;

    // Fills a popup with titles (selection: index + 1); installed by the window side.
    static std::function<void(windowT&, long tag, const std::vector<std::string>& titles, int selected)> fillPopup;

private:
    BioImage& im_;
    struct Kept {
        ImageLink* overlayTarget = nullptr;
        double offset[2] = {0, 0}, scale[2] = {1, 1}, rotation = 0;
        std::int64_t mode = 0;
        ImageLink* seqTarget = nullptr;
        double timeOffset = 0;
        std::uint8_t absoluteTime = 0;
        std::string adId;
    } kept_;
    std::vector<BioImage*> overlayChoices_;
    std::vector<ImageLink*> seqChoices_;
    std::vector<std::string> seqTitles_;
    bool counterChanged_ = false;
    bool dragging_ = false;
    vec2<double> dragPoint_{0, 0};
    double dragOffset_[2] = {0, 0};

    long popupIndex(long tag);
    void showOffsets();
};
