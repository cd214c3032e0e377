#include "eeg/edfFile.h"

#include "platform/fileIO.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <csetjmp>
#include <csignal>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct edf_signal_state {
    char label[17] = {};
    char transducer[81] = {};
    char physdimension[9] = {};
    double phys_min = 0, phys_max = 0;
    int dig_min = 0, dig_max = 0;
    char prefilter[81] = {};
    int smp_per_record = 0;
    std::int64_t buf_offset = 0;  // byte offset inside a data record
    bool annotation = false;
    std::int64_t sample_pntr = 0;  // next sample to read, over the whole file
};

struct edf_file_state {
    int fd = -1;
    std::string path;
    bool edf = false, edfplus = false, bdf = false, bdfplus = false, discontinuous = false;
    char patient[81] = {}, recording[81] = {};
    char plus_patientcode[81] = {}, plus_sex[16] = {}, plus_birthdate[16] = {};
    int plus_birthdate_day = 0, plus_birthdate_month = 0, plus_birthdate_year = 0;
    char plus_patient_name[81] = {}, plus_patient_additional[81] = {};
    char plus_admincode[81] = {}, plus_technician[81] = {}, plus_equipment[81] = {};
    char plus_recording_additional[81] = {};
    int startdate_day = 0, startdate_month = 0, startdate_year = 0;
    int starttime_second = 0, starttime_minute = 0, starttime_hour = 0;
    int edfsignals = 0;  // all signals of the header
    std::int64_t datarecords = 0;
    double data_record_duration = 0;
    std::int64_t long_data_record_duration = 0;
    std::int64_t hdrsize = 0;
    std::int64_t recordsize = 0;
    int nr_annot_chns = 0;
    std::vector<int> annot_ch;      // header indices of the annotation signals
    std::vector<int> mapped_signals;  // header index of each data signal
    std::int64_t starttime_offset = 0;
    std::vector<edf_signal_state> signals;
    // The data records mapped into memory for sample reads (none where the
    // mapping failed: the reads then go through pread).
    const unsigned char* map = nullptr;
    std::int64_t mapSize = 0;

    ~edf_file_state()
    {
        if (map)
            ::munmap(const_cast<unsigned char*>(map), std::size_t(mapSize));
        if (fd >= 0)
            ::close(fd);
    }
    int sampleWidth() const { return bdf ? 3 : 2; }
};

struct OpenTable {
    std::mutex lock;  // guards open and close
    edf_file_state* files[EDFLIB_MAXFILES] = {};
    std::vector<edf_annotation_struct> annotations[EDFLIB_MAXFILES];
    int open = 0;
};

OpenTable& table()
{
    static OpenTable t;
    return t;
}

bool printable(const char* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) < 32 || static_cast<unsigned char>(p[i]) > 126)
            return false;
    return true;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool allSpaces(const char* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] != ' ')
            return false;
    return true;
}

// A NUL-terminated copy of a field.
std::string field(const char* p, int n)
{
    return std::string(p, std::size_t(n));
}

// Copies at most n bytes of text and terminates the target.
void copyText(char* target, const char* text, std::size_t n)
{
    std::size_t len = std::min(std::strlen(text), n);
    std::memcpy(target, text, len);
    target[len] = 0;
}

int twoDigits(const char* p)
{
    return (p[0] - '0') * 10 + (p[1] - '0');
}

const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// A date dd-MMM-yyyy at p: its day, month (1 ... 12) and year; false when it is not one.
bool plusDate(const char* p, int& day, int& month, int& year)
{
    for (int i : {0, 1, 7, 8, 9, 10})
        if (!isDigit(p[i]))
            return false;
    if (p[2] != '-' || p[6] != '-')
        return false;
    day = twoDigits(p);
    if (day < 1 || day > 31)
        return false;
    month = 0;
    for (int m = 0; m < 12; ++m)
        if (std::strncmp(p + 3, kMonths[m], 3) == 0)
            month = m + 1;
    if (month == 0)
        return false;
    year = twoDigits(p + 7) * 100 + twoDigits(p + 9);
    return true;
}

// A subfield of an EDF+ field: "_" stands for a space.
std::string subfield(const char* p, int from, int to)
{
    std::string s(p + from, std::size_t(std::max(0, to - from)));
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

// The position of the next space at or after from, or n.
int nextSpace(const char* p, int from, int n)
{
    for (int i = from; i < n; ++i)
        if (p[i] == ' ')
            return i;
    return n;
}

// The EDF+ patient field rules and its split into subfields.
bool checkPlusPatient(edf_file_state& s)
{
    const char* p = s.patient;
    int q = 1;
    for (int i = 0; i < 80; ++i)
        if (p[i] == ' ') {
            q = i + 1;
            break;
        }
    if (q < 2 || q > 73)
        return false;
    if (p[q] != 'F' && p[q] != 'M' && p[q] != 'X')
        return false;
    if (p[q + 1] != ' ')
        return false;
    if (q >= 66 && p[q + 2] != 'X')
        return false;
    int nameStart = 0;
    int day = 0, month = 0, year = 0;
    const bool noBirth = p[q + 2] == 'X';
    if (noBirth) {
        if (p[q + 3] != ' ' || p[q + 4] == ' ')
            return false;
        nameStart = q + 4;
    } else {
        if (!plusDate(p + q + 2, day, month, year))
            return false;
        if (p[q + 13] != ' ' || p[q + 14] == ' ')
            return false;
        nameStart = q + 14;
    }
    // the split
    if (!(p[0] == 'X' && p[1] == ' '))
        copyText(s.plus_patientcode, subfield(p, 0, q - 1).c_str(), 80);
    copyText(s.plus_sex, p[q] == 'M' ? "Male" : p[q] == 'F' ? "Female" : "", 15);
    if (!noBirth) {
        char text[16];
        std::snprintf(text, sizeof text, "%c%c %c%c%c %c%c%c%c", p[q + 2], p[q + 3], p[q + 5] + ('a' - 'A'),
                      p[q + 6] + ('a' - 'A'), p[q + 7] + ('a' - 'A'), p[q + 9], p[q + 10], p[q + 11], p[q + 12]);
        copyText(s.plus_birthdate, text, 15);
        s.plus_birthdate_day = day;
        s.plus_birthdate_month = month;
        s.plus_birthdate_year = year;
    }
    const int nameEnd = nextSpace(p, nameStart, 80);
    copyText(s.plus_patient_name, subfield(p, nameStart, nameEnd).c_str(), 80);
    if (nameEnd < 80)
        copyText(s.plus_patient_additional, field(p + nameEnd + 1, 80 - nameEnd - 1).c_str(), 80);
    return true;
}

// The EDF+ recording field rules and its split into subfields.
bool checkPlusRecording(edf_file_state& s)
{
    const char* p = s.recording;
    if (std::strncmp(p, "Startdate ", 10) != 0)
        return false;
    int scan = 0;
    int day = 0, month = 0, year = 0;
    const bool noDate = p[10] == 'X';
    if (noDate) {
        if (p[11] != ' ' || p[12] == ' ')
            return false;
        scan = 12;
    } else {
        if (!plusDate(p + 10, day, month, year))
            return false;
        if (p[21] != ' ' || p[22] == ' ')
            return false;
        scan = 22;
    }
    const int s1 = nextSpace(p, scan, 80);
    if (s1 >= 79 || p[s1 + 1] == ' ')
        return false;
    const int s2 = nextSpace(p, s1 + 1, 80);
    if (s2 >= 79 || p[s2 + 1] == ' ')
        return false;
    if (!noDate) {
        if (day != s.startdate_day || month != s.startdate_month || year % 100 != s.startdate_year % 100 ||
            year != s.startdate_year)
            return false;
    }
    auto sub = [&](int from, int to, char* target) {
        if (to - from == 1 && p[from] == 'X')
            return;
        copyText(target, subfield(p, from, to).c_str(), 80);
    };
    sub(scan, s1, s.plus_admincode);
    sub(s1 + 1, s2, s.plus_technician);
    const int s3 = nextSpace(p, s2 + 1, 80);
    sub(s2 + 1, s3, s.plus_equipment);
    if (s3 < 80)
        copyText(s.plus_recording_additional, field(p + s3 + 1, 80 - s3 - 1).c_str(), 80);
    return true;
}

// Reads exactly n bytes at offset; false on a short read or an error.
bool readAt(int fd, void* buf, std::int64_t n, std::int64_t offset)
{
    auto* b = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t r = ::pread(fd, b, std::size_t(n), off_t(offset));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        b += r;
        n -= r;
        offset += r;
    }
    return true;
}

