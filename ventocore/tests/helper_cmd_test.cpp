/*
 * Pins down the text notation of helper commands and responses from both ends: what the writer
 * emits, what the reader accepts and which error with which position it returns otherwise. Most
 * tests are tables of cases run through encode, decode_command or decode_response, with results
 * compared as debug text so that a mismatch prints readably. The small helpers turn a decode
 * result or an expected error into that text. The last test feeds generated messages through
 * encode and decode and compares the values themselves. No state is shared between tests.
 */
#include "ventocore/helper_cmd.hpp"
#include "ventocore/text.hpp"

#include <cerrno>
#include <climits>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace ventocore;
using namespace ventocore::helper_cmd;

namespace {

// Views the char8_t bytes as char and passes the length along, so a zero byte inside the text
// would not cut it short. Needed because a u8 literal does not convert to std::string.
std::string u8(std::u8string_view text) {
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// Gives one string for either outcome, so a case that should decode can be compared in a single
// EXPECT_EQ and a failure prints the decode error instead of reading a value that is not there.
template <class T> std::string describe(const std::expected<T, NotationError>& result) {
    return result ? debug(*result) : notation::debug(result.error());
}

// The "decoded " prefix keeps an unexpected success from matching an expected error text, and the
// failure message then shows what was decoded.
std::string error_of(const std::expected<Command, NotationError>& result) {
    return result ? "decoded " + debug(*result) : notation::debug(result.error());
}

// Builds the debug text of an error. The code is inserted as it stands, so a caller with a payload
// writes it out with its quotes: err("Eof", 1, 1) gives "Error { code: Eof, position: Position {
// line: 1, col: 1 } }".
std::string err(std::string_view code, std::size_t line, std::size_t col) {
    return "Error { code: " + std::string(code) + ", position: Position { line: " + std::to_string(line) +
           ", col: " + std::to_string(col) + " } }";
}

} // namespace

TEST(HelperCmd, SockFileIsTheFixedPath) {
    EXPECT_EQ(sock_file(), "/run/ventoscope-helper.sock");
}

TEST(HelperCmd, CommandWireTextsBothWays) {
    const struct {
        Command command;
        std::string text;
    } cases[] = {
        {Command::ReloadConfig{Pid{1234}}, "ReloadConfig(pid:1234)"},
        {Command::ReloadConfig{Pid{-1}}, "ReloadConfig(pid:-1)"},
        {Command::ReloadConfig{Pid{INT32_MIN}}, "ReloadConfig(pid:-2147483648)"},
        {Command::ReloadConfig{Pid{INT32_MAX}}, "ReloadConfig(pid:2147483647)"},
        {Command::FanServices{}, "FanServices"},
        {Command::SaveFanConfig{"/etc/ventord/config.toml", "a\nb"},
         R"(SaveFanConfig(path:"/etc/ventord/config.toml",content:"a\nb"))"},
        {Command::SaveFanConfig{"", "\"'\\\t\x1b\r"}, R"(SaveFanConfig(path:"",content:"\"\'\\\t\u{1b}\r"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encode(c.command), c.text);
        // Compared as debug text through describe, so a decode error shows up in the failure
        // message.
        EXPECT_EQ(describe(decode_command(c.text)), debug(c.command));
    }
    // 13 characters for "ReloadConfig(", 4 for "pid:", 4 digits and the closing parenthesis make
    // 22, so encode adds no line feed or other framing of its own.
    EXPECT_EQ(encode(Command::ReloadConfig{Pid{1234}}).size(), 22u);
}

TEST(HelperCmd, ResponseWireTextsBothWays) {
    const struct {
        Response response;
        std::string text;
    } cases[] = {
        {Response::NoOp{}, "NoOp"},
        {Response::Services{{Pid{1234}, Pid{5678}}}, "Services([1234,5678])"},
        {Response::Services{}, "Services([])"},
        {Response::ConfigFileSaved{}, "ConfigFileSaved"},
        {Response::ConfigFileSaveFailed{"disk full"}, R"(ConfigFileSaveFailed("disk full"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encode(c.response), c.text);
        auto decoded = decode_response(c.text);
        // Must be fatal: the next line dereferences the result, which is valid only on success. It
        // also ends the test, so later cases are not run after a failure here.
        ASSERT_TRUE(decoded) << notation::debug(decoded.error());
        // Uses the equality of Response itself, not the debug text as the command test does.
        EXPECT_EQ(*decoded, c.response);
    }
}

TEST(HelperCmd, WriterEscapesByCharacterClass) {
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {std::string("\0\x7f", 2), R"("\u{0}\u{7f}")"},
        {u8(u8"é😀 ~"), u8(u8"\"é😀 ~\"")},
        // A combining mark, no-break space, zero-width joiner, line separator, private use, unassigned.
        {u8(u8"e\u0301\u00a0\u200d\u2028\ue000\U000e0080"),
         R"("e\u{301}\u{a0}\u{200d}\u{2028}\u{e000}\u{e0080}")"},
        // Not UTF-8: written as U+FFFD so that the reader still takes it.
        {"a\xff", u8(u8"\"a\uFFFD\"")},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so the comparison covers the whole quoted text.
        std::string out;
        notation::write_text(out, c.text);
        EXPECT_EQ(out, c.written);
    }
    std::string name;
    // A dot does not belong to a plain identifier, so the name gets the raw prefix r#. Names such
    // as pid are written without it.
    notation::write_identifier(name, "a.b");
    EXPECT_EQ(name, "r#a.b");
}

TEST(HelperCmd, ReaderAcceptsTheWholeNotation) {
    // Many spellings here are ones the writer does not produce but the reader must take.
    // Underscores after the first digit are dropped, so 1__0_ is 10, and prefixes select the base:
    // 0x1F is 31, 0o17 is 15. The magnitude of -0x8000_0000 does not fit a positive int32, so the
    // range check has to take the sign into account. A raw string ends only at a quote followed by
    // as many # as opened it, so r##"a"#b"## holds a"#b. Fields may come in either order.
    const struct {
        std::string text;
        Command command;
    } cases[] = {
        {"ReloadConfig ( pid : 12 , )", Command::ReloadConfig{Pid{12}}},
        {" // lead\n\tReloadConfig/* a /* nested */ b */(pid:0x1F)\r\n", Command::ReloadConfig{Pid{31}}},
        {"ReloadConfig(pid:+7)", Command::ReloadConfig{Pid{7}}},
        {"ReloadConfig(pid:1_000)", Command::ReloadConfig{Pid{1000}}},
        {"ReloadConfig(pid:1__0_)", Command::ReloadConfig{Pid{10}}},
        {"ReloadConfig(pid:0o17)", Command::ReloadConfig{Pid{15}}},
        {"ReloadConfig(pid:-0b101)", Command::ReloadConfig{Pid{-5}}},
        {"ReloadConfig(pid:0xfF)", Command::ReloadConfig{Pid{255}}},
        {"ReloadConfig(pid:-0x8000_0000)", Command::ReloadConfig{Pid{INT32_MIN}}},
        {"ReloadConfig(other:\"x\",pid:5)", Command::ReloadConfig{Pid{5}}},
        {"r#ReloadConfig(r#pid:3)", Command::ReloadConfig{Pid{3}}},
        {"#![enable(implicit_some, unwrap_newtypes,)] #! [ enable ( unwrap_variant_newtypes ) ] FanServices",
         Command::FanServices{}},
        {"FanServices // done", Command::FanServices{}},
        {"FanServices /* done */", Command::FanServices{}},
        // Unknown fields are skipped whatever their value.
        {R"(ReloadConfig(a:1.5e-3,b:-inf,c:NaN,d:inf,e:'x',f:'\'',g:'\u{e9}',h:true,i:false,j:None,
            k:Some([1,],),l:(),m:[1,(2,"3"),{"k":Foo(x:1),'c':[]}],n:r#"q"#,o:Unit,p:(a:1,b:"2",),
            q:Tuple(1,2),r:-12_345,s:0xFFFF_FFFF_FFFF,t:.5,u:99999999999999999999,v:r"raw",w:1E+9,pid:9))",
         Command::ReloadConfig{Pid{9}}},
        {R"(SaveFanConfig(content:r##"a"#b"##,path:"\x41\u{1F600}\'\"\\\n\r\t"))",
         Command::SaveFanConfig{u8(u8"A😀'\"\\\n\r\t"), "a\"#b"}},
        {"SaveFanConfig(path:\"line\nbreak\",content:r\"\")", Command::SaveFanConfig{"line\nbreak", ""}},
        {u8(u8"SaveFanConfig(path:\"é\",content:r#\"ü\"#)"), Command::SaveFanConfig{u8(u8"é"), u8(u8"ü")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(decode_command(c.text)), debug(c.command));
    }

