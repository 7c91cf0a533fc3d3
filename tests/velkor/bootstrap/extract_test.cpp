// Extraction of hostile and ordinary archives built in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "tests/support/failed_with.hpp"
#include "tests/velkor/bootstrap/fixture.hpp"
#include "tests/support/untouched_bytes.hpp"

namespace {

namespace fs = std::filesystem;
namespace tartest = velkor::tests::support::tar;
using velkor::tests::support::FailedWith;
using fixture::TarEntry;
using velkor::bootstrap::Failure;
using velkor::bootstrap::package::extract;
using velkor::bootstrap::package::extract_archive;
using velkor::bootstrap::package::Inventory;
using velkor::bootstrap::package::inventory;

// Each run gets its own scratch directory. The destination is a "package" path inside it that does
// not exist yet. destination is declared after scratch, so scratch is already built when
// destination's initializer uses it.
struct Extracted {
    fixture::ScratchDir scratch;
    fs::path destination = scratch / "package";
};

// Extracts into a fresh destination; on failure the destination must be gone.
std::string refuse(const std::vector<std::uint8_t>& archive, Failure::Kind kind = Failure::Kind::rejection) {
    // "<accepted>" stands in for success, so a table can expect acceptance with the same string
    // compare. On failure, symlink_status makes sure nothing at all is left at the destination,
    // not even a dangling link. The kind defaults to rejection, so callers that expect an I/O
    // failure must pass Failure::Kind::io.
    Extracted run;
    auto result = extract(archive, run.destination);
    if (result.has_value()) return "<accepted>";
    EXPECT_FALSE(fs::exists(fs::symlink_status(run.destination))) << result.error().message();
    EXPECT_EQ(result.error().kind(), kind) << result.error().message();
    return result.error().message();
}

TEST(Extract, OrdinaryTree) {
    Extracted run;
    const auto archive = fixture::targz({
        fixture::dir("app/"),
        fixture::file("app/bin/tool", "abc", 0755),
        fixture::file("app/secret", "s", 0600),
        fixture::file("app/odd", "", 0777),
        fixture::file("app/typed", "", 0100640),
        fixture::symlink("app/current", "bin"),
        fixture::symlink("app/bin/up", "../secret"),
        fixture::dir("app/empty"),
    });
    // The umask is not applied, so modes 0755, 0600 and 0777 come back exactly. 0100640 keeps only
    // its permission bits. The inventory count of six equals the four files and two links in this
    // tree.
    ASSERT_TRUE(extract(archive, run.destination).has_value());
    const fs::path app = run.destination / "app";
    EXPECT_EQ(fixture::read_file(app / "bin/tool"), "abc");
    // The umask does not apply to files; type bits above 0o7777 are dropped.
    EXPECT_EQ(fixture::mode_of(app / "bin/tool"), 0755u);
    EXPECT_EQ(fixture::mode_of(app / "secret"), 0600u);
    EXPECT_EQ(fixture::mode_of(app / "odd"), 0777u);
    EXPECT_EQ(fixture::mode_of(app / "typed"), 0640u);
    EXPECT_EQ(fs::read_symlink(app / "current"), "bin");
    EXPECT_EQ(fs::read_symlink(app / "bin/up"), "../secret");
    EXPECT_TRUE(fs::is_directory(app / "empty"));
    EXPECT_EQ(inventory(run.destination)->size(), 6u);
}

// GNU tar, bsdtar and tarfile without a filter install set-user-ID,
// set-group-ID and sticky bits; extraction would drop them, so an archive
// holding them is refused, before anything is made for the entry.
TEST(Extract, SetIdAndStickyModesAreRefused) {
    // Five cases share this message. The size case shows the declared-size limit is checked before
    // the mode. The link and directory-type cases show a link's mode and plain type bits are not
    // refused.
    const std::string set_id = "archive entry has a set-id or sticky mode";
    using tartest::Header;
    // Raw headers are used so the mode field can hold any octal value. The entries are joined, the
    // end-of-archive zero blocks are appended, and the result is gzipped.
    const auto archive = [](std::initializer_list<tartest::Bytes> parts) {
        return tartest::gzip(tartest::cat({tartest::cat(parts), tartest::zero_blocks()}));
    };
    struct Case {
        const char* name;
        tartest::Bytes archive;
        std::string message;
    };
    // 2147483649 is one byte over 2 GiB. Its set-user-ID mode is never reported because the size
    // limit fails first.
    const std::vector<Case> cases = {
        {"set-user-ID file", archive({tartest::entry(Header("f", '0', 1).mode(tartest::octal(04755, 8)), "x")}), set_id},
        {"set-group-ID file", archive({tartest::entry(Header("f", '0', 0).mode(tartest::octal(02644, 8)))}), set_id},
        {"sticky directory", archive({tartest::entry(Header("d/", '5', 0).mode(tartest::octal(01777, 8)))}), set_id},
        {"set-id file with type bits", archive({tartest::entry(Header("f", '0', 0).mode(tartest::octal(0104755, 8)))}),
         set_id},
        {"set-id directory below", archive({tartest::entry(Header("a/b/", '5', 0).mode(tartest::octal(02755, 8)))}),
         set_id},
        {"after the size limit", archive({tartest::entry(Header("f", '0', 2147483649).mode(tartest::octal(04755, 8)))}),
         "Extracted application too large"},
        {"a link's mode is not read",
         archive({tartest::file("f", "x"), tartest::entry(Header("l", '2', 0).link("f").mode(tartest::octal(04777, 8)))}),
         "<accepted>"},
        {"directory type bits", archive({tartest::entry(Header("d/", '5', 0).mode(tartest::octal(040755, 8)))}),
         "<accepted>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refuse(c.archive), c.message);
    }
}

// A name in another normalization form is another name to the readers and
// file systems that compose names (bsdtar writes a decomposed PAX path under
// its composed bytes).
TEST(Extract, NamesAreInNormalizationFormC) {
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        std::string message;
    };
    // A decomposed name is refused whether it is the entry itself, a directory, or a parent
    // component. The 120-byte last component is longer than the 100-byte ustar name field, so that
    // name has to travel in a PAX record. A decomposed link target is not refused as a path. The
    // link just dangles, because its target does not match "f", and so ends with ENOENT.
    const std::vector<Case> cases = {
        {"composed", {fixture::file("caf\xc3\xa9", "x")}, "<accepted>"},
        {"decomposed", {fixture::file("cafe\xcc\x81", "x")}, "Unsafe package path"},
        {"decomposed directory", {fixture::dir("cafe\xcc\x81/")}, "Unsafe package path"},
        {"decomposed in a parent", {fixture::file("cafe\xcc\x81/x", "x")}, "Unsafe package path"},
        {"kelvin sign", {fixture::file("\xe2\x84\xaa", "x")}, "Unsafe package path"},
        {"through a pax path", {fixture::file("d/" + std::string(120, 'a') + "e\xcc\x81", "x")}, "Unsafe package path"},
        {"a decomposed link target", {fixture::file("f", "x"), fixture::symlink("l", "cafe\xcc\x81")},
         "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refuse(fixture::targz(c.entries)), c.message);
    }
}

// The inventory handed over holds the digests taken as the files were
// written; they must be those of the files on disk, read afresh, including a
// file its owner may not read.
TEST(Extract, HandedOverInventoryMatchesTheTreeOnDisk) {
    Extracted run;
    // Every seventh byte is varied, so the 300000-byte content is not one repeated byte.
    std::string large(300000, 'x');
    for (std::size_t i = 0; i < large.size(); i += 7) large[i] = static_cast<char>('a' + i % 26);
    const auto archive = fixture::targz({
        fixture::file("package.json", "{}"),
        fixture::file("top", "abc"),
        fixture::file("dir/large.bin", large),
        fixture::file("dir/empty", ""),
        fixture::file("dir/unreadable", "hidden", 0),
        fixture::symlink("dir/link", "large.bin"),
    });
    Inventory tree;
    // extract_archive fills tree with the digests taken while writing. The file with mode 0 still
    // has to be digested, and the final compare rereads the whole tree from disk.
    const auto extracted = extract_archive(archive, run.destination, tree);
    ASSERT_TRUE(extracted.has_value()) << extracted.error();
    EXPECT_EQ(tree.size(), 5u);
    // A link's inventory value is "link:" followed by its target text.
    EXPECT_EQ(tree.at("dir/link"), "link:large.bin");
    EXPECT_EQ(tree, inventory(run.destination).value());
}

TEST(Extract, ManyFilesAllSyncedWithTheirModes) {
    // More files than are ever left unsettled at once.
    std::vector<TarEntry> entries;
    // 300 files spread over 7 directories, with 5 modes taken in turn. Each file i holds i copies
    // of one letter, so file 0 is empty.
    const std::uint32_t modes[] = {0644, 0755, 0600, 0711, 0400};
    for (int i = 0; i < 300; ++i) {
        entries.push_back(fixture::file("d" + std::to_string(i % 7) + "/f" + std::to_string(i),
                                        std::string(static_cast<std::size_t>(i), 'a' + i % 26), modes[i % 5]));
    }
    Extracted run;
    ASSERT_TRUE(extract(fixture::targz(entries), run.destination).has_value());
    for (int i = 0; i < 300; ++i) {
        const fs::path path = run.destination / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i));
        EXPECT_EQ(fixture::read_file(path), std::string(static_cast<std::size_t>(i), 'a' + i % 26));
        // The expected mode is masked to 0777 to match the permission bits that are compared.
        EXPECT_EQ(fixture::mode_of(path), modes[i % 5] & 0777u) << path;
    }
    // A fault after many files: everything written so far goes with the destination.
    entries.push_back(fixture::symlink("late", "/etc"));
    // Adding an absolute link at the end makes the whole run fail. refuse then checks that all 300
    // written files went away with the destination.
    EXPECT_EQ(refuse(fixture::targz(entries)), "Absolute archive symlink");
}

