/*
 * Hashes a byte string with OpenSSL's one-shot digest call and spells the result out as two
 * lower-case hex digits per byte.
 */
#include "core/digest.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

namespace tovalin {

std::string hex_lower_sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

}  // namespace tovalin
