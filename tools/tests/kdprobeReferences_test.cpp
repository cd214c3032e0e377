// kdprobe over every file of the outside test data, each folder in one run:
// the structure it prints (size, frames, planes, channels, pixel type, the
// elements of a document) against the reference values beside the files
// (REF_*), which independent readers made. Where the program reads a file
// differently on purpose, the expectation says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;

namespace {

// One image as the probe prints it; -1 where a reference says nothing.
struct Shape {
    long width = -1, height = -1, frames = -1, planes = -1, channels = -1, pixeltype = -1;
};

std::string shown(const Shape& s)
{
    char b[160];
    std::snprintf(b, sizeof b, "width %ld height %ld frames %ld planes %ld channels %ld pixeltype %ld", s.width,
                  s.height, s.frames, s.planes, s.channels, s.pixeltype);
    return b;
}

// What the probe printed for one file.
struct Probed {
    std::string format;
    long status = -1;
    std::string error;           // the error line's text, empty without one
    long elements = 1;
    std::vector<Shape> images;   // one per element
    std::string text;            // everything, for messages
};

// The probe's answers for every file of one folder, by file name.
std::map<std::string, Probed> probeFolder(const std::string& folder)
{
    std::vector<std::string> argv = {KDPROBE, "--time-limit", "60"};
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file())
            argv.push_back(e.path().string());
    const kdtest::ChildRun r = kdtest::runChild(argv);
    std::map<std::string, Probed> out;
    std::istringstream lines(r.out);
    std::string line;
    Probed* at = nullptr;
    while (std::getline(lines, line)) {
        if (line.rfind("file ", 0) == 0) {
            const auto f = line.find(" format "), s = line.rfind(" status ");
            if (f == std::string::npos || s == std::string::npos)
                continue;
            at = &out[line.substr(5, f - 5)];
            at->format = line.substr(f + 8, s - f - 8);
            at->status = std::strtol(line.c_str() + s + 8, nullptr, 10);
        }
        if (!at)
            continue;
        at->text += line + "\n";
        Shape shape;
        if (line.rfind("error ", 0) == 0)
            at->error = line.substr(6);
        else if (std::sscanf(line.c_str(), "elements %ld", &at->elements) == 1)
            continue;
        else if (std::sscanf(line.c_str(), "width %ld height %ld frames %ld planes %ld channels %ld pixeltype %ld",
                             &shape.width, &shape.height, &shape.frames, &shape.planes, &shape.channels,
                             &shape.pixeltype) == 6)
            at->images.push_back(shape);
    }
    return out;
}

// What a file is to give.
struct Expected {
    enum Kind { image, refused, imageOrRefused } kind = image;
    std::vector<Shape> images;  // element by element; only the values given are compared
    long elements = 1;
    std::string format;         // compared when not empty
    std::string message;        // the start of the error line, when not empty
    std::string why;            // why the program differs from the reference here
};

void compare(const Shape& want, const Shape& got)
{
    auto same = [](long w, long g) { return w < 0 || w == g; };
    EXPECT_TRUE(same(want.width, got.width) && same(want.height, got.height) && same(want.frames, got.frames) &&
                same(want.planes, got.planes) && same(want.channels, got.channels) &&
                same(want.pixeltype, got.pixeltype))
        << "want " << shown(want) << "\n got " << shown(got);
}

long pixelTypeOf(const std::string& dtype)
{
    static const std::map<std::string, long> codes = {{"uint8", 1}, {"uint16", 2}, {"int16", 3}, {"float32", 6},
                                                      {"int8", 7},  {"int32", 8},  {"float", 6},  {"unsigned char", 1}};
    const auto it = codes.find(dtype);
    return it == codes.end() ? -1 : it->second;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> f;
    std::istringstream s(line);
    for (std::string x; std::getline(s, x, '\t');)
        f.push_back(x);
    return f;
}

// file (folder/name) -> expectation, from the references.
using Expectations = std::map<std::string, Expected>;

