// Peeling the envelope: file, UTF-8, trimming, strict Base64, UTF-8 again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "velkor/envelope/envelope.hpp"

namespace {

using velkor::envelope::open_envelope;
using velkor::envelope::read_envelope;

// Success becomes "ok:" plus the inner text and failure becomes the error's diagnostic string, so
// each table row states either outcome as one string.
std::string outcome(std::string_view content) {
    const auto inner = open_envelope(content);
    return inner ? "ok:" + *inner : inner.error().diagnostic();
}

TEST(Envelope, Layers) {
    struct Case {
        std::string content;
        std::string expected;
    };
    // Whitespace is trimmed only at both ends, using Unicode White_Space. An inner line feed
    // therefore fails as InvalidByte(4, 10): the index and value of the newline byte. Padding must
    // be complete. Content that is not UTF-8 fails before any Base64 decoding, and decoded bytes
    // that are not UTF-8 fail last, showing the bytes and the offset where they stop being valid.
    // Empty content opens to empty text.
    const std::vector<Case> cases = {
        {"aGVsbG8K", "ok:hello\n"},
        {"aGVsbG8K\n", "ok:hello\n"},
        {"  \t\r\naGVsbG8K\r\n ", "ok:hello\n"},
        {"\xe2\x80\x83" "aGVsbG8K\xc2\x85", "ok:hello\n"},  // EM SPACE and NEL are White_Space
        {"", "ok:"},
        {"aGVs\nbG8K", "InvalidByte(4, 10)"},
        {"QQ=\n", "InvalidPadding"},
        {"\xc2\xa0QQ==", "ok:A"},                    // NBSP is White_Space
        {"\xe2\x80\x8bQQ==", "InvalidByte(0, 226)"},  // ZERO WIDTH SPACE is not
        {"QQ\xff=", "Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }"},
        {"YYA=", "FromUtf8Error { bytes: [97, 128], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } }"},
        {"4oKsww==",
         "FromUtf8Error { bytes: [226, 130, 172, 195], error: Utf8Error { valid_up_to: 3, error_len: None } }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.content), c.expected) << "content: " << c.content;
    }
}

TEST(Envelope, ReadFailuresUseTheOsForm) {
    const auto missing = read_envelope("/nonexistent/velkor-envelope-test");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().diagnostic(), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
    const auto directory = read_envelope("/");
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().diagnostic(), "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }");
    // Read errors are marked with the diagnostic form, matching the Os { code, kind, message }
    // text above.
    EXPECT_EQ(directory.error().fault().form, velkor::platform::render::Fault::Form::diagnostic);
}

// The process id in the name keeps parallel test runs from sharing the file. The temporary stream
// is closed at the end of its statement, so the text is on disk before read_envelope opens it.
TEST(Envelope, ReadsAFile) {
    const auto path = std::filesystem::temp_directory_path() / ("velkor-envelope-" + std::to_string(::getpid()));
    {
        std::ofstream(path) << "aGVsbG8K\n";
    }
    const auto inner = read_envelope(path.string());
    // The file is removed before the assertions, so it is gone even when one of them fails.
    std::filesystem::remove(path);
    ASSERT_TRUE(inner);
    EXPECT_EQ(*inner, "hello\n");
}

TEST(PrehashFile, StreamsTheSameDigestAndTheSameErrors) {
    const auto path = std::filesystem::temp_directory_path() / ("velkor-prehash-" + std::to_string(::getpid()));
    std::string content;
    // 2500000 bytes of the repeating pattern i * 7 truncated to a char; the hash must match
    // however the file is split into reads.
    for (int i = 0; i < 2500000; ++i) {
        content += static_cast<char>(i * 7);  // longer than one read buffer
    }
    {
        std::ofstream(path, std::ios::binary) << content;
    }
    const auto digest = velkor::envelope::prehash_file(path.string());
    std::filesystem::remove(path);
    ASSERT_TRUE(digest);
    // The streamed digest must equal prehash over the same bytes held in memory.
    EXPECT_EQ(*digest, velkor::envelope::prehash({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));

    EXPECT_EQ(velkor::envelope::prehash_file("/nonexistent/x").error().diagnostic(),
              "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
    // code carries the OS error number, 21 for a directory, as in read_envelope's errors.
    EXPECT_EQ(velkor::envelope::prehash_file("/").error().code, 21);
}

}  // namespace
