// The TOML form of Config. toml++ does the syntax; the mapping onto Config and its messages are ours.
#include "duplicate_key.hpp"
#include "ventocore_config/fan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <fmt/format.h>
#include <sstream>
#include <toml++/toml.h>

namespace ventocore_config {
namespace {

// Used for both a value of the wrong type and a string that does not parse, so the two messages
// end in the same words.
constexpr std::string_view TEMP_INPUT_EXPECTED = "a temperature input name of the form temp{N}_input";
constexpr std::string_view POINT_EXPECTED = "struct MatrixPoint";

// What a reader hands back on failure. The place travels apart from the text until from_toml joins
// them into a FanConfigError::Toml, so the readers below need not know the public error type.
struct ReadError {
    std::string message;
    toml::source_position at;
};

// Each reader returns its value or the first error it meets. Callers move that error upwards
// unchanged, so the message and place come from the innermost value that failed.
template <class T> using Read = std::expected<T, ReadError>;

toml::source_position position(const toml::node& node) {
    const toml::source_position at = node.source().begin;
    if (at.line == 0) {
        return {1, 1};
    }
    return at;
}

// Names the value that was found, for the "invalid type" and "invalid value" messages. Scalars are
// shown with their value, as in integer `5`, while arrays and tables give only their kind, so a
// large value cannot swell the message.
std::string describe(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string:
        return "string " + ventocore::quote(node.as_string()->get());
    case toml::node_type::integer:
        return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
        return "floating point `" + ventocore::display_f64(node.as_floating_point()->get()) + "`";
    case toml::node_type::boolean:
        return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::array:
        return "sequence";
    case toml::node_type::table:
        return "map";
    case toml::node_type::date:
    case toml::node_type::time:
    // The three date types share one label. They have no common accessor, so the matching one is
    // looked up to be streamed; 1979-05-27 becomes datetime `1979-05-27`.
    case toml::node_type::date_time: {
        std::ostringstream out;
        if (const auto* date = node.as_date()) {
            out << *date;
        } else if (const auto* time = node.as_time()) {
            out << *time;
        } else if (const auto* date_time = node.as_date_time()) {
            out << *date_time;
        }
        return "datetime `" + out.str() + "`";
    }
    case toml::node_type::none:
        break;
    }
    return "unit value";
}

ReadError invalid_type(const toml::node& node, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe(node), expected), position(node)};
}

// The place is that of the table lacking the field, since the field itself has none.
ReadError missing_field(std::string_view field, const toml::node& table) {
    return {fmt::format("missing field `{}`", field), position(table)};
}

// The table's entries in the order they appear in the text (toml++ keeps them sorted by key), so
// that the first bad value in the file is the one reported.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(const toml::table& table) {
    // The pointers lead into the table passed in, so that table has to outlive the result.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    entries.reserve(table.size());
    for (const auto& [key, node] : table) {
        entries.emplace_back(&key, &node);
    }
    // Sorted by where the key starts, not the value. Line is compared before column, so keys of an
    // inline table on one line are still told apart.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const toml::source_position x = a.first->source().begin;
        const toml::source_position y = b.first->source().begin;
        return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    return entries;
}

// Accepts integers too, so `temp = 4` reads as 4.0. Integers beyond 2^53 in magnitude are rounded
// to a nearby double by the cast. No range or finiteness check is made: nan and inf pass through.
Read<double> read_f64(const toml::node& node) {
    if (const auto* value = node.as_floating_point()) {
        return value->get();
    }
    if (const auto* value = node.as_integer()) {
        return static_cast<double>(value->get());
    }
    return std::unexpected(invalid_type(node, "f64"));
}

// Reads a point written either as a table, { temp = 30, speed = 33 }, or as an array, [30, 33],
// where the order is temp then speed. Whether the numbers make sense for a fan is not checked
// here.
Read<MatrixPoint> read_point(const toml::node& node) {
    if (const auto* table = node.as_table()) {
        // Left empty until the key is seen, so a missing field differs from one given as 0.
        std::optional<double> temp;
        std::optional<double> speed;
        for (const auto& [key, value] : in_file_order(*table)) {
            std::optional<double>* field = nullptr;
            if (key->str() == "temp") {
                field = &temp;
            } else if (key->str() == "speed") {
                field = &speed;
            } else {
                // Other keys in a point are skipped with their values unread, so nothing inside
                // them can fail the read.
                continue;
            }
            auto number = read_f64(*value);
            if (!number) {
                return std::unexpected(std::move(number.error()));
            }
            *field = *number;
        }
        // Reached only when the values present were good, so a bad value is reported ahead of a
        // missing field. With both fields absent, temp is the one named.
        if (!temp) {
            return std::unexpected(missing_field("temp", node));
        }
        if (!speed) {
            return std::unexpected(missing_field("speed", node));
        }
        return MatrixPoint{*temp, *speed};
    }
    if (const auto* array = node.as_array()) {
        // Elements are read one by one, as a sequence reader would: a bad first element is reported
        // before a short length.
        const auto invalid_length = [&node](std::size_t length, std::string_view expected) {
            return ReadError{fmt::format("invalid length {}, expected {}", length, expected), position(node)};
        };
        double values[2] = {};
        for (std::size_t i = 0; i < 2; ++i) {
            // The length reported is the index reached, which equals the array's size here: []
            // gives 0 and [1] gives 1.
            if (i >= array->size()) {
                return std::unexpected(invalid_length(i, "struct MatrixPoint with 2 elements"));
            }
            auto number = read_f64(*array->get(i));
            if (!number) {
                return std::unexpected(std::move(number.error()));
            }
            values[i] = *number;
        }
        // Checked after the first two elements are read. The rest are never looked at: [1, 2, "x",
        // 4] fails for its length 4, not for the string.
        if (array->size() > 2) {
            return std::unexpected(invalid_length(array->size(), "2 elements in sequence"));
        }
        return MatrixPoint{values[0], values[1]};
    }
    return std::unexpected(invalid_type(node, POINT_EXPECTED));
}

