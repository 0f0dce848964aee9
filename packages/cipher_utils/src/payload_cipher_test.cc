/*
 * Checks the one-call seal and open and the chunked open against each other, against a published
 * ChaCha20-Poly1305 vector and against a Python implementation. The sealed form throughout is a
 * 12-byte nonce, the ciphertext and a 16-byte tag. The chunked path runs through stream_open,
 * which feeds pieces to decrypt_artifact_chunk, gathers what the sink receives and then moves the
 * decryptor into finish_artifact_tag for the verdict. Tests that need a chosen key go through
 * DecryptorAccess or detail; the others use the default key on both sides of a round trip.
 */
#include "cipher_utils/payload_cipher.h"

#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "aead.h"
#include "cipher_utils/base64.h"

namespace cipher_utils {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes from_hex(std::string_view hex) {
  Bytes out;
  // Stops before an unpaired last digit, so "abc" gives the single byte 0xab. A pair that does not
  // start with a hex digit makes std::stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}
std::string to_hex(std::span<const uint8_t> b) {
  std::string out;
  for (uint8_t c : b) out += fmt::format("{:02x}", c);
  return out;
}
Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}
// The same size and seed give the same bytes on every run, so a failing case can be repeated.
Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// The outcome of a streamed open: what reached the sink and the final verdict.
struct Streamed {
  // Filled while the chunks are fed, before the tag is judged, so it can hold bytes even when the
  // verdict is an error.
  Bytes plaintext;
  std::string verdict;  // "" on success, else the error message
};

// Feeds `body` to a decryptor in pieces cut at `cuts` (ascending offsets).
Streamed stream_open(ArtifactDecryptor d, std::span<const uint8_t> body, const std::vector<size_t>& cuts) {
  Streamed s;
  PlaintextSink sink = [&](std::span<const uint8_t> piece) -> base::Result<void> {
    s.plaintext.insert(s.plaintext.end(), piece.begin(), piece.end());
    return {};
  };
  size_t at = 0;
  // Feeds the bytes from the last cut up to `to`. A repeated cut gives an empty chunk; a
  // descending one would wrap the unsigned length, hence the ascending order.
  auto feed = [&](size_t to) {
    auto r = decrypt_artifact_chunk(d, body.subspan(at, to - at), sink);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    at = to;
  };
  for (size_t c : cuts) feed(c);
  // The rest after the last cut, which is the whole body when there are no cuts and an empty chunk
  // when the last cut is the body's end.
  feed(body.size());
  auto done = finish_artifact_tag(std::move(d));
  if (!done) s.verdict = done.error().message();
  return s;
}
// Leaves out 0 and `len` itself: every(5, 28) gives 5, 10, 15, 20, 25, and stream_open adds the
// last 3 bytes. A step of `len` or more gives no cuts, so the body goes in as one piece.
std::vector<size_t> every(size_t step, size_t len) {
  std::vector<size_t> cuts;
  for (size_t c = step; c < len; c += step) cuts.push_back(c);
  return cuts;
}

// The vector's key: the 32 bytes 0x80 to 0x9f in order.
const KeyBytes& rfc_key() {
  static const KeyBytes key = [] {
    KeyBytes k;
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x80 + i);
    return k;
  }();
  return key;
}
const Bytes kRfcNonce = from_hex("070000004041424344454647");
const Bytes kRfcAad = from_hex("50515253c0c1c2c3c4c5c6c7");
const std::string kRfcPlain =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";
const Bytes kRfcCipher = from_hex(
    "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
    "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
    "3ff4def08e4b7a9de576d26586cec64b6116");
const Bytes kRfcTag = from_hex("1ae10b594f09e26a7e902ecbd0600691");

