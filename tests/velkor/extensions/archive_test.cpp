// Archive verification at the library level: what the verified Archive holds
// (the caller's buffer itself, the file set), the walk's rules on small
// archives built here, and the identity and compatibility checks. The
// end-to-end files cover the same rules on archives made by real producers.
#include "velkor/extensions/archive.hpp"
#include "velkor/extensions/src/walk.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/failed_with.hpp"
#include "tests/support/minisign_signer.hpp"
#include "tests/support/zip_builder.hpp"

// The tables below name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using velkor::extensions::Archive;
using velkor::extensions::ArchiveFiles;
using velkor::extensions::ArchiveSource;
using velkor::extensions::walk_verified_archive;
namespace messages = velkor::extensions::messages;
using velkor::tests::support::FailedWith;

// ---------------------------------------------------------------- archives (stored data)

// What a walk case varies; everything else is the shared builder's default.
struct TestEntry {
    // The entry name as recorded. A trailing slash makes it a directory entry.
    std::string name;
    std::string data;
    // Octal Unix mode with its type bits, such as 0100644 for a regular file and 040755 for a
    // directory.
    std::uint32_t mode = 0100644;  // upper 16 bits of the external attributes
    std::uint8_t host = 3;         // Unix
    std::uint16_t method = 0;      // recorded as given; the data is always stored as is
    // When unset, the builder records the size of data.
    std::optional<std::uint32_t> declared_size;  // uncompressed size claimed in the directory
    // General-purpose flags. Tests set 0x800, the bit that marks a UTF-8 name.
    std::uint16_t flags = 0;
};

// Turns test entries into ZIP bytes through the shared builder. The mode goes into the upper half
// of the external attributes, and the host byte says how it is to be read.
std::vector<std::uint8_t> build_zip(const std::vector<TestEntry>& entries) {
    std::vector<velkor::tests::support::zip::Item> items;
    for (const auto& e : entries) {
        velkor::tests::support::zip::Item item{.name = e.name, .data = e.data, .method = e.method, .flags = e.flags,
                                               .external = e.mode << 16, .host = e.host};
        if (e.method == 8) item.payload = e.data;  // the builder would compress it
        // Overrides the recorded uncompressed size, so a record can disagree with its data.
        if (e.declared_size) item.size = *e.declared_size;
        items.push_back(std::move(item));
    }
    return velkor::tests::support::zip::build(items).bytes;
}

// The smallest manifest the walk accepts here. Its background entry names bg.js, which must then
// exist as a file in the archive.
constexpr std::string_view MANIFEST = R"({"id":"sample","version":"1.0.0","protocol":1,"minAppVersion":"1.2.0",
 "background":{"kind":"javaScript","entry":"bg.js"},"dataVersion":1})";