struct Signals {
    // field k of signal i: 256 + (sum of widths before k) * ns + i * width(k)
    const char* hdr;
    int ns;
    const char* at(int before, int width, int i) const { return hdr + 256 + before * ns + i * width; }
};

// The header check: the new state, or none with the error code set.
std::unique_ptr<edf_file_state> edf_check_header(int fd, int& error)
{
    error = EDFLIB_FILE_CONTAINS_FORMAT_ERRORS;
    std::unique_ptr<edf_file_state> s(new (std::nothrow) edf_file_state);
    if (!s) {
        error = EDFLIB_MALLOC_ERROR;
        return nullptr;
    }
    char h[257] = {};
    if (!readAt(fd, h, 256, 0)) {
        error = EDFLIB_FILE_READ_ERROR;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = EDFLIB_FILE_READ_ERROR;
        return nullptr;
    }
    const std::int64_t fileSize = st.st_size;

    // version
    if (static_cast<unsigned char>(h[0]) == 255) {
        if (std::strncmp(h + 1, "BIOSEMI", 7) != 0)
            return nullptr;
        s->bdf = true;
    } else {
        if (!printable(h, 8) || std::strncmp(h, "0       ", 8) != 0)
            return nullptr;
        s->edf = true;
    }
    // patient and recording
    if (!printable(h + 8, 80) || !printable(h + 88, 80))
        return nullptr;
    std::memcpy(s->patient, h + 8, 80);
    std::memcpy(s->recording, h + 88, 80);
    // start date
    const char* d = h + 168;
    if (!printable(d, 8) || d[2] != '.' || d[5] != '.')
        return nullptr;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (!isDigit(d[i]))
            return nullptr;
    s->startdate_day = twoDigits(d);
    s->startdate_month = twoDigits(d + 3);
    const int yy = twoDigits(d + 6);
    s->startdate_year = yy < 85 ? 2000 + yy : 1900 + yy;
    if (s->startdate_day < 1 || s->startdate_day > 31 || s->startdate_month < 1 || s->startdate_month > 12)
        return nullptr;
    // start time
    const char* t = h + 176;
    if (!printable(t, 8) || t[2] != '.' || t[5] != '.')
        return nullptr;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (!isDigit(t[i]))
            return nullptr;
    s->starttime_hour = twoDigits(t);
    s->starttime_minute = twoDigits(t + 3);
    s->starttime_second = twoDigits(t + 6);
    if (s->starttime_hour > 23 || s->starttime_minute > 59 || s->starttime_second > 59)
        return nullptr;
    // number of signals
    std::string f = field(h + 252, 4);
    if (!printable(h + 252, 4) || edf_check_integer_text(f.c_str()) != 0)
        return nullptr;
    const int ns = edf_parse_int(f.c_str());
    if (ns < 1)
        return nullptr;
    if (ns > EDFLIB_MAXSIGNALS) {
        // Not damage: a count the reader does not take, said as such.
        error = EDFLIB_TOO_MANY_SIGNALS;
        return nullptr;
    }
    s->edfsignals = ns;
    // number of header bytes
    f = field(h + 184, 8);
    if (!printable(h + 184, 8) || edf_check_integer_text(f.c_str()) != 0)
        return nullptr;
    if (std::int64_t(edf_parse_int(f.c_str())) != 256 * std::int64_t(ns + 1))
        return nullptr;
    s->hdrsize = 256 * std::int64_t(ns + 1);
    // reserved
    const char* r = h + 192;
    if (!printable(r, 44))
        return nullptr;
    if (s->edf) {
        if (std::strncmp(r, "EDF+C", 5) == 0 && allSpaces(r + 5, 39))
            s->edfplus = true;
        else if (std::strncmp(r, "EDF+D", 5) == 0 && allSpaces(r + 5, 39))
            s->edfplus = s->discontinuous = true;
        else if (std::strncmp(r, "EDF+", 4) == 0)
            return nullptr;  // claims EDF+ but is neither form
        // Any other text leaves the file plain EDF: writers fill the field with
        // words of their own ("reserved"), and the file is plain EDF all the same.
    } else {
        if (std::strncmp(r, "BDF+C", 5) == 0 && allSpaces(r + 5, 39))
            s->bdfplus = true;
        else if (std::strncmp(r, "BDF+D", 5) == 0 && allSpaces(r + 5, 39))
            s->bdfplus = s->discontinuous = true;
    }
    const bool plus = s->edfplus || s->bdfplus;
    // number of data records
    f = field(h + 236, 8);
    if (!printable(h + 236, 8) || edf_check_integer_text(f.c_str()) != 0)
        return nullptr;
    const long long records = std::strtoll(f.c_str(), nullptr, 10);
    if (records < 1)
        return nullptr;
    s->datarecords = records;
    // record duration
    f = field(h + 244, 8);
    if (!printable(h + 244, 8) || edf_check_number_text(f.c_str()) != 0)
        return nullptr;
    s->data_record_duration = edf_parse_double(f.c_str());
    if (s->data_record_duration < -0.000001)
        return nullptr;
    s->long_data_record_duration = edf_duration_ticks(f.c_str());

    // The whole header must be in the file before anything is allocated for it.
    if (fileSize < s->hdrsize)
        return nullptr;
    std::unique_ptr<char[]> hdr(new (std::nothrow) char[std::size_t(s->hdrsize) + 1]);
    if (!hdr) {
        error = EDFLIB_MALLOC_ERROR;
        return nullptr;
    }
    if (!readAt(fd, hdr.get(), s->hdrsize, 0)) {
        error = EDFLIB_FILE_READ_ERROR;
        return nullptr;
    }
    hdr[std::size_t(s->hdrsize)] = 0;
    try {
        s->signals.resize(std::size_t(ns));
    } catch (const std::bad_alloc&) {
        error = EDFLIB_MALLOC_ERROR;
        return nullptr;
    }
    const Signals sig{hdr.get(), ns};
    // labels
    for (int i = 0; i < ns; ++i) {
        const char* p = sig.at(0, 16, i);
        if (!printable(p, 16))
            return nullptr;
        std::memcpy(s->signals[std::size_t(i)].label, p, 16);
        if ((s->edfplus && std::strncmp(p, "EDF Annotations ", 16) == 0) ||
            (s->bdfplus && std::strncmp(p, "BDF Annotations ", 16) == 0)) {
            s->signals[std::size_t(i)].annotation = true;
            s->annot_ch.push_back(i);
        }
    }
    s->nr_annot_chns = int(s->annot_ch.size());
    if (plus && s->nr_annot_chns == 0)
        return nullptr;
    if (s->data_record_duration < 0.0000001 && !(plus && s->nr_annot_chns == ns))
        return nullptr;
    // transducer
    for (int i = 0; i < ns; ++i) {
        const char* p = sig.at(16, 80, i);
        if (!printable(p, 80))
            return nullptr;
        if (plus && s->signals[std::size_t(i)].annotation && !allSpaces(p, 80))
            return nullptr;
        std::memcpy(s->signals[std::size_t(i)].transducer, p, 80);
    }
    // physical dimension
    for (int i = 0; i < ns; ++i) {
        const char* p = sig.at(96, 8, i);
        if (!printable(p, 8))
            return nullptr;
        std::memcpy(s->signals[std::size_t(i)].physdimension, p, 8);
    }
    // physical minimum and maximum
    for (int i = 0; i < ns; ++i) {
        const char* p = sig.at(104, 8, i);
        f = field(p, 8);
        if (!printable(p, 8) || edf_check_number_text(f.c_str()) != 0)
            return nullptr;
        s->signals[std::size_t(i)].phys_min = edf_parse_double(f.c_str());
    }
    for (int i = 0; i < ns; ++i) {
        const char* p = sig.at(112, 8, i);
        f = field(p, 8);
        if (!printable(p, 8) || edf_check_number_text(f.c_str()) != 0)
            return nullptr;
        s->signals[std::size_t(i)].phys_max = edf_parse_double(f.c_str());
        if (s->signals[std::size_t(i)].phys_max == s->signals[std::size_t(i)].phys_min)
            return nullptr;
    }
    // digital minimum and maximum
    const int lowest = s->bdf ? -8388608 : -32768, highest = s->bdf ? 8388607 : 32767;
    for (int i = 0; i < ns; ++i) {
        const char* p = sig.at(120, 8, i);
        f = field(p, 8);
        if (!printable(p, 8) || edf_check_integer_text(f.c_str()) != 0)
            return nullptr;
        const long long v = std::strtoll(f.c_str(), nullptr, 10);
        if (plus && s->signals[std::size_t(i)].annotation && v != lowest)
            return nullptr;
        if (v < lowest || v > highest)
            return nullptr;
        s->signals[std::size_t(i)].dig_min = int(v);
    }
    for (int i = 0; i < ns; ++i) {
        const char* p = sig.at(128, 8, i);
        f = field(p, 8);
        if (!printable(p, 8) || edf_check_integer_text(f.c_str()) != 0)
            return nullptr;
        const long long v = std::strtoll(f.c_str(), nullptr, 10);
        if (plus && s->signals[std::size_t(i)].annotation && v != highest)
            return nullptr;
        if (v < lowest || v > highest || v <= s->signals[std::size_t(i)].dig_min)
            return nullptr;
        s->signals[std::size_t(i)].dig_max = int(v);
    }
    // prefiltering
    for (int i = 0; i < ns; ++i) {
        const char* p = sig.at(136, 80, i);
        if (!printable(p, 80))
            return nullptr;
        if (plus && s->signals[std::size_t(i)].annotation && !allSpaces(p, 80))
            return nullptr;
        std::memcpy(s->signals[std::size_t(i)].prefilter, p, 80);
    }
    // samples in each data record
    std::int64_t sum = 0;
    for (int i = 0; i < ns; ++i) {
        const char* p = sig.at(216, 8, i);
        f = field(p, 8);
        if (!printable(p, 8) || edf_check_integer_text(f.c_str()) != 0)
            return nullptr;
        const long long v = std::strtoll(f.c_str(), nullptr, 10);
        if (v < 1)
            return nullptr;
        sum += v;
        if (sum > 5242880)
            return nullptr;
        s->signals[std::size_t(i)].smp_per_record = int(v);
    }
    s->recordsize = sum * s->sampleWidth();
    // reserved field of each signal
    for (int i = 0; i < ns; ++i)
        if (!allSpaces(sig.at(224, 32, i), 32))
            return nullptr;
    if (plus && (!checkPlusPatient(*s) || !checkPlusRecording(*s)))
        return nullptr;
    // the file size: 64-bit, so no product of the header's numbers can wrap
    if (fileSize != s->hdrsize + s->recordsize * s->datarecords)
        return nullptr;
    std::int64_t offset = 0;
    for (edf_signal_state& g : s->signals) {
        g.buf_offset = offset;
        offset += std::int64_t(g.smp_per_record) * s->sampleWidth();
    }
    s->fd = fd;
    return s;
}

