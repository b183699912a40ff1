// The TOML form of Config. toml++ does the syntax; the mapping onto Config and its messages are ours.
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

constexpr std::string_view TEMP_INPUT_EXPECTED = "a temperature input name of the form temp{N}_input";
constexpr std::string_view POINT_EXPECTED = "struct MatrixPoint";

struct ReadError {
    std::string message;
    toml::source_position at;
};

template <class T> using Read = std::expected<T, ReadError>;

toml::source_position position(const toml::node& node) {
    const toml::source_position at = node.source().begin;
    if (at.line == 0) {
        return {1, 1};
    }
    return at;
}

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

ReadError missing_field(std::string_view field, const toml::node& table) {
    return {fmt::format("missing field `{}`", field), position(table)};
}

// The table's entries in the order they appear in the text (toml++ keeps them sorted by key), so
// that the first bad value in the file is the one reported.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    entries.reserve(table.size());
    for (const auto& [key, node] : table) {
        entries.emplace_back(&key, &node);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const toml::source_position x = a.first->source().begin;
        const toml::source_position y = b.first->source().begin;
        return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    return entries;
}

Read<double> read_f64(const toml::node& node) {
    if (const auto* value = node.as_floating_point()) {
        return value->get();
    }
    if (const auto* value = node.as_integer()) {
        return static_cast<double>(value->get());
    }
    return std::unexpected(invalid_type(node, "f64"));
}

Read<MatrixPoint> read_point(const toml::node& node) {
    if (const auto* table = node.as_table()) {
        std::optional<double> temp;
        std::optional<double> speed;
        for (const auto& [key, value] : in_file_order(*table)) {
            std::optional<double>* field = nullptr;
            if (key->str() == "temp") {
                field = &temp;
            } else if (key->str() == "speed") {
                field = &speed;
            } else {
                continue;
            }
            auto number = read_f64(*value);
            if (!number) {
                return std::unexpected(std::move(number.error()));
            }
            *field = *number;
        }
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
            if (i >= array->size()) {
                return std::unexpected(invalid_length(i, "struct MatrixPoint with 2 elements"));
            }
            auto number = read_f64(*array->get(i));
            if (!number) {
                return std::unexpected(std::move(number.error()));
            }
            values[i] = *number;
        }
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
    std::string names;
    for (std::string_view name : ventocore::LOG_LEVEL_NAMES) {
        names += names.empty() ? "`" : ", `";
        names += name;
        names += '`';
    }
    return std::unexpected(ReadError{
        fmt::format("unknown variant `{}`, expected one of {}", text->get(), names), position(node)});
}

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
    if (!log_level) {
        return std::unexpected(missing_field("log_level", root));
    }
    if (!speed_matrix) {
        return std::unexpected(missing_field("speed_matrix", root));
    }
    return Config{std::string(), temp_input, *log_level, std::move(cards), std::move(*speed_matrix)};
}

// The first key that the text gives twice in the root table or in a curve-point table, read from the
// text itself: toml++ names a redefined key only inside its message, and garbles quoted names there.
// Run only on text toml++ rejected, so it reads just enough TOML to follow tables and keys.
class DuplicateKeyScanner {
  public:
    struct Duplicate {
        std::string key;
        toml::source_position at;
    };

    explicit DuplicateKeyScanner(std::string_view text) : text_(text) {}

    std::optional<Duplicate> run() {
        // A byte-order mark is skipped and takes no column.
        if (looking_at("\xEF\xBB\xBF")) {
            pos_ += 3;
        }
        while (statement()) {
        }
        return std::move(found_);
    }

  private:
    static constexpr int MAX_DEPTH = 256;

    enum class Table { Root, Point, Other };
    // How a root key was given: a value, a [table] or an [[array of tables]], which may repeat.
    enum class Given { Value, Table, Array };
    struct RootKey {
        std::string name;
        Given given;
    };
    // What a value is read as: a curve, an element of the curve or anything else.
    enum class Role { Curve, Element, Plain };

    static bool is_root_key(std::string_view key) {
        return key == "temp_input" || key == "log_level" || key == "cards" || key == "speed_matrix";
    }
    static bool is_point_key(std::string_view key) { return key == "temp" || key == "speed"; }

    [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
    [[nodiscard]] char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }
    [[nodiscard]] bool looking_at(std::string_view token) const {
        return text_.substr(pos_).starts_with(token);
    }

    // Columns count characters, as toml++ counts them.
    void advance(std::size_t n = 1) {
        for (; n > 0 && !at_end(); --n, ++pos_) {
            const auto byte = static_cast<unsigned char>(text_[pos_]);
            if (byte == '\n') {
                ++at_.line;
                at_.column = 1;
            } else if ((byte & 0xC0) != 0x80) {
                ++at_.column;
            }
        }
    }

