#pragma once
// The analysis of folders of SWC files: every SWC file in a chosen folder (and
// its subfolders) is one cell, read, checked and Sholl-analysed. The Excel
// export writes per-folder workbooks of the cells' tables; the group
// statistics keep, per folder, the mean and error of every per-cell measure.
#include <array>
#include <string>
#include <vector>

#include "neuron/app/ShollBonfireResult.h"

// What one cell contributes.
struct SwcCellMeasures {
    std::string name;  // the file's name
    std::vector<int> shollTotal;  // per circle
    std::array<std::vector<std::array<int, 3>>, 3> shollByClass;  // per scheme, per circle, per class
    std::array<std::array<std::vector<double>, 3>, 3> lengthsByClass;  // per scheme, per class
    int branches = 0, terminals = 0;
    std::size_t segments = 0;
    double totalLength = 0;
};

// The class (1, 2 or 3) of an order under a scheme's limits.
int orderClass(int order, const vec2<std::int32_t>& limits);
// Per circle the three class counts of an intersection table.
void sumShollIntersectionsByOrderClass(const ShollBonfireResult::Table& table, const vec2<std::int32_t>& limits,
                                       std::vector<std::array<int, 3>>& out);
// The segments' lengths by class of their order under the scheme code.
void collectSegmentLengthsByOrderClass(const listT<bonfire::PSWCunit>& segments, int scheme,
                                       const vec2<std::int32_t>& limits, std::array<std::vector<double>, 3>& lists);
// (mean, error) with error = sqrt(sum x^2 - (sum x)^2 / n) / n; (0, 0) for none.
ShollBonfireResult::Pair meanAndError(const std::vector<double>& values);

// Analyses one file with the record; false when it is not a cell.
bool analyseSwcCell(ShollBonfireResult& record, const std::string& path, SwcCellMeasures& cell);
// The cells of a location: depth first (the Excel export) or breadth first
// (the group statistics). Links to folders are not followed.
void collectSwcFolderCells(ShollBonfireResult& record, const std::string& location, bool breadthFirst,
                           std::vector<SwcCellMeasures>& cells);

// The folder panel, the per-folder workbooks; 0, 257 when cancelled, or the
// code of the first failing script or paste.
int exportSwcFolderAnalysisToExcel(ShollBonfireResult& record);
// The folder panel and the group statistics; 0, or 257 when cancelled.
int collectSwcFolderGroupStatistics(ShollBonfireResult& record);

// The image command "Sholl (bonfire) export" on a fresh record with the
// default settings ("Sholl (bonfire) summary" is runShollBonfireSummary of
// shollIgorExport.h).
int runShollBonfireExport();