void tiffFamily(const std::string& root, Expectations& e)
{
    const std::regex series(R"(series0 (\w+) \(([\d, ]+)\) (\w+))");
    for (const std::string& line : readLines(root + "/REF_tiff_family.tsv")) {
        const std::vector<std::string> f = fields(line);
        if (f.size() < 2)
            continue;
        for (const char* folder : {"tiff", "imagej-tiff", "ome-tiff", "tiff-vendor"}) {
            const std::string key = std::string(folder) + "/" + f[0];
            if (!fs::exists(root + "/" + key))
                continue;
            Expected x;
            std::smatch m;
            if (f[1].rfind("ERROR", 0) == 0) {
                // The reference reader gave up (a codec it lacks, a looping
                // directory chain): the program answers with its message or
                // opens the file, when it can, through the system image reader.
                x.kind = Expected::imageOrRefused;
            } else if (std::regex_search(line, m, series)) {
                const std::string axes = m[1];
                std::vector<long> dims;
                std::istringstream d(m[2].str());
                for (std::string n; std::getline(d, n, ',');)
                    dims.push_back(std::stol(n));
                Shape s;
                s.frames = s.planes = s.channels = 1;
                for (std::size_t i = 0; i < axes.size() && i < dims.size(); ++i) {
                    switch (axes[i]) {
                    case 'X': s.width = dims[i]; break;
                    case 'Y': s.height = dims[i]; break;
                    case 'S':
                    case 'C': s.channels *= dims[i]; break;
                    case 'T': s.frames = dims[i]; break;
                    // pages of a stack without date stamps are its z planes
                    case 'Z':
                    case 'I': s.planes = dims[i]; break;
                    default: break;
                    }
                }
                s.pixeltype = pixelTypeOf(m[3]);
                x.images = {s};
                if (m[3] == "float64") {
                    x = Expected{};
                    x.kind = Expected::refused;
                    x.message = "Unsupported TIFF format: 64 byts pixel data";
                    x.why = "the program reads no 64-bit samples";
                } else if (m[3] == "bool") {
                    x.kind = Expected::imageOrRefused;
                    x.images[0].pixeltype = 1;
                    x.why = "1-bit pages: the program's TIFF reader refuses them, the system image reader "
                            "opens them as 8-bit grey";
                }
            }
            e[key] = x;
        }
    }
    // A loop of the directory chain back to itself: the program reads the first page.
    Expected loop;
    loop.images = {Shape{20, 20, 1, 1, 1, 1}};
    loop.format = "tiff";
    loop.why = "the reference refuses a looping chain; the program reads the pages before the loop";
    e["tiff/test_ifd_loop_to_self.tif"] = loop;
    // The third page is 20 x 20: the multi-frame reader refuses pages of two
    // sizes and the file opens a page at a time, where the reference's series
    // holds the first two pages.
    Expected pages;
    pages.elements = 3;
    pages.images = {Shape{10, 10, 1, 1, 1, 1}, Shape{10, 10, 1, 1, 1, 1}, Shape{20, 20, 1, 1, 1, 1}};
    pages.why = "pages of different sizes open one at a time";
    e["tiff/multipage-mmap.tiff"] = pages;
}

void imagejAndOme(const std::string& root, Expectations& e)
{
    const std::regex key(R"(^([\w-]+/[\w.-]+): )");
    auto number = [](const std::string& line, const std::string& name) -> long {
        std::smatch m;
        return std::regex_search(line, m, std::regex(name + R"(\D{1,3}(\d+))")) ? std::stol(m[1]) : -1;
    };
    for (const std::string& line : readLines(root + "/REF_imagej_ome_metadata.txt")) {
        std::smatch m;
        if (!std::regex_search(line, m, key))
            continue;
        Expected& x = e[m[1]];
        if (x.images.empty())
            x.images.resize(1);
        Shape& s = x.images[0];
        x.kind = Expected::image;
        x.format = "tiff";
        if (line.find("<Pixels") != std::string::npos) {
            // every file of a multi-file set opens the whole set
            s.width = number(line, "SizeX");
            s.height = number(line, "SizeY");
            s.channels = number(line, "SizeC");
            s.planes = number(line, "SizeZ");
            s.frames = number(line, "SizeT");
        } else {
            const long c = number(line, "'channels'"), z = number(line, "'slices'"), t = number(line, "'frames'");
            s.channels = c > 0 ? c : 1;
            s.planes = z > 0 ? z : 1;
            s.frames = t > 0 ? t : 1;
        }
    }
}

