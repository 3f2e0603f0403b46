/*
 * Checks a minisign signature over a block of bytes against a public key, with the strict Base64
 * decoder that this needs. verify_minisign unpacks the key through read_public_key, splits the
 * signature text into lines, matches algorithm and key id, then makes two Ed25519 checks: one over
 * the data or its digest, one over the signature and trusted comment. A failure at any step
 * returns at once, so success is reached only after both checks pass.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/try.hpp"

namespace tovalin {

namespace {

// '=' gives -1 like any symbol outside the alphabet, so decode_base64 has to deal with padding
// before it calls this.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The lines of a text, each without its line end (LF or CRLF).
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. A final line end adds no empty line:
    // "a\n" gives one line, "a\n\nb" gives three.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // npos + 1 wraps to 0, so without this break the last line would be pushed for ever.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

struct PublicKey {
    std::array<unsigned char, 8> key_id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

Result<PublicKey> read_public_key(std::string_view public_key_b64) {
    // There are two layers of Base64: the outer one holds the key file's text, and the key line
    // inside it is Base64 again.
    auto file = decode_base64(trim_spaces(public_key_b64));
    if (!file) return fail(kMinisignBadEncoding);
    // The key file: an untrusted comment line, then the key itself. A bare key line is taken too.
    auto lines = split_lines(*file);
    std::string_view key_line;
    for (auto line : lines) {
        if (line.starts_with("untrusted comment:") || trim_spaces(line).empty()) continue;
        key_line = trim_spaces(line);
        break;
    }
    // If no key line was found, key_line is empty, decodes to an empty string and fails the size
    // test. A valid key has 2 + 8 + 32 = 42 bytes: algorithm, key id, key.
    auto raw = decode_base64(key_line);
    if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) return fail(kMinisignBadEncoding);
    if (raw->compare(0, 2, "Ed") != 0) return fail(kMinisignUnexpectedAlgorithm);
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
    return key;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return fail("Invalid Base64 length {}", text.size());
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + j];
            bool last_group = i + 4 == text.size();
            // Padding counts only as the third or fourth symbol of the last group: "QQ==" gives
            // one byte, while "Q===" fails at offset 1.
            if (c == '=' && last_group && j >= 2) {
                v[j] = 0;
                ++pad;
                continue;
            }
            if (pad > 0 || (v[j] = base64_value(c)) < 0) return fail("Invalid Base64 symbol at offset {}", i + j);
        }
        // Four 6-bit values make 24 bits: "TWFu" is 19, 22, 5, 46, which gives the bytes 77, 97,
        // 110 ("Man"). Each '=' drops one byte from the end.
        unsigned triple = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out.push_back(char((triple >> 16) & 0xff));
        if (pad < 2) out.push_back(char((triple >> 8) & 0xff));
        if (pad < 1) out.push_back(char(triple & 0xff));
    }
    return out;
}

Status verify_minisign(std::string_view public_key_b64, std::string_view signature_text, std::string_view data) {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) return fail("libsodium could not be initialised");
    auto key = TRY(read_public_key(public_key_b64));

    // untrusted comment / signature / trusted comment / global signature
    auto lines = split_lines(signature_text);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
        return fail(kMinisignBadEncoding);
    auto sig = decode_base64(trim_spaces(lines[1]));
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES) return fail(kMinisignBadEncoding);
    auto global = decode_base64(trim_spaces(lines[3]));
    if (!global || global->size() != crypto_sign_BYTES) return fail(kMinisignBadEncoding);
    std::string_view trusted_comment = lines[2].substr(std::string_view("trusted comment: ").size());

    bool prehashed;
    if (sig->compare(0, 2, "Ed") == 0)
        prehashed = false;
    else if (sig->compare(0, 2, "ED") == 0)
        prehashed = true;
    else
        return fail(kMinisignUnsupportedAlgorithm);
    // The key id is just a label that gives a clearer error; the proof is the signature check
    // below.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return fail(kMinisignOtherKey);

    const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
    int verified;
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(sig_bytes, digest.data(), digest.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()),
                                               data.size(), key.key.data());
    }
    if (verified != 0) return fail(kMinisignVerifyFailed);

    // The global signature covers the signature bytes followed by the trusted comment.
    std::string covered(sig_bytes, sig_bytes + crypto_sign_BYTES);
    // Neither the algorithm and key id bytes nor the "trusted comment: " prefix is part of the
    // covered text.
    covered.append(trusted_comment);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                    key.key.data()) != 0)
        return fail(kMinisignVerifyFailed);
    return {};
}

}  // namespace tovalin
