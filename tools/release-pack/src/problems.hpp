#pragma once
// Every problem one run finds, in the order it met them, and the two ways
// they are shown. On standard error one line each, "Error: " and the gate's
// text followed by what it concerns, so the first line is exactly the line a
// script that reads one line expects; after more than one, a count:
//
//   Error: "Unsafe package path" at "aux.txt"
//   Error: "Duplicate extension archive path" at "bin/Helper" and "bin/helper"
//   2 problems
//
// With --json the same problems as one JSON array on standard output, for
// CI annotations and editors: every object has "text" (the reason as the line
// shows it, without quotes or escapes), "subject" and "kind" ("entry",
// "field" or "operand"), and beside them what else the line names:
//
//   {"text": "Unsafe package path", "subject": "aux.txt", "kind": "entry"}
//   {"text": "Duplicate extension archive path", "subject": "bin/helper", "kind": "entry",
//    "earlier": "bin/Helper"}
//   {"text": "Invalid extension id", "subject": "$.id", "kind": "field", "file": "manifest.json"}
//   {"text": "Unknown target ...", "subject": "TARGET", "kind": "operand", "value": "windows-x64"}
//
// A problem that names nothing on its line (the archive as a whole is too
// large, say) concerns the operand the run is about, and the JSON says which.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/bootstrap/bootstrap.hpp"
#include "velkor/platform/io/io.hpp"
#include "velkor/platform/render/render.hpp"

namespace velkor::tools::release_pack {

struct Problem {
    // Message text (shown quoted, as the gates show it) or a diagnostic
    // (shown as it stands).
    velkor::platform::render::Fault fault;
    velkor::bootstrap::Subject subject;
    // A word on the likely mistake, after the subject in parentheses.
    std::string hint;
    // For a problem whose line names nothing: the operand it concerns, when
    // not the one the run is about.
    velkor::bootstrap::Subject about;
};

class Problems {
public:
    // about: the operand (name and value) the run is about.
    explicit Problems(velkor::bootstrap::Subject about = {}) : about_(std::move(about)) {}

    void add(Problem problem) { list_.push_back(std::move(problem)); }
    // A gate's text about subject (none: the gate's own rendering).
    void add(std::string_view text, const velkor::bootstrap::Subject& subject = {});
    void add(const velkor::bootstrap::Message& message) { add(message, message.subject); }
    // A fault made without a subject (an OS error, say), as it stands.
    void add(velkor::platform::render::Fault fault) { list_.push_back({std::move(fault), {}, {}, {}}); }

    [[nodiscard]] bool empty() const { return list_.empty(); }
    [[nodiscard]] std::size_t size() const { return list_.size(); }
    [[nodiscard]] std::vector<Problem>& list() { return list_; }
    [[nodiscard]] const std::vector<Problem>& list() const { return list_; }

    // Standard error: a line per problem, then "N problems" after more than one.
    [[nodiscard]] std::string lines() const;
    // Standard output under --json: the array and a line feed ("[]" for none).
    [[nodiscard]] std::string json() const;

private:
    velkor::bootstrap::Subject about_;
    std::vector<Problem> list_;
};

// cannot read ARTIFACT "out.tar.gz": No such file or directory
// The operand's name is ours and plain; the path is the user's, quoted.
[[nodiscard]] Problem cannot_read(std::string_view operand, std::string_view path,
                                  const velkor::platform::io::Error& error);
// cannot write OUTPUT "dist/app.tar.gz": No such file or directory
[[nodiscard]] Problem cannot_write(std::string_view operand, std::string_view path,
                                   const velkor::platform::io::Error& error);

// When a manifest that must stand at the top (name) is missing there but
// names holds "X/name" one folder down: the hint that says so. Empty when
// it does not.
[[nodiscard]] std::string one_folder_down(std::string_view name, const std::vector<std::string>& names);

// A JSON string literal of text: quotation mark, backslash and control
// characters escaped, bytes that are not UTF-8 shown as U+FFFD (as the
// lines show them).
[[nodiscard]] std::string json_text(std::string_view text);

}  // namespace velkor::tools::release_pack
