#include "neuron/app/neuronJImport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "neuron/app/prefixMatch.h"
#include "platform/status.h"

namespace {

struct Tracing {
    std::vector<int> x, y;
};

struct Node {
    int id, type;
    double x, y, z, radius;
    int parent;
};

// The text's leading integer: blanks and a sign allowed, 0 when none.
int leadingInteger(const std::string& line)
{
    return int(std::strtol(line.c_str(), nullptr, 10));
}

double distance(const Node& a, const Node& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

void typePass(std::vector<Node>& nodes)
{
    std::vector<int> children(nodes.size() + 1, 0);
    for (const Node& n : nodes)
        if (n.parent >= 1 && std::size_t(n.parent) <= nodes.size())
            ++children[std::size_t(n.parent)];
    for (Node& n : nodes) {
        if (n.parent == -1)
            continue;
        const int c = children[std::size_t(n.id)];
        if (c > 1)
            n.type = 5;
        else if (c == 0)
            n.type = 6;
    }
}

} // namespace

int neuronJTracingToSwc(const std::string& imageFile, const std::string& outputFile, float scale)
{
    namespace fs = std::filesystem;
    const fs::path image(imageFile);
    const fs::path data = image.parent_path() / (image.stem().string() + ".ndf");
    std::ifstream in(data, std::ios::binary);
    // Without its data file there is nothing to read: say which file was
    // looked for (it lies beside the image's NeuronJ copy, not beside the image).
    if (!in) {
        std::error_code ec;
        return int(errorf("\"%@\" cannot be opened: %s.", data.string(),
                          fs::exists(data, ec) ? "it cannot be read" : "it does not exist"));
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    std::vector<Tracing> bodies, processes;
    Tracing* current = nullptr;
    const kv::Value tracingHeader(std::string("// Tracing")), segmentHeader(std::string("// Segment")),
        comment(std::string("//"));
    int state = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto headers = [&]() {
            if (prefixMatchIndex(line, tracingHeader))
                return 1;
            if (prefixMatchIndex(line, segmentHeader))
                return 6;
            return -1;
        };
        switch (state) {
        case 0:
        case 5:
            if (int next = headers(); next > 0)
                state = next;
            break;
        case 1:
        case 3:
        case 4:
            ++state;
            break;
        case 2: {
            const int type = leadingInteger(line);
            std::vector<Tracing>& into = type >= 6 ? bodies : processes;
            into.emplace_back();
            current = &into.back();
            state = 3;
            break;
        }
        case 6:
            if (current)
                current->x.push_back(leadingInteger(line));
            state = 7;
            break;
        case 7: {
            const int y = leadingInteger(line);
            if (current) {
                const std::size_t n = current->x.size();
                if (n >= 2 && !current->y.empty() && current->x[n - 1] == current->x[n - 2] && current->y.back() == y)
                    current->x.pop_back();
                else
                    current->y.push_back(y);
            }
            state = 8;
            break;
        }
        case 8:
            if (int next = headers(); next > 0)
                state = next;
            else if (prefixMatchIndex(line, comment))
                state = 0;
            else {
                if (current)
                    current->x.push_back(leadingInteger(line));
                state = 7;
            }
            break;
        default:
            break;
        }
    }
    // A point list ending after an x line keeps its complete points only.
    for (auto* list : {&bodies, &processes})
        for (Tracing& t : *list)
            t.x.resize(std::min(t.x.size(), t.y.size()));
    if (bodies.empty())
        return int(storePendingText("No cell body found."));
    if (processes.empty())
        return int(storePendingText("No process found."));

    std::vector<Node> nodes;
    const Tracing& body = bodies.front();
    Node soma{1, 1, 0, 0, 0, 0, -1};
    if (!body.x.empty()) {
        double sx = 0, sy = 0;
        int minX = body.x[0], maxX = body.x[0], minY = body.y[0], maxY = body.y[0];
        for (std::size_t i = 0; i < body.x.size(); ++i) {
            sx += body.x[i];
            sy += body.y[i];
            minX = std::min(minX, body.x[i]);
            maxX = std::max(maxX, body.x[i]);
            minY = std::min(minY, body.y[i]);
            maxY = std::max(maxY, body.y[i]);
        }
        soma.x = sx / double(body.x.size()) / scale;
        soma.y = sy / double(body.y.size()) / scale;
        soma.radius = (double(maxX - minX) + double(maxY - minY)) * 0.5 / scale;
    }
    nodes.push_back(soma);
    for (const Tracing& p : processes) {
        bool previousFound = false;
        for (std::size_t i = 0; i < p.x.size(); ++i) {
            const double x = p.x[i] / double(scale), y = p.y[i] / double(scale);
            bool found = false;
            for (const Node& n : nodes)
                if (n.x == x && n.y == y && n.z == 0) {
                    found = true;
                    break;
                }
            if (found) {
                previousFound = true;
                continue;
            }
            Node n{int(nodes.size()) + 1, 3, x, y, 0, 2.0 / scale, int(nodes.size())};
            if (i == 0 || previousFound) {
                n.type = 1;
                n.parent = -1;
            }
            nodes.push_back(n);
            previousFound = false;
        }
    }
    typePass(nodes);
    for (std::size_t i = 1; i < nodes.size(); ++i)
        if (nodes[i].parent == -1 && nodes[i].type == 1 && distance(nodes[i], nodes[0]) <= 1.5 * nodes[0].radius) {
            nodes[i].type = 3;
            nodes[i].parent = 1;
        }
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].type == 6)
            ends.push_back(i);
    for (std::size_t k : ends) {
        std::vector<std::size_t> near;
        for (std::size_t i = 1; i < nodes.size(); ++i)
            if (nodes[i].parent == -1 && distance(nodes[i], nodes[k]) <= 1.0)
                near.push_back(i);
        if (near.size() != 2)
            continue;
        const std::size_t a = near[0], b = near[1];
        if (a > k && b > k) {
            nodes[a].type = nodes[b].type = 3;
            nodes[a].parent = nodes[b].parent = nodes[k].id;
            nodes[k].type = 5;
        } else if (a < k && b > k) {
            nodes[k].type = 3;
            nodes[b].type = 3;
            nodes[b].parent = nodes[k].id;
        }
    }
    typePass(nodes);

    std::FILE* out = std::fopen(outputFile.c_str(), "w");
    if (!out)
        return int(errorf("The converted tracings cannot be written to %@.", outputFile));
    for (const Node& n : nodes)
        std::fprintf(out, "%d\t%d\t%f\t%f\t%f\t%f\t%d\n", n.id, n.type, n.x, n.y, n.z, n.radius, n.parent);
    if (std::fclose(out) != 0)
        return int(errorf("The converted tracings cannot be written to %@.", outputFile));
    return 0;
}
