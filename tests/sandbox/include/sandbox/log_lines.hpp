// The logger's lines, read back from captured standard error.
#pragma once

#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

struct LogLine {
    std::string level; // without its padding: "WARN"
    std::string target;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << line.level << " " << line.target << " > " << line.message;
}

// Every line of the text, parsed as a log line with the padding of level and target stripped (it
// depends on what the process logged before); a line that is not one keeps its text as message.
inline std::vector<LogLine> parse_log_lines(std::string_view text) {
    static const std::regex layout(R"(^ (ERROR|WARN |INFO |DEBUG|TRACE) (\S+) +> (.*)$)");
    std::vector<LogLine> out;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        if (std::regex_match(line, match, layout)) {
            std::string level = match[1].str();
            level.erase(level.find_last_not_of(' ') + 1);
            out.push_back({level, match[2].str(), match[3].str()});
        } else {
            out.push_back({"", "", line});
        }
    }
    return out;
}

} // namespace sandbox
