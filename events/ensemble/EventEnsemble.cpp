#include "events/ensemble/EventEnsemble.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "events/ensemble/EventEnsembleClusterAnalysis.h"
#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "platform/fileIO.h"
#include "platform/keyed_archive.h"
#include "platform/url.h"

std::unique_ptr<EventEnsemblePlot> decodeEnsemblePlot(const kv::Value& o, std::string& error);

namespace {

std::optional<bool> prefFlag(const char* key)
{
    kv::Value v = Pref(key).value();
    if (v.isNull())
        return std::nullopt;
    return v.boolValue();
}

double lineWidthPref(const char* key, double def)
{
    return Pref(key, kv::Value(def)).value(kv::Value(def)).doubleValue();
}

} // namespace

EventEnsemble::EventEnsemble()
{
    initPeriodNames();
    isHistoNormalize = prefFlag("EventEnsembleIsHistoNormalize");
    isHistoCumulative = prefFlag("EventEnsembleIsHistoCumulative");
    for (int i = 0; i < 4; ++i)
        usePeriodFlags[i] = prefFlag(stringf("EventEnsembleUsePeriod%d", i + 1).c_str());
    initCommon();
}

EventEnsemble::EventEnsemble(Decoding) {}

EventEnsemble::~EventEnsemble() = default;

void EventEnsemble::initCommon()
{
    if (plot1)
        plot1->setEnsemble(this);
    else
        plot1 = std::make_unique<EventEnsemblePlot>(this);
    if (!clusterAnalysis)
        clusterAnalysis = EventEnsembleClusterAnalysis::initWithEnsemble(this);
    if (!clusterAnalysisWaveform)
        clusterAnalysisWaveform = EventEnsembleClusterAnalysisWaveform::initWithEnsemble(this);
    if (!isHistoNormalize)
        isHistoNormalize = false;
    if (!isHistoCumulative)
        isHistoCumulative = false;
    for (auto& u : usePeriodFlags)
        if (!u)
            u = true;
    if (!params.isDictionary()) {
        params = kv::Value::dictionary();
        params.set("freqFilterWhichEventSet", 0);
        params.set("freqFilterWhichPeriod",
                   Pref("EventEnsemble_freqFilterWhichPeriod", kv::Value(0)).value(kv::Value(0)).intValue());
        params.set("freqFilterHz", 0);
    }
    if (!waveformParams.isDictionary()) {
        kv::Value built = kv::Value::dictionary();
        built.set("otherPlots", kv::Value::array());
        built.set("isBaselineSubtraction", Pref("EventEnsembleWaveformIsBaselineSubtraction", kv::Value(true))
                                               .value(kv::Value(true))
                                               .boolValue());
        built.set("alignMethod",
                  Pref("EventEnsembleWaveformAlignMethod", kv::Value(0)).value(kv::Value(0)).intValue());
        kv::Value stored = Pref("EventEnsembleWaveformParams").value();
        if (!stored.isDictionary()) {
            Pref("EventEnsembleWaveformParams").setValue(built);
            stored = built;
        }
        waveformParams = stored.deepCopy().withMutability(true);
    }
    if (lineWidthDotPlot <= 0)
        lineWidthDotPlot = lineWidthPref("EventEnsemble_lineWidthDotPlot", 2);
    if (lineWidthLinePlot <= 0)
        lineWidthLinePlot = lineWidthPref("EventEnsemble_lineWidthLinePlot", 1);
    if (lineWidthWaveform <= 0)
        lineWidthWaveform = lineWidthPref("EventEnsemble_lineWidthWaveform", 0);
}

bool EventEnsemble::addExp(std::unique_ptr<EventEnsembleExp> exp)
{
    if (!exp)
        return false;
    exp->ensemble = this;
    exps.push_back(std::move(exp));
    isDirty = true;
    adjustDetectSetList();
    return true;
}

void EventEnsemble::removeObjects(const std::vector<const EventEnsembleBase*>& list)
{
    std::erase_if(exps, [&](const std::unique_ptr<EventEnsembleExp>& x) {
        return std::find(list.begin(), list.end(), x.get()) != list.end();
    });
    for (auto& x : exps)
        x->removeObjects(list);
}

