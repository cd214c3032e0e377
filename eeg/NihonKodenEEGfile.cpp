/*
 * Opens a recording from its waveform file and sibling files, and serves single samples out of the
 * bytes held in memory. openFile() checks the signatures, reads the event log and electrode names,
 * then follows the addresses in the waveform file from control blocks to data blocks and builds
 * the channels. It checks that the samples of every data block lie inside the file before it sets
 * ready_. Reads then go from a channel's readDataAt() through sampleValue() and dataOffset() to
 * rasterOffset(), which use the block list, channel count and raster size that openFile() left
 * behind.
 */
#include "eeg/NihonKodenEEGfile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "eeg/eegFiles.h"

namespace {

// The order matters: signatureKind() gives kind 2 to the first entry and kind 1 to the others.
// Each text is exactly 16 characters, the length that is compared.
const char* const kSignatures[10] = {
    "EEG-1200A V01.00", "EEG-1100A V01.00", "EEG-1100B V01.00", "EEG-1100C V01.00", "QI-403A   V01.00",
    "QI-403A   V02.00", "EEG-2100  V01.00", "EEG-2100  V02.00", "DAE-2100D V01.30", "DAE-2100D V02.00",
};

// Little-endian numbers of a byte buffer, with the room they need checked.
bool has(const std::vector<std::uint8_t>& b, std::int64_t at, std::int64_t n)
{
    // Compares n with the room left rather than adding at + n, so large values read from a file
    // cannot overflow the sum.
    return at >= 0 && n >= 0 && at <= std::int64_t(b.size()) && n <= std::int64_t(b.size()) - at;
}
// Like u16() and s8() below, this does not check the range itself; the caller has to ask has()
// first.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::int64_t at)
{
    const std::uint8_t* p = b.data() + at;
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::int64_t at)
{
    return std::uint16_t(b[std::size_t(at)] | (b[std::size_t(at) + 1] << 8));
}
int s8(const std::vector<std::uint8_t>& b, std::int64_t at)
{
    // A byte of 128 or more comes out negative, e.g. 200 as -56, so a loop that uses it as a count
    // does not run.
    return std::int8_t(b[std::size_t(at)]);
}

} // namespace

int NihonKodenEEGfile::signatureKind(const std::uint8_t* p, std::size_t available)
{
    if (!p || available < 16)
        return 0;
    for (int i = 0; i < 10; ++i)
        if (std::memcmp(p, kSignatures[i], 16) == 0)
            return i == 0 ? 2 : 1;
    return 0;
}

std::vector<std::string> NihonKodenEEGfile::defaultLabels()
{
    static const char* const first[26] = {
        "EEG FP1", "EEG FP2", "EEG F3", "EEG F4", "EEG C3", "EEG C4", "EEG P3", "EEG P4", "EEG O1",
        "EEG O2",  "EEG F7",  "EEG F8", "EEG T3", "EEG T4", "EEG T5", "EEG T6", "EEG FZ", "EEG CZ",
        "EEG PZ",  "EEG E",   "EEG PG1", "EEG PG2", "EEG A1", "EEG A2", "EEG T1", "EEG T2",
    };
    // Codes that get no name here (35, 38 to 41, 78 to 103, 254 and 255) stay empty unless the
    // electrode table names them.
    std::vector<std::string> t(256);
    for (int c = 0; c < 26; ++c)
        t[std::size_t(c)] = first[c];
    // Code 26 becomes "EEG X1" and code 34 "EEG X9".
    for (int c = 26; c <= 34; ++c)
        t[std::size_t(c)] = "EEG X" + std::to_string(c - 25);
    t[36] = "EEG X10";
    t[37] = "EEG X11";
    char text[16];
    // Code 42 becomes "DC01" and code 73 "DC32".
    for (int c = 42; c <= 73; ++c) {
        std::snprintf(text, sizeof text, "DC%02i", c - 41);
        t[std::size_t(c)] = text;
    }
    t[74] = "EEG X12/BP1";
    t[75] = "EEG X13/BP2";
    t[76] = "EEG X14/BP3";
    t[77] = "EEG X15/BP4";
    // Code 104 becomes "EEG X16" and code 253 "EEG X165".
    for (int c = 104; c <= 253; ++c)
        t[std::size_t(c)] = "EEG X" + std::to_string(c - 88);
    return t;
}

