// The open-file road's reader of A/D data: an A/D data file opens in its
// record store's window (with the Option key held, its first record in a
// record window of its own, which goes away when it is closed); pulse raw
// data opens in a record window after its dialog. A damaged file is
// answered with the reason; neither goes on to the fallback readers, which
// cannot read A/D data either. Igor Pro's wave files and packed experiments
// open as the channels of a new record.
#include "formats/adDataReaders.h"

#include "ad/AdDialogOffline.h"
#include "ad/AdIgor.h"
#include "ad/AdMeta.h"
#include "ad/AdPulseRaw.h"
#include "formats/openFileDispatcher.h"
#include "platform/host.h"
#include "platform/status.h"

namespace {

std::string leafOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

kvStatus openAdData(DispatchRequest& q)
{
    q.finalStatus = true;
    const std::string name = leafOf(q.path);
    const ElOpFile file(q.path);
    switch (adFileKind(q.type, q.creator, name)) {
    case AdFileKind::pulseRaw: {
        if (file.fileSize() < 2)
            return errorf("\"%@\": File can not be opened.", name);
        int st = 0;
        AdDialogOffline::openPulseRaw(q.path, st);
        return st;
    }
    case AdFileKind::dataFile: {
        // The record store's window, or with the Option key held (or when no
        // store can be made of the file) a window of its own, each on the
        // record at the location (the one chosen in the open panel's list).
        int st = 0;
        const std::int64_t at = q.location.position;
        if (!(kv::host::modifierFlags() & kv::host::ModOption) && AdMeta::openItem(q.path, at, st))
            return 0;
        if (!AdDialogOffline::openItem(q.path, at, st)) {
            // A record that cannot be read says why.
            if (st == kStatusFileIO)
                return storePendingText("\"" + name + "\": " + ElOp::recordDamage(file, at));
            return errorf("\"%@\": File can not be opened.", name);
        }
        return 0;
    }
    case AdFileKind::none:
        break;
    }
    return errorf("\"%@\": File can not be opened.", name);
}

}  // namespace

void installAdDataReaders()
{
    setDispatcherReader(DispatchRow::adDataFile, openAdData);
    // Igor Pro's wave files and packed experiments: their waves as the channels of a record.
    setDispatcherReader(DispatchRow::igorWave, [](DispatchRequest& q) -> kvStatus {
        q.finalStatus = true;
        return openIgorWaveFile(q.path);
    });
}
