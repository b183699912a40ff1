// Captures what the logger writes to standard error during a scope.
#pragma once

#include "ventocore/log.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

struct LogLine {
    std::string level;
    std::string target;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << line.level << " " << line.target << " > " << line.message;
}

class StderrCapture {
  public:
    StderrCapture() { testing::internal::CaptureStderr(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture() {
        if (!taken_) {
            (void)testing::internal::GetCapturedStderr();
        }
    }

    // Every captured line, parsed as a log line; a line that is not one keeps its text as message.
    std::vector<LogLine> lines() {
        taken_ = true;
        const std::string text = testing::internal::GetCapturedStderr();
        static const std::regex layout(R"(^ (ERROR|WARN |INFO |DEBUG|TRACE) (\S+) +> (.*)$)");
        std::vector<LogLine> out;
        std::istringstream in(text);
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

  private:
    bool taken_ = false;
};

} // namespace test_support