// ---- annotations ----

bool validOnset(const std::string& w)
{
    const std::size_t n = w.size();
    if (n < 2 || (w[0] != '+' && w[0] != '-') || w[1] == '.' || w[n - 1] == '.')
        return false;
    int dots = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (w[i] == '.') {
            if (++dots > 1)
                return false;
        } else if (!isDigit(w[i])) {
            return false;
        }
    }
    return true;
}

bool validDuration(const std::string& w)
{
    const std::size_t n = w.size();
    if (n < 1 || w[0] == '.' || w[n - 1] == '.')
        return false;
    int dots = 0;
    for (char c : w) {
        if (c == '.') {
            if (++dots > 1)
                return false;
        } else if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}

bool validAnnotationByte(unsigned char b)
{
    return (b >= 32 && b != 127) || b == 9 || b == 10 || b == 13;
}

// Parses the TALs of one annotation signal of one record into list.
bool parseTals(const unsigned char* p, std::int64_t m, bool firstSignal, std::int64_t subsecond,
               std::vector<edf_annotation_struct>& list)
{
    std::string w;
    int zeros = 0;
    bool onsetSeen = false, inDuration = false, durationSeen = false;
    int talTexts = 0, signalTexts = 0;
    std::string onset, duration;
    for (std::int64_t i = 0; i < m; ++i) {
        const unsigned char b = p[i];
        if (b == 0) {
            if (zeros == 0 && i > 0 && p[i - 1] != 20)
                return false;
            w.clear();
            onsetSeen = durationSeen = inDuration = false;
            talTexts = 0;
            ++zeros;
            continue;
        }
        if (zeros >= 2)
            return false;
        zeros = 0;
        if (b == 21) {
            if (durationSeen || inDuration || onsetSeen || talTexts > 0)
                return false;
            if (!validOnset(w))
                return false;
            onset = w;
            onsetSeen = inDuration = true;
            w.clear();
        } else if (b == 20 && !onsetSeen) {
            if (!validOnset(w))
                return false;
            onset = w;
            onsetSeen = true;
            duration.clear();
            w.clear();
        } else if (b == 20 && inDuration) {
            if (!validDuration(w))
                return false;
            duration = w;
            durationSeen = true;
            inDuration = false;
            w.clear();
        } else if (b == 20) {
            const bool skip = firstSignal && signalTexts == 0;
            ++talTexts;
            ++signalTexts;
            if (!skip) {
                const std::size_t len = std::min<std::size_t>(w.size(), EDFLIB_MAX_ANNOTATION_LEN);
                for (std::size_t k = 0; k < len; ++k)
                    if (!validAnnotationByte(static_cast<unsigned char>(w[k])))
                        return false;
                edf_annotation_struct a{};
                a.onset = edf_tal_time_ticks(onset.c_str()) - subsecond;
                if (durationSeen) {
                    a.duration = edf_tal_time_ticks(duration.c_str());
                    copyText(a.duration_str, duration.c_str(), 15);
                } else {
                    a.duration = -EDFLIB_TIME_DIMENSION;
                }
                std::memcpy(a.annotation, w.data(), len);
                a.annotation[len] = 0;
                try {
                    if (list.size() == list.capacity())
                        list.reserve(list.size() + 1000);
                    list.push_back(a);
                } catch (const std::bad_alloc&) {
                    return false;
                }
            }
            w.clear();
        } else {
            w.push_back(char(b));
        }
    }
    return true;
}

// Reads every record: the time-keeping and the annotations. The subsecond start
// and the list on success.
bool annotationPass(edf_file_state& s, std::int64_t& subsecond, std::vector<edf_annotation_struct>& list)
{
    const int width = s.sampleWidth();
    std::vector<unsigned char> record;
    try {
        record.resize(std::size_t(s.recordsize));
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::int64_t previous = 0;
    subsecond = 0;
    for (std::int64_t rec = 0; rec < s.datarecords; ++rec) {
        if (!readAt(s.fd, record.data(), s.recordsize, s.hdrsize + rec * s.recordsize))
            return false;
        for (int k = 0; k < s.nr_annot_chns; ++k) {
            const edf_signal_state& g = s.signals[std::size_t(s.annot_ch[std::size_t(k)])];
            const unsigned char* p = record.data() + g.buf_offset;
            const std::int64_t m = std::int64_t(g.smp_per_record) * width;
            if (p[m - 1] != 0)
                return false;
            if (k == 0) {
                if (m < 3)
                    return false;
                std::int64_t sep = -1;
                for (std::int64_t i = 0; i <= m - 3; ++i)
                    if (p[i] == 20) {
                        sep = i;
                        break;
                    }
                if (sep < 0 || p[sep + 1] != 20)
                    return false;
                const std::string onset(reinterpret_cast<const char*>(p), std::size_t(sep));
                if (!validOnset(onset))
                    return false;
                const std::int64_t ticks = edf_tal_time_ticks(onset.c_str());
                if (rec == 0) {
                    if (ticks < 0 || ticks >= EDFLIB_TIME_DIMENSION)
                        return false;
                    subsecond = ticks;
                } else if (ticks - previous != s.long_data_record_duration) {
                    return false;
                }
                previous = ticks;
            }
            if (!parseTals(p, m, k == 0, subsecond, list))
                return false;
        }
    }
    return true;
}

// ---- mapped sample reads ----
//
// A mapped file that another program cuts shorter while it is open would end
// the process with SIGBUS at the first access beyond the new end. A read sets
// a jump point for its thread; the handler returns there, and the read fails
// with -1. Faults elsewhere go to the handler that was installed before.

thread_local sigjmp_buf* tlsReadJump = nullptr;
struct sigaction previousBusAction {};

void onBusError(int sig, siginfo_t* info, void* context)
{
    if (tlsReadJump)
        siglongjmp(*tlsReadJump, 1);
    kv::passOnBusFault(previousBusAction, sig, info, context);
}

void mapForReading(edf_file_state& s)
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction a {};
        a.sa_sigaction = onBusError;
        a.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&a.sa_mask);
        ::sigaction(SIGBUS, &a, &previousBusAction);
    });
    const std::int64_t size = s.hdrsize + s.recordsize * s.datarecords;
    if (size <= 0 || std::uint64_t(size) > std::uint64_t(SIZE_MAX))
        return;
    void* m = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, s.fd, 0);
    if (m == MAP_FAILED)
        return;
    s.map = static_cast<const unsigned char*>(m);
    s.mapSize = size;
}

