#pragma once
// velkor_desktop_bootstrap, library root: the failure value, the conversion of
// lower-level errors into message text, the release version syntax and the
// link guard.
#include <concepts>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velkor/platform/io/io.hpp"

namespace velkor_desktop_bootstrap {

// Failure of archive extraction: a message and where it came from. The kind
// is never printed; only the message leaves the library.
class Failure {
public:
    enum class Kind { rejection, io };

    Failure(std::string_view text) : kind_(Kind::rejection), message_(text) {}  // NOLINT: implicit by design
    static Failure io(velkor::platform::io::Error error);

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& message() const& { return message_; }
    [[nodiscard]] std::string message() && { return std::move(message_); }

private:
    Failure(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

// Any lower-level error that has a display text.
template <class E>
concept Displayable = requires(const E& e) {
    { e.display() } -> std::convertible_to<std::string>;
};

// The display text of a lower-level error, nothing added and nothing cut.
template <Displayable E>
[[nodiscard]] std::string err(E error) {
    return std::string(error.display());
}

// The error of stripping a path prefix that is not there.
struct PrefixError {
    [[nodiscard]] std::string display() const { return "prefix not found"; }
};

// Three dot-separated decimal numbers without leading zeros, each at most 2^32-1.
[[nodiscard]] bool valid_version(std::string_view text);

// Fails with "Symlink in package container" when path or an ancestor is a
// symbolic link, or with the display text of a status error.
[[nodiscard]] std::expected<void, std::string> reject_links(const std::filesystem::path& path);

}  // namespace velkor_desktop_bootstrap
