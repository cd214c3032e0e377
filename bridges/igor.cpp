#include "bridges/igor.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cerrno>
#include <filesystem>
#include <utility>

#include <unistd.h>

#include "bridges/IgorWave.h"
#include "foundation/stringf.h"
#include "platform/fileIO.h"
#include "platform/status.h"
#include "platform/tempFolder.h"

namespace igor {

namespace {

class Missing : public CommandChannel {
public:
    bool available() const override { return false; }
    int doScript(const std::string&) override { return notFound(); }
    int loadWave(const Wave&, bool) override { return notFound(); }
    int doScriptWithReply(const std::string&, std::string&) override { return notFound(); }
    int fetchWave(const std::string&, Wave&) override { return notFound(); }
    int loadPackedFile(const std::string&, bool) override { return notFound(); }
};

// A scratch file of its own for one transfer, gone when the transfer ends.
struct ScratchFile {
    std::string path;
    int fd = -1;
    explicit ScratchFile(const char* extension)
    {
        fd = kv::createUniqueTemporaryFile("kelv temporal wave", extension, &path);
    }
    ~ScratchFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!path.empty())
            ::unlink(path.c_str());
    }
    bool ok() const { return fd >= 0; }
};

CommandChannel*& installed()
{
    static CommandChannel* c = nullptr;
    return c;
}

constexpr std::int64_t kMaxPoints = 20000000;

template <class T>
void appendValues(const std::vector<std::uint8_t>& bytes, std::vector<double>& out)
{
    const std::size_t n = bytes.size() / sizeof(T);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, bytes.data() + i * sizeof(T), sizeof(T));
        out.push_back(double(v));
    }
}

unsigned component16(double c)
{
    if (!(c > 0))
        return 0;
    if (c >= 1)
        return 65535;
    return unsigned(c * 65535 + 1e-9);
}

} // namespace

std::vector<double> Wave::values() const
{
    std::vector<double> out;
    switch (numberType) {
    case kFloat64: appendValues<double>(data, out); break;
    case kFloat32: appendValues<float>(data, out); break;
    case kInt32: isUnsigned ? appendValues<std::uint32_t>(data, out) : appendValues<std::int32_t>(data, out); break;
    case kInt16: isUnsigned ? appendValues<std::uint16_t>(data, out) : appendValues<std::int16_t>(data, out); break;
    case kInt8: isUnsigned ? appendValues<std::uint8_t>(data, out) : appendValues<std::int8_t>(data, out); break;
    default: break;
    }
    return out;
}

int CommandChannel::doScriptWithReply(const std::string& command, std::string& reply)
{
    const int st = doScript(command);
    if (st == 0)
        reply.clear();
    return st;
}

int CommandChannel::loadWave(const Wave& wave, bool overwrite)
{
    ScratchFile file(".bwav");
    if (!file.ok())
        return int(storePendingText("Could not write a temporary wave file."));
    if (const int st = writeIbw(wave, file.path); st != 0)
        return st;
    return doScript(stringf("LoadWave/H/A/W/Q%s\"%@\"", overwrite ? "/O" : "", quoted(colonPath(file.path))));
}

int CommandChannel::fetchWave(const std::string& name, Wave& out)
{
    ScratchFile file(".bwav");
    if (!file.ok())
        return int(storePendingText("Could not make a temporary wave file."));
    if (const int st = doScript(stringf("Save/C/O %@ as \"%@\"", legalName(name), quoted(colonPath(file.path))));
        st != 0)
        return st;
    Wave w;
    if (const int st = readIbwFile(file.path, w); st != 0)
        return st;
    out = std::move(w);
    return 0;
}

int CommandChannel::loadPackedFile(const std::string& path, bool overwrite)
{
    return doScript(stringf("LoadData %s \"%@\"", overwrite ? "/O" : "", quoted(colonPath(path))));
}

int setWave(Wave& w, const std::string& name, std::int32_t numberType, std::int64_t points,
            const std::string& dataUnit, const std::string& xUnit, double xStep, double xOffset, double fullScaleMin,
            double fullScaleMax, bool fullScale)
{
    if (points >= kMaxPoints || points < 0)
        return int(storePendingText(stringf("Data points must be less than %d for Igor", int(kMaxPoints))));
    w.name = legalName(name);
    w.numberType = numberType;
    w.points = points;
    w.dataUnit = dataUnit.substr(0, 3);
    w.xUnit = xUnit.substr(0, 3);
    w.xStep = xStep;
    w.xOffset = xOffset;
    w.fullScaleMin = fullScaleMin;
    w.fullScaleMax = fullScaleMax;
    w.fullScale = fullScale;
    return 0;
}

CommandChannel& channel()
{
    static Missing missing;
    return installed() ? *installed() : missing;
}