TEST(Extract, ModeIgnoresUmask) {
    // With umask 077 an applied umask would turn 0644 into 0600. The previous umask is restored
    // before ASSERT_TRUE, because a failed assert returns early and would otherwise leave 077 set
    // for later tests.
    const mode_t previous = ::umask(077);
    Extracted run;
    const auto archive = fixture::targz({fixture::file("f", "x", 0644)});
    const bool done = extract(archive, run.destination).has_value();
    ::umask(previous);
    ASSERT_TRUE(done);
    EXPECT_EQ(fixture::mode_of(run.destination / "f"), 0644u);
}

TEST(Extract, ParentsCreatedOnTheFlyAndDirectoryAfterwards) {
    Extracted run;
    // "a/b" comes before any entry for "a/", so the parent is made on the fly. The later directory
    // entry for the existing "a" is accepted.
    ASSERT_TRUE(extract(fixture::targz({fixture::file("a/b", "x"), fixture::dir("a/")}), run.destination));
    EXPECT_EQ(fixture::read_file(run.destination / "a/b"), "x");
}

TEST(Extract, EmptyArchiveAndNothingAfterTheEnd) {
    Extracted run;
    // An empty archive still makes the destination, and it stays empty.
    ASSERT_TRUE(extract(fixture::targz({}), run.destination).has_value());
    EXPECT_TRUE(fs::is_empty(run.destination));

    Extracted second;
    const std::string tar = fixture::tar({fixture::file("f", "x")});
    // 8192 zero bytes after the end marker are accepted as padding.
    ASSERT_TRUE(extract(fixture::gzip(tar + std::string(8192, '\0')), second.destination).has_value());
    // Before the links are checked: the escaping link is never looked at.
    const std::string with_link = fixture::tar({fixture::symlink("l", "../x")});
    // The trailing garbage is reported instead of the escaping link, so the end check runs before
    // the link checks.
    EXPECT_EQ(refuse(fixture::gzip(with_link + "garbage after the end")), "data after the end of the archive");
    // A second gzip member after the first is refused, not read as more of the archive.
    auto member = fixture::gzip(tar);
    const auto next = fixture::gzip(fixture::tar({fixture::file("evil", "x")}));
    member.insert(member.end(), next.begin(), next.end());
    EXPECT_EQ(refuse(member), "data after the end of the archive");
}