    void skip_blanks() {
        while (peek() == ' ' || peek() == '\t') {
            advance();
        }
    }

    // Blanks, line ends and comments.
    void skip_space() {
        for (;;) {
            skip_blanks();
            if (peek() == '#') {
                while (!at_end() && peek() != '\n') {
                    advance();
                }
            } else if (peek() == '\n' || peek() == '\r') {
                advance();
            } else {
                return;
            }
        }
    }

    bool duplicate(std::string key, toml::source_position at) {
        found_ = Duplicate{std::move(key), at};
        return false;
    }

    // A basic string's escapes decoded; false on a string that does not end on its line.
    bool basic_string(std::string& out) {
        advance();
        while (!at_end() && peek() != '"' && peek() != '\n') {
            if (peek() != '\\') {
                out += peek();
                advance();
                continue;
            }
            const char escape = peek(1);
            advance(2);
            switch (escape) {
            case 'b':
                out += '\b';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'f':
                out += '\f';
                break;
            case 'r':
                out += '\r';
                break;
            case 'u':
            case 'U': {
                const std::size_t digits = escape == 'u' ? 4 : 8;
                std::uint32_t code = 0;
                const std::string_view hex = text_.substr(pos_, std::min(digits, text_.size() - pos_));
                const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
                if (ec != std::errc() || end != hex.data() + digits || code > 0x10FFFF ||
                    (code >= 0xD800 && code <= 0xDFFF)) {
                    return false;
                }
                ventocore::append_utf8(out, static_cast<char32_t>(code));
                advance(digits);
                break;
            }
            default:
                out += escape;
                break;
            }
        }
        if (peek() != '"') {
            return false;
        }
        advance();
        return true;
    }

    std::optional<std::string> key_part() {
        std::string part;
        if (peek() == '"') {
            if (!basic_string(part)) {
                return std::nullopt;
            }
        } else if (peek() == '\'') {
            advance();
            while (!at_end() && peek() != '\'' && peek() != '\n') {
                part += peek();
                advance();
            }
            if (peek() != '\'') {
                return std::nullopt;
            }
            advance();
        } else {
            while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_' || peek() == '-') {
                part += peek();
                advance();
            }
            if (part.empty()) {
                return std::nullopt;
            }
        }
        return part;
    }

    // A dotted key's parts.
    std::optional<std::vector<std::string>> key() {
        std::vector<std::string> parts;
        for (;;) {
            auto part = key_part();
            if (!part) {
                return std::nullopt;
            }
            parts.push_back(std::move(*part));
            skip_blanks();
            if (peek() != '.') {
                return parts;
            }
            advance();
            skip_blanks();
        }
    }

    // Up to the closing quotes; a closing run may hold one or two more quote characters.
    bool skip_string() {
        const char quote = peek();
        const std::string closing(3, quote);
        if (looking_at(closing)) {
            advance(3);
            while (!at_end() && !looking_at(closing)) {
                advance(quote == '"' && peek() == '\\' ? 2 : 1);
            }
            if (at_end()) {
                return false;
            }
            advance(3);
            for (int extra = 0; extra < 2 && peek() == quote; ++extra) {
                advance();
            }
            return true;
        }
        std::string ignored;
        if (quote == '"') {
            return basic_string(ignored);
        }
        return key_part().has_value();
    }

    // Skips a value; the points of the curve have their keys checked on the way. Nesting is bounded
    // so that hostile text cannot exhaust the stack; toml++ refuses such depths anyway.
    bool value(Role role) {
        if (depth_ >= MAX_DEPTH) {
            return false;
        }
        ++depth_;
        const bool read = nested_value(role);
        --depth_;
        return read;
    }

    bool nested_value(Role role) {
        if (peek() == '"' || peek() == '\'') {
            return skip_string();
        }
        if (peek() == '[') {
            advance();
            for (;;) {
                skip_space();
                if (peek() == ']') {
                    advance();
                    return true;
                }
                if (!value(role == Role::Curve ? Role::Element : Role::Plain)) {
                    return false;
                }
                skip_space();
                if (peek() == ',') {
                    advance();
                } else if (peek() != ']') {
                    return false;
                }
            }
        }
        if (peek() == '{') {
            advance();
            std::vector<std::string> seen;
            for (;;) {
                skip_space();
                if (peek() == '}') {
                    advance();
                    return true;
                }
                if (!key_value(role == Role::Element ? Table::Point : Table::Other, seen)) {
                    return false;
                }
                skip_space();
                if (peek() == ',') {
                    advance();
                } else if (peek() != '}') {
                    return false;
                }
            }
        }
        // Numbers, booleans and dates: up to what can follow a value.
        const std::size_t start = pos_;
        while (!at_end() && std::string_view(",]}#\r\n").find(peek()) == std::string_view::npos) {
            advance();
        }
        return pos_ > start;
    }

    // Whether the key was given before in this table; the root's keys and a point's are kept.
    bool given_before(Table table, const std::string& name, const std::vector<std::string>& inline_keys) {
        switch (table) {
        case Table::Root:
            return is_root_key(name) && std::ranges::find(root_, name, &RootKey::name) != root_.end();
        case Table::Point:
            return is_point_key(name) && std::ranges::find(inline_keys, name) != inline_keys.end();
        case Table::Other:
            break;
        }
        return false;
    }

    // `keys` holds the keys given so far in the table, when it is a point.
    bool key_value(Table table, std::vector<std::string>& keys) {
        const toml::source_position at = at_;
        auto parts = key();
        if (!parts) {
            return false;
        }
        skip_blanks();
        if (peek() != '=') {
            return false;
        }
        advance();
        skip_blanks();
        Role role = Role::Plain;
        if (parts->size() == 1) {
            const std::string& name = parts->front();
            if (given_before(table, name, keys)) {
                return duplicate(name, at);
            }
            if (table == Table::Root) {
                root_.push_back(RootKey{name, Given::Value});
                role = name == "speed_matrix" ? Role::Curve : Role::Plain;
            } else if (table == Table::Point) {
                keys.push_back(name);
            }
        }
        return value(role);
    }

    bool header() {
        const bool array = looking_at("[[");
        advance(array ? 2 : 1);
        skip_blanks();
        const toml::source_position at = at_;
        auto parts = key();
        if (!parts || !looking_at(array ? "]]" : "]")) {
            return false;
        }
        advance(array ? 2 : 1);
        table_ = Table::Other;
        point_keys_.clear();
        if (parts->size() == 1 && is_root_key(parts->front())) {
            const std::string& name = parts->front();
            // Only an array of tables may be given again, as one more element.
            const auto earlier = std::ranges::find(root_, name, &RootKey::name);
            if (earlier != root_.end() && !(array && earlier->given == Given::Array)) {
                return duplicate(name, at);
            }
            root_.push_back(RootKey{name, array ? Given::Array : Given::Table});
            if (array && name == "speed_matrix") {
                table_ = Table::Point;
            }
        }
        return true;
    }

    bool statement() {
        skip_space();
        if (at_end()) {
            return false;
        }
        if (peek() == '[') {
            return header();
        }
        return key_value(table_, point_keys_);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    toml::source_position at_{1, 1};
    Table table_ = Table::Root;
    std::vector<RootKey> root_;
    std::vector<std::string> point_keys_;
    std::optional<Duplicate> found_;
    int depth_ = 0;
};

