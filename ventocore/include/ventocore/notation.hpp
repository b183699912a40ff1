// The message notation of the helper protocol: errors, the compact writer and a byte-cursor reader.
#pragma once

#include "ventocore/one_of.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ventocore::notation {

// Line and column counted from 1; the column counts bytes. Name and field checks use 0/0.
struct Position {
    std::size_t line = 0;
    std::size_t col = 0;
    bool operator==(const Position&) const = default;
};

// Position { line: 1, col: 3 }
[[nodiscard]] std::string debug(const Position& position);

struct ErrorCodeCases {
    struct Eof {
        bool operator==(const Eof&) const = default;
    };
    struct ExceededRecursionLimit {
        bool operator==(const ExceededRecursionLimit&) const = default;
    };
    struct ExpectedArray {
        bool operator==(const ExpectedArray&) const = default;
    };
    struct ExpectedArrayEnd {
        bool operator==(const ExpectedArrayEnd&) const = default;
    };
    struct ExpectedAttribute {
        bool operator==(const ExpectedAttribute&) const = default;
    };
    struct ExpectedAttributeEnd {
        bool operator==(const ExpectedAttributeEnd&) const = default;
    };
    struct ExpectedBoolean {
        bool operator==(const ExpectedBoolean&) const = default;
    };
    struct ExpectedComma {
        bool operator==(const ExpectedComma&) const = default;
    };
    struct ExpectedChar {
        bool operator==(const ExpectedChar&) const = default;
    };
    struct ExpectedFloat {
        bool operator==(const ExpectedFloat&) const = default;
    };
    struct ExpectedInteger {
        bool operator==(const ExpectedInteger&) const = default;
    };
    struct ExpectedOption {
        bool operator==(const ExpectedOption&) const = default;
    };
    struct ExpectedOptionEnd {
        bool operator==(const ExpectedOptionEnd&) const = default;
    };
    struct ExpectedMap {
        bool operator==(const ExpectedMap&) const = default;
    };
    struct ExpectedMapColon {
        bool operator==(const ExpectedMapColon&) const = default;
    };
    struct ExpectedMapEnd {
        bool operator==(const ExpectedMapEnd&) const = default;
    };
    struct ExpectedStruct {
        bool operator==(const ExpectedStruct&) const = default;
    };
    struct ExpectedStructEnd {
        bool operator==(const ExpectedStructEnd&) const = default;
    };
    struct ExpectedUnit {
        bool operator==(const ExpectedUnit&) const = default;
    };
    struct ExpectedString {
        bool operator==(const ExpectedString&) const = default;
    };
    struct ExpectedStringEnd {
        bool operator==(const ExpectedStringEnd&) const = default;
    };
    struct ExpectedIdentifier {
        bool operator==(const ExpectedIdentifier&) const = default;
    };
    struct InvalidEscape {
        std::string text;
        bool operator==(const InvalidEscape&) const = default;
    };
    struct IntegerOutOfBounds {
        bool operator==(const IntegerOutOfBounds&) const = default;
    };
    struct NoSuchExtension {
        std::string name;
        bool operator==(const NoSuchExtension&) const = default;
    };
    struct UnclosedBlockComment {
        bool operator==(const UnclosedBlockComment&) const = default;
    };
    struct UnderscoreAtBeginning {
        bool operator==(const UnderscoreAtBeginning&) const = default;
    };
    // The character at the cursor: a UTF-8 character, or the byte's value when none starts there.
    struct UnexpectedByte {
        char32_t character;
        bool operator==(const UnexpectedByte&) const = default;
    };
    struct Utf8Error {
        bool operator==(const Utf8Error&) const = default;
    };
    struct TrailingCharacters {
        bool operator==(const TrailingCharacters&) const = default;
    };
    struct Message {
        std::string text;
        bool operator==(const Message&) const = default;
    };

    using Variant =
        std::variant<Eof, ExceededRecursionLimit, ExpectedArray, ExpectedArrayEnd, ExpectedAttribute,
                     ExpectedAttributeEnd, ExpectedBoolean, ExpectedComma, ExpectedChar, ExpectedFloat,
                     ExpectedInteger, ExpectedOption, ExpectedOptionEnd, ExpectedMap, ExpectedMapColon,
                     ExpectedMapEnd, ExpectedStruct, ExpectedStructEnd, ExpectedUnit, ExpectedString,
                     ExpectedStringEnd, ExpectedIdentifier, InvalidEscape, IntegerOutOfBounds,
                     NoSuchExtension, UnclosedBlockComment, UnderscoreAtBeginning, UnexpectedByte, Utf8Error,
                     TrailingCharacters, Message>;
};
struct ErrorCode : OneOf<ErrorCodeCases> {
    using OneOf::OneOf;
};