TEST(Extract, Refusals) {
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        std::string message;
    };
    // Duplicates are found across case, including non-ASCII letters and both sigma forms. Path and
    // duplicate checks run before the entry kind is looked at, as the "before kind" cases show.
    // "link climbs late" first goes down two levels, then climbs one above the root. A symlink
    // parent is found whichever of the two entries comes first, and even through "a" pointing at
    // ".". A 5000-character path is still compared for duplicates. A non-UTF-8 link target is not
    // refused as text; resolving it ends in ENOENT.
    const std::vector<Case> cases = {
        {"dot-slash prefix", {fixture::dir("./"), fixture::file("./a", "x")}, "Unsafe package path"},
        {"dot-slash file", {fixture::file("./a", "x")}, "Unsafe package path"},
        {"parent", {fixture::file("a/../../x", "x")}, "Unsafe package path"},
        {"absolute", {fixture::file("/etc/x", "x")}, "Unsafe package path"},
        {"only slashes", {fixture::dir("///")}, "Unsafe package path"},
        {"non-utf8", {fixture::file("a\xff", "x")}, "Non-UTF8 archive path"},
        {"dir then same name", {fixture::dir("dir/"), fixture::file("dir", "x")}, "Duplicate archive path"},
        {"case", {fixture::file("Readme.md", "x"), fixture::file("README.md", "y")}, "Duplicate archive path"},
        {"non-ascii case", {fixture::file("\xc3\x84", "x"), fixture::file("\xc3\xa4", "y")}, "Duplicate archive path"},
        {"sigma", {fixture::file("\xce\xa3", "x"), fixture::file("\xcf\x83", "y")}, "Duplicate archive path"},
        {"repeat", {fixture::file("a", "x"), fixture::file("a", "x")}, "Duplicate archive path"},
        {"hard link", {fixture::file("a", "x"), {"b", '1', 0644, {}, "a", {}}}, "Unsupported archive entry"},
        {"char device", {fixture::other("c", '3')}, "Unsupported archive entry"},
        {"block device", {fixture::other("b", '4')}, "Unsupported archive entry"},
        {"fifo", {fixture::other("p", '6')}, "Unsupported archive entry"},
        {"contiguous", {fixture::other("c", '7')}, "Unsupported archive entry"},
        {"global header", {fixture::other("g", 'g')}, "Unsupported archive entry"},
        {"unknown flag", {fixture::other("z", 'Z')}, "Unsupported archive entry"},
        {"unsafe before kind", {fixture::other("a/../b", '6')}, "Unsafe package path"},
        {"duplicate before kind", {fixture::file("p", "x"), fixture::other("P", '6')}, "Duplicate archive path"},
        {"missing link target", {fixture::symlink("l", "")}, "Missing symlink target"},
        {"absolute link", {fixture::symlink("a", "/etc")}, "Absolute archive symlink"},
        {"link climbs", {fixture::symlink("lib/x", "../../y")}, "Symlink escapes package"},
        {"link climbs late", {fixture::symlink("x", "a/b/../../../y")}, "Symlink escapes package"},
        {"link parent first", {fixture::symlink("a", "b"), fixture::symlink("a/c", "d")},
         "Archive entry has a symlink parent"},
        {"link parent last", {fixture::symlink("a/c", "d"), fixture::symlink("a", "b")},
         "Archive entry has a symlink parent"},
        {"link parent deep", {fixture::symlink("a", "."), fixture::symlink("a/b/c/d", "e")},
         "Archive entry has a symlink parent"},
        // Prefixes are looked up only at lengths some link path has.
        {"link parent among other lengths",
         {fixture::symlink("q/abcdefghijklmnop", "x"), fixture::symlink("q/abcdefghijklmnopX/y", "x"),
          fixture::symlink("q/abcdefghijklmnop/k", "x")},
         "Archive entry has a symlink parent"},
        {"link parent, both paths long",
         {fixture::symlink("q/" + std::string(300, 'a'), "x"),
          fixture::symlink("q/" + std::string(300, 'a') + "/" + std::string(250, 'b'), "x")},
         "Archive entry has a symlink parent"},
        // Keys of paths too long to create are kept as digests: still duplicates.
        {"long paths differing in case",
         {fixture::symlink("L/" + std::string(5000, 'a'), "x"), fixture::symlink("l/" + std::string(5000, 'A'), "x")},
         "Duplicate archive path"},
        {"long non-ASCII paths differing in case",
         {fixture::symlink("\u00c4/" + std::string(5000, 'a'), "x"),
          fixture::symlink("\u00e4/" + std::string(5000, 'a'), "x")},
         "Duplicate archive path"},
        {"dangling link", {fixture::symlink("l", "absent")}, "No such file or directory (os error 2)"},
        {"link through link leaves", {fixture::dir("d/"), fixture::symlink("up", "d/.."),
                                      fixture::symlink("d/x", "../up/..")}, "Symlink escapes package"},
        {"non-utf8 link", {fixture::file("f", "x"), fixture::symlink("l", "./\xff/../f")},
         "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refuse(fixture::targz(c.entries)), c.message);
    }
    // Two long paths that differ are no duplicates: the first link then
    // cannot be made.
    EXPECT_EQ(refuse(fixture::targz({fixture::symlink("l/" + std::string(5000, 'a'), "x"),
                                     fixture::symlink("l/" + std::string(4999, 'a') + "b", "x")}),
                     Failure::Kind::io),
              "File name too long (os error 36)");
}