// The manifest and bg.js come first and the case's entries after them, so extra entries can
// collide with those two names.
std::vector<TestEntry> sample(std::vector<TestEntry> more = {}) {
    std::vector<TestEntry> entries{{"manifest.json", std::string(MANIFEST)}, {"bg.js", "start();\n"}};
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

// ---------------------------------------------------------------- minisign texts

// The shared libsodium signer, with the comment minisign writes by default.
struct Signer : velkor::tests::support::MinisignSigner {
    [[nodiscard]] std::string public_key() const { return key_text(); }
    // The trusted comment has timestamp and file fields but no version field.
    [[nodiscard]] std::string sign(std::span<const std::uint8_t> bytes) const {
        return signature_text(bytes, "timestamp:1\tfile:ext.zip");
    }
};

// ---------------------------------------------------------------- the verified Archive

TEST(ArchiveVerifyPackage, KeepsTheCallersBufferAndListsOnlyFiles) {
    const Signer signer;
    auto bytes = build_zip(sample({{"docs/", "", 040755}, {"docs/Read Me.txt", "hello"}, {"a/b/", "", 040755}}));
    const std::string signature = signer.sign(bytes);
    // A copy taken before the move, to compare contents after the vector is handed over.
    const std::vector<std::uint8_t> expected_bytes = bytes;
    // The heap buffer's address, read before the move. Moving a vector keeps its buffer, so the
    // Archive can be checked for holding that same allocation.
    const std::uint8_t* const buffer = bytes.data();

    auto archive = Archive::verify_package(std::move(bytes), signature, signer.public_key());
    ASSERT_TRUE(archive.has_value()) << archive.error();
    // The very buffer the caller handed over, not a copy of it.
    EXPECT_EQ(archive->archive_bytes()->data(), buffer);
    EXPECT_EQ(*archive->archive_bytes(), expected_bytes);
    // The directories docs/ and a/b/ are not listed. The files come back sorted, not in archive
    // order.
    EXPECT_EQ(archive->archive_files(), (ArchiveFiles{"bg.js", "docs/Read Me.txt", "manifest.json"}));
    EXPECT_EQ(archive->manifest().id, "sample");

    // Shared: a copy of the Archive holds the same bytes.
    const Archive copy = *archive;
    EXPECT_EQ(copy.archive_bytes().get(), archive->archive_bytes().get());

    // A path is a view into the archive's own bytes, not a copy of them; a
    // move takes the parts themselves, so the views stay where they were.
    const std::string_view first_file = *archive->archive_files().begin();
    const std::uint8_t* held = archive->archive_bytes()->data();
    const auto* first = reinterpret_cast<const std::uint8_t*>(first_file.data());
    EXPECT_TRUE(first >= held && first < held + archive->archive_bytes()->size());
    const Archive moved = std::move(*archive);
    // After the move, the first path still points at the same bytes.
    EXPECT_EQ(moved.archive_files().begin()->data(), first_file.data());
    EXPECT_EQ(moved.archive_bytes().get(), copy.archive_bytes().get());
}

TEST(ArchiveVerifyPackage, AFileReadWhileHashingVerifiesLikeBytesInMemory) {
    const Signer signer;
    auto bytes = build_zip(sample());
    const std::string signature = signer.sign(bytes);
    // The process id keeps concurrent test runs from sharing one file.
    const auto file = std::filesystem::temp_directory_path() / ("archive-test-" + std::to_string(::getpid()) + ".zip");
    {
        // The inner scope closes the stream, so every byte is written before the file is read
        // back.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    auto source = ArchiveSource::read(file.string());
    // Removed right after reading, since the source already holds the bytes verification uses.
    std::filesystem::remove(file);
    ASSERT_TRUE(source.has_value());
    EXPECT_TRUE(std::ranges::equal(source->bytes(), bytes));
    auto archive = Archive::verify_package(std::move(*source), signature, signer.public_key());
    ASSERT_TRUE(archive.has_value()) << archive.error();

    // A digest only ever belongs to the bytes it was read with: another
    // archive under the same signature fails.
    auto other = build_zip(sample({{"extra.txt", "x"}}));
    EXPECT_THAT(Archive::verify_package(std::move(other), signature, signer.public_key()),
                FailedWith("The signature verification failed"));
}

TEST(ArchiveVerifyPackage, SignatureIsJudgedBeforeTheArchive) {
    const Signer signer;
    // (The size limit before the key is shown end to end, on sparse files.)
    // Garbage that is not a ZIP: a good signature over it still reaches the reader.
    std::vector<std::uint8_t> garbage(100, 0x41);
    const std::string signature = signer.sign(garbage);
    // "no key" is passed as the signature text and the signature as the key. Decoding fails with
    // the minisign encoding error before the bytes are looked at.
    EXPECT_THAT(Archive::verify_package(std::vector<std::uint8_t>(garbage), "no key", signature),
                FailedWith("Invalid encoding in minisign data"));
    // With a valid signature over the garbage, the ZIP reader's own error comes through. The
    // reader therefore runs only once the signature passes.
    EXPECT_THAT(Archive::verify_package(std::vector<std::uint8_t>(garbage), signature, signer.public_key()),
                FailedWith("invalid Zip archive: Could not find EOCD"));
    // One flipped byte: now the signature fails, and the reader's error is never reached.
    garbage[0] ^= 1;
    EXPECT_THAT(Archive::verify_package(std::vector<std::uint8_t>(garbage), signature, signer.public_key()),
                FailedWith("The signature verification failed"));
}

// ---------------------------------------------------------------- the walk

struct WalkCase {
    const char* name;
    std::vector<TestEntry> entries;
    // A case passes when expected is empty; otherwise expected is the exact error text.
    std::string_view expected;  // empty: the walk passes
};

TEST(ArchiveWalk, RulesInTheirOrder) {
    constexpr std::uint32_t max_file = velkor::extensions::MAX_EXTENSION_FILE_BYTES;
    // Eight directories, each declaring max_file bytes. A directory's declared size counts toward
    // the contents total even though it holds no data.
    std::vector<TestEntry> eight_dirs;
    for (int i = 0; i < 8; ++i) {
        eight_dirs.push_back({"d" + std::to_string(i) + "/", "", 040755, 3, 0, max_file});
    }
    // One more declared byte pushes the total past the limit.
    auto over_sum = eight_dirs;
    over_sum.push_back({"last/", "", 040755, 3, 0, 1});
    auto exact_sum = eight_dirs;
    // 9 is the length of "start();\n", the contents of bg.js. Shrinking the first directory by the
    // sizes of the manifest and bg.js makes the whole total exactly 8 × max_file.
    exact_sum.front().declared_size = max_file - static_cast<std::uint32_t>(MANIFEST.size() + 9);

    // Entry braces follow the TestEntry field order: name, data, mode, host, method, declared
    // size, flags. Where two rules could fire, the row's message shows which comes first.
    // Examples: the path and name rules before duplicates, special modes before the size limit,
    // and a compression method only when an entry's data is read.
    const std::vector<WalkCase> cases = {
        {"plain archive", sample(), ""},
        {"unsafe absolute", sample({{"/a", "x"}}), "Unsafe package path"},
        {"unsafe parent", sample({{"../a", "x"}}), "Unsafe package path"},
        {"unsafe backslash", sample({{"a\\b", "x"}}), "Unsafe package path"},
        {"unsafe empty segment", sample({{"a//b", "x"}}), "Unsafe package path"},
        {"unsafe dot segment", sample({{"a/./b", "x"}}), "Unsafe package path"},
        {"only slashes", sample({{"//", "", 040755}}), "Unsafe package path"},
        // Names every reader writes alike: checked after the path rule and
        // before the duplicate test, on the recorded bytes.
        {"byte 0xFF", sample({{"bg\xFF.js", "x"}}), "Unsafe package path"},
        {"byte 0xFF, flagged", sample({{"bg\xFF.js", "x", 0100644, 3, 0, {}, 0x800}}), "Unsafe package path"},
        {"version suffix", sample({{"manifest.json;1", "x"}}), "Unsafe package path"},
        {"longer version suffix", sample({{"lib/a.js;17", "x"}}), "Unsafe package path"},
        {"version suffix on a directory", sample({{"lib;2/", "", 040755}}), "Unsafe package path"},
        {"semicolon alone (unzip strips it too)", sample({{"a.js;", "x"}}), "Unsafe package path"},
        {"semicolon, letter, digit", sample({{"a.js;x1", "x"}}), ""},
        {"semicolon inside", sample({{"a;1b.js", "x"}}), ""},
        {"suffix on a directory component only", sample({{"lib;2/a.js", "x"}}), ""},
        {"OEM byte from MS-DOS", sample({{"manifest\x98.json", "x", 0100644, 0}}), "Unsafe package path"},
        {"OEM box drawing from MS-DOS", sample({{"a\xC3.js", "x", 0100644, 0}}), "Unsafe package path"},
        {"unflagged UTF-8 from MS-DOS", sample({{"\xC3\xA9.js", "x", 0100644, 0}}), "Unsafe package path"},
        {"unflagged UTF-8 from HPFS", sample({{"\xC3\xA9.js", "x", 0100644, 6}}), "Unsafe package path"},
        {"unflagged UTF-8 from NTFS", sample({{"\xC3\xA9.js", "x", 0100644, 10}}), "Unsafe package path"},
        {"unflagged UTF-8 from host 11", sample({{"\xC3\xA9.js", "x", 0100644, 11}}), "Unsafe package path"},
        {"unflagged UTF-8 from Unix", sample({{"\xC3\xA9.js", "x"}}), ""},
        {"unflagged UTF-8 from macOS", sample({{"\xC3\xA9.js", "x", 0100644, 19}}), ""},
        {"flagged UTF-8 from MS-DOS (unzip translates it all the same)",
         sample({{"\xC3\xA9.js", "x", 0100644, 0, 0, {}, 0x800}}), "Unsafe package path"},
        {"flagged UTF-8 from macOS", sample({{"\xC3\xA9.js", "x", 0100644, 19, 0, {}, 0x800}}), ""},
        {"code page 437 from Unix", sample({{"\x82.js", "x"}}), ""},
        {"decomposed name", sample({{"cafe\xCC\x81.js", "x", 0100644, 3, 0, {}, 0x800}}), "Unsafe package path"},
        {"decomposed name, unflagged", sample({{"cafe\xCC\x81.js", "x"}}), "Unsafe package path"},
        {"Kelvin sign", sample({{"\xE2\x84\xAA.js", "x", 0100644, 3, 0, {}, 0x800}}), "Unsafe package path"},
        {"composed name", sample({{"caf\xC3\xA9.js", "x", 0100644, 3, 0, {}, 0x800}}), ""},
        {"version suffix before a duplicate", sample({{"bg.js;1", "x"}, {"bg.js;1", "y"}}), "Unsafe package path"},
        {"directory a/ is path a", sample({{"a/", "", 040755}, {"a", "x"}}), messages::DUPLICATE_PATH},
        {"case folded", sample({{"Docs/readme.txt", "x"}, {"docs/README.txt", "y"}}), messages::DUPLICATE_PATH},
        {"Unicode folded", sample({{"\xC3\x89t\xC3\xA9.txt", "x"}, {"\xC3\xA9t\xC3\xA9.txt", "y"}}),
         messages::DUPLICATE_PATH},
        {"Greek folded", sample({{"\xCE\x91\xCE\x92.txt", "x"}, {"\xCE\xB1\xCE\xB2.txt", "y"}}),
         messages::DUPLICATE_PATH},
        {"byte-identical names", sample({{"bg.js", "again"}}), messages::DUPLICATE_PATH},
        {"symbolic link", sample({{"link", "bg.js", 0120777}}), messages::SPECIAL_FILE},
        {"pipe", sample({{"fifo", "", 010644}}), messages::SPECIAL_FILE},
        {"socket", sample({{"sock", "", 0140755}}), messages::SPECIAL_FILE},
        {"unknown type bits", sample({{"odd", "", 0170644}}), messages::SPECIAL_FILE},
        {"MS-DOS entry whose upper bits say link", sample({{"dos", "x", 0120777, 0}}), messages::SPECIAL_FILE},
        {"MS-DOS entry whose upper bits say pipe", sample({{"dos", "x", 0010644, 0}}), messages::SPECIAL_FILE},
        {"MS-DOS directory whose upper bits say link", sample({{"dos/", "", 0120755, 0}}), messages::SPECIAL_FILE},
        {"MS-DOS entry with a regular-file type", sample({{"dos", "x", 0100644, 0}}), ""},
        // No special modes, whatever the host and the file type.
        {"set-user-ID file", sample({{"run", "x", 0104755}}), messages::SPECIAL_FILE},
        {"set-group-ID file", sample({{"run", "x", 0102755}}), messages::SPECIAL_FILE},
        {"sticky directory", sample({{"tmp/", "", 041777}}), messages::SPECIAL_FILE},
        {"set-user-ID from MS-DOS", sample({{"run", "x", 0104755, 0}}), messages::SPECIAL_FILE},
        {"set-user-ID from NTFS", sample({{"run", "x", 0104755, 10}}), messages::SPECIAL_FILE},
        {"set-user-ID before the size limit", sample({{"big", "", 0104755, 3, 0, max_file + 1}}),
         messages::SPECIAL_FILE},
        {"plain executable", sample({{"run", "x", 0100755}}), ""},
        {"MS-DOS entry without a type", sample({{"dos", "x", 0000755, 0}}), ""},
        {"file with a directory mode", sample({{"file", "x", 0040755}}), messages::SPECIAL_FILE},
        {"directory with a file mode", sample({{"dir/", "", 0100644}}), ""},
        {"no attributes", sample({{"none", "x", 0}}), ""},
        {"file over the size limit", sample({{"big", "", 0100644, 3, 0, max_file + 1}}), messages::FILE_TOO_LARGE},
        {"directory sizes reach the sum exactly", sample(exact_sum), ""},
        {"directory sizes over the sum", sample(over_sum), messages::CONTENTS_TOO_LARGE},
        {"content shorter than declared, CRC right", sample({{"short", "abc", 0100644, 3, 0, 4}}),
         messages::ENTRY_SIZE_MISMATCH},
        {"content longer than declared", sample({{"long", "abcd", 0100644, 3, 0, 3}}),
         "File is larger than its declared uncompressed size"},
        {"method 12", sample({{"bz", "data", 0100644, 3, 12}}), "compression method not supported: 12"},
        {"method judged only when read", sample({{"dir/", "", 040755, 3, 12}}), ""},
        {"no manifest", {{"bg.js", "x"}}, "specified file not found in archive"},
        {"manifest in other case", {{"Manifest.json", std::string(MANIFEST)}, {"bg.js", "x"}},
         "specified file not found in archive"},
        {"manifest in a folder", {{"ext/manifest.json", std::string(MANIFEST)}, {"bg.js", "x"}},
         "specified file not found in archive"},
        {"empty archive", {}, "specified file not found in archive"},
        {"manifest not UTF-8", {{"manifest.json", "{\"id\":\"\xff\"}"}}, messages::MANIFEST_NOT_UTF8},
        {"declared entry missing", {{"manifest.json", std::string(MANIFEST)}},
         "Missing declared extension entry: bg.js"},
        {"declared entry only as a directory", {{"manifest.json", std::string(MANIFEST)}, {"bg.js/", "", 040755}},
         "Missing declared extension entry: bg.js"},
    };
    for (const auto& c : cases) {
        auto result = walk_verified_archive(build_zip(c.entries));
        if (c.expected.empty()) {
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
        } else {
            // ASSERT ends the test on an unexpected pass, so error() is never read from a result
            // that holds a value.
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), c.expected) << c.name;
        }
    }
}

