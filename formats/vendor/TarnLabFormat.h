#pragma once
// The collaborating laboratory's own file format ("Tarn Lab format"): camera
// recordings of calcium signals as ".pic" image files (16-bit frames from a
// 384 x 288 sensor, usually the sum of several sweeps) with an ".elc" A/D file
// of the same name beside each. Its files are read-only for the program: a
// record is shown and analysed, never written back or saved into the
// program's own data files, and closing its window only hides it.
//
// The .pic file is a sequence of rows of width 16-bit values. The header lies
// at the start of the first row (the file is at least 161 bytes long); every
// frame is one leading row that holds no image data followed by its image
// rows. Header fields (byte offsets):
//   0    64 bytes  comment, NUL-terminated: "name*sweeps*interval s*frame ms*shutter ms"
//   99   1 byte    '@': the 16-bit fields are little-endian, else big-endian
//   104  int16     kept as read, always little-endian
//   116  int16     x origin on the sensor      118  int16  y origin
//   120  int16     pixels per row              122  int16  rows of all frames
//   124  int16     horizontal binning          126  int16  vertical binning
//   138  int16     rows per frame (leading row included)
//   140  int16     gain code (little-endian files only)
// Pixels are little-endian whatever the mark says. Summed files (two sweeps
// or more) hold values signed around zero; 32000 is added to make them unsigned.
#include <cstdint>
#include <string>

#include "ad/AdDialogOffline.h"
#include "image/sequence/SeqImageOffline.h"

class TarnAd : public AdDialogOffline {
public:
    TarnAd() : AdDialogOffline(true, true) {}
    ~TarnAd() override;

    // Nothing is ever written into the file or another data file.
    int saveToDataFile(int) override { return kStatusError; }
    int saveBackHeader(bool) override { return 0; }
    int loadRecord(int, int, bool) override { return kStatusError; }
    // The base update, then the control tagged 1 (saving) is hidden.
    void updateWindowControls(bool markDirty) override;
    void closeOfflineRecord() override { setVisible(false); }
    bool isOffline() const override { return true; }
    bool isRecordLoaded() const override { return true; }
    int writeBackHeader() override { return kStatusError; }
    const char* boardName() const override { return "Tarn Lab"; }
    int unsupportedOperation() override { return kStatusError; }
    // The close box hides the window; the record stays open.
    void requestClose() override { setVisible(false); }
    bool canClose() override { return true; }

    virtual bool isTarnRecord() const { return true; }
    virtual std::string formatLabel() const { return "Tarn Lab"; }

    std::uint8_t option = 0;
};

// The header of a .pic file as parsed.
struct TarnHeader {
    char name[100];                  // the comment's name token, at most 63 characters; empty without one
    std::int32_t frameIntervalMs;    // third comment number, at least 1
    std::int32_t shutterDelayMs;     // fourth comment number: sweep start to shutter opening
    std::int32_t sweepCount;         // first comment number, at least 1
    std::int32_t sweepIntervalSec;   // second comment number
    std::int32_t frameCount;
    std::int32_t littleEndian;       // 1 when byte 99 is '@'
    std::int32_t gainCode;           // 1, 2, 5 or 10 (else 2) for little-endian files; 0 for big-endian ones
    std::int32_t word104;
    std::int32_t originX, originY;   // sensor pixels
    std::int32_t binX, binY;
    std::int32_t width;              // pixels per row
    std::int32_t linesPerFrame;      // rows per frame, the leading row included
    std::int32_t shutterFrames;      // shutter delay in whole frames
    std::int32_t firstBaselineFrame; // the first frame at least 150 ms after the shutter opened
};
static_assert(sizeof(TarnHeader) == 164);

// The format's simple image sequence: one .pic file read into memory.
class TarnImageSimple : public SeqImageOffline {
public:
    static constexpr std::int32_t sensorWidth = 384, sensorHeight = 288;

    TarnImageSimple() : BioImage(kPixelU8) {}
    ~TarnImageSimple() override;

    // Parses the header of the file at path into header (zeroed first; may be
    // null): 0; 256 when the file cannot be read or is shorter than 101 bytes,
    // shorter than 161 bytes (the comment values are then filled in) or gives
    // no rows per frame; 266 with "token in comment too much!" for a comment of
    // more than five tokens.
    static int readHeader(TarnHeader* header, const std::string& path);
    // Loads the file into this image: header, geometry, frames, frame times and
    // identity, then opens the window. raw takes the values unchanged (no sweep
    // offset, camera code 7 instead of 6). 0; 256 for a missing file or a
    // header that is invalid or claims more frames than the file holds; 257
    // cancelled; 260 short read; 266 (readHeader); the allocation's status. On
    // an error the image holds no frames.
    virtual int readFile(const std::string& path, bool raw);
    std::string formatName() const override { return "Tarn Lab format"; }
    // The sequence's text, then the sweeps and the shutter delay.
    std::string infoText(const MemoOutOptions* options) override;
    // A close request only hides the window; nothing is written or destroyed.
    void requestClose() override { setVisible(false); }
    bool canClose() const override { return true; }

    TarnHeader header{};
    std::uint8_t flag = 0;
    // Whether reading opens the image's window; temporary readers open none.
    bool showsWindow = true;
};

// The sweeps of a .pic file's A/D companion: a sequence of 16-bit
// little-endian samples, channel after channel. Its first word is 2 for a
// two-channel record (and is channel 0's first sample); when the byte two
// before the end is '@' the last word is no sample. Timing, gains and the
// sweep count come from the header of the .pic of the same run.
// 0; 256 missing file; 257 cancelled; 260 short read; the file system's or
// the allocation's error. On an error the record holds no samples.
int readElcFile(TarnAd& record, const std::string& path, const TarnHeader& header);
