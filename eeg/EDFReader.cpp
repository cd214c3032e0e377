/*
 * Reads EDF(+) and BDF(+) recordings through the edf_* C layer and hands out digital values, with
 * the ranges needed to scale them. openFile fills the one header struct that the channels point
 * into, so a channel is good only until its reader goes or opens another file. Samples leave one
 * channel at a time, for several channels in parallel over whole records, or as 16-bit records.
 * ready_ guards these reads and is set last in openFile. What a failed read can't deliver becomes
 * zeros, and the user is told once per opened file.
 */
#include "eeg/EDFReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/alert.h"
#include "platform/dispatch.h"
#include "platform/format.h"
#include "platform/memoryInfo.h"
#include "platform/url.h"

EEGChannelProtocol::PhysicalScale EEGChannelProtocol::physicalScale() const
{
    const vec2<int> d = digRange();
    const vec2<double> p = physRange();
    PhysicalScale s;
    // A range with equal ends gives no usable slope, so s goes back as constructed, before
    // identity is cleared.
    if (d.y == d.x || p.y == p.x)
        return s;
    s.identity = false;
    s.digMin = d.x;
    s.physMin = p.x;
    s.physSpan = p.y - p.x;
    // Widened before subtracting: -2147483648 to 2147483647 spans 4294967295, more than an int
    // holds.
    s.digSpan = double(d.y) - double(d.x);
    return s;
}

// ---- channels ----

EDFChannel::EDFChannel(const EDFReader* reader, int chan)
    : edfReader_(reader), chan_(chan), hdr_(reader->hdr()), prm_(&reader->hdr()->signalparam[chan])
{
    // The file's duration spread evenly over the samples: 2560 samples in 10 s give 1/256 s each.
    if (prm_->smp_in_file > 0)
        sampleSec_ = double(hdr_->file_duration) / (double(prm_->smp_in_file) * double(EDFLIB_TIME_DIMENSION));
}

std::int64_t EDFChannel::sampleN() const
{
    return prm_->smp_in_file;
}

// Truncates towards zero and does not limit the index to the channel: at 1/256 s per sample, 1.5 s
// gives 384 and -0.001 s gives 0.
std::int64_t EDFChannel::sec2idx(double seconds) const
{
    const double i = sampleSec_ > 0 ? seconds / sampleSec_ : 0;
    if (!std::isfinite(i))
        return 0;
    // These limits lie just inside the int64 range (about 9.22e18); converting a double beyond it
    // is undefined.
    return std::int64_t(std::clamp(i, -9.0e18, 9.0e18));
}

std::optional<std::string> EDFChannel::label() const
{
    return std::string(prm_->label);
}

std::optional<std::string> EDFChannel::unit() const
{
    return std::string(prm_->physdimension);
}

vec2<int> EDFChannel::digRange() const
{
    return {prm_->dig_min, prm_->dig_max};
}

vec2<double> EDFChannel::physRange() const
{
    return {prm_->phys_min, prm_->phys_max};
}

// Fills buf with n digital values as doubles. A short or failed read keeps the full length, with
// zeros where nothing was read, since temp starts zeroed. A reader not open, a negative n or no
// room for temp gives an empty buffer.
void EDFChannel::readDataAt(std::int64_t start, std::int64_t n, heapT<double>* buf) const
{
    if (!buf)
        return;
    if (!edfReader_->ready() || n < 0) {
        buf->allocate(0, false);
        return;
    }
    const int handle = hdr_->handle;
    heapT<int> temp;
    if (temp.allocate(n, true) != 0) {
        buf->allocate(0, false);  // no room, no values (none left from an earlier read)
        return;
    }
    // The layer's count is an int: long spans go in pieces, each from its own position.
    std::int64_t done = 0;
    while (done < n) {
        // At most 2^30 samples a piece: 3000000000 go as two pieces of 1073741824 and one of
        // 852516352.
        const int piece = int(std::min<std::int64_t>(n - done, 1 << 30));
        if (edf_seek_samples(handle, chan_, start + done) != start + done)
            break;
        const int got = edf_read_digital(handle, chan_, piece, temp.data() + done);
        if (got < 0)
            edfReader_->readFailed();
        // Zero must stop the loop too, or done would stand still and the loop never end.
        if (got <= 0)
            break;
        done += got;
    }
    if (buf->resize(temp.count(), false) == 0) {
        const int* from = temp.data();
        double* to = buf->data();
        for (std::int64_t i = 0; i < temp.count(); ++i)
            to[i] = from[i];
    }
}

