// Pictures of Office documents: their order and places from the document's
// XML, one picture shown at a time, comments cut whole, and containers whose
// entries would inflate beyond reason.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/OfficeFormatParser.h"
#include "formats/SeqImageOfficeFormat.h"
#include "formats/ZipArchive.h"
#include "image/document/BioImageDataBrowser.h"
#include "formats/mediaFormatReaders.h"
#include "formats/openFileDispatcher.h"
#include "platform/status.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

// Python's zipfile and Pillow write the documents: small PNGs of known sizes.
constexpr const char* kMakeDocuments = R"(
import io, sys, zipfile
from PIL import Image
d = sys.argv[1]
def png(w, h):
    b = io.BytesIO(); Image.new('RGB', (w, h), (w, h, 7)).save(b, 'PNG'); return b.getvalue()
A = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
def slide(texts):
    runs = ''.join('<a:r><a:t>%s</a:t></a:r>' % t for t in texts)
    return '<p:sld xmlns:p="p" %s><p:txBody><a:p>%s</a:p></p:txBody></p:sld>' % (A, runs)
def rels(targets):
    r = ''.join('<Relationship Id="rId%d" Target="%s"/>' % (i + 2, t) for i, t in enumerate(targets))
    return '<Relationships>%s</Relationships>' % r
with zipfile.ZipFile(d + '/deck.pptx', 'w') as z:
    z.writestr('ppt/media/image1.png', png(5, 4))
    z.writestr('ppt/media/image2.png', png(6, 3))
    z.writestr('ppt/slides/slide1.xml', slide(['First slide', 'notes']))
    z.writestr('ppt/slides/slide2.xml', slide(['Second']))
    z.writestr('ppt/slides/slide3.xml', slide([]))
    z.writestr('ppt/slides/_rels/slide1.xml.rels', rels(['../media/image2.png', '../slideLayouts/l.xml']))
    z.writestr('ppt/slides/_rels/slide2.xml.rels', rels(['../media/image1.png']))
    z.writestr('ppt/slides/_rels/slide3.xml.rels', rels(['../media/image2.png']))
with zipfile.ZipFile(d + '/long.pptx', 'w') as z:
    z.writestr('ppt/media/image1.png', png(2, 2))
    z.writestr('ppt/slides/slide1.xml', slide(['\u00e9\u00e8' * 80]))
    z.writestr('ppt/slides/_rels/slide1.xml.rels', rels(['../media/image1.png']))
with zipfile.ZipFile(d + '/book.xlsx', 'w') as z:
    z.writestr('xl/media/image2.png', png(3, 3))
    z.writestr('xl/media/image1.png', png(4, 4))
    z.writestr('xl/workbook.xml', '<workbook><sheets><sheet name="Data" sheetId="1"/></sheets></workbook>')
with zipfile.ZipFile(d + '/bomb.pptx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('ppt/media/image1.png', bytes(8 << 20))
    z.writestr('ppt/slides/slide1.xml', slide(['x']) + ' ' * (4 << 20))
with zipfile.ZipFile(d + '/empty.docx', 'w') as z:
    z.writestr('word/document.xml', '<w:document/>')
open(d + '/notzip.docx', 'w').write('plain text')
)";

// SetUp runs again for every TEST_F, so each test gets its own folder with freshly written
// documents and can't see what another test left there.
struct OfficeFixture : ::testing::Test {
    kdtest::TempFolder temp;
    void SetUp() override
    {
        // The length comes from strlen, so the literal's terminating zero stays out of the script.
        const std::string script = temp.path("make.py");
        ASSERT_TRUE(kdtest::writeFileBytes(
            script, std::vector<std::uint8_t>(kMakeDocuments, kMakeDocuments + std::strlen(kMakeDocuments))));
        // A missing Pillow ends the script at its import with a non-zero exit code, before any
        // document exists. GTEST_SKIP in SetUp then also keeps the test body from running.
        if (kdtest::runChild({"/usr/bin/python3", script, temp.dir().string()}).exitCode != 0)
            GTEST_SKIP() << "python3 with Pillow is needed to make the documents";
    }
    std::string path(const char* name) const { return temp.path(name); }
};

// Reduces the list to its file names, so that one assertion checks both the order and the number
// of pictures.
std::vector<std::string> names(const std::vector<OfficePicture>& pictures)
{
    std::vector<std::string> n;
    for (const OfficePicture& p : pictures)
        n.push_back(p.fname);
    return n;
}

} // namespace

