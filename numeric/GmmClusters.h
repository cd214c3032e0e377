#pragma once
// Gaussian-mixture clustering of points: a mixture model (full or diagonal
// covariances) learns from the points by k-means seeding and
// expectation-maximisation, every point is assigned to a cluster and the
// clusters are numbered by decreasing size. The sequence cluster analysis and
// the event-ensemble cluster analysis share it. The mixture library stays
// inside this file's implementation.
#include <cstdint>
#include <memory>
#include <string>

#include "containers/heapT.h"

struct GmmModels;

// One clustering: the models are kept from call to call so that a fit can
// continue from the previous one (keep-existing seeding).
struct GmmClusters {
    // Cluster numbers are 8-bit: no more clusters than this are told apart.
    static constexpr std::int32_t maxClusters = 256;

    bool valid = false;          // the last learning succeeded; labels and counts belong to it
    std::int32_t clusterN = 2;   // clusters of the last call (at least 1)
    heapT<unsigned char> labels; // per point, 0 = the largest cluster
    heapT<unsigned int> counts;  // per cluster, largest first

    GmmClusters();
    ~GmmClusters();
    GmmClusters(const GmmClusters&) = delete;
    GmmClusters& operator=(const GmmClusters&) = delete;

    // Whether the full (or the diagonal) model has been fitted before (has means).
    bool hasModel(bool diagonal) const;

    std::unique_ptr<GmmModels> models;  // the full-covariance and the diagonal-covariance model
};

// Seedings of the learning, by the index the analyses offer.
enum GmmSeedMode : std::int64_t {
    gmmRandomSubset = 0,
    gmmKeepExisting = 1,
    gmmStaticSubset = 2,
    gmmStaticSpread = 3,
    gmmRandomSpread = 4,
};

// Fits record's model (diagonal or full; the other is untouched) to data, a
// column-major matrix of dims rows by points columns (one column a point):
// clusterN Gaussians (1 .. 256), Euclidean or Mahalanobis learning, seeding by
// index (0 - 4, others as 0), at least one k-means and one EM iteration,
// varFloor the least variance. When the learning succeeds the points are
// assigned (Euclidean or most probable Gaussian), counted and renumbered by
// decreasing cluster size. A refused learning (a negative variance floor, a
// kept model of other dimensions, too few points) leaves valid false and the
// labels and counts of the last success. The library prints nothing; output,
// when given, receives what it printed (nothing). Calls are serialised.
void calcGmmClusters(GmmClusters& record, const double* data, std::int64_t dims, std::int64_t points,
                     std::int32_t clusterN, bool diagonal, bool learnEuclidean, bool assignEuclidean,
                     double varFloor, std::int64_t seedIndex, std::int32_t kmIter, std::int32_t emIter,
                     std::string* output = nullptr);

// The renumbering: cluster sizes in the library's order become new numbers by
// decreasing size (equal sizes keep their order); labels are rewritten and
// counts sorted. Exposed for the analyses' own tests.
void renumberClustersBySize(const std::uint64_t* sizes, std::int32_t clusterN, const std::uint64_t* libraryLabels,
                            std::int64_t points, heapT<unsigned char>& labels, heapT<unsigned int>& counts);