// ---- reader ----

void EDFReader::readChannels(const std::vector<EEGChannelRead>& reads) const
{
    // Reads a record walk cannot serve go to their channel's own call: a
    // reader not open, a channel it lacks, a start before the first sample, a
    // signal without samples.
    std::vector<const EEGChannelRead*> walked;
    std::vector<EEGChannelRead> alone;
    std::vector<kv::LargePageBlock> made;  // buffers allocated here, not kept from before
    std::int64_t first = -1, end = 0;  // the records the walk covers
    const std::int64_t records = ready_ ? hdr_->datarecords_in_file : 0;
    for (const EEGChannelRead& r : reads) {
        if (!r.buf)
            continue;
        // per is 0 for a reader not open or a channel out of range, so signalparam is not indexed
        // and the next test sends the read to alone.
        const std::int64_t per =
            ready_ && r.channel >= 0 && r.channel < chanN() ? hdr_->signalparam[r.channel].smp_in_datarecord : 0;
        if (per <= 0 || r.start < 0 || r.n <= 0 || r.start >= per * records) {
            alone.push_back(r);
            continue;
        }
        // Taken before allocate, which changes the count.
        const bool kept = r.buf->count() == r.n;
        if (r.buf->allocate(r.n, false) != 0)
            continue;  // as readDataAt: no room, no values
        if (!kept)
            made.push_back({r.buf->data(), r.n * std::int64_t(sizeof(double))});
        walked.push_back(&r);
        const std::int64_t a = r.start / per;
        // One past the last record needed, rounded up and capped at the file's end: with 256
        // samples per record, start 300 and n 500, a is 1 and b is (800 + 255) / 256 = 4, so
        // records 1 to 3.
        const std::int64_t b = std::min(records, (std::min(r.start + r.n, per * records) + per - 1) / per);
        first = first < 0 ? a : std::min(first, a);
        end = std::max(end, b);
    }
    EEGReaderSource::readChannels(alone);
    if (walked.empty())
        return;
    // The walk fills the new buffers whole, past the cache: on huge pages its
    // stores take far fewer address translations, and the first touch of
    // each 2 MiB one fault instead of 512.
    kv::adviseLargePages(made, kChannelBufferForLargePages);
    // Values past the channel's end are 0, as readDataAt leaves them.
    for (const EEGChannelRead* r : walked) {
        // The jobs stop at the last record and leave this tail alone. With total 1000, start 900
        // and n 200, elements 100 to 199 become 0.
        const std::int64_t total = hdr_->signalparam[r->channel].smp_in_file;
        if (r->start + r->n > total)
            std::fill(r->buf->data() + (total - r->start), r->buf->data() + r->n, 0.0);
    }
    // Jobs of whole records, about a quarter of a million samples each.
    std::int64_t perRecord = 0;
    // Signals nobody asked for count too: 32 signals of 256 samples make 8192 per record, so a job
    // gets 262144 / 8192 = 32 records.
    for (int k = 0; k < hdr_->edfsignals; ++k)
        perRecord += hdr_->signalparam[k].smp_in_datarecord;
    // The outer max keeps one record per job when a single record is larger than the target.
    const std::int64_t jobRecords = std::max<std::int64_t>(1, (std::int64_t(1) << 18) / std::max<std::int64_t>(perRecord, 1));
    const std::int64_t jobs = (end - first + jobRecords - 1) / jobRecords;
    const int handle = hdr_->handle;
    // Jobs cover separate record ranges, so they write separate stretches of a read's buffer
    // without a lock. They share one handle, so the layer's record read has to allow calls from
    // several threads.
    kv::dispatch::parallelFor(std::size_t(jobs), [&](std::size_t j) {
        const std::int64_t a = first + std::int64_t(j) * jobRecords, b = std::min(end, a + jobRecords);
        // Each signal a read needs from these records is decoded once: straight
        // into the first read that holds all of these records of it, else into
        // a piece of the job's own; the other reads of that signal copy it.
        std::vector<std::vector<double>> own(std::size_t(hdr_->edfsignals));
        // Indexed by signal; an entry stays null when no read needs that signal from this job.
        std::vector<double*> bufs(std::size_t(hdr_->edfsignals), nullptr);
        std::vector<std::int64_t> from(walked.size(), 0), to(walked.size(), 0);
        for (std::size_t i = 0; i < walked.size(); ++i) {
            const EEGChannelRead* r = walked[i];
            const std::int64_t per = hdr_->signalparam[r->channel].smp_in_datarecord;
            from[i] = std::max(r->start, a * per);
            to[i] = std::min(r->start + r->n, b * per);
            // The first read that needs a signal here settles where it is decoded; a later one is
            // served by copy even if it holds the whole span.
            if (from[i] >= to[i] || bufs[std::size_t(r->channel)])
                continue;
            if (r->start <= a * per && r->start + r->n >= b * per) {
                // The element for sample a * per: with a 4, per 256 and start 300, index 724.
                bufs[std::size_t(r->channel)] = r->buf->data() + (a * per - r->start);
            } else {
                own[std::size_t(r->channel)].resize(std::size_t((b - a) * per));
                bufs[std::size_t(r->channel)] = own[std::size_t(r->channel)].data();
            }
        }
        // Fewer records than asked counts as a failure of the whole job, whose samples then become
        // 0 in each read.
        const bool read = edf_read_records_digital_double(handle, a, b - a, bufs.data()) == b - a;
        for (std::size_t i = 0; i < walked.size(); ++i) {
            const EEGChannelRead* r = walked[i];
            if (from[i] >= to[i])
                continue;
            const std::int64_t per = hdr_->signalparam[r->channel].smp_in_datarecord;
            double* out = r->buf->data() + (from[i] - r->start);
            if (!read) {
                std::fill(out, out + (to[i] - from[i]), 0.0);  // a failed read gives no values
                readFailed();
                continue;
            }
            const double* in = bufs[std::size_t(r->channel)] + (from[i] - a * per);
            // The two are equal when the signal was decoded straight into this read's buffer.
            if (in != out)
                std::copy(in, in + (to[i] - from[i]), out);
        }
    });
}

