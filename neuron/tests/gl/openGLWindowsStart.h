#pragma once
// The start the 3-D window tests share: the program's Qt hosts, its window
// files and the 3-D window makers, as the program starts them.
#include "foundation/wincNS.h"
#include "neuron/app/NeuronTracerOpenGLWindowController.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

inline void startOpenGLWindows()
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    installOpenGLWindows();
}
