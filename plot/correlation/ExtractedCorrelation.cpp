#include "plot/correlation/ExtractedCorrelation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "bridges/igor.h"
#include "foundation/alert.h"
#include "foundation/stringf.h"
#include "foundation/fileT.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"
#include "platform/fileIO.h"
#include "platform/panels.h"
#include "platform/status.h"
#include "platform/url.h"

namespace kv {

namespace {

std::string leafName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool namesFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Correlation files are read whole; a larger one is refused.
constexpr std::int64_t kLargestFile = std::int64_t(1) << 31;

} // namespace

void ExtractedCorrelation::requestClose()
{
    visible = false;
    // Deleted once the close event that asked is over.
    dispatch::async([this] { delete this; });
}

int ExtractedCorrelation::askSaveBeforeClose()
{
    if (!unsaved)
        return 0;
    const int st = askSaveBeforeDiscard(stringf("Discard %@?", title), [this] { return int(save()); });
    if (st == 0)
        unsaved = false;
    return st;
}

kvStatus ExtractedCorrelation::openCorrelationFile(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    if (const int e = readWholeFile(path, bytes, kLargestFile); e != 0)
        return macErrorFromErrno(e);
    file = path;
    // A first record of another kind than the correlation file's (6) or an
    // older single set's (3, 7) holds nothing the window could show: it is no
    // correlation file, not an empty one.
    const std::int32_t kind = bytes.size() >= 4 ? std::int32_t(loadLE32(bytes.data())) : 0;
    const kvStatus st =
        kind == 6 || kind == 3 || kind == 7 ? readCorrelationFile(bytes.data(), bytes.size(), groups) : kStatusError;
    if (st == kStatusError)
        return errorf("The file is no correlation file the program can read: its records are damaged, cut short or "
                      "of an unknown kind.");
    if (st != 0)
        return st;
    // Opening applies the fit settings, which recomputes the means; the rows follow.
    openWindow(true, false);
    title = leafName(path);
    refreshDisplay();
    reload();
    return kStatusOK;
}

kvStatus ExtractedCorrelation::importIgorWaves(const std::vector<std::string>& names)
{
    std::vector<igor::Wave> waves;
    std::int64_t lag = -1;
    for (const std::string& n : names) {
        igor::Wave w;
        if (igor::receiveFromIgor(n, w) != 0 || w.numberType != igor::kFloat64 ||
            (!waves.empty() && w.points != waves.front().points))
            return kStatusError;
        if (n.size() >= 10 && n.compare(n.size() - 10, 10, "_lapseMsec") == 0)
            lag = std::int64_t(waves.size());
        waves.push_back(std::move(w));
    }
    if (lag < 0 || waves.front().points <= 0)
        return kStatusError;
    const std::vector<double> lags = waves[std::size_t(lag)].values();
    groups.clear();
    positionNames.clear();
    // The window's own set: a position of one channel for every other wave, on these lags.
    setUpRun(std::int64_t(waves.size()) - 1, 1, &lags, 0, nullptr, 0, 0, false);
    reloadPending = false;
    std::size_t k = 0;
    for (std::size_t i = 0; i < waves.size(); ++i) {
        if (std::int64_t(i) == lag)
            continue;
        corr::FcsUnit& u = *ownPoints[k++]->units[0];
        u.G = waves[i].values();
        u.maxG = u.G.empty() ? 0 : *std::max_element(u.G.begin(), u.G.end());
        positionNames.push_back(waves[i].name);
    }
    collectCurves();
    unsaved = true;
    openWindow(true, false);
    refreshDisplay();
    return kStatusOK;
}

void ExtractedCorrelation::openCurve(const std::vector<double>& lags, const std::vector<double>& values,
                                     const std::string& name, bool crossUnit)
{
    groups.clear();
    positionNames.clear();
    setUpRun(1, 1, &lags, 0, nullptr, 0, 0, false);
    reloadPending = false;
    if (!ownPoints.empty() && !ownPoints[0]->units.empty()) {
        corr::FcsUnit& u = *ownPoints[0]->units[0];
        const std::size_t n = std::min(u.G.size(), values.size());
        std::copy(values.begin(), values.begin() + std::ptrdiff_t(n), u.G.begin());
        u.maxG = n ? *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(n)) : 0;
    }
    if (crossUnit)
        positionNames.push_back(name);
    collectCurves();
    unsaved = true;
    openWindow(true, false);
    refreshDisplay();
}

kvStatus ExtractedCorrelation::save()
{
    if (file.empty() || namesFolder(file))
        return saveAs();
    // Curves from text, the pasteboard or Igor waves stand in the window's own
    // set, which the file has no record for: they are written as a group of
    // their own after the others, so that the file holds every curve shown.
    const bool ownCurves = std::any_of(ownPoints.begin(), ownPoints.end(), [](const auto& p) {
        return std::any_of(p->units.begin(), p->units.end(), [](const auto& u) { return u && !u->G.empty(); });
    });
    if (ownCurves) {
        auto own = std::make_unique<CorrelationMulti>();
        CorrelationDivMean& set = own->append(std::make_unique<CorrelationMean>()).append(copySet(*this));
        // A single curve keeps its name (a table's heading) in the file's rows.
        if (ownPoints.size() == 1 && positionNames.size() == 1)
            set.storedName = positionNames[0];
        groups.push_back(std::move(own));
    }
    const std::vector<std::uint8_t> bytes = correlationFileBytes(groups);
    if (ownCurves)
        groups.pop_back();
    // The file this window shows is its own to replace.
    const kv::OwnFileSave ownSave(file);
    if (const int e = writeFileAtomically(file, bytes.data(), bytes.size()); e != 0)
        return macErrorFromErrno(e);
    title = leafName(file);
    unsaved = false;
    if (CorrelationWindowHost* h = windowHost(); h && visible)
        h->refresh(*this);
    return kStatusOK;
}

kvStatus ExtractedCorrelation::saveAs()
{
    fileT::savePanelRequestT request;
    Value types = Value::array();
    types.append(Value(std::string("kvcor")));
    const std::string set = name();
    if (const kvStatus st = fileT::runSavePanel(request, nullptr, types, (set.empty() ? "untitled" : set) + ".kvcor",
                                                "", "", ""))
        return st;
    const std::optional<std::string> chosen = request.file.url ? filePathOfUrl(*request.file.url) : std::nullopt;
    if (!chosen || chosen->empty() || namesFolder(*chosen))
        return kStatusError;
    // The extension added as the panel adds it (a name ending in ".KVCOR" keeps it).
    file = kv::pathForSaveFormat(*chosen, {{"", {"kvcor"}}}, 0);
    return save();
}

int ExtractedCorrelation::message(messageT* m)
{
    switch (m->code) {
    case msgMenuQuery:
        if (m->param1 == msgSave || m->param1 == msgSaveAs)
            return kStatusOK;
        return CorrelationUI::message(m);
    case msgSave:
        return save();
    case msgSaveAs:
        return saveAs();
    case msgWindowMenuEntry:
        // Listed in the Window menu under its title while it is on screen.
        if (CorrelationWindowHost* h = windowHost(); h && visible)
            if (host::Window* w = h->hostWindow(*this))
                m->object = Value(std::int64_t(reinterpret_cast<std::intptr_t>(w)));
        return kStatusOK;
    case msgWhichFile:
        // The file the set was read from or saved to, none before the first save.
        if (!file.empty())
            m->object = Value(fileUrl(file));
        return kStatusOK;
    default:
        return CorrelationUI::message(m);
    }
}

} // namespace kv
