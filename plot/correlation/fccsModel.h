#pragma once
// Models of a two-colour measurement: for a lag tau the green and red
// autocorrelations Gg, Gr and their cross-correlation Gx, with the bookkeeping
// a fit needs (which parameters are free, their order in the parameter vector,
// starts, steps and bounds).
//
// FccsModel_CrosstalkGtoR: green-only, red-only and doubly labelled species
// (C1, C2, C3 per um^3); the red channel sees the green dye with the ratio
// GrDivGg and the red dye with RrDivGg. FccsModel_NoCrossTalk: green targets
// (Cat) with n sites binding a red ligand (free concentration Cb, dissociation
// constant Kd, labelled fraction r).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plot/correlation/fcsUnit.h"

namespace kv::corr {

struct FccsParam {
    double value = 1, start = 1, relStep = 0.1, lower = 0, upper = 1e16;
    std::string name;
    void set(double v, double step, double lo, double hi)
    {
        value = start = v;
        relStep = step;
        lower = lo;
        upper = hi;
    }
};

class FccsModel {
public:
    FccsModel();
    virtual ~FccsModel() = default;

    virtual std::unique_ptr<FccsModel> clone() const = 0;
    // Copies every member of another model of the same class.
    virtual void copyFrom(const FccsModel& o) = 0;
    virtual void initFromSettings(const FitSettings& s, const FcsUnit* green, const FcsUnit* red);
    // Fills the start, step, bound and name arrays from position index; answers the next index.
    int buildFreeArrays(int index);
    int freeCount() { return int(freeParams().size()); }
    // Takes the free parameters from v in vector order; fixed offsets and
    // triplet terms that are off become 0.
    virtual void setFromVector(const double* v);
    virtual void evaluate(double tau) = 0;
    // 1 the cross-talk model, 0 the binding model.
    virtual int modelKind() const = 0;

    // The diffusion factor of one species with diffusion time t.
    double diffusion(double tau, double t) const;
    // The diffusion times of the three species.
    void times(double& t1, double& t2, double& t3) const;
    // The triplet factors of the green and red channels (1 without triplet).
    void tripletFactors(double tau, double& T1, double& T2) const;

    FitSettings settings;
    double u = 0;
    FccsParam tauD, tauD2, tauD3, GinfG, GinfR, Ftrip1, Ftrip2, Ttrip1, Ttrip2;
    double Gg = 0, Gr = 0, Gx = 0;
    std::vector<double> startArray, stepArray, lowerArray, upperArray;
    std::vector<std::string> names;
    double D2 = 0, D3 = 0;

protected:
    // The free parameters in vector order.
    virtual std::vector<FccsParam*> freeParams();
    std::vector<FccsParam*> baseFreeParams();
};

class FccsModel_CrosstalkGtoR : public FccsModel {
public:
    FccsModel_CrosstalkGtoR();
    std::unique_ptr<FccsModel> clone() const override { return std::make_unique<FccsModel_CrosstalkGtoR>(*this); }
    void copyFrom(const FccsModel& o) override { *this = static_cast<const FccsModel_CrosstalkGtoR&>(o); }
    void initFromSettings(const FitSettings& s, const FcsUnit* green, const FcsUnit* red) override;
    void evaluate(double tau) override;
    int modelKind() const override { return 1; }

    FccsParam C1, C2, C3, RrDivGg, GrDivGg;

protected:
    std::vector<FccsParam*> freeParams() override;
};

class FccsModel_NoCrossTalk : public FccsModel {
public:
    FccsModel_NoCrossTalk();
    std::unique_ptr<FccsModel> clone() const override { return std::make_unique<FccsModel_NoCrossTalk>(*this); }
    void copyFrom(const FccsModel& o) override { *this = static_cast<const FccsModel_NoCrossTalk&>(o); }
    void setFromVector(const double* v) override;
    void evaluate(double tau) override;
    int modelKind() const override { return 0; }
    // Ag, Ar and Ax from the binding parameters.
    void computeAmplitudes();

    FccsParam Kd, r, Cb, Cat;
    std::int32_t n = 1;
    double Ag = 0, Ar = 0, Ax = 0;

protected:
    std::vector<FccsParam*> freeParams() override;
};

} // namespace kv::corr