    // Commas may trail both inside the list and after the single argument, with blanks anywhere
    // between tokens.
    const struct {
        std::string text;
        Response response;
    } replies[] = {
        {"Services( [ 1 , 2 , ] , )", Response::Services{{Pid{1}, Pid{2}}}},
        {"Services([-1])", Response::Services{{Pid{-1}}}},
        {"ConfigFileSaveFailed(r\"x\",)", Response::ConfigFileSaveFailed{"x"}},
    };
    for (const auto& c : replies) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(decode_response(c.text)), debug(c.response));
    }
}

// Positions are those of the cursor when the fault is found: the offending byte, or one past the end.
TEST(HelperCmd, DecodeErrorsCarryKindAndPosition) {
    // Lines and columns count from 1. Errors about names and fields, coded Message, carry position
    // 0, 0 instead. In "ReloadConfig(pid:2147483648)" the digits start at column 18, and the tenth
    // one, which passes the int32 limit, is at 27. A duplicate field is reported as soon as its
    // name is read, so "ReloadConfig(pid:1,pid" gives that error and not Eof. Only lowercase base
    // prefixes count: 0X1F reads as 0, and the X at column 19 is then no struct end.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", err("Eof", 1, 1)},
        {" \n ", err("Eof", 2, 2)},
        {"r", err("Eof", 1, 2)},
        {"reloadconfig",
         err("Message(\"unknown variant `reloadconfig`, expected one of `ReloadConfig`, `FanServices`, "
             "`SaveFanConfig`\")",
             0, 0)},
        {"\"FanServices\"", err("ExpectedIdentifier", 1, 1)},
        {"FanServices()", err("TrailingCharacters", 1, 12)},
        {"FanServices x", err("TrailingCharacters", 1, 13)},
        {"FanServices /x", err("UnexpectedByte('x')", 1, 14)},
        {"FanServices /", err("Eof", 1, 14)},
        {"FanServices /* /* */", err("UnclosedBlockComment", 1, 21)},
        {"ReloadConfig", err("Eof", 1, 13)},
        {"ReloadConfig pid", err("ExpectedStruct", 1, 14)},
        {"ReloadConfig()", err("Message(\"missing field `pid`\")", 0, 0)},
        {"ReloadConfig(pid:1,pid:2)", err("Message(\"duplicate field `pid`\")", 0, 0)},
        {"ReloadConfig(pid:1,pid", err("Message(\"duplicate field `pid`\")", 0, 0)},
        {"ReloadConfig(pid 1)", err("ExpectedMapColon", 1, 18)},
        {"ReloadConfig(pid:1 other:2)", err("ExpectedStructEnd", 1, 20)},
        {"ReloadConfig(pid:1", err("Eof", 1, 19)},
        {"ReloadConfig(,pid:1)", err("ExpectedIdentifier", 1, 14)},
        {"ReloadConfig(\"pid\":1)", err("ExpectedIdentifier", 1, 14)},
        {"ReloadConfig(pid:_1)", err("UnderscoreAtBeginning", 1, 18)},
        {"ReloadConfig(pid:0x_1)", err("UnderscoreAtBeginning", 1, 20)},
        {"ReloadConfig(pid:2147483648)", err("IntegerOutOfBounds", 1, 27)},
        {"ReloadConfig(pid:-2147483649)", err("IntegerOutOfBounds", 1, 28)},
        {"ReloadConfig(pid:0b102)", err("ExpectedInteger", 1, 22)},
        {"ReloadConfig(pid:12ab)", err("ExpectedInteger", 1, 20)},
        {"ReloadConfig(pid:x)", err("ExpectedInteger", 1, 18)},
        {"ReloadConfig(pid:- 1)", err("ExpectedInteger", 1, 19)},
        {"ReloadConfig(pid:0X1F)", err("ExpectedStructEnd", 1, 19)},
        {"ReloadConfig(\n  other: [1, 2\n  pid: 1)", err("ExpectedArrayEnd", 3, 3)},
        {"SaveFanConfig()", err("Message(\"missing field `path`\")", 0, 0)},
        {"SaveFanConfig(path:\"\")", err("Message(\"missing field `content`\")", 0, 0)},
        {"SaveFanConfig(path:1,content:\"\")", err("ExpectedString", 1, 20)},
        {"SaveFanConfig(path:rx)", err("ExpectedString", 1, 21)},
        {"SaveFanConfig(path:\"a", err("ExpectedStringEnd", 1, 22)},
        {"SaveFanConfig(path:r#\"a\"", err("ExpectedStringEnd", 1, 25)},
        {"SaveFanConfig(path:\"\\q\")", err("InvalidEscape(\"Unknown escape character\")", 1, 22)},
        {"SaveFanConfig(path:\"\\u{d800}\")", err("InvalidEscape(\"Not a valid char\")", 1, 29)},
        {"SaveFanConfig(path:\"\\u{110000}\")", err("InvalidEscape(\"Not a valid char\")", 1, 31)},
        {"SaveFanConfig(path:\"\\u{}\")", err("InvalidEscape(\"Expected 1-6 digits, got 0 digits\")", 1, 24)},
        {"SaveFanConfig(path:\"\\u1234\")", err("InvalidEscape(\"Missing {\")", 1, 23)},
        {"SaveFanConfig(path:\"\\u{1234567}\")", err("InvalidEscape(\"No } at the end\")", 1, 30)},
        {"SaveFanConfig(path:\"\\u{12g}\")", err("InvalidEscape(\"Non-hex digit found\")", 1, 26)},
        {"SaveFanConfig(path:\"\\x4\")", err("InvalidEscape(\"Non-hex digit found\")", 1, 24)},
        {"SaveFanConfig(path:\"\\", err("Eof", 1, 22)},
        {"SaveFanConfig(path:\"\xff\")", err("Utf8Error", 1, 21)},
        {"SaveFanConfig(path:r\"\xc3\")", err("Utf8Error", 1, 22)},
        {"#![enable(foo)] FanServices", err("NoSuchExtension(\"foo\")", 1, 14)},
        {"#![enable(implicit_some unwrap_newtypes)] FanServices", err("ExpectedComma", 1, 25)},
        {"#[enable(implicit_some)] FanServices", err("ExpectedAttribute", 1, 2)},
        {"#![disable(implicit_some)] FanServices", err("ExpectedAttribute", 1, 11)},
        {"#![enable()] FanServices", err("ExpectedAttribute", 1, 11)},
        {"#![enable(implicit_some] FanServices", err("ExpectedAttributeEnd", 1, 24)},
        {"#![enable(implicit_some) FanServices", err("ExpectedAttributeEnd", 1, 26)},
        {"FanServices #![enable(implicit_some)]", err("TrailingCharacters", 1, 13)},
        // Faults inside skipped values.
        {"ReloadConfig(x:@,pid:1)", err("UnexpectedByte('@')", 1, 16)},
        {u8(u8"ReloadConfig(x:é,pid:1)"), err("UnexpectedByte('é')", 1, 16)},
        {"ReloadConfig(x:Some 1,pid:1)", err("ExpectedOption", 1, 21)},
        {"ReloadConfig(x:Some(1 2),pid:1)", err("ExpectedOptionEnd", 1, 23)},
        {"ReloadConfig(x:{1 2},pid:1)", err("ExpectedMapColon", 1, 19)},
        {"ReloadConfig(x:{1:2 3},pid:1)", err("ExpectedMapEnd", 1, 21)},
        {"ReloadConfig(x:'ab',pid:1)", err("ExpectedChar", 1, 18)},
        {"ReloadConfig(x:'',pid:1)", err("ExpectedChar", 1, 17)},
        {"ReloadConfig(x:1e,pid:1)", err("ExpectedFloat", 1, 18)},
        {"ReloadConfig(x:(a:1 b:2),pid:1)", err("ExpectedStructEnd", 1, 21)},
        {"ReloadConfig(x:\"\\0\",pid:1)", err("InvalidEscape(\"Unknown escape character\")", 1, 18)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // error_of also covers a text that decodes by mistake, so no separate success check is
        // needed before comparing.
        EXPECT_EQ(error_of(decode_command(c.text)), c.error);
    }

    // Blanks are skipped before a fault is reported: in "Services([1 2])" the error is at column
    // 13, on the 2, not on the space before it.
    const struct {
        std::string text;
        std::string error;
    } replies[] = {
        {"", err("Eof", 1, 1)},
        {"noop",
         err("Message(\"unknown variant `noop`, expected one of `NoOp`, `Services`, `ConfigFileSaved`, "
             "`ConfigFileSaveFailed`\")",
             0, 0)},
        {"NoOp garbage", err("TrailingCharacters", 1, 6)},
        {"Services[1]", err("ExpectedStruct", 1, 9)},
        {"Services(1)", err("ExpectedArray", 1, 10)},
        {"Services([1 2])", err("ExpectedArrayEnd", 1, 13)},
        {"Services([1]", err("Eof", 1, 13)},
        {"Services([1] x", err("ExpectedStructEnd", 1, 14)},
        {"Services([,])", err("ExpectedInteger", 1, 11)},
        {"ConfigFileSaveFailed(\"a\" \"b\")", err("ExpectedStructEnd", 1, 26)},
    };
    for (const auto& c : replies) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_response(c.text);
        // error() may only be called when no value is held, so this check has to end the test on a
        // surprise success.
        ASSERT_FALSE(decoded) << debug(*decoded);
        EXPECT_EQ(notation::debug(decoded.error()), c.error);
    }
}