// A numeric field outside the one grammar is refused once everything else
// about its entry has passed (a file's or directory's mode before anything is
// made for it); readers part ways on such fields (tarfile silently ends the
// archive at one it cannot read, bsdtar reads 0 for some).
TEST(Extract, NumericFieldsOutsideTheGrammar) {
    using velkor::tests::support::tar::Header;
    // Same joiner as the one in SetIdAndStickyModesAreRefused, with the end blocks and gzip.
    const auto archive = [](std::initializer_list<velkor::tests::support::tar::Bytes> parts) {
        return velkor::tests::support::tar::gzip(velkor::tests::support::tar::cat({velkor::tests::support::tar::cat(parts), velkor::tests::support::tar::zero_blocks()}));
    };
    // The producers' forms: all NULs where GNU tar writes them, base-256,
    // spaces before and after the digits.
    Extracted run;
    // These are the accepted forms, laid out by ustar offsets. For the directory: an empty mode,
    // uid at 108 in base-256, and gid at 116 padded with spaces. For the file: mtime at 136 padded
    // with spaces and an empty devmajor at 329. For the link: devminor at 337 with a trailing
    // space, and an empty mode.
    ASSERT_TRUE(extract(archive({tartest::entry(Header("d", '5', 0).mode("").set(108, 8, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE").set(116, 8, "  7 ")),
                                 tartest::entry(Header("d/f", '0', 1).set(136, 12, "   17 ").set(329, 8, ""), "x"),
                                 tartest::entry(Header("l", '2', 0).link("d/f").set(337, 8, "0000000 ").mode(""))}),
                        run.destination)
                    .has_value());
    // The link is made last, so finding it shows all three entries were accepted.
    EXPECT_TRUE(fs::is_symlink(run.destination / "l"));

    struct Case {
        const char* name;
        velkor::tests::support::tar::Bytes archive;
        std::string message;
    };
    // These cases fix the order of the checks. For a regular file an empty mode is refused, and
    // reported before a bad uid. "+7" in the uid is refused. Escape and path checks come before
    // numeric ones. A header whose data ends after 3 of its 1000 declared bytes reports EOF, not
    // its bad uid.
    const std::vector<Case> cases = {
        {"directory", archive({velkor::tests::support::tar::entry(Header("d", '5', 0).mode("7x")), velkor::tests::support::tar::file("d/f", "x")}),
         "numeric field was not a number: 7x when getting mode for d"},
        {"file mode the file's own rule reads", archive({velkor::tests::support::tar::entry(Header("f", '0', 0).mode("\xC2\x85" "600"))}),
         "numeric field was not a number: \xC2\x85" "600 when getting mode for f"},
        {"the file's own mode rule first", archive({velkor::tests::support::tar::entry(Header("f", '0', 0).mode("").set(108, 8, "x"))}),
         "numeric field was not a number:  when getting mode for f"},
        {"forms tarfile reads", archive({tartest::entry(Header("f", '0', 0).set(108, 8, "+7"))}),
         "numeric field was not a number: +7 when getting uid for f"},
        {"a directory's mode before it is made", archive({tartest::entry(Header("d/", '5', 0).mode("0o755")),
                                                          tartest::file("d/f", "x")}),
         "numeric field was not a number: 0o755 when getting mode for d/"},
        {"link once made", archive({velkor::tests::support::tar::file("f", "x"), velkor::tests::support::tar::entry(Header("l", '2', 0).link("f").set(108, 8, "u"))}),
         "numeric field was not a number: u when getting uid for l"},
        {"link checks first", archive({velkor::tests::support::tar::entry(Header("l", '2', 0).link("../x").set(108, 8, "u"))}),
         "Symlink escapes package"},
        {"path checks first", archive({velkor::tests::support::tar::entry(Header("../d", '5', 0).mode("x"))}), "Unsafe package path"},
        // The next header would never have been reached.
        {"data cut short first", velkor::tests::support::tar::gzip(velkor::tests::support::tar::entry(Header("f", '0', 1000).set(108, 8, "u"), "abc")),
         "unexpected EOF during skip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refuse(c.archive), c.message);
    }
}

// Links are made only after all files. "l/f" is therefore written as a real directory "l" holding
// "f". Making link "l" afterwards hits that directory and fails with EEXIST, which is an I/O
// failure, not a rejection.
TEST(Extract, LinksAreCreatedAfterAllFiles) {
    // Were "l" made at once, "l/f" would be written through it into "d".
    EXPECT_EQ(refuse(fixture::targz({fixture::dir("d"), fixture::symlink("l", "d"), fixture::file("l/f", "x")}),
                     Failure::Kind::io),
              "File exists (os error 17)");
}

TEST(Extract, FileUnderEarlierFileIsAnIoFailure) {
    // "a" is a regular file, so "a/b" cannot be created under it.
    EXPECT_EQ(refuse(fixture::targz({fixture::file("a", "x"), fixture::file("a/b", "y")}), Failure::Kind::io),
              "File exists (os error 17)");
    // Here "a/b" is a file, so creating "a/b/c" beneath it fails with ENOTDIR.
    EXPECT_EQ(refuse(fixture::targz({fixture::dir("a"), fixture::file("a/b", "y"), fixture::dir("a/b/c")}),
                     Failure::Kind::io),
              "Not a directory (os error 20)");
}

TEST(Extract, RegularFileNamedWithSlashIsRefused) {
    // Other readers make a directory of it and read its data as headers.
    EXPECT_EQ(refuse(fixture::targz({fixture::file("name/", "x")})), "file entry path ends with a slash");
    EXPECT_EQ(refuse(fixture::targz({fixture::file("name/", "")})), "file entry path ends with a slash");
}

TEST(Extract, EntryCountLimit) {
    // Link entries cost nothing on disk until every entry has been read, and a
    // last link that escapes ends the run before any is made: reaching that
    // check proves the count passed.
    std::vector<TarEntry> entries;
    // 32767 links plus the escaping link make 32768 entries. That count passes, so the escape
    // check is reached.
    for (int i = 0; i < 32767; ++i) entries.push_back(fixture::symlink("l" + std::to_string(i), "x"));
    entries.push_back(fixture::symlink("escape", "../x"));
    EXPECT_EQ(refuse(fixture::targz(entries)), "Symlink escapes package");

    entries.push_back(fixture::dir("one-more"));
    // 32769 entries: the count check fires before the escaping link is ever looked at.
    EXPECT_EQ(refuse(fixture::targz(entries)), "Too many archive entries");

    // The 32769th item is a read error: the count still wins.
    entries.pop_back();
    std::string bytes = fixture::tar(entries, false) + std::string(100, 'x');
    EXPECT_EQ(refuse(fixture::gzip(bytes)), "Too many archive entries");
}

TEST(Extract, DeclaredSizeLimit) {
    // A sum of exactly 2 GiB passes the limit: the archive then runs out of
    // data, which only the reader notices.
    TarEntry half = fixture::file("a", "");
    // Entries of 1 GiB and exactly 2 GiB pass the declared-size check and fail only when the data
    // runs out. 2147483649, one byte over, is refused by size alone.
    half.declared_size = 1073741824;
    EXPECT_EQ(refuse(fixture::gzip(fixture::tar({half}, false))), "unexpected EOF during skip");

    TarEntry exact = fixture::file("x", "");
    exact.declared_size = 2147483648ULL;
    EXPECT_EQ(refuse(fixture::gzip(fixture::tar({exact}, false))), "unexpected EOF during skip");

    TarEntry over = fixture::file("x", "");
    over.declared_size = 2147483649ULL;
    EXPECT_EQ(refuse(fixture::gzip(fixture::tar({over}, false))), "Extracted application too large");

    // Files add up across entries; a directory or link declaring data is
    // refused by the reader before its size is looked at.
    TarEntry big = fixture::file("big", "");
    big.declared_size = 2147483648ULL;
    // The directory and the link each declare 512 bytes. Keeping 1024 bytes keeps each one's
    // header and one data block, followed by the 2 GiB file. The reader refuses the sized entry
    // before big's size is counted.
    TarEntry sized_dir = fixture::dir("d");
    sized_dir.declared_size = 512;
    sized_dir.data = std::string(512, '\0');
    TarEntry sized_link = fixture::symlink("l", "big");
    sized_link.declared_size = 512;
    sized_link.data = std::string(512, '\0');
    EXPECT_EQ(refuse(fixture::gzip(fixture::tar({sized_link}, true).substr(0, 1024) + fixture::tar({big}, false))),
              "directory or link entry declares data");
    EXPECT_EQ(refuse(fixture::gzip(fixture::tar({sized_dir}, true).substr(0, 1024) + fixture::tar({big}, false))),
              "directory or link entry declares data");
    // 1 byte plus 2 GiB comes to one byte over the limit, so sizes add up across entries.
    std::string two = fixture::tar({fixture::file("one", "1")}, false) + fixture::tar({big}, false);
    EXPECT_EQ(refuse(fixture::gzip(two)), "Extracted application too large");
}

TEST(Extract, NearlyUnboundedDeclaredSize) {
    // A base-256 size field can declare nearly 2^64 bytes. The sum of declared
    // sizes cannot wrap before the reader's own offset does, so the reader
    // refuses such an entry first.
    std::string bytes = fixture::tar({fixture::file("one", "1")}, false);
    std::string header = fixture::detail::header("huge", '0', 0644, 0, {});
    // The 0x80 byte marks the 12-byte size field at offset 124 as base-256. Eleven 0xff bytes
    // follow.
    header[124] = static_cast<char>(0x80);
    for (int i = 125; i < 136; ++i) header[i] = static_cast<char>(0xff);
    // The ustar checksum is recomputed over all 512 bytes with its own field at 148 counted as
    // spaces. It is written as six octal digits with a NUL from snprintf, then byte 155 is set
    // back to a space.
    std::fill_n(header.begin() + 148, 8, ' ');
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    header[155] = ' ';
    bytes += header;
    EXPECT_EQ(refuse(fixture::gzip(bytes)), "size overflow");
}

TEST(Extract, ArchiveSizeLimitCreatesNothing) {
    Extracted run;
    // The length alone is refused: the bytes behind it are never touched.
    const velkor::tests::support::UntouchedBytes archive(1073741825ULL);
    EXPECT_THAT(extract(archive.span(), run.destination), FailedWith("Application archive too large"));
    // Nothing is created, not even the destination directory.
    EXPECT_FALSE(fs::exists(run.destination));
}

TEST(Extract, ExistingDestinationIsLeftAlone) {
    // refuse is not used here because the destination already exists and must survive. The EEXIST
    // failure leaves "keep" untouched.
    Extracted run;
    fixture::write_file(run.destination / "keep", "k");
    auto result = extract(fixture::targz({fixture::file("f", "x")}), run.destination);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Failure::Kind::io);
    EXPECT_EQ(result.error().message(), "File exists (os error 17)");
    EXPECT_EQ(fixture::read_file(run.destination / "keep"), "k");

    // A destination whose parent is absent fails with ENOENT.
    EXPECT_THAT(extract_archive(fixture::targz({}), run.scratch / "absent/package"),
                FailedWith("No such file or directory (os error 2)"));
}

TEST(Extract, DestinationUnderALinkIsLeftEmptyForTheCaller) {
    fixture::ScratchDir scratch;
    fs::create_directories(scratch / "real");
    fs::create_directory_symlink(scratch / "real", scratch / "alias");
    // The destination's path runs through the "alias" link, so it is refused.
    EXPECT_THAT(extract(fixture::targz({fixture::file("f", "x")}), scratch / "alias/package"),
                FailedWith("Symlink in package container"));
    // fs::is_empty throws for an absent path, so this also checks that "real/package" was left in
    // place.
    EXPECT_TRUE(fs::is_empty(scratch / "real/package"));
}

TEST(Extract, ReaderErrorsPassThroughAndRemoveTheTree) {
    std::string bytes = fixture::tar({fixture::file("first", "x"), fixture::file("second", std::string(2000, 'y'))});
    // That is the first header, the first file's data block, the second header, and 1000 of the
    // second file's 2000 bytes.
    std::string truncated = bytes.substr(0, 512 + 512 + 512 + 1000);
    EXPECT_EQ(refuse(fixture::gzip(truncated)), "unexpected EOF during skip");
    std::string damaged = bytes;
    damaged[512 + 512 + 10] ^= 1;  // the second header's name
    EXPECT_EQ(refuse(fixture::gzip(damaged)), "archive header checksum mismatch");
    EXPECT_EQ(refuse(std::vector<std::uint8_t>{}), "unexpected end of file");
    // Empty input and input that is not gzip fail in the decompressor before any tar header is
    // read.
    EXPECT_EQ(refuse(std::vector<std::uint8_t>{'n', 'o', 't', 'g', 'z'}), "invalid gzip header");
    auto cut = fixture::gzip(bytes);
    // Cutting the gzip stream in half leaves the deflate data unfinished.
    cut.resize(cut.size() / 2);
    EXPECT_EQ(refuse(cut), "incomplete deflate stream");
}

TEST(Extract, LongNamesThroughPax) {
    Extracted run;
    // The last component alone is 120 bytes, longer than the 100-byte ustar name field, so it
    // cannot be split into prefix and name. The 271-byte link target exceeds the 100-byte link
    // field.
    const std::string deep = std::string(150, 'd') + "/" + std::string(120, 'f');
    const std::string link_text = std::string(150, 'd') + "/" + std::string(120, 'f');
    ASSERT_TRUE(extract(fixture::targz({fixture::file(deep, "x"), fixture::symlink("l", link_text)}),
                        run.destination));
    EXPECT_EQ(fixture::read_file(run.destination / deep), "x");
    EXPECT_EQ(fs::read_symlink(run.destination / "l"), link_text);
}

}  // namespace