// Blocks "== name" of a reference text and their lines.
std::map<std::string, std::vector<std::string>> blocks(const std::string& path)
{
    std::map<std::string, std::vector<std::string>> b;
    std::vector<std::string>* at = nullptr;
    for (const std::string& l : readLines(path)) {
        if (l.rfind("== ", 0) == 0)
            at = &b[l.substr(3)];
        else if (at)
            at->push_back(l);
    }
    return b;
}

void pdf(const std::string& root, Expectations& e)
{
    for (const auto& [name, lines] : blocks(root + "/REF_pdf.txt")) {
        Expected x;
        x.format = "pdf";
        double w = 0, h = 0;
        long pages = 0;
        for (const std::string& l : lines) {
            std::sscanf(l.c_str(), "Pages: %ld", &pages);
            std::sscanf(l.c_str(), "Page size: %lf x %lf", &w, &h);
            if (l.find("Incorrect password") != std::string::npos) {
                x.kind = Expected::refused;
                x.why = "a document locked by a password is not opened: there is no one to ask";
            }
        }
        if (x.kind == Expected::image) {
            // one pixel per point, the page's size truncated (the reference's
            // renderer rounds up); the first page's size is the one given
            x.elements = pages;
            x.images = {Shape{long(w), long(h), 1, 1, 3, 1}};
        }
        e["pdf/" + name] = x;
    }
}

void office(const std::string& root, Expectations& e)
{
    for (const auto& [name, lines] : blocks(root + "/REF_office.txt")) {
        Expected x;
        x.format = "office";
        for (const std::string& l : lines) {
            long w = 0, h = 0;
            const auto sha = l.find(" sha256=");
            if (sha != std::string::npos && std::sscanf(l.c_str() + l.rfind(' ') + 1, "%ldx%ld", &w, &h) == 2)
                x.images.push_back(Shape{w, h, 1, 1, -1, 1});
        }
        x.elements = long(x.images.size());
        if (x.images.empty()) {
            x.kind = Expected::refused;
            x.why = "a document without pictures opens nothing";
        }
        e["office/" + name] = x;
    }
}

void pcx(const std::string& root, Expectations& e)
{
    for (const std::string& line : readLines(root + "/REF_pcx.tsv")) {
        const std::vector<std::string> f = fields(line);
        if (f.size() < 2 || f[0].find(".pcx") == std::string::npos)
            continue;
        Expected x;
        x.format = "pcx";
        long w = 0, h = 0;
        const auto size = line.find("size=(");
        if (f[1].rfind("ERROR", 0) == 0) {
            x.kind = Expected::refused;  // cut files, as the reference finds them
        } else if (line.find("mode=1 ") != std::string::npos) {
            x.kind = Expected::refused;
            x.message = "PCX format file does not contain 8 bit image!";
            x.why = "the program reads 8-bit PCX files only";
        } else if (size != std::string::npos && std::sscanf(line.c_str() + size, "size=(%ld, %ld)", &w, &h) == 2) {
            x.images = {Shape{w, h, 1, 1, -1, 1}};
        }
        e["pcx/" + f[0]] = x;
    }
}

void movies(const std::string& root, Expectations& e)
{
    for (const auto& [name, lines] : blocks(root + "/REF_movies.txt")) {
        Expected x;
        x.format = "movie";
        long w = 0, h = 0, n = 0;
        double duration = 0;
        for (const std::string& l : lines) {
            std::smatch m;
            if (std::regex_search(l, m, std::regex(R"(width=(\d+)\|height=(\d+).*nb_read_frames=(\d+))")))
                w = std::stol(m[1]), h = std::stol(m[2]), n = std::stol(m[3]);
            if (l.rfind("format|", 0) == 0 && std::regex_search(l, m, std::regex(R"(duration=([\d.]+))")))
                duration = std::stod(m[1]);
        }
        // sampled at 33 frames per second (at least 100), never more than the movie has
        const long sampled = std::max(100L, long(std::trunc(33 * duration)));
        x.images = {Shape{w, h, std::min(sampled, n), 1, 3, 1}};
        e["movies/" + name] = x;
    }
}

