#pragma once
// What the windows of the application shell ask of a camera window: its live
// sequence's title, its camera unit, whether it is busy, starting a recording,
// and its toolkit window. The camera subsystem's window controller implements it.
#include <string>

class QWidget;

class BioImageDialogNS {
public:
    virtual ~BioImageDialogNS() = default;
    virtual std::string seqTitle() = 0;
    virtual int unitID() = 0;
    virtual bool busy() = 0;
    virtual void startRecordWithAutosave(bool autosave) = 0;
    virtual QWidget* window() = 0;
};
