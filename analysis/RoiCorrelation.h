#pragma once
// Channel correlation per ROI and the overlap of particle patterns.
#include <cstdint>
#include <string>

#include "containers/geometry.h"

class SeqImage;

// The two thresholds of the correlation dialog, kept while the program runs.
struct ChannelCorrelationThresholds {
    double a = 0, b = 0;
    static ChannelCorrelationThresholds& shared();
};

// Spearman's coefficient of n pairs: Pearson's coefficient of their ranks,
// equal values sharing the mean of the ranks they span.
double spearman_correlation_coefficient(std::int64_t n, const double* x, const double* y);
// The two-sided p value of a correlation coefficient of n pairs (Student's t
// with n - 2 degrees of freedom); NaN for fewer than three pairs.
double correlationPValue(double c, std::int64_t n);

// The pairs of one ROI region (offset, row stride) with thresholdA <= x < bound and
// thresholdB <= y < bound: their coefficients to the log, their waves to Igor Pro.
template <class T>
int channelCorrelationOfRegion(const std::string& name, const T* a, const T* b, std::int64_t offset,
                               const rectT<int>& region, std::int64_t stride, T thresholdA, T thresholdB, T bound);

// Every ROI of a frame, channel a against channel b: 0; 270 for a sparse
// sequence; 266 "Oval ROI is not supported by this function." with oval ROIs;
// 256 for a channel or frame outside the sequence or a ROI on no panel; else
// the first failure of the Igor Pro transfer. Without ROIs the whole first
// sub-image is measured.
int channelCorrelation(SeqImage& seq, std::int64_t frame, int channelA, int channelB, double thresholdA,
                       double thresholdB);
// The particle pixels of channels 1 and 2 per ROI and their overlap, as a
// table in the log: 0, or 256 when a ROI's mask of either channel is empty.
int particlePatternCorrelation(SeqImage& seq);
// Whether particle-analysis results of two channels are held for the ROIs.
bool particlePatternsShown(const SeqImage& seq);
