// Web archives: a page saved by the web engine in MIME form becomes one web
// archive and back, a Mac's archive is read with the keys it carries, damaged
// or hostile archives are refused with a reason, and a page's archive is
// named from its address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout/LayoutElement.h"
#include "layout/LayoutWebArchive.h"
#include "platform/plist.h"
#include "platform/value.h"

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& s)
{
    return {s.begin(), s.end()};
}

std::string textOf(const std::vector<std::uint8_t>& b)
{
    return {b.begin(), b.end()};
}

// A page as the engine saves it: folded headers, quoted-printable text with
// soft line breaks, a picture in base64 and a frame named by its part.
const std::string kSaved =
    "From: <Saved by Blink>\r\n"
    "Snapshot-Content-Location: http://127.0.0.1:8000/cells/page.html\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/related;\r\n"
    "\ttype=\"text/html\";\r\n"
    "\tboundary=\"----MultipartBoundary--abc----\"\r\n"
    "\r\n\r\n"
    "------MultipartBoundary--abc----\r\n"
    "Content-Type: text/html\r\n"
    "Content-ID: <frame-1@mhtml.blink>\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "Content-Location: http://127.0.0.1:8000/cells/page.html\r\n"
    "\r\n"
    "<html><head><meta http-equiv=3D\"Content-Type\" content=3D\"text/html; charset=\r\n"
    "=3Dwindows-1252\"></head><body><div id=3D\"box\"></div><iframe src=3D\"cid:frame-2@mhtml.blink\"></iframe></bo=\r\n"
    "dy></html>\r\n"
    "------MultipartBoundary--abc----\r\n"
    "Content-Type: image/png\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Location: http://127.0.0.1:8000/cells/dot.png\r\n"
    "\r\n"
    "AAECAwQF\r\n"
    "\r\n"
    "------MultipartBoundary--abc----\r\n"
    "Content-Type: text/html\r\n"
    "Content-ID: <frame-2@mhtml.blink>\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "<p>inner</p>\r\n"
    "------MultipartBoundary--abc------\r\n";

} // namespace

