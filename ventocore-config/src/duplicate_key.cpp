#include "duplicate_key.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <vector>

namespace ventocore_config {
namespace {

// Only these keys are named; any other key given twice keeps toml++'s message.
bool is_root_key(std::string_view key) {
    return key == "temp_input" || key == "log_level" || key == "cards" || key == "speed_matrix";
}

bool is_point_key(std::string_view key) {
    return key == "temp" || key == "speed";
}

// Stands in a key's name for what no known key holds: an escaped control character or quote, a character
// past ASCII, the dot between the parts of a dotted key.
constexpr char UNKNOWN = '.';

// Reads statements up to the end of the line where toml++ stopped. Reading there may meet anything, so
// every loop moves on or gives up, and nesting is bounded.
class Scanner {
  public:
    Scanner(std::string_view text, std::size_t last_line) : text_(text), last_line_(last_line) {}

    std::optional<DuplicateKey> run() {
        // A byte-order mark is skipped and takes no column.
        if (looking_at("\xEF\xBB\xBF")) {
            pos_ += 3;
        }
        while (!found_ && place_.line <= last_line_ && statement()) {
        }
        if (found_ && found_->at.line == last_line_) {
            return std::move(found_);
        }
        return std::nullopt;
    }

  private:
    static constexpr int MAX_DEPTH = 256;

    enum class Table { Root, Point, Other };
    struct RootKey {
        std::string name;
        // Given as an [[array of tables]], which may repeat.
        bool array = false;
    };
    // What a value is read as: a curve, an element of the curve or anything else.
    enum class Role { Curve, Element, Plain };

    [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
    [[nodiscard]] char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }
    [[nodiscard]] bool looking_at(std::string_view token) const {
        return text_.substr(pos_).starts_with(token);
    }

