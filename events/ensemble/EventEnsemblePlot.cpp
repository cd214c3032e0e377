/*
 * Describes what an ensemble plot shows and turns that description into titles, value lists, text
 * and a keyed archive. The description is layered: an element names one parameter and detection
 * set, a single adds two jitter elements, and the plot adds a compared parameter, binning,
 * averaging and display switches. Each layer encodes and decodes its own fields after those of the
 * layer below, then fills the gaps with defaults. The values come from the experiments, which
 * receive the plot itself as the request. Nested elements hold their own ensemble pointer, so
 * setEnsemble has to reach down to them.
 */
#include <cmath>

#include "events/ensemble/EventEnsemble.h"
#include "events/ensemble/EventEnsembleWaveform.h"
#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "platform/keyed_archive.h"

namespace {

// One known plot type. The key is compared as text with an element's plotType; title and unit are
// the words shown for it.
struct PlotTypeRow {
    const char* key;
    const char* title;
    const char* unit;
};
// The keys also go into archives through encodeFields, so a renamed key no longer finds its row
// when an older plot is decoded.
const PlotTypeRow kPlotTypes[] = {{"noparam", "-", "-"},
                                  {"eventFreq", "Frequency", "Hz"},
                                  {"deltaFreq", "ΔFrequency", "Hz"},
                                  {"peakVal", "Peak value (peak - base)", "a.u."},
                                  {"durationSec", "Duration", "s"},
                                  {"halfWidthSec", "Half width", "s"},
                                  {"interval", "Interval", "s"},
                                  {"areaUnderCurve", "Area under curve", "a.u."},
                                  {"slopePerMs", "Slope", "/ms"},
                                  {"lapseSec", "Peak time", "s"},
                                  {"startSec", "Start time", "s"},
                                  {"startSlopeCrossBaseSec", "Start (slope crossing base)", "s"},
                                  {"smallestJitter", "Smallest jitter", "s"},
                                  {"distancePix", "Distance (pix)", "pix"},
                                  {"distanceUm", "Distance (µm)", "µm"},
                                  {"waveformF32", "Waveform", "-"}};

const PlotTypeRow* rowOf(std::string_view key)
{
    for (const PlotTypeRow& r : kPlotTypes)
        if (key == r.key)
            return &r;
    // Null means an unknown key; plotTypeTitle and plotTypeUnit then show the key itself.
    return nullptr;
}

} // namespace

std::string plotTypeTitle(std::string_view key)
{
    const PlotTypeRow* r = rowOf(key);
    return r ? r->title : std::string(key);
}

// An unknown key serves as title and as unit, so titleWithUnit gives "foo [foo]" for a type "foo"
// without a row.
std::string plotTypeUnit(std::string_view key)
{
    const PlotTypeRow* r = rowOf(key);
    return r ? r->unit : std::string(key);
}

// ---------------------------------------------------------------- element

void EventEnsemblePlotElement::commonInit()
{
    // Runs after decoding too, so an archive without a plotType string yields a frequency plot and
    // not one with an empty type.
    if (plotType.empty())
        plotType = "eventFreq";
}

std::string EventEnsemblePlotElement::title() const
{
    return plotTypeTitle(plotType);
}

std::string EventEnsemblePlotElement::unitString() const
{
    // These three units depend on the recorded signal, so the first experiment with a non-empty y
    // unit for this detection set decides. With "pA", a peak value gives "pA" and a slope "pA/ms";
    // if no experiment has a unit, the table's entry is used.
    if ((plotType == "peakVal" || plotType == "areaUnderCurve" || plotType == "slopePerMs") && ensemble) {
        for (const auto& x : ensemble->exps) {
            const std::string u = x->yunitTitle(detectSetIndex);
            if (!u.empty())
                return plotType == "slopePerMs" ? u + "/ms" : u;
        }
    }
    return plotTypeUnit(plotType);
}

std::string EventEnsemblePlotElement::titleWithUnit() const
{
    const std::string u = unitString();
    return u.empty() ? title() : stringf("%@ [%@]", title(), u);
}