TEST(PayloadCipher, MatchesTheRfc8439AeadVector) {
  const Bytes plain(kRfcPlain.begin(), kRfcPlain.end());
  // 12 + 114 + 16 = 142 bytes, so the step of 500 below feeds it whole, while 12 and 13 end the
  // first piece at the nonce's edge and one byte past it.
  const Bytes body = concat(concat(kRfcNonce, kRfcCipher), kRfcTag);
  auto sealed = detail::seal_with_key(rfc_key(), kRfcAad, std::span<const uint8_t, 12>(kRfcNonce.data(), 12), plain);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(to_hex(*sealed), to_hex(body));
  auto opened = detail::open_with_key(rfc_key(), kRfcAad, body);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, plain);
  // The streaming open, with its own ChaCha20 and Poly1305, agrees for any chunking.
  for (size_t step : {1, 5, 12, 13, 16, 64, 500}) {
    SCOPED_TRACE(step);
    Streamed s = stream_open(DecryptorAccess::with_key(rfc_key(), kRfcAad), body, every(step, body.size()));
    EXPECT_EQ(s.verdict, "");
    EXPECT_EQ(s.plaintext, plain);
  }
}

TEST(PayloadCipher, BuildsTheKeyFromTheScrambledTextAndMask) {
  auto key = payload_key();
  ASSERT_TRUE(key.has_value()) << key.error().message();
  EXPECT_EQ(key->bytes().size(), 32u);

  const Bytes mask = from_hex("0102030405060708090a0b0c0d0e");
  // XOR undoes itself, so key_from_scrambled gets `text` back with the same mask. The 14-byte mask
  // repeats: character 14 meets mask[0] again.
  auto scramble = [&](std::string_view text) {
    Bytes out;
    for (size_t i = 0; i < text.size(); ++i) out.push_back(static_cast<uint8_t>(text[i]) ^ mask[i % 14]);
    return out;
  };
  Bytes key_bytes(32);
  for (size_t i = 0; i < 32; ++i) key_bytes[i] = static_cast<uint8_t>(i * 3);
  const std::string good = base64_encode(key_bytes);
  ASSERT_EQ(good.size(), 44u);
  auto built = detail::key_from_scrambled(scramble(good), mask);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(Bytes(built->bytes().begin(), built->bytes().end()), key_bytes);

  // Each text is 44 characters long, like a good key, so it is the decoding that fails and not the
  // text's length. In the second, 30 bytes make 40 characters and "AA==" adds one more byte,
  // giving 31. In the third, "!" replaces the closing "=" at offset 43.
  const std::pair<std::string, std::string> failures[] = {
      // 44 characters without padding decode to 33 bytes.
      {base64_encode(random_bytes(33, 1)), "encryption key is 33 bytes, not 32"},
      {base64_encode(random_bytes(30, 1)) + "AA==", "encryption key is 31 bytes, not 32"},
      {good.substr(0, 43) + "!", "invalid base64 byte 0x21 at offset 43"},
  };
  for (const auto& [text, message] : failures) {
    SCOPED_TRACE(text);
    auto r = detail::key_from_scrambled(scramble(text), mask);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), message);
  }
  EXPECT_EQ(key_length_error(7).message(), "encryption key is 7 bytes, not 32");
}