void setChannel(CommandChannel* c)
{
    installed() = c;
}

int notFound()
{
    return int(storePendingText("Igor Pro is not found in this computer."));
}

int send(const std::string& command)
{
    CommandChannel& c = channel();
    return c.available() ? c.doScript(command) : notFound();
}

int sendWithReply(const std::string& command, std::string& reply)
{
    CommandChannel& c = channel();
    if (!c.available())
        return notFound();
    std::string answer;
    const int st = c.doScriptWithReply(command, answer);
    if (st == 0)
        reply = answer == "No Error" ? std::string() : answer;
    return st;
}

std::string colonPath(const std::string& path)
{
    std::string out;
    for (const auto& part : std::filesystem::path(path)) {
        const std::string s = part.string();
        if (s.empty() || s == "/")
            continue;
        if (!out.empty())
            out += ':';
        out += s;
    }
    return out;
}

int newDataFolder(const std::string& name, double unixSeconds, std::string& path)
{
    const std::time_t t = std::time_t(std::floor(unixSeconds));
    std::tm tm{};
    localtime_r(&t, &tm);
    const int tenths = std::clamp(int((unixSeconds - std::floor(unixSeconds)) * 10), 0, 9);
    std::string folder = stringf("f%02d%02d%02d_%02d%02d%02d%d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec, tenths);
    if (!name.empty())
        folder += "_" + name;
    folder = legalName(folder);
    path = "root:" + folder;
    return send(stringf("NewDataFolder /O %@; SetDataFolder %@", path, path));
}

int newDataFolder(const std::string& name, std::string& path)
{
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return newDataFolder(name, now, path);
}

int sendToIgor(const Wave& w, bool overwrite)
{
    CommandChannel& c = channel();
    if (!c.available())
        return notFound();
    if (const int st = c.loadWave(w, overwrite); st != 0)
        return st;
    if (w.isUnsigned && (w.numberType == kInt16 || w.numberType == kInt8))
        return send(stringf("Redimension /%c/U %@", w.numberType == kInt16 ? 'W' : 'B', w.name));
    return 0;
}

int sendTextWaveToIgor(const std::string& name, const std::vector<std::string>& texts, bool overwrite)
{
    if (!channel().available())
        return notFound();
    ScratchFile file(".bwav");
    if (!file.ok())
        return int(storePendingText("Could not write a temporary wave file."));
    std::string text = legalName(name) + "\n";
    for (const std::string& t : texts)
        text += t + "\n";
    int err = kv::writeFully(file.fd, text.data(), text.size());
    if (::close(std::exchange(file.fd, -1)) != 0 && err == 0)
        err = errno;
    if (err != 0)
        return int(macErrorFromErrno(err));
    return send(stringf("LoadWave/A/J/K=2/P=Igor/W/Q%s \"%@\"", overwrite ? "/O" : "", quoted(colonPath(file.path))));
}

int CommandBuffer::append(const std::string& command, bool separator)
{
    if (!channel().available())
        return notFound();
    if (command.size() >= 400) {
        return int(storePendingText("Error! Command length too long."));
    }
    if (!text_.empty() && text_.size() + command.size() > 398)
        if (const int st = flush(); st != 0)
            return st;
    if (separator && !text_.empty() && text_.back() != ';')
        text_ += ';';
    text_ += command;
    return 0;
}

int CommandBuffer::flush()
{
    if (text_.empty())
        return 0;
    const std::string line = std::move(text_);
    text_.clear();
    return send(line);
}

int RecordingChannel::doScript(const std::string& command)
{
    if (failWith)
        return failWith;
    traffic.push_back(command);
    return 0;
}

int RecordingChannel::doScriptWithReply(const std::string& command, std::string& reply)
{
    if (failWith)
        return failWith;
    traffic.push_back(command);
    reply.clear();
    if (!replies.empty()) {
        reply = replies.front();
        replies.erase(replies.begin());
    }
    return 0;
}

int RecordingChannel::loadWave(const Wave& wave, bool)
{
    if (failWith)
        return failWith;
    traffic.push_back("LoadWave " + wave.name);
    waves.push_back(wave);
    return 0;
}

int RecordingChannel::loadPackedFile(const std::string& path, bool)
{
    if (failWith)
        return failWith;
    std::vector<std::uint8_t> bytes;
    if (const int st = kv::readWholeFile(path, bytes, std::int64_t(1) << 34); st != 0)
        return st;
    std::vector<Wave> read;
    if (const int st = readPackedWaves(bytes.data(), bytes.size(), read); st != 0)
        return st;
    traffic.push_back("LoadData " + std::to_string(read.size()) + " waves");
    for (Wave& w : read)
        waves.push_back(std::move(w));
    return 0;
}

int receiveFromIgor(const std::string& name, Wave& out)
{
    CommandChannel& c = channel();
    if (!c.available())
        return notFound();
    return c.fetchWave(legalName(name), out);
}

void CommandBatch::append(const std::string& command)
{
    if (status_ == 0)
        status_ = buffer_.append(command, true);
}

void CommandBatch::appendText(const std::string& text)
{
    if (status_ == 0)
        status_ = buffer_.append(text, false);
}

int CommandBatch::flush()
{
    const int st = buffer_.flush();
    if (status_ == 0)
        status_ = st;
    return status_;
}

std::string quoted(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += ch;
        }
    }
    return out;
}

