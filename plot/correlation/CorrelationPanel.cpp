// The correlation window's controls and their commands: the tagged controls
// as the window shows them, the fit settings read from them and shown in them,
// the panel laid out for the selected tab, the command of every control, the
// messages, the spike mode and the recompute and refresh cycles.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "plot/correlation/CorrelationUI.h"
#include "plot/correlation/correlationIgor.h"

namespace kv {

namespace {

// The same key is read in initialiseControls and written by the command of tag 1070. Changing the
// string makes the program forget the choice users have stored.
constexpr const char* kKeepSettingsKey = "Correlation_keepCorrelationFitParamsAmongData";

// The start-value grids: from, to and count tags of each, and the record's range.
struct Grid {
    long from, to, count;
    corr::FcsStartRange corr::FitSettings::*range;
    // True where the controls show percent while the record holds a fraction: 25 in the control is
    // 0.25 in the FcsStartRange.
    bool percent;
};
// isFitTag, initialiseControls, readFitSettings and showInitialValues all loop over this table, so
// a new row reaches them by itself. updatePanels names the tags one by one and needs its own lines
// for enabling them.
constexpr Grid kGrids[] = {
    {1102, 1103, 1104, &corr::FitSettings::g0Start, false},
    {1107, 1108, 1109, &corr::FitSettings::tauD1Start, false},
    {1112, 1113, 1114, &corr::FitSettings::frac1Start, true},
    {1117, 1118, 1119, &corr::FitSettings::tauD2Start, false},
    {1122, 1123, 1124, &corr::FitSettings::frac2Start, true},
    {1127, 1128, 1129, &corr::FitSettings::tauD3Start, false},
    {1132, 1133, 1134, &corr::FitSettings::sStart, false},
};

// The check boxes that show a flag of the record.
struct Flag {
    long tag;
    bool corr::FitSettings::*field;
};
// Used for showing a record only. readFitSettings reads each of these boxes in a line of its own,
// so a new row here also needs a line there, or the box would show the flag without ever changing
// it.
constexpr Flag kFlags[] = {
    {1012, &corr::FitSettings::isTwoPhoton},     {1020, &corr::FitSettings::isTriplet},
    {1202, &corr::FitSettings::isTripletTauFixed}, {1026, &corr::FitSettings::isOtherDimComponent},
    {1029, &corr::FitSettings::isTransport},     {1021, &corr::FitSettings::bleachCorrection},
    {1024, &corr::FitSettings::isDPreset},       {1040, &corr::FitSettings::isFitGinf},
    {1041, &corr::FitSettings::isWeighted},      {1043, &corr::FitSettings::isTauDFixed},
    {1075, &corr::FitSettings::isFitGrDivGg},    {1074, &corr::FitSettings::isFitRrDivGg},
    {1071, &corr::FitSettings::isTauRatioFixed}, {1076, &corr::FitSettings::isC3fixedToZero},
};

// Tags whose command is nothing more than applyFitSettings. doCommand asks this after its own
// switch, so a tag with a case there never gets this far.
bool isFitTag(long t)
{
    switch (t) {
    case 1003: case 1004: case 1006: case 1007: case 1012: case 1013: case 1020: case 1024: case 1025: case 1026:
    case 1029: case 1032: case 1040: case 1041: case 1043: case 1044: case 1045: case 1046: case 1201: case 1202:
        return true;
    default: break;
    }
    if (t >= 1071 && t <= 1077)
        return true;
    for (const Grid& g : kGrids)
        if (t == g.from || t == g.to || t == g.count)
            return true;
    return false;
}

void storePref(const char* key, const Value& v) { Pref(Value(std::string(key))).setValue(v); }

} // namespace

// ---- the controls

double CorrelationUI::tagDoubleValue(long tag) const
{
    // Looks up with find, so asking for an unknown tag gives 0 and adds no control. The setters
    // below use operator[] and do create one.
    const auto it = controls.find(tag);
    return it == controls.end() ? 0 : it->second.value;
}

void CorrelationUI::setTagValue(long tag, double v)
{
    Control& c = controls[tag];
    c.value = v;
    // The value keeps its full precision and only the text is rounded: with "%.2f", 0.256 shows as
    // "0.26" and stays 0.256. The format is given one double, so it must hold exactly one
    // floating-point conversion, also for integer controls.
    c.text = stringf(c.format.empty() ? (c.integer ? "%.0f" : "%g") : c.format.c_str(), v);
}

void CorrelationUI::setTagText(long tag, const std::string& text)
{
    Control& c = controls[tag];
    c.text = text;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The value follows the text only when the text begins with a finite number: "0.33" sets 0.33,
    // while "-" or "Rz/Rxy" leaves the old value. The value so set has the rounding of the text,
    // so callers that need all digits assign the value again afterwards.
    if (end != text.c_str() && std::isfinite(v))
        c.value = v;
}

double CorrelationUI::dictionaryValue(const std::string& key) const
{
    // A key that was never set reads as 0, which callers take as a flag that is off or as model 0.
    const auto it = windic.find(key);
    return it == windic.end() ? 0 : it->second;
}

// Sets ranges and formats first and values after them, because setTagValue formats the text with
// what the control holds at that moment.
void CorrelationUI::initialiseControls()
{
    struct Setup {
        long tag;
        double low, high;
        bool logarithmic, integer;
        double step;
        const char* format;
        Callback callback;
    };
    // The entries are positional and must follow the order of the fields of Setup. An empty format
    // leaves the choice to setTagValue, which shows an integer control without decimals.
    const Setup table[] = {
        {1003, 0.01, 100, false, false, 0.01, "%.2f", Callback::live},
        {1004, 0.01, 100, false, false, 0.1, "%.2f", Callback::live},
        {1006, 0.0001, 100000, true, false, 0, "%.3f", Callback::live},
        {1007, 0.0001, 100000, true, false, 0, "%.3f", Callback::live},
        {1018, 0, 100000, false, false, 0.1, "%.1f", Callback::none},
        {1019, 0, 100000, false, false, 0.1, "%.1f", Callback::none},
        {1030, 0.000001, 1000, true, false, 0, "%.2g", Callback::scale},
        {1034, 0, 20, false, true, 1, "", Callback::none},
        {1044, 0, 2, false, false, 0.001, "%.3f", Callback::none},
        {1048, 1, 100000, false, false, 0.1, "%.1f", Callback::scanning},
        {1049, 1, 1000, false, true, 1, "", Callback::scanning},
        {1061, -100, 100, false, false, 0.001, "%.3f", Callback::scanning},
        {1062, 0, 100, false, false, 0.001, "%.3f", Callback::scanning},
        {1201, 0.0001, 1000000, false, false, 0.01, "%.2g", Callback::live},
    };
    for (const Setup& s : table) {
        Control& c = controls[s.tag];
        c.slider = true, c.low = s.low, c.high = s.high, c.logarithmic = s.logarithmic, c.integer = s.integer;
        c.step = s.step, c.format = s.format, c.callback = s.callback;
    }
    for (const Grid& g : kGrids) {
        for (long t : {g.from, g.to}) {
            Control& c = controls[t];
            c.slider = true, c.logarithmic = true, c.callback = Callback::live;
            // The sliders are logarithmic, so the low end must stay above zero. Percent grids run
            // from 1 to 100 in whole numbers, the others from 0.0001 to 1000000.
            c.low = g.percent ? 1 : 0.0001, c.high = g.percent ? 100 : 1000000;
            c.integer = g.percent;
            c.format = g.percent ? "%.0f" : "%.2g";
        }
        Control& n = controls[g.count];
        n.slider = true, n.integer = true, n.low = 1, n.high = 10, n.step = 1;
    }
    // The fit-result text starts on.
    controls[1032].value = 1;
    controls[1030].value = 1;
    showFitSettings(corr::defaultFitSettings());
    setTagValue(1048, scanning.lineN);
    setTagValue(1049, scanning.frameNForCount);
    setTagValue(1061, scanning.lineOffset);
    setTagValue(1062, scanning.secondWindowOfsMs);
    setTagValue(1047, scanning.on ? 1 : 0);
    controls[1070].value = Pref(Value(std::string(kKeepSettingsKey)), Value(false)).intValue(0) != 0 ? 1 : 0;
    // The controls now hold mere defaults. While this is false refreshDisplay uses the stored
    // fitSettings and does not read the controls; openWindow sets it once the fit tab has been
    // filled.
    controlsShown = false;
}

// ---- the fit settings

corr::FitSettings CorrelationUI::currentFitSettings()
{
    // The first unit of the first point speaks for the whole window, since refreshDisplay gives
    // all correlations the same settings. The caller gets a copy, so changing it has no effect on
    // the unit.
    auto& pts = points();
    if (!pts.empty() && !pts[0]->units.empty())
        return pts[0]->units[0]->settingsCopy();
    return corr::defaultFitSettings();
}

void CorrelationUI::readFitSettings(corr::FitSettings& s)
{
    // Fills the caller's record and then the program-wide defaults from the same controls. This is
    // how settings outlive callers that drop their own record, and how they carry over to other
    // data. The test below stops the second pass when the caller passed the defaults themselves.
    for (corr::FitSettings* r : {&s, &corr::defaultFitSettings()}) {
        if (r == &corr::defaultFitSettings() && &s == r)
            break;
        r->isTwoPhoton = tagOn(1012);
        r->Rxy = tagDoubleValue(1003);
        r->Rz = tagDoubleValue(1004);
        r->fitTauMin = tagDoubleValue(1006);
        r->fitTauMax = tagDoubleValue(1007);
        r->isFitS = dictionaryValue("isFitS") != 0;
        r->isTauDFixed = tagOn(1043);
        bool one = false;
        if (r->isFitS) {
            // A preset D counts only while isFitS is on, and it forces a single component. With
            // 1013 at 2, the record gets componentN 3 normally, but 1 with the preset on, and 1013
            // is set back to 0 so that the panel agrees with the record.
            r->isDPreset = tagOn(1024);
            if (r->isDPreset) {
                r->componentN = 1;
                one = true;
                controls[1013].value = 0;
            }
        } else {
            r->isDPreset = false;
        }
        if (!one)
            r->componentN = std::int32_t(tagInteger(1013)) + 1;
        r->presetD = tagDoubleValue(1025);
        r->isTriplet = tagInteger(1020) == 1;
        r->isTripletTauFixed = tagOn(1202);
        r->tripletTau = tagDoubleValue(1201);
        r->diffusionModel = std::int32_t(dictionaryValue("diffusionModel"));
        r->isOtherDimComponent = tagOn(1026);
        r->isTransport = tagOn(1029);
        r->bleachCorrection = tagOn(1021);
        r->isFitGinf = tagOn(1040);
        r->isWeighted = tagOn(1041);
        r->isEtaCmode = dictionaryValue("isEtaCmode") != 0;
        for (const Grid& g : kGrids) {
            corr::FcsStartRange& range = r->*g.range;
            // Turns percent back into the fraction of the record, the reverse of
            // showInitialValues: 25 * 0.01 gives 0.25.
            const double k = g.percent ? 0.01 : 1;
            range.low = tagDoubleValue(g.from) * k;
            range.high = tagDoubleValue(g.to) * k;
            range.count = std::int32_t(tagInteger(g.count));
        }
        r->isNormalizedMean = tagOn(1033);
        // Without a live source the data can't be binned anew, so the factor the units already
        // have is kept whatever the control says. A negative entry counts as 0.
        const std::int32_t bin = hasLiveSource() ? std::int32_t(tagInteger(1034)) : currentFitSettings().binFactor;
        r->binFactor = bin < 0 ? 0 : bin;
        r->diffusionModelDendrite_Y = float(dictionaryValue("diffusionModelDendrite_Y"));
        r->diffusionModelDendrite_Dz = float(dictionaryValue("diffusionModelDendrite_Dz"));
        r->isDiffusionModelDendrite_fitY = dictionaryValue("isDiffusionModelDendrite_fitY") != 0;
        r->fccsModel = std::int32_t(tagInteger(1045));
        r->fccsMinimizer = std::int32_t(tagInteger(1077));
        r->fccsGrDivGgStart = tagDoubleValue(1044);
        r->isFitGrDivGg = tagOn(1075);
        r->fccsRrDivGgStart = tagDoubleValue(1046);
        r->isFitRrDivGg = tagOn(1074);
        r->isC3fixedToZero = tagOn(1076);
        r->isTauRatioFixed = tagOn(1071);
        r->tauD2Ratio = tagDoubleValue(1072);
        r->tauD3Ratio = tagDoubleValue(1073);
    }
    // The scanning settings belong to the window and not to the fit record, so they are read once,
    // outside the loop. Callers that want fresh scanning values before recompute rely on this.
    scanning.on = tagOn(1047);
    scanning.lineN = tagDoubleValue(1048);
    scanning.lineOffset = tagDoubleValue(1061);
    // The fraction is cut off, not rounded: 2.7 becomes 2.
    scanning.frameNForCount = std::int32_t(std::trunc(tagDoubleValue(1049)));
    scanning.secondWindowOfsMs = tagDoubleValue(1062);
}

void CorrelationUI::showInitialValues(const corr::FitSettings& s)
{
    for (const Grid& g : kGrids) {
        const corr::FcsStartRange& r = s.*g.range;
        if (g.percent) {
            // The control takes its value from the rounded text, so what is shown is what will be
            // read back: a fraction of 0.256 shows "26" and returns as 0.26.
            setTagText(g.from, stringf("%.0f", r.low * 100));
            setTagText(g.to, stringf("%.0f", r.high * 100));
        } else {
            setTagText(g.from, stringf("%g", r.low));
            setTagText(g.to, stringf("%g", r.high));
        }
        setTagValue(g.count, r.count);
    }
    setTagText(1201, stringf("%.2g", s.tripletTau));
    // setTagText has just rounded the value to two digits, 1234.5 to "1.2e+03". Assigning it again
    // keeps 1234.5 for the next readFitSettings.
    controls[1201].value = s.tripletTau;
}

// The counterpart of readFitSettings: a field added to one needs its line in the other, or the
// next read overwrites the record with a stale control. Some controls show the state of the window
// instead of s, such as the segment duration, the skip time and the switches near the end.
void CorrelationUI::showFitSettings(const corr::FitSettings& s)
{
    setTagValue(1003, s.Rxy);
    setTagValue(1004, s.Rz);
    // These two limits come from minimumLag and maximumLag, not from fitTauMin and fitTauMax of s,
    // so showing a record starts the fit range anew.
    setTagValue(1006, minimumLag());
    setTagValue(1007, maximumLag());
    setTagValue(1018, segmentDuration);
    setTagValue(1019, skipTime);
    setTagValue(1034, s.binFactor);
    setTagText(1044, stringf("%.3f", s.fccsGrDivGgStart));
    // Restores the digits that the three-decimal text above took from the value.
    controls[1044].value = s.fccsGrDivGgStart;
    for (const Flag& f : kFlags)
        controls[f.tag].value = s.*f.field ? 1 : 0;
    // The bleach switch also decides the naive count column and the feed.
    controls[1021].value = bleachOn ? 1 : 0;
    // The control holds an index and the record a count: componentN 3 shows as 2, and
    // readFitSettings adds the 1 again. A count of 0 shows as index 0.
    controls[1013].value = std::max(0, s.componentN - 1);
    controls[1045].value = s.fccsModel;
    controls[1077].value = s.fccsMinimizer;
    setTagText(1046, stringf("%.3f", s.fccsRrDivGgStart));
    setTagText(1072, stringf("%.2f", s.tauD2Ratio));
    setTagText(1073, stringf("%.2f", s.tauD3Ratio));
    setTagText(1025, stringf("%.1f", s.presetD));
    windic["isFitS"] = s.isFitS ? 1 : 0;
    windic["diffusionModel"] = s.diffusionModel;
    windic["isEtaCmode"] = s.isEtaCmode ? 1 : 0;
    windic["diffusionModelDendrite_Y"] = s.diffusionModelDendrite_Y;
    windic["diffusionModelDendrite_Dz"] = s.diffusionModelDendrite_Dz;
    windic["isDiffusionModelDendrite_fitY"] = s.isDiffusionModelDendrite_fitY ? 1 : 0;
    controls[1033].value = igorOption ? 1 : 0;
    controls[1028].value = pairMode ? 1 : 0;
    controls[1060].value = scanImageOn ? 1 : 0;
    showInitialValues(s);
}

void CorrelationUI::applyFitSettings()
{
    // The local copy is dropped at the end. What lasts is what readFitSettings writes to the
    // defaults and to scanning; the correlations receive the settings from refreshDisplay, which
    // reads the controls again.
    corr::FitSettings cur = currentFitSettings();
    readFitSettings(cur);
    if (isFitTabShown())
        refreshDisplay();
}

// ---- the panel

void CorrelationUI::updatePanels()
{
    // A tab view of 28 is the collapsed one, and any taller view records the full height to return
    // to. With h 600 and t 400, tab 0 gives a content height of 228 and a tab view of 28. Going
    // back, 28 + (600 - 228) restores 400 and the content height is 600 again. Repeated calls on
    // one tab change nothing.
    const double w = std::abs(contentWidth), h = std::abs(contentHeight), t = tabViewHeight;
    if (t > 28)
        expandedHeight = h;
    if (tabIndex == 0) {
        contentHeight = h - t + 28;
        tabViewHeight = 28;
    } else if (expandedHeight > 0) {
        tabViewHeight = t + (expandedHeight - h);
        contentHeight = expandedHeight;
    }
    contentWidth = w;
    setTagHidden(1301, tabIndex != 0);
    setTagHidden(1400, tabIndex != 1);
    setTagHidden(1500, tabIndex != 2);
    // Everything below concerns the controls of the fit tab, including the refit of the first row,
    // so the other tabs don't pay for it.
    if (tabIndex != 1)
        return;
    const bool R = showsAcquisitionSettings();
    const std::size_t P = points().size();
    for (long tag : {1021, 1018, 1050, 1051, 1019, 1052, 1053, 1036, 1034})
        setTagHidden(tag, !R);
    // Pairing needs at least two points to be of use, so these are hidden below that even with
    // acquisition settings shown.
    for (long tag : {1028, 1035})
        setTagHidden(tag, !R || P < 2);
    setTagEnabled(1031, tagOn(1032));
    setTagEnabled(1028, P > 1);
    const bool fitS = dictionaryValue("isFitS") != 0;
    setTagEnabled(1025, fitS && tagOn(1024));
    controls[1026].title = dictionaryValue("diffusionModel") != 0 ? "a 2D component" : "a 3D component";
    {
        Control& c = controls[1006];
        c.logarithmic = true, c.low = minimumLag(), c.high = 100000, c.callback = Callback::live;
        // Small limits need more decimals: 0.0125 would read "0.01" with two. The format takes
        // effect at the next setTagValue, as the present text isn't rewritten here.
        c.format = c.value < 0.1 ? "%.4f" : "%.2f";
    }
    // FCCS data in the window's set or a group.
    bool fccs = hasCrossUnit();
    for (auto& g : groups)
        for (auto& m : g->means)
            for (auto& s : m->members)
                fccs = fccs || s->hasCrossUnit();
    // With cross data and 1074 on, the row 1131 to 1134 serves for Rr/Gg; otherwise it serves for
    // Rz/Rxy and depends on isFitS.
    const bool K = fccs && tagOn(1074);
    // The upper end of a grid can be edited only when the grid has two or more start values. The
    // same rule holds for the other grids below.
    setTagEnabled(1103, tagInteger(1104) >= 2);
    setTagEnabled(1108, tagInteger(1109) >= 2);
    // An index, one less than the number of components: c >= 1 opens the controls of the second
    // component, c == 2 those of the third. The clamp on the next use keeps an odd value from
    // reaching outside the three titles.
    const long c = tagInteger(1013);
    static const char* const kComponents[] = {" 1 component", " 2 components", " 3 components"};
    controls[1013].text = kComponents[std::clamp<long>(c, 0, 2)];
    for (long tag : {1111, 1112, 1114, 1116, 1117, 1119, 1121, 1124})
        setTagEnabled(tag, c >= 1);
    setTagEnabled(1113, c >= 1 && tagInteger(1114) >= 2);
    setTagEnabled(1118, c >= 1 && tagInteger(1119) >= 2);
    setTagEnabled(1123, c >= 1 && tagInteger(1124) >= 2);
    for (long tag : {1122, 1126, 1127, 1129})
        setTagEnabled(tag, c == 2);
    setTagEnabled(1128, c == 2 && tagInteger(1129) >= 2);
    if (!K) {
        setTagEnabled(1131, fitS);
        setTagEnabled(1132, fitS);
        setTagEnabled(1133, fitS && tagInteger(1134) >= 2);
        setTagEnabled(1134, fitS);
        setTagText(1131, "Rz/Rxy");
    } else {
        for (long tag : {1131, 1132, 1134})
            setTagEnabled(tag, true);
        setTagEnabled(1133, tagInteger(1134) >= 2);
        setTagText(1131, "Rr/Gg");
    }
    const bool triplet = tagInteger(1020) == 1;
    for (long tag : {1200, 1201, 1202})
        setTagEnabled(tag, triplet);
    fccsShown = fccs;
    setTagEnabled(1054, c >= 1);
    // The extra component and the transport term stay available with a single component; with
    // more, only while 1054 is off.
    setTagEnabled(1026, c == 0 || !tagOn(1054));
    setTagEnabled(1029, c == 0 || !tagOn(1054));

    // The fit results of the first row in question.
    static const long kResults[] = {1105, 1110, 1115, 1120, 1125, 1130, 1135, 1203};
    auto noResults = [&] {
        for (long tag : kResults)
            setTagText(tag, "-");
        setTagText(1023, "");
    };
    // Several rows may be selected, but the panel has room for one result, so the first row is
    // shown.
    const std::vector<std::int64_t> rows = selectedOrAllItems();
    if (rows.empty()) {
        noResults();
        return;
    }
    ResolvedItem r;
    if (resolveItem(rows[0], r) != 0) {
        noResults();
        return;
    }
    corr::FcsUnit* u = r.correlation ? unitAt(*r.correlation, r.item.first, r.item.second, r.item.cross) : nullptr;
    if (u && u->present()) {
        // A pending refit runs here, before isFitted and the results are read. Testing isFitted
        // afterwards makes a fit that didn't succeed show dashes instead of old numbers.
        if (u->isRefitRequested)
            u->refit();
        if (!u->isFitted) {
            noResults();
            return;
        }
        // The unit's own settings, not the controls, decide which results have a meaning, since
        // the numbers were fitted with them.
        const corr::FitSettings s = u->settingsCopy();
        setTagText(1105, stringf("%.1e", u->fitG0));
        setTagText(1110, stringf("%.1e", u->fitTauD[0]));
        if (s.componentN <= 1) {
            for (long tag : {1115, 1120, 1125, 1130})
                setTagText(tag, "-");
        } else {
            setTagText(1115, stringf("%.1f", u->fitFrac[0] * 100));
            setTagText(1120, stringf("%.1e", u->fitTauD[1]));
            setTagText(1125, stringf("%.1f", u->fitFrac[1] * 100));
            setTagText(1130, s.componentN >= 3 ? stringf("%.1e", u->fitTauD[2]) : std::string("-"));
        }
        // With a triplet fraction of 0 the triplet time has no effect on the curve, so a dash
        // stands in its place.
        setTagText(1203, s.isTriplet && u->fitTripletFract != 0 ? stringf("%.*e", 1, u->fitTripletTau) : "-");
        // The structure parameter is shown only if it was fitted and the model used it. Model 0
        // with isOtherDimComponent, isEtaCmode and two components gives a dash; the same with one
        // component gives the number.
        const bool structure = s.isFitS && (s.diffusionModel == 1 || (s.diffusionModel == 0 && s.isOtherDimComponent &&
                                                                      (!s.isEtaCmode || s.componentN == 1)));
        setTagText(1135, structure ? stringf("%.1f", u->fitS) : "-");
        setTagText(1023, tagOn(1032) ? fitReport(*r.correlation, r.item.first, r.item.second, 3, true, showsAcquisitionSettings()) : "");
        return;
    }
    for (long tag : kResults)
        setTagText(tag, "-");
    // Reached when the row has no unit of its own. A group row can still report on the mean of
    // means; with a cross unit in the mean, -1 is passed in place of the single channel.
    if (tagOn(1032) && r.multi && r.item.isGroupRow() && r.multi->meanOfMeans && !r.multi->mean.points().empty()) {
        Correlation& M = r.multi->mean;
        const bool all = M.points()[0]->cross.present();
        setTagText(1023, fitReport(M, r.item.first, all ? -1 : r.item.second, 3, true, showsAcquisitionSettings()));
    } else {
        setTagText(1023, "");
    }
}

// ---- commands

bool CorrelationUI::doCommand(long tag)
{
    // Reads the controls before recomputing, because readFitSettings is what carries 1047 and the
    // other scanning controls into scanning. The record itself isn't needed afterwards.
    auto asSwitch = [this] {
        storePref(scanningPrefKeys[0], Value(tagOn(1047)));
        corr::FitSettings cur = currentFitSettings();
        readFitSettings(cur);
        recompute();
    };
    switch (tag) {
    case 1010:
        for (std::int64_t row : selectedOrAllItems())
            rowCommand(row, tagInteger(1011));
        return true;
    case 1018:
    case 1019: {
        double& field = tag == 1018 ? segmentDuration : skipTime;
        // A negative time becomes 0 and is shown as such. The comparison below saves a full
        // computation when the entry is confirmed unchanged.
        const double v = std::max(0.0, tagDoubleValue(tag));
        setTagValue(tag, v);
        if (v != field) {
            field = v;
            recompute();
        }
        return true;
    }
    case 1021:
        bleachOn = tagOn(1021);
        recompute();
        return true;
    case 1022:
        // The comma operator drops the result of the export, so the command counts as handled
        // whatever came of it.
        return exportSelectionToIgor(nullptr, nullptr, false, nullptr), true;
    case 1028:
        pairMode = tagOn(1028);
        recompute();
        reload();
        return true;
    case 1032:
        if (CorrelationWindowHost* h = windowHost(); h && visible)
            h->refresh(*this);
        return true;
    case 1033:
        igorOption = tagOn(1033);
        // The group means were formed under the old option, so they are discarded before
        // applyFitSettings redraws.
        for (auto& g : groups)
            g->invalidateMean();
        applyFitSettings();
        return true;
    case 1034:
        // Compares with the factor the units have now, with negative entries taken as 0 just as
        // readFitSettings takes them, so a recomputation starts only for a real change.
        if (std::max<long>(0, tagInteger(1034)) != currentFitSettings().binFactor) {
            corr::FitSettings cur = currentFitSettings();
            readFitSettings(cur);
            recompute();
        }
        return true;
    case 1047: asSwitch(); return true;
    case 1048:
    case 1061:
    case 1062: {
        // Positions in scanningPrefKeys: 0 is used for 1047, 1 for 1048, 2 for 1061, 3 for 1049
        // and 4 for 1062. Reordering that array would store one setting under the key of another.
        const int key = tag == 1048 ? 1 : tag == 1061 ? 2 : 4;
        (tag == 1048 ? scanning.lineN : tag == 1061 ? scanning.lineOffset : scanning.secondWindowOfsMs) =
            tagDoubleValue(tag);
        storePref(scanningPrefKeys[key], Value(tagDoubleValue(tag)));
        updateScanningImage(false, false);
        if (tagOn(1047))
            asSwitch();
        return true;
    }
    case 1049:
        scanning.frameNForCount = std::int32_t(tagInteger(1049));
        storePref(scanningPrefKeys[3], Value(double(scanning.frameNForCount)));
        updateScanningImage(false, false);
        if (tagOn(1047))
            asSwitch();
        return true;
    case 1060:
        scanImageOn = tagOn(1060);
        // The image isn't on screen yet when it is switched on, so it has to be forced; a plain
        // update would return early.
        if (scanImageOn)
            updateScanningImage(true, false);
        else if (CorrelationWindowHost* h = windowHost())
            h->hideScanImage();
        return true;
    case 1063:
        // The first call lets showScanImage adjust the offsets and stores them; the second draws
        // the image again without adjusting.
        updateScanningImage(false, true);
        updateScanningImage(false, false);
        if (tagOn(1047))
            asSwitch();
        return true;
    case 1070: storePref(kKeepSettingsKey, Value(double(tagInteger(1070)))); return true;
    case 1100: {
        corr::FitSettings d = corr::defaultFitSettings();
        showInitialValues(d);
        applyFitSettings();
        return true;
    }
    case 1505: {
        spikeTabCommand(1505);
        // The tab is changed before the message is sent, since the handler reopens the window for
        // whatever tabIndex says. While openWindow is running the handler ignores the message.
        tabIndex = 0;
        messageT m;
        m.code = msgRefreshForTab;
        message(&m);
        return true;
    }
    default: break;
    }
    if (isFitTag(tag)) {
        applyFitSettings();
        return true;
    }
    return false;
}

void CorrelationUI::updateScanningImage(bool force, bool adjust)
{
    if (!scanImageOn) {
        if (CorrelationWindowHost* h = windowHost())
            h->hideScanImage();
        return;
    }
    // Without force an image that isn't shown stays closed, so changes of the settings can call
    // this freely.
    if (!force && !(windowHost() && windowHost()->scanImageShown()))
        return;
    showScanImage(adjust);
    if (adjust) {
        storePref(scanningPrefKeys[2], Value(scanning.lineOffset));
        storePref(scanningPrefKeys[4], Value(scanning.secondWindowOfsMs));
        setTagText(1061, stringf("%.2f", scanning.lineOffset));
        setTagText(1062, stringf("%.2f", scanning.secondWindowOfsMs));
    }
}

// ---- opening, messages, refreshing

void CorrelationUI::openWindow() { openWindow(tabIndex == 1, tabIndex == 2); }

void CorrelationUI::attachToSourceWindow(bool attach)
{
    // Attaching needs a source window to hang under; detaching is passed on even when there is
    // none.
    if (CorrelationWindowHost* h = windowHost(); h && (sourceWindow || !attach))
        h->attach(*this, attach);
}

void CorrelationUI::openWindow(bool showFit, bool showSpikes)
{
    // While this is set, message ignores msgRefreshForTab, which would otherwise call openWindow
    // again from within itself.
    opening = true;
    visible = true;
    if (CorrelationWindowHost* h = windowHost()) {
        // Must be asked before show, after which the host may already have a window and a new one
        // could not be told from an old one.
        const bool made = !h->hasWindow(*this) && sourceWindow;
        h->show(*this);
        // A new window hangs under its source's window.
        if (made)
            attachToSourceWindow(true);
    }
    if (showFit) {
        // With 1070 on, the defaults are used. readFitSettings has put the last settings read from
        // the panel there, so they carry over to this data; otherwise the panel shows what the
        // data itself was fitted with.
        const corr::FitSettings s = tagOn(1070) ? corr::defaultFitSettings() : currentFitSettings();
        tabIndex = 1;
        showFitSettings(s);
        // Set only after the controls are filled and before recompute: its refreshDisplay then
        // reads the settings just shown, not those left from before.
        controlsShown = true;
        if (!isUpToDate())
            recompute();
        setSpikeMode(false);
    } else if (showSpikes) {
        tabIndex = 2;
        setSpikeMode(true);
    } else {
        // The spike mode isn't touched here, so the list keeps the titles of the mode it was last
        // put in.
        tabIndex = 0;
    }
    // The rows first: the ranges, the plot and the panel follow the rows in question.
    reload();
    updatePanels();
    refreshDisplay();
    // refreshDisplay has applied the settings to the correlations since the first reload, so the
    // rows are built again to show the outcome.
    reload();
    opening = false;
}

void CorrelationUI::setSpikeMode(bool on)
{
    spikeMode = on;
    // columns and columnTitles run in parallel and must have the same length. Columns are found by
    // their identifier, so their order may change.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == 2003)
            columnTitles[i] = on ? "spike#" : "count/s";
        else if (columns[i] == 2002)
            columnTitles[i] = on ? "" : "fit result";
    }
    titleText = on ? "spike correlation" : "autocorrelation";
}

