#pragma once
// Every fixed text this library can produce.
#include <string_view>

namespace velkor::envelope::texts {

// The signature failures: the class identifiers release-gate prints bare,
// and the messages addon-gate prints quoted.
inline constexpr std::string_view CLASS_INVALID_ENCODING = "InvalidEncoding";
inline constexpr std::string_view CLASS_UNSUPPORTED_ALGORITHM = "UnsupportedAlgorithm";
inline constexpr std::string_view CLASS_UNEXPECTED_KEY_ID = "UnexpectedKeyId";
inline constexpr std::string_view CLASS_UNEXPECTED_ALGORITHM = "UnexpectedAlgorithm";
inline constexpr std::string_view CLASS_INVALID_SIGNATURE = "InvalidSignature";

inline constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
inline constexpr std::string_view UNSUPPORTED_ALGORITHM =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view UNEXPECTED_KEY_ID =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view UNEXPECTED_ALGORITHM = "Unexpected signature algorithm";
inline constexpr std::string_view INVALID_SIGNATURE = "The signature verification failed";

// An envelope file that is not UTF-8 fails with the I/O layer's own
// invalid-data error (velkor::platform::io::invalid_data_kind, invalid_utf8_message).

inline constexpr std::string_view TRUSTED_COMMENT_PREFIX = "trusted comment: ";
inline constexpr std::string_view VERSION_FIELD_PREFIX = "version:";

}  // namespace velkor::envelope::texts
