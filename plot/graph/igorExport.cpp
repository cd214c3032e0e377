/*
 * Sends a graph to Igor Pro as a sequence of commands, and separately turns arbitrary text into R
 * variable names. The export first stores a name in each axis a plot uses, then lets that plot
 * export itself, and last builds the label commands from the stored names, so the naming must
 * precede both. The first plot that returns a nonzero status ends the export before the labels.
 * The R naming shares no state with the export.
 */
#include "plot/graph/igorExport.h"

#include <cctype>
#include <cmath>

#include "foundation/stringf.h"
#include "platform/status.h"
#include "plot/graph/graph.h"

namespace igor {

namespace {

// "%c%d" from the letter and the index when the graph has several axes of the
// kind, else the side's word.
std::string axisName(bool outer, std::int64_t index, std::int64_t count, char outerLetter, char innerLetter,
                     const char* outerWord, const char* innerWord)
{
    // The second of two outer y axes becomes "l1"; a lone inner one becomes "right".
    if (count > 1)
        return stringf("%c%d", outer ? outerLetter : innerLetter, int(index));
    return outer ? outerWord : innerWord;
}

} // namespace

int exportGraphToIgor(graph::Graph& g, const std::string& name, bool loud)
{
    if (!channel().available())
        return notFound();
    if (!loud)
        send("Silent 2");
    std::string path;
    const int folder = newDataFolder(name, path);
    // Every return from here on goes through finish, so the closing command and the activation
    // happen after a failure too.
    auto finish = [&](int st) {
        send("Silent 3");
        channel().activate();
        return st;
    };
    if (g.plots.count() == 0 && folder != 0)
        return finish(folder);
    int exported = 0;
    for (std::int64_t i = 0; i < g.plots.count(); ++i) {
        graph::Plot* p = g.plots.at(i);
        auto indexIn = [](const refsT<graph::Axis>& axes, const graph::Axis* a) {
            for (std::int64_t k = 0; k < axes.count(); ++k)
                if (axes.at(k) == a)
                    return k;
            return std::int64_t(-1);
        };
        // The name depends only on the axis's side and its place in the list, so plots sharing an
        // axis give it the same name each time.
        if (graph::Axis* a = p->yAxis)
            a->igorAxisName = axisName(a->outerSide, indexIn(g.yaxes, a), g.yaxes.count(), 'l', 'r', "left", "right");
        if (graph::Axis* a = p->xAxis)
            a->igorAxisName = axisName(a->outerSide, indexIn(g.xaxes, a), g.xaxes.count(), 'b', 't', "bottom", "top");
        if (const std::int64_t st = p->exportToIgor(int(i), exported); st != 0)
            return finish(int(st));
    }
    std::string labels;
    auto addLabels = [&](const refsT<graph::Axis>& axes, bool isX) {
        for (std::int64_t k = 0; k < axes.count(); ++k) {
            const graph::Axis* a = axes.at(k);
            if (a->label.text.empty())
                continue;
            const std::string& axis = a->igorAxisName;  // made of the program's own letters
            // A bottom axis labelled Volts yields: Label bottom "Volts";ModifyGraph
            // lblPosMode(bottom)=4,lblPos(bottom)=40;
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

namespace graph {

std::string legalRName(const std::string& name)
{
    auto kept = [](unsigned char c) { return (c < 128 && std::isalnum(c)) || c == '.' || c == '_'; };
    std::string out;
    std::string run;
    // The loop runs one step past the end so that the last run is flushed as well. "2nd run"
    // becomes "a2nd_run_", and a text without any kept character gives an empty name.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && kept(static_cast<unsigned char>(name[i]))) {
            run += name[i];
            continue;
        }
        if (!run.empty())
            out += run + "_";
        run.clear();
    }
    // R names start with a letter, or with '.' not followed by a digit.
    if (!out.empty()) {
        const unsigned char c0 = static_cast<unsigned char>(out[0]);
        const bool dotDigit = c0 == '.' && out.size() > 1 && std::isdigit(static_cast<unsigned char>(out[1]));
        if (std::isdigit(c0) || c0 == '_' || dotDigit)
            out.insert(0, "a");
    }
    return out;
}

} // namespace graph