TEST(HelperCmd, SkippedValuesHaveABoundedDepth) {
    // Wraps depth lists into each other as the value of an unknown field: depth 2 gives
    // "ReloadConfig(x:[[]],pid:1)". The brackets are balanced, so the depth is the only thing that
    // can be refused.
    auto nested = [](std::size_t depth) {
        return "ReloadConfig(x:" + std::string(depth, '[') + std::string(depth, ']') + ",pid:1)";
    };
    // The limit itself is still accepted; one level more is the first to fail.
    EXPECT_TRUE(decode_command(nested(notation::MAX_SKIP_DEPTH)));
    // 15 characters come before the first bracket, so that one is at column 16 and bracket number
    // MAX_SKIP_DEPTH + 1, where the reader gives up, is at 16 + MAX_SKIP_DEPTH.
    EXPECT_EQ(error_of(decode_command(nested(notation::MAX_SKIP_DEPTH + 1))),
              err("ExceededRecursionLimit", 1, 16 + notation::MAX_SKIP_DEPTH));
    // Deep enough to overflow the stack if the depth were not bounded.
    std::string deep = "ReloadConfig(x:";
    // Each round opens three levels of different kinds, an option, a struct and a map, so the
    // limit has to count across kinds. Nothing is closed: a reader that went on to the end would
    // report another error.
    for (int i = 0; i < 200000; ++i) {
        deep += "Some((a:{";
    }
    auto decoded = decode_command(deep);
    ASSERT_FALSE(decoded);
    // Only the kind is checked, not the column.
    EXPECT_TRUE(decoded.error().code.is<notation::ErrorCode::ExceededRecursionLimit>());
}

