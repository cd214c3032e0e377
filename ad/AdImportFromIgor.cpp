// The import of Igor Pro waves as a new record: Igor's waves listed, the user's
// choice taken in the import dialog, and the chosen waves made the channels of
// a new record window, which goes again when they cannot fill it.
#include <cctype>
#include <cstring>
#include <memory>

#include "ad/AdDialogOffline.h"
#include "ad/AdIgor.h"
#include "bridges/igor.h"
#include "ad/AdPeakPlotIgor.h"
#include "bridges/IgorWave.h"
#include "platform/dispatch.h"
#include "platform/fileIO.h"
#include "platform/url.h"
#include "plot/correlation/ExtractedCorrelation.h"
#include "platform/status.h"

IgorWaveChooser& igorWaveChooser()
{
    static IgorWaveChooser chooser;
    return chooser;
}

long importDialogItemFilter(long item)
{
    return item == 1 || item == 4 ? item : 0;
}

int importAdFromIgor()
{
    if (!igor::channel().available())
        return igor::notFound();
    std::vector<std::string> waves;
    const int listed = listIgorWaves(waves);
    if (waves.empty())
        return listed != 0 ? listed : int(storePendingText("No wave in Igor!"));
    if (!igorWaveChooser())
        return kStatusError;
    std::vector<std::string> chosen;
    if (const int st = igorWaveChooser()(waves, chosen))
        return st;
    // Double-precision waves are correlation curves: they open in a correlation viewer.
    if (igor::Wave first; !chosen.empty() && igor::receiveFromIgor(chosen.front(), first) == 0 &&
                          first.numberType == igor::kFloat64) {
        auto* c = new kv::ExtractedCorrelation();
        const int st = c->importIgorWaves(chosen);
        if (st != 0)
            delete c;
        return st;
    }
    return showWavesAsRecord([&chosen](AdConv& r) { return importIgorWaves(r, chosen); }, std::string());
}

int showWavesAsRecord(const std::function<int(AdConv&)>& fill, const std::string& title)
{
    auto w = std::make_unique<AdDialogOffline>(true, true);
    w->openWindow();
    if (const int st = fill(*w)) {
        w->deleteOnClose = false;
        return st;
    }
    const std::string id(w->data_id, ::strnlen(w->data_id, ElOp::dataIdLength));
    if (kv::host::Window* win = w->window())
        win->setTitle(title.empty() ? id : title);
    if (w->hasController())
        if (kv::host::Window* plot = w->peakPlot().window())
            plot->setTitle(id);
    w->commit();
    AdDialogOffline* shown = w.release();
    kv::dispatch::sync([shown] { shown->updateWindowControls(true); });
    shown->selectWindow();
    return 0;
}

int openIgorWaveFile(const std::string& path)
{
    std::vector<igor::Wave> waves;
    const std::string name = kv::lastPathComponent(path);
    std::string ext = name.substr(name.find_last_of('.') == std::string::npos ? name.size() : name.find_last_of('.') + 1);
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "pxp") {
        std::vector<std::uint8_t> bytes;
        // A packed experiment is read whole: at most 4 GB of it.
        if (const int e = kv::readWholeFile(path, bytes, std::int64_t(1) << 32); e != 0)
            return int(macErrorFromErrno(e));
        if (const int st = igor::readPackedWaves(bytes.data(), bytes.size(), waves); st != 0)
            return st;
        if (waves.empty())
            return int(storePendingText("\"" + name + "\": the packed experiment holds no wave."));
    } else {
        igor::Wave w;
        if (const int st = igor::readIbwFile(path, w); st != 0)
            return st;
        waves.push_back(std::move(w));
    }
    // The import's refusal (a wave of another number type) names the file.
    return showWavesAsRecord(
        [&waves, &name](AdConv& r) {
            const int st = importWavesAsChannels(r, waves);
            return st == kStatusMessageStored ? int(storePendingText("\"" + name + "\": " + lastErrorMessage())) : st;
        },
        name);
}