TEST_F(OfficeFixture, SlidesPlaceTheirPicturesWithTheirText)
{
    OfficeFormatParser parser;
    const std::vector<OfficePicture> p = parser.parseWithURL(path("deck.pptx"));
    // The archive stores image1.png first, but the slides decide: slide 1 refers to image2.png and
    // slide 2 to image1.png. Slide 3 uses image2.png again, which adds a place and not a third
    // entry. The slide layout among slide 1's targets is no picture and is left out.
    ASSERT_EQ(names(p), (std::vector<std::string>{"image2.png", "image1.png"}));
    // The text runs of slide 1 are joined with a comma inside the brackets. Slide 3 has no text,
    // so its number stands alone, without brackets.
    EXPECT_EQ(p[0].comment, "in slide 1 [First slide, notes],3");
    EXPECT_EQ(p[0].slideIDs, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(p[1].comment, "in slide 2 [Second]");

    // A workbook: archive order, no places.
    OfficeFormatParser book;
    const std::vector<OfficePicture> x = book.parseWithURL(path("book.xlsx"));
    EXPECT_EQ(names(x), (std::vector<std::string>{"image2.png", "image1.png"}));
    EXPECT_EQ(x[0].comment, "");
    // The key is text and matches the sheetId attribute in the workbook's XML; at() throws when it
    // is missing, which fails the test.
    EXPECT_EQ(book.worksheets.at("1"), "Data");

    // A slide and its relations file give the same kind of number, and all digits count: slide12
    // gives 12, not 1.
    EXPECT_EQ(officeSlideNumber("ppt/slides/_rels/slide12.xml.rels"), 12);
    EXPECT_EQ(officeSlideNumber("ppt/slides/slide3.xml"), 3);
}

TEST_F(OfficeFixture, PicturesAreTheDocumentsElements)
{
    SeqImageOfficeFormat doc;
    ASSERT_EQ(doc.open(path("deck.pptx")), 0);
    EXPECT_EQ(doc.elementCount(), 2);
    EXPECT_EQ(doc.currentElementIndex(), 0);
    // The identifier is the file name of the picture being shown, so it changes with each
    // successful step.
    EXPECT_EQ(doc.dataId(), "image2.png");
    EXPECT_STREQ(doc.comment, "in slide 1 [First slide, notes],3");
    // The rectangle follows the shown picture: image2.png was written as 6 x 3 and image1.png as 5
    // x 4.
    EXPECT_EQ(doc.subRect(0).s.x, 6);
    EXPECT_EQ(doc.sourceFormat, 15);
    ASSERT_EQ(doc.segmentList().size(), 2u);
    // The segment list covers every picture of the document, including the one not shown.
    EXPECT_EQ(doc.segmentList()[1]->item.name, "image1.png");

    // Each picture at its own size; stepping past the last keeps it.
    EXPECT_EQ(doc.stepElement(1), 0);
    EXPECT_EQ(doc.currentElementIndex(), 1);
    EXPECT_EQ(doc.subRect(0).s.x, 5);
    EXPECT_EQ(doc.subRect(0).s.y, 4);
    // The step past the end is reported by a non-zero status, and the index and identifier checked
    // next must still be those of the last picture.
    EXPECT_EQ(doc.stepElement(1), 256);
    EXPECT_EQ(doc.currentElementIndex(), 1);
    EXPECT_EQ(doc.dataId(), "image1.png");
    EXPECT_EQ(doc.reloadFromFile(2, -2, 0, 1), 0);  // count - 2: the first
    EXPECT_EQ(doc.currentElementIndex(), 0);

    // Parameter files go into a folder beside the document, one per picture.
    ElOpFile param;
    // The name is built from the picture shown now, image2.png after the reload above, and the dot
    // in that name becomes an underscore.
    ASSERT_EQ(doc.paramFileLocation(param, false), 0);
    EXPECT_EQ(param.path(), path("deck.pptx.kvprm") + "/deck.pptx_image2_png.kvprm");

    // No pictures, or no container: not opened; a sound document without
    // pictures says why.
    SeqImageOfficeFormat none, text;
    // empty.docx is a readable archive without pictures, while notzip.docx is plain text, so the
    // two fail with different statuses. The message is read before the next open can replace it.
    EXPECT_EQ(none.open(path("empty.docx")), 266);
    EXPECT_EQ(lastErrorMessage(), "The document holds no pictures.");
    EXPECT_EQ(text.open(path("notzip.docx")), 256);

    // The same kind of document now goes through the general dispatcher, so the readers are
    // installed before it is called.
    installMediaFormatReaders();
    std::unique_ptr<BioImage> opened;
    PacketLocation l(path("book.xlsx"));
    ASSERT_EQ(openFileDispatcher(l, &opened, true, nullptr, true), 0);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->elementCount(), 2);
}

