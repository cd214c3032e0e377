#pragma once
// Data-file names: the automatic date-based names and numbered file names.
#include <string>

#include "element/ElOpFile.h"

// The date code of a day: last digit of the year, month ('1'..'9', 'O', 'N',
// 'D') and two-digit day.
std::string autoNameDateCode(int year, int month1to12, int day);
// The first free automatic name "<date><sequence>.<ext>" for today; inside
// `file` when it names a folder, else beside it. Empty when all 359 are taken.
std::string autoDataFileName(const ElOpFile& file, const std::string& extension);
// The same for a given date code (what autoDataFileName uses).
std::string autoDataFileNameFor(const ElOpFile& file, const std::string& extension, const std::string& dateCode);

// A name whose base (without extension) ends with decimal digits.
bool splitTrailingNumber(const std::string& name, std::string* stem, int* digits, long* number = nullptr);
// 256 when the name has no trailing number.
int incrementNumberedFileName(std::string& name, long step, bool keepWidth);
std::string numberedFileName(const std::string& stem, long number, int width, const std::string& extension);
// 256 when the file does not exist or its name has no trailing number. On
// success first and last span the run of existing numbered files around it,
// and the file names the first missing one above.
int findNumberedFileRange(ElOpFile& file, long& first, long& last, bool keepWidth);
