/*
 * Tests the profile reader and writer against files in a temporary folder. It checks the reading
 * rules of the Windows profile functions, how writes edit or add lines while keeping the others,
 * and how file modes, read-only files and read-only folders are treated. It also covers batches
 * that rewrite at most once and a writer killed before its rename. Most tests write raw bytes with
 * WriteBytes, make PrivateProfile calls, then compare the whole file with ReadBytes. The hook set
 * by SetReplaceCrashPointForTests runs once per rewrite. It is used both to count rewrites and, in
 * a re-run child of this program, to kill the writer.
 */
#include "platform/AtomicFile.h"
#include "platform/PrivateProfile.h"
#include "platform/Text.h"
#include "tests/support/ReadOnlyFolder.h"
#include "platform/ChildProcess.h"
#include "tests/support/ChildWait.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::PrivateProfile;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;
using testsupport::WriteReadOnlyFile;

// Gives only the permission bits, without the file-type bits, so the result compares directly with
// 0600 or 0640; a failed stat is reported but still returns the zeroed mode.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Covers the parsing rules in one file: a comment line and a key before any section, blanks and
// tabs around values, quote pairs and a lone quote, one key given twice in different case, a
// second header of the same section in other case, a header with blanks and text after it, and a
// section holding only a comment. Lines end in CRLF up to the [Other] header and in LF after it.
const char kReadFile[] =
    "; comment=not a key\r\n"
    "top=before any section\r\n"
    "[Window]\r\n"
    "xpos = 12 \r\n"
    "Name=\t\"quoted value\"  \r\n"
    "Single='x'\r\n"
    "Half=\"x\r\n"
    "Empty=\r\n"
    "Port=1\r\n"
    "port=2\r\n"
    "Long=abcdefghij\r\n"
    "[window]\r\n"
    "Extra=3\r\n"
    "  [ Other ]  trailing\n"
    ";Key=commented\n"
    "no equals here\n"
    "Key=lf\n"
    "[Comments]\n"
    "; only a comment\n";

// One lookup: the section and key asked for, the default, the buffer size in characters, and the
// text expected back; the expected return value is that text's length.
struct ReadCase {
    const char* section;
    const char* key;
    const char* defaultValue;
    std::size_t buffer;
    const char* value;
};

TEST(PrivateProfile, ReadsLikeTheWindowsFunctions) {
    TempFolder folder;
    const std::string path = folder.File("settings.txt");
    WriteBytes(path, kReadFile);
    // The first two rows show that matching ignores case. Surrounding blanks are trimmed and one
    // matching pair of single or double quotes is removed, while an unmatched quote is kept. A
    // buffer of 5 gives 4 characters, a buffer of 0 gives an empty text, and a default too long
    // for a buffer of 4 is cut to "def". The key before any section and the commented key are not
    // found.
    const ReadCase cases[] = {
        {"window", "XPOS", "-", 100, "12"},
        {"Window", "name", "-", 100, "quoted value"},
        {"Window", "Single", "-", 100, "x"},
        {"Window", "Half", "-", 100, "\"x"},
        {"Window", "Empty", "-", 100, ""},
        {"Window", "Port", "-", 100, "1"},       // first occurrence wins
        {"Window", "Extra", "-", 100, "-"},      // only the first [Window] is looked at
        {"Window", "Long", "-", 5, "abcd"},      // cut to the buffer less one
        {"Window", "Long", "-", 0, ""},
        {"Window", "Missing", "defaultvalue", 4, "def"},
        {"Other", "Key", "-", 100, "lf"},        // LF endings, header with blanks
        {"Other", ";Key", "-", 100, "-"},
        {"NoSuch", "xpos", "-", 100, "-"},
        {"", "top", "-", 100, "-"},
    };
    PrivateProfile profile(path);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // Starts as "junk" so the empty results show the output is overwritten, not left alone.
        std::string value = "junk";
        // The return is the length of what was stored, so both the count and the text are checked.
        EXPECT_EQ(profile.ReadValue(c.section, c.key, c.defaultValue, c.buffer, &value), std::strlen(c.value));
        EXPECT_EQ(value, c.value);
    }
}

