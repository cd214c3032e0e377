#include "numeric/GmmClusters.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <vector>

// The library reports refusals by exceptions, which are caught here; it is to print nothing.
#define ARMA_WARN_LEVEL 0
// Armadillo's header code draws random seeds from a generator of each thread
// that its library defines; the library is opened at its first call
// (cmake/lazyLibraries.cmake), and a variable of a library opened so cannot be
// reached. This file defines the same generator (a default-seeded 64-bit
// Mersenne twister per thread) under a name of its own.
#define mt19937_64_instance kd_gmm_mt19937_64_instance
#include <armadillo>
#undef mt19937_64_instance

namespace arma {
thread_local std::mt19937_64 kd_gmm_mt19937_64_instance;
}

struct GmmModels {
    arma::gmm_full modelFull;
    arma::gmm_diag modelDiag;
};

GmmClusters::GmmClusters() : models(std::make_unique<GmmModels>()) {}
GmmClusters::~GmmClusters() = default;

bool GmmClusters::hasModel(bool diagonal) const
{
    return diagonal ? models->modelDiag.means.n_elem > 0 : models->modelFull.means.n_elem > 0;
}

void renumberClustersBySize(const std::uint64_t* sizes, std::int32_t clusterN, const std::uint64_t* libraryLabels,
                            std::int64_t points, heapT<unsigned char>& labels, heapT<unsigned int>& counts)
{
    std::vector<std::int32_t> order(std::size_t(std::max(clusterN, 0)));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::int32_t a, std::int32_t b) { return sizes[a] > sizes[b]; });
    std::vector<unsigned char> newNumber(order.size(), 0);
    for (std::size_t k = 0; k < order.size(); ++k)
        newNumber[std::size_t(order[k])] = static_cast<unsigned char>(k);
    if (labels.allocate(points, false) != 0 || counts.allocate(clusterN, false) != 0)
        return;
    for (std::int64_t i = 0; i < points; ++i) {
        const std::uint64_t l = libraryLabels[i];
        labels.data()[i] = l < newNumber.size() ? newNumber[std::size_t(l)] : 0;
    }
    for (std::size_t k = 0; k < order.size(); ++k)
        counts.data()[k] = static_cast<unsigned int>(sizes[order[k]]);
}

namespace {

std::mutex& gmmLock()
{
    static std::mutex m;
    return m;
}

const arma::gmm_seed_mode& seedMode(std::int64_t index)
{
    switch (index) {
    case gmmKeepExisting: return arma::keep_existing;
    case gmmStaticSubset: return arma::static_subset;
    case gmmStaticSpread: return arma::static_spread;
    case gmmRandomSpread: return arma::random_spread;
    default: return arma::random_subset;
    }
}

const arma::gmm_dist_mode& learnDistance(bool euclidean)
{
    if (euclidean)
        return arma::eucl_dist;
    return arma::maha_dist;
}

const arma::gmm_dist_mode& assignDistance(bool euclidean)
{
    if (euclidean)
        return arma::eucl_dist;
    return arma::prob_dist;
}

template <class Model>
bool learnAndAssign(Model& model, const arma::mat& x, GmmClusters& record, bool learnEuclidean,
                    bool assignEuclidean, double varFloor, std::int64_t seedIndex, std::int32_t kmIter,
                    std::int32_t emIter)
{
    const bool learned = model.learn(x, arma::uword(record.clusterN), learnDistance(learnEuclidean),
                                     seedMode(seedIndex), arma::uword(kmIter), arma::uword(emIter), varFloor, false);
    if (!learned)
        return false;
    const arma::urowvec assigned = model.assign(x, assignDistance(assignEuclidean));
    // the model may hold fewer Gaussians than asked for (keep-existing seeding)
    const std::int32_t n = std::int32_t(std::min<arma::uword>(model.n_gaus(), GmmClusters::maxClusters));
    if (n < 1)
        return false;
    record.clusterN = n;
    // the points per Gaussian: the histogram of the same assignment
    std::vector<std::uint64_t> s(std::size_t(n), 0), l(assigned.begin(), assigned.end());
    for (const std::uint64_t label : l)
        if (label < s.size())
            ++s[std::size_t(label)];
    renumberClustersBySize(s.data(), n, l.data(), std::int64_t(l.size()), record.labels, record.counts);
    return true;
}

} // namespace

void calcGmmClusters(GmmClusters& record, const double* data, std::int64_t dims, std::int64_t points,
                     std::int32_t clusterN, bool diagonal, bool learnEuclidean, bool assignEuclidean,
                     double varFloor, std::int64_t seedIndex, std::int32_t kmIter, std::int32_t emIter,
                     std::string* output)
{
    // One fit at a time: the library's models and random numbers are shared by every caller.
    std::lock_guard guard(gmmLock());
    record.clusterN = std::clamp<std::int32_t>(clusterN, 1, GmmClusters::maxClusters);
    kmIter = std::max(kmIter, 1);
    emIter = std::max(emIter, 1);
    if (output)
        output->clear();  // progress printing is off: the library prints nothing
    record.valid = false;
    if (!data || dims < 1 || points < 1)
        return;
    try {
        // a view of the caller's points, not a copy
        const arma::mat x(const_cast<double*>(data), arma::uword(dims), arma::uword(points), false, true);
        record.valid = diagonal ? learnAndAssign(record.models->modelDiag, x, record, learnEuclidean,
                                                 assignEuclidean, varFloor, seedIndex, kmIter, emIter)
                                : learnAndAssign(record.models->modelFull, x, record, learnEuclidean,
                                                 assignEuclidean, varFloor, seedIndex, kmIter, emIter);
    } catch (const std::exception&) {
        record.valid = false;  // a refused fit (negative variance floor, mismatched kept model)
    }
}
