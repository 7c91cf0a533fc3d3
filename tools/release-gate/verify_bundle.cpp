// Bundle verification: the signed artifact is unpacked into a private,
// freshly created directory, the package in it is verified, and the
// directory is removed again whatever the outcome.
#include "tools/release-gate/verify_bundle.hpp"

#include <sys/stat.h>

#include <string>

#include "velkor/bootstrap/package.hpp"
#include "velkor/platform/fs/fs.hpp"

namespace velkor::tools::release_gate {
namespace {

constexpr std::string_view DIRECTORY_PREFIX = "velkor-release-gate-";
constexpr std::string_view PACKAGE_DIRECTORY = "package";

constexpr std::string_view EXECUTABLE_MISSING = "Package executable is missing";
constexpr std::string_view VERSION_MISMATCH = "Package manifest version does not match release";

using velkor::platform::render::Fault;
using velkor::bootstrap::Message;
using velkor::bootstrap::Subject;

std::unexpected<BundleRefusal> refuse(Message message) {
    Subject about = std::move(message.subject);
    return std::unexpected(BundleRefusal{Fault::message(std::move(message)), std::move(about)});
}

bool names_regular_file(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Everything that happens inside the verification directory; the guard is
// the caller's, so the directory is gone before any result leaves.
std::expected<void, BundleRefusal> verify_inside(const std::string& directory, std::span<const std::uint8_t> artifact,
                                         std::string_view version, std::string_view target, velkor::bootstrap::Failures* keep_going) {
    namespace package = velkor::bootstrap::package;
    const std::filesystem::path root = std::filesystem::path(directory) / PACKAGE_DIRECTORY;
    // The tree is private, so the digests of extraction's final inventory
    // still hold when the package is verified: each file is hashed once.
    package::Inventory digests;
    if (auto extracted = package::extract_archive(artifact, root, digests, keep_going); !extracted) {
        return refuse(std::move(extracted).error());
    }
    auto verified = package::verify_package(root, nullptr, target, std::move(digests));
    if (!verified) return refuse(std::move(verified).error());
    if (!names_regular_file(verified->executable())) {
        const std::string inside = verified->executable().lexically_relative(root).generic_string();
        return refuse(Message(std::string(EXECUTABLE_MISSING), Subject::entry(inside)));
    }
    if (verified->manifest.version != version) {
        return refuse(Message(std::string(VERSION_MISMATCH), Subject::operand("VERSION", version)));
    }
    return {};
}

}  // namespace

std::expected<void, BundleRefusal> verify_bundle(std::span<const std::uint8_t> artifact, std::string_view version,
                                                 std::string_view target, velkor::bootstrap::Failures* keep_going) {
    auto directory = velkor::platform::fs::PrivateDirectory::create(DIRECTORY_PREFIX);
    if (!directory) return std::unexpected(BundleRefusal{Fault::diagnostic(directory.error().diagnostic()), {}});
    return verify_inside((*directory)->path(), artifact, version, target, keep_going);
}

}  // namespace velkor::tools::release_gate