char NihonKodenEEGfile::transliterate(unsigned char c)
{
    if (c >= 32 && c <= 126)
        return char(c);
    // The control characters and 127 become spaces, so one input character always gives one output
    // character and names keep their length.
    if (c < 128)
        return ' ';
    // Windows-1252 positions 128 ... 255 to one ASCII character each.
    static const char table[129] =
        "E ,F\".++^mS<E Z  `'\"\".--~ s>e zY"  // 128-159
        "           <        'u     >   ?"    // 160-191
        "AAAAAAECEEEEIIIIDNOOOOOxOUUUUYIs"    // 192-223
        "aaaaaaeceeeeiiiidnooooo-0uuuuyty";   // 224-255
    return table[c - 128];
}

// Overwrites only the codes the table names, so the other labels keep their defaults; if a code
// occurs twice, the later line wins. The caller must pass at least 256 labels, since codes up to
// 255 are used as indexes.
void NihonKodenEEGfile::readElectrodeTable(const std::string& text, std::vector<std::string>& labels)
{
    bool inSection = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Either character ends a line, so a CR LF pair gives an extra empty line, which is
        // skipped further down.
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("[ELECTRODE]", 0) == 0) {
            inSection = true;
            continue;
        }
        if (!line.empty() && line[0] == '[') {
            // The next section header ends the reading; headers before [ELECTRODE] are passed
            // over.
            if (inSection)
                break;
            continue;
        }
        if (!inSection)
            continue;
        // "code=name": a decimal code, "=", the name up to the first white space
        // (at most 16 characters are kept; the rest of a longer name is dropped).
        std::size_t i = 0;
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        bool negative = false;
        if (i < line.size() && (line[i] == '+' || line[i] == '-'))
            negative = line[i++] == '-';
        const std::size_t digitsFrom = i;
        long code = 0;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
            // Held at 100000 so that a long run of digits cannot overflow; a value that large is
            // dropped by the check against 255 below.
            code = std::min(code * 10 + (line[i] - '0'), 100000L);
            ++i;
        }
        // The "=" must follow the digits directly: "12=F7 ref" gives code 12 and the name "F7",
        // while "12 =F7" is skipped.
        if (i == digitsFrom || i >= line.size() || line[i] != '=')
            continue;
        ++i;
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        std::string name;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && name.size() < 16)
            name.push_back(line[i++]);
        if (name.empty() || negative || code > 255)
            continue;
        for (char& ch : name)
            ch = transliterate(static_cast<unsigned char>(ch));
        // Names from the table are padded with spaces to 16 characters, whereas the default names
        // are not, so a comparison has to allow for trailing spaces.
        name.resize(16, ' ');
        labels[std::size_t(code)] = name;
    }
}

// Gathers the 45-byte event records of all blocks first and appends to out only at the end, so an
// error leaves out untouched. A second set of blocks, whose addresses start at byte 586, adds the
// milliseconds, but only if it matches the first set in every block.
kvStatus NihonKodenEEGfile::readLog(const std::vector<std::uint8_t>& log, std::vector<EEGAnnotation>& out)
{
    const int blocks = has(log, 145, 1) ? s8(log, 145) : 0;
    std::vector<std::array<std::uint8_t, 45>> events;
    std::vector<std::array<std::uint8_t, 45>> subEvents;
    bool takeSub = true;
    for (int i = 0; i < blocks; ++i) {
        if (!has(log, 146 + 20 * i, 4))
            return errorf("Error reading .log file.");
        const std::int64_t L = u32(log, 146 + 20 * i);
        // A block has its event count at byte 18 and its records from byte 20. If the count byte
        // lies outside the log, the next check fails too, and the log is refused.
        const int e = has(log, L + 18, 1) ? log[std::size_t(L + 18)] : 0;
        if (!has(log, L + 20, 45 * std::int64_t(e)))
            return errorf("Error reading .log file.");
        const std::size_t firstOfBlock = events.size();
        for (int k = 0; k < e; ++k) {
            std::array<std::uint8_t, 45> ev{};
            std::memcpy(ev.data(), log.data() + L + 20 + 45 * k, 45);
            events.push_back(ev);
        }
        if (takeSub) {
            bool ok = has(log, 586 + 20 * i, 4);
            std::int64_t S = ok ? u32(log, 586 + 20 * i) : 0;
            ok = ok && has(log, S + 18, 1) && log[std::size_t(S + 18)] == e && has(log, S + 20, 45 * std::int64_t(e));
            // One missing block, or one whose count differs, turns the milliseconds off for the
            // whole log; the events are then kept with whole seconds.
            if (!ok) {
                takeSub = false;
            } else {
                subEvents.resize(firstOfBlock);
                for (int k = 0; k < e; ++k) {
                    std::array<std::uint8_t, 45> ev{};
                    std::memcpy(ev.data(), log.data() + S + 20 + 45 * k, 45);
                    subEvents.push_back(ev);
                }
            }
        }
    }
    for (std::size_t k = 0; k < events.size(); ++k) {
        std::array<std::uint8_t, 45>& ev = events[k];
        std::string name(20, ' ');
        for (int i = 0; i < 20; ++i) {
            const std::uint8_t b = ev[std::size_t(i)];
            // Bytes outside the printable ASCII range become spaces and 127 a dot. The text keeps
            // its full 20 characters, including trailing spaces.
            name[std::size_t(i)] = b == 127 ? '.' : (b < 32 || b > 127) ? ' ' : char(b);
        }
        // takeSub still being set means that both lists have the same length, so index k is valid
        // in each. The copied bytes land right after the six time digits at 20 to 25.
        if (takeSub)
            std::memcpy(ev.data() + 26, subEvents[k].data() + 24, 6);
        auto d = [&ev](int n) { return double(int(ev[std::size_t(n)]) - '0'); };
        // The digits "013005" give 1 x 3600 + 30 x 60 + 5 = 5405 s; with "250" as milliseconds the
        // onset is 5405.25 s.
        double onset = (d(20) * 10 + d(21)) * 3600 + (d(22) * 10 + d(23)) * 60 + (d(24) * 10 + d(25));
        if (takeSub)
            onset += (d(26) * 100 + d(27) * 10 + d(28)) / 1000.0;
        EEGAnnotation a;
        a.onsetSec = onset;
        a.text = name;
        out.push_back(std::move(a));
    }
    return 0;
}

