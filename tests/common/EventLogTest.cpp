/*
 * Tests the event log ring. PrintLog adds numbered entries, and NextLogEntry gives the oldest
 * entry after the last sequence marked shown without moving that mark. SetLastShownLogSequence
 * moves it. ResetEventLogForTests runs before and after each test so numbering starts at one every
 * time. The last test mirrors entries to a file descriptor as text lines.
 */
#include "common/EventLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/EventLogMirror.h"
#include "common/Regex.h"

namespace {

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override { ResetEventLogForTests(); }
    void TearDown() override { ResetEventLogForTests(); }

    // Marks each entry shown as soon as it is read; without that, NextLogEntry would keep giving
    // the same first entry.
    std::vector<LogEntry> Drain() {
        std::vector<LogEntry> out;
        LogEntry e;
        while (NextLogEntry(&e)) {
            out.push_back(e);
            SetLastShownLogSequence(e.sequence);
        }
        return out;
    }
};

TEST_F(EventLogTest, NumbersFromOneAndNullFormatTakesNone) {
    LogEntry e;
    EXPECT_FALSE(NextLogEntry(&e));
    // A null format adds no entry, so the next call gets sequence 1.
    PrintLog(1, nullptr);
    PrintLog(3, "server %s: %d", "a", 7);
    ASSERT_TRUE(NextLogEntry(&e));
    EXPECT_EQ(e.sequence, 1u);
    EXPECT_EQ(e.level, 3);
    EXPECT_EQ(e.text, "server a: 7");
    EXPECT_GT(e.time, 46000.0);
    // Not advanced: the same entry again.
    LogEntry again;
    ASSERT_TRUE(NextLogEntry(&again));
    EXPECT_EQ(again.sequence, 1u);
    SetLastShownLogSequence(1);
    EXPECT_FALSE(NextLogEntry(&again));
    // On a false return the output entry is left as it was.
    EXPECT_EQ(again.sequence, 1u);  // untouched
}

TEST_F(EventLogTest, LongTextIsCutAt255) {
    const std::string longText(300, 'x');
    PrintLog(2, "%s", longText.c_str());
    auto entries = Drain();
    ASSERT_EQ(entries.size(), 1u);
    // 300 characters go in and only the first 255 are kept.
    EXPECT_EQ(entries[0].text, std::string(255, 'x'));
}

TEST_F(EventLogTest, KeepsTheLastTenInOrder) {
    // Fifteen entries into a ring of ten leave sequences 6 through 15, oldest first.
    for (int i = 1; i <= 15; ++i) PrintLog(2, "%d", i);
    auto entries = Drain();
    ASSERT_EQ(entries.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(entries[i].sequence, static_cast<std::uint64_t>(6 + i));
        EXPECT_EQ(entries[i].text, std::to_string(6 + i));
    }
}

TEST_F(EventLogTest, SeveralWritersGetDistinctIncreasingNumbers) {
    std::vector<std::thread> writers;
    std::vector<std::uint64_t> seen;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        LogEntry e;
        // The call in the condition does not advance, so the reader keeps going until writing is
        // done and nothing unshown is left. The ring holds only ten entries, so a slow reader can
        // miss some; the test checks only that the numbers rise and end at 4 × 500 = 2000.
        while (!done || NextLogEntry(&e)) {
            if (NextLogEntry(&e)) {
                seen.push_back(e.sequence);
                SetLastShownLogSequence(e.sequence);
            }
        }
    });
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 500; ++i) PrintLog(2, "writer %d message %d", t, i);
        });
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
    EXPECT_EQ(seen.back(), 2000u);
}

// Mirrored, each entry is one line with its time, its CP1251 text in UTF-8, as it is logged;
// the ring keeps it all the same.
TEST_F(EventLogTest, AMirroredEntryIsOneUtf8LineWithItsTime) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    {
        EventLogMirror mirror(fileno(stream));
        PrintLog(1, "Порты клиентов %i-%i открыты.", 5005, 5009);
        // After Stop the mirror writes nothing, so "after" reaches the ring but not the file, and
        // Drain still finds two entries.
        mirror.Stop();
        PrintLog(1, "after");
    }
    std::rewind(stream);
    std::string text;
    for (int c; (c = std::fgetc(stream)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(stream);
    // The line is the prefix, then the bracketed date and time with milliseconds, then the text
    // with its numbers filled in and a newline.
    EXPECT_TRUE(std::regex_match(
        text, std::regex(std::string(R"(vantrel: \[\d\d/\d\d/\d{4}, \d\d:\d\d:\d\d\.\d{3}\] )") +
                         u8"Порты клиентов 5005-5009 открыты\\.\n")))
        << text;
    EXPECT_EQ(Drain().size(), 2u);
}

}  // namespace
