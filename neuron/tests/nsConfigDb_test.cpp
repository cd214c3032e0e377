// The settings database: its file format read and written, round trips, the
// one-group read, tables of defaults, and a reference reader of the files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "neuron/ns/src/std/nsconfigdb.h"
#include "neuron/tests/nsTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

class NsConfigDbTest : public kdtest::TempFolderTest {
protected:
    NsConfigDb db;
    void SetUp() override { ASSERT_EQ(ns_config_db_construct(&db), NS_NO_ERROR); }
    void TearDown() override { ns_config_db_destruct(&db); }
    void writeFile(const std::string& name, const std::string& text)
    {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string readFile(const std::string& name)
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    nserror read(const std::string& text, nssize* line = nullptr)
    {
        writeFile("in.cfg", text);
        return ns_config_db_read(&db, path("in.cfg").c_str(), line);
    }
    std::string keysOf(const char* group)
    {
        std::string out;
        const nsconfigdbiter g = ns_config_db_find_group(&db, group);
        for (nsconfigdbiter k = ns_config_db_keys_begin(g); k != ns_config_db_keys_end(g); k = ns_config_db_iter_next(k))
            out += std::string(ns_config_db_iter_name(k)) + ",";
        return out;
    }
};

TEST_F(NsConfigDbTest, ReadsTypedKeysInOrderAndWritesThemBack)
{
    ASSERT_EQ(read("[a]\nx=1\ny=2.5\nz=true\nw=hello\n"), NS_NO_ERROR);
    EXPECT_EQ(keysOf("a"), "x,y,z,w,");
    EXPECT_EQ(ns_config_db_get_type(&db, "a", "x"), NS_CONFIG_DB_INT);
    EXPECT_EQ(ns_config_db_get_int(&db, "a", "x"), 1);
    EXPECT_EQ(ns_config_db_get_type(&db, "a", "y"), NS_CONFIG_DB_DOUBLE);
    EXPECT_EQ(ns_config_db_get_double(&db, "a", "y"), 2.5);
    EXPECT_EQ(ns_config_db_get_type(&db, "a", "z"), NS_CONFIG_DB_BOOLEAN);
    EXPECT_TRUE(ns_config_db_get_boolean(&db, "a", "z"));
    EXPECT_EQ(ns_config_db_get_type(&db, "a", "w"), NS_CONFIG_DB_STRING);
    EXPECT_STREQ(ns_config_db_get_string(&db, "a", "w"), "hello");
    ASSERT_EQ(ns_config_db_write(&db, path("out.cfg").c_str()), NS_NO_ERROR);
    EXPECT_EQ(readFile("out.cfg"), "\n[a]\nx=1\ny=2.500000\nz=true\nw=hello\n");
}

TEST_F(NsConfigDbTest, ValuesAreClassifiedByTheirFirstCharacters)
{
    ASSERT_EQ(read("[v]\n"
                   "  key  =   value  \n"
                   "count=12abc\n"
                   "minus=-\n"
                   "big=1.5e3\n"
                   "half=.5\n"
                   "hex=0x1F\n"
                   "fortran=2.5D2\n"
                   "apples=3 apples\n"
                   "no=false\n"
                   "almost=trueish\n"
                   "negative=-0.125\n"
                   "plus=+7\n"),
              NS_NO_ERROR);
    EXPECT_STREQ(ns_config_db_get_string(&db, "v", "key"), "value  ");
    EXPECT_EQ(ns_config_db_get_int(&db, "v", "count"), 12);
    EXPECT_EQ(ns_config_db_get_int(&db, "v", "minus"), 0);
    EXPECT_EQ(ns_config_db_get_double(&db, "v", "big"), 1500.0);
    EXPECT_EQ(ns_config_db_get_double(&db, "v", "half"), 0.5);
    EXPECT_EQ(ns_config_db_get_type(&db, "v", "hex"), NS_CONFIG_DB_INT);
    EXPECT_EQ(ns_config_db_get_int(&db, "v", "hex"), 31);
    EXPECT_EQ(ns_config_db_get_double(&db, "v", "fortran"), 250.0);
    EXPECT_EQ(ns_config_db_get_int(&db, "v", "apples"), 3);
    EXPECT_FALSE(ns_config_db_get_boolean(&db, "v", "no"));
    EXPECT_STREQ(ns_config_db_get_string(&db, "v", "almost"), "trueish");
    EXPECT_EQ(ns_config_db_get_double(&db, "v", "negative"), -0.125);
    EXPECT_EQ(ns_config_db_get_int(&db, "v", "plus"), 7);
}

// A key read from a file keeps its value as written and its line, so that a
// reader can judge the number the file stated (an integer too large for its
// type is held at the type's limit); a key added or set since has none.
TEST_F(NsConfigDbTest, KeysReadFromAFileKeepTheirWrittenValueAndLine)
{
    ASSERT_EQ(read("# a comment\n[v]\nbig=3000000000\n\n  odd  =  nan  \nlonger=-99999999999999999999\nhex=0x1FFFFFFFF\n"),
              NS_NO_ERROR);
    EXPECT_EQ(ns_config_db_get_int(&db, "v", "longer"), -2147483647 - 1);  // not -1
    EXPECT_EQ(ns_config_db_get_int(&db, "v", "hex"), 2147483647);
    nssize line = 99;
    EXPECT_STREQ(ns_config_db_get_written(&db, "v", "big", &line), "3000000000");
    EXPECT_EQ(ns_config_db_get_int(&db, "v", "big"), 2147483647);  // not wrapped to -1294967296
    EXPECT_EQ(line, 3u);
    EXPECT_STREQ(ns_config_db_get_written(&db, "v", "odd", &line), "nan  ");
    EXPECT_EQ(line, 5u);
    ns_config_db_set_int(&db, "v", "big", 3);
    EXPECT_EQ(ns_config_db_get_written(&db, "v", "big", &line), nullptr);
    EXPECT_EQ(line, 0u);
    ASSERT_EQ(ns_config_db_add_double(&db, "v", "added", 1.5), NS_NO_ERROR);
    EXPECT_EQ(ns_config_db_get_written(&db, "v", "added", nullptr), nullptr);
    EXPECT_EQ(ns_config_db_get_written(&db, "v", "absent", &line), nullptr);
}

TEST_F(NsConfigDbTest, FormatErrorsNameTheirLineAndKeepWhatCameBefore)
{
    const struct {
        const char* what;
        const char* text;
        nssize line;
    } cases[] = {
        {"header without ]", "[a]\nx=1\n[b\n", 3},
        {"empty name", "[]\n", 1},
        {"group twice", "[a]\n[b]\n[a]\n", 3},
        {"comment after a key", "[a]\n# fine\nx=1\n# late\n", 4},
        {"key before any group", "x=1\n", 1},
        {"no =", "[a]\nx 1\n", 2},
        {"= first", "[a]\n=1\n", 2},
        {"key twice", "[a]\nx=1\nx=2\n", 3},
        {"empty value", "[a]\nx=   \n", 2},
    };
    for (const auto& c : cases) {
        nssize line = 99;
        EXPECT_EQ(read(c.text, &line), ns_error_make(28, 2)) << c.what;
        EXPECT_EQ(line, c.line) << c.what;
    }
    read("[a]\nx=1\n[b]\ny=2\ny=3\n");
    EXPECT_TRUE(ns_config_db_has_key(&db, "a", "x"));
    EXPECT_TRUE(ns_config_db_has_key(&db, "b", "y"));
}

TEST_F(NsConfigDbTest, LinesCountWithTheirEndingsAndLongLinesSplit)
{
    nssize line = 0;
    ASSERT_EQ(read("# top\r\n[a]\rx=1\r\n\ny=2\n", &line), NS_NO_ERROR);
    EXPECT_EQ(line, 6u); // five breaks, then the empty line after the last
    ASSERT_EQ(read("[a]\nx=1", &line), NS_NO_ERROR);
    EXPECT_EQ(line, 2u);
    // A line of 1500 characters reads as two: the second has no '='.
    EXPECT_EQ(read("[a]\nk=" + std::string(1498, 'v') + "\n", &line), ns_error_make(28, 2));
    EXPECT_EQ(line, 3u);
    ASSERT_EQ(read("[a]\nk=" + std::string(1021, 'v') + "\n", &line), NS_NO_ERROR);
    EXPECT_EQ(std::strlen(ns_config_db_get_string(&db, "a", "k")), 1021u);
}

TEST_F(NsConfigDbTest, LineEndingsAcrossTheReadBufferCountOnce)
{
    // Files larger than the reader's 16 KiB buffer, with a CR LF and a lone CR
    // placed on each side of the places the buffer ends.
    for (std::size_t at : {16382u, 16383u, 16384u, 16385u, 32767u, 32768u}) {
        SCOPED_TRACE(at);
        std::string text = "[a]\n";
        nssize comments = 0;
        for (; text.size() + 600 < at; ++comments)
            text += "# " + std::string(497, 'c') + "\n";
        text += "# " + std::string(at - text.size() - 2, 'c');  // the last comment ends at `at`
        text += "\r\nx=1\ry=2\n";
        nssize line = 0;
        ASSERT_EQ(read(text, &line), NS_NO_ERROR);
        EXPECT_EQ(line, comments + 5);
        EXPECT_EQ(keysOf("a"), "x,y,");
    }
}

TEST_F(NsConfigDbTest, CommentsAndGroupsRoundTrip)
{
    ASSERT_EQ(read("#  first\n# second\n[g one]\n#inside\nk=v\n[h]\n"), NS_NO_ERROR);
    ASSERT_EQ(ns_config_db_write(&db, path("out.cfg").c_str()), NS_NO_ERROR);
    EXPECT_EQ(readFile("out.cfg"), "# first\n# second\n\n[g one]\n# inside\nk=v\n\n[h]\n");
    NsConfigDb again;
    ns_config_db_construct(&again);
    ASSERT_EQ(ns_config_db_read(&again, path("out.cfg").c_str(), nullptr), NS_NO_ERROR);
    ASSERT_EQ(ns_config_db_write(&again, path("again.cfg").c_str()), NS_NO_ERROR);
    EXPECT_EQ(readFile("again.cfg"), readFile("out.cfg"));
    ns_config_db_destruct(&again);

    ns_config_db_clear(&db);
    ASSERT_EQ(ns_config_db_write(&db, path("empty.cfg").c_str()), NS_NO_ERROR);
    EXPECT_EQ(readFile("empty.cfg"), "");
}

TEST_F(NsConfigDbTest, AnEmptyTextIsLeftOutSoTheFileStaysReadable)
{
    ASSERT_EQ(ns_config_db_add_group(&db, "g"), NS_NO_ERROR);
    ASSERT_EQ(ns_config_db_add_string(&db, "g", "empty", ""), NS_NO_ERROR);
    ASSERT_EQ(ns_config_db_add_key(&db, "g", "none", "nschar[]"), NS_NO_ERROR);
    ASSERT_EQ(ns_config_db_add_int(&db, "g", "n", 4), NS_NO_ERROR);
    ASSERT_EQ(ns_config_db_write(&db, path("out.cfg").c_str()), NS_NO_ERROR);
    EXPECT_EQ(readFile("out.cfg"), "\n[g]\nn=4\n");
    ASSERT_EQ(ns_config_db_read(&db, path("out.cfg").c_str(), nullptr), NS_NO_ERROR);
    EXPECT_EQ(ns_config_db_get_int(&db, "g", "n"), 4);
}

TEST_F(NsConfigDbTest, WritingReplacesTheFileWholeAndKeepsItsMode)
{
    writeFile("s.cfg", "[old]\nk=1\n");
    ::chmod(path("s.cfg").c_str(), 0640);
    ASSERT_EQ(ns_config_db_add_group(&db, "new"), NS_NO_ERROR);
    ASSERT_EQ(ns_config_db_write(&db, path("s.cfg").c_str()), NS_NO_ERROR);
    EXPECT_EQ(readFile("s.cfg"), "\n[new]\n");
    struct stat st;
    ASSERT_EQ(::stat(path("s.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u); // no temporary file left
    // A folder that is not there: an error, and nothing written.
    EXPECT_TRUE(ns_is_error(ns_config_db_write(&db, path("missing/s.cfg").c_str())));
    // The file cannot be replaced (a folder of that name): the error, and the
    // temporary file removed.
    std::filesystem::create_directory(path("taken.cfg"));
    std::filesystem::create_directory(path("taken.cfg/inner"));
    EXPECT_TRUE(ns_is_error(ns_config_db_write(&db, path("taken.cfg").c_str())));
    files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 2u);
}

TEST_F(NsConfigDbTest, ReadingOneGroupKeepsTheLeadingCommentsAndStopsAfterIt)
{
    writeFile("many.cfg", "# lead\n[first]\na=1\n[second]\n#c\nb=2\n[third]\nc=3\n[broken\n");
    nsboolean found = NS_FALSE;
    nssize line = 0;
    ASSERT_EQ(ns_config_db_read_group(&db, path("many.cfg").c_str(), "first", &found, &line), NS_NO_ERROR);
    EXPECT_TRUE(found);
    EXPECT_EQ(line, 4u); // stopped at the second header
    EXPECT_TRUE(ns_config_db_has_group(&db, "first"));
    EXPECT_FALSE(ns_config_db_has_group(&db, "second"));
    EXPECT_EQ(ns_list_size(&db.comments), 1u);

    ASSERT_EQ(ns_config_db_read_group(&db, path("many.cfg").c_str(), "second", &found, &line), NS_NO_ERROR);
    EXPECT_TRUE(found);
    EXPECT_EQ(ns_hash_list_size(&db.groups), 1u);
    EXPECT_EQ(ns_config_db_get_int(&db, "second", "b"), 2);

    writeFile("two.cfg", "# lead\n[first]\na=1\n[last]\nz=26\n");
    ASSERT_EQ(ns_config_db_read_group(&db, path("two.cfg").c_str(), "last", &found, nullptr), NS_NO_ERROR);
    EXPECT_TRUE(found);
    EXPECT_EQ(ns_config_db_get_int(&db, "last", "z"), 26);
    EXPECT_FALSE(ns_config_db_has_group(&db, "first"));

    ASSERT_EQ(ns_config_db_read_group(&db, path("two.cfg").c_str(), "absent", &found, nullptr), NS_NO_ERROR);
    EXPECT_FALSE(found);
    EXPECT_TRUE(ns_hash_list_is_empty(&db.groups));
    EXPECT_EQ(ns_list_size(&db.comments), 1u);
    EXPECT_EQ(ns_config_db_read_group(&db, path("none.cfg").c_str(), "x", &found, nullptr), ns_error_make(45, 3));
}

TEST_F(NsConfigDbTest, TablesOfDefaultsAndEnsuredKeys)
{
    NsConfigDbEntry entries[5];
    entries[0] = {"name", NS_CONFIG_DB_STRING, {}};
    entries[0].value.s = "soma";
    entries[1] = {"count", NS_CONFIG_DB_INT, {}};
    entries[1].value.i = 3;
    entries[2] = {"on", NS_CONFIG_DB_BOOLEAN, {}};
    entries[2].value.b = NS_TRUE;
    entries[3] = {"scale", NS_CONFIG_DB_DOUBLE, {}};
    entries[3].value.d = 0.5;
    entries[4] = {"skipped", 9, {}};
    NsConfigDbTable table{"spines", 5, entries};
    ASSERT_EQ(ns_config_db_add_table(&db, &table), NS_NO_ERROR);
    EXPECT_EQ(keysOf("spines"), "name,count,on,scale,");
    ns_config_db_set_int(&db, "spines", "count", 8);
    ns_config_db_get_table(&db, &table);
    EXPECT_EQ(entries[1].value.i, 8);
    EXPECT_EQ(entries[0].value.s, ns_config_db_get_string(&db, "spines", "name")); // the database's text
    entries[3].value.d = 2.0;
    ASSERT_EQ(ns_config_db_set_table(&db, &table), NS_NO_ERROR);
    EXPECT_EQ(ns_config_db_get_double(&db, "spines", "scale"), 2.0);

    EXPECT_EQ(ns_config_db_ensure_int(&db, "spines", "name", 1), NS_NO_ERROR);
    EXPECT_STREQ(ns_config_db_get_string(&db, "spines", "name"), "soma");
    EXPECT_EQ(ns_config_db_ensure_double(&db, "spines", "extra", 1.25), NS_NO_ERROR);
    EXPECT_EQ(ns_config_db_get_double(&db, "spines", "extra"), 1.25);
    ns_config_db_remove_key(&db, "spines", "extra");
    EXPECT_FALSE(ns_config_db_has_key(&db, "spines", "extra"));
    ASSERT_EQ(ns_config_db_add_comment(&db, "spines", "the spine settings"), NS_NO_ERROR);
    ASSERT_EQ(ns_config_db_add_comment(&db, nullptr, "settings file"), NS_NO_ERROR);
    ASSERT_EQ(ns_config_db_write(&db, path("t.cfg").c_str()), NS_NO_ERROR);
    EXPECT_EQ(readFile("t.cfg"),
              "# settings file\n\n[spines]\n# the spine settings\nname=soma\ncount=8\non=true\nscale=2.000000\n");
}

// Key blocks come from the store's pool: removed keys' blocks are reused,
// a second read empties it, long names live outside it, a key is held once.
TEST_F(NsConfigDbTest, KeysKeepTheirValuesAcrossRemovalsAndRereads)
{
    ASSERT_EQ(read("[a]\nx=1\nname=first\n[b]\ny=2\n"), NS_NO_ERROR);
    const std::string longName(3000, 'k');
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(ns_config_db_add_int(&db, "a", ("key " + std::to_string(i)).c_str(), i + round), NS_NO_ERROR);
        ASSERT_EQ(ns_config_db_add_string(&db, "b", longName.c_str(), "far"), NS_NO_ERROR);
        for (int i = 0; i < 300; i += 2)
            ns_config_db_remove_key(&db, "a", ("key " + std::to_string(i)).c_str());
        for (int i = 1; i < 300; i += 2)
            EXPECT_EQ(ns_config_db_get_int(&db, "a", ("key " + std::to_string(i)).c_str()), i + round);
        EXPECT_STREQ(ns_config_db_get_string(&db, "b", longName.c_str()), "far");
        for (int i = 1; i < 300; i += 2)
            ns_config_db_remove_key(&db, "a", ("key " + std::to_string(i)).c_str());
        ns_config_db_remove_key(&db, "b", longName.c_str());
    }
    EXPECT_EQ(keysOf("a"), "x,name,");
    EXPECT_EQ(ns_config_db_add_int(&db, "a", "x", 5), ns_error_inval());
    EXPECT_EQ(ns_config_db_get_int(&db, "a", "x"), 1);
    ASSERT_EQ(read("[c]\nz=text\nw=3\n"), NS_NO_ERROR);
    EXPECT_FALSE(ns_config_db_has_group(&db, "a"));
    EXPECT_EQ(keysOf("c"), "z,w,");
    EXPECT_STREQ(ns_config_db_get_string(&db, "c", "z"), "text");
    EXPECT_EQ(ns_config_db_get_int(&db, "c", "w"), 3);
}

TEST_F(NsConfigDbTest, TheWrittenFilesReadTheSameInConfigparser)
{
    ASSERT_EQ(ns_config_db_add_comment(&db, nullptr, "made by the tests"), NS_NO_ERROR);
    for (const char* g : {"console", "log", "Tracer Options"}) {
        ASSERT_EQ(ns_config_db_add_group(&db, g), NS_NO_ERROR);
        ASSERT_EQ(ns_config_db_add_comment(&db, g, "group comment"), NS_NO_ERROR);
        ASSERT_EQ(ns_config_db_add_int(&db, g, "show", -12), NS_NO_ERROR);
        ASSERT_EQ(ns_config_db_add_boolean(&db, g, "enable", NS_FALSE), NS_NO_ERROR);
        ASSERT_EQ(ns_config_db_add_double(&db, g, "Scale Factor", 1e-3), NS_NO_ERROR);
        ASSERT_EQ(ns_config_db_add_double(&db, g, "big", 123456789.125), NS_NO_ERROR);
        ASSERT_EQ(ns_config_db_add_string(&db, g, "path", "/data/cell 1/stack.tif"), NS_NO_ERROR);
        ASSERT_EQ(ns_config_db_add_string(&db, g, "blank", ""), NS_NO_ERROR);
    }
    ASSERT_EQ(ns_config_db_write(&db, path("s.cfg").c_str()), NS_NO_ERROR);
    std::string expected;
    for (const char* g : {"console", "log", "Tracer Options"})
        expected += std::string("[") + g +
                    "]\nshow=-12\nenable=false\nScale Factor=0.001000\nbig=123456789.125000\npath=/data/cell 1/stack.tif\n";
    const nstest::PythonRun run = nstest::runPython("read_config.py", {path("s.cfg")});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, expected);
}

} // namespace
