/*
 * Seals and opens payloads with ChaCha20-Poly1305, either as whole buffers through OpenSSL's
 * combined AEAD or as a stream built from separate cipher and MAC contexts. Both routes use the
 * same key, unscrambled from build constants on each use unless a caller supplies one. The
 * streaming route buffers input until 28 bytes have come, sets up its contexts from the nonce,
 * then authenticates and deciphers all but the last 16 bytes. Finishing takes the state out of the
 * decryptor, completes the MAC and compares it with the bytes held back.
 */
#include "cipher_utils/payload_cipher.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "aead.h"
#include "base/build_settings.h"
#include "cipher_utils/base64.h"

namespace cipher_utils {
namespace {

constexpr size_t kScrambledTextLen = 44;
constexpr size_t kMaskLen = 14;

// Development values, used when the build sets no payload key. Not a secret: production
// builds pass their own text and mask.
constexpr char kDevTextHex[] =
    "0b79d0a22a3d10ee919a42d718d22a70c2a44a42169981a373f205d20c6accb92c4b2ec994c05efa13eb6201";
constexpr char kDevMaskHex[] = "5a3c96e17b0d42a8c3f1269e4b87";

// sizeof counts the terminating zero, so an empty setting has size 1 and a full text has 2 * 44 +
// 1 = 89.
constexpr bool kBuildHasKey = sizeof(base::build::kPayloadKeyTextHex) > 1;
static_assert(sizeof(base::build::kPayloadKeyTextHex) == 1 ||
                  sizeof(base::build::kPayloadKeyTextHex) == 2 * kScrambledTextLen + 1,
              "KELVA_PAYLOAD_KEY_TEXT_HEX must be empty or 88 hex digits");
static_assert(sizeof(base::build::kPayloadKeyMaskHex) == 1 ||
                  sizeof(base::build::kPayloadKeyMaskHex) == 2 * kMaskLen + 1,
              "KELVA_PAYLOAD_KEY_MASK_HEX must be empty or 28 hex digits");
static_assert(kBuildHasKey == (sizeof(base::build::kPayloadKeyMaskHex) > 1),
              "set both KELVA_PAYLOAD_KEY_TEXT_HEX and KELVA_PAYLOAD_KEY_MASK_HEX, or neither");

// The largest ciphertext the 32-bit block counter allows when data starts at block 1.
constexpr uint64_t kMaxCiphertextLen = (uint64_t{1} << 32) * 64 - 64;

base::Error crypto_error(std::string message) { return base::Error(base::ErrorKind::Crypto, std::move(message)); }

// Returns -1 for a character that is no hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the hex text of a build constant into `out` (exactly out.size() bytes).
bool decode_hex(const char* hex, std::span<uint8_t> out) {
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(hex[2 * i]);
    const int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// Owns the context for one whole-buffer operation. `ctx` is null when allocation fails, so users
// test it before the first EVP call.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }  // resets and cleanses the key schedule
};

void store_le64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// EVP lengths are int; feed large buffers in pieces.
constexpr size_t kEvpStep = size_t{1} << 30;

// A null `out` feeds additional data, which produces no output. A zero length succeeds without
// touching the pointers, so empty spans and empty vectors can be passed directly.
bool cipher_update(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t len) {
  while (len > 0) {
    const int step = static_cast<int>(std::min(len, kEvpStep));
    int outl = 0;
    if (EVP_CipherUpdate(ctx, out, &outl, in, step) != 1) return false;
    if (out) out += step;
    in += step;
    len -= static_cast<size_t>(step);
  }
  return true;
}

// Fetched once on first use and kept for the life of the process; the initialization of a
// function-local static is thread-safe.
EVP_MAC* poly1305_mac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  return mac;
}

}  // namespace