edf_file_state* openFile(int handle)
{
    if (handle < 0 || handle >= EDFLIB_MAXFILES)
        return nullptr;
    return table().files[handle];
}

} // namespace

// ---- text helpers ----

int edf_check_integer_text(const char* text)
{
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-')
        ++i;
    const std::size_t digitsFrom = i;
    while (isDigit(text[i]))
        ++i;
    if (i == digitsFrom)
        return -1;
    while (text[i] == ' ')
        ++i;
    return text[i] == 0 ? 0 : -1;
}

int edf_check_number_text(const char* text)
{
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-')
        ++i;
    int digits = 0, dots = 0;
    while (isDigit(text[i]) || text[i] == '.') {
        if (text[i] == '.') {
            if (++dots > 1)
                return -1;
        } else {
            ++digits;
        }
        ++i;
    }
    if (digits == 0)
        return -1;
    if (text[i] == 'E' || text[i] == 'e') {
        ++i;
        if (text[i] == '+' || text[i] == '-')
            ++i;
        const std::size_t from = i;
        while (isDigit(text[i]))
            ++i;
        if (i == from)
            return -1;
    }
    while (text[i] == ' ')
        ++i;
    return text[i] == 0 ? 0 : -1;
}

int edf_parse_int(const char* text)
{
    std::size_t i = 0;
    while (text[i] == ' ')
        ++i;
    int sign = 1;
    if (text[i] == '+' || text[i] == '-') {
        sign = text[i] == '-' ? -1 : 1;
        ++i;
    }
    long long v = 0;
    while (isDigit(text[i])) {
        v = v * 10 + (text[i] - '0');
        if (v > 2147483647LL)
            v = 2147483647LL;
        ++i;
    }
    return int(sign * v);
}

