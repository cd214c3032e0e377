#pragma once
// A traced program image for tests: an empty 8-bit frame of one slice whose
// settings calls do nothing; tests override what they look at.
#include "neuron/ns/src/gui/workspace.h"

namespace nstest {

class StubHostImage : public NsHostImage {
public:
    nssize width() override { return 0; }
    nssize height() override { return 0; }
    nssize zCount() override { return 1; }
    int fileDepth() override { return 8; }
    int bytesPerPixel() override { return 1; }
    nsint64 currentZ() override { return 0; }
    void setCurrentZ(nsint64) override {}
    void frameCombining(bool& flag, nsint32& count) override { flag = false, count = 1; }
    void setFrameCombining(bool, nsint32) override {}
    const void* slicePixels(nsint64, nsint64, nsint64) override { return nullptr; }
    double maxOfFrame(nsint64, nsint64) override { return 0; }
};

} // namespace nstest