TEST(ArchiveWalk, EntryCountLimitCountsRecords) {
    std::vector<TestEntry> entries = sample();
    // Directories fill the archive up to exactly the entry limit, which must still pass.
    while (entries.size() < velkor::extensions::MAX_EXTENSION_ENTRIES) {
        entries.push_back({"d" + std::to_string(entries.size()) + "/", "", 040755});
    }
    EXPECT_TRUE(walk_verified_archive(build_zip(entries)).has_value());
    // This name would also be a duplicate of bg.js, but the entry count is what gets reported.
    entries.push_back({"bg.js", "a repeated name still counts"});
    EXPECT_EQ(walk_verified_archive(build_zip(entries)).error(), messages::TOO_MANY_ENTRIES);
}

TEST(ArchiveWalk, ManifestIsReadUpToOneMebibyte) {
    const std::size_t limit = velkor::extensions::MAX_MANIFEST_BYTES;
    // Complete JSON followed by blanks past the limit: the cut falls in the blanks.
    std::string padded = std::string(MANIFEST) + std::string(limit, ' ');
    EXPECT_TRUE(walk_verified_archive(build_zip({{"manifest.json", padded}, {"bg.js", "x"}})).has_value());

    // The JSON itself goes past the limit: the cut text ends early.
    std::string long_name(limit, 'n');
    // The name alone is limit bytes long, so the cut lands inside the string and the parser
    // reports an early end of input.
    std::string cut = R"({"id":"sample","name":")" + long_name + "\"}";
    auto result = walk_verified_archive(build_zip({{"manifest.json", cut}}));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("EOF while parsing a string at line 1 column ")) << result.error();

    // The cut falls inside a two-byte character.
    std::string split = R"({"id":")" + std::string(limit - 8, 'a') + "\xC3\xA9\"}";
    EXPECT_EQ(walk_verified_archive(build_zip({{"manifest.json", split}})).error(), messages::MANIFEST_NOT_UTF8);
}