std::string EventEnsemblePlotElement::name(std::int64_t periodIndex) const
{
    if (!ensemble)
        return std::string();
    std::string n = ensemble->periodName(periodIndex);
    // A frequency difference is taken against period 0, so its name carries both periods: "drug"
    // with period 0 called "control" becomes "drug_control".
    if (plotType == "deltaFreq")
        n = stringf("%@_%@", n, ensemble->periodName(0));
    // The set name goes in front only when there are several sets to tell apart.
    if (ensemble->detectSetN() >= 2)
        n = stringf("%@_%@", ensemble->eventSetName(detectSetIndex), n);
    return n;
}

double EventEnsemblePlotElement::maxAmpThres() const
{
    return ensemble ? ensemble->maxAmpThres(detectSetIndex) : 0.0;
}

// The first cell that has a channel for this detection set answers for the whole ensemble. Nothing
// is returned without an ensemble or when no cell has such a channel, and callers have to handle
// that.
std::optional<std::string> EventEnsemblePlotElement::waveformDataTypeID() const
{
    if (!ensemble)
        return std::nullopt;
    for (const auto& x : ensemble->exps)
        for (const auto& c : x->cells)
            if (EventEnsembleChan* ch = c->detectChan(detectSetIndex))
                return ch->dataTypeID();
    return std::nullopt;
}

void EventEnsemblePlotElement::encodeFields(kv::Value& o) const
{
    o.set("plotType", plotType);
    // An absent sub type is written as an explicit null, which decodeFields reads back as absent
    // because it is not a string.
    o.entryRef("subPlotType") = subPlotType ? kv::Value(*subPlotType) : kv::Value();
    o.set("detectSetIndex", detectSetIndex);
}

kv::Value EventEnsemblePlotElement::encode() const
{
    kv::Value o = kv::archive::keyedObject("EventEnsemblePlotElement");
    encodeFields(o);
    return o;
}

// Cannot fail: a missing or non-string type ends as the default from commonInit, which therefore
// has to come after the fields are read.
bool EventEnsemblePlotElement::decodeFields(const kv::Value& o, std::string&)
{
    const std::string* t = kv::archive::field(o, "plotType").asString();
    plotType = t ? *t : std::string();
    const std::string* s = kv::archive::field(o, "subPlotType").asString();
    subPlotType = s ? std::optional<std::string>(*s) : std::nullopt;
    detectSetIndex = kv::archive::field(o, "detectSetIndex").intValue();
    commonInit();
    return true;
}

namespace {

// A decoded element of one of the given classes; none (and the message) otherwise.
template <class T>
std::unique_ptr<T> decodeElement(const kv::Value& o, std::initializer_list<const char*> classes, std::string& error)
{
    // The class name must match exactly. An archived EventEnsemblePlotSingle is refused where an
    // EventEnsemblePlotElement is expected, even though it holds the same fields and more.
    const std::string cls = kv::archive::keyedClassName(o);
    bool known = false;
    for (const char* c : classes)
        known = known || cls == c;
    if (!known) {
        error = "a plot parameter of the ensemble is not a plot parameter object";
        return nullptr;
    }
    // No ensemble is passed in here; setEnsemble on the outermost object hands the pointer down
    // once decoding is done.
    auto e = std::make_unique<T>();
    if (!e->decodeFields(o, error))
        return nullptr;
    return e;
}

} // namespace

// ---------------------------------------------------------------- single

void EventEnsemblePlotSingle::commonInitSingle()
{
    // Only a missing element is created, so jitter elements that were decoded keep their settings.
    // Both default to the peak time.
    if (!jitter1) {
        jitter1 = std::make_unique<EventEnsemblePlotElement>(ensemble);
        jitter1->plotType = "lapseSec";
    }
    if (!jitter2) {
        jitter2 = std::make_unique<EventEnsemblePlotElement>(ensemble);
        jitter2->plotType = "lapseSec";
    }
}

// The jitter elements keep a pointer of their own, so changing only this object's would leave them
// reading the previous ensemble.
void EventEnsemblePlotSingle::setEnsemble(EventEnsemble* e)
{
    ensemble = e;
    if (jitter1)
        jitter1->setEnsemble(e);
    if (jitter2)
        jitter2->setEnsemble(e);
}

void EventEnsemblePlotSingle::encodeSingleFields(kv::Value& o) const
{
    encodeFields(o);
    // Both elements are dereferenced unchecked: commonInitSingle must have run before anything is
    // encoded.
    o.set("jitterElement1", jitter1->encode());
    o.set("jitterElement2", jitter2->encode());
}

