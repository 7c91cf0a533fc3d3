#pragma once
// Bundle verification: the five-operand step of release-gate, run on the
// artifact bytes already verified against the signature; release-pack's
// check runs the very same step on an artifact not yet signed.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "velkor/bootstrap/bootstrap.hpp"
#include "velkor/platform/render/render.hpp"

namespace velkor::tools::release_gate {

// The fault the gate prints, and beside it what it concerns, which only
// release-pack shows.
struct BundleRefusal {
    velkor::platform::render::Fault fault;
    velkor::bootstrap::Subject subject;
};

// Succeeds only when the artifact unpacks into a complete, untampered
// package for target that declares version. release-pack's check passes
// keep_going to hear every refusal of the unpacking (see extract_archive);
// the gate never does.
[[nodiscard]] std::expected<void, BundleRefusal> verify_bundle(std::span<const std::uint8_t> artifact,
                                                               std::string_view version, std::string_view target,
                                                               velkor::bootstrap::Failures* keep_going = nullptr);

}  // namespace velkor::tools::release_gate
