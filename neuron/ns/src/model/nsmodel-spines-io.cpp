// The spines file: a text table of one line per spine and one column per
// spine attribute, read by the names of its header; the fixed-width text form
// that reads back and the CSV form for spreadsheets, optionally with the mean
// image intensity around every spine per channel.
#define NS_MODULE "ns/src/model/nsmodel-spines-io"
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/model/nsspines-classifier.h"
#include "neuron/ns/src/std/nsfile.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsutil.h"

namespace {

// INTEGER and REAL words share one parser in readColumn and may be "N/A"; TYPE and AUTO words are
// matched as text in their own cases there.
enum Kind { INTEGER, REAL, TYPE, AUTO };

// The reader's record of one line: one member per column.
struct NsSpinesLine {
    // The numbers are held as 64-bit integers and doubles, wider than many fields of NsSpine, so
    // that IDs and section numbers can be range-checked before fillSpine narrows them.
    nsint64 id, section_number, branch_order, swc_node_id;
    nsdouble section_length, rayburst_volume, voxel_volume, layers_volume, non_attach_sa, attach_sa, layers_sa;
    nsdouble x, y, z, head_diameter, neck_diameter, min_dts, max_dts, xyplane_angle, swc_node_offset;
    nsdouble attach_x, attach_y, attach_z, soma_distance;
    nsdouble head_center[3], neck_center[3];
    nsint64 type, is_auto;
    // Set when the neck diameter was given as a number. It becomes the spine's has_neck, which
    // decides whether the writer prints the diameter or "N/A".
    bool has_neck_number;
    // One flag per coordinate. A centre counts as present on the spine only if all three of its
    // coordinates were numbers.
    bool head_known[3], neck_known[3];
};

// Ties a header word to its bit in a column mask. A row's index in the table is the third key: the
// reader and the writer both pick the spine's field by it.
struct Column {
    const nschar* name;
    nsuint32 flag;
    Kind kind;
    nsdouble na;  // what "N/A" reads as
};

// The order is fixed by code elsewhere: the switches in readColumn and valueText use these indices
// as bare numbers, and the writer widens row 17 as the type. A row moved or inserted here must be
// moved there too. The flags need distinct bits, since a bit seen twice is taken as a repeated
// column. The "N/A" values are ones the writer turns back into "N/A" where it has such a case,
// such as section number -1 or angle 1000.
const Column columns[NS_SPINES_NUM_COLUMNS] = {
    {"ID", NS_SPINES_COLUMN_ID, INTEGER, 0},
    {"SECTION-NUMBER", NS_SPINES_COLUMN_SECTION_NUMBER, INTEGER, -1},
    {"SECTION-LENGTH", NS_SPINES_COLUMN_SECTION_LENGTH, REAL, 0},
    {"BRANCH-ORDER", NS_SPINES_COLUMN_BRANCH_ORDER, INTEGER, 0},
    {"RAYBURST-VOLUME", NS_SPINES_COLUMN_RAYBURST_VOLUME, REAL, 0},
    {"VOXEL-VOLUME", NS_SPINES_COLUMN_VOXEL_VOLUME, REAL, 0},
    {"LAYERS-VOLUME", NS_SPINES_COLUMN_LAYERS_VOLUME, REAL, 0},
    {"NON-ATTACH-SA", NS_SPINES_COLUMN_NON_ATTACH_SA, REAL, 0},
    {"ATTACH-SA", NS_SPINES_COLUMN_ATTACH_SA, REAL, 0},
    {"LAYERS-SA", NS_SPINES_COLUMN_LAYERS_SA, REAL, 0},
    {"X", NS_SPINES_COLUMN_X, REAL, 0},
    {"Y", NS_SPINES_COLUMN_Y, REAL, 0},
    {"Z", NS_SPINES_COLUMN_Z, REAL, 0},
    {"HEAD-DIAMETER", NS_SPINES_COLUMN_HEAD_DIAMETER, REAL, -1},
    {"NECK-DIAMETER", NS_SPINES_COLUMN_NECK_DIAMETER, REAL, -1},
    {"MIN-DTS", NS_SPINES_COLUMN_MIN_DTS, REAL, -1},
    {"MAX-DTS", NS_SPINES_COLUMN_MAX_DTS, REAL, -1},
    {"TYPE", NS_SPINES_COLUMN_TYPE, TYPE, 0},
    {"AUTO", NS_SPINES_COLUMN_AUTO, AUTO, 0},
    {"XYPLANE-ANGLE", NS_SPINES_COLUMN_XYPLANE_ANGLE, REAL, 1000},
    {"SWC-NODE-ID", NS_SPINES_COLUMN_SWC_NODE_ID, INTEGER, -1},
    {"SWC-NODE-OFFSET", NS_SPINES_COLUMN_SWC_NODE_OFFSET, REAL, -1},
    {"ATTACH-X", NS_SPINES_COLUMN_ATTACH_X, REAL, 0},
    {"ATTACH-Y", NS_SPINES_COLUMN_ATTACH_Y, REAL, 0},
    {"ATTACH-Z", NS_SPINES_COLUMN_ATTACH_Z, REAL, 0},
    {"SOMA-DISTANCE", NS_SPINES_COLUMN_SOMA_DISTANCE, REAL, 0},
    {"HEAD-CENTER-X", NS_SPINES_COLUMN_HEAD_CENTER_X, REAL, -1},
    {"HEAD-CENTER-Y", NS_SPINES_COLUMN_HEAD_CENTER_Y, REAL, -1},
    {"HEAD-CENTER-Z", NS_SPINES_COLUMN_HEAD_CENTER_Z, REAL, -1},
    {"NECK-CENTER-X", NS_SPINES_COLUMN_NECK_CENTER_X, REAL, -1},
    {"NECK-CENTER-Y", NS_SPINES_COLUMN_NECK_CENTER_Y, REAL, -1},
    {"NECK-CENTER-Z", NS_SPINES_COLUMN_NECK_CENTER_Z, REAL, -1},
};

// Reader state: one read at a time.
nschar unknownTypes[512];
nschar readProblem[256];  // why the last read stopped, when the line alone does not say
// Slots for class values that no class has stay empty strings, and readType skips them.
std::vector<std::string> classNames;  // by class value - 1
// Tells an unbuilt list from a classifier without usable classes, so the list is built at most
// once per read.
bool classNamesBuilt = false;
// 16 between calls. The CSV writer sets it to 0 for the length of its call, and
// ns_model_write_spines takes its width from here and not from a parameter, so two writes must not
// overlap.
nsint fieldWidth = 16;

bool isBlank(nschar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Collects type words that matched no class, separated by ", ", for ns_spines_unknown_types.
void noteUnknownType(const nschar* word)
{
    nschar name[64];
    nssize n = 0;
    // At most 63 characters are taken, which leaves room for the closing zero in the 64-byte name.
    while (word[n] && !isBlank(word[n]) && n < 63) {
        name[n] = word[n];
        ++n;
    }
    name[n] = 0;
    if (n == 0 || std::strstr(unknownTypes, name))
        return;
    const nssize used = std::strlen(unknownTypes);
    const nssize sep = used ? 2 : 0;
    // With at most 510 characters and the closing zero, the list stays inside its 512 bytes. A
    // name that does not fit is left out whole, while a shorter one may still be added later.
    if (used + sep + n > 510)
        return;
    if (sep)
        std::strcat(unknownTypes, ", ");
    std::strcat(unknownTypes, name);
}

// Turns a type word into its number: a class value if a classifier is current, else one of the
// built-in spine types. A word that matches nothing is noted and gives 0, so an unknown type does
// not stop the read.
nsint64 readType(const nschar* word)
{
    const NsSpinesClassifier* sc = ns_spines_classifier_get_current();
    if (sc) {
        if (!classNamesBuilt) {
            classNames.clear();
            for (nsspinesclass c = ns_spines_classifier_classes_begin(sc); c != ns_spines_classifier_classes_end(sc);
                 c = ns_list_iter_next(c)) {
                const nsint32 v = ns_spines_class_value(c);
                // Values below 1 have no slot, as the list is indexed by value - 1. The list grows
                // to the largest value met, so classes may come in any order: value 3 first makes
                // three slots and fills the last.
                if (v >= 1) {
                    if (classNames.size() < nssize(v))
                        classNames.resize(nssize(v));
                    classNames[nssize(v) - 1] = ns_spines_class_name(c);
                }
            }
            classNamesBuilt = true;
        }
        // The word only has to begin with the class name, and the lowest class value that fits
        // wins. The test for an empty name matters: comparing zero characters succeeds for any
        // word, so a gap between class values would otherwise claim it.
        for (nssize i = 0; i < classNames.size(); ++i)
            if (!classNames[i].empty() && std::strncmp(word, classNames[i].c_str(), classNames[i].size()) == 0)
                return nsint64(i + 1);
    } else
        for (nsint t = 0; t < NS_SPINE_NUM_TYPES; ++t) {
            const nschar* name = ns_spine_type_to_string(t);
            if (std::strncmp(word, name, std::strlen(name)) == 0)
                return t;
        }
    noteUnknownType(word);
    return 0;
}

// Reads the word of one column into the line record.
nserror readColumn(nssize row, const std::string& word, NsSpinesLine* line)
{
    const Column& c = columns[row];
    const bool na = word.size() >= 3 && ns_ascii_strnieq(word.c_str(), "N/A", 3);
    nsint64 integer = 0;
    nsdouble real = 0;
    // Both kinds are parsed ahead of the switch, so that its cases only store the result. TYPE and
    // AUTO words pass by untouched.
    if (c.kind == INTEGER || c.kind == REAL) {
        if (na)
            integer = nsint64(c.na), real = c.na;
        else if (c.kind == INTEGER) {
            // strtoll, not sscanf: a number beyond 64 bits reads as the largest
            // one of its sign, which the ID's range check refuses.
            nschar* end = nullptr;
            const long long v = std::strtoll(word.c_str(), &end, 10);
            // No digits were found. This also catches a line with fewer words than the header,
            // whose missing columns arrive as empty words. Text after the leading digits is
            // ignored: "12.5" in an integer column reads as 12.
            if (end == word.c_str())
                return ns_error_inval();
            integer = v;
        } else if (std::sscanf(word.c_str(), "%lf", &real) != 1)
            return ns_error_inval();
    }
    // The case numbers are indices into the columns table.
    switch (row) {
    case 0: line->id = integer; break;
    case 1: line->section_number = integer; break;
    case 2: line->section_length = real; break;
    case 3: line->branch_order = integer; break;
    case 4: line->rayburst_volume = real; break;
    case 5: line->voxel_volume = real; break;
    case 6: line->layers_volume = real; break;
    case 7: line->non_attach_sa = real; break;
    case 8: line->attach_sa = real; break;
    case 9: line->layers_sa = real; break;
    case 10: line->x = real; break;
    case 11: line->y = real; break;
    case 12: line->z = real; break;
    case 13: line->head_diameter = real; break;
    case 14:
        line->neck_diameter = real;
        line->has_neck_number = !na;
        break;
    case 15: line->min_dts = real; break;
    case 16: line->max_dts = real; break;
    case 17: line->type = readType(word.c_str()); break;
    case 18:
        // Unlike the type, a word that is neither "no" nor "yes" at its start is an error, and so
        // is "N/A".
        if (std::strncmp(word.c_str(), "no", 2) == 0)
            line->is_auto = 0;
        else if (std::strncmp(word.c_str(), "yes", 3) == 0)
            line->is_auto = 1;
        else
            return ns_error_inval();
        break;
    case 19: line->xyplane_angle = real; break;
    case 20: line->swc_node_id = integer; break;
    case 21: line->swc_node_offset = real; break;
    case 22: line->attach_x = real; break;
    case 23: line->attach_y = real; break;
    case 24: line->attach_z = real; break;
    case 25: line->soma_distance = real; break;
    case 26: case 27: case 28:
        line->head_center[row - 26] = real;
        line->head_known[row - 26] = !na;
        break;
    // Rows 29 to 31, the three neck centre coordinates.
    default:
        line->neck_center[row - 29] = real;
        line->neck_known[row - 29] = !na;
        break;
    }
    return NS_NO_ERROR;
}

void verifyText(const nschar* expression, int line) { ns_verify_failed_at(NS_MODULE, expression, line); }

// Copies a parsed line into a newly added spine. The caller has already refused IDs and section
// numbers that would overflow in the sums here; mask holds the columns named by the header.
void fillSpine(NsSpines* s, NsSpine* spine, const NsSpinesLine& line, nsuint32 mask)
{
    // The offset keeps the IDs of a second file apart from those already in the model: with an
    // offset of 1000000, ID 5 in the file becomes 1000005.
    spine->id = nsint32(s->id_offset + line.id);
    spine->center = NsPoint3f{nsfloat(line.x), nsfloat(line.y), nsfloat(line.z)};
    spine->voxel_volume = line.voxel_volume;
    spine->non_attach_sa = line.non_attach_sa;
    spine->attach_sa = line.attach_sa;
    spine->rayburst_volume = line.rayburst_volume;
    spine->layers_volume = line.layers_volume;
    spine->layers_sa = line.layers_sa;
    spine->min_dts = nsfloat(line.min_dts);
    spine->max_dts = nsfloat(line.max_dts);
    if (line.type < 0)
        verifyText("0 <= line.type", 412);
    spine->type = nsint32(line.type);
    spine->is_auto = nsint32(line.is_auto);
    // Stored one higher so that 0 can mean no section: "N/A" reads as -1 and gives 0, and section
    // number 7 gives 8. valueText takes the one off again.
    const nsint64 section = line.section_number + 1;
    if (section < 0)
        verifyText("0 <= line.section_number", 418);
    spine->section = nsuint64(section);
    spine->section_length = nsfloat(line.section_length);
    // The spine's field is unsigned, so a negative order would turn into a huge number. "N/A"
    // reads as 0, which valueText writes as "N/A" again.
    if (line.branch_order < 0)
        verifyText("0 <= line.branch_order", 422);
    spine->branch_order = nsuint64(line.branch_order);
    // The file has no column for the bounds, so a box with sides of 0.3 is made up from the
    // centre. Its corner is given at low x but high y and z: a centre of (1, 2, 3) passes (0.85,
    // 2.15, 3.15).
    const nsfloat h = 0.15f;
    ns_aabbox3d(&spine->bounds, spine->center.x - h, spine->center.y + h, spine->center.z + h, 2 * h, 2 * h, 2 * h);
    // The line record starts at zero, so a column missing from the header would look like a
    // measured 0. For the two diameters and the angle the mask tells these apart, and a missing
    // column gets the same value as "N/A".
    spine->head_diameter = mask & NS_SPINES_COLUMN_HEAD_DIAMETER ? line.head_diameter : -1.0;
    spine->neck_diameter = mask & NS_SPINES_COLUMN_NECK_DIAMETER ? line.neck_diameter : -1.0;
    spine->xyplane_angle = mask & NS_SPINES_COLUMN_XYPLANE_ANGLE ? line.xyplane_angle : 1000.0;
    spine->has_neck = line.has_neck_number;
    spine->swc_node_id = line.swc_node_id;
    spine->swc_node_offset = nsfloat(line.swc_node_offset);
    spine->attach = NsPoint3f{nsfloat(line.attach_x), nsfloat(line.attach_y), nsfloat(line.attach_z)};
    spine->soma_distance = nsfloat(line.soma_distance);
    spine->head_center = NsPoint3f{nsfloat(line.head_center[0]), nsfloat(line.head_center[1]), nsfloat(line.head_center[2])};
    spine->has_head_center = line.head_known[0] && line.head_known[1] && line.head_known[2];
    spine->neck_center = NsPoint3f{nsfloat(line.neck_center[0]), nsfloat(line.neck_center[1]), nsfloat(line.neck_center[2])};
    spine->has_neck_center = line.neck_known[0] && line.neck_known[1] && line.neck_known[2];
    spine->analyzed = 1;
}

// ---- Writing ----

// A field right-aligned in the width; a value that fills the width still gets
// one blank before it, so that every line reads back word by word.
void field(std::string& out, const std::string& text, nsint width, const nschar* separator)
{
    // Width 0 is the CSV case, with no padding at all. At width 16 a text of 15 characters, the
    // length of the longest column names, gets one blank.
    if (width > 0) {
        if (nsint(text.size()) < width)
            out.append(nssize(width) - text.size(), ' ');
        else
            out += ' ';
    }
    out += text;
    out += separator;
}

std::string real(nsdouble v)
{
    // The largest double has 309 digits before the point; with sign, point and six decimals that
    // is 317 characters, so no value is cut off.
    nschar b[400];
    std::snprintf(b, sizeof b, "%.*f", 6, v);
    return b;
}

std::string integer(long long v)
{
    nschar b[32];
    std::snprintf(b, sizeof b, "%lld", v);
    return b;
}

std::string unsignedText(unsigned long long v)
{
    nschar b[32];
    std::snprintf(b, sizeof b, "%llu", v);
    return b;
}

// The inverse of readColumn and fillSpine for one column, using the same row numbers. sc may be
// null, in which case the built-in type names are used; otherwise its lookup must have been built
// by the caller.
std::string valueText(nssize row, const NsSpine* s, const NsSpinesClassifier* sc)
{
    static const std::string na = "N/A";
    switch (row) {
    case 0: return integer(s->id);
    // The section is kept one higher than its number, so 8 is written as 7, and reading 7 gives 8
    // again.
    case 1: return s->section == 0 ? na : unsignedText(s->section - 1);
    case 2: return real(s->section_length);
    case 3: return s->branch_order == 0 ? na : unsignedText(s->branch_order);
    case 4: return real(s->rayburst_volume);
    case 5: return real(s->voxel_volume);
    case 6: return real(s->layers_volume);
    case 7: return real(s->non_attach_sa);
    case 8: return real(s->attach_sa);
    case 9: return real(s->layers_sa);
    case 10: return real(s->center.x);
    case 11: return real(s->center.y);
    case 12: return real(s->center.z);
    case 13: return real(s->head_diameter);
    case 14: return s->has_neck ? real(s->neck_diameter) : na;
    // "N/A" reads back as -1, which is below zero and so is written as "N/A" the next time too.
    case 15: return s->min_dts >= 0 ? real(s->min_dts) : na;
    case 16: return s->max_dts >= 0 ? real(s->max_dts) : na;
    case 17: return sc ? ns_spines_classifier_class_name_of(sc, s->type) : ns_spine_type_to_string(s->type);
    case 18: return s->is_auto ? "yes" : "no";
    case 19: return std::fabs(s->xyplane_angle) > 90 ? na : real(s->xyplane_angle);
    case 20: return integer(s->swc_node_id);
    case 21: return real(s->swc_node_offset);
    case 22: return real(s->attach.x);
    case 23: return real(s->attach.y);
    case 24: return real(s->attach.z);
    case 25: return real(s->soma_distance);
    case 26: return s->has_head_center ? real(s->head_center.x) : na;
    case 27: return s->has_head_center ? real(s->head_center.y) : na;
    case 28: return s->has_head_center ? real(s->head_center.z) : na;
    case 29: return s->has_neck_center ? real(s->neck_center.x) : na;
    case 30: return s->has_neck_center ? real(s->neck_center.y) : na;
    default: return s->has_neck_center ? real(s->neck_center.z) : na;
    }
}

} // namespace

// A row past the end gives an empty name, and ns_spines_column_flag gives 0 for it, so neither
// reads beyond the table.
const nschar* ns_spines_column_name(nssize row) { return row < NS_SPINES_NUM_COLUMNS ? columns[row].name : ""; }
nsuint32 ns_spines_column_flag(nssize row) { return row < NS_SPINES_NUM_COLUMNS ? columns[row].flag : 0; }
// Points at the reader's own buffer, whose text changes with the next read; copy it to keep it.
const nschar* ns_spines_unknown_types() { return unknownTypes; }
// Empty when the error code and the line number have to speak for themselves, as with an unknown
// header word or a word that is not a number.
const nschar* ns_spines_read_problem() { return readProblem; }

namespace {

// What the spines of one file may take: a spine record is some 700 bytes
// however short its line, so a file of two-byte lines would ask some 350 times
// its size. The records may take 32 times the file's size (the shortest line
// the writer writes, an ID and one value in fields of 16, is 33 bytes) and one
// megabyte more, so that short hand-written files read whatever their lines.
constexpr nsint64 kIdMin = std::numeric_limits<nsint32>::min(), kIdMax = std::numeric_limits<nsint32>::max();
constexpr nsint kErrorOverflow = 64;  // "Value too large to be stored in data type."
constexpr nsuint64 kSpineBytes = sizeof(NsSpine) + 4 * sizeof(void*);  // the record and its list node
// A file of 10,000 bytes may take 1,048,576 + 320,000 bytes of records, which at some 700 bytes
// each is about 1,950 spines.
nsuint64 spinesAllowed(nsuint64 fileBytes) { return ((nsuint64(1) << 20) + 32 * fileBytes) / kSpineBytes; }

} // namespace

// Adds the spines of a file to those already in the model. The first line that is not blank is the
// header and fixes which column each later word belongs to. An error stops the loop at its line,
// but spines added from earlier lines stay in the model. If line_num is given, it holds the number
// of the last line read, counted from 1 with blank lines included.
nserror ns_model_read_spines(NsModel* model, const nschar* file_name, nssize* line_num)
{
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL, NS_MODULE "::__FUNCTION__( model=\"%s\", name=\"%s\", line_num=%p )",
                 ns_string_get(&model->name) ? ns_string_get(&model->name) : "", file_name,
                 static_cast<void*>(line_num));
    NsSpines* s = model->spines;
    NsFile file;
    ns_file_construct(&file);
    nserror error = ns_file_open(&file, file_name, NS_FILE_MODE_READ);
    if (ns_is_error(error)) {
        ns_file_destruct(&file);
        return error;
    }
    unknownTypes[0] = 0;
    readProblem[0] = 0;
    // Dropped before the read so that readType takes its names from the classifier that is current
    // now.
    classNames.clear();
    classNamesBuilt = false;
    ns_spines_set_random_colors_enabled(NS_FALSE);
    nsuint64 fileBytes = 0;
    ns_file_length(&file, &fileBytes);
    const nsuint64 allowed = spinesAllowed(fileBytes);
    nsuint64 spinesRead = 0;
    // Must be asked before the loop adds spines: the answer decides both the ID offset and whether
    // next_id is set at the end.
    const bool wasEmpty = ns_list_is_empty(&s->list);
    if (!wasEmpty) {
        // Tested before the addition, so that the offset itself stays within 32 bits: the largest
        // one that may still grow is 2147483647 - 1000000 = 2146483647.
        if (s->id_offset > kIdMax - 1000000) {
            std::snprintf(readProblem, sizeof readProblem, "The spines already there leave no room for the IDs of another file.");
            ns_file_destruct(&file);
            return ns_error_make(kErrorOverflow, NS_ERROR_LEVEL_RECOVERABLE);
        }
        s->id_offset += 1000000;
    }
    nssize lines = 0;
    if (line_num)
        *line_num = 0;
    bool haveLargest = false;
    nsint64 largest = 0;
    std::vector<nssize> order;  // the header's rows
    nsuint32 mask = 0;
    bool haveHeader = false;
    nschar buffer[1024];
    for (nsboolean eof = NS_FALSE; !eof;) {
        if (ns_is_error(error = ns_file_readline(&file, buffer, sizeof buffer, &eof)))
            break;
        // The end of a file whose last line closes with a newline; it is not counted as a line. A
        // last line without a newline arrives with eof set but with text, so it is still handled
        // before the loop ends.
        if (eof && !buffer[0])
            break;
        ++lines;
        if (line_num)
            *line_num = lines;
        const nschar* p = buffer;
        while (*p && isBlank(*p))
            ++p;
        if (!*p)
            continue;
        std::vector<std::string> words;
        for (const nschar* q = p; *q;) {
            while (*q && isBlank(*q))
                ++q;
            const nschar* start = q;
            while (*q && !isBlank(*q))
                ++q;
            if (q > start)
                words.emplace_back(start, q);
        }
        if (!haveHeader) {
            for (const std::string& w : words) {
                nssize row = NS_SPINES_NUM_COLUMNS;
                for (nssize r = 0; r < NS_SPINES_NUM_COLUMNS; ++r)
                    if (w == columns[r].name)
                        row = r;
                // The mask doubles as the record of columns already seen, so a repeated name is
                // refused just like an unknown one.
                if (row == NS_SPINES_NUM_COLUMNS || (mask & columns[row].flag)) {
                    error = ns_error_inval();
                    break;
                }
                mask |= columns[row].flag;
                order.push_back(row);
            }
            if (ns_is_error(error))
                break;
            haveHeader = true;
            continue;
        }
        // A fresh zeroed record for each line, so that nothing carries over from the spine before.
        NsSpinesLine line{};
        // Words are matched to the header by position. A line that is too short passes empty
        // words, which fail for numbers and for AUTO but give type 0; words beyond the header's
        // columns are ignored.
        for (nssize i = 0; i < order.size() && !ns_is_error(error); ++i)
            error = readColumn(order[i], i < words.size() ? words[i] : std::string(), &line);
        if (ns_is_error(error))
            break;
        // A spine's ID is 32-bit, and the next ID (one above the largest) must be one too.
        if (line.id < nsint64(kIdMin) - s->id_offset || line.id > nsint64(kIdMax) - 1 - s->id_offset) {
            // The limits are given in the file's own numbers. With an offset of 1000000 they are
            // -2148483648 to 2146483646, so that the stored ID and the one after it both fit in 32
            // bits.
            std::snprintf(readProblem, sizeof readProblem,
                          "The spine ID %lld lies outside the IDs a spine can have (%lld to %lld in this file).",
                          static_cast<long long>(line.id), static_cast<long long>(kIdMin) - s->id_offset,
                          static_cast<long long>(kIdMax) - 1 - s->id_offset);
            error = ns_error_make(kErrorOverflow, NS_ERROR_LEVEL_RECOVERABLE);
            break;
        }
        // A section is kept as the section number plus one (0 for none): the
        // largest 64-bit number has no section.
        if (line.section_number == std::numeric_limits<nsint64>::max()) {
            std::snprintf(readProblem, sizeof readProblem,
                          "The section number %lld lies outside the section numbers a spine can have (up to %lld).",
                          static_cast<long long>(line.section_number),
                          static_cast<long long>(std::numeric_limits<nsint64>::max() - 1));
            error = ns_error_make(kErrorOverflow, NS_ERROR_LEVEL_RECOVERABLE);
            break;
        }
        // Checked before the spine is added, so the limit holds for memory actually taken.
        if (spinesRead == allowed) {
            std::snprintf(readProblem, sizeof readProblem,
                          "The file lists more spines than a file of %llu bytes can describe; reading stopped after "
                          "%llu spines.",
                          static_cast<unsigned long long>(fileBytes), static_cast<unsigned long long>(spinesRead));
            error = ns_error_nomem();
            break;
        }
        ++spinesRead;
        nsspine it;
        if (ns_is_error(error = ns_model_spines_add(model, &it, NS_FALSE)))
            break;
        fillSpine(s, ns_spine(it), line, mask);
        // The first ID is taken as it is. Starting from 0 instead would give a wrong largest ID
        // for a file with only negative ones.
        if (!haveLargest || line.id > largest)
            largest = line.id;
        haveLargest = true;
    }
    // Also runs after a read that stopped early, as its spines are in the model. The ID range
    // check has made sure that largest + 1 fits.
    if (wasEmpty && haveLargest)
        s->next_id = nsint32(largest + 1);
    ns_spines_set_random_colors_enabled(NS_TRUE);
    classNames.clear();
    classNamesBuilt = false;
    ns_file_destruct(&file);
    // Called once after the whole file, and not when the read stopped on an error.
    if (!ns_is_error(error))
        ns_spines_make_random_colors();
    return error;
}