TEST(PrivateProfile, ListsTheKeysOfTheFirstSection) {
    TempFolder folder;
    const std::string path = folder.File("settings.txt");
    WriteBytes(path, kReadFile);
    PrivateProfile profile(path);
    // Names come back in file order with their stored case, both "Port" and "port" included, from
    // the first [Window] only, so "Extra" from the later [window] is absent; a section with only
    // comments, an unknown section and a missing file all give an empty list.
    EXPECT_EQ(profile.KeyNames("WINDOW"),
              (std::vector<std::string>{"xpos", "Name", "Single", "Half", "Empty", "Port", "port", "Long"}));
    EXPECT_TRUE(profile.KeyNames("Comments").empty());
    EXPECT_TRUE(profile.KeyNames("NoSuch").empty());
    EXPECT_TRUE(PrivateProfile(folder.File("missing.txt")).KeyNames("Window").empty());
}

TEST(PrivateProfile, WritesInPlaceAtSectionEndOrAtFileEndAndKeepsOtherLines) {
    TempFolder folder;
    const std::string path = folder.File("settings.txt");
    // The input mixes LF-ended lines, one CRLF line and a last line with no ending, with a key
    // padded by blanks and a line that is neither a key nor a header.
    WriteBytes(path,
               "; head \xEA\xEE\xEC\xEC\xE5\xED\xF2\xE0\xF0\xE8\xE9\n"
               "[A]\n"
               "  k1 = old  \n"
               "\tstrange line\n"
               "\n"
               "[B]\r\n"
               "x=1");
    PrivateProfile profile(path);
    EXPECT_TRUE(profile.WriteValue("a", "K1", "new"));
    EXPECT_TRUE(profile.WriteValue("A", "k2", "two"));
    EXPECT_TRUE(profile.WriteValue("C", "y", "\xCF\xF0\xE8"));
    // Every line comes back CRLF-ended, the formerly unended one too. k1 is rewritten in place
    // under its stored name and without its padding. k2 goes right after the last key line of [A],
    // ahead of the odd line and the blank. The new section [C] is appended after a blank line at
    // the file end, and all other bytes are kept.
    EXPECT_EQ(ReadBytes(path),
              "; head \xEA\xEE\xEC\xEC\xE5\xED\xF2\xE0\xF0\xE8\xE9\r\n"
              "[A]\r\n"
              "k1=new\r\n"
              "k2=two\r\n"
              "\tstrange line\r\n"
              "\r\n"
              "[B]\r\n"
              "x=1\r\n"
              "\r\n"
              "[C]\r\n"
              "y=\xCF\xF0\xE8\r\n");
}