std::int64_t EventEnsemble::periodN() const
{
    std::int64_t n = 0;
    for (const auto& x : exps)
        n = std::max(n, x->periodN());
    return n;
}

void EventEnsemble::initPeriodNames()
{
    periodNames.clear();
    for (int i = 1; i <= 3; ++i)
        periodNames.push_back(stringf("period %d", i));
}

std::string EventEnsemble::periodName(std::int64_t i) const
{
    if (i >= 0 && i < std::int64_t(periodNames.size()) && !periodNames[std::size_t(i)].empty())
        return periodNames[std::size_t(i)];
    return stringf("period %ld", long(i + 1));
}

void EventEnsemble::setPeriodName(const std::string& name, std::int64_t i)
{
    if (i < 0)
        return;
    while (std::int64_t(periodNames.size()) < i)
        periodNames.push_back(stringf("period %ld", long(periodNames.size() + 1)));
    if (std::int64_t(periodNames.size()) <= i)
        periodNames.push_back(name);
    else
        periodNames[std::size_t(i)] = name;
    isDirty = true;
}

kv::Value EventEnsemble::detectSetList() const
{
    const kv::Value& l = params.get("detectSets");
    return l.isArray() ? l : kv::Value::array();
}

void EventEnsemble::setDetectSetList(const kv::Value& list)
{
    params.set("detectSets", list.isArray() ? list : kv::Value::array());
}

std::int64_t EventEnsemble::detectSetN() const
{
    return std::int64_t(detectSetList().size());
}

std::string EventEnsemble::eventSetName(std::int64_t i) const
{
    if (i >= 0 && i < detectSetN()) {
        const std::string* n = detectSetList().at(std::size_t(i)).get("name").asString();
        if (n && !n->empty())
            return *n;
    }
    return stringf("set %ld", long(i + 1));
}

void EventEnsemble::setEventSetName(const std::string& name, std::int64_t i)
{
    if (i < 0 || i >= detectSetN())
        return;
    kv::Value list = detectSetList();
    kv::Value entry = list.at(std::size_t(i));
    entry.set("name", name);
    list.itemRef(std::size_t(i)) = entry;
    setDetectSetList(list);
}

void EventEnsemble::adjustDetectSetList()
{
    const kv::Value old = detectSetList();
    auto holds = [](const kv::Value& list, const std::string& d, std::int64_t k) {
        for (const kv::Value& e : list.items()) {
            const std::string* id = e.get("dataTypeID").asString();
            if (id && *id == d && e.get("setIdx").longLongValue() == k)
                return true;
        }
        return false;
    };
    kv::Value known = kv::Value::array(), fresh = kv::Value::array();
    for (const auto& x : exps) {
        if (x->cells.empty())
            continue;
        for (const auto& [id, ch] : x->cells.front()->channels) {
            const std::string d = ch->dataTypeID();
            const std::int64_t n = std::int64_t(ch->detectSets.size());
            for (std::int64_t k = 0; k < n; ++k) {
                kv::Value entry = kv::Value::dictionaryOf(
                    {{"dataTypeID", d}, {"setIdx", kv::Value(static_cast<long long>(k))},
                     {"name", n == 1 ? d : d + stringf("[%d]", int(k + 1))}});
                if (holds(known, d, k))
                    continue;
                if (holds(old, d, k))
                    known.append(entry);
                else if (!holds(fresh, d, k))
                    fresh.append(entry);
            }
        }
    }
    for (const kv::Value& e : fresh.items())
        known.append(e);
    setDetectSetList(known);
}

bool EventEnsemble::usePeriod(std::int64_t i) const
{
    return i >= 0 && i <= 3 && usePeriodFlags[i].value_or(false);
}

double EventEnsemble::maxAmpThres(std::int64_t i) const
{
    switch (i) {
    case 0: return maxAmpThres1;
    case 1: return maxAmpThres2;
    case 2: return maxAmpThres3;
    case 3: return maxAmpThres4;
    default: return 0;
    }
}

