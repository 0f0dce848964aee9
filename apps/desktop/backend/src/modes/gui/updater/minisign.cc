/*
 * Turns the texts of a public key and a signature file into fixed-size arrays and checks Ed25519
 * signatures with OpenSSL. Package checks first pass through verify_trusted_comment, which
 * compares the key ids and verifies the global signature, and only then look at the package's own
 * signature. A caller that holds all bytes uses verify_minisign; one that gets them in pieces
 * feeds Blake2b512, calls finish once and hands the digest to verify_minisign_digest.
 */
#include "modes/gui/updater/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "cipher_utils/base64.h"

namespace kelva_lib::modes::gui::updater {
namespace {

// The space at the end belongs to the prefix: parse cuts off exactly this length, and what remains
// must be the signed text to the byte.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The exact size is what makes the fixed offsets in both parse methods valid.
base::Result<std::vector<uint8_t>> decode(std::string_view text, size_t size, std::string_view what) {
  auto bytes = cipher_utils::base64_decode(trim(text));
  if (!bytes || bytes->size() != size) {
    return base::fail(base::ErrorKind::Crypto, "{} is not base64 of {} bytes", what, size);
  }
  return std::move(*bytes);
}

// Any failure inside OpenSSL, even one of allocation, counts as a signature that does not verify.
bool ed25519_verify(const std::array<uint8_t, 32>& key, std::span<const uint8_t> message,
                    std::span<const uint8_t> signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  // Ed25519 does its own hashing, so no digest is named and the message has to be given in a
  // single call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means verified. Errors may be negative, so a test for non-zero would accept them.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// The views point into `text` and live no longer than it does. "a\r\nb\n\n" gives "a" and "b":
// blank lines are dropped at the end but kept in between, where they count towards the number of
// lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

}  // namespace

base::Result<MinisignKey> MinisignKey::parse(std::string_view text) {
  if (trim(text).empty()) return base::fail(base::ErrorKind::Crypto, "no public key is configured");
  const auto bytes = TRY(decode(text, 42, "the public key"));
  if (bytes[0] != 'E' || bytes[1] != 'd') {
    return base::fail(base::ErrorKind::Crypto, "the public key is not an Ed25519 minisign key");
  }
  MinisignKey k;
  // Bytes 2 to 9 are the id and 10 to 41 the key, which fills both arrays exactly.
  std::copy(bytes.begin() + 2, bytes.begin() + 10, k.key_id.begin());
  std::copy(bytes.begin() + 10, bytes.end(), k.key.begin());
  return k;
}

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  std::string out;
  // An id of the bytes 01 02 03 04 05 06 07 08 gives "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

base::Result<MinisignSignature> MinisignSignature::parse(std::string_view signature_file) {
  const auto lines = lines_of(signature_file);
  // Exactly four lines, as the indexes up to lines[3] need. The text of the untrusted comment is
  // not kept, since neither signature covers it.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return base::fail(base::ErrorKind::Crypto, "the signature is not a minisign signature file");
  }
  const auto sig = TRY(decode(lines[1], 74, "the signature"));
  MinisignSignature out;
  // Only the case of the second letter tells the forms apart. Any other pair is refused instead of
  // being taken for the legacy form.
  out.prehashed = sig[0] == 'E' && sig[1] == 'D';
  if (!out.prehashed && !(sig[0] == 'E' && sig[1] == 'd')) {
    return base::fail(base::ErrorKind::Crypto, "the signature uses an unknown algorithm");
  }
  std::copy(sig.begin() + 2, sig.begin() + 10, out.key_id.begin());
  std::copy(sig.begin() + 10, sig.end(), out.signature.begin());
  // Not trimmed: the global signature covers these exact bytes, so a changed space would make it
  // fail.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const auto global = TRY(decode(lines[3], 64, "the trusted comment signature"));
  std::copy(global.begin(), global.end(), out.global.begin());
  return out;
}

// Defined here so that the header needs nothing of OpenSSL. `ok` holds from a successful start
// until the first failure or until finish.
struct Blake2b512::Ctx {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  bool ok = false;
};

// A constructor cannot return a Result, so a failed start is remembered in `ok` and reported by
// finish.
Blake2b512::Blake2b512() : ctx_(std::make_unique<Ctx>()) {
  ctx_->ok = ctx_->md && EVP_DigestInit_ex(ctx_->md.get(), EVP_blake2b512(), nullptr) == 1;
}
// These are defaulted here because unique_ptr needs the complete Ctx to destroy it. A moved-from
// object has no Ctx and may only be destroyed or assigned to.
Blake2b512::~Blake2b512() = default;
Blake2b512::Blake2b512(Blake2b512&&) noexcept = default;
Blake2b512& Blake2b512::operator=(Blake2b512&&) noexcept = default;

void Blake2b512::update(std::span<const uint8_t> bytes) {
  // After one failed update the later ones do nothing, so finish cannot give the digest of a part
  // of the bytes.
  if (ctx_->ok && !bytes.empty()) ctx_->ok = EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size()) == 1;
}