// ---------------------------------------------------------------- identity and compatibility

// A verified Archive around a manifest with the given compatibility members.
Archive with_manifest(const std::string& min_app_version, std::uint32_t protocol = 1,
                      const std::string& background = R"({"kind":"javaScript","entry":"bg.js"})",
                      const std::string& native_files = "[]") {
    // One signer for every call, so all archives share a key.
    static const Signer signer;
    // Only protocol, minAppVersion, background and nativeFiles vary. The id and version stay
    // "sample" and "1.0.0".
    const std::string text = R"({"id":"sample","version":"1.0.0","protocol":)" + std::to_string(protocol) +
                             R"(,"minAppVersion":")" + min_app_version + R"(","background":)" + background +
                             R"(,"nativeFiles":)" + native_files + R"(,"dataVersion":1})";
    // bin/x is present so that a native background with entry bin/x finds its file.
    auto bytes = build_zip({{"manifest.json", text}, {"bg.js", "x"}, {"bin/x", "ELF"}});
    const std::string signature = signer.sign(bytes);
    // value() throws if verification fails, so a broken manifest surfaces as an error instead of a
    // silent pass.
    return Archive::verify_package(std::move(bytes), signature, signer.public_key()).value();
}

TEST(ArchiveCompatibility, AppVersionAgainstMinimum) {
    struct Case {
        const char* app;
        const char* minimum;
        bool runs;
    };
    // Pre-release sorts below the release, and a shorter pre-release below a longer one with the
    // same start. Numeric identifiers compare as numbers (10 > 9) and sort below alphanumeric ones
    // (beta > 1). Build metadata also takes part in the order: none sorts below some, +10 above
    // +9, and +9 below +09. The last row shows that a major equal to the largest 64-bit value
    // still parses.
    const Case cases[] = {
        {"1.10.0", "1.9.0", true},
        {"1.2.3", "1.2.3", true},
        {"1.2.3-rc.1", "1.2.3", false},
        {"1.2.3", "1.2.3-rc.1", true},
        {"1.2.3-alpha.10", "1.2.3-alpha.9", true},
        {"1.2.3-alpha.beta", "1.2.3-alpha.1", true},
        {"1.2.3-alpha", "1.2.3-alpha.1", false},
        {"2.0.0", "2.0.0+7", false},
        {"2.0.0+7", "2.0.0", true},
        {"2.0.0+10", "2.0.0+9", true},
        {"2.0.0+9", "2.0.0+09", false},
        {"2.0.0+09", "2.0.0+9", true},
        {"1.9.9", "2.0.0", false},
        {"18446744073709551615.0.0", "2.0.0", true},
    };
    for (const auto& c : cases) {
        // The target "any" plays no part for a JavaScript background, so these rows test the
        // version alone.
        auto result = Archive::check_compatibility(with_manifest(c.minimum), c.app, "any");
        if (c.runs) {
            EXPECT_TRUE(result.has_value()) << c.app << " vs " << c.minimum;
        } else {
            ASSERT_FALSE(result.has_value()) << c.app << " vs " << c.minimum;
            EXPECT_EQ(result.error(), messages::INCOMPATIBLE) << c.app << " vs " << c.minimum;
        }
    }
}

