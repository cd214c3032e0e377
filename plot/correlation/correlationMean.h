#pragma once
// Groups of correlation sets. A mean (CorrelationMean) holds repeated
// measurements of one sample (segmented sets) and keeps their average curves
// with the standard deviation in each curve's sum-of-squares array; a
// multi-set (CorrelationMulti) holds means and, with its mean-of-means flag,
// the average of those. The correlation window keeps a list of multi-sets,
// and the correlation file ("kvcor") stores that list.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"
#include "plot/correlation/correlation.h"

namespace kv {

class MeanT {
public:
    // The mean curves: the average G of the members and their standard deviation.
    class Mean : public Correlation {};

    MeanT() = default;
    MeanT(const MeanT&) = delete;
    MeanT& operator=(const MeanT&) = delete;
    virtual ~MeanT() = default;

    // The sets the mean averages, in order.
    virtual void collectMembers(std::vector<Correlation*>& out) = 0;
    // Stores the flag, collects the members and recomputes the mean curves;
    // on failure the curves are emptied and named "mean error (...)".
    void update(bool normalise);

    bool valid = false, display = true, selected = false, normalise = false;
    bool marked = false;  // to be deleted by its multi-set or window
    Mean mean;
};

class CorrelationMulti;
class CorrelationMean;

// Where selected items go (addSelectedToMean): the multi-sets of the
// destination window, the destination multi-set and mean once known (made on
// first use), and the source levels being visited. Within one window the
// transferred items are marked, so that deleteMarked moves them.
struct CorrelationTransfer {
    std::vector<std::unique_ptr<CorrelationMulti>>* destination = nullptr;
    CorrelationMulti* destinationMulti = nullptr;
    CorrelationMean* destinationMean = nullptr;
    bool sameWindow = false;
    CorrelationMulti* sourceMulti = nullptr;
    CorrelationMean* sourceMean = nullptr;
    // Whether the destination multi-set and mean were given (a drop's target
    // row) rather than made by the transfer: a selected mean goes into a given
    // mean member by member, else as a mean of its own; a selected multi-set
    // goes into a given multi-set mean by mean, else as a copy of its own.
    bool multiGiven = false, meanGiven = false;

    CorrelationMulti& multi();
    CorrelationMean& meanOf();
};

// A selected point of a set goes to the destination mean as a set of its own
// (named "<set>-<n>" when the set has several points); a selected set goes
// there as a copy; otherwise the set's selected points go.
void addSelectedToMean(CorrelationDivMean& set, CorrelationTransfer& t);

class CorrelationMean : public MeanT {
public:
    void collectMembers(std::vector<Correlation*>& out) override;
    // Appends a member set; the mean is no longer valid.
    CorrelationDivMean& append(std::unique_ptr<CorrelationDivMean> set);
    void clearMembers();
    // Applies the settings to every member and to the mean curves, first
    // recomputing the mean when it is not valid (with the settings' normalise flag).
    void applyFitSettings(const corr::FitSettings& s);
    // Selection, deletion and transfer: the mean and its member sets lose
    // their selection; the mean is marked when selected, then its members;
    // members delete their marked points, marked members are deleted, and a
    // mean left without members is marked; a selected mean is copied to the
    // destination (its members into a destination mean), else its members
    // transfer what they have selected. invalidateMean: not valid any more.
    void clearSelection();
    void markSelected();
    void deleteMarked();
    void addSelectedToMean(CorrelationTransfer& t);
    void invalidateMean();

    // The mean record (tag 4) with its member sets; the reader answers 0,
    // 256 for a wrong tag or a damaged record, 266 for a newer version, and
    // recomputes the mean after reading.
    void write(corr::ByteWriter& w);
    int read(corr::ByteReader& r);

    std::vector<std::unique_ptr<CorrelationDivMean>> members;
};

class CorrelationMulti : public MeanT {
public:
    // A mean of one member gives that member; a mean of several gives its
    // mean curves, unless a point of them has several curves.
    void collectMembers(std::vector<Correlation*>& out) override;
    CorrelationMean& append(std::unique_ptr<CorrelationMean> m);
    void clearMeans();
    void applyFitSettings(const corr::FitSettings& s);
    // As for a mean, one level up: means in place of member sets.
    void clearSelection();
    void markSelected();
    void deleteMarked();
    void addSelectedToMean(CorrelationTransfer& t);
    void invalidateMean();

    // The multi-set record (tag 5) with its means; answers as CorrelationMean::read.
    void write(corr::ByteWriter& w);
    int read(corr::ByteReader& r);

    std::vector<std::unique_ptr<CorrelationMean>> means;
    bool meanOfMeans = false;
};

// Independent copies: every curve, name and flag (a copied mean or multi-set
// keeps its validity and display flags and is not selected).
std::unique_ptr<corr::Point> copyPoint(const corr::Point& p);
std::unique_ptr<CorrelationDivMean> copySet(CorrelationDivMean& s);
std::unique_ptr<CorrelationMean> copyMean(CorrelationMean& m);
std::unique_ptr<CorrelationMulti> copyMulti(CorrelationMulti& g);

// Whether a point of the set holds more than one curve (several channel
// units, or a channel unit and a present cross unit).
bool hasSeveralCurves(Correlation& c);

// Averages the members into target: 0, 256 for no member, 266 with the
// message stored when the members do not fit together ("time resolution
// mismatch", "mismatch in point number", "mismatch in channel number", "FCCS
// mismatch", "tau list mismatch"; the target is then unchanged).
kvStatus computeCorrelationMean(Correlation& target, const std::vector<Correlation*>& members, bool normalise);

// The correlation file: tag 6, its payload length, version 1.0, the number of
// multi-sets and their records.
std::vector<std::uint8_t> correlationFileBytes(const std::vector<std::unique_ptr<CorrelationMulti>>& groups);
// Appends the multi-sets of a correlation file to groups. Tag 6: every
// multi-set; tags 3 and 7 (an older single-set file): one multi-set holding
// one mean holding the set; any other tag: nothing. Answers 0; 256 for a
// damaged file (the multi-set being read is dropped); 266 with the message
// "format version too new!" stored for a record of a newer version (the
// multi-sets read before it stay); -108 when storage runs out (nothing of
// the file is kept).
kvStatus readCorrelationFile(const std::uint8_t* bytes, std::size_t size,
                             std::vector<std::unique_ptr<CorrelationMulti>>& groups);

} // namespace kv
