/*
 * Writes the SHA-256 of some bytes as lowercase hex, two digits a byte with leading zeros kept, so
 * 64 characters that can name a file.
 */
#include "kelmo/service/digest.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>
#include <array>

namespace kelmo::service {

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

}  // namespace kelmo::service
