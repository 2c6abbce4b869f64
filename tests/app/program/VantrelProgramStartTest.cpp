#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>

#include "tests/app/program/ProgramSupport.h"
#include "tests/support/ChildWait.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/wx/XWindowFinder.h"

namespace {

using namespace programtest;

// The refusal's box's title, in UTF-8.
const char* const kRefusedTitle = u8"Ошибка запуска программы";

// A second start from a folder whose program runs: refused, it says so and waits on its box.
std::unique_ptr<Started> StartRefused(const std::string& folder) {
    auto second = std::make_unique<Started>(folder, "./vantrel", "2");
    int x = 0, y = 0;
    EXPECT_TRUE(Eventually([&] { return FindWindowOrigin(kRefusedTitle, x, y); })) << second->Errors();
    EXPECT_NE(second->Errors().find(kRefused), std::string::npos);
    return second;
}

TEST(VantrelProgram, ARefusedSecondStartShowsItsBoxAndEndsWhenAnsweredTheFirstServesOn) {
    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    Serving first = StartServing(folder);
    ASSERT_TRUE(first.program);

    std::unique_ptr<Started> second = StartRefused(folder);
    EXPECT_TRUE(CloseWindowByTitle(kRefusedTitle));
    EXPECT_TRUE(testsupport::ExitedWith(second->Wait(20s), 0));
    EXPECT_TRUE(Answers(first));

    // A copy in another folder is a program of its own.
    const std::string other = ProgramFolder(root, "b");
    Serving beside = StartServing(other);
    ASSERT_TRUE(beside.program);
    EXPECT_EQ(beside.program->Errors().find(kRefused), std::string::npos);
    EXPECT_TRUE(testsupport::ExitedWith(beside.program->End(SIGINT), 0));
    EXPECT_TRUE(HoldsWindowSection(other));

    EXPECT_TRUE(Answers(first));
    EXPECT_TRUE(testsupport::ExitedWith(first.program->End(SIGTERM), 0));
}

TEST(VantrelProgram, AStopSignalEndsARefusedStartWaitingOnItsBox) {
    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    Serving first = StartServing(folder);
    ASSERT_TRUE(first.program);
    std::unique_ptr<Started> second = StartRefused(folder);
    EXPECT_TRUE(testsupport::ExitedWith(second->End(SIGTERM), 0));
    EXPECT_TRUE(Answers(first));
    EXPECT_TRUE(testsupport::ExitedWith(first.program->End(SIGTERM), 0));
}

// Told that nobody sees its display (the run script's virtual one), a refused start says so on
// standard error and ends with 1 at once, where a box would wait for a click.
TEST(VantrelProgram, ARefusedStartOnAnUnseenDisplayEndsWithOneWithoutABox) {
    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    Serving first = StartServing(folder);
    ASSERT_TRUE(first.program);
    Started second(folder, "env VANTREL_UNSEEN_DISPLAY=1 ./vantrel", "2");
    EXPECT_TRUE(testsupport::ExitedWith(second.Wait(5s), 1)) << second.Errors();
    EXPECT_NE(second.Errors().find(kRefused), std::string::npos) << second.Errors();
    int x = 0, y = 0;
    EXPECT_FALSE(FindWindowOrigin(kRefusedTitle, x, y));
    EXPECT_TRUE(Answers(first));
    EXPECT_TRUE(testsupport::ExitedWith(first.program->End(SIGTERM), 0));
}

TEST(VantrelProgram, StartAcceptedAfterTheFirstWasKilled) {
    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    Serving first = StartServing(folder);
    ASSERT_TRUE(first.program);
    first.program->End(SIGKILL);
    Serving again = StartServing(folder);
    ASSERT_TRUE(again.program);
    EXPECT_EQ(again.program->Errors().find(kRefused), std::string::npos);
    EXPECT_TRUE(testsupport::ExitedWith(again.program->End(SIGTERM), 0));
}

}  // namespace
