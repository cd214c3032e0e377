#pragma once
// The 3-D FFT band filter: its settings, the extents of the volume it
// transforms, the removal of elliptic frequency bands and the cutoff comment of
// its output. Each axis (x, y, z) carries up to two bands; a band's cutoffs are
// fractions of the axis' half extent, and everything outside its low ellipsoid
// and inside its high ellipsoid is set to zero before the inverse transform.
#include <cstdint>
#include <functional>
#include <string>

#include "numeric/fft3d.h"

class SeqImage;
struct Fft3DSettings;

class FFT3DdialogT {
public:
    struct Band {
        std::uint8_t enabled = 0;
        double low = 0;   // inner cutoff, fraction 0 ... 1 of the half extent
        double high = 0;  // outer cutoff
    };
    struct AxisParam {
        Band band[2];
        // With power-of-two sizing: extend with zeros to the next power of two
        // instead of cutting to the power of two below.
        std::uint8_t pad = 0;
    };
    struct Param {
        std::uint8_t useRoi = 1;
        std::uint8_t powerOfTwo = 1;
        std::uint8_t spectrum = 0;
        std::uint8_t threeD = 0;
        AxisParam axis[3];  // x, y, z
        // When set, the y axis uses the x axis' band in place of its own.
        std::uint8_t yBandSameAsX[2] = {1, 1};
    };
    // The process-wide settings the command runs with.
    static Param sharedParam;

    // One axis of the volume: the region's extent n, the transform's extent f,
    // the offset o of the region in the volume and the used extent u.
    struct Extent {
        std::int64_t n = 1, f = 1, o = 0, u = 1;
    };
    // With powerOfTwo an axis of n >= 2 becomes the power of two p not below n
    // (offset (p - n) / 2) when pad is set, else p / 2, the largest power of two
    // strictly below n; otherwise f = n. An n of 0 counts as 1.
    static Extent axisExtent(std::int64_t n, bool powerOfTwo, bool pad);

    // Zeroes the cells of a forward-transformed volume that lie in a band.
    static void removeBands(fft3dT<float>& volume, const Param& p);
    // The filter on a filled volume: forward transform, then either the
    // spectrum (halves swapped: zero frequency at (Fx/2, Fy/2, Fz/2)) or the
    // band removal and the inverse transform. False when the user cancelled.
    static bool filterVolume(fft3dT<float>& volume, const Param& p);
    // "FFT cutoff: " and six groups (x band 1, 2, y band 1, 2, z band 1, 2):
    // "(%.2f-%.2f)" in percent for an enabled band, "(-)" for a disabled one; the
    // y groups show the y axis' own settings. At most 127 characters.
    static std::string cutoffComment(const Param& p);

    // The stored form of the settings in the sequence preferences: switches
    // and value pairs numbered by the order of the fields above.
    static Param fromStored(const Fft3DSettings& stored);
    static void toStored(const Param& p, Fft3DSettings& stored);
    // The settings as the preferences hold them now, and the settings stored.
    static Param& loadShared();
    static void storeShared(const Param& p);

    // The part of an image the filter transforms: the region (the bounding
    // rectangle of the current ROI with useRoi, else the frame) with its panel,
    // first pixel and row stride, and the extents of the three axes.
    struct Layout {
        int panel = 0;
        std::int64_t offset = 0;
        int stride = 0;
        Extent x, y, z;
    };
    // 270 for a sparse image; the status of a failed ROI lookup.
    static int layoutFor(SeqImage& image, const Param& p, Layout& layout);
    // Frames of the image that hold data (without its auxiliary frames).
    static std::int64_t usableFrames(const SeqImage& image);

    // Filters the image (or computes its spectrum) into output, which is
    // rebuilt as a float sequence and shown; without output a new sequence
    // titled "FFT filtered" opens. 0, 270 for a sparse image, or the status of
    // the ROI lookup or an allocation.
    static int runFilter(SeqImage& image, const Param& p, SeqImage* output);

    // The dialog "DialogBioImageFFT3D": 0 after OK (sharedParam replaced), 257
    // after Cancel, 270 for a sparse image. Installed by the dialog's side.
    static std::function<int(SeqImage&)>& runDialog();
    // The command: the dialog, then on OK the filter with the shared settings.
    static int command(SeqImage& image);
};
