#pragma once
// FailedWith(text): matches a std::expected that holds an error whose text
// equals text, so a refusal reads as one line and a mismatch shows both the
// expected and the actual text (or that the call succeeded):
//
//     EXPECT_THAT(extract(bytes, dir), FailedWith("Unsafe package path"));
//
// The text of an error is the error itself when it is text, else its
// message(), its text member, or its display(), whichever it has.
#include <gmock/gmock.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace velkor::tests::support {

template <class E>
std::string error_text(const E& error) {
    if constexpr (std::is_convertible_v<const E&, std::string_view>) {
        return std::string(std::string_view(error));
    } else if constexpr (requires { error.message(); }) {
        return std::string(error.message());
    } else if constexpr (requires { error.text; }) {
        return std::string(error.text);
    } else {
        return std::string(error.display());
    }
}

MATCHER_P(FailedWith, text, "failed with " + testing::PrintToString(std::string(text))) {
    if (arg.has_value()) {
        *result_listener << "which succeeded";
        return false;
    }
    const std::string actual = velkor::tests::support::error_text(arg.error());
    *result_listener << "which failed with " << testing::PrintToString(actual);
    return actual == std::string_view(text);
}

}  // namespace velkor::tests::support
