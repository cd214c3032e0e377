#pragma once
// The option views of the program's panels (the accessories below open and
// save panels): each check box, pop-up menu and number field of a loaded
// window file is named by the preference it shows, shows it, and stores a
// change at once, so that the command reads what the panel showed and the next
// panel shows it again. A missing preference shows the window file's state.
// A check box with an "...Enabled" preference can be used while that is on.
class QWidget;

void bindPreferenceControls(QWidget* view);
