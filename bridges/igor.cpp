#include "bridges/igor.h"

#include <cctype>
#include <cmath>

#include "foundation/stringf.h"
#include "platform/status.h"

namespace igor {

namespace {

class Missing : public CommandChannel {
public:
    bool available() const override { return false; }
    int doScript(const std::string&) override { return notFound(); }
    int loadWave(const Wave&, bool) override { return notFound(); }
    int fetchWave(const std::string&, Wave&) override { return notFound(); }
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

int CommandBuffer::append(const std::string& command, bool separator)
{
    if (!channel().available())
        return notFound();
    if (command.size() >= 400) {
        return int(storePendingText("Error! Command length too long."));
    }
    const std::size_t joined = text_.size() + (separator && !text_.empty() ? 1 : 0) + command.size();
    if (!text_.empty() && joined > 398)
        if (const int st = flush(); st != 0)
            return st;
    if (separator && !text_.empty())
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

int RecordingChannel::loadWave(const Wave& wave, bool)
{
    if (failWith)
        return failWith;
    traffic.push_back("LoadWave " + wave.name);
    waves.push_back(wave);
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
    if (!line_.empty() && line_.size() + 1 + command.size() > 398)
        flush();
    if (!line_.empty())
        line_ += ';';
    line_ += command;
}

void CommandBatch::appendText(const std::string& text)
{
    if (!line_.empty() && line_.size() + text.size() > 398)
        flush();
    line_ += text;
}

int CommandBatch::flush()
{
    if (!line_.empty()) {
        if (status_ == 0)
            status_ = send(line_);
        line_.clear();
    }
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

std::string legalName(const std::string& text)
{
    std::string out;
    for (unsigned char ch : text)
        out += std::isalnum(ch) && ch < 128 ? char(ch) : '_';
    if (out.empty() || !std::isalpha(static_cast<unsigned char>(out[0])))
        out.insert(0, "a");
    if (out.size() > 31)
        out.resize(31);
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
                           const std::string& xAxis, bool xOuter)
{
    std::string c = "Display";
    if (!yAxis.empty())
        c += stringf("/%c=%@", yOuter ? 'L' : 'R', legalName(yAxis));
    if (!xAxis.empty())
        c += stringf("/%c=%@", xOuter ? 'B' : 'T', legalName(xAxis));
    c += " " + legalName(wave);
    if (xWave)
        c += " vs " + legalName(*xWave);
    return c + modifyGraphSuffix(nullptr, style, color, lineWidth);
}

std::string appendToGraphCommand(const std::string& wave, const std::string* xWave, bool yOuter,
                                 const std::string& yAxis, const std::optional<TraceColor>& color, double lineWidth,
                                 const std::string& style, bool xOuter, const std::string& xAxis)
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
    c += " " + legalName(wave);
    if (xWave)
        c += " vs " + legalName(*xWave);
    return c + modifyGraphSuffix(&wave, style, color, lineWidth);
}

} // namespace igor
