#pragma once
// The installers of the FRAP commands ("Line Compress...", "FRAP analysis",
// "line FRAP analysis") and of the bacteria tracker window. They run while the
// program's libraries load and once more from the program's start, since the
// hooks they fill may be initialised only after the libraries.
void installFrapCommands();
void installLineFrap();
void installBacteriaTracker();
