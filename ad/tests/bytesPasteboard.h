/*
 * Holds what is written in plain memory, so a test can read it back through the pasteboard calls
 * or the two fields; images are dropped.
 */
#pragma once
// A pasteboard for tests: typed byte items and a text.
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace adtest {

struct BytesPasteboard : kv::host::Pasteboard {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> items;
    std::string textItem;
    void clear() override
    {
        items.clear();
        textItem.clear();
    }
    void write(const kv::host::PasteboardWriters& w) override
    {
        clear();
        for (const auto& x : w) {
            // Of several writers with text, the last one's text stays.
            if (x.hasText)
                textItem = x.text;
            // A type given by two writers is listed twice by types(), while data() answers the
            // first.
            items.insert(items.end(), x.data.begin(), x.data.end());
        }
    }
    void writeImage(const kv::host::Image&, double, double) override {}
    std::vector<std::string> types() const override
    {
        std::vector<std::string> t;
        for (const auto& d : items)
            t.push_back(d.first);
        return t;
    }
    bool hasText() const override { return !textItem.empty(); }
    std::string text() const override { return textItem; }
    bool hasImage() const override { return false; }
    std::vector<std::uint8_t> data(const std::string& type) const override
    {
        for (const auto& d : items)
            if (d.first == type)
                return d.second;
        // An absent type reads the same as an item without bytes.
        return {};
    }
    // Replaces all items with this one, but leaves textItem as it was.
    void put(const std::string& type, const std::string& s) { items = {{type, {s.begin(), s.end()}}}; }
};

}  // namespace adtest
