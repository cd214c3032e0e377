// kdinstruments: the simulated serial instruments for a computer without them.
// Starts the stage, the modulator driver, the microscope frame and the Arduino
// board on pseudo-terminals, published under their device names in the
// simulated-port folder where the program finds them like ports, and runs
// until interrupted (Ctrl+C).
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "devices/SerialPort.h"
#include "devices/SerialSimulators.h"

namespace {
volatile sig_atomic_t stopRequested = 0;
void onSignal(int)
{
    stopRequested = 1;
}
} // namespace

int main()
{
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    SigmaStageSimulator stage;
    AOMSimulator modulator;
    MicroscopeFrameSimulator frame;
    SerialSimulator arduino("tty.usbmodem1411");
    const SerialSimulator* all[] = {&stage, &modulator, &frame, &arduino};
    const char* names[] = {"z stage", "modulator driver", "microscope frame", "Arduino board"};
    for (int i = 0; i < 4; ++i) {
        if (!all[i]->ok()) {
            std::fprintf(stderr, "kdinstruments: no pseudo-terminal for the %s\n", names[i]);
            return 1;
        }
        std::printf("%-17s %s\n", names[i], all[i]->path().c_str());
    }
    std::printf("(in %s; Ctrl+C ends)\n", simulatedSerialFolder().c_str());
    std::fflush(stdout);
    while (!stopRequested)
        pause();
    return 0;
}
