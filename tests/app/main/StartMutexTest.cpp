/*
 * Checks how a program folder becomes a start-lock name and file name, and that a folder's
 * instance lock has one holder per name.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/main/StartMutex.h"
#include "platform/InstanceLock.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(StartMutex, NamesPerFolder) {
    struct Case { const wchar_t* folder; const wchar_t* name; };
    // Each '/', '\\' and ':' becomes '_' and letter case stays, so "D:\\Video\\Server\\" gives D,
    // '_' for the colon, '_' for each backslash, then the suffix.
    const Case cases[] = {
        {L"/video/server/", L"_video_server__QEL_StartMutex"},
        {L"", L"_QEL_StartMutex"},
        {L"D:\\Video\\Server\\", L"D__Video_Server__QEL_StartMutex"},
        {L"/Video/server/", L"_Video_server__QEL_StartMutex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder, c.folder + std::wcslen(c.folder)));
        EXPECT_EQ(app::StartMutexName(c.folder), c.name);
    }
}

TEST(StartMutex, LongCyrillicFoldersKeepNamesOfTheirOwn) {
    // Each of these letters is two bytes in UTF-8, so both names run far past 255 bytes and differ
    // only in their last letter; a plain cut would make them one name.
    const std::wstring a = L"/" + std::wstring(120, L'Ж') + L"/";
    const std::wstring b = L"/" + std::wstring(119, L'Ж') + L"Я/";
    const std::string nameA = app::StartMutexFileName(app::StartMutexName(a));
    const std::string nameB = app::StartMutexFileName(app::StartMutexName(b));
    EXPECT_LE(nameA.size(), 255u);
    EXPECT_LE(nameB.size(), 255u);
    EXPECT_NE(nameA, nameB);
    // The same folder must always give the same name, or a second start would not find the first's
    // lock.
    EXPECT_EQ(nameA, app::StartMutexFileName(app::StartMutexName(a)));
    // Cut at a character boundary: what stays before the hash is whole UTF-8.
    const std::size_t dash = nameA.rfind('-');
    ASSERT_NE(dash, std::string::npos);
    EXPECT_NE(static_cast<unsigned char>(nameA[dash]) & 0xC0, 0x80);
}

TEST(InstanceLock, OneHolderPerName) {
    testsupport::TempFolder folder;
    // The second take of a held name fails, another name in the same folder succeeds, and a folder
    // that does not exist gives false.
    EXPECT_TRUE(platform::TakeInstanceLock(folder.Path(), "one_QEL_StartMutex"));
    EXPECT_FALSE(platform::TakeInstanceLock(folder.Path(), "one_QEL_StartMutex"));
    EXPECT_TRUE(platform::TakeInstanceLock(folder.Path(), "two_QEL_StartMutex"));
    EXPECT_FALSE(platform::TakeInstanceLock(folder.Path() + "/missing", "x"));
}

}  // namespace