// Debug text is not wire text: a Pid shows as Pid(12) here but travels as 12. A single quote stays
// bare inside a debug string, while the wire text escapes it and so does the debug text of a
// single character, as in UnexpectedByte('\'').
TEST(HelperCmd, DebugTexts) {
    EXPECT_EQ(debug(Pid{1234}), "Pid(1234)");
    EXPECT_EQ(debug(Response{Response::NoOp{}}), "NoOp");
    EXPECT_EQ(debug(Response{Response::ConfigFileSaved{}}), "ConfigFileSaved");
    EXPECT_EQ(debug(Response{Response::Services{{Pid{12}, Pid{34}}}}), "Services([Pid(12), Pid(34)])");
    EXPECT_EQ(debug(Response{Response::Services{}}), "Services([])");
    EXPECT_EQ(debug(Response{Response::ConfigFileSaveFailed{"it's \"x\"\n\x1b"}}),
              R"(ConfigFileSaveFailed("it's \"x\"\n\u{1b}"))");
    EXPECT_EQ(debug_quote("a'b\\"), R"("a'b\\")");

    EXPECT_EQ(debug(GuiHelperError{GuiHelperError::NoSockFile{}}), "NoSockFile");
    // Takes a real error from decoding an empty reply, so the nested text is that of the decoder.
    EXPECT_EQ(debug(GuiHelperError{GuiHelperError::Serialize{decode_response("").error()}}),
              "Serialize(Error { code: Eof, position: Position { line: 1, col: 1 } })");
    // The number 111 and the message are the ones Linux gives for ECONNREFUSED.
    EXPECT_EQ(debug(GuiHelperError{GuiHelperError::UnableToConnect{IoError::from_errno(ECONNREFUSED)}}),
              "UnableToConnect(Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" })");
    EXPECT_EQ(notation::debug(notation::ErrorCode{notation::ErrorCode::UnexpectedByte{U'\''}}),
              R"(UnexpectedByte('\''))");
}

namespace {

// Makes a string of 0 to 24 characters picked from a pool of quotes, comment signs, controls,
// invisible characters and code points at the edges of ranges. It draws code points and not bytes,
// so the result is valid UTF-8. That matters for the round trip, since the writer replaces invalid
// bytes with U+FFFD and such text would come back changed.
std::string random_text(std::mt19937& rng) {
    // 0xd7ff and 0xe000 sit on either side of the surrogates, which are left out because they have
    // no UTF-8 form; 0x10ffff is the highest code point.
    static const std::vector<char32_t> pool = {
        U'a',   U'Z',   U'0',   U' ',   U'"',   U'\'',  U'\\',  U'/',    U'*',    U'#',    U'\n',
        U'\r',  U'\t',  0x00,   0x01,   0x1b,   0x7f,   0x85,   0xa0,    0xe9,    0x301,   0x200d,
        0x2028, 0x3000, 0xd7ff, 0xe000, 0xfeff, 0xfffd, 0xffff, 0x1f600, 0xe0080, 0x10ffff};
    std::uniform_int_distribution<std::size_t> length(0, 24);
    // Both bounds of the distribution are inclusive, hence the minus one.
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::u32string chars;
    // The length is drawn once, when the loop starts, and then counted down.
    for (std::size_t n = length(rng); n > 0; --n) {
        chars += pool[pick(rng)];
    }
    std::string out;
    for (const char32_t c : chars) {
        ventocore::append_utf8(out, c);
    }
    return out;
}

} // namespace

TEST(HelperCmd, GeneratedMessagesRoundTrip) {
    // A fixed seed, so a failing message comes up again on the next run with the same standard
    // library.
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<std::int32_t> pid(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int> variant(0, 3);
    for (int i = 0; i < 400; ++i) {
        Command command = Command::FanServices{};
        // Draws 0 and 3 both land on case 0, while 2 keeps FanServices from the initial value.
        switch (variant(rng) % 3) {
        case 0:
            command = Command::ReloadConfig{Pid{pid(rng)}};
            break;
        case 1:
            // Arguments in braces are evaluated left to right, so path takes the first random text
            // and content the second, which keeps runs repeatable.
            command = Command::SaveFanConfig{random_text(rng), random_text(rng)};
            break;
        default:
            break;
        }
        const std::string text = encode(command);
        // The request line must end only at the framing line feed.
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        auto decoded = decode_command(text);
        // Fatal because the next line dereferences the result; the text is printed so the failing
        // input can be copied into a table above.
        ASSERT_TRUE(decoded) << text << ": " << notation::debug(decoded.error());
        EXPECT_EQ(*decoded, command) << text;

        Response response = Response::NoOp{};
        switch (variant(rng)) {
        // The braces give pids its own scope; without them the later case labels would jump over
        // its initialization, which does not compile. The list has 0 to 3 entries, so the empty
        // list is covered too.
        case 0: {
            std::vector<Pid> pids(static_cast<std::size_t>(variant(rng)));
            for (auto& p : pids) {
                p.value = pid(rng);
            }
            response = Response::Services{pids};
            break;
        }
        case 1:
            response = Response::ConfigFileSaveFailed{random_text(rng)};
            break;
        case 2:
            response = Response::ConfigFileSaved{};
            break;
        // A draw of 3 keeps the NoOp set above.
        default:
            break;
        }
        const std::string reply = encode(response);
        auto back = decode_response(reply);
        ASSERT_TRUE(back) << reply << ": " << notation::debug(back.error());
        // Equality of the values, so a difference that the debug text would not show still counts.
        EXPECT_EQ(*back, response) << reply;
    }
}