    void advance(std::size_t n = 1) {
        for (; n > 0 && !at_end(); --n, ++pos_) {
            const auto byte = static_cast<unsigned char>(text_[pos_]);
            if (byte == '\n') {
                ++place_.line;
                place_.column = 1;
            } else if ((byte & 0xC0) != 0x80) {
                ++place_.column;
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

    bool duplicate(std::string name, TextPlace at) {
        found_ = DuplicateKey{std::move(name), at};
        return false;
    }

    // A \u or \U escape after its letter. A code point toml++ refuses ends the scan, so that no key after it
    // on the line is named in place of toml++'s message.
    bool unicode_escape(std::size_t digits, std::string& out) {
        const std::string_view hex = text_.substr(pos_, std::min(digits, text_.size() - pos_));
        std::uint32_t code = 0;
        const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
        if (ec != std::errc() || end != hex.data() + digits || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        out += code < 0x80 ? static_cast<char>(code) : UNKNOWN;
        advance(digits);
        return true;
    }

    // False on a string that does not end on its line. Only what a known key can hold is decoded: \b, \t,
    // \n, \f and \r stand for control characters, any other escaped character for itself.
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
            if (escape == 'u' || escape == 'U') {
                if (!unicode_escape(escape == 'u' ? 4 : 8, out)) {
                    return false;
                }
            } else {
                out += std::string_view("btnfr").find(escape) == std::string_view::npos ? escape : UNKNOWN;
            }
        }
        return closing('"');
    }

    bool literal_string(std::string& out) {
        advance();
        while (!at_end() && peek() != '\'' && peek() != '\n') {
            out += peek();
            advance();
        }
        return closing('\'');
    }

    bool closing(char quote) {
        if (peek() != quote) {
            return false;
        }
        advance();
        return true;
    }

    // A dotted key's parts are joined by UNKNOWN, since no known key is dotted.
    std::optional<std::string> key() {
        std::string name;
        for (;;) {
            if (peek() == '"' || peek() == '\'') {
                if (!(peek() == '"' ? basic_string(name) : literal_string(name))) {
                    return std::nullopt;
                }
            } else {
                const std::size_t start = pos_;
                while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_' || peek() == '-') {
                    name += peek();
                    advance();
                }
                if (pos_ == start) {
                    return std::nullopt;
                }
            }
            skip_blanks();
            if (peek() != '.') {
                return name;
            }
            name += UNKNOWN;
            advance();
            skip_blanks();
        }
    }

    // A multi-line string ends at three quotes, which may be followed by one or two more.
    bool skip_string() {
        const char quote = peek();
        const std::string closing(3, quote);
        std::string ignored;
        if (!looking_at(closing)) {
            return quote == '"' ? basic_string(ignored) : literal_string(ignored);
        }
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

    // Skips a value; the points of the curve have their keys checked on the way.
    bool value(Role role) {
        if (depth_ >= MAX_DEPTH) {
            return false;
        }
        ++depth_;
        const bool read = nested_value(role);
        --depth_;
        return read;
    }

    // The entries of an array or inline table after its opening bracket, each read by `entry`.
    template <class Entry> bool entries(char close, Entry entry) {
        advance();
        for (;;) {
            skip_space();
            if (peek() == close) {
                advance();
                return true;
            }
            if (place_.line > last_line_ || !entry()) {
                return false;
            }
            skip_space();
            if (peek() == ',') {
                advance();
            } else if (peek() != close) {
                return false;
            }
        }
    }

    bool nested_value(Role role) {
        if (peek() == '"' || peek() == '\'') {
            return skip_string();
        }
        if (peek() == '[') {
            const Role element = role == Role::Curve ? Role::Element : Role::Plain;
            return entries(']', [&] { return value(element); });
        }
        if (peek() == '{') {
            const Table table = role == Role::Element ? Table::Point : Table::Other;
            std::vector<std::string> point_keys;
            return entries('}', [&] { return key_value(table, point_keys); });
        }
        // Numbers, booleans and dates: up to what can follow a value.
        const std::size_t start = pos_;
        while (!at_end() && std::string_view(",]}#\r\n").find(peek()) == std::string_view::npos) {
            advance();
        }
        return pos_ > start;
    }

    // `point_keys` holds the known keys given so far in the table, when it is a point.
    bool key_value(Table table, std::vector<std::string>& point_keys) {
        const TextPlace at = place_;
        auto name = key();
        if (!name || peek() != '=') {
            return false;
        }
        advance();
        skip_blanks();
        Role role = Role::Plain;
        if (table == Table::Root && is_root_key(*name)) {
            if (std::ranges::find(root_, *name, &RootKey::name) != root_.end()) {
                return duplicate(std::move(*name), at);
            }
            role = *name == "speed_matrix" ? Role::Curve : Role::Plain;
            root_.push_back(RootKey{std::move(*name)});
        } else if (table == Table::Point && is_point_key(*name)) {
            if (std::ranges::find(point_keys, *name) != point_keys.end()) {
                return duplicate(std::move(*name), at);
            }
            point_keys.push_back(std::move(*name));
        }
        return value(role);
    }

    bool header() {
        const bool array = looking_at("[[");
        advance(array ? 2 : 1);
        skip_blanks();
        const TextPlace at = place_;
        auto name = key();
        if (!name || !looking_at(array ? "]]" : "]")) {
            return false;
        }
        advance(array ? 2 : 1);
        table_ = Table::Other;
        point_keys_.clear();
        if (!is_root_key(*name)) {
            return true;
        }
        // Only an array of tables may be given again, as one more element.
        const auto earlier = std::ranges::find(root_, *name, &RootKey::name);
        if (earlier != root_.end() && !(array && earlier->array)) {
            return duplicate(std::move(*name), at);
        }
        if (array && *name == "speed_matrix") {
            table_ = Table::Point;
        }
        root_.push_back(RootKey{std::move(*name), array});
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
    std::size_t last_line_;
    std::size_t pos_ = 0;
    TextPlace place_;
    Table table_ = Table::Root;
    std::vector<RootKey> root_;
    std::vector<std::string> point_keys_;
    std::optional<DuplicateKey> found_;
    int depth_ = 0;
};

} // namespace

std::optional<DuplicateKey> duplicate_key_on_line(std::string_view text, std::size_t line) {
    return Scanner(text, line).run();
}

} // namespace ventocore_config