int CorrelationUI::message(messageT* m)
{
    switch (m->code) {
    case msgRefreshForTab:
        if (opening)
            return 0;
        reloadPending = true;
        // Opening the window again runs the whole cycle for the current tab; the extra reload
        // covers the case that the request is still pending after it.
        openWindow(tabIndex == 1, tabIndex == 2);
        if (reloadPending)
            reload();
        return 0;
    case msgCreateViewer:
        createViewer();
        return 0;
    case msgExportEventPeakTime:
        return exportEventPeakTime();
    case msgExportRawSpikeTiming:
        exportRawSpikeTimingToIgor();
        return 0;
    case msgCopy:
        return spikeTimingBrowserMessage(m);
    case msgMenuQuery:
        return m->param1 == msgCopy ? spikeTimingBrowserMessage(m) : 270;
    default:
        return 270;
    }
}

void CorrelationUI::refreshDisplay()
{
    corr::FitSettings s = fitSettings;
    if (controlsShown && visible) {
        s = corr::defaultFitSettings();
        readFitSettings(s);
        // Kept so that later refreshes work without the controls, for instance when the window is
        // no longer visible.
        fitSettings = s;
    }
    s.evalMode = 0;
    // The qualified name is needed: CorrelationUI's applyFitSettings without arguments hides the
    // one of the base class. This object is served here, hence the test in the loop that keeps it
    // from being done twice.
    Correlation::applyFitSettings(s);
    for (Correlation* m : members)
        if (m != this)
            m->applyFitSettings(s);
    for (auto& g : groups)
        g->applyFitSettings(s);
    if (CorrelationWindowHost* h = windowHost(); h && visible) {
        // The panel comes first because it may refit the first row; the ranges are then taken, and
        // the plot is drawn last with both in place.
        updatePanels();
        updateRanges();
        h->refresh(*this);
    }
}