Read<ventocore::TempInput> read_temp_input(const toml::node& node) {
    const auto* text = node.as_string();
    if (text == nullptr) {
        return std::unexpected(invalid_type(node, TEMP_INPUT_EXPECTED));
    }
    auto input = ventocore::TempInput::from_str(text->get());
    if (!input) {
        // The string is quoted in full by describe, so the user sees which name was refused.
        return std::unexpected(
            ReadError{fmt::format("invalid value: {}, expected {}", describe(node), TEMP_INPUT_EXPECTED),
                      position(node)});
    }
    return *input;
}

Read<ventocore::LogLevel> read_log_level(const toml::node& node) {
    const auto* text = node.as_string();
    if (text == nullptr) {
        return std::unexpected(invalid_type(node, "enum LogLevel"));
    }
    if (auto level = ventocore::log_level_from_name(text->get())) {
        return *level;
    }
    // Builds the list of accepted names from LOG_LEVEL_NAMES, so the message follows that table.
    // The first name gets only a backtick and later ones a comma before it: `Off`, `Error`, and so
    // on.
    std::string names;
    for (std::string_view name : ventocore::LOG_LEVEL_NAMES) {
        names += names.empty() ? "`" : ", `";
        names += name;
        names += '`';
    }
    return std::unexpected(ReadError{
        fmt::format("unknown variant `{}`, expected one of {}", text->get(), names), position(node)});
}

// An empty array gives an empty list, which stays distinct from an absent key: read_root leaves
// the optional unset for the latter. One element that is no string fails the whole list.
Read<std::vector<std::string>> read_cards(const toml::node& node) {
    const auto* array = node.as_array();
    if (array == nullptr) {
        return std::unexpected(invalid_type(node, "a sequence"));
    }
    std::vector<std::string> cards;
    cards.reserve(array->size());
    for (const toml::node& element : *array) {
        const auto* text = element.as_string();
        if (text == nullptr) {
            return std::unexpected(invalid_type(element, "a string"));
        }
        cards.push_back(text->get());
    }
    return cards;
}

// Keeps the points in array order and fails on the first bad one. [[speed_matrix]] blocks arrive
// here as an array of tables, so they take the same path as an inline list. Order and limits of
// the curve are not checked.
Read<std::vector<MatrixPoint>> read_speed_matrix(const toml::node& node) {
    const auto* array = node.as_array();
    if (array == nullptr) {
        return std::unexpected(invalid_type(node, "a sequence"));
    }
    std::vector<MatrixPoint> points;
    points.reserve(array->size());
    for (const toml::node& element : *array) {
        auto point = read_point(element);
        if (!point) {
            return std::unexpected(std::move(point.error()));
        }
        points.push_back(*point);
    }
    return points;
}

// Maps the top-level table onto Config. log_level and speed_matrix are required, temp_input and
// cards are optional, and keys with other names are passed over. The match is exact, so Log_Level
// counts as unknown.
Read<Config> read_root(const toml::table& root) {
    std::optional<ventocore::TempInput> temp_input;
    std::optional<ventocore::LogLevel> log_level;
    std::optional<std::vector<std::string>> cards;
    std::optional<std::vector<MatrixPoint>> speed_matrix;

    for (const auto& [key, node] : in_file_order(root)) {
        const std::string_view name = key->str();
        if (name == "temp_input") {
            auto value = read_temp_input(*node);
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            temp_input = *value;
        } else if (name == "log_level") {
            auto value = read_log_level(*node);
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            log_level = *value;
        } else if (name == "cards") {
            auto value = read_cards(*node);
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            cards = std::move(*value);
        } else if (name == "speed_matrix") {
            auto value = read_speed_matrix(*node);
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            speed_matrix = std::move(*value);
        }
    }
    // The required keys are checked only after every entry has been read, so a bad value anywhere
    // in the table wins over a missing key.
    if (!log_level) {
        return std::unexpected(missing_field("log_level", root));
    }
    if (!speed_matrix) {
        return std::unexpected(missing_field("speed_matrix", root));
    }
    // The path is not taken from the text, not even when the text has a path key.
    return Config{std::string(), temp_input, *log_level, std::move(cards), std::move(*speed_matrix)};
}