double edf_parse_double(const char* text)
{
    std::size_t i = 0;
    double sign = 1;
    if (text[i] == '+' || text[i] == '-') {
        sign = text[i] == '-' ? -1 : 1;
        ++i;
    }
    // digits with the "." as the one decimal point, scaled exactly by a power of ten
    std::string digits;
    int decimals = 0;
    bool afterDot = false;
    for (; isDigit(text[i]) || text[i] == '.'; ++i) {
        if (text[i] == '.') {
            afterDot = true;
            continue;
        }
        digits.push_back(text[i]);
        if (afterDot)
            ++decimals;
    }
    int exponent = 0;
    if (text[i] == 'E' || text[i] == 'e') {
        ++i;
        int es = 1;
        if (text[i] == '+' || text[i] == '-') {
            es = text[i] == '-' ? -1 : 1;
            ++i;
        }
        int e = 0;
        while (isDigit(text[i])) {
            e = std::min(e * 10 + (text[i] - '0'), 9999);
            ++i;
        }
        exponent = es * e;
    }
    // Composed as a text in the C form and converted once, so the value is the
    // nearest double whatever the locale.
    const std::string c = (digits.empty() ? std::string("0") : digits) + "e" + std::to_string(exponent - decimals);
    char* end = nullptr;
    double v = std::strtod(c.c_str(), &end);
    return sign * v;
}

namespace {
// Seconds and up to seven decimal places of a time text, without its sign.
std::int64_t ticksOfUnsigned(const char* t, std::size_t n)
{
    std::int64_t seconds = 0, fraction = 0;
    std::size_t i = 0;
    for (; i < n && isDigit(t[i]); ++i)
        seconds = std::min<std::int64_t>(seconds * 10 + (t[i] - '0'), 900000000000LL);
    if (i < n && t[i] == '.') {
        ++i;
        std::int64_t scale = EDFLIB_TIME_DIMENSION / 10;
        for (; i < n && isDigit(t[i]); ++i) {
            fraction += (t[i] - '0') * scale;
            scale /= 10;
        }
    }
    return seconds * EDFLIB_TIME_DIMENSION + fraction;
}
} // namespace

std::int64_t edf_duration_ticks(const char* text)
{
    const char* t = text;
    if (*t == '+' || *t == '-')
        ++t;
    std::size_t n = 0;
    while (n < 8 && t[n] != 0 && (n == 0 || t[n] != ' '))
        ++n;
    for (std::size_t i = 0; i < n; ++i)
        if (t[i] == 'E' || t[i] == 'e')
            return std::llround(std::fabs(edf_parse_double(text)) * double(EDFLIB_TIME_DIMENSION));
    return ticksOfUnsigned(t, n);
}

std::int64_t edf_tal_time_ticks(const char* text)
{
    std::int64_t sign = 1;
    if (*text == '+' || *text == '-') {
        sign = *text == '-' ? -1 : 1;
        ++text;
    }
    return sign * ticksOfUnsigned(text, std::strlen(text));
}

// ---- open and close ----

int edf_open_read(const char* path, edf_hdr_struct* hdr)
{
    if (!hdr)
        return -1;
    std::memset(hdr, 0, sizeof *hdr);
    hdr->handle = -1;
    auto fail = [hdr](int code) {
        hdr->filetype = code;
        hdr->handle = -1;
        return -1;
    };
    if (!path)
        return fail(EDFLIB_NO_SUCH_FILE_OR_DIRECTORY);
    OpenTable& tab = table();
    std::lock_guard<std::mutex> guard(tab.lock);
    if (tab.open >= EDFLIB_MAXFILES)
        return fail(EDFLIB_MAXFILES_REACHED);
    for (edf_file_state* f : tab.files)
        if (f && f->path == path)
            return fail(EDFLIB_FILE_ALREADY_OPENED);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(EDFLIB_NO_SUCH_FILE_OR_DIRECTORY);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(EDFLIB_NO_SUCH_FILE_OR_DIRECTORY);
    }
    int error = 0;
    std::unique_ptr<edf_file_state> s = edf_check_header(fd, error);
    if (!s) {
        ::close(fd);
        return fail(error);
    }
    if (s->discontinuous)
        return fail(EDFLIB_FILE_DISCONTINUOUS);  // the state closes the file
    int slot = 0;
    while (slot < EDFLIB_MAXFILES && tab.files[slot])
        ++slot;
    if (slot == EDFLIB_MAXFILES)
        return fail(EDFLIB_MAXFILES_REACHED);

    hdr->filetype = s->bdfplus ? EDFLIB_FILETYPE_BDFPLUS
                    : s->bdf   ? EDFLIB_FILETYPE_BDF
                    : s->edfplus ? EDFLIB_FILETYPE_EDFPLUS
                                 : EDFLIB_FILETYPE_EDF;
    hdr->edfsignals = s->edfsignals - s->nr_annot_chns;
    hdr->file_duration = s->long_data_record_duration * s->datarecords;
    hdr->startdate_day = s->startdate_day;
    hdr->startdate_month = s->startdate_month;
    hdr->startdate_year = s->startdate_year;
    hdr->starttime_hour = s->starttime_hour;
    hdr->starttime_minute = s->starttime_minute;
    hdr->starttime_second = s->starttime_second;
    hdr->datarecord_duration = s->long_data_record_duration;
    hdr->datarecords_in_file = s->datarecords;
    std::vector<edf_annotation_struct> annotations;
    if (s->edfplus || s->bdfplus) {
        copyText(hdr->patientcode, s->plus_patientcode, 80);
        copyText(hdr->sex, s->plus_sex, 15);
        copyText(hdr->gender, s->plus_sex, 15);
        copyText(hdr->birthdate, s->plus_birthdate, 15);
        hdr->birthdate_day = s->plus_birthdate_day;
        hdr->birthdate_month = s->plus_birthdate_month;
        hdr->birthdate_year = s->plus_birthdate_year;
        copyText(hdr->patient_name, s->plus_patient_name, 80);
        copyText(hdr->patient_additional, s->plus_patient_additional, 80);
        copyText(hdr->admincode, s->plus_admincode, 80);
        copyText(hdr->technician, s->plus_technician, 80);
        copyText(hdr->equipment, s->plus_equipment, 80);
        copyText(hdr->recording_additional, s->plus_recording_additional, 80);
        std::int64_t subsecond = 0;
        if (!annotationPass(*s, subsecond, annotations)) {
            std::memset(hdr, 0, sizeof *hdr);
            return fail(EDFLIB_FILE_CONTAINS_FORMAT_ERRORS);
        }
        hdr->starttime_subsecond = subsecond;
        hdr->annotations_in_file = std::int64_t(annotations.size());
    } else {
        copyText(hdr->patient, s->patient, 80);
        copyText(hdr->recording, s->recording, 80);
    }
    s->path = path;
    s->starttime_offset = hdr->starttime_subsecond;
    for (int i = 0; i < s->edfsignals; ++i)
        if (!s->signals[std::size_t(i)].annotation)
            s->mapped_signals.push_back(i);
    for (int k = 0; k < hdr->edfsignals; ++k) {
        const edf_signal_state& g = s->signals[std::size_t(s->mapped_signals[std::size_t(k)])];
        edf_param_struct& p = hdr->signalparam[k];
        copyText(p.label, g.label, 16);
        copyText(p.transducer, g.transducer, 80);
        copyText(p.physdimension, g.physdimension, 8);
        copyText(p.prefilter, g.prefilter, 80);
        p.smp_in_file = std::int64_t(g.smp_per_record) * s->datarecords;
        p.phys_max = g.phys_max;
        p.phys_min = g.phys_min;
        p.dig_max = g.dig_max;
        p.dig_min = g.dig_min;
        p.smp_in_datarecord = g.smp_per_record;
    }
    mapForReading(*s);
    tab.annotations[slot] = std::move(annotations);
    tab.files[slot] = s.release();
    ++tab.open;
    hdr->handle = slot;
    return 0;
}

