#pragma once
// minisign signatures checked with libsodium: a public key given as the Base64 text of its key
// file, and a signature file ("Ed": Ed25519 over the data; "ED": over its BLAKE2b-512 digest)
// with its trusted comment covered by the global signature.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

inline constexpr std::string_view kMinisignBadEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kMinisignVerifyFailed = "The signature verification failed";
inline constexpr std::string_view kMinisignUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kMinisignOtherKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kMinisignUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";

// Standard Base64 with padding; fails with a description of the first fault.
Result<std::string> decode_base64(std::string_view text);

// `public_key_b64`: Base64 of the key file text; `signature_text`: the `.minisig` file text.
Status verify_minisign(std::string_view public_key_b64, std::string_view signature_text, std::string_view data);

}  // namespace tovalin