kv::Value EventEnsemblePlotSingle::encode() const
{
    kv::Value o = kv::archive::keyedObject("EventEnsemblePlotSingle");
    encodeSingleFields(o);
    return o;
}

bool EventEnsemblePlotSingle::decodeFields(const kv::Value& o, std::string& error)
{
    EventEnsemblePlotElement::decodeFields(o, error);
    // Dropping the old elements first lets commonInitSingle build new ones for fields that are
    // null, instead of keeping those from before the decoding.
    jitter1.reset();
    jitter2.reset();
    const kv::Value& j1 = kv::archive::field(o, "jitterElement1");
    const kv::Value& j2 = kv::archive::field(o, "jitterElement2");
    // A null field is accepted and filled by default; a field holding another kind of object fails
    // the whole decoding, with the message set by decodeElement.
    if (!j1.isNull() && !(jitter1 = decodeElement<EventEnsemblePlotElement>(j1, {"EventEnsemblePlotElement"}, error)))
        return false;
    if (!j2.isNull() && !(jitter2 = decodeElement<EventEnsemblePlotElement>(j2, {"EventEnsemblePlotElement"}, error)))
        return false;
    commonInitSingle();
    return true;
}

// ---------------------------------------------------------------- plot

void EventEnsemblePlot::commonInitPlot()
{
    if (!comparedParam) {
        // "noparam" stands for no second parameter, so a new plot starts without a comparison.
        comparedParam = std::make_unique<EventEnsemblePlotSingle>(ensemble);
        comparedParam->plotType = "noparam";
    }
    // The bin count is taken from the plot, then from the stored preference, then from the
    // constant 20; a value below 1 moves on to the next source.
    if (binN < 1)
        binN = Pref("EventEnsembleHistoBinN", kv::Value(0)).value(kv::Value(0)).longLongValue();
    if (binN < 1)
        binN = 20;
    // Written as a negated comparison so that a NaN width is replaced as well as zero and negative
    // ones.
    if (!(binW > 0))
        binW = Pref("EventEnsembleHistoBinW", kv::Value(0)).value(kv::Value(0)).doubleValue();
    if (!(binW > 0))
        binW = 1.0;
}

void EventEnsemblePlot::setEnsemble(EventEnsemble* e)
{
    EventEnsemblePlotSingle::setEnsemble(e);
    if (comparedParam)
        comparedParam->setEnsemble(e);
}

// Stores the current bins as the defaults that commonInitPlot falls back on.
void EventEnsemblePlot::updatePref() const
{
    Pref("EventEnsembleHistoBinN").setValue(kv::Value(static_cast<long long>(binN)));
    Pref("EventEnsembleHistoBinW").setValue(kv::Value(binW));
}

void EventEnsemblePlot::addValuesToList(EventEnsembleValueList& list, const std::vector<const EventEnsembleExp*>& exps,
                                        std::int64_t periodIndex, bool exactAllEvents, vec2<int> clusters,
                                        std::uint64_t* mc) const
{
    for (const EventEnsembleExp* x : exps)
        x->addValuesToList(list, *this, periodIndex, averageInEachCell, averageInEachExp, exactAllEvents, clusters,
                           mc);
}

void EventEnsemblePlot::pairValues(EventEnsemblePairList& list, EventEnsembleErrorList* errors,
                                   const std::vector<const EventEnsembleExp*>& exps, std::int64_t periodIndex,
                                   vec2<int> clusters) const
{
    // Without averaging over experiments each experiment adds its own pairs, and its errors,
    // straight to the caller's lists.
    if (!averageExps) {
        for (const EventEnsembleExp* x : exps)
            x->pairValues(list, errors, *this, *comparedParam, periodIndex, averageInEachCell, averageInEachExp,
                          clusters);
        return;
    }
    EventEnsemblePairList local;
    // No error list is passed here: errors within an experiment would not belong to the single
    // point that comes out.
    for (const EventEnsembleExp* x : exps)
        x->pairValues(local, nullptr, *this, *comparedParam, periodIndex, averageInEachCell, averageInEachExp,
                      clusters);
    if (local.empty())
        return;
    std::vector<double> vx, vy;
    for (const auto& p : local) {
        vx.push_back(p.x);
        vy.push_back(p.y);
    }
    const MeanAndError mx = meanAndError(vx, errorBarType, true), my = meanAndError(vy, errorBarType, true);
    // All pairs collapse into one point: three experiments with one pair each end as a single
    // mean. Its source is this plot and not an event, since no single event stands for it.
    list.push_back({mx.mean, my.mean, this});
    // Nothing is added when error bars are off, so the caller sees an empty error list and draws
    // none.
    if (errorBarType != 0 && errors)
        errors->push_back({mx.error, my.error});
}

