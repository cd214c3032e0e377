#pragma once
// Web archives: a web page with everything it shows, in one binary property
// list as the Mac stores pages ("WebMainResource", "WebSubresources",
// "WebSubframeArchives"; each resource a dictionary of "WebResourceData",
// "WebResourceMIMEType", "WebResourceTextEncodingName" and
// "WebResourceURL"), turned from and into the MIME form (MHTML) in which the
// web engine here saves and loads whole pages.
#include <cstdint>
#include <string>
#include <vector>

struct WebResource {
    std::vector<std::uint8_t> data;
    std::string mimeType;
    std::string textEncodingName;  // empty when not stated
    std::string url;
};

struct WebArchive {
    WebResource mainResource;
    std::vector<WebResource> subresources;
    std::vector<WebArchive> subframeArchives;
};

// Limits of what an archive may hold.
constexpr int kWebArchiveMostDepth = 16;
constexpr std::size_t kWebArchiveMostResources = 20000;

// 0, or 256 with why in error ("it is not a property list", "it has no main
// resource" ...).
int readWebArchive(const std::vector<std::uint8_t>& bytes, WebArchive& out, std::string& error);
int writeWebArchive(const WebArchive& archive, std::vector<std::uint8_t>& out);

// A saved page in MIME form: its first part is the main resource, further
// HTML parts named as frames ("cid:" locations or frame identifiers) become
// subframe archives, every other part a subresource. 0, or 256 with why.
int webArchiveFromMhtml(const std::vector<std::uint8_t>& mhtml, WebArchive& out, std::string& error);
// The archive in MIME form, each part in base64.
std::vector<std::uint8_t> mhtmlFromWebArchive(const WebArchive& archive);
