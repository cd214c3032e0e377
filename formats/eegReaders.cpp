// The open-file road's reader of EEG recordings (EDF, EDF+, BDF, BDF+, Nihon
// Kohden file sets and text exports): with a window, the EEG viewer opens the
// recording and shows its own alert when it cannot, and the road reports
// nothing further; without one, the recording is read and its status answered.
// Neither goes on to the fallback readers, which cannot read EEG files.
#include "formats/eegReaders.h"

#include "eeg/EEGReader.h"
#include "formats/openFileDispatcher.h"

void installEegReaders()
{
    setDispatcherReader(DispatchRow::eeg, [](DispatchRequest& q) -> kvStatus {
        q.finalStatus = true;
        if (!q.noWindow && eegViewerOpener()) {
            eegViewerOpener()(q.path);
            return 0;
        }
        std::unique_ptr<EEGReader> opened;
        return EEGReader::openRecording(q.path, opened);
    });
}