TEST(PrivateProfile, CreatesAMissingFileReadableOnlyByItsOwner) {
    TempFolder folder;
    const std::string path = folder.File("settings.txt");
    // A file made by a write holds only the new section and gets mode 0600, read and write for the
    // owner alone.
    EXPECT_TRUE(PrivateProfile(path).WriteValue("S", "k", "v"));
    EXPECT_EQ(ReadBytes(path), "[S]\r\nk=v\r\n");
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(PrivateProfile, KeepsTheModeOfAnExistingFile) {
    TempFolder folder;
    const std::string path = folder.File("settings.txt");
    WriteBytes(path, "[S]\r\nk=v\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    EXPECT_TRUE(PrivateProfile(path).WriteValue("S", "k", "w"));
    // Rewriting an existing file keeps its 0640 mode instead of the 0600 given to new files.
    EXPECT_EQ(ModeOf(path), 0640u);
}

TEST(PrivateProfile, ValuesReadBackAsWritten) {
    TempFolder folder;
    PrivateProfile profile(folder.File("settings.txt"));
    // Leading or trailing blanks, a tab, quotes, a lone quote, an empty text and an equals sign
    // must all survive a write and a read unchanged, so a write has to store them in a form that
    // the reader's trimming and quote removal turn back into the original; each pass overwrites
    // the same key.
    for (const std::string value : {"plain", " padded ", "\ttab", "'single'", "\"double\"", "\"", "", "a = b"}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(profile.WriteValue("S", "k", value));
        std::string read;
        EXPECT_EQ(profile.ReadValue("S", "k", "-", 10000, &read), value.size());
        EXPECT_EQ(read, value);
    }
}

TEST(PrivateProfile, RefusesTextsThatWouldAddLines) {
    TempFolder folder;
    const std::string path = folder.File("settings.txt");
    WriteBytes(path, "[S]\r\nk=v\r\n");
    PrivateProfile profile(path);
    // A CR or LF in a value, key or section name would let one call add lines such as a new
    // section, so each such call returns false and the file stays as it was.
    EXPECT_FALSE(profile.WriteValue("S", "k", "x\r\n[QELUser0]\r\nPassword=y"));
    EXPECT_FALSE(profile.WriteValue("S", "k\n", "x"));
    EXPECT_FALSE(profile.WriteValue("S\r", "k", "x"));
    EXPECT_EQ(ReadBytes(path), "[S]\r\nk=v\r\n");
}

TEST(PrivateProfile, DeletesEveryCopyOfAKeyOrSection) {
    TempFolder folder;
    const std::string path = folder.File("settings.txt");
    // Section S appears twice, as [S] and [s], and key a appears as both a and A.
    WriteBytes(path,
               "[S]\r\na=1\r\nA=2\r\nb=3\r\n"
               "[T]\r\na=4\r\n"
               "[s]\r\na=5\r\n; inside s\r\n"
               "[U]\r\nc=6\r\n");
    PrivateProfile profile(path);
    EXPECT_TRUE(profile.DeleteKey("S", "a"));
    // DeleteKey removes every case variant of the key from every copy of the section, unlike reads
    // and writes, which stop at the first copy; the comment inside [s] stays.
    EXPECT_EQ(ReadBytes(path), "[S]\r\nb=3\r\n[T]\r\na=4\r\n[s]\r\n; inside s\r\n[U]\r\nc=6\r\n");
    // DeleteSection drops each copy of the section with its header and all its lines, comments
    // included.
    EXPECT_TRUE(profile.DeleteSection("s"));
    EXPECT_EQ(ReadBytes(path), "[T]\r\na=4\r\n[U]\r\nc=6\r\n");
    std::string value;
    // With both copies of S gone, the read gives the empty default and length 0.
    EXPECT_EQ(profile.ReadValue("S", "b", "", 100, &value), 0u);
    // Nothing to delete leaves the file as it is, even a read-only one.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_TRUE(profile.DeleteKey("T", "zz"));
    EXPECT_TRUE(profile.DeleteSection("Nothing"));
    // Deleting from a missing file succeeds without creating it.
    EXPECT_TRUE(PrivateProfile(folder.File("missing.txt")).DeleteSection("S"));
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing.txt")));
}

// Holds as root too: the mode bits decide, as the Windows read-only attribute does.
TEST(PrivateProfile, AFileWithoutWriteBitsIsReadOnly) {
    TempFolder folder;
    const std::string path = folder.File("settings.txt");
    const std::string before = "[S]\r\nk=v\r\n";
    WriteReadOnlyFile(path, before);
    PrivateProfile profile(path);
    EXPECT_FALSE(profile.WriteValue("S", "k", "changed"));
    EXPECT_FALSE(profile.WriteValue("New", "k", "v"));
    EXPECT_FALSE(profile.DeleteKey("S", "k"));
    EXPECT_FALSE(profile.DeleteSection("S"));
    EXPECT_EQ(ReadBytes(path), before);
    // The mode stays 0444, so no write bit was added to force the change through.
    EXPECT_EQ(ModeOf(path), 0444u);
}

// As on Windows, a writable file in a folder we may not write is written in place, also when
// it gets shorter; a file that is missing there cannot be made.
TEST(PrivateProfile, AWritableFileInAReadOnlyFolderIsWrittenInPlace) {
    TempFolder folder;
    const std::string inside = folder.File("program");
    ASSERT_TRUE(std::filesystem::create_directory(inside));
    const std::string path = inside + "/settings.txt";
    // The long removed line makes the rewritten file shorter, so an in-place write has to cut the
    // file to its new length.
    WriteBytes(path, "[S]\r\nk=old\r\ngone=a long line that the write removes\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // The lambda runs while the folder cannot be written and gives true only if both changes
    // succeed and a new file in that folder cannot be made.
    ASSERT_TRUE(testsupport::RunWithReadOnlyFolder(inside, {path}, [&] {
        PrivateProfile profile(path);
        return profile.WriteValue("S", "k", "new") && profile.DeleteKey("S", "gone") &&
               !PrivateProfile(inside + "/other.txt").WriteValue("S", "k", "v");
    }));
    EXPECT_EQ(ReadBytes(path), "[S]\r\nk=new\r\n");
    EXPECT_EQ(ModeOf(path), 0640u);
    // The folder still holds only settings.txt, so no temporary file and no other.txt were left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(inside), std::filesystem::directory_iterator()), 1);
}

// A batch reads once and rewrites once, with every change made as the single calls make it.
TEST(PrivateProfile, ABatchRewritesTheFileOnceOrNotAtAll) {
    TempFolder folder;
    const std::string path = folder.File("settings.txt");
    const std::string before = "; keep\r\n[S]\r\nk=old\r\nx=1\r\n[T]\r\ny=2\r\n";
    // Static so the capture-less hook can reach it; since the hook runs once per rewrite, the
    // counter gives how many times each batch replaced the file.
    static int rewrites = 0;
    platform::SetReplaceCrashPointForTests([] { ++rewrites; });
    struct Case {
        const char* name;
        std::function<void(PrivateProfile::Batch&)> change;
        const char* after;  // null: as before
        int rewrites;
    };
    // In the first case x and [T] go, k changes, [U] is appended after a blank line, and the
    // two-line value is refused inside the batch while the rest still lands in one rewrite.
    // Writing the current value and deleting a missing key cause no rewrite. Deleting k and then
    // writing it again moves it to the end of [S], as the single calls would.
    const Case cases[] = {
        {"several changes",
         [](PrivateProfile::Batch& b) {
             b.DeleteKey("S", "x");
             b.WriteValue("S", "k", "new");
             b.DeleteSection("T");
             b.WriteValue("U", "z", "3");
             EXPECT_FALSE(b.WriteValue("U", "bad", "two\nlines"));
         },
         "; keep\r\n[S]\r\nk=new\r\n\r\n[U]\r\nz=3\r\n", 1},
        {"nothing that changes", [](PrivateProfile::Batch& b) { b.WriteValue("S", "k", "old"); b.DeleteKey("S", "none"); },
         nullptr, 0},
        {"a deleted key written again", [](PrivateProfile::Batch& b) { b.DeleteKey("S", "k"); b.WriteValue("S", "k", "old"); },
         "; keep\r\n[S]\r\nx=1\r\nk=old\r\n[T]\r\ny=2\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, before);
        rewrites = 0;
        EXPECT_TRUE(PrivateProfile(path).Apply(c.change));
        EXPECT_EQ(ReadBytes(path), c.after ? c.after : before);
        EXPECT_EQ(rewrites, c.rewrites);
    }
    // The hook is cleared before the read-only case, where Apply returns false and the file stays
    // untouched.
    platform::SetReplaceCrashPointForTests(nullptr);
    WriteReadOnlyFile(path, before);
    EXPECT_FALSE(PrivateProfile(path).Apply([](PrivateProfile::Batch& b) { b.WriteValue("S", "k", "new"); }));
    EXPECT_EQ(ReadBytes(path), before);
}

// Many keys in one pass give the file that as many single writes give.
TEST(PrivateProfile, WriteValuesWritesAsTheSingleCallsDo) {
    using Values = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        const char* file;  // null: no file
        Values values;
    };
    // The cases are a missing file, a missing section, keys stored in another case with a comment
    // and a blank between, and a name given twice in differing case. A value with a line break is
    // skipped while the next key is still written, and with two copies of the section only the
    // first is written.
    const Case cases[] = {
        {"no file", nullptr, {{"a", "1"}, {"b", "2"}}},
        {"no section", "[Other]\r\nx=1\r\n", {{"a", "1"}, {"b", " padded "}}},
        {"keys present in another case", "[S]\r\nA=old\r\n; note\r\nb=2\r\n\r\n[T]\r\nc=3\r\n",
         {{"a", "new"}, {"B", "2"}, {"d", "4"}, {"e", "5"}}},
        {"a name twice", "[S]\r\nk=1\r\n", {{"n", "1"}, {"N", "2"}, {"k", "3"}, {"k", "4"}}},
        {"a line break is left out", "[S]\r\n", {{"bad", "two\nlines"}, {"good", "1"}}},
        {"the first section of the name", "[S]\r\na=1\r\n[s]\r\na=2\r\n", {{"a", "3"}, {"z", "4"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string one = folder.File("one.txt"), many = folder.File("many.txt");
        if (c.file) {
            WriteBytes(one, c.file);
            WriteBytes(many, c.file);
        }
        // The reference file gets one PrivateProfile and one WriteValue per pair, with results
        // ignored, so the refused value is simply left out.
        for (const auto& [key, value] : c.values) PrivateProfile(one).WriteValue("S", key, value);
        ASSERT_TRUE(PrivateProfile(many).Apply([&](PrivateProfile::Batch& b) { b.WriteValues("S", c.values); }));
        // Byte-for-byte equality with the reference is the whole check, so WriteValues must match
        // the single calls in placement and case handling.
        EXPECT_EQ(ReadBytes(many), ReadBytes(one));
    }
}

TEST(PrivateProfile, AFileThatCannotBeReadIsNotOverwritten) {
    TempFolder folder;
    const std::string path = folder.File("settings.txt");
    // A folder stands where the file should be, so it cannot be read; the write fails rather than
    // replacing it, and a read gives the default "d" with length 1.
    ASSERT_TRUE(std::filesystem::create_directory(path));
    PrivateProfile profile(path);
    EXPECT_FALSE(profile.WriteValue("S", "k", "v"));
    std::string value;
    EXPECT_EQ(profile.ReadValue("S", "k", "d", 100, &value), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // A path whose folders do not exist cannot be created either.
    EXPECT_FALSE(PrivateProfile(folder.File("no/such/folder.txt")).WriteValue("S", "k", "v"));
}

// Environment variable through which the parent test hands the file path to the re-run child.
constexpr const char* kCrashWriterPath = "VANTREL_CRASH_WRITER_PATH";

// Run only as the child of the test after it, which names the file to write.
TEST(PrivateProfile, DISABLED_WriterThatIsKilledBeforeTheRename) {
    const char* path = std::getenv(kCrashWriterPath);
    // Without the variable the test is skipped, so a run that enables disabled tests does nothing
    // here; in the child the hook kills the process with SIGKILL at the point a rewrite would
    // replace the file.
    if (!path) GTEST_SKIP();
    platform::SetReplaceCrashPointForTests([] { raise(SIGKILL); });
    PrivateProfile(path).WriteValue("S", "k", "new");
}

TEST(PrivateProfile, AWriterKilledBeforeTheRenameLeavesTheOldFile) {
    TempFolder folder;
    const std::string path = folder.File("settings.txt");
    const std::string before = "; keep me\r\n[S]\r\nk=old\r\n";
    WriteBytes(path, before);
    // The writer is this test program run again, for the one test below.
    setenv(kCrashWriterPath, path.c_str(), 1);
    // The child is this program again, run through /proc/self/exe with only the disabled writer
    // test; the variable is set just for its start and unset right after so later tests do not see
    // it.
    const int child = platform::StartChild({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                            "--gtest_filter=PrivateProfile.DISABLED_WriterThatIsKilledBeforeTheRename"});
    unsetenv(kCrashWriterPath);
    ASSERT_GT(child, 0);
    const int status = testsupport::WaitForChildEnd(child, std::chrono::milliseconds(10000));
    // Waits up to ten seconds; the child must end by a signal, not by an exit, which would mean
    // the hook was never reached.
    ASSERT_TRUE(status >= 0 && WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(ReadBytes(path), before);
    // The complete temporary file is what the writer left behind, beside the old file.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        ++entries;
        if (entry.path().string() != path) {
            EXPECT_EQ(ReadBytes(entry.path().string()), "; keep me\r\n[S]\r\nk=new\r\n");
        }
    }
    // Two entries means the writer left exactly one temporary file.
    EXPECT_EQ(entries, 2u);
    // The next write succeeds beside the leftover temporary file.
    EXPECT_TRUE(PrivateProfile(path).WriteValue("S", "k", "new"));
    std::string value;
    PrivateProfile(path).ReadValue("S", "k", "", 100, &value);
    EXPECT_EQ(value, "new");
}

TEST(PrivateProfile, WideTextsGoThroughTheAnsiCodePage) {
    TempFolder folder;
    const std::string path = folder.File("\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0.txt");  // UTF-8 name
    // The wide constructor gets the path converted from UTF-8, so both objects open the same file.
    PrivateProfile wide(platform::Utf8ToWide(path));
    EXPECT_TRUE(wide.WriteValue(L"Window", L"Title", L"Привет"));
    std::string narrow;
    // Matched in other case, the value reads back as 6 narrow bytes, one per letter.
    EXPECT_EQ(PrivateProfile(path).ReadValue("window", "title", "", 100, &narrow), 6u);
    EXPECT_EQ(narrow, "Привет");  // CP1251 bytes, like every narrow literal here
    std::wstring value;
    // A buffer of 4 wide characters gives 3, the buffer less one, as narrow reads do.
    EXPECT_EQ(wide.ReadValue(L"Window", L"Title", L"", 4, &value), 3u);
    EXPECT_EQ(value, L"При");
    // A missing key gives the wide default back whole, 9 characters long.
    EXPECT_EQ(wide.ReadValue(L"Window", L"Missing", L"\x03A9 default", 100, &value), 9u);
    EXPECT_EQ(value, L"\x03A9 default");
}

}  // namespace
