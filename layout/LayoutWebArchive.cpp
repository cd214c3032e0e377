#include "layout/LayoutWebArchive.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/plist.h"
#include "platform/text_codec.h"
#include "platform/value.h"

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// ---------------------------------------------------------------- property list

bool resourceFrom(const kv::Value& v, WebResource& out)
{
    if (!v.isDictionary())
        return false;
    const kv::Bytes* data = v.get("WebResourceData").asData();
    const std::string* url = v.get("WebResourceURL").asString();
    const kv::Url* urlValue = v.get("WebResourceURL").asUrl();
    const std::string* mime = v.get("WebResourceMIMEType").asString();
    if (!data || !mime || (!url && !urlValue))
        return false;
    out.data = *data;
    out.mimeType = *mime;
    out.url = url ? *url : urlValue->text;
    const std::string* enc = v.get("WebResourceTextEncodingName").asString();
    out.textEncodingName = enc ? *enc : std::string();
    return true;
}

int archiveFrom(const kv::Value& root, WebArchive& out, int depth, std::size_t& resources, std::string& error)
{
    if (depth > kWebArchiveMostDepth) {
        error = "its frames are nested too deep";
        return 256;
    }
    if (!root.isDictionary()) {
        error = "it is not a web archive";
        return 256;
    }
    if (!resourceFrom(root.get("WebMainResource"), out.mainResource)) {
        error = "it has no main resource";
        return 256;
    }
    ++resources;
    for (const kv::Value& r : root.get("WebSubresources").items()) {
        if (++resources > kWebArchiveMostResources) {
            error = "it holds too many resources";
            return 256;
        }
        WebResource res;
        if (!resourceFrom(r, res)) {
            error = "a resource of it is damaged";
            return 256;
        }
        out.subresources.push_back(std::move(res));
    }
    for (const kv::Value& f : root.get("WebSubframeArchives").items()) {
        WebArchive frame;
        if (const int st = archiveFrom(f, frame, depth + 1, resources, error))
            return st;
        out.subframeArchives.push_back(std::move(frame));
    }
    return 0;
}

kv::Value resourceValue(const WebResource& r)
{
    kv::Value d = kv::Value::dictionary();
    d.set("WebResourceData", kv::Value(kv::Bytes(r.data)));
    d.set("WebResourceMIMEType", kv::Value(r.mimeType));
    if (!r.textEncodingName.empty())
        d.set("WebResourceTextEncodingName", kv::Value(r.textEncodingName));
    d.set("WebResourceURL", kv::Value(r.url));
    return d;
}

kv::Value archiveValue(const WebArchive& a)
{
    kv::Value d = kv::Value::dictionary();
    d.set("WebMainResource", resourceValue(a.mainResource));
    if (!a.subresources.empty()) {
        kv::Value list = kv::Value::array();
        for (const WebResource& r : a.subresources)
            list.append(resourceValue(r));
        d.set("WebSubresources", list);
    }
    if (!a.subframeArchives.empty()) {
        kv::Value list = kv::Value::array();
        for (const WebArchive& f : a.subframeArchives)
            list.append(archiveValue(f));
        d.set("WebSubframeArchives", list);
    }
    return d;
}

// ---------------------------------------------------------------- MIME

struct Part {
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
    std::vector<std::uint8_t> body;
    std::string header(const std::string& name) const
    {
        for (const auto& h : headers)
            if (h.first == name)
                return h.second;
        return {};
    }
};

