#pragma once
// Each test process's own home below the build's test home (see processHome.cpp).
#include <string>
#include <vector>

namespace kdtest {

// Moves HOME, the XDG folders and TMPDIR of a process started with a test home
// into a folder of the process's own; false (and nothing changed) for a process
// a test started, one outside the test homes, or one whose folder could not be
// made. Runs by itself before main; callable again without effect.
bool moveIntoProcessHome();

// For a program that lays out a home of its own for the copies it starts (a
// scenario of several running copies): they keep that home rather than each
// moving into one of its own.
void shareHomeWithChildren(const std::string& home);

// The folder the process moved into, or empty.
const std::string& processHome();

// argv run with the environment this process was started with, as ctest starts
// a test process beside this one (through env(1), so this process's own
// environment is not changed while other threads may read it).
std::vector<std::string> commandAsStartedByTheTests(const std::vector<std::string>& argv);

} // namespace kdtest