// Writes count records, recordBytes apart, with each copied channel at its offset in the record. A
// record range or layout that does not fit the file gives false before anything is written; a
// failed read still gives true, with substitute values in out.
bool EDFReader::copyDigitalRecords(std::int64_t first, std::int64_t count, const std::vector<RecordCopy>& copies,
                                   unsigned char* out, std::int64_t recordBytes) const
{
    if (!ready_ || first < 0 || count < 0 || first + count > hdr_->datarecords_in_file || (count > 0 && !out))
        return false;
    std::vector<std::int64_t> offsets(std::size_t(chanN()), -1);
    std::vector<int> shifts(std::size_t(chanN()), 0);
    for (const RecordCopy& c : copies) {
        if (c.channel < 0 || c.channel >= chanN() || c.offset < 0 ||
            hdr_->signalparam[c.channel].smp_in_datarecord != c.perRecord ||
            c.offset + 2 * c.perRecord > recordBytes)
            return false;
        offsets[std::size_t(c.channel)] = c.offset;
        shifts[std::size_t(c.channel)] = c.shift;
    }
    if (count == 0 || copies.empty())
        return true;
    if (edf_read_records_int16(hdr_->handle, first, count, out, recordBytes, offsets.data(), shifts.data()) != count) {
        // As readChannels, a failed read gives zeros: each the value 0 within the digital range, less the shift.
        for (const RecordCopy& c : copies) {
            const edf_param_struct& p = hdr_->signalparam[c.channel];
            // With a digital minimum of 100 and a shift of 2048, v is -1948, held as 0xF864 and
            // stored low byte first: 64, F8.
            const auto v = std::uint16_t(std::clamp(0, p.dig_min, p.dig_max) - c.shift);
            for (std::int64_t r = 0; r < count; ++r) {
                unsigned char* to = out + r * recordBytes + c.offset;
                for (std::int64_t k = 0; k < c.perRecord; ++k) {
                    to[2 * k] = std::uint8_t(v & 0xff);
                    to[2 * k + 1] = std::uint8_t(v >> 8);
                }
            }
        }
        readFailed();
    }
    return true;
}

EDFReader::EDFReader() : hdr_(std::make_unique<edf_hdr_struct>())
{
    // The zeroed header makes totalDurationSec give 0 before a file is opened.
    std::memset(hdr_.get(), 0, sizeof(edf_hdr_struct));
    hdr_->handle = -1;
}

EDFReader::~EDFReader()
{
    if (ready_)
        edf_close(hdr_->handle);
}