std::string EventEnsemblePlot::textTitleWithDelimiter(const std::string& d,
                                                      const std::vector<const EventEnsembleExp*>& exps) const
{
    // The column titles come from the first experiment that has any; the rest are assumed by this
    // to share the same columns.
    for (const EventEnsembleExp* x : exps) {
        const std::string t = x->textTitleWithDelimiter(d, detectSetIndex);
        if (!t.empty())
            return stringf("period%@%@", d, t);
    }
    return std::string();
}

std::string EventEnsemblePlot::textWithDelimiter(const std::string& d, const std::vector<const EventEnsembleExp*>& exps,
                                                 std::int64_t periodIndex) const
{
    std::string out;
    for (const EventEnsembleExp* x : exps)
        for (const std::string& line :
             x->textWithDelimiter(d, detectSetIndex, periodIndex, averageInEachCell, averageInEachExp))
            out += stringf("%ld%@%@\n", long(periodIndex), d, line);
    return out;
}

kv::Value EventEnsemblePlot::encode() const
{
    kv::Value o = kv::archive::keyedObject("EventEnsemblePlot");
    encodeSingleFields(o);
    o.set("comparedParam", comparedParam->encode());
    o.set("binN", kv::Value(static_cast<long long>(binN)));
    // Width and start are stored in single precision, and decodeFields narrows them the same way,
    // so a decoded plot encodes to the same numbers again.
    o.set("binW", kv::Value(float(binW)));
    o.set("binStart", kv::Value(float(binStart)));
    o.set("isHistoCumulative", isHistoCumulative);
    o.set("isHistoNormalize", isHistoNormalize);
    o.set("averageInEachExp", averageInEachExp);
    o.set("averageExps", averageExps);
    o.set("averageInEachCell", averageInEachCell);
    o.set("showsWaveform", showsWaveform);
    o.set("isWaveformCluster", isWaveformCluster);
    o.set("isEventParamCluster", isEventParamCluster);
    o.set("errorBarType", errorBarType);
    return o;
}

bool EventEnsemblePlot::decodeFields(const kv::Value& o, std::string& error)
{
    // The inherited fields come first because plotType, read there, is examined further down.
    if (!EventEnsemblePlotSingle::decodeFields(o, error))
        return false;
    comparedParam.reset();
    const kv::Value& cp = kv::archive::field(o, "comparedParam");
    if (!cp.isNull() &&
        !(comparedParam = decodeElement<EventEnsemblePlotSingle>(cp, {"EventEnsemblePlotSingle"}, error)))
        return false;
    auto b = [&](const char* k) { return kv::archive::field(o, k).boolValue(); };
    binN = kv::archive::field(o, "binN").longLongValue();
    binW = double(float(kv::archive::field(o, "binW").doubleValue()));
    binStart = double(float(kv::archive::field(o, "binStart").doubleValue()));
    isHistoCumulative = b("isHistoCumulative");
    isHistoNormalize = b("isHistoNormalize");
    averageInEachExp = b("averageInEachExp");
    averageExps = b("averageExps");
    averageInEachCell = b("averageInEachCell");
    showsWaveform = b("showsWaveform");
    isWaveformCluster = b("isWaveformCluster");
    isEventParamCluster = b("isEventParamCluster");
    errorBarType = kv::archive::field(o, "errorBarType").intValue();
    // The waveform type is translated into a frequency plot with its waveforms shown. This has to
    // follow the reading of showsWaveform, which would otherwise overwrite the true set here.
    if (plotType == "waveformF32") {
        plotType = "eventFreq";
        showsWaveform = true;
    }
    // Runs last so that a missing compared parameter and bins that are zero or negative in the
    // archive get their defaults.
    commonInitPlot();
    return true;
}

std::unique_ptr<EventEnsemblePlot> decodeEnsemblePlot(const kv::Value& o, std::string& error)
{
    return decodeElement<EventEnsemblePlot>(o, {"EventEnsemblePlot"}, error);
}
