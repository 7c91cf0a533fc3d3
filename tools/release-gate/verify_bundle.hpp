#pragma once
// Bundle verification: the five-operand step of release-gate, run on the
// artifact bytes already verified against the signature.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "velkor/platform/render/render.hpp"

// Succeeds only when the artifact unpacks into a complete, untampered
// package for target that declares version.
[[nodiscard]] std::expected<void, velkor::platform::render::Fault> verify_bundle(std::span<const std::uint8_t> artifact,
                                                                         std::string_view version,
                                                                         std::string_view target);
