#pragma once
// OUTPUT: judged before anything is packed, then given its bytes all at once.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "velkor/platform/io/io.hpp"
#include "tools/release-pack/src/problems.hpp"

namespace velkor::tools::release_pack {

// Refuses an OUTPUT that exists and is neither a regular file nor a
// symbolic link (a rename would put the archive in the place of a device,
// say), and an OUTPUT whose directory is the tree or lies below it, decided
// by device and inode up the directory's real ancestry, so that no spelling
// of the path (links, "..", bind mounts) hides it. What cannot be looked at
// here (a missing tree) is left to the step that needs it; a folder for
// OUTPUT that is not there, or not a folder, is "cannot write OUTPUT".
// Each problem is added to problems; packing goes on, so that one run
// names the tree's problems too.
void check_output(const std::string& output, const std::string& tree, Problems& problems);

// Puts bytes at a path all at once: they are written to a new file beside
// it (created exclusively, removed on every way out including the
// terminating signals), synced, and renamed over the path, and the
// directory is synced. The directory is opened for that sync before the
// rename; when it cannot be read, the whole file system holding it is synced
// instead. When the sync after the rename fails, the rename is undone (the
// former file put back where the system can exchange the two), so that a
// failure never leaves the new archive at the path. announce runs once the
// archive lasts at the path, and before the former file is let go: when it
// fails (the success line could not be written, say), the rename is undone
// the same way and its failure is returned.
[[nodiscard]] std::expected<void, velkor::platform::io::Error> publish(
    const std::string& path, std::span<const std::uint8_t> bytes,
    const std::function<std::expected<void, velkor::platform::io::Error>()>& announce);

}  // namespace velkor::tools::release_pack
