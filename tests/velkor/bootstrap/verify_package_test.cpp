// Package verification over trees laid out on disk with their manifests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "velkor/bootstrap/package.hpp"
#include "tests/velkor/bootstrap/fixture.hpp"

namespace {

namespace fs = std::filesystem;
using velkor::bootstrap::package::Package;
using velkor::bootstrap::package::Selection;
using velkor::bootstrap::package::sha256;
using velkor::bootstrap::package::verify_package;

// Gives the digest text a manifest lists for a file holding these bytes.
std::string digest_of(const std::string& text) {
    return sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Escapes only double quotes and backslashes, which covers every string these tests render.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Holds each package.json member as text. protocol is written unquoted, so a case can put a
// number, a float or any raw token there; the other scalars are quoted by json_string.
struct ManifestText {
    std::string protocol = "1";
    std::string version = "1.4.0";
    std::string target = "windows-x86_64";
    std::string application = "velkor-desktop.exe";
    // A std::map, so render lists files sorted by key, and assigning a key again replaces its
    // digest instead of adding a second entry.
    std::map<std::string, std::string> files;
    std::string extra;  // inserted as further top-level members

    // The members always come out in this fixed order, with extra placed just before files. extra
    // must therefore carry its own trailing comma and newline, as every use here does.
    [[nodiscard]] std::string render() const {
        std::string out = "{\n  \"protocol\": " + protocol + ",\n  \"version\": " + json_string(version) +
                          ",\n  \"target\": " + json_string(target) + ",\n  \"application\": " +
                          json_string(application) + ",\n" + extra + "  \"files\": {";
        // sep is empty for the first entry and a comma afterwards, so entries are separated with
        // no trailing comma. An empty map renders files as braces around line breaks only.
        const char* sep = "";
        for (const auto& [k, v] : files) {
            out += std::string(sep) + "\n    " + json_string(k) + ": " + json_string(v);
            sep = ",";
        }
        return out + "\n  }\n}\n";
    }
};

// A valid Windows package: the executable and one library, listed correctly.
struct PackageTree {
    // Declared before root so that root can be computed from it.
    fixture::ScratchDir scratch;
    fs::path root = scratch / "package";
    ManifestText manifest;

    PackageTree() {
        add("velkor-desktop.exe", "MZ");
        add("lib/core.dll", "core");
    }
    // Writes the file and records its digest together, keeping the tree and the manifest in step.
    // package.json itself is only written by write.
    void add(const std::string& rel, const std::string& data) {
        fixture::write_file(root / rel, data);
        manifest.files[rel] = digest_of(data);
    }
    void write(const std::string& text) { fixture::write_file(root / "package.json", text); }
    // Renders the current manifest. Changes made to manifest after this call do not reach the disk
    // until write runs again.
    void write() { write(manifest.render()); }
};

// Folds the outcome into one string, "<accepted>" on success or the error text otherwise, so each
// test can compare with a single EXPECT_EQ.
std::string failure(const fs::path& root, std::string_view target, const Selection* pinned = nullptr) {
    auto result = verify_package(root, pinned, target);
    if (result.has_value()) return "<accepted>";
    return result.error();
}

// Besides the two base files, the exact package holds a relative symlink listed as "link:" plus
// its target text, and a nested file named package.json that counts as an ordinary listed file. An
// unknown top-level member, notes, does not stop acceptance. selection stays empty because nothing
// was pinned.
TEST(VerifyPackage, AcceptsAnExactPackage) {
    PackageTree tree;
    fs::create_symlink("lib/core.dll", tree.root / "alias.dll");
    tree.manifest.files["alias.dll"] = "link:lib/core.dll";
    fixture::write_file(tree.root / "docs/package.json", "{}");
    tree.manifest.files["docs/package.json"] = digest_of("{}");
    tree.manifest.extra = "  \"notes\": {\"anything\": [1, 2.5, null]},\n";
    tree.write();
    auto package = verify_package(tree.root, nullptr, "windows-x86_64");
    ASSERT_TRUE(package.has_value()) << package.error();
    EXPECT_EQ(package->root, tree.root);
    EXPECT_EQ(package->manifest.version, "1.4.0");
    EXPECT_EQ(package->manifest.files, tree.manifest.files);
    EXPECT_FALSE(package->selection.has_value());
    EXPECT_EQ(package->executable(), tree.root / "velkor-desktop.exe");
}

// executable depends on the target. For darwin the application is a bundle and the binary is
// Contents/MacOS/velkor-desktop inside it; for both Windows targets it is the application file at
// the root.
TEST(VerifyPackage, ExecutablePerTarget) {
    Package mac{"/r", {1, "1.0.0", "darwin-aarch64", "Vel Kor.app", {}}, std::nullopt};
    EXPECT_EQ(mac.executable(), fs::path("/r/Vel Kor.app/Contents/MacOS/velkor-desktop"));
    Package arm{"/r", {1, "1.0.0", "windows-aarch64", "velkor-desktop.exe", {}}, std::nullopt};
    EXPECT_EQ(arm.executable(), fs::path("/r/velkor-desktop.exe"));
}

// Each row changes one manifest member: protocol other than 1, target in different case, empty
// files, a leading zero or a suffix in the version, or a file count too large.
TEST(VerifyPackage, IncompatiblePackage) {
    struct Case {
        const char* name;
        void (*change)(ManifestText&);
    };
    const Case cases[] = {
        {"protocol 2", [](ManifestText& m) { m.protocol = "2"; }},
        {"protocol 0", [](ManifestText& m) { m.protocol = "0"; }},
        {"target case", [](ManifestText& m) { m.target = "Windows-x86_64"; }},
        {"empty files", [](ManifestText& m) { m.files.clear(); }},
        {"leading zero version", [](ManifestText& m) { m.version = "1.02.0"; }},
        {"suffixed version", [](ManifestText& m) { m.version = "1.4.0-beta"; }},
        {"too many files",
         [](ManifestText& m) {
             // None of these 32769 names exist on disk and "0" is no real digest. Yet the result
             // is Incompatible package, not Package inventory changed, so the count is refused
             // before the tree is compared.
             for (int i = 0; i < 32769; ++i) m.files["f" + std::to_string(i)] = "0";
         }},
    };
    for (const auto& c : cases) {
        PackageTree tree;
        c.change(tree.manifest);
        tree.write();
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(tree.root, "windows-x86_64"), "Incompatible package");
    }
}

// A manifest whose target matches the operand can still fail: linux-x86_64 is refused as
// Unsupported target. A darwin manifest against a linux operand is a plain mismatch. The darwin
// tree keeps the Windows application name velkor-desktop.exe.
TEST(VerifyPackage, TargetRules) {
    PackageTree tree;
    tree.manifest.target = "linux-x86_64";
    tree.write();
    EXPECT_EQ(failure(tree.root, "linux-x86_64"), "Unsupported target");

    PackageTree mac;
    mac.manifest.target = "darwin-aarch64";
    mac.write();
    EXPECT_EQ(failure(mac.root, "linux-x86_64"), "Incompatible package");
    // Wrong application for the target: refused before the tree is walked,
    // so a FIFO that the inventory would refuse is never met.
    ASSERT_EQ(::mkfifo((mac.root / "pipe").c_str(), 0600), 0);
    // The result is the inventory text rather than a refusal of the FIFO, which confirms the walk
    // never ran.
    EXPECT_EQ(failure(mac.root, "darwin-aarch64"), "Package inventory changed");
}

// Protocol 2 alone would give Incompatible package, so each row shows that the application path
// check runs first. The rows cover climbing out, a trailing slash, a reserved name, a console name
// and a wildcard.
TEST(VerifyPackage, UnsafeApplicationComesBeforeCompatibility) {
    for (const char* application : {"../../Vel Kor.app", "Vel Kor.app/", "con", "CONOUT$", "Vel Kor?.app"}) {
        PackageTree tree;
        tree.manifest.application = application;
        tree.manifest.protocol = "2";
        tree.write();
        EXPECT_EQ(failure(tree.root, "windows-x86_64"), "Unsafe package path") << application;
    }
}

// Each change keeps the manifest compatible but makes the listing and the tree differ. Listing
// package.json itself counts as a difference. Digests are compared as exact lowercase text. A
// link's target text is compared literally, so lib/./core.dll differs from lib/core.dll even
// though both name the same file.
TEST(VerifyPackage, InventoryMismatches) {
    struct Case {
        const char* name;
        void (*change)(PackageTree&);
    };
    const Case cases[] = {
        {"extra file", [](PackageTree& t) { fixture::write_file(t.root / "extra", "x"); }},
        {"missing file", [](PackageTree& t) { fs::remove(t.root / "lib/core.dll"); }},
        {"changed byte", [](PackageTree& t) { fixture::write_file(t.root / "lib/core.dll", "corE"); }},
        {"listed manifest", [](PackageTree& t) { t.manifest.files["package.json"] = "x"; }},
        {"uppercase digest",
         [](PackageTree& t) {
             std::string& d = t.manifest.files["lib/core.dll"];
             for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }},
        {"link text differs",
         [](PackageTree& t) {
             fs::create_symlink("lib/core.dll", t.root / "alias");
             t.manifest.files["alias"] = "link:lib/./core.dll";
         }},
    };
    for (const auto& c : cases) {
        PackageTree tree;
        c.change(tree);
        tree.write();
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(tree.root, "windows-x86_64"), "Package inventory changed");
    }
}

