/*
 * Converts between plain text and RTF in both directions. Writing is one pass over the UTF-8 input
 * that escapes what RTF reserves and writes other characters beyond ASCII as 16-bit units. Reading
 * checks the signature and hands the text to a one-pass parser, whose formatting state is saved at
 * each opening brace and restored at the closing one. Each character goes to the font table, the
 * colour table or the text, depending on the group's destination. Text is gathered until its
 * attributes change and then appended as a run, and limits on group depth and runs end the reading
 * early.
 */
#include "foundation/rtf.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "platform/text_codec.h"

namespace kv::rtf {

namespace {

// Next code point of s at i (advancing i); U+FFFD for a malformed sequence.
std::uint32_t nextCodePoint(std::string_view s, std::size_t& i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned c = byte(i++);
    if (c < 0x80)
        return c;
    // The number of bytes that follow the lead byte. Stray continuation bytes and the leads C0, C1
    // and F5 upwards can begin no valid sequence and give -1.
    int more = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xC2 && c <= 0xDF ? 1 : -1;
    if (more < 0 || i + std::size_t(more) > s.size())
        return 0xFFFD;
    std::uint32_t cp = c & (0x3F >> more);
    for (int k = 0; k < more; ++k) {
        unsigned b = byte(i);
        // The offending byte is not consumed, so it is decoded afresh on the next call: E2 41 42
        // gives U+FFFD, then A and B.
        if ((b & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    // The smallest code point each length may encode; longer spellings than necessary, such as E0
    // 80 80 for zero, are rejected along with surrogates.
    static const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    return cp;
}

void unicodeEscape(std::string& out, std::uint32_t unit)
{
    char buf[16];
    // RTF takes the unit as a signed 16-bit number, so 0xFFFD is written as -3. The question mark
    // is the one fallback character that the uc1 in the header announces.
    std::snprintf(buf, sizeof buf, "\\u%d?", int(static_cast<std::int16_t>(unit)));
    out += buf;
}

} // namespace

std::string fromText(std::string_view utf8, std::string_view fontName, int pointSize)
{
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\fnil ";
    out.append(fontName);
    // RTF counts font sizes in half points, so 12 points become fs24. The closing space ends the
    // control word; without it a text starting with a digit would alter the size.
    out += ";}}\n\\pard\\f0\\fs" + std::to_string(pointSize * 2) + " ";
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::uint32_t cp = nextCodePoint(utf8, i);
        switch (cp) {
        case '\\': out += "\\\\"; break;
        case '{': out += "\\{"; break;
        case '}': out += "\\}"; break;
        case '\t': out += "\\tab "; break;
        case '\r':
            // A carriage return and line feed pair makes one line break, not two.
            if (i < utf8.size() && utf8[i] == '\n')
                ++i;
            [[fallthrough]];
        case '\n': out += "\\\n"; break;
        default:
            if (cp < 0x20)
                break; // other control characters have no place in the text
            if (cp < 0x80) {
                out += char(cp);
            } else if (cp < 0x10000) {
                unicodeEscape(out, cp);
            } else {
                // Code points above U+FFFF are written as a surrogate pair, each half with its own
                // fallback character: U+1F600 gives 0xD83D and 0xDE00, written as -10179 and
                // -8704.
                std::uint32_t v = cp - 0x10000;
                unicodeEscape(out, 0xD800 + (v >> 10));
                unicodeEscape(out, 0xDC00 + (v & 0x3FF));
            }
        }
    }
    out += "}";
    return out;
}

namespace {

// Windows-1252 at 0x80 ... 0x9F (the rest of the code page is Latin-1).
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Maps one byte of the document to a code point: 0x80 gives the euro sign, 0xE9 stays U+00E9, and
// unassigned bytes give U+FFFD.
std::uint32_t fromAnsi(unsigned char b)
{
    return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b;
}

// Groups whose content is not part of the text.
bool isHiddenDestination(std::string_view w)
{
    static const char* const hidden[] = {
        "info", "stylesheet", "pict", "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr",
        "footerf", "footnote", "fldinst", "listtable", "listoverridetable", "rsidtbl", "generator", "xmlnsdecl",
        "pgdsctbl", "themedata", "colorschememapping", "latentstyles", "datastore", "revtbl", "filetbl", "objdata",
        "objclass", "nonshppict", "annotation", "atnid", "atnauthor", "bkmkstart", "bkmkend", "template",
        "userprops", "xe", "tc", "txe", "mmathPr", "defchp", "defpap", "listpicture",
    };
    for (const char* h : hidden)
        if (w == h)
            return true;
    return false;
}

// A parser for a single document: it keeps its position and all tables as members, and read moves
// the result out, so one object serves for one call. The input view must outlive it.
class Reader {
public:
    Reader(std::string_view in, std::size_t mostRuns) : in_(in), mostRuns_(mostRuns) {}

    std::optional<AttributedString> read(Reading& how)
    {
        how = Reading::Cut; // until the document's own group closes
        while (i_ < in_.size()) {
            const char c = in_[i_++];
            if (c == '{') {
                // The limit is tested before the group is counted, so depth_ never exceeds
                // mostGroupDepth.
                if (depth_ == mostGroupDepth) {
                    how = Reading::TooDeep;
                    return std::nullopt;
                }
                ++depth_;
                // A group that starts in the state of the one around it (the
                // usual case) costs a count, not a copy of the state.
                if (!stack_.empty() && stack_.back().state == st_)
                    ++stack_.back().times;
                else
                    stack_.push_back({st_, 1});
                skipFallback_ = 0;
                groupStart_ = true;
                continue;
            }
            if (c == '}') {
                skipFallback_ = 0;
                // Must come before the state is restored, because it looks at the destination of
                // the group being closed.
                endGroup();
                if (stack_.empty())
                    break;
                st_ = stack_.back().state;
                if (--stack_.back().times == 0)
                    stack_.pop_back();
                if (--depth_ == 0) {
                    how = Reading::Whole; // the document's own group is closed
                    break;
                }
                continue;
            }
            // True for the first item after an opening brace; control needs it to recognise an
            // optional destination.
            const bool first = groupStart_;
            groupStart_ = false;
            if (c == '\\') {
                control(first);
            } else if (c != '\r' && c != '\n' && !fallback()) {
                character(static_cast<unsigned char>(c));
            }
            if (tooManyRuns()) {
                how = Reading::TooLarge;
                return std::nullopt;
            }
        }
        // Text gathered since the last change of attributes is still pending, also when the input
        // was cut short. This last run can pass the limit, hence the second test.
        flush();
        if (tooManyRuns()) {
            how = Reading::TooLarge;
            return std::nullopt;
        }
        return std::move(out_);
    }

private:
    enum class Dest { Text, Hidden, FontTable, ColorTable };
    struct State {
        Dest dest = Dest::Text;
        int font = -1; // none: the document's default font
        double size = 12;
        bool bold = false, italic = false;
        int color = 0;
        int uc = 1; // fallback characters that follow a \u escape
        // Compares every field; read uses it to share saved states, and emit to tell whether the
        // attributes may have changed.
        friend bool operator==(const State&, const State&) = default;
    };
    // The states of the open groups, each with the number of groups in a row
    // that share it.
    struct Saved {
        State state;
        std::size_t times;
    };

    std::string_view in_;
    std::size_t i_ = 0;
    std::size_t mostRuns_;
    State st_;
    std::vector<Saved> stack_;
    std::size_t depth_ = 0;
    // Set by an opening brace and cleared by the next item other than a brace.
    bool groupStart_ = false;
    // How many fallback characters are still to be skipped; a brace resets it, so skipping does
    // not run past a group.
    int skipFallback_ = 0;
    // The first half of a surrogate pair waiting for its second, or 0 when there is none.
    std::uint32_t highSurrogate_ = 0;

    int defaultFont_ = 0;
    // Font names by the number the document gives them, which need not start at 0 or be
    // consecutive.
    std::map<int, std::string> fonts_;
    int fontEntry_ = 0;
    std::string fontName_;
    // Colours by position in the table. An entry without any component is kept empty, so that
    // later entries keep their numbers and text using it gets no colour.
    std::vector<std::optional<Color>> colors_;
    Color colorEntry_;
    bool colorEntrySet_ = false;

    AttributedString out_;
    std::string pending_;
    TextAttributes pendingAttributes_;
    // The state and the tables the pending attributes were made from: the
    // attributes are made again only when one of them changes.
    State pendingState_;
    // Starting at a value tablesVersion_ does not have makes the first character of the text
    // compute its attributes.
    std::size_t tablesVersion_ = 0, pendingTablesVersion_ = std::size_t(-1);

    bool tooManyRuns() const { return out_.runs().size() > mostRuns_; }

    // True while the characters after a \u escape are skipped (counting this one).
    bool fallback()
    {
        // Each call that returns true uses up one fallback character, so callers must ask just
        // once per item.
        if (skipFallback_ <= 0)
            return false;
        --skipFallback_;
        return true;
    }

    TextAttributes attributes() const
    {
        TextAttributes a;
        Font f;
        // A font number missing from the table falls back to the default font; if that is missing
        // or has no name too, the family stays as Font sets it.
        auto it = fonts_.find(st_.font < 0 ? defaultFont_ : st_.font);
        if (it == fonts_.end())
            it = fonts_.find(defaultFont_);
        if (it != fonts_.end() && !it->second.empty())
            f.family = it->second;
        f.size = st_.size;
        f.bold = st_.bold;
        f.italic = st_.italic;
        a.font = f;
        // Colour 0, a number outside the table and an empty entry leave the colour unset. The test
        // for a positive number comes first, since a negative one would turn huge in the cast.
        if (st_.color > 0 && std::size_t(st_.color) < colors_.size() && colors_[std::size_t(st_.color)])
            a.color = colors_[std::size_t(st_.color)];
        return a;
    }

    // Has to run before pendingAttributes_ is replaced, because the pending text belongs to the
    // old attributes.
    void flush()
    {
        out_.append(pending_, pendingAttributes_);
        pending_.clear();
    }

    // Takes a code point or a UTF-16 unit and sends it where the current destination wants it.
    // Hidden groups drop it, and a high surrogate is held back until the next call.
    void emit(std::uint32_t cp)
    {
        if (st_.dest == Dest::FontTable) {
            // A semicolon ends a font entry; until then the characters build up its name.
            if (cp == ';') {
                fonts_[fontEntry_] = trimmed(fontName_);
                ++tablesVersion_;
                fontName_.clear();
            } else {
                appendUtf8(fontName_, cp);
            }
            return;
        }
        if (st_.dest == Dest::ColorTable) {
            if (cp == ';') {
                // A table that opens with a lone semicolon gets an empty entry 0, so the first
                // colour with components becomes number 1.
                colors_.push_back(colorEntrySet_ ? std::optional<Color>(colorEntry_) : std::nullopt);
                ++tablesVersion_;
                colorEntry_ = Color::black();
                colorEntrySet_ = false;
            }
            return;
        }
        if (st_.dest != Dest::Text)
            return;
        if (highSurrogate_ != 0) {
            const std::uint32_t high = highSurrogate_;
            // Cleared before the calls below, which would otherwise enter this branch again
            // without end.
            highSurrogate_ = 0;
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                // Joins the pair: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200, which is
                // U+1F600.
                cp = 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00);
            } else {
                emit(0xFFFD);
                emit(cp);
                return;
            }
        } else if (cp >= 0xD800 && cp <= 0xDBFF) {
            highSurrogate_ = cp;
            return;
        }
        // Two tests in turn: the first avoids building attributes for every character, the second
        // avoids a new run when a state change does not show, such as another uc value.
        if (!(st_ == pendingState_) || tablesVersion_ != pendingTablesVersion_) {
            pendingState_ = st_;
            pendingTablesVersion_ = tablesVersion_;
            TextAttributes a = attributes();
            if (!(a == pendingAttributes_)) {
                flush();
                pendingAttributes_ = std::move(a);
            }
        }
        appendUtf8(pending_, cp);
    }

    void character(unsigned char c) { emit(fromAnsi(c)); }

    static std::string trimmed(const std::string& s)
    {
        std::size_t b = 0, e = s.size();
        while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
            ++b;
        while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
            --e;
        return s.substr(b, e - b);
    }

    void endGroup()
    {
        // A font entry that its group closes without a ';'.
        if (st_.dest == Dest::FontTable && !fontName_.empty()) {
            fonts_[fontEntry_] = trimmed(fontName_);
            ++tablesVersion_;
            fontName_.clear();
        }
    }

    // A control word or symbol after its backslash.
    void control(bool firstInGroup)
    {
        // A backslash that ends the input has nothing to escape and is dropped.
        if (i_ >= in_.size())
            return;
        const char c = in_[i_];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++i_;
            controlSymbol(c, firstInGroup);
            return;
        }
        const std::size_t start = i_;
        while (i_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[i_])))
            ++i_;
        const std::string_view word = in_.substr(start, i_ - start);
        bool hasParam = false;
        long param = 0;
        bool negative = false;
        // A hyphen counts as a sign only with a digit after it; otherwise it stays in the input as
        // text.
        if (i_ < in_.size() && in_[i_] == '-' && i_ + 1 < in_.size() &&
            std::isdigit(static_cast<unsigned char>(in_[i_ + 1]))) {
            negative = true;
            ++i_;
        }
        while (i_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[i_]))) {
            hasParam = true;
            // Further digits are consumed but no longer added, so the number stays at or below
            // 999,999,999 and fits the int casts in controlWord.
            if (param < 100000000)
                param = param * 10 + (in_[i_] - '0');
            ++i_;
        }
        if (negative)
            param = -param;
        if (i_ < in_.size() && in_[i_] == ' ')
            ++i_; // the delimiting space belongs to the word
        // Handled before the fallback and destination tests, even in hidden groups, because braces
        // and backslashes among the binary bytes would otherwise be parsed. The skip is limited to
        // the end of the input.
        if (word == "bin") {
            // Binary data of that many bytes, never text.
            i_ = std::min(in_.size(), i_ + std::size_t(std::max(0L, param)));
            return;
        }
        // A whole control word, with its number, counts as one fallback character.
        if (fallback())
            return;
        controlWord(word, hasParam, param);
    }

    void controlSymbol(char c, bool firstInGroup)
    {
        switch (c) {
        case '\'': {
            unsigned v = 0;
            int digits = 0;
            // Reads up to two hex digits: e9 gives 14 * 16 + 9 = 233.
            while (digits < 2 && i_ < in_.size() && std::isxdigit(static_cast<unsigned char>(in_[i_]))) {
                const char h = char(std::tolower(static_cast<unsigned char>(in_[i_++])));
                v = v * 16 + unsigned(h <= '9' ? h - '0' : h - 'a' + 10);
                ++digits;
            }
            // fallback is asked first so that the escape uses up its place in the count even
            // without digits.
            if (!fallback() && digits > 0)
                character(static_cast<unsigned char>(v));
            return;
        }
        case '*':
            // An optional destination: its group is skipped by a reader that
            // does not know it, and this one knows none of them.
            if (firstInGroup || st_.dest != Dest::Text)
                st_.dest = Dest::Hidden;
            return;
        default: break;
        }
        if (fallback())
            return;
        // These symbols stand for characters: the three reserved ones, a no-break space, a
        // no-break hyphen and a line break.
        switch (c) {
        case '\\':
        case '{':
        case '}': emit(static_cast<unsigned char>(c)); break;
        case '~': emit(0x00A0); break;
        case '_': emit(0x2011); break;
        // The form fromText writes for a line break. When a carriage return and line feed follow
        // the backslash, the first makes the break here and read ignores the second.
        case '\n':
        case '\r': emit('\n'); break;
        default: break; // \- (an optional hyphen) and unknown symbols show nothing
        }
    }

    void controlWord(std::string_view w, bool hasParam, long param)
    {
        // A switch such as b is on without a number or with a nonzero one, and off with 0.
        const bool on = !hasParam || param != 0;
        // Nothing inside a hidden group can make it visible again; its end restores the outer
        // state.
        if (st_.dest == Dest::Hidden)
            return;
        if (w == "fonttbl") {
            st_.dest = Dest::FontTable;
        } else if (w == "colortbl") {
            st_.dest = Dest::ColorTable;
            colors_.clear();
            ++tablesVersion_;
            colorEntry_ = Color::black();
            // Starts the new table without a half-built entry from an earlier one.
            colorEntrySet_ = false;
        } else if (isHiddenDestination(w)) {
            // Tested ahead of the table branches, so a hidden destination nested in a font or
            // colour table is dropped as well.
            st_.dest = Dest::Hidden;
        } else if (st_.dest == Dest::FontTable) {
            // Inside the font table f names the entry being defined; in text, further down, it
            // selects a font. The order of the branches keeps the two apart.
            if (w == "f") {
                fontEntry_ = int(param);
                fontName_.clear();
            }
        } else if (st_.dest == Dest::ColorTable) {
            // Components are limited to 0 to 255 and scaled to 0 to 1; a word without a number
            // counts as 0.
            const double v = double(std::min(255L, std::max(0L, param))) / 255.0;
            if (w == "red")
                colorEntry_.red = v, colorEntrySet_ = true;
            else if (w == "green")
                colorEntry_.green = v, colorEntrySet_ = true;
            else if (w == "blue")
                colorEntry_.blue = v, colorEntrySet_ = true;
        } else if (w == "deff") {
            defaultFont_ = int(param);
            ++tablesVersion_;
        } else if (w == "f") {
            st_.font = int(param);
        } else if (w == "fs") {
            // Half points again: fs24 gives 12. A missing, zero or negative size leaves the
            // current one.
            if (hasParam && param > 0)
                st_.size = double(param) / 2;
        } else if (w == "b") {
            st_.bold = on;
        } else if (w == "i") {
            st_.italic = on;
        } else if (w == "cf") {
            st_.color = int(param);
        } else if (w == "plain") {
            // Resets the character formatting to the defaults in State but keeps the destination
            // and the fallback count, which are not formatting.
            st_.font = -1;
            st_.size = 12;
            st_.bold = st_.italic = false;
            st_.color = 0;
        } else if (w == "uc") {
            st_.uc = int(std::max(0L, param));
        } else if (w == "u") {
            // Undoes the signed form: -10179 + 65536 = 55357, which is 0xD83D. The mask keeps the
            // result to 16 bits.
            emit(std::uint32_t(param < 0 ? param + 65536 : param) & 0xFFFF);
            // The count comes from the current group, so uc0 means that no fallback follows.
            skipFallback_ = st_.uc;
        } else {
            // Words that stand for one character.
            static const struct {
                const char* word;
                std::uint32_t cp;
            } characters[] = {
                {"par", '\n'},        {"line", '\n'},        {"sect", '\n'},      {"page", '\n'},
                {"row", '\n'},        {"tab", '\t'},         {"cell", '\t'},      {"emdash", 0x2014},
                {"endash", 0x2013},   {"bullet", 0x2022},    {"lquote", 0x2018},  {"rquote", 0x2019},
                {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", ' '},    {"enspace", ' '},
                {"qmspace", ' '},
            };
            // A word not found here is ignored and the text around it is kept. Table cells come
            // out separated by tabs and rows by line breaks.
            for (const auto& c : characters)
                if (w == c.word) {
                    emit(c.cp);
                    break;
                }
        }
    }
};

} // namespace

std::optional<AttributedString> toAttributedString(std::string_view rtf, Reading* how, std::size_t mostRuns)
{
    // Stands in when the caller passes no pointer, so the code below can write the outcome without
    // testing for null.
    Reading ending = Reading::NotRtf;
    if (!how)
        how = &ending;
    *how = Reading::NotRtf;
    std::size_t at = 0;
    // A UTF-8 byte order mark, then white space, may come before the opening brace.
    if (rtf.substr(0, 3) == "\xEF\xBB\xBF")
        at = 3;
    while (at < rtf.size() && std::isspace(static_cast<unsigned char>(rtf[at])))
        ++at;
    if (rtf.substr(at, 5) != "{\\rtf")
        return std::nullopt;
    // The reader starts exactly at the brace, so the first character it meets opens the document's
    // own group.
    return Reader(rtf.substr(at), mostRuns).read(*how);
}

} // namespace kv::rtf
