#pragma once
// The collaborating laboratory's own file format ("Tarn Lab format"): the
// window of one of its A/D records and its simple image sequence. Its files
// are read-only for the program: a record is shown and analysed, never
// written back or saved into the program's own data files, and closing its
// window only hides it.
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

// The format's simple image sequence; its reader fills it.
class TarnImageSimple : public SeqImageOffline {
public:
    TarnImageSimple() : BioImage(kPixelU8) {}
    ~TarnImageSimple() override;

    std::uint8_t flag = 0;
};