// Header lines from p up to the first empty line (folded lines joined); p
// moves past the empty line.
std::vector<std::pair<std::string, std::string>> readHeaders(const std::string& text, std::size_t& p)
{
    std::vector<std::pair<std::string, std::string>> out;
    while (p < text.size()) {
        std::size_t e = text.find('\n', p);
        if (e == std::string::npos)
            e = text.size();
        std::string line = text.substr(p, e - p);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        p = std::min(text.size(), e + 1);
        if (line.empty())
            break;
        if ((line[0] == ' ' || line[0] == '\t') && !out.empty()) {
            out.back().second += " " + trimmed(line);
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        out.emplace_back(lower(trimmed(line.substr(0, colon))), trimmed(line.substr(colon + 1)));
    }
    return out;
}

// A parameter of a header value ("boundary" of a Content-Type), unquoted.
std::string parameter(const std::string& value, const std::string& name)
{
    const std::string l = lower(value);
    std::size_t at = 0;
    while ((at = l.find(name, at)) != std::string::npos) {
        const bool starts = at == 0 || l[at - 1] == ';' || std::isspace(static_cast<unsigned char>(l[at - 1]));
        std::size_t q = at + name.size();
        while (q < l.size() && std::isspace(static_cast<unsigned char>(l[q])))
            ++q;
        if (starts && q < l.size() && l[q] == '=') {
            ++q;
            while (q < l.size() && std::isspace(static_cast<unsigned char>(l[q])))
                ++q;
            if (q < value.size() && value[q] == '"') {
                const std::size_t end = value.find('"', q + 1);
                return value.substr(q + 1, end == std::string::npos ? std::string::npos : end - q - 1);
            }
            std::size_t end = q;
            while (end < value.size() && value[end] != ';' && !std::isspace(static_cast<unsigned char>(value[end])))
                ++end;
            return value.substr(q, end - q);
        }
        at = q;
    }
    return {};
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::vector<std::uint8_t> quotedPrintable(const std::string& s)
{
    std::vector<std::uint8_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '=') {
            out.push_back(std::uint8_t(s[i]));
            continue;
        }
        // A soft line break, or a byte in two hex digits.
        if (i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r')) {
            i += (s[i + 1] == '\r' && i + 2 < s.size() && s[i + 2] == '\n') ? 2 : 1;
            continue;
        }
        const int a = i + 2 < s.size() ? hexDigit(s[i + 1]) : -1, b = i + 2 < s.size() ? hexDigit(s[i + 2]) : -1;
        if (a < 0 || b < 0) {
            out.push_back('=');
            continue;
        }
        out.push_back(std::uint8_t(a * 16 + b));
        i += 2;
    }
    return out;
}

} // namespace

int readWebArchive(const std::vector<std::uint8_t>& bytes, WebArchive& out, std::string& error)
{
    out = WebArchive{};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "bplist00", 8) != 0) {
        error = "it is not a binary property list";
        return 256;
    }
    kv::Value root;
    std::string why;
    if (kv::plist::readBinary(bytes.data(), bytes.size(), root, &why) != 0) {
        error = "it is cut or damaged";
        return 256;
    }
    std::size_t resources = 0;
    return archiveFrom(root, out, 0, resources, error);
}

int writeWebArchive(const WebArchive& archive, std::vector<std::uint8_t>& out)
{
    return kv::plist::writeBinary(archiveValue(archive), out);
}