TEST_F(OfficeFixture, ShowingAnotherPictureRebuildsTheBrowserOfTheDocument)
{
    SeqImageOfficeFormat doc, other;
    ASSERT_EQ(doc.open(path("deck.pptx")), 0);
    ASSERT_EQ(other.open(path("deck.pptx")), 0);
    // The browser is one shared object that outlives this test's images, which is why it has to
    // let go of doc at the end.
    BioImageUtilDlg::DataBrowser& browser = BioImageUtilDlg::shared().dataBrowser();
    browser.setImage(&doc);
    browser.setupBrowser(nullptr);
    ASSERT_NE(browser.root(), nullptr);
    // Emptying the tree makes a rebuild visible: children can only reappear when the browser fills
    // it again.
    browser.root()->setChildren({});
    EXPECT_EQ(other.stepElement(1), 0);  // not the browser's image
    EXPECT_TRUE(browser.root()->children().empty());
    EXPECT_EQ(doc.stepElement(1), 0);
    // The rebuilt tree holds one child for each of the two pictures, not just the one now shown.
    EXPECT_EQ(browser.root()->children().size(), 2u);
    // doc is a local object; without this the shared browser would keep a pointer to it after the
    // test returns. The rebuild then runs with no image set.
    browser.setImage(nullptr);
    browser.rebuild();
}

TEST_F(OfficeFixture, CommentsAreCutWholeCharacters)
{
    SeqImageOfficeFormat doc;
    ASSERT_EQ(doc.open(path("long.pptx")), 0);
    // The slide's text is 160 two-byte characters. "in slide 1 [" takes 12 bytes, which leaves 115
    // of the 127: 57 characters fill 114, and the last byte would hold half a character. So 126
    // bytes are kept.
    const std::string full = doc.pictures[0].comment;
    const std::string kept(doc.comment);
    // Makes sure that the text really is cut, and that full[kept.size()] below is a valid index.
    ASSERT_GT(full.size(), 127u);
    EXPECT_LE(kept.size(), 127u);
    EXPECT_GE(kept.size(), 126u);
    EXPECT_EQ(full.compare(0, kept.size(), kept), 0);
    // UTF-8 continuation bytes have the form 10xxxxxx. If the first byte left out were one, the
    // cut would have gone through a character.
    EXPECT_NE(static_cast<unsigned char>(full[kept.size()]) & 0xC0, 0x80);  // no half character left
}

TEST_F(OfficeFixture, EntriesThatInflateBeyondReasonAreNotRead)
{
    ZipArchive zip;
    ASSERT_TRUE(zip.open(path("bomb.pptx")));
    std::vector<std::uint8_t> bytes;
    // 8 MB of zeros deflate to a few kilobytes, about a thousand to one. A refused read leaves the
    // buffer empty rather than partly filled.
    EXPECT_FALSE(zip.read("ppt/media/image1.png", bytes));
    EXPECT_TRUE(bytes.empty());
    // This entry begins with ordinary slide XML and is blown up by 4 MB of spaces; it is refused
    // whole, not shortened to its useful start.
    EXPECT_FALSE(zip.read("ppt/slides/slide1.xml", bytes));
    // Below the cap and the ratio an entry reads whole; above the cap it does not.
    ZipArchive deck;
    ASSERT_TRUE(deck.open(path("deck.pptx")));
    EXPECT_TRUE(deck.read("ppt/slides/slide2.xml", bytes));
    EXPECT_GT(bytes.size(), 20u);
    // deck.pptx is stored without compression, so its ratio can't be the reason: the entry is
    // longer than 20 bytes and the cap passed here is 10.
    EXPECT_FALSE(deck.read("ppt/slides/slide2.xml", bytes, 10));
    EXPECT_FALSE(deck.read("no/such/entry", bytes));

    // The document still lists the picture, whose own load fails.
    SeqImageOfficeFormat doc;
    EXPECT_EQ(doc.open(path("bomb.pptx")), 256);
    // The list comes from the entry names, so the picture counts even though its data was refused.
    EXPECT_EQ(doc.elementCount(), 1);
}