int legalIgorName(std::string& name)
{
    // Igor's rule: letters and digits stay, anything else (an underscore too)
    // becomes "_" and counts as a replacement; only ASCII letters and digits
    // count as such, so no byte of a multi-byte character survives.
    std::string t = name.substr(0, 999);
    bool replaced = t.size() != name.size();
    if (t.empty()) {
        t = "a";
        replaced = true;
    }
    for (char& ch : t) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!(c < 128 && std::isalnum(c))) {
            ch = '_';
            replaced = true;
        }
    }
    if (std::isalpha(static_cast<unsigned char>(t[0]))) {
        if (t.size() >= 32) {
            t.resize(31);
            replaced = true;
        }
    } else {
        t.insert(0, "a");
        if (t.size() > 31)
            t.resize(31);
        replaced = true;
    }
    if (!replaced)
        return 0;
    name = t;
    return int(kStatusError);
}

std::string legalName(const std::string& text)
{
    std::string out = text;
    legalIgorName(out);
    return out;
}

std::string modifyGraphSuffix(const std::string* target, const std::string& style,
                              const std::optional<TraceColor>& color, double lineWidth)
{
    const std::string t = target ? "(" + legalName(*target) + ")" : std::string();
    std::string parts;
    auto add = [&parts](const std::string& p) {
        parts += parts.empty() ? " " : ",";
        parts += p;
    };
    if (color)
        add(stringf("rgb%@=(%u,%u,%u,%u)", t, component16(color->red), component16(color->green),
                    component16(color->blue), component16(color->alpha)));
    if (lineWidth >= 0)
        add(stringf("lsize%@=%f", t, lineWidth));
    if (!style.empty())
        add(style);
    return parts.empty() ? std::string() : "; ModifyGraph" + parts;
}

std::string displayCommand(const std::string& wave, const std::string* xWave, const std::optional<TraceColor>& color,
                           double lineWidth, const std::string& style, const std::string& yAxis, bool yOuter,
                           const std::string& xAxis, bool xOuter, const GraphWindow& window)
{
    std::string c = "Display";
    if (!yAxis.empty())
        c += stringf("/%c=%@", yOuter ? 'L' : 'R', legalName(yAxis));
    if (!xAxis.empty())
        c += stringf("/%c=%@", xOuter ? 'B' : 'T', legalName(xAxis));
    if (window.rect) {
        const auto [x, y, w, h] = *window.rect;
        const double left = w > 0 ? x : x + w, right = w > 0 ? x + w : x;
        const double top = h > 0 ? y : y + h, bottom = h > 0 ? y + h : y;
        c += stringf(" /W=(%f,%f,%f,%f)", left, top, right, bottom);
    }
    if (!window.name.empty())
        c += " /N=" + legalName(window.name);
    c += " " + legalName(wave);
    if (xWave)
        c += " vs " + legalName(*xWave);
    if (!window.title.empty())
        c += " as \"" + quoted(window.title) + "\"";
    return c + modifyGraphSuffix(nullptr, style, color, lineWidth);
}

std::string appendToGraphCommand(const std::string& wave, const std::string* xWave, bool yOuter,
                                 const std::string& yAxis, const std::optional<TraceColor>& color, double lineWidth,
                                 const std::string& style, bool xOuter, const std::string& xAxis,
                                 const std::string& targetWindow)
{
    std::string c = "AppendToGraph";
    if (!yAxis.empty())
        c += stringf("/%c=%@", yOuter ? 'L' : 'R', legalName(yAxis));
    else if (!yOuter)
        c += "/R";
    if (!xAxis.empty())
        c += stringf("/%c=%@", xOuter ? 'B' : 'T', legalName(xAxis));
    else if (!xOuter)
        c += "/T";
    if (!targetWindow.empty())
        c += " /W=" + legalName(targetWindow);
    c += " " + legalName(wave);
    if (xWave)
        c += " vs " + legalName(*xWave);
    return c + modifyGraphSuffix(&wave, style, color, lineWidth);
}

} // namespace igor