void CorrelationUI::refreshMeanAndBrowser()
{
    // Collects the curves and rebuilds the rows without reading the controls or computing anything
    // anew.
    collectCurves();
    reload();
    if (CorrelationWindowHost* h = windowHost(); h && visible)
        h->refresh(*this);
}

// Returns 0 also when there is no data or a computation is under way, so 0 means that nothing
// failed, not that new results exist. Any other status comes from computeCorrelations.
int CorrelationUI::recompute()
{
    if (!sourceHasData())
        return 0;
    // A computation under way is not waited for: the request returns at once.
    if (computing)
        return 0;
    lockSource();
    int st = computeCorrelations();
    // After a failure the scanning step and the refresh are skipped, but the lines below still
    // run, so the source is unlocked on both paths.
    if (st == 0) {
        computeScanningFCS();
        refreshDisplay();
    }
    computing = false;
    unlockSource();
    return st;
}

void CorrelationUI::updateRanges()
{
    if (!isFitTabShown())
        return;
    // Starting values for a minimum and a maximum search: lagMinimum ends at 1.0 or less, and
    // lagMaximum stays 0 if no unit has lags.
    lagMinimum = 1.0;
    lagMaximum = 0;
    const bool normalised = tagOn(1033);
    // Normalised curves have a fixed scale of 1. Otherwise it is the largest finite G of the
    // units, and 0 when none is positive.
    double scale = normalised ? 1.0 : 0;
    auto take = [&](corr::FcsUnit& u) {
        if (!u.present())
            return;
        if (!normalised)
            for (double g : u.G)
                if (std::isfinite(g))
                    scale = std::max(scale, g);
        // Takes the first positive lag as the smallest and the last as the largest, which relies
        // on tau being in ascending order: 0, 0.01, 0.02, 5 gives 0.01 and 5. The zero is passed
        // over.
        for (double t : u.tau)
            if (t > 0) {
                lagMinimum = std::min(lagMinimum, t);
                break;
            }
        if (!u.tau.empty())
            lagMaximum = std::max(lagMaximum, u.tau.back());
    };
    if (!items.empty()) {
        for (std::int64_t row : selectedOrAllItems()) {
            std::vector<corr::FcsUnit*> units;
            unitsOfItem(row, &units);
            for (corr::FcsUnit* u : units)
                take(*u);
        }
    } else {
        std::vector<corr::FcsUnit*> units;
        collectUnits(units);
        for (corr::FcsUnit* u : units)
            take(*u);
    }
    setTagValue(1030, scale);
    setTagText(1030, stringf("%.2g", scale));
}