std::int64_t NihonKodenEEGfile::dataStart(const NihonKodenDataBlock& b) const
{
    // With 24 channels the samples start 39 + 240 = 279 bytes after the block's address. chanN_
    // must be set before this is called.
    return std::int64_t(b.address) + 39 + 10 * chanN_;
}

// Cleared first and set again only at the very end, ready_ stays false whenever a step fails. The
// log and the patient file are required; without an electrode table the default names are used.
kvStatus NihonKodenEEGfile::openFile(const std::string& path)
{
    fileEEG_ = path;
    ready_ = false;
    channels.clear();
    annotations.reset();
    rawdata_.clear();
    if (kvStatus st = readWholeFile(path, rawdata_); st != 0)
        return st;
    const std::vector<std::uint8_t>& raw = rawdata_;
    const int Q = signatureKind(raw.data(), raw.size());
    if (Q == 0)
        return kStatusNotSupported;
    // The signature is repeated at byte 129 and must be of the same kind as the one at the start.
    if (signatureKind(raw.size() > 129 ? raw.data() + 129 : nullptr, raw.size() > 129 ? raw.size() - 129 : 0) != Q)
        return kStatusError;

    // the event log
    std::vector<std::uint8_t> log;
    const std::string logPath = siblingWithExtension(path, "LOG");
    if (readWholeFile(logPath, log) != 0 || signatureKind(log.data(), log.size()) != Q)
        return errorf("Error, .log file has unknown signature");
    std::vector<EEGAnnotation> events;
    if (kvStatus st = readLog(log, events); st != 0)
        return st;

    // the patient file: its signature only
    filePnt_ = siblingWithExtension(path, "pnt");
    {
        std::uint8_t sig[16] = {};
        if (kvStatus st = readFileHead(filePnt_, sig, 16); st != 0)
            return st;
        if (signatureKind(sig, 16) != Q)
            return kStatusNotSupported;
    }

    std::vector<std::string> labels = defaultLabels();
    {
        std::vector<std::uint8_t> table;
        const std::string tablePath = siblingWithExtension(path, "21E");
        if (readWholeFile(tablePath, table, 16 << 20) == 0)
            readElectrodeTable(std::string(table.begin(), table.end()), labels);
    }

    if (raw.size() <= 144)
        return errorf("Error reading inputfile.");
    if (!has(raw, 145, 1))
        return errorf("Error reading inputfile");
    const int nControl = s8(raw, 145);
    // A negative count is treated as zero blocks, and the loop below then does not run.
    controlBlocks_.assign(std::size_t(std::max(0, nControl)), NihonKodenControlBlock{});
    rasterN_ = 0;
    samplefrequency_ = 0;
    for (int i = 0; i < nControl; ++i) {
        NihonKodenControlBlock& cb = controlBlocks_[std::size_t(i)];
        if (!has(raw, 146 + 20 * i, 4))
            return errorf("Error reading inputfile");
        cb.address = u32(raw, 146 + 20 * i);
        if (!has(raw, std::int64_t(cb.address) + 17, 1))
            return errorf("Error reading inputfile");
        const int m = raw[std::size_t(cb.address) + 17];
        cb.dataBlocks.assign(std::size_t(m), NihonKodenDataBlock{});
        cb.rasterTotal = 0;
        for (int j = 0; j < m; ++j) {
            NihonKodenDataBlock& db = cb.dataBlocks[std::size_t(j)];
            const std::int64_t at = std::int64_t(cb.address) + 18 + 20 * j;
            if (!has(raw, at, 4))
                return errorf("Error reading inputfile");
            db.address = u32(raw, at);
            if (!has(raw, std::int64_t(db.address) + 26, 6))
                return errorf("Error reading inputfile");
            // Only the low 14 bits are the rate: the word 0xC1F4 gives 0x01F4, which is 500 per
            // second.
            samplefrequency_ = u16(raw, std::int64_t(db.address) + 26) & 0x3FFF;
            db.rasterCount = u32(raw, std::int64_t(db.address) + 28);
            // The count is in tenths of a second, so a block lasts at least 1 s. The upper limit
            // also keeps the byte count computed further down well within 64 bits.
            if (db.rasterCount < 10 || db.rasterCount > 99999999)
                return errorf("record duration is wrong.");
            cb.rasterTotal += db.rasterCount;
        }
        rasterN_ += cb.rasterTotal;
    }

    std::vector<std::unique_ptr<NihonKodenChannel>> made;
    if (Q == 1) {
        if (!has(raw, 38, 1))
            return errorf("Error reading inputfile");
        const int n = s8(raw, 38);
        for (int k = 0; k < n; ++k) {
            if (!has(raw, 39 + 10 * k, 1))
                return errorf("Error reading inputfile");
            // For kind 1, the channel records follow the count at byte 38 in steps of 10 bytes,
            // each beginning with a one-byte electrode code. The record's position k, not the
            // code, is the channel's place within a time point.
            const int c = raw[std::size_t(39 + 10 * k)];
            auto ch = std::make_unique<NihonKodenChannel>(this, k);
            if (c >= 128)
                ch->setLabel(std::string("-"));
            else
                ch->setLabel(labels[std::size_t(c)]);
            ch->setUnit(std::string((c >= 42 && c <= 73) || c == 76 || c == 77 ? "mV" : "uV"));
            made.push_back(std::move(ch));
        }
    } else {
        if (controlBlocks_.size() > 1 || (!controlBlocks_.empty() && controlBlocks_[0].dataBlocks.size() >= 2))
            return errorf("This reader supports only recordings file with one data segment at the moment.");
        if (controlBlocks_.empty() || !has(raw, 1006, 4))
            return errorf("Error reading inputfile");
        // Kind 2 reaches its channel list through three addresses, each read from the place the
        // previous one points to. Each is checked before use, because a damaged file can hold any
        // value there.
        const std::int64_t A = u32(raw, 1006);
        if (!has(raw, A + 18, 4))
            return errorf("Error reading inputfile");
        const std::int64_t B = u32(raw, A + 18);
        if (!has(raw, B + 20, 4))
            return errorf("Error reading inputfile");
        const std::int64_t C = u32(raw, B + 20);
        if (!has(raw, C + 68, 2))
            return errorf("Error reading inputfile");
        const int n = u16(raw, C + 68);
        for (int k = 0; k < n; ++k) {
            if (!has(raw, C + 72 + 10 * k, 2))
                return errorf("Error reading inputfile");
            const int code = u16(raw, C + 72 + 10 * k);
            auto ch = std::make_unique<NihonKodenChannel>(this, k);
            // A code beyond the 256 names leaves the channel without a label instead of reading
            // past the table.
            if (code < 256)
                ch->setLabel(labels[std::size_t(code)]);
            made.push_back(std::move(ch));
        }
    }

    chanN_ = std::int64_t(made.size());
    // A rate of 500 gives 50 time points per raster; a rate below 10 gives 0 and is refused below.
    raster_ = samplefrequency_ / 10;
    // A recording whose samples have no rate, or whose rasters would hold no
    // samples, cannot be shown; and every data block's rasters must lie in the file.
    if (!controlBlocks_.empty() && (samplefrequency_ == 0 || raster_ == 0))
        return errorf("Error reading inputfile");
    for (const NihonKodenControlBlock& cb : controlBlocks_)
        for (const NihonKodenDataBlock& db : cb.dataBlocks) {
            // This has to come after chanN_ and raster_ are set, since both the size and
            // dataStart() depend on them. The + 1 is the extra word that ends each time point.
            const std::int64_t bytes = 2 * std::int64_t(db.rasterCount) * raster_ * (chanN_ + 1);
            if (!has(raw, dataStart(db), bytes))
                return errorf("Error reading inputfile");
        }
    // Handed over only once every check has passed, so a failed opening leaves no channels. Each
    // channel keeps a plain pointer to this reader and must not be read after the reader is gone.
    for (auto& ch : made)
        channels.push_back(std::move(ch));
    annotations = std::move(events);
    ready_ = true;
    return 0;
}

