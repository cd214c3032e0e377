#pragma once
// The EDF layer: reading European Data Format files (EDF, EDF+) and the 24-bit
// BioSemi variant (BDF, BDF+), read only. Procedural: a process-wide table of
// 64 open files, addressed by handle (the slot index); every function answers
// a code (negative on failure) and never throws.
//
// Opening checks the whole header strictly (every byte printable, every number
// field's syntax and range, the EDF+ patient and recording layouts, a file size
// that matches the header exactly); for EDF+ and BDF+ it then reads every data
// record once, checks the records' time-keeping and collects the annotations.
// Discontinuous files (EDF+D, BDF+D) are refused.
//
// Times are signed 64-bit counts of 100 ns ("ticks", 10,000,000 a second).
// Samples are handed out as digital values with both ranges; the physical value
// of a digital d is phys_min + (d - dig_min) * (phys_max - phys_min) / (dig_max - dig_min).
#include <cstdint>

inline constexpr int EDFLIB_MAXFILES = 64;
inline constexpr int EDFLIB_MAXSIGNALS = 640;
inline constexpr std::int64_t EDFLIB_TIME_DIMENSION = 10000000;
inline constexpr int EDFLIB_MAX_ANNOTATION_LEN = 512;

// Error codes of edf_open_read (in edf_hdr_struct::filetype after a failure).
inline constexpr int EDFLIB_MALLOC_ERROR = -1;
inline constexpr int EDFLIB_NO_SUCH_FILE_OR_DIRECTORY = -2;
inline constexpr int EDFLIB_FILE_CONTAINS_FORMAT_ERRORS = -3;
inline constexpr int EDFLIB_MAXFILES_REACHED = -4;
inline constexpr int EDFLIB_FILE_READ_ERROR = -5;
inline constexpr int EDFLIB_FILE_ALREADY_OPENED = -6;
inline constexpr int EDFLIB_FILE_DISCONTINUOUS = -10;
// The header is sound but names more signals than EDFLIB_MAXSIGNALS.
inline constexpr int EDFLIB_TOO_MANY_SIGNALS = -11;

// File types of edf_hdr_struct::filetype after a successful open.
inline constexpr int EDFLIB_FILETYPE_EDF = 0;
inline constexpr int EDFLIB_FILETYPE_EDFPLUS = 1;
inline constexpr int EDFLIB_FILETYPE_BDF = 2;
inline constexpr int EDFLIB_FILETYPE_BDFPLUS = 3;

// One data signal as the caller sees it. Texts are NUL-terminated and verbatim
// (trailing spaces kept).
struct edf_param_struct {
    char label[17];
    std::int64_t smp_in_file;  // samples per data record x data records
    double phys_max;
    double phys_min;
    int dig_max;
    int dig_min;
    int smp_in_datarecord;
    char physdimension[9];
    char prefilter[81];
    char transducer[81];
};

// The header record edf_open_read fills; the caller owns it.
struct edf_hdr_struct {
    int handle;    // 0 ... 63; -1 after a failed open
    int filetype;  // EDFLIB_FILETYPE_*; after a failed open the error code
    int edfsignals;  // data signals (annotation signals left out)
    std::int64_t file_duration;  // ticks
    int startdate_day, startdate_month, startdate_year;
    std::int64_t starttime_subsecond;  // ticks, EDF+/BDF+ only
    int starttime_second, starttime_minute, starttime_hour;
    char patient[81];    // EDF/BDF: the patient field verbatim
    char recording[81];  // EDF/BDF: the recording field verbatim
    char patientcode[81];
    char sex[16];     // "Male", "Female" or empty
    char gender[16];  // the same text as sex
    char birthdate[16];  // "dd mmm yyyy" or empty
    int birthdate_day, birthdate_month, birthdate_year;
    char patient_name[81];
    char patient_additional[81];
    char admincode[81];
    char technician[81];
    char equipment[81];
    char recording_additional[81];
    std::int64_t datarecord_duration;  // ticks
    std::int64_t datarecords_in_file;
    std::int64_t annotations_in_file;
    edf_param_struct signalparam[EDFLIB_MAXSIGNALS];
};