// Moving an array copies it, so the source has to be cleansed to leave a single copy of the key.
PayloadKey::PayloadKey(PayloadKey&& other) noexcept : bytes_(other.bytes_) {
  OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
}
PayloadKey& PayloadKey::operator=(PayloadKey&& other) noexcept {
  // Without this check a self-move would erase the key it is meant to keep.
  if (this != &other) {
    bytes_ = other.bytes_;
    OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}
PayloadKey::~PayloadKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

base::Error key_length_error(size_t length) {
  return base::Error::make(base::ErrorKind::Crypto, "encryption key is {} bytes, not 32", length);
}

namespace detail {

// Undoes the scrambling by XOR with the mask, repeated as needed: with a 14-byte mask, text byte
// 14 uses mask byte 0 again. The result is Base64 text; 44 characters with one "=" decode to 44 /
// 4 * 3 - 1 = 32 bytes.
base::Result<PayloadKey> key_from_scrambled(std::span<const uint8_t> text, std::span<const uint8_t> mask) {
  if (mask.empty()) return std::unexpected(crypto_error("payload key mask is empty"));
  std::vector<uint8_t> plain(text.size());
  for (size_t i = 0; i < text.size(); ++i) plain[i] = text[i] ^ mask[i % mask.size()];
  std::vector<uint8_t> decoded;
  // Room for the whole result up front: a reallocation while decoding would release a buffer with
  // key bytes in it uncleansed.
  decoded.reserve((text.size() + 3) / 4 * 3);
  auto decoded_ok =
      base64_decode_into(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()), decoded);
  // Wiped before the result is examined, so the success and error paths both leave no unscrambled
  // text here.
  OPENSSL_cleanse(plain.data(), plain.size());
  // The decoder's message is kept, but the error kind changes from Parse to Crypto.
  if (!decoded_ok) return std::unexpected(crypto_error(decoded_ok.error().message()));
  if (decoded.size() != kPayloadKeyLen) {
    const size_t n = decoded.size();
    OPENSSL_cleanse(decoded.data(), decoded.size());
    return std::unexpected(key_length_error(n));
  }
  KeyBytes key;
  std::memcpy(key.data(), decoded.data(), key.size());
  OPENSSL_cleanse(decoded.data(), decoded.size());
  PayloadKey out(key);
  OPENSSL_cleanse(key.data(), key.size());
  return out;
}

// For a 100-byte body n is 72: the nonce is bytes 0 to 11, the ciphertext 12 to 83 and the tag 84
// to 99. The size check comes first because n is unsigned and would wrap for a shorter body.
base::Result<std::vector<uint8_t>> open_with_key(const KeyBytes& key, std::span<const uint8_t> aad,
                                                 std::span<const uint8_t> body) {
  if (body.size() < kMinPayloadLen) return std::unexpected(crypto_error("encrypted payload is truncated"));
  const uint8_t* nonce = body.data();
  const size_t n = body.size() - kMinPayloadLen;
  const uint8_t* ciphertext = body.data() + kNonceLen;
  const uint8_t* tag = ciphertext + n;
  CipherCtx c;
  std::vector<uint8_t> out(n);
  int outl = 0;
  // The order matters: additional data goes in before the ciphertext, and the expected tag is set
  // before the final call, which does the comparison.
  bool ok =
      c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce) == 1 &&
      (aad.empty() || cipher_update(c.ctx, nullptr, aad.data(), aad.size())) &&
      cipher_update(c.ctx, out.data(), ciphertext, n) &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagLen), const_cast<uint8_t*>(tag)) == 1 &&
      EVP_DecryptFinal_ex(c.ctx, out.data() + n, &outl) == 1;
  if (!ok) {
    // By now `out` may hold deciphered bytes that failed authentication, so they are wiped rather
    // than returned.
    if (!out.empty()) OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(crypto_error("Error"));
  }
  return out;
}

// The nonce must not repeat under one key: a repeat would reuse both the keystream and the
// one-time authenticator key.
base::Result<std::vector<uint8_t>> seal_with_key(const KeyBytes& key, std::span<const uint8_t> aad,
                                                 std::span<const uint8_t, kNonceLen> nonce,
                                                 std::span<const uint8_t> plaintext) {
  std::vector<uint8_t> out(kNonceLen + plaintext.size() + kTagLen);
  std::memcpy(out.data(), nonce.data(), kNonceLen);
  CipherCtx c;
  int outl = 0;
  // The tag exists only after the final call, so it is fetched last, into the 16 bytes reserved
  // behind the ciphertext.
  bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) == 1 &&
            (aad.empty() || cipher_update(c.ctx, nullptr, aad.data(), aad.size())) &&
            cipher_update(c.ctx, out.data() + kNonceLen, plaintext.data(), plaintext.size()) &&
            EVP_EncryptFinal_ex(c.ctx, out.data() + kNonceLen + plaintext.size(), &outl) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagLen),
                                out.data() + kNonceLen + plaintext.size()) == 1;
  if (!ok) return std::unexpected(crypto_error("Error"));
  return out;
}

}  // namespace detail