TEST(ArchiveCompatibility, ProtocolThenAppVersionThenTarget) {
    // The protocol is judged before the App version is parsed.
    EXPECT_EQ(Archive::check_compatibility(with_manifest("1.0.0", 0), "not a version", "t").error(),
              messages::INCOMPATIBLE);
    EXPECT_EQ(Archive::check_compatibility(with_manifest("1.0.0", 2), "", "t").error(), messages::INCOMPATIBLE);
    // Once the protocol is accepted, the parse error of the App version is returned verbatim.
    EXPECT_EQ(Archive::check_compatibility(with_manifest("1.0.0"), "", "t").error(),
              "empty string, expected a semver version");
    EXPECT_EQ(Archive::check_compatibility(with_manifest("1.0.0"), "01.2.3", "t").error(),
              "invalid leading zero in major version number");
    EXPECT_EQ(Archive::check_compatibility(with_manifest("1.0.0"), "v1.2.3", "t").error(),
              "unexpected character 'v' while parsing major version number");
    EXPECT_EQ(Archive::check_compatibility(with_manifest("1.0.0"), "1.2.3 ", "t").error(),
              "unexpected character ' ' after patch version number");

    // A native background names its target, and the match is exact: a different case or a trailing
    // space both fail.
    const auto native = with_manifest("1.0.0", 1, R"({"kind":"native","entry":"bin/x","target":"arm64"})", R"(["bin/x"])");
    EXPECT_TRUE(Archive::check_compatibility(native, "1.0.0", "arm64").has_value());
    EXPECT_EQ(Archive::check_compatibility(native, "1.0.0", "ARM64").error(), messages::TARGET_MISMATCH);
    EXPECT_EQ(Archive::check_compatibility(native, "1.0.0", "arm64 ").error(), messages::TARGET_MISMATCH);
    // A version too low is reported before the target.
    EXPECT_EQ(Archive::check_compatibility(native, "0.9.0", "ARM64").error(), messages::INCOMPATIBLE);
    // A JavaScript background ignores the target, even an empty one.
    EXPECT_TRUE(Archive::check_compatibility(with_manifest("1.0.0"), "1.0.0", "").has_value());
}

