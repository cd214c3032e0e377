#pragma once
// The overlay and sequence links of images and movie windows: a record
// follows one target record; the target remembers the first record that
// follows it. Time-based windows (image sequences, movies, movie players) can
// be moved to the time of another window.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class BioImage;
struct ImageLink;

// A window that can be positioned by time; image windows, movie images and
// movie player windows implement it.
class TimeBasedWindow {
public:
    virtual ~TimeBasedWindow() = default;
    // The time of the shown frame in seconds from the start, and the start in seconds since 1970.
    virtual double curRelSec() = 0;
    virtual double topUnixSec() = 0;
    // Shows the frame nearest to a time: absolute (fromUnixSec > 0) or from the start.
    virtual int seekToSec(double sec, double fromUnixSec) = 0;
    // The window's sequence link; none for windows without one.
    virtual ImageLink* seqLink() = 0;
    // The title the linking dialog lists the window by.
    virtual std::string timeWindowTitle() { return std::string(); }
};

struct ImageLink {
    BioImage* owner = nullptr;                    // none for a record of a non-image window
    TimeBasedWindow* ownerController = nullptr;   // none: the owner image's window controller
    ImageLink* target = nullptr;                  // the record this one follows
    ImageLink* source = nullptr;                  // the first record that follows this one
    double timeOffset = 0;                        // seconds
    std::uint8_t absoluteTime = 0;                // 1: by Unix time, 0: from the start
    int followers = 0;                            // how many records have this one as target

    // The time-based window of the owner: ownerController, else the owner image's.
    TimeBasedWindow* controller() const;
};

// Links rec to follow newTarget (none: unlinks): 0, or 256 when the link would
// make a window follow itself, directly or through a chain.
int linkImages(ImageLink& rec, ImageLink* newTarget);
// Ends rec's link to target: 256 when target is not rec's target.
int unlinkImages(ImageLink& rec, ImageLink* target);
// Ends every link of a record that is going away: its own to its target and
// those of all records that follow it (each follower's image is redrawn), so
// that no record is left pointing at it.
void breakTimeLinks(ImageLink& rec);
// Moves the windows linked to an image's sequence link to its time; nested
// calls (a moved window moving its own links) return 0 at once.
int syncLinkedSequences(ImageLink& link);

// The time-based windows of the application in window order; installed by
// the window side (tests install their own).
extern std::function<std::vector<TimeBasedWindow*>()> timeBasedWindows;
// Time-based windows that are not image windows (movie players) enter
// themselves here while they are open; the application's list above includes
// them after the image windows. Entering twice or leaving when absent changes nothing.
void addTimeBasedWindow(TimeBasedWindow& window);
void removeTimeBasedWindow(TimeBasedWindow& window);
const std::vector<TimeBasedWindow*>& registeredTimeBasedWindows();
// The time-based window of an image's window, none without a window.
extern std::function<TimeBasedWindow*(BioImage&)> timeBasedWindowOfImage;