std::int64_t EventEnsemble::eventNduringPeriodIndex(std::int64_t periodIndex, std::int64_t detectSetIndex,
                                                    bool applyFilters, vec2<int> clusters) const
{
    std::int64_t n = 0;
    for (const auto& x : exps)
        n += x->eventNduring(x->periodRangeSec(periodIndex), detectSetIndex, applyFilters, clusters);
    return n;
}

std::int64_t EventEnsemble::freqFilterWhichEventSet() const
{
    return params.get("freqFilterWhichEventSet").longLongValue();
}

void EventEnsemble::setFreqFilterWhichEventSet(std::int64_t n)
{
    params.set("freqFilterWhichEventSet", kv::Value(static_cast<long long>(n)));
}

std::int64_t EventEnsemble::freqFilterWhichPeriod() const
{
    return params.get("freqFilterWhichPeriod").longLongValue();
}

double EventEnsemble::freqFilterHz() const
{
    return params.get("freqFilterHz").doubleValue();
}

void EventEnsemble::setFreqFilterHz(double hz)
{
    params.set("freqFilterHz", kv::Value(hz));
}

std::vector<std::string> EventEnsemble::dataTypeIDsOfWaveformsToShow() const
{
    std::vector<std::string> ids;
    for (const kv::Value& v : waveformParams.get("dataTypeIDsOfWaveformsToShow").items())
        if (const std::string* s = v.asString())
            ids.push_back(*s);
    return ids;
}

void EventEnsemble::setDataTypeIDsOfWaveformsToShow(const std::vector<std::string>& ids)
{
    kv::Value a = kv::Value::array();
    for (const std::string& s : ids)
        a.append(s);
    waveformParams.set("dataTypeIDsOfWaveformsToShow", a);
}

std::vector<std::string> EventEnsemble::holdingWaveformDataTypeIDs() const
{
    std::vector<std::string> ids;
    for (const auto& x : exps)
        for (const std::string& s : x->holdingWaveformDataTypeIDs())
            ids.push_back(s);
    return ids;
}

vec2<double> EventEnsemble::waveformDispRangeSec() const
{
    if (const kv::Value* v = waveformParams.find("waveformDispRangeSec")) {
        if (const std::string* s = v->asString())
            return pointFromString(*s);
        return {0, 0};
    }
    return Pref("EventEnsembleWaveformDispRangeSec").pointForKey({-10, 10});
}

void EventEnsemble::setWaveformDispRangeSec(double from, double to)
{
    const std::string s = stringFromPoint({from, to});
    waveformParams.set("waveformDispRangeSec", s);
    Pref("EventEnsembleWaveformDispRangeSec").setValue(s);
}

double EventEnsemble::longestDurationSec() const
{
    double d = 0;
    for (const auto& x : exps)
        d = std::max(d, x->totalDurationSec);
    return d;
}

std::vector<const EventEnsembleExp*> EventEnsemble::experiments() const
{
    std::vector<const EventEnsembleExp*> v;
    for (const auto& x : exps)
        v.push_back(x.get());
    return v;
}

// ---------------------------------------------------------------- the document