base::Result<PayloadKey> payload_key() {
  std::array<uint8_t, kScrambledTextLen> text;
  std::array<uint8_t, kMaskLen> mask;
  const char* text_hex = kBuildHasKey ? base::build::kPayloadKeyTextHex : kDevTextHex;
  const char* mask_hex = kBuildHasKey ? base::build::kPayloadKeyMaskHex : kDevMaskHex;
  if (!decode_hex(text_hex, text) || !decode_hex(mask_hex, mask)) {
    // Text and mask together yield the key, so both are wiped on this path as well as after the
    // key is built.
    OPENSSL_cleanse(text.data(), text.size());
    OPENSSL_cleanse(mask.data(), mask.size());
    return std::unexpected(crypto_error("payload key settings are not hex"));
  }
  auto key = detail::key_from_scrambled(text, mask);
  OPENSSL_cleanse(text.data(), text.size());
  OPENSSL_cleanse(mask.data(), mask.size());
  return key;
}

base::Result<std::vector<uint8_t>> decrypt_payload(std::span<const uint8_t> body) {
  // The key is built before the body's length is looked at, so a key error takes precedence over a
  // truncated body.
  PayloadKey key = TRY(payload_key());
  return detail::open_with_key(key.bytes(), {}, body);
}

base::Result<std::vector<uint8_t>> encrypt_payload(std::span<const uint8_t> plaintext) {
  PayloadKey key = TRY(payload_key());
  std::array<uint8_t, kNonceLen> nonce;
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return std::unexpected(crypto_error("the system's random source failed"));
  }
  return detail::seal_with_key(key.bytes(), {}, nonce, plaintext);
}

// ---------------------------------------------------------------------------------------
// Streaming open: ChaCha20 and Poly1305 as separate primitives, so the keystream and the
// authenticator carry over from one chunk to the next.

struct ArtifactDecryptor::State {
  bool started = false;
  // Set by with_key; start() then uses fixed_key instead of building the payload key.
  bool has_fixed_key = false;
  KeyBytes fixed_key{};
  // Fed to the MAC ahead of the ciphertext; its length is needed again for the closing length
  // block.
  std::vector<uint8_t> aad;
  EVP_CIPHER_CTX* cipher = nullptr;
  EVP_MAC_CTX* mac = nullptr;
  // Counts only bytes that were processed successfully. It feeds the size limit, the final MAC
  // padding and the length block.
  uint64_t ciphertext_len = 0;
  // Before the start: everything received (fewer than 28 bytes). After it: the last
  // 16 bytes received, which may be the tag.
  std::array<uint8_t, kMinPayloadLen> held{};
  size_t held_len = 0;
  // Scratch space for plaintext, reused between chunks. It grows to the largest piece seen and is
  // cleansed after each sink call.
  std::vector<uint8_t> out;

  ~State() { wipe(); }

  // Can run twice, as it does when finishing is followed by destruction: the contexts are set to
  // null after being freed, and freeing null does nothing.
  void wipe() {
    EVP_CIPHER_CTX_free(cipher);
    cipher = nullptr;
    EVP_MAC_CTX_free(mac);
    mac = nullptr;
    OPENSSL_cleanse(fixed_key.data(), fixed_key.size());
    OPENSSL_cleanse(held.data(), held.size());
    if (!out.empty()) OPENSSL_cleanse(out.data(), out.size());
    out.clear();
    out.shrink_to_fit();
  }

  // Sets up both contexts from the 12 bytes at `nonce`. The MAC key is the first 32 bytes of
  // keystream block 0, as RFC 8439 defines it, so the cipher runs once at counter 0 before it is
  // positioned for the data.
  base::Result<void> start(const uint8_t* nonce) {
    // Declared at this scope because `key` may point into it; it has to live until the second
    // cipher init, and its destructor then wipes the key.
    std::optional<PayloadKey> built;
    const uint8_t* key = fixed_key.data();
    if (!has_fixed_key) {
      built.emplace(TRY(payload_key()));
      key = built->bytes().data();
    }
    std::array<uint8_t, 16> iv{};  // 32-bit little-endian block counter, then the nonce
    std::memcpy(iv.data() + 4, nonce, kNonceLen);
    std::array<uint8_t, 32> poly_key{};
    cipher = EVP_CIPHER_CTX_new();
    mac = EVP_MAC_CTX_new(poly1305_mac());
    // Encrypting 32 zero bytes in place leaves the plain keystream in poly_key.
    bool ok = cipher && mac && EVP_EncryptInit_ex(cipher, EVP_chacha20(), nullptr, key, iv.data()) == 1 &&
              cipher_update(cipher, poly_key.data(), poly_key.data(), poly_key.size());
    iv[0] = 1;  // data starts at block 1; the rest of block 0 is unused
    // A null cipher argument keeps ChaCha20 selected while the new counter takes effect. Without
    // this second init the data would continue from the middle of block 0.
    ok = ok && EVP_EncryptInit_ex(cipher, nullptr, nullptr, key, iv.data()) == 1 &&
         EVP_MAC_init(mac, poly_key.data(), poly_key.size(), nullptr) == 1;
    OPENSSL_cleanse(poly_key.data(), poly_key.size());
    OPENSSL_cleanse(iv.data(), iv.size());
    if (ok && !aad.empty()) ok = mac_with_padding(aad.data(), aad.size());
    if (!ok) return std::unexpected(crypto_error("the cipher could not be set up"));
    started = true;
    return {};
  }

