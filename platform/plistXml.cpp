// The XML form, with its ISO 8601 dates.
#include "platform/plist.h"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/text_codec.h"
#include "platform/plistDetail.h"

namespace kv::plist {

namespace {

using detail::fail;

// ---------------------------------------------------------------- dates

// Days from 1970-01-01 to a civil date (proleptic Gregorian calendar).
long long daysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

const long long kDays1970To2001 = 11323;

std::string isoDate(double secondsSince2001)
{
    double whole = std::floor(secondsSince2001);
    if (!std::isfinite(whole) || std::fabs(whole) > 1e14)
        whole = 0;
    long long s = static_cast<long long>(whole);
    long long days = s / 86400, rem = s % 86400;
    if (rem < 0) { rem += 86400; --days; }
    long long y;
    unsigned m, d;
    civilFromDays(days + kDays1970To2001, y, m, d);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", y, m, d, rem / 3600, rem / 60 % 60, rem % 60);
    return buf;
}

// Years a date can hold: their seconds since 2001 stay well inside what
// isoDate writes back (and the day arithmetic inside 64 bits).
constexpr long long kMaxDateYear = 3000000;

bool parseIsoDate(const std::string& t, double& out)
{
    // The year's digits are counted first, so that no number is converted
    // beyond what its type holds.
    std::size_t i = t.size() > 0 && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    std::size_t digits = 0;
    while (i + digits < t.size() && t[i + digits] >= '0' && t[i + digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 7)
        return false;
    long long y;
    unsigned mo, d, h = 0, mi = 0, s = 0;
    int used = 0;
    if (std::sscanf(t.c_str(), "%lld-%u-%uT%u:%u:%uZ%n", &y, &mo, &d, &h, &mi, &s, &used) < 3)
        return false;
    if (y > kMaxDateYear || y < -kMaxDateYear)
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return false;
    out = static_cast<double>((daysFromCivil(y, mo, d) - kDays1970To2001) * 86400 + h * 3600 + mi * 60 + s);
    return true;
}

// ---------------------------------------------------------------- XML reading

class XmlReader {
public:
    XmlReader(const std::uint8_t* p, std::size_t n) : p_(reinterpret_cast<const char*>(p)), n_(n) {}

    int run(Value& out, std::string* error)
    {
        if (n_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0)
            pos_ = 3;
        std::string name;
        bool empty = false;
        if (!nextTag(name, empty))
            return fail(error, err_);
        if (name == "plist") {
            if (empty)
                return fail(error, "Invalid XML property list: empty plist element");
            if (!nextTag(name, empty))
                return fail(error, err_);
            if (!value(name, empty, 0, out))
                return fail(error, err_);
            if (!closing("plist"))
                return fail(error, err_);
        } else if (!value(name, empty, 0, out)) {
            return fail(error, err_);
        }
        return 0;
    }

private:
    bool bad(std::string msg)
    {
        if (err_.empty())
            err_ = "Invalid XML property list: " + std::move(msg);
        return false;
    }

    bool startsWith(const char* s) const
    {
        std::size_t k = std::strlen(s);
        return n_ - pos_ >= k && std::memcmp(p_ + pos_, s, k) == 0;
    }

    bool skipPast(const char* s)
    {
        std::size_t k = std::strlen(s);
        for (std::size_t i = pos_; i + k <= n_; ++i)
            if (std::memcmp(p_ + i, s, k) == 0) {
                pos_ = i + k;
                return true;
            }
        return bad("unterminated markup");
    }

    // Skips blanks, comments, processing instructions and the document type.
    bool skipMisc()
    {
        for (;;) {
            while (pos_ < n_ && std::isspace(static_cast<unsigned char>(p_[pos_])))
                ++pos_;
            if (startsWith("<?")) {
                if (!skipPast("?>")) return false;
            } else if (startsWith("<!--")) {
                if (!skipPast("-->")) return false;
            } else if (startsWith("<!DOCTYPE")) {
                int bracket = 0;
                for (; pos_ < n_; ++pos_) {
                    char c = p_[pos_];
                    if (c == '[') ++bracket;
                    else if (c == ']') --bracket;
                    else if (c == '>' && bracket <= 0) break;
                }
                if (pos_ >= n_) return bad("unterminated document type");
                ++pos_;
            } else {
                return true;
            }
        }
    }

    // Reads the next start tag (after blanks and comments); `empty` for <x/>.
    bool nextTag(std::string& name, bool& empty)
    {
        if (!skipMisc())
            return false;
        if (pos_ >= n_ || p_[pos_] != '<' || startsWith("</"))
            return bad("element expected");
        ++pos_;
        name.clear();
        while (pos_ < n_ && (std::isalnum(static_cast<unsigned char>(p_[pos_])) || p_[pos_] == '_'))
            name += p_[pos_++];
        // Attributes are skipped, quoted values included.
        char quote = 0;
        for (; pos_ < n_; ++pos_) {
            char c = p_[pos_];
            if (quote) { if (c == quote) quote = 0; }
            else if (c == '"' || c == '\'') quote = c;
            else if (c == '>') break;
        }
        if (pos_ >= n_ || name.empty())
            return bad("bad start tag");
        empty = p_[pos_ - 1] == '/';
        ++pos_;
        return true;
    }

    bool closing(const char* name)
    {
        if (!skipMisc())
            return false;
        std::string tag = std::string("</") + name;
        if (!startsWith(tag.c_str()))
            return bad(std::string("expected ") + tag + ">");
        pos_ += tag.size();
        while (pos_ < n_ && std::isspace(static_cast<unsigned char>(p_[pos_])))
            ++pos_;
        if (pos_ >= n_ || p_[pos_] != '>')
            return bad("bad end tag");
        ++pos_;
        return true;
    }

    bool peekClosing()
    {
        if (!skipMisc())
            return false;
        return startsWith("</");
    }

    // Character data up to the end tag `name`, entities and CDATA resolved.
    bool text(const char* name, bool empty, std::string& out)
    {
        out.clear();
        if (empty)
            return true;
        for (;;) {
            if (pos_ >= n_)
                return bad("unterminated text");
            char c = p_[pos_];
            if (c == '<') {
                if (startsWith("<![CDATA[")) {
                    std::size_t from = pos_ + 9;
                    pos_ = from;
                    if (!skipPast("]]>")) return false;
                    out.append(p_ + from, pos_ - 3 - from);
                    continue;
                }
                if (startsWith("<!--")) {
                    if (!skipPast("-->")) return false;
                    continue;
                }
                return closing(name);
            }
            if (c == '&') {
                std::size_t semi = pos_ + 1;
                while (semi < n_ && semi - pos_ < 12 && p_[semi] != ';')
                    ++semi;
                if (semi >= n_ || p_[semi] != ';')
                    return bad("bad entity");
                std::string ent(p_ + pos_ + 1, semi - pos_ - 1);
                if (ent == "lt") out += '<';
                else if (ent == "gt") out += '>';
                else if (ent == "amp") out += '&';
                else if (ent == "quot") out += '"';
                else if (ent == "apos") out += '\'';
                else if (ent.size() > 1 && ent[0] == '#') {
                    char* end = nullptr;
                    unsigned long code = ent[1] == 'x' ? std::strtoul(ent.c_str() + 2, &end, 16)
                                                       : std::strtoul(ent.c_str() + 1, &end, 10);
                    if (!end || *end)
                        return bad("bad character reference");
                    kv::appendUtf8(out, static_cast<std::uint32_t>(std::min<unsigned long>(code, 0x110000)));
                } else {
                    return bad("unknown entity");
                }
                pos_ = semi + 1;
                continue;
            }
            out += c;
            ++pos_;
        }
    }

    static std::string trimmed(const std::string& s)
    {
        std::size_t a = 0, b = s.size();
        while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
        while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
        return s.substr(a, b - a);
    }

    bool value(const std::string& name, bool empty, int depth, Value& out)
    {
        if (depth > kMaxDepth)
            return bad("nesting too deep");
        if (++values_ > kMaxExpandedValues)
            return bad("too many values");
        std::string t;
        if (name == "dict") {
            Value d = Value::dictionary(false);
            if (!empty) {
                while (true) {
                    if (!skipMisc()) return false;
                    if (peekClosing()) { if (!closing("dict")) return false; break; }
                    std::string k, vn;
                    bool ke = false, ve = false;
                    if (!nextTag(k, ke) || k != "key")
                        return bad("key expected in dictionary");
                    std::string key;
                    if (!text("key", ke, key) || !nextTag(vn, ve))
                        return false;
                    Value v;
                    if (!value(vn, ve, depth + 1, v))
                        return false;
                    d.set(key, std::move(v));
                }
            }
            // The XML form of an archive's object reference.
            if (d.size() == 1 && d.entries()[0].first == "CF$UID" && d.entries()[0].second.asInteger() &&
                *d.entries()[0].second.asInteger() >= 0)
                out = Value(Uid{static_cast<std::uint64_t>(*d.entries()[0].second.asInteger())});
            else
                out = std::move(d);
            return true;
        }
        if (name == "array") {
            Array items;
            if (!empty) {
                while (true) {
                    if (!skipMisc()) return false;
                    if (peekClosing()) { if (!closing("array")) return false; break; }
                    std::string vn;
                    bool ve = false;
                    if (!nextTag(vn, ve)) return false;
                    Value v;
                    if (!value(vn, ve, depth + 1, v)) return false;
                    items.push_back(std::move(v));
                }
            }
            out = Value(std::move(items), false);
            return true;
        }
        if (name == "true" || name == "false") {
            if (!empty && !closing(name.c_str()))
                return false;
            out = Value(name == "true");
            return true;
        }
        if (!text(name.c_str(), empty, t))
            return false;
        if (name == "string" || name == "key") {
            out = Value(t);
            return true;
        }
        if (name == "integer") {
            std::string s = trimmed(t);
            char* end = nullptr;
            errno = 0;
            if (!s.empty() && s[0] != '-') {
                unsigned long long u = std::strtoull(s.c_str(), &end, 0);
                if (s.empty() || *end || errno)
                    return bad("bad integer");
                out = Value(u);
            } else {
                long long v = std::strtoll(s.c_str(), &end, 0);
                if (s.empty() || *end || errno)
                    return bad("bad integer");
                out = Value(v);
            }
            return true;
        }
        if (name == "real") {
            std::string s = trimmed(t);
            double d;
            if (s == "nan") d = NAN;
            else if (s == "+infinity" || s == "inf" || s == "+inf") d = INFINITY;
            else if (s == "-infinity" || s == "-inf") d = -INFINITY;
            else {
                char* end = nullptr;
                d = std::strtod(s.c_str(), &end);
                if (s.empty() || *end)
                    return bad("bad real");
            }
            out = Value(d);
            return true;
        }
        if (name == "date") {
            double d;
            if (!parseIsoDate(trimmed(t), d))
                return bad("bad date");
            out = Value(Date{d});
            return true;
        }
        if (name == "data") {
            Bytes b;
            if (!base64Decode(t, b))
                return bad("bad base64 data");
            out = Value(std::move(b));
            return true;
        }
        return bad("unknown element <" + name + ">");
    }

    const char* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    std::uint64_t values_ = 0;
    std::string err_;
};

// ---------------------------------------------------------------- XML writing

void escape(std::string& out, const std::string& s)
{
    for (char c : s) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
}

std::string realText(double d)
{
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
    return shortestNumberText(d);
}

bool writeXmlValue(std::string& out, const Value& v, int depth, std::string* error)
{
    if (depth > kMaxDepth) {
        fail(error, "Property list nesting too deep");
        return false;
    }
    std::string indent(static_cast<std::size_t>(depth), '\t');
    out += indent;
    switch (v.type()) {
    case Value::Type::Null: fail(error, "A property list cannot hold a null value"); return false;
    case Value::Type::Opaque: fail(error, "A property list cannot hold an archived object"); return false;
    case Value::Type::Url: fail(error, "A property list cannot hold a URL"); return false;
    case Value::Type::Bool: out += *v.asBool() ? "<true/>\n" : "<false/>\n"; return true;
    case Value::Type::Integer: {
        char buf[32];
        if (v.isUnsignedInteger())
            std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.asUnsigned()));
        else
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(*v.asInteger()));
        out += "<integer>" + std::string(buf) + "</integer>\n";
        return true;
    }
    case Value::Type::Real: out += "<real>" + realText(*v.asReal()) + "</real>\n"; return true;
    case Value::Type::String: out += "<string>"; escape(out, *v.asString()); out += "</string>\n"; return true;
    case Value::Type::Date: out += "<date>" + isoDate(v.asDate()->secondsSince2001) + "</date>\n"; return true;
    case Value::Type::Data: out += "<data>" + base64Encode(*v.asData()) + "</data>\n"; return true;
    case Value::Type::Uid: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.asUid()->index));
        out += "<dict>\n" + indent + "\t<key>CF$UID</key>\n" + indent + "\t<integer>" + buf + "</integer>\n" +
               indent + "</dict>\n";
        return true;
    }
    case Value::Type::Array:
        if (v.size() == 0) { out += "<array/>\n"; return true; }
        out += "<array>\n";
        for (const Value& c : v.items())
            if (!writeXmlValue(out, c, depth + 1, error))
                return false;
        out += indent + "</array>\n";
        return true;
    case Value::Type::Dictionary:
        if (v.size() == 0) { out += "<dict/>\n"; return true; }
        out += "<dict>\n";
        for (const Entry& e : v.entries()) {
            out += indent + "\t<key>";
            escape(out, e.first);
            out += "</key>\n";
            if (!writeXmlValue(out, e.second, depth + 1, error))
                return false;
        }
        out += indent + "</dict>\n";
        return true;
    }
    return false;
}

} // namespace

int readXml(const std::uint8_t* bytes, std::size_t count, Value& out, std::string* error)
{
    out = Value();
    if (!bytes)
        return fail(error, "Invalid XML property list: no data");
    Value v;
    int st = XmlReader(bytes, count).run(v, error);
    if (st == 0)
        out = std::move(v);
    return st;
}

int writeXml(const Value& root, std::string& out, std::string* error)
{
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    if (!writeXmlValue(s, root, 0, error))
        return 256;
    s += "</plist>\n";
    out = std::move(s);
    return 0;
}

} // namespace kv::plist