base::Result<std::array<uint8_t, 64>> Blake2b512::finish() {
  std::array<uint8_t, 64> out{};
  unsigned int len = 0;
  if (!ctx_->ok || EVP_DigestFinal_ex(ctx_->md.get(), out.data(), &len) != 1 || len != out.size()) {
    ctx_->ok = false;
    return base::fail(base::ErrorKind::Crypto, "cannot hash the package (BLAKE2b-512)");
  }
  // A finalised context takes no more data; a second finish reports an error.
  ctx_->ok = false;
  return out;
}

base::Result<std::string> verify_trusted_comment(const MinisignSignature& sig, const MinisignKey& key) {
  // Equal ids prove nothing by themselves. The comparison gives a clearer error than a failed
  // verification would.
  if (sig.key_id != key.key_id) {
    return base::fail(base::ErrorKind::Crypto, "signed by key {}, not by {}", key_id_text(sig.key_id),
                      key_id_text(key.key_id));
  }
  // The message is the 64 signature bytes followed by the comment, so a comment moved over from
  // another signature does not verify.
  std::vector<uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key.key, signed_comment, sig.global)) {
    return base::fail(base::ErrorKind::Crypto, "trusted comment signature does not verify");
  }
  return sig.trusted_comment;
}

base::Result<std::string> verify_minisign_digest(const std::array<uint8_t, 64>& digest, const MinisignSignature& sig,
                                                 const MinisignKey& key) {
  // A legacy signature covers the package itself, so checking it against a digest could only end
  // in a misleading mismatch.
  if (!sig.prehashed) {
    return base::fail(base::ErrorKind::Crypto, "a legacy signature cannot be checked against a digest");
  }
  std::string comment = TRY(verify_trusted_comment(sig, key));
  if (!ed25519_verify(key.key, digest, sig.signature)) {
    return base::fail(base::ErrorKind::Crypto, "signature does not verify");
  }
  return comment;
}

base::Result<std::string> verify_minisign(std::span<const uint8_t> bytes, const MinisignSignature& sig,
                                          const MinisignKey& key) {
  // The signature, not the caller, decides the form. Here the message is the 64-byte digest; below
  // it is the bytes as they are.
  if (sig.prehashed) {
    Blake2b512 hash;
    hash.update(bytes);
    return verify_minisign_digest(TRY(hash.finish()), sig, key);
  }
  std::string comment = TRY(verify_trusted_comment(sig, key));
  if (!ed25519_verify(key.key, bytes, sig.signature)) {
    return base::fail(base::ErrorKind::Crypto, "signature does not verify");
  }
  return comment;
}

base::Result<std::string> verify_minisign(std::span<const uint8_t> bytes, std::string_view signature_file,
                                          const MinisignKey& key) {
  return verify_minisign(bytes, TRY(MinisignSignature::parse(signature_file)), key);
}

}  // namespace kelva_lib::modes::gui::updater