int edf_check_file_header(const char* path, int* dataSignals)
{
    if (!path)
        return EDFLIB_NO_SUCH_FILE_OR_DIRECTORY;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return EDFLIB_NO_SUCH_FILE_OR_DIRECTORY;
    int error = 0;
    const std::unique_ptr<edf_file_state> s = edf_check_header(fd, error);
    if (!s) {
        ::close(fd);
        return error;
    }
    if (s->discontinuous)
        return EDFLIB_FILE_DISCONTINUOUS;  // the state closes the file
    if (dataSignals)
        *dataSignals = s->edfsignals - s->nr_annot_chns;
    return 0;
}

int edf_close(int handle)
{
    OpenTable& tab = table();
    std::lock_guard<std::mutex> guard(tab.lock);
    edf_file_state* s = openFile(handle);
    if (!s)
        return -1;
    tab.annotations[handle] = {};
    delete s;
    tab.files[handle] = nullptr;
    --tab.open;
    return 0;
}

int edf_open_file_count()
{
    OpenTable& tab = table();
    std::lock_guard<std::mutex> guard(tab.lock);
    return tab.open;
}

// ---- reading ----

int edf_get_annotations(int handle, int n, edf_annotation_struct* annot)
{
    if (!annot)
        return -1;
    std::memset(annot, 0, sizeof *annot);
    if (!openFile(handle))
        return -1;
    const std::vector<edf_annotation_struct>& list = table().annotations[handle];
    if (n < 0 || std::size_t(n) >= list.size())
        return -1;
    const edf_annotation_struct& a = list[std::size_t(n)];
    annot->onset = a.onset;
    annot->duration = a.duration;
    copyText(annot->duration_str, a.duration_str, 19);
    copyText(annot->annotation, a.annotation, EDFLIB_MAX_ANNOTATION_LEN);
    return 0;
}

namespace {
edf_signal_state* dataSignal(edf_file_state* s, int k)
{
    if (!s || k < 0 || std::size_t(k) >= s->mapped_signals.size())
        return nullptr;
    return &s->signals[std::size_t(s->mapped_signals[std::size_t(k)])];
}
} // namespace

std::int64_t edf_seek_samples(int handle, int edfsignal, std::int64_t offset)
{
    edf_file_state* s = openFile(handle);
    edf_signal_state* g = dataSignal(s, edfsignal);
    if (!g)
        return -1;
    const std::int64_t n = std::int64_t(g->smp_per_record) * s->datarecords;
    g->sample_pntr = std::clamp<std::int64_t>(offset, 0, n);
    return g->sample_pntr;
}

std::int64_t edf_tell_samples(int handle, int edfsignal)
{
    edf_file_state* s = openFile(handle);
    edf_signal_state* g = dataSignal(s, edfsignal);
    return g ? g->sample_pntr : -1;
}

namespace {

// Decodes take samples of width w bytes (little-endian two's complement),
// each clamped to lo ... hi, into out (ints, or doubles of the same values).
template <class T>
void decodeSamplesPlain(const unsigned char* b, int w, int lo, int hi, int take, T* out)
{
    if (w == 2) {
        for (int i = 0; i < take; ++i) {
            const int v = std::int16_t(std::uint16_t(b[2 * i] | (b[2 * i + 1] << 8)));
            out[i] = T(std::clamp(v, lo, hi));
        }
    } else {
        for (int i = 0; i < take; ++i) {
            std::int32_t v = std::int32_t(std::uint32_t(b[3 * i]) | (std::uint32_t(b[3 * i + 1]) << 8) |
                                          (std::uint32_t(b[3 * i + 2]) << 16));
            if (v & 0x800000)
                v -= 0x1000000;
            out[i] = T(std::clamp(int(v), lo, hi));
        }
    }
}

#if defined(__x86_64__)
// Eight values at out; with stream, past the cache (out on a 32-byte boundary).
__attribute__((target("avx2"))) inline void storeEight(int* out, __m256i v, bool stream)
{
    if (stream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}

__attribute__((target("avx2"))) inline void storeEight(double* out, __m256i v, bool stream)
{
    const __m256d low = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
    const __m256d high = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
    if (stream) {
        _mm256_stream_pd(out, low);
        _mm256_stream_pd(out + 4, high);
    } else {
        _mm256_storeu_pd(out, low);
        _mm256_storeu_pd(out + 4, high);
    }
}

// Two-byte samples eight at a time: widened, clamped (lo <= hi, as the header
// check makes them) and stored; with stream, past the cache (the store then
// needs no read of the line first), from the first 32-byte boundary of out on.
template <class T>
__attribute__((target("avx2"))) void decodeShortsAvx2(const unsigned char* b, int lo, int hi, int take, T* out,
                                                      bool stream)
{
    int i = 0;
    if (stream)
        for (; i < take && (reinterpret_cast<std::uintptr_t>(out + i) & 31) != 0; ++i)
            decodeSamplesPlain(b + 2 * i, 2, lo, hi, 1, out + i);
    const __m256i vlo = _mm256_set1_epi32(lo), vhi = _mm256_set1_epi32(hi);
    for (; i + 8 <= take; i += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * i));
        storeEight(out + i, _mm256_min_epi32(_mm256_max_epi32(_mm256_cvtepi16_epi32(raw), vlo), vhi), stream);
    }
    decodeSamplesPlain(b + 2 * i, 2, lo, hi, take - i, out + i);
}

