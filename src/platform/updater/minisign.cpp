// minisign signatures on libsodium.
//
// A public key file is a comment line and the Base64 of "Ed", an 8-byte key id and the 32-byte
// Ed25519 key. A signature file has four lines: an untrusted comment, the Base64 of the
// algorithm ("ED": Ed25519 over the BLAKE2b-512 of the file; "Ed": over the file itself), the
// key id and the 64-byte signature, then "trusted comment: …" and the Base64 of the global
// signature, Ed25519 over the signature followed by the trusted comment's text. Both files
// reach us as the Base64 of their whole text.
#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/updater/system_updater.hpp"

namespace zano::platform::updater {

namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Standard Base64 with padding, white space at the ends ignored; nullopt when not Base64.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The lines of a decoded file, with "\r\n" endings accepted.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::string> decode_file(std::string_view base64) {
    auto bytes = decode_base64(base64);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

struct PublicKey {
    std::array<unsigned char, kKeyIdBytes> id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

Result<PublicKey> read_public_key(std::string_view base64) {
    auto text = decode_file(base64);
    if (!text) return std::unexpected(std::string("The update public key is not valid Base64"));
    auto lines = lines_of(*text);
    // The comment line is optional in a bare key; the key is the first line that is not one.
    std::optional<std::vector<unsigned char>> raw;
    for (auto line : lines) {
        if (line.starts_with("untrusted comment:") || line.empty()) continue;
        raw = decode_base64(line);
        break;
    }
    if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(std::string("The update public key is not a minisign public key"));
    PublicKey key;
    std::memcpy(key.id.data(), raw->data() + 2, kKeyIdBytes);
    std::memcpy(key.key.data(), raw->data() + 2 + kKeyIdBytes, key.key.size());
    return key;
}

std::string key_id_text(const unsigned char* id) {
    // minisign prints key ids as the little-endian 64-bit number in upper-case hex.
    std::string text;
    static constexpr char digits[] = "0123456789ABCDEF";
    for (int i = static_cast<int>(kKeyIdBytes) - 1; i >= 0; --i) {
        text += digits[id[i] >> 4];
        text += digits[id[i] & 15];
    }
    return text;
}

}  // namespace

Status verify_minisign(std::string_view package, std::string_view signature_base64,
                       std::string_view public_key_base64) {
    if (!sodium_ready()) return std::unexpected(std::string("The signature library could not start"));
    auto key = read_public_key(public_key_base64);
    if (!key) return std::unexpected(key.error());

    auto text = decode_file(signature_base64);
    if (!text) return std::unexpected(std::string("The update signature is not valid Base64"));
    auto lines = lines_of(*text);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix))
        return std::unexpected(std::string("The update signature is not a minisign signature"));
    auto raw = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
        return std::unexpected(std::string("The update signature is not a minisign signature"));

    const unsigned char* algorithm = raw->data();
    const unsigned char* key_id = raw->data() + 2;
    const unsigned char* signature = raw->data() + 2 + kKeyIdBytes;
    const bool prehashed = algorithm[0] == 'E' && algorithm[1] == 'D';
    const bool legacy = algorithm[0] == 'E' && algorithm[1] == 'd';
    if (!prehashed && !legacy) return std::unexpected(std::string("The update signature uses an unknown algorithm"));
    if (std::memcmp(key_id, key->id.data(), kKeyIdBytes) != 0)
        return std::unexpected("The update was signed with another key (key id " + key_id_text(key_id) +
                               ", expected " + key_id_text(key->id.data()) + ")");

    bool valid = false;
    if (prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, sizeof digest);
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(package.data()), package.size());
        crypto_generichash_final(&state, digest, sizeof digest);
        valid = crypto_sign_verify_detached(signature, digest, sizeof digest, key->key.data()) == 0;
    } else {
        valid = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(package.data()),
                                            package.size(), key->key.data()) == 0;
    }
    if (!valid) return std::unexpected(std::string("The update package does not match its signature"));

    // The trusted comment is signed too, with the signature it follows.
    std::string_view comment = lines[2].substr(kTrustedPrefix.size());
    std::vector<unsigned char> signed_comment(signature, signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key->key.data()) != 0)
        return std::unexpected(std::string("The trusted comment of the update signature was altered"));
    return {};
}

}  // namespace zano::platform::updater
