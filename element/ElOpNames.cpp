#include "element/ElOpNames.h"

#include "element/ElOp.h"
#include "platform/status.h"
#include "platform/tempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

std::string extensionOf(const std::string& name)
{
    std::size_t d = name.rfind('.');
    return (d == std::string::npos || d == 0) ? std::string() : name.substr(d);  // with the dot
}

std::string baseOf(const std::string& name)
{
    std::size_t d = name.rfind('.');
    return (d == std::string::npos || d == 0) ? name : name.substr(0, d);
}

std::string formatNumber(long number, int width)
{
    char buf[32];
    if (width > 0)
        std::snprintf(buf, sizeof buf, "%0*ld", width, number);
    else
        std::snprintf(buf, sizeof buf, "%ld", number);
    return buf;
}

}  // namespace

std::string autoNameDateCode(int year, int month, int day)
{
    static const char months[] = "123456789OND";
    char buf[8];
    std::snprintf(buf, sizeof buf, "%1d%c%02d", year % 10, months[(month - 1) % 12], day % 100);
    return buf;
}

std::string autoDataFileNameFor(const ElOpFile& file, const std::string& extension, const std::string& dateCode)
{
    for (int seq = 1; seq <= 359; ++seq) {
        char code[4];
        if (seq <= 99)
            std::snprintf(code, sizeof code, "%02d", seq);
        else
            std::snprintf(code, sizeof code, "%c%d", char('a' + (seq - 100) / 10), (seq - 100) % 10);
        std::string name = dateCode + code + "." + extension;
        ElOpFile candidate(file);
        if (file.isFolder())
            candidate.appendPathComponent(name);
        else
            candidate.setLeafName(name);
        if (!candidate.exists())
            return name;
    }
    return std::string();
}

std::string autoDataFileName(const ElOpFile& file, const std::string& extension)
{
    std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    return autoDataFileNameFor(file, extension, autoNameDateCode(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday));
}

bool splitTrailingNumber(const std::string& name, std::string* stem, int* digits, long* number)
{
    std::string base = baseOf(name);
    std::size_t i = base.size();
    while (i > 0 && base[i - 1] >= '0' && base[i - 1] <= '9')
        --i;
    int n = int(base.size() - i);
    if (n == 0)
        return false;
    if (stem)
        *stem = base.substr(0, i);
    if (digits)
        *digits = n;
    if (number)
        *number = std::strtol(base.c_str() + i, nullptr, 10);
    return true;
}

std::string numberedFileName(const std::string& stem, long number, int width, const std::string& extension)
{
    return stem + formatNumber(number, width) + extension;
}

int incrementNumberedFileName(std::string& name, long step, bool keepWidth)
{
    std::string stem;
    int digits = 0;
    long number = 0;
    if (!splitTrailingNumber(name, &stem, &digits, &number))
        return kStatusError;
    name = numberedFileName(stem, number + step, keepWidth ? digits : 0, extensionOf(name));
    return 0;
}

int findNumberedFileRange(ElOpFile& file, long& first, long& last, bool keepWidth)
{
    std::string name = file.name();
    std::string stem;
    int digits = 0;
    if (!file.exists() || !splitTrailingNumber(name, &stem, &digits, nullptr))
        return kStatusError;
    std::string ext = extensionOf(name);
    int width = keepWidth ? digits : 0;
    auto existsNumber = [&](long n) {
        ElOpFile f(file);
        f.setLeafName(numberedFileName(stem, n, width, ext));
        return f.exists();
    };
    first = last;
    while (first >= 0 && existsNumber(first - 1))
        --first;
    while (existsNumber(last + 1))
        ++last;
    file.setLeafName(numberedFileName(stem, last + 1, width, ext));
    return 0;
}

int ElOp::assignAutoFileName()
{
    ElOpFile f(datafile);
    if (f.folder().empty()) {
        f = ElOpFile(kv::userDesktopFolder(false) + "/untitled");
    }
    std::string ext = fileExtension();
    std::string name = autoDataFileName(f, ext);
    // After 359 taken names of a day there is none: the data file stays as it
    // was rather than becoming a hidden file of the extension alone.
    if (name.empty())
        return int(errorf("All 359 automatic file names of today are taken in \"%s\": choose a file name.",
                          (f.isFolder() ? f.path() : f.folder()).c_str()));
    if (f.isFolder())
        f.appendPathComponent(name);
    else
        f.setLeafName(name);
    f.setExtension(ext);
    datafile.assign(f);
    fpos = -1;
    header_overwritable = false;
    return 0;
}
