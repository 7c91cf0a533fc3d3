#pragma once
// The library's conversion of a lower layer's error value into the one-line
// text its failures carry.
#include <concepts>
#include <string>

#include "velkor/envelope/envelope.hpp"

namespace velkor::extensions {

[[nodiscard]] std::string err(velkor::envelope::SignatureError error);
[[nodiscard]] inline std::string err(std::string text) { return text; }
template <class E>
    requires requires(const E& e) {
        { e.display() } -> std::convertible_to<std::string>;
    }
[[nodiscard]] std::string err(const E& error) {
    return std::string(error.display());
}

}  // namespace velkor::extensions