TEST(PayloadCipher, WholeBufferSealAndOpen) {
  auto empty = encrypt_payload({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), kMinPayloadLen);
  auto opened_empty = decrypt_payload(*empty);
  ASSERT_TRUE(opened_empty.has_value());
  EXPECT_TRUE(opened_empty->empty());

  const Bytes plain = random_bytes(1000, 7);
  auto a = encrypt_payload(plain);
  auto b = encrypt_payload(plain);
  ASSERT_TRUE(a.has_value() && b.has_value());
  // 12 bytes of nonce and 16 of tag.
  EXPECT_EQ(a->size(), plain.size() + 28);
  EXPECT_NE(*a, *b) << "fresh nonces";
  EXPECT_EQ(*decrypt_payload(*a), plain);
  EXPECT_EQ(*decrypt_payload(*b), plain);

  // One byte below the smallest valid payload, which is a nonce and a tag around an empty
  // plaintext.
  const Bytes short_body(27, 0);
  EXPECT_EQ(decrypt_payload(short_body).error().message(), "encrypted payload is truncated");
  // The first and last nonce byte, the first and a middle ciphertext byte, and the first and last
  // tag byte (1012 and 1027 of 1028). One flipped bit in any of them gives the same message, which
  // does not tell where the change was.
  for (size_t pos : {size_t{0}, size_t{11}, size_t{12}, size_t{500}, a->size() - 16, a->size() - 1}) {
    SCOPED_TRACE(pos);
    Bytes bad = *a;
    bad[pos] ^= 0x01;
    auto r = decrypt_payload(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Error");
  }
}

TEST(PayloadCipher, StreamedOpenGivesTheSameResultForAnyChunking) {
  // Sizes on and beside the 16-byte Poly1305 block and the 64-byte ChaCha20 block, where buffering
  // across chunks is most likely to slip.
  for (size_t n : {0, 1, 15, 16, 17, 63, 64, 65, 200}) {
    SCOPED_TRACE(n);
    const Bytes plain = random_bytes(n, static_cast<uint32_t>(n));
    const Bytes body = *encrypt_payload(plain);
    // Two pieces split at every offset: inside the nonce, the ciphertext and the tag.
    for (size_t cut = 0; cut <= body.size(); ++cut) {
      // A default-constructed decryptor must use the same key as encrypt_payload, or no cut would
      // pass.
      Streamed s = stream_open(ArtifactDecryptor(), body, {cut});
      ASSERT_EQ(s.verdict, "") << "cut at " << cut;
      ASSERT_EQ(s.plaintext, plain) << "cut at " << cut;
    }
    // 12 ends the first piece right after the nonce; 27, 28 and 29 lie around the length of nonce
    // and tag together, where the first plaintext can come out.
    for (size_t step : {1, 2, 3, 7, 12, 16, 27, 28, 29, 64}) {
      Streamed s = stream_open(ArtifactDecryptor(), body, every(step, body.size()));
      ASSERT_EQ(s.verdict, "") << "step " << step;
      ASSERT_EQ(s.plaintext, plain) << "step " << step;
    }
    // Empty chunks change nothing.
    Streamed s = stream_open(ArtifactDecryptor(), body, {0, 0, body.size() / 2, body.size() / 2});
    EXPECT_EQ(s.plaintext, plain);
  }
}

TEST(PayloadCipher, StreamedOpenRejectsChangedAndShortBodies) {
  const Bytes plain = random_bytes(100, 3);
  const Bytes body = *encrypt_payload(plain);
  // Every byte of the 128 is changed in turn, nonce and tag included. The step of 1000 feeds the
  // body in one piece.
  for (size_t pos = 0; pos < body.size(); ++pos) {
    Bytes bad = body;
    bad[pos] ^= 0x80;
    for (size_t step : {1, 13, 1000}) {
      Streamed s = stream_open(ArtifactDecryptor(), bad, every(step, bad.size()));
      ASSERT_EQ(s.verdict, "encrypted payload failed authentication") << pos << "/" << step;
      // All 100 bytes reach the sink although the tag fails: the chunked open hands plaintext out
      // before it is authenticated. A caller must not rely on it until finish_artifact_tag
      // succeeds.
      ASSERT_EQ(s.plaintext.size(), plain.size());
    }
  }
  // Exactly 28 bytes: nothing reaches the sink; accepted only with the empty plaintext's tag.
  const Bytes empty_body = *encrypt_payload({});
  EXPECT_EQ(stream_open(ArtifactDecryptor(), empty_body, every(5, 28)).verdict, "");
  Bytes bad_empty = empty_body;
  // Offset 27 is the last byte of the tag.
  bad_empty[27] ^= 1;
  Streamed s = stream_open(ArtifactDecryptor(), bad_empty, {});
  EXPECT_TRUE(s.plaintext.empty());
  EXPECT_EQ(s.verdict, "encrypted payload failed authentication");

  // The nonce and 8 more bytes. The chunk calls still succeed; only the finish reports that the
  // body is too short.
  s = stream_open(ArtifactDecryptor(), std::span(body).first(20), every(3, 20));
  EXPECT_TRUE(s.plaintext.empty());
  EXPECT_EQ(s.verdict, "encrypted payload is truncated");
  // Cut short after the nonce: the last 16 bytes received are taken as the tag.
  s = stream_open(ArtifactDecryptor(), std::span(body).first(60), every(7, 60));
  EXPECT_EQ(s.plaintext.size(), 60u - 28u);
  EXPECT_EQ(s.verdict, "encrypted payload failed authentication");
}

TEST(PayloadCipher, SinkErrorsPassThroughUnchanged) {
  // 64 bytes of plaintext make sure the first chunk has something to hand to the sink, so its
  // error comes back from that same call.
  const Bytes body = *encrypt_payload(random_bytes(64, 9));
  ArtifactDecryptor d;
  PlaintextSink failing = [](std::span<const uint8_t>) -> base::Result<void> {
    return base::fail(base::ErrorKind::Io, "disk full");
  };
  auto r = decrypt_artifact_chunk(d, body, failing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "disk full");
  EXPECT_EQ(r.error().kind(), base::ErrorKind::Io);
}

// Debian's python3-cryptography is an independent ChaCha20-Poly1305: payloads sealed
// there open here and the other way round.
std::string run_python(const std::string& script) {
  // The script sits between single quotes for the shell, so it must not contain one itself; the
  // scripts below use double quotes only.
  const std::string cmd = "/usr/bin/python3 -c '" + script + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A non-zero status, such as from a missing Python package or an exception in the script, fails
  // the test. Only standard output is captured, so a traceback goes to the test's own error
  // stream.
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // The line end added by print is gone by now; it would spoil the comparison with to_hex.
  return out;
}

TEST(PayloadCipher, InteroperatesWithPythonCryptography) {
  auto key = payload_key();
  ASSERT_TRUE(key.has_value());
  const std::string key_hex = to_hex(key->bytes());
  // The data travels as hex inside a single command argument, 10,000 digits here. Linux limits one
  // argument to 128 KiB, so a much larger plaintext would keep the shell from starting.
  const Bytes plain = random_bytes(5000, 11);

  const std::string prelude =
      "import os, sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305\n"
      "k = ChaCha20Poly1305(bytes.fromhex(\"" +
      key_hex + "\"))\n";
  // Python's encrypt returns the ciphertext with the tag appended, so putting the nonce in front
  // gives the layout decrypt_payload reads. None stands for no associated data.
  const std::string sealed_there = run_python(prelude +
                                              "n = os.urandom(12)\n"
                                              "print((n + k.encrypt(n, bytes.fromhex(\"" +
                                              to_hex(plain) + "\"), None)).hex())\n");
  const Bytes body = from_hex(sealed_there);
  // Stops here if Python printed nothing or too little, before the open reports a less telling
  // error.
  ASSERT_EQ(body.size(), plain.size() + 28);
  auto opened = decrypt_payload(body);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, plain);
  // 5028 bytes in steps of 333 make 15 full pieces and one of 33, so the cuts drift across the
  // cipher's block edges.
  Streamed s = stream_open(ArtifactDecryptor(), body, every(333, body.size()));
  EXPECT_EQ(s.verdict, "");
  EXPECT_EQ(s.plaintext, plain);

  const Bytes sealed_here = *encrypt_payload(plain);
  // The first 12 bytes are the nonce and the rest is ciphertext with its tag. Python's decrypt
  // raises on a wrong tag, which run_python sees as a failed exit status.
  const std::string opened_there = run_python(prelude + "b = bytes.fromhex(\"" + to_hex(sealed_here) +
                                              "\")\n"
                                              "print(k.decrypt(b[:12], b[12:], None).hex())\n");
  EXPECT_EQ(opened_there, to_hex(plain));
}

}  // namespace
}  // namespace cipher_utils
