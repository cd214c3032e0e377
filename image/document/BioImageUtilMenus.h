#pragma once
// The utility panel's pop-up menus and channel switches, as the subject image
// fills them: the LUT menu, the display-filter menu with its actions, the
// display-mode menu, and which group of channel switches shows with what
// state per button. The panel's window turns these into its controls.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class BioImage;

struct UtilMenuItem {
    enum Action { none, lutAction, editLut, filterAction };
    std::string title;
    long tag = 0;
    Action action = none;
    bool checked = false;
    bool enabled = true;
    bool separator = false;
    std::string toolTip;
};

// "LUT", the image's own tables, the user's and the built-in ones (each list by
// index, a separator after each non-empty one), then "edit LUT..". The table of
// the image's current display-range record is checked.
std::vector<UtilMenuItem> lutMenuItems(BioImage& image);
// Sets the image's table to the chosen index and redraws it with the range box.
void popupLutAction(BioImage& image, long tag);

// The display filters; the sized ones show the image's kernel size while chosen.
std::vector<UtilMenuItem> filterMenuItems(BioImage& image);
// The filter item chosen: 8 and 10 ask the kernel size, 100 switches outlier
// removal of the current channel, 31099 pixel interpolation on screen, any other
// tag becomes the filter code. True when the image was changed and redrawn.
bool popupFilterAction(BioImage& image, long tag);
// The kernel size an answer to "n of nxn?" gives: 4 below 5, at most 128.
std::int32_t kernelSizeFromAnswer(const std::string& answer);

// The display modes the image can show at its current frame, the current one
// selected (an image in a mode it cannot show is switched to Raw first).
std::vector<UtilMenuItem> displayModeItems(BioImage& image);

// Which group of channel switches is shown and how each channel's buttons look.
struct ChannelSwitchState {
    enum Group { rgb, f1f2, f1f2f3, f1f2f3f4, f12345, groupCount };
    std::array<bool, groupCount> shown{};
    // 0 a hidden channel in merge mode, 1 a shown one, 2 the current channel; -1 no button.
    std::array<int, 5> state{{-1, -1, -1, -1, -1}};
};
ChannelSwitchState channelSwitchState(const BioImage& image);
// The switch tags of channel c (0-4) over all groups.
std::vector<int> channelSwitchTags(int c);
// The switch tags that carry channel c's name (channels 0-3).
std::vector<int> channelNameTags(int c);
// Channel c's name as the status line shows it in the image's display mode:
// "f1" ..., "R", "G", "B" in RGB mode, "r1" ... (with the second channel) in ratio modes.
std::string statusChannelName(const BioImage& image, int c);