// One annotation of an EDF+/BDF+ file.
struct edf_annotation_struct {
    std::int64_t onset;     // ticks from the start of the first data record
    std::int64_t duration;  // ticks; -10,000,000 when the annotation gives none
    char duration_str[20];  // as written, empty when none
    char annotation[EDFLIB_MAX_ANNOTATION_LEN + 1];
};

// Opens a file for reading and fills hdr. 0, or -1 with hdr->handle -1 and the
// error code in hdr->filetype. Every failure leaves nothing behind.
int edf_open_read(const char* path, edf_hdr_struct* hdr);
// Checks the header of the file at path as edf_open_read does, without taking
// a slot or reading the data records: 0 with the number of data signals
// (annotation signals left out) in dataSignals, or edf_open_read's error code.
int edf_check_file_header(const char* path, int* dataSignals);
// Closes a handle: 0, or -1 for a handle that is not open.
int edf_close(int handle);
// Annotation n of an open file into annot: 0, or -1 for a bad handle or index.
int edf_get_annotations(int handle, int n, edf_annotation_struct* annot);
// Sets the sample position of data signal edfsignal (clamped to 0 ... samples in
// the file) and answers it; -1 for a bad handle or signal.
std::int64_t edf_seek_samples(int handle, int edfsignal, std::int64_t offset);
// The sample position of data signal edfsignal; -1 for a bad handle or signal.
std::int64_t edf_tell_samples(int handle, int edfsignal);
// Reads up to n digital samples of data signal edfsignal from its position into
// buf, each clamped to the signal's digital range; answers the number read (0 at
// the end), -1 for bad arguments or a read failure (the position then stays).
// Reads of different signals of one file may run on different threads at once.
int edf_read_digital(int handle, int edfsignal, int n, int* buf);
// Reads the digital samples of every data signal in data records firstRecord
// ... firstRecord + count - 1 in one walk of the records: bufs[k] (one entry per
// data signal, null to leave signal k out) receives count times signal k's
// samples per record, each clamped to its digital range. Positions stay.
// Answers the number of records read (fewer at the end of the file, 0 past
// it), -1 for bad arguments or a read failure. May run on several threads at
// once, also beside edf_read_digital.
std::int64_t edf_read_records_digital(int handle, std::int64_t firstRecord, std::int64_t count, int* const* bufs);
// The same digital values as doubles.
std::int64_t edf_read_records_digital_double(int handle, std::int64_t firstRecord, std::int64_t count,
                                            double* const* bufs);
// Reads the digital samples of data records firstRecord ... firstRecord + count
// - 1 into the records of a file of 16-bit samples: data signal k's samples of
// record r, each clamped to its digital range and lowered by shift[k] (the
// caller makes the results fit 16 bits), go little-endian to out + r *
// outRecordBytes + outOffset[k] (a negative offset leaves signal k out); one
// entry per data signal in outOffset and shift. Positions stay. Answers as
// edf_read_records_digital; may run on several threads at once.
std::int64_t edf_read_records_int16(int handle, std::int64_t firstRecord, std::int64_t count, unsigned char* out,
                                    std::int64_t outRecordBytes, const std::int64_t* outOffset, const int* shift);
// The number of files open now.
int edf_open_file_count();

// ---- text helpers of the header check (NUL-terminated copies of a field) ----

// 0 when the text is an integer: optional sign, at least one digit, then only
// trailing spaces.
int edf_check_integer_text(const char* text);
// 0 when the text is a decimal number (optional sign, digits with at most one
// ".", optional exponent), then only trailing spaces.
int edf_check_number_text(const char* text);
// Leading spaces, an optional sign, the digits up to the first non-digit.
int edf_parse_int(const char* text);
// The value of a text edf_check_number_text accepts.
double edf_parse_double(const char* text);
// The record duration field in ticks (sign dropped; plain decimals cut to seven
// places; exponent notation through its value, rounded to a tick).
std::int64_t edf_duration_ticks(const char* text);
// A signed time text of an annotation ("+12.5") in ticks.
std::int64_t edf_tal_time_ticks(const char* text);
