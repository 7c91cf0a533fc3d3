#pragma once
// SHA-256 fed piece by piece, for a file's digest taken while its bytes pass
// by (read from disk by the inventory, or written to disk by extraction).
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "velkor/platform/render/render.hpp"

namespace velkor::bootstrap::package::detail {

class Sha256 {
public:
    Sha256() {
        if (ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) ctx_.reset();
    }
    // False when no digest context could be had (out of memory).
    [[nodiscard]] bool ready() const { return ctx_ != nullptr; }
    void update(std::span<const std::uint8_t> bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
    // 64 lower-case hexadecimal digits.
    [[nodiscard]] std::string hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_.get(), out.data(), &length);
        return velkor::platform::render::lower_hex(std::span<const std::uint8_t>(out.data(), length));
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

}  // namespace velkor::bootstrap::package::detail
