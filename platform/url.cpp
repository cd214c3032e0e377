/*
 * Splits and joins slash-separated paths and turns them into file URLs and back. The path
 * functions work on the text alone, so nothing has to exist on disk; only fileUrl asks the system,
 * for the current directory when the path is relative. Trailing slashes are trimmed first, so
 * "/a/b/" and "/a/b" give the same parts.
 */
#include "platform/url.h"

#include <cstdio>
#include <filesystem>

namespace kv {

namespace {

// Removes trailing slashes, keeping a lone "/".
std::string trimmed(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

} // namespace

std::string lastPathComponent(std::string_view path)
{
    std::string p = trimmed(std::string(path));
    if (p == "/")
        return "/";
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string deletingLastPathComponent(std::string_view path)
{
    std::string p = trimmed(std::string(path));
    auto slash = p.rfind('/');
    // A bare name has no parent and gives an empty text, while "/a" gives "/".
    if (slash == std::string::npos)
        return "";
    if (slash == 0)
        return "/";
    return p.substr(0, slash);
}

std::string appendingPathComponent(std::string_view path, std::string_view component)
{
    std::string p = trimmed(std::string(path));
    // Leading slashes are dropped so that the component always lands below path instead of
    // doubling the separator.
    while (!component.empty() && component.front() == '/')
        component.remove_prefix(1);
    if (component.empty())
        return p;
    if (p.empty())
        return std::string(component);
    if (p.back() != '/')
        p += '/';
    p += component;
    return trimmed(std::move(p));
}

std::string pathExtensionOf(std::string_view name)
{
    auto dot = name.rfind('.');
    // A dot in front marks no extension: ".profile" has none, "a.tar.gz" has "gz".
    if (dot == std::string_view::npos || dot == 0)
        return "";
    return std::string(name.substr(dot + 1));
}

std::string deletingPathExtensionOf(std::string_view name)
{
    std::string ext = pathExtensionOf(name);
    // Also taken for a name ending in a dot, which keeps that dot.
    if (ext.empty())
        return std::string(name);
    return std::string(name.substr(0, name.size() - ext.size() - 1));
}

std::string percentEncodePath(std::string_view path)
{
    std::string out;
    // Works byte by byte, so a UTF-8 letter of two bytes becomes two escapes. Unsigned, because a
    // negative char would print more than two hex digits.
    for (unsigned char c : path) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

Url fileUrl(std::string_view path, bool isDirectory)
{
    std::string p(path);
    if (p.empty() || p.front() != '/') {
        // With the error code a failed lookup doesn't throw; the path is then put under "/".
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        p = appendingPathComponent(ec ? std::string("/") : cwd.string(), p);
    }
    p = trimmed(std::move(p));
    Url u;
    u.text = "file://" + percentEncodePath(p);
    // The root already ends in its slash.
    if (isDirectory && p != "/")
        u.text += '/';
    return u;
}

std::optional<std::string> filePathOfUrl(const Url& url)
{
    if (!url.base.empty())
        return std::nullopt;
    std::string_view t = url.text;
    if (t.substr(0, 7) != "file://")
        return std::nullopt;
    t.remove_prefix(7);
    if (t.substr(0, 9) == "localhost")
        t.remove_prefix(9);
    if (t.empty() || t.front() != '/')
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        // Only a literal '#' or '?' ends the path; an escaped "%23" is decoded below and stays
        // part of it.
        if (c == '#' || c == '?')
            break;
        auto hex = [](char h) -> int {
            if (h >= '0' && h <= '9') return h - '0';
            if (h >= 'a' && h <= 'f') return h - 'a' + 10;
            if (h >= 'A' && h <= 'F') return h - 'A' + 10;
            return -1;
        };
        // A '%' without two hex digits after it is kept as it stands.
        if (c == '%' && i + 2 < t.size() && hex(t[i + 1]) >= 0 && hex(t[i + 2]) >= 0) {
            out += static_cast<char>(hex(t[i + 1]) * 16 + hex(t[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return trimmed(std::move(out));
}

} // namespace kv