int EventEnsemble::encode(kv::Bytes& out, std::string* error)
{
    if (periodNames.empty())
        initPeriodNames();
    kv::Value o = kv::archive::keyedObject("EventEnsemble");
    kv::Value list = kv::Value::array();
    for (const auto& x : exps)
        list.append(x->encode());
    o.set("exps", list);
    kv::Value names = kv::Value::array();
    for (const std::string& n : periodNames)
        names.append(n);
    o.set("periodNames", names);
    auto flag = [&](const char* key, const std::optional<bool>& f) {
        o.entryRef(key) = f ? kv::archive::boxed(kv::Value(*f)) : kv::Value();
    };
    flag("isHistoNormalize", isHistoNormalize);
    flag("isHistoCumulative", isHistoCumulative);
    for (int i = 0; i < 4; ++i)
        flag(stringf("usePeriod%d", i + 1).c_str(), usePeriodFlags[i]);
    const double thres[4] = {maxAmpThres1, maxAmpThres2, maxAmpThres3, maxAmpThres4};
    for (int i = 0; i < 4; ++i)
        o.set(stringf("maxAmpThres%d", i + 1), kv::Value(float(thres[i])));
    o.set("lineWidthDotPlot", kv::Value(float(lineWidthDotPlot)));
    o.set("lineWidthLinePlot", kv::Value(float(lineWidthLinePlot)));
    o.set("lineWidthWaveform", kv::Value(float(lineWidthWaveform)));
    o.set("plot1", plot1->encode());
    o.set("clusterAnalysis", clusterAnalysis->encode());
    o.set("clusterAnalysisWaveform", clusterAnalysisWaveform->encode());
    if (ensembleController)
        ensembleController->updateEnsembleParams();
    o.set("params", params);
    o.set("waveformParams", waveformParams);
    const vec2<double> size = ensembleController ? ensembleController->contentSize() : vec2<double>{};
    o.set("windowSize", stringFromPoint(size));
    const int r = kv::archive::encode(o, out, error);
    Pref("EventEnsemble_lineWidthDotPlot").setValue(kv::Value(lineWidthDotPlot));
    Pref("EventEnsemble_lineWidthLinePlot").setValue(kv::Value(lineWidthLinePlot));
    Pref("EventEnsemble_lineWidthWaveform").setValue(kv::Value(lineWidthWaveform));
    return r;
}

bool EventEnsemble::decodeFields(const kv::Value& o, std::string& error)
{
    using kv::archive::field;
    const kv::Value& list = field(o, "exps");
    if (!list.isNull() && !list.isArray()) {
        error = "the experiments of the ensemble are not a list";
        return false;
    }
    for (const kv::Value& x : list.items()) {
        auto exp = EventEnsembleExp::decode(x, error);
        if (!exp)
            return false;
        exps.push_back(std::move(exp));
    }
    for (const kv::Value& n : field(o, "periodNames").items())
        periodNames.push_back(n.asString() ? *n.asString() : std::string());
    auto flag = [&](const char* key) -> std::optional<bool> {
        const kv::Value& v = field(o, key);
        if (v.isNull())
            return std::nullopt;
        return v.boolValue();
    };
    isHistoNormalize = flag("isHistoNormalize");
    isHistoCumulative = flag("isHistoCumulative");
    for (int i = 0; i < 4; ++i)
        usePeriodFlags[i] = flag(stringf("usePeriod%d", i + 1).c_str());
    double* thres[4] = {&maxAmpThres1, &maxAmpThres2, &maxAmpThres3, &maxAmpThres4};
    for (int i = 0; i < 4; ++i)
        *thres[i] = double(float(field(o, stringf("maxAmpThres%d", i + 1)).doubleValue()));
    lineWidthDotPlot = double(float(field(o, "lineWidthDotPlot").doubleValue()));
    lineWidthLinePlot = double(float(field(o, "lineWidthLinePlot").doubleValue()));
    lineWidthWaveform = double(float(field(o, "lineWidthWaveform").doubleValue()));
    const kv::Value& p = field(o, "plot1");
    if (!p.isNull() && !(plot1 = decodeEnsemblePlot(p, error)))
        return false;
    // Missing analyses are made from the preferences afterwards.
    if (const kv::Value& a = field(o, "clusterAnalysis"); !a.isNull())
        clusterAnalysis = EventEnsembleClusterAnalysis::fromValue(a, this);
    if (const kv::Value& a = field(o, "clusterAnalysisWaveform"); !a.isNull())
        clusterAnalysisWaveform = EventEnsembleClusterAnalysisWaveform::fromValue(a, this);
    const kv::Value& prm = field(o, "params");
    if (prm.isDictionary())
        params = prm.withMutability(true);
    const kv::Value& wp = field(o, "waveformParams");
    if (wp.isDictionary())
        waveformParams = wp.withMutability(true);
    const kv::Value& ws = field(o, "windowSize");
    if (const std::string* s = ws.asString())
        windowSize = pointFromString(*s);
    return true;
}