// Eof, Message("missing field `pid`"), UnexpectedByte('x'), ...
[[nodiscard]] std::string debug(const ErrorCode& code);

struct Error {
    ErrorCode code;
    Position position;
    bool operator==(const Error&) const = default;
};

// Error { code: Eof, position: Position { line: 1, col: 1 } }
[[nodiscard]] std::string debug(const Error& error);

// Writer. Texts are UTF-8; a byte that starts no valid character is written as U+FFFD so that the
// output always reads back.
void write_identifier(std::string& out, std::string_view name);
void write_i32(std::string& out, std::int32_t value);
void write_text(std::string& out, std::string_view text);

// A text between double quotes with the writer's escapes, except that a single quote stays as it is.
[[nodiscard]] std::string debug_quote(std::string_view text);

// Nesting allowed inside a skipped value before the reader gives up with ExceededRecursionLimit.
inline constexpr int MAX_SKIP_DEPTH = 128;

// A single-pass cursor over the input. Every error carries the position of the cursor when the fault
// is found: the first byte not yet accepted (the offending byte itself), or one past the last byte
// for Eof and for texts and comments left open.
class Reader {
  public:
    explicit Reader(std::string_view input) : input_(input) {}

    // White space, comments and the attributes that may stand before the value.
    [[nodiscard]] std::expected<void, Error> begin();
    // White space and comments.
    [[nodiscard]] std::expected<void, Error> skip_ws();
    // Only white space and comments may follow the value.
    [[nodiscard]] std::expected<void, Error> end();

    // A name, or the part after r#. The view points into the input.
    [[nodiscard]] std::expected<std::string_view, Error> identifier();
    [[nodiscard]] std::expected<std::int32_t, Error> i32();
    [[nodiscard]] std::expected<std::string, Error> text();
    // Any value of the notation, thrown away.
    [[nodiscard]] std::expected<void, Error> skip_value() { return skip_value(0); }

    // Consumes c when it is the next byte.
    [[nodiscard]] bool consume(char c);
    // Consumes c, or fails with Eof at the end of the input and with `otherwise` elsewhere.
    [[nodiscard]] std::expected<void, Error> expect(char c, ErrorCode otherwise);

    // `(` name `:` value `,` ... `)` with the fields in any order. read_value(i) reads the value of
    // fields[i]; unknown fields are skipped with their value. A field given twice or missing fails.
    [[nodiscard]] std::expected<void, Error>
    named_fields(std::span<const std::string_view> fields,
                 const std::function<std::expected<void, Error>(std::size_t)>& read_value);
    // `(` value `,`? `)`.
    [[nodiscard]] std::expected<void, Error>
    single_payload(const std::function<std::expected<void, Error>()>& read_value);
    // `[` item `,` ... `,`? `]`.
    [[nodiscard]] std::expected<void, Error>
    list(const std::function<std::expected<void, Error>()>& read_item);

    [[nodiscard]] Error error(ErrorCode code) const { return error_at(pos_, std::move(code)); }
    [[nodiscard]] Error error_at(std::size_t offset, ErrorCode code) const;

  private:
    [[nodiscard]] bool at_end() const { return pos_ >= input_.size(); }
    [[nodiscard]] int peek_at(std::size_t ahead) const;
    [[nodiscard]] std::expected<void, Error> attribute();
    [[nodiscard]] std::expected<std::string, Error> quoted_text();
    [[nodiscard]] std::expected<std::string, Error> raw_text();
    [[nodiscard]] std::expected<char32_t, Error> escape();
    [[nodiscard]] std::expected<void, Error> skip_value(int depth);
    // After a sign: the base a 0x, 0o or 0b prefix gives, with the prefix consumed; 10 without one.
    [[nodiscard]] int radix_prefix();
    // Fails unless a digit of some base is next: Eof at the end, UnderscoreAtBeginning for '_',
    // ExpectedInteger for anything else.
    [[nodiscard]] std::expected<void, Error> first_digit() const;
    [[nodiscard]] std::expected<void, Error> skip_number();
    [[nodiscard]] std::expected<void, Error> skip_char();
    [[nodiscard]] std::expected<void, Error> skip_group(char close, ErrorCode end_kind, int depth, bool map);
    [[nodiscard]] std::expected<void, Error> skip_parenthesised(int depth);

    std::string_view input_;
    std::size_t pos_ = 0;
};

// Message("unknown variant `x`, expected one of `A`, `B`") at 0/0.
[[nodiscard]] Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
// Message("missing field `x`") at 0/0.
[[nodiscard]] Error missing_field(std::string_view name);
// Message("duplicate field `x`") at 0/0.
[[nodiscard]] Error duplicate_field(std::string_view name);

} // namespace ventocore::notation
