#pragma once
// velkor::bootstrap, library root: the failure value, the conversion of
// lower-level errors into message text, the release version syntax and the
// link guard.
#include <concepts>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/platform/io/io.hpp"

namespace velkor::bootstrap {

// What a refusal is about: an entry of the archive or package, two entries
// that are one name to the App, a field of a manifest, or an operand. The
// gates never print it, so their one-line texts stay their contract; the
// producer names it so that an author knows where to look.
struct Subject {
    enum class Kind { none, entry, entries, field, operand };
    Kind kind = Kind::none;
    std::string first;   // entry path, earlier entry, manifest file name, operand name
    std::string second;  // later entry, the field's JSON path ("$.a[0].b"), operand value

    [[nodiscard]] static Subject entry(std::string_view path) { return {Kind::entry, std::string(path), {}}; }
    [[nodiscard]] static Subject entries(std::string_view earlier, std::string_view later) {
        return {Kind::entries, std::string(earlier), std::string(later)};
    }
    [[nodiscard]] static Subject field(std::string_view file, std::string_view json_path) {
        return {Kind::field, std::string(file), std::string(json_path)};
    }
    [[nodiscard]] static Subject operand(std::string_view name, std::string_view value) {
        return {Kind::operand, std::string(name), std::string(value)};
    }
    [[nodiscard]] bool empty() const { return kind == Kind::none; }
};

// A failure's one line of text with its subject beside it. It is the text
// itself wherever only the text counts (a gate, a comparison, a copy into a
// plain string), so a caller that knows nothing of subjects is unchanged.
class Message : public std::string {
public:
    Message() = default;
    Message(std::string text) : std::string(std::move(text)) {}  // NOLINT: implicit by design
    Message(std::string text, Subject about) : std::string(std::move(text)), subject(std::move(about)) {}

    // The subject, unless one closer to the fault was already given.
    Message&& at(Subject about) && {
        if (subject.empty()) subject = std::move(about);
        return std::move(*this);
    }

    Subject subject;
};

// Where a check that can go on past a failure puts each one it meets, in
// order. The gates never pass one: for them the first failure ends the run.
// The producer does, so that one run names every problem it can find.
using Failures = std::vector<Message>;

// A check's verdict, with or without a collector. Without one the first
// failure ends the check; with one, a failure after which the later steps
// still mean something is kept and the check goes on, and the failure that
// ends it is kept too. Either way the check's result is its first failure.
class Verdict {
public:
    explicit Verdict(Failures* keep_going)
        : kept_(keep_going), before_(keep_going != nullptr ? keep_going->size() : 0) {}

    // A failure the check can go on after; false when it must stop.
    [[nodiscard]] bool go_on(Message failure) {
        if (kept_ == nullptr) {
            first_ = std::move(failure);
            return false;
        }
        kept_->push_back(std::move(failure));
        return true;
    }
    // A failure that ends the check: the check's result.
    [[nodiscard]] Message end(Message failure) {
        if (kept_ == nullptr) return failure;
        kept_->push_back(std::move(failure));
        return first();
    }
    // The result after a step that kept its own failures in the same collector.
    [[nodiscard]] Message after(Message failure) const { return kept_ == nullptr ? failure : first(); }

    [[nodiscard]] bool failed() const { return kept_ != nullptr ? kept_->size() != before_ : first_.has_value(); }
    // Only once failed().
    [[nodiscard]] Message first() const { return kept_ != nullptr ? (*kept_)[before_] : *first_; }

private:
    Failures* kept_;
    std::size_t before_;
    std::optional<Message> first_;
};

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

    // What failed, beside the message; kept unless a nearer one was given.
    [[nodiscard]] Failure&& at(Subject about) && {
        if (subject_.empty()) subject_ = std::move(about);
        return std::move(*this);
    }
    [[nodiscard]] const Subject& subject() const { return subject_; }
    // The message with its subject, as it leaves the library.
    [[nodiscard]] Message refusal() && { return Message(std::move(message_), std::move(subject_)); }

private:
    Failure(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
    Subject subject_;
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

}  // namespace velkor::bootstrap