FanConfigError toml_error(std::string message, const toml::source_position& at) {
    return FanConfigError::Toml{std::move(message), at.line, at.column};
}

// Shortest digits that read back to the same value, always in TOML float syntax (4.0, 1e+16, nan).
std::string toml_float(double value) {
    // Non-finite values leave early: their names hold neither a dot nor, for the check below, an
    // "e", so they would end up as nan.0 or inf.0, which is not TOML.
    if (std::isnan(value)) {
        return std::signbit(value) ? "-nan" : "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // Ample room: the longest shortest-form double takes 24 characters, so the conversion's error
    // code is not consulted.
    char buffer[64];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
    std::string text(buffer, result.ptr);
    // Without a dot or exponent TOML would read the number as an integer, so 4 becomes 4.0. 1e+16
    // already has its "e" and stays as it is.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// One `key = value` line in toml++'s notation, with basic (double-quoted) strings.
template <class T> std::string toml_line(std::string_view key, T&& value) {
    // A table with a single key lets the caller decide the order of lines; one table for
    // everything would come out sorted by key.
    toml::table table;
    table.insert(key, std::forward<T>(value));
    std::ostringstream out;
    out << toml::toml_formatter(table, toml::format_flags::allow_unicode_strings);
    return out.str() + "\n";
}

} // namespace

std::expected<Config, FanConfigError> Config::from_toml(std::string_view text) {
    try {
        // Declared outside the inner try so that it is still there for read_root once parsing has
        // succeeded.
        toml::table root;
        try {
            root = toml::parse(text);
        } catch (const toml::parse_error& e) {
            // A key given twice is a field error like any other: named plainly, at its second place.
            if (auto twice = duplicate_key_on_line(text, e.source().begin.line)) {
                return std::unexpected(FanConfigError::Toml{fmt::format("duplicate field `{}`", twice->name),
                                                            twice->at.line, twice->at.column});
            }
            // Syntax errors other than a repeated known key keep toml++'s own description and
            // place.
            return std::unexpected(toml_error(std::string(e.description()), e.source().begin));
        }
        auto config = read_root(root);
        if (!config) {
            return std::unexpected(toml_error(std::move(config.error().message), config.error().at));
        }
        return std::move(*config);
    } catch (const std::exception& e) {
        // Whatever else is thrown, such as running out of memory, becomes an error value too. No
        // place in the text belongs to it, hence line and column 0.
        return std::unexpected(FanConfigError::Toml{e.what(), 0, 0});
    } catch (...) {
        return std::unexpected(FanConfigError::Toml{"unknown error while reading the configuration", 0, 0});
    }
}

// Writes text that from_toml reads back to the same values, except the path, which is not written.
// All plain keys must come before the curve: in TOML a key after a [[speed_matrix]] header belongs
// to that point.
std::expected<std::string, FanConfigError> write_config_toml(const Config& config) {
    try {
        std::string out;
        if (config.temp_input()) {
            out += toml_line("temp_input", config.temp_input()->as_string());
        }
        // The name written has to be one that log_level_from_name accepts, or the file could not
        // be loaded again.
        out += toml_line("log_level", std::string(ventocore::debug(config.log_level())));
        // An unset list is left out, while an empty one is written as cards = [], so the
        // difference survives a reload.
        if (config.cards()) {
            toml::array cards;
            for (const std::string& card : *config.cards()) {
                cards.push_back(card);
            }
            out += toml_line("cards", std::move(cards));
        }
        // Laid out by hand: toml++ would sort temp after speed.
        if (config.speed_matrix().empty()) {
            // read_root requires the key, so an empty curve still needs a line. It is written only
            // when no point follows, because the key and a [[speed_matrix]] block together would
            // be a duplicate.
            out += "speed_matrix = []\n";
        }
        for (const MatrixPoint& point : config.speed_matrix()) {
            out += "\n[[speed_matrix]]\ntemp = " + toml_float(point.temp) +
                   "\nspeed = " + toml_float(point.speed) + "\n";
        }
        return out;
    } catch (const std::exception& e) {
        return std::unexpected(FanConfigError::Toml{e.what(), 0, 0});
    } catch (...) {
        return std::unexpected(FanConfigError::Toml{"unknown error while writing the configuration", 0, 0});
    }
}

} // namespace ventocore_config
