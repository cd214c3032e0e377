#pragma once
// A record store's groups as text for tests: groups separated by "|", mean
// groups by ",", records by "+", each record by its label.
#include <functional>
#include <string>

#include "ad/AdMeta.h"

inline std::string storeShape(const AdMeta& m, const std::function<std::string(const AdConv&)>& label)
{
    std::string s;
    for (const auto& g : m.groups.groups) {
        if (!s.empty())
            s += "|";
        for (std::size_t k = 0; k < g->means.size(); ++k) {
            if (k)
                s += ",";
            for (std::size_t j = 0; j < g->means[k]->members.size(); ++j)
                s += (j ? "+" : "") + label(*g->means[k]->members[j]);
        }
    }
    return s;
}