// Volumes and MetaImage files: width and height when the program opens the
// file; the kinds whose readers are not part of the program answer with an
// error line.
void volumes(const std::string& root, Expectations& e)
{
    auto add = [&](const std::string& key, long w, long h) {
        Expected x;
        x.kind = Expected::imageOrRefused;
        x.images = {Shape{w, h, -1, -1, -1, -1}};
        x.why = "opened only where the program has the kind's reader";
        e[key] = x;
    };
    std::smatch m;
    for (const std::string& line : readLines(root + "/REF_metaimage.tsv"))
        if (std::regex_search(line, m, std::regex(R"(^(\S+)\t.*\t\((\d+), (\d+), \d+\))")))
            add("metaimage/" + m[1].str(), std::stol(m[2]), std::stol(m[3]));
    for (const std::string& line : readLines(root + "/REF_nifti.tsv"))
        if (std::regex_search(line, m, std::regex(R"(^(\S+)\t.*shape=\((\d+), (\d+))")))
            add("nifti/" + m[1].str(), std::stol(m[2]), std::stol(m[3]));
    for (const std::string& line : readLines(root + "/REF_nrrd.tsv"))
        if (std::regex_search(line, m, std::regex(R"(^(\S+)\t[^\t]*\t\d+ / (\d+) (\d+))")))
            add("nrrd/" + m[1].str(), std::stol(m[2]), std::stol(m[3]));
}

} // namespace

TEST(KdprobeReferences, EveryOutsideFileGivesTheStructureOfItsReference)
{
    KD_REQUIRE_TESTDATA(root);
    Expectations expected;
    tiffFamily(root, expected);
    imagejAndOme(root, expected);
    pdf(root, expected);
    office(root, expected);
    pcx(root, expected);
    movies(root, expected);
    volumes(root, expected);
    ASSERT_GT(expected.size(), 80u);

    // every folder, the references' own folder included
    std::vector<std::string> folders = {""};
    for (const auto& d : fs::directory_iterator(root))
        if (d.is_directory())
            folders.push_back(d.path().filename().string());
    std::size_t compared = 0, files = 0;
    for (const std::string& folder : folders) {
        const std::string dir = folder.empty() ? root : root + "/" + folder;
        const std::map<std::string, Probed> got = probeFolder(dir);
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file())
                continue;
            ++files;
            const std::string name = entry.path().filename().string();
            const std::string key = folder.empty() ? name : folder + "/" + name;
            SCOPED_TRACE(key);
            const auto g = got.find(name);
            ASSERT_NE(g, got.end()) << "the probe printed nothing for it";
            const Probed& p = g->second;
            // whatever the file, an answer: never a fault or a time-out
            EXPECT_EQ(p.text.find("ended with signal"), std::string::npos) << p.text;
            EXPECT_NE(p.status, 268) << p.text;
            if (p.status == 0) {
                // what it read: images, an EEG recording's channels, or Igor waves
                EXPECT_TRUE(!p.images.empty() || p.text.find(" format eeg status 0\nchannels ") != std::string::npos ||
                            p.text.find(" format igor ") != std::string::npos)
                    << p.text;
            } else {
                EXPECT_FALSE(p.error.empty()) << p.text;
            }
            const auto x = expected.find(key);
            if (x == expected.end())
                continue;
            const Expected& want = x->second;
            SCOPED_TRACE(want.why);
            ++compared;
            const bool opened = p.status == 0;
            if (want.kind == Expected::refused || (want.kind == Expected::imageOrRefused && !opened)) {
                EXPECT_FALSE(opened) << p.text;
                EXPECT_FALSE(p.error.empty()) << p.text;
                if (!want.message.empty()) {
                    EXPECT_EQ(p.error.rfind(want.message, 0), 0u) << p.text;
                }
                continue;
            }
            ASSERT_TRUE(opened) << p.text;
            if (!want.format.empty()) {
                EXPECT_EQ(p.format, want.format);
            }
            EXPECT_EQ(p.elements, want.elements) << p.text;
            for (std::size_t k = 0; k < want.images.size() && k < p.images.size(); ++k)
                compare(want.images[k], p.images[k]);
        }
    }
    EXPECT_GT(files, 150u);
    EXPECT_GT(compared, 80u);
}
