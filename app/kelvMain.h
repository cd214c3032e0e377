#pragma once
// The program's entry: the toolkit, the bus between running copies, the
// memory-pressure watch, the application delegate and the main loop.
#include <functional>

#include "app/kelv_cocoa.h"

struct KelvMainOptions {
    // Receives the name of every launch and quit step.
    std::function<void(const char*)> trace;
    // Runs on the main loop once the launch has finished.
    std::function<void(kelv_cocoa&)> afterLaunch;
    // Adjusts the launch's surroundings once the toolkit is up, before the delegate exists.
    std::function<void(kelv_cocoa::Environment&)> prepare;
};

// Runs the program; answers the process's exit status (0).
int kelvMain(int argc, char** argv, KelvMainOptions options = {});

// The open-file dispatcher's layouts and lab notes, and the opening of a
// layout element's file; installed by the launch.
void installLayoutDocuments();

// Quits as the application menu's Quit does: nothing when a window refuses.
void requestQuit();
