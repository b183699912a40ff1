// Decodes arbitrary bytes as a request and as a reply; every accepted message must survive
// encode-then-decode unchanged, and an encoded request must hold no line feed.
#include "ventocore/helper_cmd.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace ventocore::helper_cmd;

namespace {

// Ends in abort because a crash is what makes the fuzzer report and keep the input. Being
// noreturn, it also guarantees that a failed decode is not dereferenced after the call.
[[noreturn]] void fail(const char* what, const std::string& first, const std::string& second) {
    std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, first.c_str(), second.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes carry no terminating NUL, so the view's size is their one limit.
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto command = decode_command(input)) {
        const std::string text = encode(*command);
        // A line feed ends a request on the wire, so a raw one inside would cut the message in
        // two.
        if (text.find('\n') != std::string::npos) {
            fail("encoded request holds a line feed", debug(*command), text);
        }
        auto again = decode_command(text);
        if (!again) {
            fail("re-encoded request does not decode", text, ventocore::notation::debug(again.error()));
        }
        if (*again != *command) {
            fail("request changed on the round trip", debug(*command), debug(*again));
        }
    }

    // The same bytes are tried again as a reply, whatever happened above. Line feeds are not
    // checked here, since a reply ends when the connection closes.
    if (auto response = decode_response(input)) {
        const std::string text = encode(*response);
        auto again = decode_response(text);
        if (!again) {
            fail("re-encoded reply does not decode", text, ventocore::notation::debug(again.error()));
        }
        if (*again != *response) {
            fail("reply changed on the round trip", debug(*response), debug(*again));
        }
    }
    return 0;
}