FanConfigError toml_error(std::string message, const toml::source_position& at) {
    return FanConfigError::Toml{std::move(message), at.line, at.column};
}

// Shortest digits that read back to the same value, always in TOML float syntax (4.0, 1e+16, nan).
std::string toml_float(double value) {
    if (std::isnan(value)) {
        return std::signbit(value) ? "-nan" : "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// One `key = value` line in toml++'s notation, with basic (double-quoted) strings.
template <class T> std::string toml_line(std::string_view key, T&& value) {
    toml::table table;
    table.insert(key, std::forward<T>(value));
    std::ostringstream out;
    out << toml::toml_formatter(table, toml::format_flags::allow_unicode_strings);
    return out.str() + "\n";
}

} // namespace

std::expected<Config, FanConfigError> Config::from_toml(std::string_view text) {
    try {
        toml::table root;
        try {
            root = toml::parse(text);
        } catch (const toml::parse_error& e) {
            // A key given twice is named as the reading rules name it, where toml++ stopped.
            if (auto twice = DuplicateKeyScanner(text).run();
                twice && twice->at.line == e.source().begin.line) {
                return std::unexpected(
                    toml_error(fmt::format("duplicate field `{}`", twice->key), twice->at));
            }
            return std::unexpected(toml_error(std::string(e.description()), e.source().begin));
        }
        auto config = read_root(root);
        if (!config) {
            return std::unexpected(toml_error(std::move(config.error().message), config.error().at));
        }
        return std::move(*config);
    } catch (const std::exception& e) {
        return std::unexpected(FanConfigError::Toml{e.what(), 0, 0});
    } catch (...) {
        return std::unexpected(FanConfigError::Toml{"unknown error while reading the configuration", 0, 0});
    }
}

std::expected<std::string, FanConfigError> write_config_toml(const Config& config) {
    try {
        std::string out;
        if (config.temp_input()) {
            out += toml_line("temp_input", config.temp_input()->as_string());
        }
        out += toml_line("log_level", std::string(ventocore::debug(config.log_level())));
        if (config.cards()) {
            toml::array cards;
            for (const std::string& card : *config.cards()) {
                cards.push_back(card);
            }
            out += toml_line("cards", std::move(cards));
        }
        // Laid out by hand: toml++ would sort temp after speed.
        if (config.speed_matrix().empty()) {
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
