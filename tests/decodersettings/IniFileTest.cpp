/*
 * Checks IniFile, which reads key=value lines with case-insensitive, space-trimmed keys, takes new
 * values through SetInt and, on Save, rewrites the file with CRLF line ends. Keys found in the
 * file are rewritten on every line that holds them. New keys go, in byte order, after the
 * separator lines in kSeparator. A failed Save leaves the file as it was and keeps the values for
 * a later Save.
 */
#include "decodersettings/IniFile.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace {

using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;
using testsupport::WriteReadOnlyFile;

// The separator is written once, before the first key the file does not already have, as after
// "a=1\r\n" or at the start of a new file.
const char kSeparator[] = "\r\n#\r\n\r\n";

struct IniCase {
    const char* name;
    const char* file;  // null: there is no file
    std::function<void(IniFile&)> change;
    const char* saved;  // the file after Save
};

TEST(IniFile, EdgeCasesOfReadingAndSaving) {
    const IniCase cases[] = {
        {"a padded key and a comment", "# comment = not an entry\r\nInit_Type = 3\r\nother line\r\n",
         [](IniFile& f) {
             // Lookups ignore case and the spaces around the key, and a line starting with # gives
             // no entry.
             EXPECT_EQ(f.GetValue("init_type"), "3");
             EXPECT_EQ(f.GetValue("INIT_TYPE"), "3");
             EXPECT_EQ(f.GetValue("# comment"), "");
             // The rewritten line has the lower-case key and no spaces: "init_type=4".
             f.SetInt("init_type", 4);
         },
         "# comment = not an entry\r\ninit_type=4\r\nother line\r\n"},
        {"a key the file lacks goes after the separator lines", "a=1\n",
         [](IniFile& f) { f.SetInt("dec_threads", -2); }, "a=1\r\n\r\n#\r\n\r\ndec_threads=-2\r\n"},
        {"every line of a duplicated key is rewritten", "k=1\r\n#\r\nk = 2\r\n",
         [](IniFile& f) {
             // The later duplicate wins on reading, and SetInt rewrites both lines.
             EXPECT_EQ(f.GetValue("k"), "2");
             f.SetInt("k", 5);
         },
         "k=5\r\n#\r\nk=5\r\n"},
        {"a duplicate is settled on the value that was read", "k=1\r\nk=2\r\n", [](IniFile&) {}, "k=2\r\nk=2\r\n"},
        {"lines without a key or a value are ignored and kept", "=x\r\nx=\r\n   =y\r\nz=   \r\nno equals\r\n",
         [](IniFile& f) {
             // None of these lines gives an entry: an empty or space-only key, an empty or
             // space-only value, or no equals sign.
             for (const char* key : {"", "x", "z", "   ", "no equals"}) {
                 SCOPED_TRACE(key);
                 EXPECT_EQ(f.GetValue(key), "");
             }
             // Since "x=" is no entry, the new x goes after the separator and that line stays as
             // it was.
             f.SetInt("x", 1);
         },
         "=x\r\nx=\r\n   =y\r\nz=   \r\nno equals\r\n\r\n#\r\n\r\nx=1\r\n"},
        {"a tab before the key is part of it", "\tKey=1\r\n",
         [](IniFile& f) {
             // A tab is not trimmed, so the key is "\tkey" and the plain key is new. The kept line
             // is written back with its key in lower case.
             EXPECT_EQ(f.GetValue("key"), "");
             EXPECT_EQ(f.GetValue("\tkey"), "1");
             f.SetInt("key", 2);
         },
         "\tkey=1\r\n\r\n#\r\n\r\nkey=2\r\n"},
        {"new keys in byte order, a missing file is created", nullptr,
         [](IniFile& f) {
             EXPECT_EQ(f.GetValue("force_decoder"), "");
             // On a missing file the new keys come out sorted: auto_select, dec_threads,
             // force_decoder.
             f.SetInt("force_decoder", 1);
             f.SetInt("dec_threads", 2);
             f.SetInt("auto_select", 3);
         },
         "\r\n#\r\n\r\nauto_select=3\r\ndec_threads=2\r\nforce_decoder=1\r\n"},
        {"the file ends with a line end", "a=1", [](IniFile&) {}, "a=1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.File("Merovax.ini");
        if (c.file) WriteBytes(path, c.file);
        IniFile file(path);
        c.change(file);
        // Save runs even where change sets nothing, since saving alone can alter the file: "a=1"
        // gains its line end.
        EXPECT_TRUE(file.Save());
        EXPECT_EQ(ReadBytes(path), c.saved);
        // Saving again changes nothing more.
        EXPECT_TRUE(IniFile(path).Save());
        EXPECT_EQ(ReadBytes(path), c.saved);
    }
}

TEST(IniFile, ASecondSaveChangesTheLineInPlace) {
    TempFolder folder;
    const std::string path = folder.File("Merovax.ini");
    IniFile file(path);
    file.SetInt("init_type", 2);
    ASSERT_TRUE(file.Save());
    // The key added by the first save is now in the file, so the second save changes that line
    // instead of appending another.
    file.SetInt("init_type", 3);
    ASSERT_TRUE(file.Save());
    EXPECT_EQ(ReadBytes(path), std::string(kSeparator) + "init_type=3\r\n");
    EXPECT_EQ(IniFile(path).GetValue("init_type"), "3");
}

// The mode bits decide, so this holds when the tests run as root.
TEST(IniFile, AReadOnlyFileIsNotSaved) {
    TempFolder folder;
    const std::string path = folder.File("Merovax.ini");
    WriteReadOnlyFile(path, "init_type=1\r\n");
    IniFile file(path);
    file.SetInt("init_type", 5);
    // Save fails on the read-only file and leaves its bytes alone.
    EXPECT_FALSE(file.Save());
    EXPECT_EQ(ReadBytes(path), "init_type=1\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_TRUE(file.Save());  // the value waited in the map
    EXPECT_EQ(ReadBytes(path), "init_type=5\r\n");
}

// As on Windows, a writable file in a folder we may not write is saved in place; a file that
// is missing there cannot be made.
TEST(IniFile, AWritableFileInAReadOnlyFolderIsSavedInPlace) {
    TempFolder folder;
    const std::string inside = folder.File("program");
    ASSERT_TRUE(std::filesystem::create_directory(inside));
    const std::string path = inside + "/Merovax.ini";
    WriteBytes(path, "init_type=1\r\nlonger line that goes away=1\r\n");
    ASSERT_TRUE(testsupport::RunWithReadOnlyFolder(inside, {path}, [&] {
        IniFile file(path);
        file.SetInt("init_type", 5);
        IniFile missing(inside + "/Other.ini");
        missing.SetInt("a", 1);
        return file.Save() && !missing.Save();
    }));
    EXPECT_EQ(ReadBytes(path), "init_type=5\r\nlonger line that goes away=1\r\n");
    // Only one entry is left in the folder: the save made no other file, and Other.ini was not
    // created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(inside), std::filesystem::directory_iterator()), 1);
}

TEST(IniFile, AFolderOrFileThatCannotBeWrittenGivesFalse) {
    TempFolder folder;
    IniFile missingFolder(folder.File("no/such/Merovax.ini"));
    missingFolder.SetInt("a", 1);
    // Save returns false when a parent folder is missing rather than creating it.
    EXPECT_FALSE(missingFolder.Save());

    const std::string directory = folder.File("Merovax.ini");
    ASSERT_TRUE(std::filesystem::create_directory(directory));
    IniFile notAFile(directory);
    notAFile.SetInt("a", 1);
    // A directory at the path also makes Save fail, and it is left a directory.
    EXPECT_FALSE(notAFile.Save());
    EXPECT_TRUE(std::filesystem::is_directory(directory));
}

}  // namespace
