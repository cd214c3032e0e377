#include "plot/graph/igorExport.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "foundation/stringf.h"
#include "platform/status.h"
#include "plot/graph/graph.h"

namespace igor {

namespace {

class Missing : public CommandChannel {
public:
    bool available() const override { return false; }
    int doScript(const std::string&) override { return notFound(); }
};

CommandChannel*& installed()
{
    static CommandChannel* c = nullptr;
    return c;
}

// "%c%d" from the letter and the index when the graph has several axes of the
// kind, else the side's word.
std::string axisName(bool outer, std::int64_t index, std::int64_t count, char outerLetter, char innerLetter,
                     const char* outerWord, const char* innerWord)
{
    if (count > 1)
        return stringf("%c%d", outer ? outerLetter : innerLetter, int(index));
    return outer ? outerWord : innerWord;
}

} // namespace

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

int newDataFolder(const std::string& name, double unixSeconds, std::string& path)
{
    const std::time_t t = std::time_t(std::floor(unixSeconds));
    std::tm tm{};
    localtime_r(&t, &tm);
    const int tenths = int((unixSeconds - std::floor(unixSeconds)) * 10);
    std::string folder = stringf("f%02d%02d%02d_%02d%02d%02d%d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec, tenths);
    if (!name.empty())
        folder += "_" + name;
    folder = legalName(folder);
    path = "root:" + folder;
    return send(stringf("NewDataFolder /O %@; SetDataFolder %@", path, path));
}

int exportGraphToIgor(graph::Graph& g, const std::string& name, bool loud)
{
    if (!channel().available())
        return notFound();
    if (!loud)
        send("Silent 2");
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string path;
    const int folder = newDataFolder(name, now, path);
    auto finish = [&](int st) {
        send("Silent 3");
        channel().activate();
        return st;
    };
    if (g.plots.count() == 0 && folder != 0)
        return finish(folder);
    for (std::int64_t i = 0; i < g.plots.count(); ++i) {
        graph::Plot* p = g.plots.at(i);
        for (std::int64_t k = 0; k < g.yaxes.count(); ++k) {
            graph::Axis* a = g.yaxes.at(k);
            if (a == p->yAxis)
                a->igorAxisName = axisName(a->outerSide, k, g.yaxes.count(), 'l', 'r', "left", "right");
        }
        for (std::int64_t k = 0; k < g.xaxes.count(); ++k) {
            graph::Axis* a = g.xaxes.at(k);
            if (a == p->xAxis)
                a->igorAxisName = axisName(a->outerSide, k, g.xaxes.count(), 'b', 't', "bottom", "top");
        }
        if (const std::int64_t st = p->exportToIgor(); st != 0)
            return finish(int(st));
    }
    std::string labels;
    auto addLabels = [&](const refsT<graph::Axis>& axes, bool isX) {
        for (std::int64_t k = 0; k < axes.count(); ++k) {
            const graph::Axis* a = axes.at(k);
            if (a->label.text.empty())
                continue;
            const std::string& axis = a->igorAxisName;  // made of the program's own letters
            labels += stringf("Label %@ \"%@\";", axis, quoted(a->label.text));
            if (!a->igorAxisName.empty())
                labels += stringf("ModifyGraph lblPosMode(%@)=4%@;", axis,
                                  isX ? stringf(",lblPos(%@)=40", axis) : std::string());
        }
    };
    addLabels(g.xaxes, true);
    addLabels(g.yaxes, false);
    const int st = send(labels);
    return finish(st);
}

} // namespace igor