// The manifest limit is 4194304 bytes: padding the rendered text with spaces to exactly that size
// is accepted, and one byte more is refused.
TEST(VerifyPackage, ManifestSizeLimit) {
    PackageTree tree;
    std::string text = tree.manifest.render();
    text.append(4194304 - text.size(), ' ');
    tree.write(text);
    EXPECT_EQ(failure(tree.root, "windows-x86_64"), "<accepted>");

    text.push_back(' ');
    tree.write(text);
    EXPECT_EQ(failure(tree.root, "windows-x86_64"), "Package manifest too large");

    // A sparse manifest far above the limit is refused without being read whole.
    ASSERT_EQ(::truncate((tree.root / "package.json").c_str(), 1LL << 40), 0);
    // truncate makes the file 1 << 40 bytes long; it is refused with the same message as the
    // one-byte overflow.
    EXPECT_EQ(failure(tree.root, "windows-x86_64"), "Package manifest too large");
}

// Before write is called, package.json is absent and the ENOENT text comes back. As a directory it
// gives the EISDIR text. As a symlink it is refused as a link, even though its target is a regular
// file.
TEST(VerifyPackage, ManifestReadingAndDecoding) {
    PackageTree tree;
    EXPECT_EQ(failure(tree.root, "windows-x86_64"), "No such file or directory (os error 2)");
    fs::create_directories(tree.root / "package.json");
    EXPECT_EQ(failure(tree.root, "windows-x86_64"), "Is a directory (os error 21)");
    fs::remove(tree.root / "package.json");
    fs::create_symlink("lib/core.dll", tree.root / "package.json");
    EXPECT_EQ(failure(tree.root, "windows-x86_64"), "Symlink in package container");
    fs::remove(tree.root / "package.json");

    tree.manifest.protocol = "1.0";
    tree.write();
    // rfind at position 0 tests only the start of the text, since the decoder appends a position
    // that depends on the layout.
    EXPECT_EQ(failure(tree.root, "windows-x86_64").rfind("invalid type: floating point `1.0`, expected u32", 0), 0u);
    tree.manifest.protocol = "1";
    tree.manifest.extra = "  \"version\": \"1.4.0\",\n";
    tree.write();
    EXPECT_EQ(failure(tree.root, "windows-x86_64").rfind("duplicate field `version`", 0), 0u);
}

