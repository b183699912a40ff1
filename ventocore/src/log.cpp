#include "ventocore/log.hpp"

#include "ventocore/fd.hpp"
#include "ventocore/text.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace ventocore::log {

namespace {

struct Directive {
    std::string target; // empty: every target
    Level level;
};

// The mutex guards the directives and the column width. global_max stays outside so that the plain
// level test needs no lock.
struct State {
    std::mutex mutex;
    std::vector<Directive> directives{Directive{"", Level::Error}};
    // Widest target seen so far. It only grows, so the message column moves right for a longer
    // target and stays there.
    std::size_t target_width = 0;
};

State& state() {
    static State instance;
    return instance;
}

std::atomic<Level> global_max{Level::Error};
// Asked of the kernel once when the logger starts, not for every line.
std::atomic<bool> colour_on{false};

// Folds only A to Z, so the result does not depend on the locale.
bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// `a` covers `a` and `a::b`, not `ab`.
bool covers(std::string_view name, std::string_view target) {
    if (name.empty()) {
        return true;
    }
    if (!target.starts_with(name)) {
        return false;
    }
    return target.size() == name.size() || target.substr(name.size()).starts_with("::");
}

// Takes a bare level such as debug, or target=level such as a::b=info. A target without a level,
// an empty target as in "=info" or an unknown level gives nothing.
std::optional<Directive> parse_directive(std::string_view text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        if (auto level = parse_level(text)) {
            return Directive{"", *level};
        }
        return std::nullopt;
    }
    const std::string_view target = trim(text.substr(0, eq));
    const auto level = parse_level(trim(text.substr(eq + 1)));
    if (target.empty() || !level) {
        return std::nullopt;
    }
    return Directive{std::string(target), *level};
}

// Characters, not bytes, so that a non-ASCII target lines up like the others.
std::size_t text_width(std::string_view text) {
    // UTF-8 continuation bytes have the bit form 10xxxxxx and are not counted: é is 0xC3 0xA9 and
    // counts as 1.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string_view colour_of(Level level) {
    switch (level) {
    case Level::Error:
        return "\x1b[31m";
    case Level::Warn:
        return "\x1b[33m";
    case Level::Info:
        return "\x1b[32m";
    case Level::Debug:
        return "\x1b[34m";
    case Level::Trace:
        return "\x1b[35m";
    case Level::Off:
        break;
    }
    return "";
}

} // namespace

std::optional<Level> parse_level(std::string_view name) {
    for (Level level : {Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
        if (ascii_equal_ignore_case(name, level_name(level))) {
            return level;
        }
    }
    return std::nullopt;
}

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Off:
        return "OFF";
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    }
    return "OFF";
}

void init_default() {
    const char* value = std::getenv(ENV_VAR);
    // A missing or non-UTF-8 value is replaced in the environment itself, so child processes
    // inherit it too. An empty value is kept and makes init fall back to errors only.
    if (value == nullptr || !is_valid_utf8(value)) {
        ::setenv(ENV_VAR, "DEBUG", 1);
        value = std::getenv(ENV_VAR);
    }
    init(value == nullptr ? std::string_view{} : std::string_view{value});
}

void init(std::string_view directives) {
    std::vector<Directive> parsed;
    std::size_t start = 0;
    while (start <= directives.size()) {
        std::size_t comma = directives.find(',', start);
        if (comma == std::string_view::npos) {
            comma = directives.size();
        }
        const std::string_view part = trim(directives.substr(start, comma - start));
        start = comma + 1;
        if (part.empty()) {
            continue;
        }
        auto directive = parse_directive(part);
        if (!directive) {
            continue;
        }
        // A later directive for the same target replaces the earlier one.
        const auto same = std::ranges::find(parsed, directive->target, &Directive::target);
        if (same != parsed.end()) {
            same->level = directive->level;
        } else {
            parsed.push_back(std::move(*directive));
        }
    }
    if (parsed.empty()) {
        parsed.push_back(Directive{"", Level::Error});
    }
    Level highest = Level::Off;
    for (const Directive& d : parsed) {
        highest = std::max(highest, d.level);
    }
    State& s = state();
    {
        const std::lock_guard lock(s.mutex);
        s.directives = std::move(parsed);
    }
    global_max.store(highest);
    colour_on.store(::isatty(STDERR_FILENO) == 1);
}

// Moves only the ceiling. Lowering it silences more, but raising it past the directives does not
// make write print more.
void set_max_level(Level level) {
    global_max.store(level);
}

Level max_level() {
    return global_max.load();
}

bool enabled(Level level) {
    // Off is ruled out separately because, as the lowest level, it would pass any ceiling.
    return level != Level::Off && level <= global_max.load();
}

bool enabled(Level level, std::string_view target) {
    if (!enabled(level)) {
        return false;
    }
    State& s = state();
    const std::lock_guard lock(s.mutex);
    const Directive* best = nullptr;
    for (const Directive& d : s.directives) {
        // The longest covering target wins: with a=warn and a::b=debug, a::b::c follows debug.
        if (covers(d.target, target) && (best == nullptr || d.target.size() > best->target.size())) {
            best = &d;
        }
    }
    return best != nullptr && level <= best->level;
}

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level, target)) {
        return;
    }
    const bool colour = colour_on.load(std::memory_order_relaxed);
    const std::string_view name = level_name(level);
    State& s = state();
    const std::lock_guard lock(s.mutex);
    const std::size_t width = text_width(target);
    s.target_width = std::max(s.target_width, width);

    std::string line = " ";
    if (colour) {
        line += colour_of(level);
        line += name;
        line += "\x1b[0m";
    } else {
        line += name;
    }
    line.append(5 - std::min<std::size_t>(name.size(), 5), ' ');
    line += ' ';
    line += target;
    line.append(s.target_width - width, ' ');
    line += " > ";
    line += message;
    line += '\n';
    // Nowhere to report a failed write of the log itself.
    (void)write_all(STDERR_FILENO, line);
}

} // namespace ventocore::log