// Builds the whole table in memory and touches the disk only at the end, so a cancelled save or a
// failed lookup leaves the file as it was. The field width comes from fieldWidth, which the text
// and CSV functions set before calling.
nserror ns_model_write_spines(NsModel* model, const nschar* file_name, nsuint32 mask, const NsSpinesWriteHost* host,
                              nsfloat radius, nsboolean csv)
{
    // Intensity columns need a positive radius and both callbacks; if one is missing, the table is
    // written without them.
    const bool intensities = radius > 0 && host && host->num_channels && host->sphere_mean;
    NsSpinesClassifier* sc = ns_spines_classifier_get_current();
    nsint typeWidth = fieldWidth;
    if (sc) {
        nserror error = ns_spines_classifier_build_lookup(sc);
        if (ns_is_error(error))
            return error;
        // A class name may be longer than 15 characters, so its column grows to keep a blank
        // before it: a longest name of 20 gives a width of 21.
        if (fieldWidth > 0)
            typeWidth = std::max<nsint>(16, nsint(ns_spines_classifier_max_class_name_length(sc)) + 1);
    }
    // Once the lookup is built, each way out has to pass through here. valueText needs the lookup,
    // so it is dropped only after the last row is made.
    auto dropLookup = [&] {
        if (sc)
            ns_spines_classifier_drop_lookup(sc);
    };
    // Looked for only if one of the two areas is being written, and reported once however many
    // spines are affected. Without a confirm callback the message is printed and the save goes on.
    if (mask & (NS_SPINES_COLUMN_NON_ATTACH_SA | NS_SPINES_COLUMN_ATTACH_SA))
        for (nsspine it = ns_model_spines_begin(model); it != ns_model_spines_end(model); it = ns_spine_next(it))
            if (ns_spine(it)->attach_sa > ns_spine(it)->non_attach_sa) {
                const nschar* message = "One or more spines has a surface area that\nis less than its attachment "
                                        "area.\n\nWould you like to save this file?";
                ns_println("%s", message);
                // An answer of 0 cancels the save. That is the user's choice and not a failure, so
                // it returns no error.
                if (host && host->confirm && host->confirm(message, host->user_data) == 0) {
                    dropLookup();
                    return NS_NO_ERROR;
                }
                break;
            }
    // field puts the separator after a value, so the last chosen column must go without. With ID,
    // X and TYPE chosen, last is 17 and the header reads "ID,X,TYPE".
    nssize last = NS_SPINES_NUM_COLUMNS;
    for (nssize r = 0; r < NS_SPINES_NUM_COLUMNS; ++r)
        if (mask & columns[r].flag)
            last = r;
    const nschar* separator = csv ? "," : "";
    auto sep = [&](nssize r) { return r == last ? "" : separator; };
    const nsint channels = intensities ? host->num_channels(host->user_data) : 0;

    std::string text;
    for (nssize r = 0; r < NS_SPINES_NUM_COLUMNS; ++r)
        if (mask & columns[r].flag)
            field(text, columns[r].name, r == 17 ? typeWidth : fieldWidth, sep(r));
    // These columns bring their separator in front, because the last table column ended without
    // one. Channels are numbered from 1 in the header, while sphere_mean receives them from 0.
    for (nsint c = 0; c < channels; ++c) {
        nschar b[128];
        std::snprintf(b, sizeof b, "%sintensity(r[%.2fum] ch[%d]", separator, double(radius), c + 1);
        text += b;
    }
    text += "\n";
    for (nsspine it = ns_model_spines_begin(model); it != ns_model_spines_end(model); it = ns_spine_next(it)) {
        const NsSpine* s = ns_spine(it);
        for (nssize r = 0; r < NS_SPINES_NUM_COLUMNS; ++r)
            if (mask & columns[r].flag)
                field(text, valueText(r, s, sc), r == 17 ? typeWidth : fieldWidth, sep(r));
        for (nsint c = 0; c < channels; ++c) {
            nschar b[400];
            std::snprintf(b, sizeof b, "%s%f", separator, host->sphere_mean(host->user_data, c, &s->center, radius));
            text += b;
        }
        text += "\n";
    }
    dropLookup();
    // Written aside and renamed into place, so that a failed write never
    // leaves the user's file half-written.
    NsFileReplace replace;
    nserror error = ns_file_replace_begin(&replace, file_name);
    if (ns_is_error(error))
        return error;
    nssize written = 0;
    // After a successful begin, the replacement is either abandoned, as here, or committed below.
    if (ns_is_error(error = ns_file_write(&replace.file, text.data(), 1, text.size(), &written))) {
        ns_file_replace_abandon(&replace);
        return error;
    }
    return ns_file_replace_commit(&replace, file_name);
}

// Writes the form that ns_model_read_spines accepts. The radius of 0 keeps the intensity columns
// out, since their headings are not in the columns table and the reader would refuse the file.
nserror ns_model_write_spines_text(NsModel* model, const nschar* file_name, nsuint32 columns_mask,
                                   const NsSpinesWriteHost* host)
{
    fieldWidth = 16;
    return ns_model_write_spines(model, file_name, columns_mask, host, 0.0f, NS_FALSE);
}

// With width 0 the values are parted by commas alone. The reader splits at blanks only, so a
// header such as "ID,X" is one unknown word to it.
nserror ns_model_write_spines_csv(NsModel* model, const nschar* file_name, nsuint32 columns_mask,
                                  const NsSpinesWriteHost* host, nsfloat radius)
{
    fieldWidth = 0;
    nserror error = ns_model_write_spines(model, file_name, columns_mask, host, radius, NS_TRUE);
    // Put back on success and failure alike, so that a later direct call of ns_model_write_spines
    // is padded again.
    fieldWidth = 16;
    return error;
}
