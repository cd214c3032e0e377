#pragma once
// AdDialogOffline: the window of an A/D record read from a file, which is at
// once the record (an element of its data file) and the core window that
// shows it. The record windows of other file formats derive from it and
// override what their format cannot do (saving, reloading, writing back).
#include <string>

#include "ad/AdDialog.h"

class AdDialogOffline : public AdDialog {
public:
    // deleteOnClose: closing deletes the window object, else only hides it;
    // isListed: the window answers the window-information query (30065).
    AdDialogOffline(bool deleteOnClose, bool isListed) : deleteOnClose(deleteOnClose), isListed(isListed) {}
    ~AdDialogOffline() override;

    // Opens the record at position (the first record for -1) of the data file at
    // path in a new window that deletes itself on close; none when the record
    // cannot be read, with the status in status.
    static AdDialogOffline* openItem(const std::string& path, std::int64_t position, int& status);

    // The open record window that shows the record with the data id, or, when
    // one of the same series (all but the last four characters alike) finds it
    // in its data file, that window (showing it when load is set); none.
    static AdDialogOffline* findByDataID(const std::string& id, bool load);
    // Pulse raw data: the dialog "PulseRawDataReadDialog" asks for the gain, the
    // sampling interval and the part of the file; the samples become the
    // window's one-channel record in pA and the window shows. 0, 257 for Cancel,
    // or the status of the window, the file or the read.
    int readPulseRawFile(const std::string& path);
    // A new window (deleted when closed) on a pulse raw data file; none with the status.
    static AdDialogOffline* openPulseRaw(const std::string& path, int& status);
    // A copy of this window on the same record, placed 20 points right of and below it.
    int duplicate();

    // ---- the window's operations
    void close() override;
    void requestClose() override;
    bool canClose() override { return true; }
    int message(messageT* m) override;
    // Ends showing the record: the window closes.
    virtual void closeOfflineRecord() { requestClose(); }
    // Whether the window shows a record read from a file.
    virtual bool isOffline() const { return true; }

    // ---- the record's operations
    virtual bool isRecordLoaded() const { return databuf_valid; }
    // Rewrites the record's header in its file; 270 until records can be written.
    virtual int writeBackHeader() { return kStatusNotSupported; }
    virtual int unsupportedOperation() { return kStatusNotSupported; }

    bool deleteOnClose, isListed;
};
