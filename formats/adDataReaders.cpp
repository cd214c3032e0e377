// The open-file road's reader of A/D data: the file's records are read into a
// record store (its ".meta" grouping when there is one), pulse raw data is
// checked for samples. The record windows that show them are not part of this
// program yet: a readable file is answered with a sentence that says so and
// how much was read, a damaged one with the reason; neither goes on to the
// fallback readers, which cannot read A/D data either.
#include "formats/adDataReaders.h"

#include "ad/AdMeta.h"
#include "ad/AdPulseRaw.h"
#include "formats/openFileDispatcher.h"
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
        const std::int64_t size = file.fileSize();
        if (size < 2)
            return errorf("\"%@\": File can not be opened.", name);
        return errorf("\"%@\": pulse raw data of %@ points. The A/D record window is not available in this "
                      "version.",
                      name, size / 2);
    }
    case AdFileKind::dataFile: {
        AdMeta store;
        if (store.openDataFile(file) != 0)
            return errorf("\"%@\": File can not be opened.", name);
        return errorf("\"%@\": %@ A/D records in %@ groups were read. The A/D record window is not available in "
                      "this version.",
                      name, std::int64_t(store.recordCount()), std::int64_t(store.groups.count()));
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
}