NihonKodenChannel* NihonKodenEEGfile::channel(int index) const
{
    if (index < 0 || std::size_t(index) >= channels.size())
        return nullptr;
    // The cast holds because openFile() fills the list with this channel type alone.
    return static_cast<NihonKodenChannel*>(channels[std::size_t(index)].get());
}

// Treats the blocks as joined end to end and subtracts the rasters of each one passed. With data
// blocks of 100 and 50 rasters, r = 120 becomes raster 20 of the second. 0 can stand for "none"
// because a data start is never below 39.
std::int64_t NihonKodenEEGfile::rasterOffset(std::int64_t r) const
{
    if (r < 0)
        return 0;
    for (const NihonKodenControlBlock& cb : controlBlocks_) {
        if (r >= cb.rasterTotal) {
            r -= cb.rasterTotal;
            continue;
        }
        for (const NihonKodenDataBlock& db : cb.dataBlocks) {
            if (r >= std::int64_t(db.rasterCount)) {
                r -= db.rasterCount;
                continue;
            }
            return dataStart(db) + 2 * r * raster_ * (chanN_ + 1);
        }
        return 0;
    }
    return 0;
}

std::int64_t NihonKodenEEGfile::dataOffset(std::int64_t s, int c) const
{
    if (raster_ <= 0 || s < 0 || c < 0 || c >= chanN_)
        return 0;
    const std::int64_t r = rasterOffset(s / raster_);
    if (r == 0)
        return 0;
    // With 24 channels and rasters of 50, sample 1234 of channel 3 is time point 34 of raster 24,
    // so it lies 2 x (34 x 25 + 3) = 1706 bytes after the raster's start.
    return r + 2 * ((s % raster_) * (chanN_ + 1) + c);
}