TEST(ArchiveVerify, IdentityBeforeCompatibility) {
    const Signer signer;
    // Builds, signs and verifies an archive from a manifest text against the given id and version,
    // with App version 1.5.0 and target "t".
    const auto verify = [&](std::string manifest, std::string_view id, std::string_view version) {
        auto bytes = build_zip({{"manifest.json", std::move(manifest)}, {"bg.js", "x"}});
        const std::string signature = signer.sign(bytes);
        return Archive::verify(std::move(bytes), signature, signer.public_key(), id, version, "1.5.0", "t");
    };
    const std::string protocol2 = R"({"id":"abc","version":"1.0.0","protocol":2,"minAppVersion":"1.2.0",
        "background":{"kind":"javaScript","entry":"bg.js"},"dataVersion":1})";
    // The id is compared case-sensitively. The mismatch is reported even though protocol 2 would
    // also fail.
    EXPECT_EQ(verify(protocol2, "Abc", "1.0.0").error(), messages::IDENTITY_MISMATCH);
    EXPECT_EQ(verify(protocol2, "abc", "1.0.0").error(), messages::INCOMPATIBLE);
    // The version is compared as text, so a trailing space or build metadata makes it differ.
    EXPECT_EQ(verify(std::string(MANIFEST), "sample", "1.0.0 ").error(), messages::IDENTITY_MISMATCH);
    EXPECT_EQ(verify(std::string(MANIFEST), "sample", "1.0.0+build.5").error(), messages::IDENTITY_MISMATCH);
    auto ok = verify(std::string(MANIFEST), "sample", "1.0.0");
    ASSERT_TRUE(ok.has_value()) << ok.error();
    // Only files are listed; the result matches the two entries given.
    EXPECT_EQ(ok->archive_files(), (ArchiveFiles{"bg.js", "manifest.json"}));
}