TEST(OfficeFiles, PicturesLargerThanTheirDocumentJustifiesAreRefused)
{
    // A 1-bit picture whose header gives 30000 x 30000 pixels (112 MB at its
    // depth, 3433 MB decoded) codes in a few kilobytes: its rows are cut.
    constexpr const char* kMakeBlank = R"(
import struct, sys, zipfile, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
w = h = 30000
rows = zlib.compress(bytes(1 + (w + 7) // 8) * 100, 9)
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 1, 0, 0, 0, 0)) +
       chunk(b'IDAT', rows) + chunk(b'IEND', b''))
with zipfile.ZipFile(sys.argv[1] + '/blank.pptx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('ppt/media/image1.png', png)
    z.writestr('ppt/slides/slide1.xml', '<p:sld xmlns:p="p"/>')
    z.writestr('ppt/slides/_rels/slide1.xml.rels', '<Relationships><Relationship Id="rId2" Target="../media/image1.png"/></Relationships>')
)";
    kdtest::TempFolder temp;
    const std::string script = temp.path("make.py");
    ASSERT_TRUE(kdtest::writeFileBytes(script, std::vector<std::uint8_t>(kMakeBlank, kMakeBlank + std::strlen(kMakeBlank))));
    if (kdtest::runChild({"/usr/bin/python3", script, temp.dir().string()}).exitCode != 0)
        GTEST_SKIP() << "python3 is needed to make the document";
    // Opening also loads the first picture, so the picture's refusal becomes the status of open.
    SeqImageOfficeFormat doc;
    EXPECT_EQ(doc.open(temp.path("blank.pptx")), kStatusMessageStored);
    const std::string said = lastErrorMessage();
    // rfind with position 0 tests for a prefix. Start and end are compared separately because the
    // byte count between them depends on how zlib packed the rows.
    EXPECT_EQ(said.rfind("The picture cannot be read: its header gives 30000 x 30000 pixels, more than its ", 0), 0u)
        << said;
    EXPECT_TRUE(said.ends_with(" bytes can hold.")) << said;
    EXPECT_EQ(doc.elementCount(), 1);
    EXPECT_FALSE(doc.isLoaded());
}

TEST(OfficeFiles, DocumentsOfOtherProgramsListTheirPictures)
{
    // The macro supplies data, the folder that the document paths below start from.
    KD_REQUIRE_TESTDATA(data);
    OfficeFormatParser word;
    const std::vector<OfficePicture> w = word.parseWithURL(data + "/office/pythondocx_3images_one_reused.docx");
    ASSERT_EQ(names(w), (std::vector<std::string>{"image1.png", "image2.jpg", "image3.png"}));
    // Places in this document are counted from 0 over all uses: image1, image2, image1, image3.
    // The reused picture is therefore listed once, with two places.
    EXPECT_EQ(w[0].comment, "0,2");  // used first and third
    EXPECT_EQ(w[1].comment, "1");
    EXPECT_EQ(w[2].comment, "3");

    SeqImageOfficeFormat docx;
    ASSERT_EQ(docx.open(data + "/office/pythondocx_3images_one_reused.docx"), 0);
    EXPECT_EQ(docx.subRect(0).s.x, 157);
    // After this step image2.jpg is shown, so the width and the channel count below are those of
    // the JPEG.
    EXPECT_EQ(docx.gotoElement(1), 0);
    EXPECT_EQ(docx.subRect(0).s.x, 128);
    EXPECT_EQ(docx.wavelengthCount, 3);

    SeqImageOfficeFormat four;
    ASSERT_EQ(four.open(data + "/office/docx.1.docx"), 0);
    EXPECT_EQ(four.elementCount(), 4);
    EXPECT_EQ(four.subRect(0).s.x, 2560);

    SeqImageOfficeFormat pptx;
    ASSERT_EQ(pptx.open(data + "/office/example.pptx"), 0);
    EXPECT_EQ(pptx.elementCount(), 1);
    EXPECT_EQ(pptx.subRect(0).s.x, 210);
    EXPECT_EQ(pptx.subRect(0).s.y, 129);

    SeqImageOfficeFormat none, sheet;
    // Documents from other programs without pictures give the same status and message as the
    // generated empty.docx, and so does a workbook.
    EXPECT_EQ(none.open(data + "/office/example.docx"), 266);
    EXPECT_EQ(lastErrorMessage(), "The document holds no pictures.");
    EXPECT_EQ(sheet.open(data + "/office/xlsx.xlsx"), 266);
}
