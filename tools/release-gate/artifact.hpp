#pragma once
// The update artifact, read whole into private memory once.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/io/io.hpp"

struct ArtifactBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;

    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// open + read until end of file, never mapped. on_chunk sees each chunk as it
// lands, so a digest is taken during the read. Errors are those of open,
// fstat and read; memory that cannot be had is ENOMEM.
[[nodiscard]] std::expected<ArtifactBytes, platform::io::Error>
read_artifact_bytes(const std::string& path, const platform::io::ChunkObserver& on_chunk);