// One signal's values of a record walk that go past the cache. Its values
// of consecutive records lie one after another in its buffer, but a record's
// share seldom ends on a 64-byte line: the line that the end of one record's
// values and the start of the next share is held here until it is full, so
// that every line inside the walk is written past the cache whole (a line
// written partly through the cache and partly past it costs a read of the line
// from memory, and one written past it in halves far apart costs two writes).
// Only the lines at the two ends of the signal's values in the walk are
// stored through the cache.
template <class T>
struct StreamedValues {
    static constexpr int kLine = 64 / int(sizeof(T));
    T* at = nullptr;  // where the next value goes; with values held, the start of their line
    int held = 0;
    alignas(64) T line[kLine];

    // Stores the values held (at the end of the walk).
    void finish()
    {
        std::copy(line, line + held, at);
        at += held;
        held = 0;
    }
};

// 64 bytes from a line-aligned from to a line-aligned to, past the cache.
__attribute__((target("avx2"))) inline void streamLine(void* to, const void* from)
{
    auto* t = static_cast<__m256i*>(to);
    const auto* f = static_cast<const __m256i*>(from);
    _mm256_stream_si256(t, _mm256_load_si256(f));
    _mm256_stream_si256(t + 1, _mm256_load_si256(f + 1));
}

// How far ahead of its reads a walk of the records asks for the file's bytes.
constexpr int kReadAhead = 8 << 10;

// decodeShortsAvx2 past the cache into the next values of s, whole lines at a time.
template <class T>
__attribute__((target("avx2"))) void decodeShortsLines(const unsigned char* b, int lo, int hi, int take,
                                                       StreamedValues<T>& s)
{
    constexpr int L = StreamedValues<T>::kLine;
    int i = 0;
    // the values before the first line boundary of the buffer go through the cache
    if (s.held == 0)
        for (; i < take && (reinterpret_cast<std::uintptr_t>(s.at) & 63) != 0; ++i, ++s.at)
            decodeSamplesPlain(b + 2 * i, 2, lo, hi, 1, s.at);
    if (s.held > 0) {
        const int fill = std::min(L - s.held, take - i);
        decodeSamplesPlain(b + 2 * i, 2, lo, hi, fill, s.line + s.held);
        i += fill;
        s.held += fill;
        if (s.held < L)
            return;
        streamLine(s.at, s.line);
        s.at += L;
        s.held = 0;
    }
    const __m256i vlo = _mm256_set1_epi32(lo), vhi = _mm256_set1_epi32(hi);
    for (; i + L <= take; i += L, s.at += L) {
        // The bytes ahead are asked for early: the processor's own prefetch
        // stops at each 4 KiB page, and the walk reads on through the next
        // signals and records (a prefetch past the mapping is dropped).
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(b + 2 * i) + kReadAhead),
                     _MM_HINT_T0);
        for (int g = 0; g < L; g += 8) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * (i + g)));
            storeEight(s.at + g, _mm256_min_epi32(_mm256_max_epi32(_mm256_cvtepi16_epi32(raw), vlo), vhi), true);
        }
    }
    decodeSamplesPlain(b + 2 * i, 2, lo, hi, take - i, s.line);
    s.held = take - i;
}

// Asked while the program's statics are made: the processor's features are
// read first.
const bool hasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// decodeSamplesPlain, eight two-byte samples at a time where the processor
// can; with stream, the values may go past the cache.
template <class T>
void decodeSamples(const unsigned char* b, int w, int lo, int hi, int take, T* out, bool stream = false)
{
#if defined(__x86_64__)
    if (w == 2 && hasAvx2) {
        decodeShortsAvx2(b, lo, hi, take, out, stream);
        return;
    }
#endif
    (void)stream;
    decodeSamplesPlain(b, w, lo, hi, take, out);
}

// Runs body over the mapped data: false when the mapping no longer covers
// the whole file (another program cut it shorter since it was opened) or a
// page of it could not be read (SIGBUS: the jump point of this thread).
template <class F>
bool readMapped(const edf_file_state& s, F&& body)
{
    struct stat st {};
    if (::fstat(s.fd, &st) != 0 || st.st_size < s.mapSize)
        return false;
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) {
        tlsReadJump = nullptr;
        return false;
    }
    tlsReadJump = &jump;
    body();
    tlsReadJump = nullptr;
    return true;
}

} // namespace

int edf_read_digital(int handle, int edfsignal, int n, int* buf)
{
    edf_file_state* s = openFile(handle);
    edf_signal_state* g = dataSignal(s, edfsignal);
    if (!g || n < 0 || (n > 0 && !buf))
        return -1;
    if (n == 0)
        return 0;
    const std::int64_t per = g->smp_per_record;
    const std::int64_t total = per * s->datarecords;
    std::int64_t P = g->sample_pntr;
    if (P >= total)
        return 0;
    if (P + n > total)
        n = int(total - P);
    const int w = s->sampleWidth();
    const int lo = g->dig_min, hi = g->dig_max;
    // The signal's bytes of each record it crosses. Reads of one file share no
    // position (the data are mapped, or read at an offset), so reads of other
    // signals on other threads cannot disturb them.
    if (s->map) {
        const bool read = readMapped(*s, [&] {
            for (int done = 0; done < n;) {
                const std::int64_t rec = (P + done) / per, inRec = (P + done) % per;
                const int take = int(std::min<std::int64_t>(per - inRec, n - done));
                decodeSamples(s->map + s->hdrsize + rec * s->recordsize + g->buf_offset + inRec * w, w, lo, hi,
                              take, buf + done);
                done += take;
            }
        });
        if (!read)
            return -1;
    } else {
        std::vector<unsigned char> bytes;
        for (int done = 0; done < n;) {
            const std::int64_t rec = (P + done) / per, inRec = (P + done) % per;
            const int take = int(std::min<std::int64_t>(per - inRec, n - done));
            bytes.resize(std::size_t(take) * std::size_t(w));
            if (!readAt(s->fd, bytes.data(), std::int64_t(bytes.size()),
                        s->hdrsize + rec * s->recordsize + g->buf_offset + inRec * w))
                return -1;
            decodeSamples(bytes.data(), w, lo, hi, take, buf + done);
            done += take;
        }
    }
    g->sample_pntr = P + n;
    return n;
}