int webArchiveFromMhtml(const std::vector<std::uint8_t>& mhtml, WebArchive& out, std::string& error)
{
    out = WebArchive{};
    const std::string text(mhtml.begin(), mhtml.end());
    std::size_t p = 0;
    const auto top = readHeaders(text, p);
    std::string type, boundary;
    for (const auto& h : top)
        if (h.first == "content-type") {
            type = lower(h.second);
            boundary = parameter(h.second, "boundary");
        }
    if (type.rfind("multipart/related", 0) != 0 || boundary.empty()) {
        error = "the saved page is not a MIME archive";
        return 256;
    }
    const std::string mark = "--" + boundary;
    std::vector<Part> parts;
    std::size_t at = text.find(mark, p);
    while (at != std::string::npos) {
        std::size_t q = at + mark.size();
        if (text.compare(q, 2, "--") == 0)
            break;  // the closing boundary
        // The rest of the boundary's line, then the part's headers.
        const std::size_t eol = text.find('\n', q);
        q = eol == std::string::npos ? text.size() : eol + 1;
        Part part;
        part.headers = readHeaders(text, q);
        std::size_t next = text.find("\n" + mark, q);
        std::size_t end = next == std::string::npos ? text.size() : next;
        if (end > q && text[end - 1] == '\r')
            --end;
        const std::string body = text.substr(q, end - q);
        const std::string encoding = lower(part.header("content-transfer-encoding"));
        if (encoding == "base64") {
            if (!kv::base64Decode(body, part.body)) {
                error = "a part of the saved page is damaged";
                return 256;
            }
        } else if (encoding == "quoted-printable") {
            part.body = quotedPrintable(body);
        } else {
            part.body.assign(body.begin(), body.end());
        }
        parts.push_back(std::move(part));
        if (parts.size() > kWebArchiveMostResources) {
            error = "the saved page holds too many resources";
            return 256;
        }
        at = next == std::string::npos ? std::string::npos : next + 1;
    }
    if (parts.empty()) {
        error = "the saved page is empty";
        return 256;
    }
    auto resourceOf = [](const Part& part) {
        WebResource r;
        const std::string ct = part.header("content-type");
        r.mimeType = lower(trimmed(ct.substr(0, ct.find(';'))));
        if (r.mimeType.empty())
            r.mimeType = "application/octet-stream";
        r.textEncodingName = parameter(ct, "charset");
        r.url = part.header("content-location");
        r.data = part.body;
        return r;
    };
    out.mainResource = resourceOf(parts[0]);
    // A page whose part states no character set states it in its head.
    if (out.mainResource.mimeType == "text/html" && out.mainResource.textEncodingName.empty()) {
        const std::size_t n = std::min<std::size_t>(out.mainResource.data.size(), 2048);
        const std::string head(out.mainResource.data.begin(), out.mainResource.data.begin() + std::ptrdiff_t(n));
        std::string charset = parameter(head, "charset");
        charset = charset.substr(0, charset.find_first_of("\"'>/ "));
        out.mainResource.textEncodingName = charset;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        WebResource r = resourceOf(parts[i]);
        const std::string id = parts[i].header("content-id");
        const bool isFrame = r.mimeType == "text/html" && (id.find("@mhtml.blink") != std::string::npos ||
                                                          r.url.rfind("cid:", 0) == 0);
        if (isFrame) {
            // The frame, named by its location where the page refers to it
            // by its part's identifier.
            if (r.url.empty() || r.url.rfind("cid:", 0) == 0)
                r.url = "cid:" + (id.size() > 2 && id.front() == '<' ? id.substr(1, id.size() - 2) : id);
            WebArchive frame;
            frame.mainResource = std::move(r);
            out.subframeArchives.push_back(std::move(frame));
        } else {
            out.subresources.push_back(std::move(r));
        }
    }
    return 0;
}

namespace {

void appendPart(std::string& out, const std::string& boundary, const WebResource& r)
{
    out += "--" + boundary + "\r\n";
    out += "Content-Type: " + (r.mimeType.empty() ? std::string("application/octet-stream") : r.mimeType);
    if (!r.textEncodingName.empty())
        out += "; charset=" + r.textEncodingName;
    out += "\r\n";
    if (r.url.rfind("cid:", 0) == 0)
        out += "Content-ID: <" + r.url.substr(4) + ">\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    if (!r.url.empty())
        out += "Content-Location: " + r.url + "\r\n";
    out += "\r\n";
    const std::string b = kv::base64Encode(r.data);
    for (std::size_t i = 0; i < b.size(); i += 76) {
        out.append(b, i, 76);
        out += "\r\n";
    }
}

// The archive's resources and those of its frames (their main resources first).
void appendResources(std::string& out, const std::string& boundary, const WebArchive& a)
{
    for (const WebResource& r : a.subresources)
        appendPart(out, boundary, r);
    for (const WebArchive& f : a.subframeArchives) {
        appendPart(out, boundary, f.mainResource);
        appendResources(out, boundary, f);
    }
}

} // namespace

std::vector<std::uint8_t> mhtmlFromWebArchive(const WebArchive& archive)
{
    // The boundary starts with dashes, which base64 text never holds.
    const std::string boundary = "----KelvDeskWebArchive----";
    std::string out;
    out += "MIME-Version: 1.0\r\n";
    if (!archive.mainResource.url.empty())
        out += "Snapshot-Content-Location: " + archive.mainResource.url + "\r\n";
    out += "Content-Type: multipart/related;\r\n\ttype=\"" +
           (archive.mainResource.mimeType.empty() ? std::string("text/html") : archive.mainResource.mimeType) +
           "\";\r\n\tboundary=\"" + boundary + "\"\r\n\r\n";
    appendPart(out, boundary, archive.mainResource);
    appendResources(out, boundary, archive);
    out += "--" + boundary + "--\r\n";
    return std::vector<std::uint8_t>(out.begin(), out.end());
}
