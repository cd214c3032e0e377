#pragma once
// The statistics texts of an ensemble plot: the plot values, "n, mean, sd,
// median" per period, the tests between periods (Mann-Whitney U, F-test,
// Student's t-tests, Kolmogorov-Smirnov) and the listing of dot-plot pairs.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "events/ensemble/EventEnsemble.h"

// "\t<name>\n\t\tn: ..\n\t\tmean: ..\n\t\tsd: ..\n\t\tmedian: ..\n"; the sd divides by n.
std::string statGeneralText(const std::string& name, const std::vector<float>& values);

// The commands of the statistics submenu, by tag.
enum EnsembleStatCommand {
    kStatGeneral = 1,
    kStatValuesToClipboard = 2,
    kStatMannWhitney = 4,
    kStatFTest = 5,
    kStatTTestEqual = 6,
    kStatTTestUnequal = 7,
    kStatKolmogorovSmirnov = 8,
};

// The text of command t for the plot over the experiments, column by column
// (columns: 1, or clusters + 1 with clusterIDsForColumn giving each column's
// selection). Empty when the plot's event set is not in the ensemble.
std::string statisticsText(int t, const EventEnsemble& ensemble, const EventEnsemblePlot& plot,
                           const std::vector<const EventEnsembleExp*>& exps, int columns,
                           const std::function<vec2<int>(int)>& clusterIDsForColumn);