// After a failed open the layer's error code is in the header's filetype, which openFile passes
// here.
const char* EDFReader::messageForError(int code)
{
    switch (code) {
    case EDFLIB_MALLOC_ERROR:
        return "malloc error";
    case EDFLIB_NO_SUCH_FILE_OR_DIRECTORY:
        return "can not open file, no such file or directory";
    case EDFLIB_FILE_CONTAINS_FORMAT_ERRORS:
        return "the file is not EDF(+) or BDF(+) compliant (it contains format errors)";
    case EDFLIB_MAXFILES_REACHED:
        return "to many files opened";
    case EDFLIB_FILE_READ_ERROR:
        return "a read error occurred";
    case EDFLIB_FILE_ALREADY_OPENED:
        return "file has already been opened";
    case EDFLIB_FILE_DISCONTINUOUS:
        return "The file format is discontinuous, whichi is not supported.";
    case EDFLIB_TOO_MANY_SIGNALS:
        return "the file holds more signals than the 640 this reader takes";
    default:
        return "unknown error";
    }
}

// Several jobs may call this at once: exchange lets one thread through per opened file, and the
// load before it spares later calls a write to the shared flag.
void EDFReader::readFailed() const
{
    if (changeTold_.load(std::memory_order_relaxed) || changeTold_.exchange(true))
        return;
    const std::string message =
        kv::format("The file \"%@\" was cut or changed by another program while it was open: samples that can no "
                   "longer be read are shown as zeros. Open the file again to see what it holds now.",
                   kv::lastPathComponent(edfURL_));
    // The message is captured by value, so the queued call does not depend on the reader still
    // being there.
    kv::dispatch::async([message] { showAlert(kAlertStyleWarning, message); });
}

kvStatus EDFReader::openFile(const std::string& path)
{
    // The old handle is in the header that edf_open_read fills again, so it is closed first.
    if (ready_)
        edf_close(hdr_->handle);
    ready_ = false;
    changeTold_ = false;
    edfURL_ = path;
    channels.clear();
    annotations.reset();
    if (edf_open_read(path.c_str(), hdr_.get()) != 0)
        return errorf(messageForError(hdr_->filetype));
    for (int i = 0; i < hdr_->edfsignals; ++i)
        channels.push_back(std::make_unique<EDFChannel>(this, i));
    std::vector<EEGAnnotation> list;
    for (std::int64_t n = 0; n < hdr_->annotations_in_file; ++n) {
        edf_annotation_struct a{};
        if (edf_get_annotations(hdr_->handle, int(n), &a) != 0) {
            // ready_ is still false, so neither the destructor nor the next openFile would close
            // this handle.
            edf_close(hdr_->handle);
            return errorf("error: edf_get_annotations()");
        }
        EEGAnnotation e;
        // The layer counts in units of 100 ns: an onset of 25000000 is 2.5 s.
        e.onsetSec = double(a.onset) / double(EDFLIB_TIME_DIMENSION);
        if (a.duration > 0)  // the layer's -1 s stands for none
            e.durationSec = double(a.duration) / double(EDFLIB_TIME_DIMENSION);
        // Text that is not valid UTF-8 is left out, but the annotation keeps its times.
        if (kv::isValidUtf8(a.annotation))
            e.text = a.annotation;
        list.push_back(std::move(e));
    }
    annotations = std::move(list);
    ready_ = true;
    return 0;
}

std::optional<std::tm> EDFReader::recordingStart() const
{
    if (!ready_)
        return std::nullopt;
    std::tm t{};
    // std::tm counts years from 1900 and months from 0: March 2021 is 121 and 2. Weekday, day of
    // the year and the daylight saving flag stay 0.
    t.tm_year = hdr_->startdate_year - 1900;
    t.tm_mon = hdr_->startdate_month - 1;
    t.tm_mday = hdr_->startdate_day;
    t.tm_hour = hdr_->starttime_hour;
    t.tm_min = hdr_->starttime_minute;
    t.tm_sec = hdr_->starttime_second;
    return t;
}

std::optional<double> EDFReader::recordDurationSec() const
{
    if (!ready_ || hdr_->datarecord_duration <= 0)
        return std::nullopt;
    return double(hdr_->datarecord_duration) / double(EDFLIB_TIME_DIMENSION);
}

double EDFReader::totalDurationSec() const
{
    return double(hdr_->file_duration) / double(EDFLIB_TIME_DIMENSION);
}
