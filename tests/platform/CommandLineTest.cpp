#include "platform/CommandLine.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* line;
    std::vector<std::string> arguments;
};

TEST(CommandLine, SplitsByTheWindowsRules) {
    const SplitCase cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"a  b\tc", {"a", "b", "c"}},
        {"-vf fps=\"fps=12\"  -an", {"-vf", "fps=fps=12", "-an"}},
        {"\"/opt/my folder/ffmpeg\" -f", {"/opt/my folder/ffmpeg", "-f"}},
        {"\"\" x", {"", "x"}},
        {"a\"b c\"d", {"ab cd"}},
        {"a\\\\\"b c\"", {"a\\b c"}},       // 2 backslashes: one, and the quote toggles
        {"a\\\\\\\"b c", {"a\\\"b", "c"}},  // 3 backslashes: one and a literal quote
        {"a\\\"b", {"a\"b"}},
        {"C:\\dir\\x y", {"C:\\dir\\x", "y"}},  // backslashes not before a quote stay
        {"end\\\\", {"end\\\\"}},
        {"\"unclosed quote", {"unclosed quote"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(platform::SplitCommandLine(c.line), c.arguments);
    }
}

}  // namespace
