/*
 * Walks the line once, building the current argument and flipping a quoted flag, so blanks inside
 * quotes stay part of an argument.
 */
#include "platform/CommandLine.h"

namespace platform {

std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // The flag inArgument, not the text, decides whether an argument exists, so a bare ""
        // still pushes an empty argument.
        if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument) arguments.push_back(std::move(current));
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        if (c == '\\') {
            // Counts the whole run first; for example, three backslashes and a quote give one
            // backslash and a literal quote, while four give two backslashes and toggle quoting.
            std::size_t count = 0;
            while (i < line.size() && line[i] == '\\') {
                ++count;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                current.append(count / 2, '\\');
                if (count % 2 == 1) {
                    current += '"';
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                current.append(count, '\\');
            }
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        } else {
            current += c;
        }
        ++i;
    }
    // Flushes the last argument; trailing blanks have already cleared inArgument, so they add
    // nothing.
    if (inArgument) arguments.push_back(std::move(current));
    return arguments;
}

}  // namespace platform