double NihonKodenEEGfile::sampleValue(std::int64_t s, int c) const
{
    const std::int64_t at = dataOffset(s, c);
    if (at == 0 || !has(rawdata_, at, 2))
        return 0;
    // The word 33000 gives 232. A result of 0 can be a real sample (the word 32768) or a position
    // outside the recording.
    return double(int(u16(rawdata_, at)) - 32768);
}

std::int64_t NihonKodenEEGfile::sec2idx(double t) const
{
    const double sec = sampleSec();
    const double i = sec > 0 ? t / sec : 0;
    // Rounds toward zero: at 500 per second, 1.001 s gives index 500. The limits lie just inside
    // the 64-bit range, since converting a larger double is undefined; an infinite or NaN quotient
    // gives 0.
    return std::isfinite(i) ? std::int64_t(std::clamp(i, -9.0e18, 9.0e18)) : 0;
}

// ---- channels ----

std::int64_t NihonKodenChannel::sampleN() const
{
    return reader_->sampleN();
}

double NihonKodenChannel::sampleSec() const
{
    return reader_->sampleSec();
}

std::int64_t NihonKodenChannel::sec2idx(double seconds) const
{
    return reader_->sec2idx(seconds);
}

// Fills buf with n values, the first being sample start. The range may reach past either end of
// the recording, where sampleValue() supplies 0. The values are the plain sample numbers, not
// scaled to the channel's unit.
void NihonKodenChannel::readDataAt(std::int64_t start, std::int64_t n, heapT<double>* buf) const
{
    if (!buf || n < 0 || buf->allocate(n, true) != 0)
        return;
    double* out = buf->data();
    for (std::int64_t k = 0; k < n; ++k)
        out[k] = reader_->sampleValue(start + k, chan_);
}
