#pragma once
// The cross-correlation curve of a point's two channels. Besides being fitted
// alone as an FCS curve it fits the two channel curves and itself together
// with a two-colour model (binding without cross-talk, or three species with
// green-to-red cross-talk), by Levenberg-Marquardt, Powell or the downhill
// simplex, from a grid of starts that run in parallel.
#include <cstdint>
#include <memory>

#include "plot/correlation/fccsModel.h"
#include "plot/correlation/fcsUnit.h"

namespace kv::corr {

class FccsUnit : public FcsUnit {
public:
    FccsUnit() = default;
    // A copy refers to the same channel curves and owns a copy of the model.
    FccsUnit(const FccsUnit& o);
    FccsUnit& operator=(const FccsUnit& o);
    ~FccsUnit() override = default;

    // Fits first .. last (inclusive): 0 when fitted, 256 when not (no channel
    // curves, an unknown model); with fccsModel 2 the FCS fit of this curve alone.
    int fit(std::int64_t first, std::int64_t last) override;

    // The weighted sum of squares of the three curves for the model's current
    // parameters over the range of the last fit.
    double chiSquare(FccsModel& m) const;
    // The weighted squared deviation of the three curves at lag index j.
    double term(FccsModel& m, std::int64_t j) const;

    std::unique_ptr<FccsModel> model;
    FcsUnit* greenUnit = nullptr;
    FcsUnit* redUnit = nullptr;
    std::int64_t firstIndex = 0, lastIndex = 0;
    double redScale = 0, crossScale = 0;

private:
    void copyOwn(const FccsUnit& o);
};

} // namespace kv::corr
