#pragma once
// The program's own Excel: it carries out the scripts and pastes that the
// Excel exports send (excel.h) on workbooks held in memory (sheets of cells,
// pictures, XY scatter charts with their series), and when an export ends
// writes each new workbook as an Office Open XML file (.xlsx) and hands it to
// the desktop's spreadsheet program through the URL opener. Without a program
// that opens .xlsx files, the user is told where the workbook was written.
//
// Workbooks go to "$XDG_DATA_HOME/Kelv Desk/Workbooks" (mode 0700) under the
// name of their first sheet, never over an existing file; a workbook the
// scripts save ("save workbook as filename") is written there instead and not
// opened.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridges/excel.h"

namespace excel {

struct Cell {
    bool isNumber = false;
    double number = 0;
    std::string text;
};

struct Chart {
    ExcelChartSpec spec;
    std::vector<ExcelSeriesSpec> series;
    std::string dataSheet;          // the sheet the series' ranges refer to
    std::optional<std::pair<std::int64_t, std::int64_t>> anchor;  // row, column it was pasted at; else left/top
    std::array<std::int32_t, 3> plotAreaBorder{-1, -1, -1};
};

struct Picture {
    std::vector<std::uint8_t> png;
    std::int64_t row = 0, column = 0;
};

struct Sheet {
    std::string name;
    std::map<std::pair<std::int64_t, std::int64_t>, Cell> cells;  // (row, column) from 0
    std::vector<std::unique_ptr<Chart>> charts;
    std::vector<Picture> pictures;
};

struct Workbook {
    std::vector<std::unique_ptr<Sheet>> sheets;
    std::size_t active = 0;
    bool written = false;
};

// Writes the workbook as an .xlsx file at path (through a temporary file
// beside it): 0, or 256 with the reason stored.
int writeWorkbook(const Workbook& book, const std::string& path);
// The cells of a pasted text: rows split at line ends, cells at tabs; a cell
// that reads wholly as a finite number is that number.
Cell cellOfText(const std::string& text);

class WorkbookChannel : public Channel {
public:
    int runScript(const std::string& script) override;
    int paste(const std::string& application, const std::string& sheetName, const std::string& range) override;
    // Writes every workbook made since the last end and opens it.
    void exportEnded() override;

    std::vector<std::unique_ptr<Workbook>> books;
    // The files written by the last end.
    std::vector<std::string> writtenFiles;

private:
    Workbook* book();
    Sheet* activeSheet();
    Sheet* sheetNamed(const std::string& name);
    Chart* chartNamed(Sheet* sheet, const std::string& name);
    int statement(const std::string& line);

    // What a tell block addresses.
    struct Frame {
        enum Kind { other, sheet, chart, chartTitle, axis, axisTitle, font, plotArea, border, legend, series, lineFormat };
        Kind kind = other;
        Sheet* sheetP = nullptr;
        Chart* chartP = nullptr;
        ExcelAxisSpec* axisP = nullptr;
        ExcelTitleSpec* titleP = nullptr;
        std::size_t seriesIndex = 0;
        bool inPlotArea = false;
    };
    std::vector<Frame> frames_;
    std::map<std::string, Chart*> chartVars_;
    std::map<std::string, std::pair<Chart*, std::size_t>> seriesVars_;
    std::map<std::string, std::string> textVars_;
    std::unique_ptr<Chart> copiedChart_;
};

// The folder workbooks are written to, made when missing; empty when it cannot be.
std::string workbookFolder();
// Whether the desktop has a program that opens .xlsx files.
bool spreadsheetProgramInstalled();
// Installs the workbook channel as the program's Excel.
void installWorkbookExcel();

}  // namespace excel