  // Pads with zeros to a 16-byte boundary: 20 bytes get 12 more, while 32 get none because of the
  // outer modulo. It suits data that is complete in one call; the ciphertext comes in pieces and
  // is padded once, when finishing.
  bool mac_with_padding(const uint8_t* data, size_t len) {
    static const uint8_t zeros[16] = {};
    const size_t pad = (16 - len % 16) % 16;
    return EVP_MAC_update(mac, data, len) == 1 && (pad == 0 || EVP_MAC_update(mac, zeros, pad) == 1);
  }
};

ArtifactDecryptor::ArtifactDecryptor() : state_(std::make_unique<State>()) {}
ArtifactDecryptor::ArtifactDecryptor(ArtifactDecryptor&&) noexcept = default;
ArtifactDecryptor& ArtifactDecryptor::operator=(ArtifactDecryptor&&) noexcept = default;
ArtifactDecryptor::~ArtifactDecryptor() = default;
// A decryptor that was moved from or finished has no state, which reads as not started with length
// 0.
bool ArtifactDecryptor::started() const { return state_ && state_->started; }
uint64_t ArtifactDecryptor::ciphertext_len() const { return state_ ? state_->ciphertext_len : 0; }

// Copies the key and the additional data, so the caller's buffers need not outlive the call.
ArtifactDecryptor DecryptorAccess::with_key(const KeyBytes& key, std::span<const uint8_t> aad) {
  ArtifactDecryptor d;
  d.state_->has_fixed_key = true;
  d.state_->fixed_key = key;
  d.state_->aad.assign(aad.begin(), aad.end());
  return d;
}

ArtifactDecryptor::State* DecryptorAccess::state(ArtifactDecryptor& d) { return d.state_.get(); }
std::unique_ptr<ArtifactDecryptor::State> DecryptorAccess::take(ArtifactDecryptor& d) { return std::move(d.state_); }

