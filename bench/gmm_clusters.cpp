// The cluster analysis of 512 x 512 pixel blocks in three channels (three
// groups of points): the window's fit (the matrix built from the channels'
// values, the mixture fit, the renumbering and the points sorted into their
// clusters) next to a bare Armadillo gmm_diag learn and assign on the same
// matrix in the same run (the goal: at most 10 % more).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <armadillo>

#include "analysis/ClusterAnalysis.h"
#include "bench/benchMain.h"

namespace {

constexpr int kPoints = 512 * 512, kDims = 3;

struct Data {
    SeqImageClusterAnalysis analysis;
    arma::mat matrix;
    Data() : matrix(kDims, kPoints)
    {
        std::mt19937 rng(57);
        std::normal_distribution<float> noise(0, 20);
        analysis.actualChanN = kDims;
        analysis.mean.assign(kDims, std::vector<float>(kPoints));
        for (int j = 0; j < kPoints; ++j) {
            const int group = j % 7 < 4 ? 0 : j % 7 < 6 ? 1 : 2;
            for (int c = 0; c < kDims; ++c) {
                const float v = 200.0f * float(group + 1) * float(c + 1) + noise(rng);
                analysis.mean[std::size_t(c)][std::size_t(j)] = v;
                matrix(arma::uword(c), arma::uword(j)) = v;
            }
        }
        analysis.gmmOn = true;
        analysis.gmmTarget[0] = analysis.gmmTarget[1] = analysis.gmmTarget[2] = true;
        analysis.gmmClusterN = 3;
        analysis.gmmIsDiag = true;
        analysis.gmmSeedMode = gmmStaticSpread;
        analysis.gmmVarFloor = 1e-6;
        analysis.gmmKmIter = 10;
        analysis.gmmEmIter = 5;
    }
};

Data& data()
{
    static Data d;
    return d;
}

void bareArmadilloLearnAndAssign(benchmark::State& state)
{
    Data& d = data();
    for (auto _ : state) {
        arma::gmm_diag model;
        if (!model.learn(d.matrix, 3, arma::eucl_dist, arma::static_spread, 10, 5, 1e-6, false))
            state.SkipWithError("learning failed");
        arma::urowvec labels = model.assign(d.matrix, arma::eucl_dist);
        benchmark::DoNotOptimize(labels.memptr());
    }
}

void clusterAnalysisFit(benchmark::State& state)
{
    Data& d = data();
    for (auto _ : state) {
        d.analysis.gmm.reset();  // a new model each time, as the bare fit starts from none
        d.analysis.calcGmm();
        if (!d.analysis.gmmAvail())
            state.SkipWithError("fit failed");
    }
}

BENCHMARK(bareArmadilloLearnAndAssign)->Unit(benchmark::kMillisecond);
BENCHMARK(clusterAnalysisFit)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    data();
    return runBenchmarks(argc, argv, "a bare Armadillo gmm_diag learn and assign on the same matrix");
}