std::unique_ptr<EventEnsemble> EventEnsemble::decode(const kv::Bytes& bytes, std::string& error)
{
    kv::Value root;
    std::string why;
    const int status = kv::archive::decode(bytes, root, &why);
    return fromArchive(status, std::move(root), why, error);
}

std::unique_ptr<EventEnsemble> EventEnsemble::fromArchive(int status, kv::Value root, std::string why,
                                                          std::string& error)
{
    if (status != 0) {
        error = stringf("The file is not an event ensemble document (%@).", why);
        return nullptr;
    }
    const std::string cls = kv::archive::keyedClassName(root);
    if (cls != "EventEnsemble") {
        const kv::Opaque* op = root.asOpaque();
        error = stringf("The file is not an event ensemble document (its root object is of the class %@).",
                        std::string(op ? op->className : cls.empty() ? "unknown" : cls));
        return nullptr;
    }
    std::unique_ptr<EventEnsemble> e(new EventEnsemble(Decoding{}));
    if (!e->decodeFields(root, why)) {
        error = stringf("The event ensemble document cannot be read: %@.", why);
        return nullptr;
    }
    e->initCommon();
    const kv::Value& extra = e->waveformParams.get("additionalPlotsToShow");
    if ((extra.isArray() && extra.size() > 0) || !e->params.get("detectSets").isArray()) {
        std::vector<std::string> ids;
        for (const kv::Value& v : extra.items()) {
            const std::string* s = v.asString();
            if (!s)
                continue;
            std::string id = *s;
            if (id.rfind("waveformF32", 0) == 0)
                id = id.size() > 12 ? id.substr(12) : std::string();
            ids.push_back(id);
        }
        e->setDataTypeIDsOfWaveformsToShow(ids);
        e->waveformParams.remove("additionalPlotsToShow");
        e->adjustDetectSetList();
    }
    for (auto& x : e->exps)
        x->ensemble = e.get();
    return e;
}

int EventEnsemble::saveToFile(const std::string& path, std::string* error)
{
    kv::Bytes bytes;
    std::string why;
    if (encode(bytes, &why) != 0 || bytes.empty()) {
        if (error)
            *error = stringf("The event ensemble could not be encoded (%@).", why);
        return 256;
    }
    const int err = kv::writeFileAtomically(path, bytes.data(), bytes.size());
    if (err != 0) {
        if (error)
            *error = stringf("Could not write the file (%@).", std::string(std::strerror(err)));
        return 256;
    }
    return 0;
}

std::unique_ptr<EventEnsemble> EventEnsemble::readFile(const std::string& path, std::string& error)
{
    // Mapped rather than read, so that the file's bytes go as their data
    // blocks are copied out of it; what was read is given up when the file
    // changed meanwhile.
    kv::MappedFile file;
    const int err = file.open(path, std::int64_t(1) << 40);
    if (err != 0) {
        error = stringf("Could not read the file (%@).", std::string(std::strerror(err)));
        return nullptr;
    }
    if (file.size() == 0) {
        error.clear();
        return nullptr;  // an empty file opens an empty window
    }
    kv::Value root;
    std::string why;
    const int status = kv::archive::decode(file, root, &why);
    if (file.failed()) {
        error = "Could not read the file (it was changed or cut shorter, or a part of it could not be read, while it "
                "was being read).";
        return nullptr;
    }
    // A binary archive keeps its table at its end: one cut short (or damaged)
    // begins as a document does and cannot be decoded.
    static constexpr char kBinaryArchive[] = "bplist00";
    if (status != 0 && file.size() >= 8 && std::memcmp(file.data(), kBinaryArchive, 8) == 0) {
        error = stringf("The event ensemble document \"%@\" is cut short or damaged: its archive cannot be read (%@).",
                        kv::lastPathComponent(path), why);
        return nullptr;
    }
    return fromArchive(status, std::move(root), why, error);
}
