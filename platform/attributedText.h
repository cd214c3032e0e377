#pragma once
// The program's own small rich-text type: a text made of runs, each with its
// font and colour. Views build it with the attributed-text helpers and draw it
// through a Canvas, which lays it out (on Qt with QTextLayout). No toolkit here.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// A colour in sRGB, components from 0 to 1.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;

    static constexpr Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color white() { return {1, 1, 1, 1}; }
    friend bool operator==(const Color&, const Color&) = default;
};

// A font by family name, point size and style. "Helvetica" and the other family
// names the program uses resolve through the system's font matching.
struct Font {
    std::string family = "Helvetica";
    double size = 12;
    bool bold = false;
    bool italic = false;

    friend bool operator==(const Font&, const Font&) = default;
};

// The attributes of a run: each may be unset (the drawing then takes Helvetica 12
// and black, as text drawing does by default).
struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> color;

    bool empty() const { return !font && !color; }
    // Adds the entries of other; for a key both have, other's value wins.
    void addEntries(const TextAttributes& other)
    {
        if (other.font)
            font = other.font;
        if (other.color)
            color = other.color;
    }
    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

struct TextRun {
    std::string text; // UTF-8
    TextAttributes attributes;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

// A text with runs of attributes. Runs are never empty; neighbouring runs with
// equal attributes are merged as they are appended.
class AttributedString {
public:
    AttributedString() = default;
    AttributedString(std::string_view text, TextAttributes attributes = {}) { append(text, std::move(attributes)); }

    void append(std::string_view text, TextAttributes attributes)
    {
        if (text.empty())
            return;
        if (!runs_.empty() && runs_.back().attributes == attributes)
            runs_.back().text += text;
        else
            runs_.push_back({std::string(text), std::move(attributes)});
    }
    void append(const AttributedString& other)
    {
        for (const TextRun& r : other.runs_)
            append(r.text, r.attributes);
    }

    bool empty() const { return runs_.empty(); }
    // The whole text, UTF-8.
    std::string string() const
    {
        std::string s;
        for (const TextRun& r : runs_)
            s += r.text;
        return s;
    }
    const std::vector<TextRun>& runs() const { return runs_; }
    // Attributes of the last character; empty attributes for an empty text.
    TextAttributes lastAttributes() const { return runs_.empty() ? TextAttributes{} : runs_.back().attributes; }

    friend bool operator==(const AttributedString&, const AttributedString&) = default;

private:
    std::vector<TextRun> runs_;
};

} // namespace kv