namespace {

// Outputs of a record walk of this size or more (a core's own cache) go past
// the cache: it could not keep them until they are read, and a store past it
// needs no read of the line first.
constexpr std::int64_t streamBytes = std::int64_t(512) << 10;

// Hands walk(record bytes, r) records firstRecord + r, r = 0 ... count - 1,
// one after another, through the mapping or read one at a time: false when a
// read failed.
template <class F>
bool walkRecords(const edf_file_state& s, std::int64_t firstRecord, std::int64_t count, F&& walk)
{
    if (s.map)
        return readMapped(s, [&] {
            for (std::int64_t r = 0; r < count; ++r)
                walk(s.map + s.hdrsize + (firstRecord + r) * s.recordsize, r);
        });
    std::vector<unsigned char> record(std::size_t(s.recordsize));
    for (std::int64_t r = 0; r < count; ++r) {
        if (!readAt(s.fd, record.data(), s.recordsize, s.hdrsize + (firstRecord + r) * s.recordsize))
            return false;
        walk(record.data(), r);
    }
    return true;
}

// The open file of handle for a read of count records from firstRecord, null
// for a bad handle or range (the read answers -1); count becomes the records
// the file holds from there, 0 when it holds none.
edf_file_state* fileForRecords(int handle, std::int64_t firstRecord, std::int64_t& count)
{
    edf_file_state* s = openFile(handle);
    if (!s || firstRecord < 0 || count < 0)
        return nullptr;
    count = firstRecord >= s->datarecords ? 0 : std::min(count, s->datarecords - firstRecord);
    return s;
}

template <class T>
std::int64_t readRecords(int handle, std::int64_t firstRecord, std::int64_t count, T* const* bufs)
{
    edf_file_state* s = bufs ? fileForRecords(handle, firstRecord, count) : nullptr;
    if (!s)
        return -1;
    if (count == 0)
        return 0;
    const int w = s->sampleWidth();
    const std::size_t signals = s->mapped_signals.size();
    std::int64_t outBytes = 0;
    for (std::size_t k = 0; k < signals; ++k)
        if (bufs[k])
            outBytes += count * s->signals[std::size_t(s->mapped_signals[k])].smp_per_record * std::int64_t(sizeof(T));
    const bool stream = outBytes >= streamBytes;
#if defined(__x86_64__)
    // Two-byte samples going past the cache are stored in whole lines.
    std::vector<StreamedValues<T>> lines(stream && w == 2 && hasAvx2 ? signals : 0);
    for (std::size_t k = 0; k < lines.size(); ++k)
        lines[k].at = bufs[k];
#endif
    // Each record once, every signal asked for from it: the record's bytes
    // pass the cache once, however many signals it holds.
    auto walk = [&](const unsigned char* record, std::int64_t r) {
        for (std::size_t k = 0; k < signals; ++k) {
            if (!bufs[k])
                continue;
            const edf_signal_state& g = s->signals[std::size_t(s->mapped_signals[k])];
#if defined(__x86_64__)
            if (!lines.empty()) {
                decodeShortsLines(record + g.buf_offset, g.dig_min, g.dig_max, g.smp_per_record, lines[k]);
                continue;
            }
#endif
            decodeSamples(record + g.buf_offset, w, g.dig_min, g.dig_max, g.smp_per_record,
                          bufs[k] + r * g.smp_per_record, stream);
        }
    };
    const bool read = walkRecords(*s, firstRecord, count, walk);
#if defined(__x86_64__)
    for (std::size_t k = 0; k < lines.size(); ++k)
        if (bufs[k])
            lines[k].finish();
    if (stream)
        _mm_sfence();  // the stores past the cache are seen before whatever follows
#endif
    return read ? count : -1;
}

} // namespace

std::int64_t edf_read_records_digital(int handle, std::int64_t firstRecord, std::int64_t count, int* const* bufs)
{
    return readRecords(handle, firstRecord, count, bufs);
}

std::int64_t edf_read_records_digital_double(int handle, std::int64_t firstRecord, std::int64_t count,
                                            double* const* bufs)
{
    return readRecords(handle, firstRecord, count, bufs);
}

namespace {

// take samples of width w at b, each clamped to lo ... hi and lowered by
// shift, as 16-bit little-endian samples at out.
void copySamplesInt16(const unsigned char* b, int w, int lo, int hi, int shift, int take, unsigned char* out)
{
    if (w == 2 && shift == 0 && std::endian::native == std::endian::little) {
        // Two-byte samples stay two-byte samples: the clamp is all there is to do.
        const auto l = std::int16_t(lo), h = std::int16_t(hi);
        constexpr int kBlock = 256;
        std::int16_t v[kBlock];
        for (int i = 0; i < take; i += kBlock) {
            const int n = std::min(kBlock, take - i);
            std::memcpy(v, b + 2 * i, std::size_t(n) * 2);
            for (int k = 0; k < n; ++k)
                v[k] = std::min(std::max(v[k], l), h);
            std::memcpy(out + 2 * i, v, std::size_t(n) * 2);
        }
        return;
    }
    for (int i = 0; i < take; ++i) {
        int v;
        if (w == 2) {
            v = std::int16_t(std::uint16_t(b[2 * i] | (b[2 * i + 1] << 8)));
        } else {
            std::int32_t x = std::int32_t(std::uint32_t(b[3 * i]) | (std::uint32_t(b[3 * i + 1]) << 8) |
                                          (std::uint32_t(b[3 * i + 2]) << 16));
            if (x & 0x800000)
                x -= 0x1000000;
            v = int(x);
        }
        const auto d = std::uint16_t(std::clamp(v, lo, hi) - shift);
        out[2 * i] = std::uint8_t(d & 0xff);
        out[2 * i + 1] = std::uint8_t(d >> 8);
    }
}

} // namespace

std::int64_t edf_read_records_int16(int handle, std::int64_t firstRecord, std::int64_t count, unsigned char* out,
                                    std::int64_t outRecordBytes, const std::int64_t* outOffset, const int* shift)
{
    edf_file_state* s = out && outOffset && shift ? fileForRecords(handle, firstRecord, count) : nullptr;
    if (!s)
        return -1;
    if (count == 0)
        return 0;
    const int w = s->sampleWidth();
    const std::size_t signals = s->mapped_signals.size();
    auto walk = [&](const unsigned char* record, std::int64_t r) {
        for (std::size_t k = 0; k < signals; ++k) {
            if (outOffset[k] < 0)
                continue;
            const edf_signal_state& g = s->signals[std::size_t(s->mapped_signals[k])];
            copySamplesInt16(record + g.buf_offset, w, g.dig_min, g.dig_max, shift[k], g.smp_per_record,
                             out + r * outRecordBytes + outOffset[k]);
        }
    };
    const bool read = walkRecords(*s, firstRecord, count, walk);
    return read ? count : -1;
}
