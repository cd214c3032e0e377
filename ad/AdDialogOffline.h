#pragma once
// AdDialogOffline: the window of an A/D record read from a file, which is at
// once the record (an element of its data file) and the core window that
// shows it. The record windows of other file formats derive from it and
// override what their format cannot do (saving, reloading, writing back).
#include <string>

#include "element/ElOp.h"
#include "foundation/windowT.h"

class AdDialogOffline : public windowT, public ElOp {
public:
    // The two flags the opener gives (the dispatcher passes 1 and 1).
    AdDialogOffline(bool flag1, bool flag2) : flag1(flag1), flag2(flag2) {}
    ~AdDialogOffline() override;

    // ---- the window's operations
    // Refreshes the window's controls from the record.
    virtual void updateWindowControls() {}
    // Ends showing the record: the window closes.
    virtual void closeOfflineRecord() { requestClose(); }
    // Whether the window shows a record read from a file.
    virtual bool isOffline() const { return true; }

    // ---- the record's operations
    virtual bool isRecordLoaded() const { return databuf_valid; }
    // Rewrites the record's header in its file; 270 until records can be written.
    virtual int writeBackHeader() { return kStatusNotSupported; }
    // The acquisition board the record came from.
    virtual std::string boardName() const { return std::string(); }
    virtual int unsupportedOperation() { return kStatusNotSupported; }

    bool flag1, flag2;
};
