// What the midireplay tests read from its output.
#pragma once

#include <cctype>
#include <sstream>
#include <string>

namespace testsupport {

// The timed lines of a replay's output (those that start with their time).
inline std::string ReplayTimedLines(const std::string& output)
{
    std::istringstream lines(output);
    std::string line, timed;
    while (std::getline(lines, line))
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            timed += line + "\n";
    return timed;
}

} // namespace testsupport
