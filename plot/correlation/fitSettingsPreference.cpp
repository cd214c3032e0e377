#include "plot/correlation/fitSettingsPreference.h"

#include <algorithm>

#include "foundation/fcsSettings.h"
#include "plot/correlation/fcsUnit.h"

namespace kv::corr {

// The stored record keeps the block in its numbered members; these are the
// same fields in the same order.
fcsSettings toBlock(const FitSettings& s)
{
    fcsSettings b;
    const FcsStartRange* r[7] = {&s.g0Start, &s.tauD1Start, &s.frac1Start, &s.tauD2Start,
                                 &s.frac2Start, &s.tauD3Start, &s.sStart};
    for (int i = 0; i < 7; ++i)
        b.range[i] = {r[i]->low, r[i]->high, r[i]->count};
    b.m8 = s.isTwoPhoton;
    b.m9 = s.isTauDFixed;
    b.m10 = s.binFactor;
    b.m11 = s.componentN;
    b.m12 = s.isFitS;
    b.m13 = s.isTriplet;
    b.m14 = s.isTripletTauFixed;
    b.m15 = s.tripletTau;
    b.m16 = s.diffusionModel;
    b.m17 = s.isOtherDimComponent;
    b.m18 = s.isTransport;
    b.m19 = s.bleachCorrection;
    b.m20 = s.Rxy;
    b.m21 = s.Rz;
    b.m22 = s.fitTauMin;
    b.m23 = s.fitTauMax;
    b.m24 = s.isNormalizedMean;
    b.m25 = s.S;
    b.m26 = s.isDPreset;
    b.m27 = s.isFitGinf;
    b.m28 = s.isWeighted;
    b.m29 = s.presetD;
    b.m30 = s.fccsModel;
    b.m32 = s.fccsGrDivGgStart;
    b.m36 = s.fccsRrDivGgStart;
    b.m43 = s.isEtaCmode;
    b.m37 = s.isTauRatioFixed;
    b.m38 = s.tauD2Ratio;
    b.m39 = s.tauD3Ratio;
    b.m34 = s.isFitRrDivGg;
    b.m33 = s.isFitGrDivGg;
    b.m35 = s.isC3fixedToZero;
    b.m31 = s.fccsMinimizer;
    b.m40 = s.diffusionModelDendrite_Y;
    b.m41 = s.diffusionModelDendrite_Dz;
    b.m42 = s.isDiffusionModelDendrite_fitY;
    return b;
}

void fromBlock(const fcsSettings& b, FitSettings& s)
{
    FcsStartRange* r[7] = {&s.g0Start, &s.tauD1Start, &s.frac1Start, &s.tauD2Start,
                           &s.frac2Start, &s.tauD3Start, &s.sStart};
    for (int i = 0; i < 7; ++i)
        *r[i] = {b.range[i].start, b.range[i].end, b.range[i].count};
    s.isTwoPhoton = b.m8;
    s.isTauDFixed = b.m9;
    s.binFactor = b.m10;
    // A component count outside 1 .. 3 would make the model read past its vector.
    s.componentN = std::clamp(b.m11, 1, 3);
    s.isFitS = b.m12;
    s.isTriplet = b.m13;
    s.isTripletTauFixed = b.m14;
    s.tripletTau = b.m15;
    s.diffusionModel = b.m16;
    s.isOtherDimComponent = b.m17;
    s.isTransport = b.m18;
    s.bleachCorrection = b.m19;
    s.Rxy = b.m20;
    s.Rz = b.m21;
    s.fitTauMin = b.m22;
    s.fitTauMax = b.m23;
    s.isNormalizedMean = b.m24;
    s.S = b.m25;
    s.isDPreset = b.m26;
    s.isFitGinf = b.m27;
    s.isWeighted = b.m28;
    s.presetD = b.m29;
    s.fccsModel = b.m30;
    s.fccsGrDivGgStart = b.m32;
    s.fccsRrDivGgStart = b.m36;
    s.isEtaCmode = b.m43;
    s.isTauRatioFixed = b.m37;
    s.tauD2Ratio = b.m38;
    s.tauD3Ratio = b.m39;
    s.isFitRrDivGg = b.m34;
    s.isFitGrDivGg = b.m33;
    s.isC3fixedToZero = b.m35;
    s.fccsMinimizer = b.m31;
    s.diffusionModelDendrite_Y = b.m40;
    s.diffusionModelDendrite_Dz = b.m41;
    s.isDiffusionModelDendrite_fitY = b.m42;
    s.evalMode = 0;
}

PreferenceRecord fitSettingsPreferenceRecord()
{
    // The stored block is the file's record of the program's default settings.
    static fcsSettings block;
    PreferenceRecord r = fcsSettingsPreferenceRecord(block);
    r.write = [write = r.write](Bytes& bytes) {
        block = toBlock(defaultFitSettings());
        return write(bytes);
    };
    r.read = [read = r.read](const Bytes& bytes) {
        block = toBlock(defaultFitSettings());
        read(bytes);
        fromBlock(block, defaultFitSettings());
    };
    return r;
}

void addFitSettingsPreferenceRecord() { addPreferenceRecord(fitSettingsPreferenceRecord()); }

} // namespace kv::corr