TEST(LayoutWebArchive, ASavedPageBecomesOneArchiveAndLoadsBackWhole)
{
    WebArchive a;
    std::string fault;
    ASSERT_EQ(webArchiveFromMhtml(bytesOf(kSaved), a, fault), 0) << fault;
    EXPECT_EQ(a.mainResource.url, "http://127.0.0.1:8000/cells/page.html");
    EXPECT_EQ(a.mainResource.mimeType, "text/html");
    EXPECT_EQ(a.mainResource.textEncodingName, "windows-1252");  // from the page's head
    const std::string main = textOf(a.mainResource.data);
    EXPECT_NE(main.find("charset=windows-1252\"></head>"), std::string::npos) << main;
    EXPECT_NE(main.find("</body></html>"), std::string::npos) << main;
    ASSERT_EQ(a.subresources.size(), 1u);
    EXPECT_EQ(a.subresources[0].url, "http://127.0.0.1:8000/cells/dot.png");
    EXPECT_EQ(a.subresources[0].mimeType, "image/png");
    EXPECT_EQ(a.subresources[0].data, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(a.subframeArchives.size(), 1u);
    EXPECT_EQ(a.subframeArchives[0].mainResource.url, "cid:frame-2@mhtml.blink");
    EXPECT_EQ(textOf(a.subframeArchives[0].mainResource.data), "<p>inner</p>");

    // As a property list and back, then in MIME form and back: the same page.
    std::vector<std::uint8_t> stored;
    ASSERT_EQ(writeWebArchive(a, stored), 0);
    ASSERT_GE(stored.size(), 8u);
    EXPECT_EQ(textOf({stored.begin(), stored.begin() + 8}), "bplist00");
    WebArchive read;
    ASSERT_EQ(readWebArchive(stored, read, fault), 0) << fault;
    WebArchive again;
    ASSERT_EQ(webArchiveFromMhtml(mhtmlFromWebArchive(read), again, fault), 0) << fault;
    for (const WebArchive* x : {&read, &again}) {
        EXPECT_EQ(x->mainResource.data, a.mainResource.data);
        EXPECT_EQ(x->mainResource.url, a.mainResource.url);
        ASSERT_EQ(x->subresources.size(), 1u);
        EXPECT_EQ(x->subresources[0].data, a.subresources[0].data);
        ASSERT_EQ(x->subframeArchives.size(), 1u);
        EXPECT_EQ(x->subframeArchives[0].mainResource.data, a.subframeArchives[0].mainResource.data);
    }
}

TEST(LayoutWebArchive, AMacArchiveIsReadAndADamagedOneIsRefusedWithItsReason)
{
    // As a Mac writes one: frame names and responses beside the known keys.
    auto resource = [](const std::string& url, const std::string& type, const std::string& data) {
        kv::Value r = kv::Value::dictionary();
        r.set("WebResourceData", kv::Value(kv::Bytes(data.begin(), data.end())));
        r.set("WebResourceFrameName", kv::Value(""));
        r.set("WebResourceMIMEType", kv::Value(type));
        r.set("WebResourceTextEncodingName", kv::Value("UTF-8"));
        r.set("WebResourceURL", kv::Value(url));
        r.set("WebResourceResponse", kv::Value(kv::Bytes{1, 2, 3}));
        return r;
    };
    kv::Value mac = kv::Value::dictionary();
    mac.set("WebMainResource", resource("https://example.org/", "text/html", "<p>cells</p>"));
    kv::Value subs = kv::Value::array();
    subs.append(resource("https://example.org/a.css", "text/css", "p{}"));
    mac.set("WebSubresources", subs);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(kv::plist::writeBinary(mac, bytes), 0);
    WebArchive a;
    std::string fault;
    ASSERT_EQ(readWebArchive(bytes, a, fault), 0) << fault;
    EXPECT_EQ(textOf(a.mainResource.data), "<p>cells</p>");
    ASSERT_EQ(a.subresources.size(), 1u);
    EXPECT_EQ(a.subresources[0].url, "https://example.org/a.css");
    const std::string mime = textOf(mhtmlFromWebArchive(a));
    EXPECT_NE(mime.find("Content-Location: https://example.org/a.css"), std::string::npos);
    EXPECT_NE(mime.find("Content-Type: text/html; charset=UTF-8"), std::string::npos);

    // Damaged, foreign or hostile: refused, with why.
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2));
    kv::Value noMain = kv::Value::dictionary();
    noMain.set("WebSubresources", subs);
    std::vector<std::uint8_t> noMainBytes;
    ASSERT_EQ(kv::plist::writeBinary(noMain, noMainBytes), 0);
    kv::Value badSub = mac;
    kv::Value badList = kv::Value::array();
    badList.append(kv::Value("not a resource"));
    badSub.set("WebSubresources", badList);
    std::vector<std::uint8_t> badSubBytes;
    ASSERT_EQ(kv::plist::writeBinary(badSub, badSubBytes), 0);
    // Frames in frames, deeper than any page nests them.
    kv::Value deep = mac;
    for (int i = 0; i < kWebArchiveMostDepth + 2; ++i) {
        kv::Value outer = mac;
        kv::Value frames = kv::Value::array();
        frames.append(deep);
        outer.set("WebSubframeArchives", frames);
        deep = outer;
    }
    std::vector<std::uint8_t> deepBytes;
    ASSERT_EQ(kv::plist::writeBinary(deep, deepBytes), 0);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* why;
    } cases[] = {
        {"cut", cut, "it is cut or damaged"},
        {"text", bytesOf("<html></html>"), "it is not a binary property list"},
        {"no main resource", noMainBytes, "it has no main resource"},
        {"a bad resource", badSubBytes, "a resource of it is damaged"},
        {"too deep", deepBytes, "its frames are nested too deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebArchive x;
        std::string why;
        EXPECT_EQ(readWebArchive(c.bytes, x, why), 256);
        EXPECT_EQ(why, c.why);
    }
    // A saved page that is no MIME archive.
    WebArchive x;
    EXPECT_EQ(webArchiveFromMhtml(bytesOf("<html></html>"), x, fault), 256);
    EXPECT_EQ(fault, "the saved page is not a MIME archive");
}

TEST(LayoutWebArchive, APagesArchiveIsNamedFromItsAddress)
{
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://127.0.0.1:8000/cells/page.html", "page.webarchive"},
        {"https://example.org/lab/notes.htm?x=1#top", "notes.webarchive"},
        {"https://example.org/lab/", "lab.webarchive"},
        {"https://example.org/", "example.org.webarchive"},
        {"https://user@example.org:8443", "example.org.webarchive"},
        {"https://example.org/a/..", "example.org.webarchive"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LayoutElementFile::webarchiveNameForUrl(c.url), c.name) << c.url;
}