void CorrelationUI::liveRedraw()
{
    const auto t0 = std::chrono::steady_clock::now();
    refreshDisplay();
    // Once a redraw has taken a second or more, dragging no longer draws the plot at once, though
    // refreshDisplay still runs. The time isn't measured again on this path, so this method
    // doesn't leave that state by itself.
    if (lastRedrawMs >= 1000)
        return;
    if (CorrelationWindowHost* h = windowHost(); h && visible)
        h->displayPlotNow(*this);
    lastRedrawMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void CorrelationUI::scaleDragged()
{
    // The scale changes only how the curves are drawn, so no settings are read and nothing is
    // fitted.
    if (CorrelationWindowHost* h = windowHost(); h && visible)
        h->displayPlotNow(*this);
}

void CorrelationUI::scanningSettingDragged(long tag, double value)
{
    switch (tag) {
    case 1048: scanning.lineN = value; break;
    case 1061: scanning.lineOffset = value; break;
    case 1062: scanning.secondWindowOfsMs = value; break;
    case 1049: scanning.frameNForCount = std::int32_t(std::trunc(value)); break;
    default: return;
    }
    // With scanning on, a new value calls for a recomputation, which is too much for each step of
    // a drag; it is left to doCommand, which also stores the preference.
    if (!tagOn(1047))
        updateScanningImage(false, false);
}

void CorrelationUI::controlDragged(long tag, double value)
{
    const auto it = controls.find(tag);
    if (it == controls.end())
        return;
    // The value must be in the control before the callback runs, because liveRedraw reads the
    // settings from the controls. An unknown tag has been turned away above, as setTagValue would
    // create a control for it.
    setTagValue(tag, value);
    switch (it->second.callback) {
    case Callback::live: liveRedraw(); break;
    case Callback::scale: scaleDragged(); break;
    case Callback::scanning: scanningSettingDragged(tag, value); break;
    case Callback::none: break;
    }
}

} // namespace kv