// ---------------------------------------------------------------- the shared table of hostile shapes

// Every shape of tests/tools/common/zipshapes.py, signed here with the test
// key; addon-gate's end-to-end test runs the same table through the binary.
TEST(ArchiveHostileShapes, EachIsRefusedWithItsMessage) {
    const Signer signer;
    // A directory per process id, so parallel runs do not overwrite each other's shapes.
    const auto dir = std::filesystem::temp_directory_path() / ("zipshapes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Both paths are wrapped in single quotes so the shell keeps any spaces inside them.
    const std::string cmd = std::string(VELKOR_PYTHON) + " '" + VELKOR_ZIPSHAPES + "' '" + dir.string() + "'";
    const int status = std::system(cmd.c_str());
    std::ifstream table(dir / "shapes.tsv");
    std::string line;
    std::size_t shapes = 0;
    // Each line holds the shape's number, name and expected message, separated by tabs. The loop
    // is skipped when the script failed.
    while (status == 0 && std::getline(table, line)) {
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        const std::string number = line.substr(0, tab1);
        const std::string name = line.substr(tab1 + 1, tab2 - tab1 - 1);
        const std::string expected = line.substr(tab2 + 1);
        // Each shape's archive is stored under its number.
        std::ifstream in(dir / (number + ".zip"), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string signature = signer.sign(bytes);
        // Every shape is checked against the same identity, App version and target, so only the
        // archive's own shape decides the outcome.
        auto result = Archive::verify(std::move(bytes), signature, signer.public_key(), "sample-notes", "1.4.0",
                                      "2.3.0", "darwin-aarch64");
        // "-" in the table marks a shape that is expected to verify.
        EXPECT_EQ(result ? std::string("-") : result.error(), expected) << name;
        ++shapes;
    }
    // Cleanup comes before the assertions, so the directory is removed even when they fail.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(status, 0);
    // Guards against an empty or unreadable table, which would let the loop pass without checking
    // anything.
    EXPECT_GT(shapes, 0U);
}

}  // namespace
