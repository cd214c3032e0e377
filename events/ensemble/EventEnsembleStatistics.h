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

// One item of the "statistics" submenu.
struct EnsembleStatMenuItem {
    std::string title;
    int tag = 0;
    bool enabled = true;
    std::string toolTip;
};
// The items of the "statistics" submenu for the plot, in menu order; the
// tests between periods need more periods than "deltaFreq" leaves out.
std::vector<EnsembleStatMenuItem> statisticsMenuItems(const EventEnsemble& ensemble, const EventEnsemblePlot& plot);
// The titles of the "statistics with another ensemble" submenu: the other
// windows' titles ("untitled(unsaved)" for an empty one), or the disabled
// "not available" when there is none.
std::vector<EnsembleStatMenuItem> otherEnsembleMenuItems(const std::vector<std::string>& otherWindowTitles);

// One ensemble as the comparison with another sees it.
struct EnsembleStatSide {
    const EventEnsemble* ensemble = nullptr;
    const EventEnsemblePlot* plot = nullptr;  // the plot compared (the other side: its plot1)
    std::vector<const EventEnsembleExp*> exps;
    std::string windowTitle;
};
// The Mann-Whitney tests of every period of this ensemble against every
// period of the other ("Mann-Whitney U-test\n" then one block per pair).
std::string statisticsWithAnotherEnsembleText(const EnsembleStatSide& self, const EnsembleStatSide& other);
