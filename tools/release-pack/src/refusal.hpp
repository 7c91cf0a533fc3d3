#pragma once
// How release-pack words a refusal: the gate's text, quoted as the gates
// quote it, then what it is about, with the same escapes:
//
//   "Unsafe package path" at "resources/CON.txt"
//   "Duplicate archive path" at "resources/A.txt" and "resources/a.txt"
//   "Invalid extension id" at "manifest.json" field "$.id"
//   "Unsupported target" at operand TARGET "windows-x64"
//
// A script that matches a gate's quoted text still finds it at the start.
#include <optional>
#include <string>
#include <string_view>

#include "velkor/bootstrap/bootstrap.hpp"
#include "velkor/platform/render/render.hpp"
#include "tools/release-pack/src/problems.hpp"

namespace velkor::tools::release_pack {

// " at ..." for a subject; nothing for none.
[[nodiscard]] std::string subject_suffix(const velkor::bootstrap::Subject& subject);

// The fault to print for text about subject: the gate's own rendering when
// there is no subject.
[[nodiscard]] velkor::platform::render::Fault refusal(std::string_view text,
                                                      const velkor::bootstrap::Subject& subject = {});
[[nodiscard]] velkor::platform::render::Fault refusal(const velkor::bootstrap::Message& message);

// A refusal made without knowing what it concerns, now said about subject;
// any other fault as it is.
[[nodiscard]] Problem about(velkor::platform::render::Fault fault, const velkor::bootstrap::Subject& subject);

// The targets the App is built for, in the gates' order.
inline constexpr std::string_view TARGETS[] = {"darwin-aarch64", "windows-x86_64", "windows-aarch64"};

// Unknown target "x": expected darwin-aarch64, windows-x86_64 or windows-aarch64
[[nodiscard]] velkor::platform::render::Fault unknown_target(std::string_view target);

// The rule of the release version form that text breaks first, or none for
// a well-formed version (the same texts valid_version accepts).
[[nodiscard]] std::optional<std::string> broken_version_rule(std::string_view text);

// Invalid version "x": <rule>
[[nodiscard]] velkor::platform::render::Fault invalid_version(std::string_view version, std::string_view rule);

}  // namespace velkor::tools::release_pack