// Take 33 bytes in chunks of 20 and 13. The first is only held. With the second, 12 held bytes
// become the nonce, leaving 8 in `front` and 13 in `rest`; of these 21, 5 are deciphered, and the
// last 3 of `front` plus all of `rest` are held as the possible tag.
base::Result<void> decrypt_artifact_chunk(ArtifactDecryptor& decryptor, std::span<const uint8_t> chunk,
                                          const PlaintextSink& sink) {
  ArtifactDecryptor::State* s = DecryptorAccess::state(decryptor);
  if (!s) return std::unexpected(crypto_error("the decryptor was already finished"));
  // The bytes of this call are the held bytes followed by the chunk.
  std::array<uint8_t, kMinPayloadLen> front_buf;
  size_t front_len = s->held_len;
  std::memcpy(front_buf.data(), s->held.data(), front_len);
  std::span<const uint8_t> front(front_buf.data(), front_len);
  std::span<const uint8_t> rest = chunk;

  if (!s->started) {
    // The sum is below 28, so the appended bytes fit in `held`.
    if (front.size() + rest.size() < kMinPayloadLen) {
      std::memcpy(s->held.data() + s->held_len, rest.data(), rest.size());
      s->held_len += rest.size();
      OPENSSL_cleanse(front_buf.data(), front_buf.size());
      return {};
    }
    std::array<uint8_t, kNonceLen> nonce;
    // The nonce may straddle the boundary: with 5 bytes held, the other 7 come from the chunk. At
    // least 28 bytes are present, so at least 16 remain afterwards.
    const size_t from_front = std::min(front.size(), kNonceLen);
    std::memcpy(nonce.data(), front.data(), from_front);
    std::memcpy(nonce.data() + from_front, rest.data(), kNonceLen - from_front);
    front = front.subspan(from_front);
    rest = rest.subspan(kNonceLen - from_front);
    auto started = s->start(nonce.data());
    if (!started) {
      OPENSSL_cleanse(front_buf.data(), front_buf.size());
      return started;
    }
  }

  const size_t total = front.size() + rest.size();
  // Everything here could still be the tag, so it is all held and the sink is not called. A
  // payload with empty plaintext stays in this state until it is finished.
  if (total <= kTagLen) {
    std::array<uint8_t, kTagLen> keep;
    std::memcpy(keep.data(), front.data(), front.size());
    std::memcpy(keep.data() + front.size(), rest.data(), rest.size());
    std::memcpy(s->held.data(), keep.data(), total);
    s->held_len = total;
    OPENSSL_cleanse(front_buf.data(), front_buf.size());
    return {};
  }
  const size_t m = total - kTagLen;
  // Checked before any byte is processed, so the block counter cannot wrap and repeat keystream.
  if (s->ciphertext_len + m > kMaxCiphertextLen) {
    OPENSSL_cleanse(front_buf.data(), front_buf.size());
    return std::unexpected(crypto_error("encrypted payload is longer than the cipher's block counter allows"));
  }
  const size_t m_front = std::min(m, front.size());
  const size_t m_rest = m - m_front;
  if (s->out.size() < m) s->out.resize(m);
  uint8_t* out = s->out.data();
  // The MAC covers the ciphertext, so it reads the input as received. The context was initialized
  // for encryption, which also deciphers, because ChaCha20 XORs the same keystream either way.
  bool ok = EVP_MAC_update(s->mac, front.data(), m_front) == 1 && EVP_MAC_update(s->mac, rest.data(), m_rest) == 1 &&
            cipher_update(s->cipher, out, front.data(), m_front) &&
            cipher_update(s->cipher, out + m_front, rest.data(), m_rest);
  // Keep the last 16 bytes of front + rest.
  std::array<uint8_t, kTagLen> keep;
  // With a chunk of 16 bytes or more the tail lies wholly inside it; a shorter chunk is completed
  // from the end of `front`.
  if (rest.size() >= kTagLen) {
    std::memcpy(keep.data(), rest.data() + rest.size() - kTagLen, kTagLen);
  } else {
    const size_t from_front = kTagLen - rest.size();
    std::memcpy(keep.data(), front.data() + front.size() - from_front, from_front);
    std::memcpy(keep.data() + from_front, rest.data(), rest.size());
  }
  std::memcpy(s->held.data(), keep.data(), kTagLen);
  s->held_len = kTagLen;
  OPENSSL_cleanse(front_buf.data(), front_buf.size());
  if (!ok) return std::unexpected(crypto_error("the cipher failed"));
  s->ciphertext_len += m;
  // The sink's view is valid only during the call, since the buffer is wiped right after. If the
  // sink fails, these bytes still count as consumed: feeding the same chunk again would change the
  // MAC.
  auto sunk = sink(std::span<const uint8_t>(out, m));
  OPENSSL_cleanse(out, m);
  return sunk;
}

// NOLINTNEXTLINE(cppcoreguidelines-rvalue-reference-param-not-moved): its state is taken out, which ends it
base::Result<void> finish_artifact_tag(ArtifactDecryptor&& decryptor) {
  // Taking the state ends the decryptor whatever the outcome, so a second call gets the error
  // below.
  std::unique_ptr<ArtifactDecryptor::State> s = DecryptorAccess::take(decryptor);
  if (!s) return std::unexpected(crypto_error("the decryptor was already finished"));
  if (!s->started) return std::unexpected(crypto_error("encrypted payload is truncated"));
  // The MAC's last block holds the two lengths as 64-bit little-endian numbers, additional data
  // first, and follows the ciphertext's zero padding.
  std::array<uint8_t, 16> lengths;
  store_le64(lengths.data(), s->aad.size());
  store_le64(lengths.data() + 8, s->ciphertext_len);
  static const uint8_t zeros[16] = {};
  const size_t pad = (16 - s->ciphertext_len % 16) % 16;
  std::array<uint8_t, kTagLen> tag{};
  size_t tag_len = 0;
  bool ok = (pad == 0 || EVP_MAC_update(s->mac, zeros, pad) == 1) &&
            EVP_MAC_update(s->mac, lengths.data(), lengths.size()) == 1 &&
            EVP_MAC_final(s->mac, tag.data(), &tag_len, tag.size()) == 1 && tag_len == kTagLen;
  // CRYPTO_memcmp takes the same time wherever the tags differ, so timing does not reveal how many
  // bytes matched.
  const bool equal = ok && s->held_len == kTagLen && CRYPTO_memcmp(tag.data(), s->held.data(), kTagLen) == 0;
  OPENSSL_cleanse(tag.data(), tag.size());
  // Must come after the comparison, because it also erases the held tag.
  s->wipe();
  if (!equal) return std::unexpected(crypto_error("encrypted payload failed authentication"));
  return {};
}

}  // namespace cipher_utils