// The root itself reached through a directory link is refused with the same text as links inside
// the tree.
TEST(VerifyPackage, RootThroughALink) {
    PackageTree tree;
    tree.write();
    fs::create_directory_symlink(tree.root, tree.scratch / "alias");
    EXPECT_EQ(failure(tree.scratch / "alias", "windows-x86_64"), "Symlink in package container");
}

// The pinned manifest_digest must equal sha256 of the exact bytes on disk. On success, label and
// extra are carried into the result's selection.
TEST(VerifyPackage, PinnedSelection) {
    PackageTree tree;
    const std::string text = tree.manifest.render();
    tree.write(text);
    Selection pinned{"stable", digest_of(text), {{"channel", "\"beta\""}}};
    auto package = verify_package(tree.root, &pinned, "windows-x86_64");
    ASSERT_TRUE(package.has_value()) << package.error();
    ASSERT_TRUE(package->selection.has_value());
    EXPECT_EQ(package->selection->label, "stable");
    EXPECT_EQ(package->selection->extra, pinned.extra);

    Selection upper = pinned;
    // The same digest in uppercase is refused, so the pinned digest is compared as exact text.
    for (char& c : upper.manifest_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(failure(tree.root, "windows-x86_64", &upper), "Pinned package manifest changed");
    // The digest is checked before the manifest is decoded.
    tree.write("not json");
    // The pin check runs on the raw bytes before decoding, so text that is not JSON still gets the
    // pin error rather than a parse error.
    EXPECT_EQ(failure(tree.root, "windows-x86_64", &pinned), "Pinned package manifest changed");
}

}  // namespace
