/*
 * Fixed message texts kept as constexpr string views: minisign decoding and verification failures,
 * a kind and message pair for a stream that is not UTF-8, and two prefixes matched against
 * signature text. They need no storage at run time, so changing one character changes what callers
 * emit or match.
 */
#pragma once
// Every fixed text this library can produce.
#include <string_view>

namespace velkor_envelope::texts {

inline constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
inline constexpr std::string_view UNSUPPORTED_ALGORITHM =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view UNEXPECTED_KEY_ID =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view UNEXPECTED_ALGORITHM = "Unexpected signature algorithm";
inline constexpr std::string_view INVALID_SIGNATURE = "The signature verification failed";

inline constexpr std::string_view NOT_UTF8_KIND = "InvalidData";
inline constexpr std::string_view NOT_UTF8_MESSAGE = "stream did not contain valid UTF-8";

inline constexpr std::string_view TRUSTED_COMMENT_PREFIX = "trusted comment: ";
inline constexpr std::string_view VERSION_FIELD_PREFIX = "version:";

}  // namespace velkor_envelope::texts
