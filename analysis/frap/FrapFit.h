#pragma once
// The area FRAP fit: the bleached region of every frame reduced to 8 x 8-pixel
// block means, the pre-bleach image as the map of the fluorescent structure,
// and a search for the diffusion constant (and the sub-step count) with which
// a simulation of diffusion inside that structure, started from the first
// frame after the bleach, reproduces the following frames best.
#include <cstdint>

#include "containers/heapT.h"

class BioImage;
class SeqImage;
struct messageT;

// The work buffers of a simulation, each of the block image's w x h values:
// the base (the pre-bleach blocks), the two fields that take turns and the
// filling ratios of the current field.
struct FrapWork {
    heapT<double> base, field[2], ratio;
    // Sizes all four for count values; 0 or the failing allocation's status.
    int allocate(std::int64_t count);
};

// Simulates the recovery in the block image (frame 0 the base, frames 1 .. M
// the measured frames) with n sub-steps per frame interval, diffusion constant
// d (block pixels squared per sub-step), interval dt and bleach time constant
// tau (seconds), and answers the mean squared relative deviation of the
// simulated frames 2 .. M from the measured ones over the pixels where both
// exceed 10 (NaN when none does). Into output, when given, go frames 0 and 1
// of the block image and the simulated frames. compared, when given, receives
// the number of pixels compared. Nothing is allocated.
double simulateFrapRecovery(BioImage& blocks, BioImage* output, std::int64_t n, FrapWork& work, double d, double dt,
                            double tau, std::int64_t* compared = nullptr);

// The result of the search over D and the sub-step count.
struct FrapSearchResult {
    double d = 0;            // the last accepted D
    std::int64_t n = 1;      // its sub-step count
    double residual = -1;    // its residual; -1 when no D gave a finite one
    bool found = false;
};
FrapSearchResult searchFrapDiffusion(BioImage& blocks, FrapWork& work, double dt, double tau);

// "FRAP analysis" of a sequence: checks the Fbase image and the two ROIs,
// builds and shows the block image, searches D, logs the result row and opens
// the "fit" image. 0, 266 with a message for missing input, or the status of
// the step that failed.
int fitFrap(SeqImage& seq, messageT* m);
