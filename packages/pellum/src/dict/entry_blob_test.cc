/*
 * Tests compression of entry JSON against a shared zstd dictionary and the matching decompression.
 * Some tests use the library alone: frame layout, empty input, the size cap and first use from
 * several threads. The `ZstdCli` tests write the dictionary to a temporary directory and exchange
 * files with the `zstd` command line tool, so that both sides are checked against an independent
 * program. Inputs come with and without a declared content size, because the decoder handles these
 * in two different ways and both must give the same results and errors.
 */
#include "pellum/dict/entry_blob.h"

#include <gtest/gtest.h>
#define ZSTD_STATIC_LINKING_ONLY  // frame header inspection
#include <zstd.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace pellum::dict {
namespace {

namespace fs = std::filesystem;

// Iterates over the stream buffer, which keeps whitespace and zero bytes that formatted reading
// would skip or mangle. A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Binary mode keeps compressed bytes unchanged, and the explicit length lets zero bytes through.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Blob to_blob(std::string_view s) { return Blob(s.begin(), s.end()); }
std::string to_string(const Blob& b) { return std::string(b.begin(), b.end()); }

// A temporary directory holding the shared dictionary as a file, for the zstd CLI.
class ZstdCli : public ::testing::Test {
 protected:
  // The process id and test name make the directory unique, so tests running in parallel processes
  // do not overwrite each other's files.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelva_blob_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    auto dict = entry_blob_dictionary();
    write_file(dict_path(), std::string_view(reinterpret_cast<const char*>(dict.data()), dict.size()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dict_path() const { return dir_ / "entries.zdict"; }
  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs a shell command in the directory; returns its exit status.
  int sh(const std::string& cmd) const {
    // The `cd` lets commands use bare file names, and `&&` stops them from running elsewhere if it
    // fails. The redirection applies to the last command of a chain.
    std::string full = "cd '" + dir_.string() + "' && " + cmd + " 2>/dev/null";
    // This is the raw value of std::system, so callers compare it only with zero. For a pipeline
    // it reflects the last command.
    return std::system(full.c_str());
  }

  fs::path dir_;
};

// An array rather than a pointer, so that sizeof(kJson) - 1 is the text length without the final
// zero.
const char kJson[] = R"({"id":"8d1f7d2e-3a40-4c8e-9d0b-2f6f3c1a9b11","lang":"eng","headword":"flavour",)"
                     R"("frequency_rank":null,"inflections":[],"senses":[],"pronunciations":[],)"
                     R"("relations":[],"spellings":[]})";

TEST(EntryBlobDictionary, IsTheSharedDictionaryFormatWithItsId) {
  auto dict = entry_blob_dictionary();
  ASSERT_EQ(dict.size(), 262144u);
  // Reads the ID from the dictionary's own header, so replacing the embedded data without updating
  // the constant fails here.
  EXPECT_EQ(ZSTD_getDictID_fromDict(dict.data(), dict.size()), kEntryBlobDictionaryId);
}

TEST(EntryBlob, EncoderWritesOneFrameWithDictionaryIdAndContentSizeNoChecksum) {
  auto blob = compress_entry_json(kJson);
  ASSERT_TRUE(blob) << blob.error().message();
  EXPECT_EQ(ZSTD_getDictID_fromFrame(blob->data(), blob->size()), kEntryBlobDictionaryId);
  // The declared size is what lets the decoder allocate exactly and finish in one call.
  EXPECT_EQ(ZSTD_getFrameContentSize(blob->data(), blob->size()), sizeof(kJson) - 1);
  // The first frame's length equals the whole blob, so there is one frame and nothing behind it.
  EXPECT_EQ(ZSTD_findFrameCompressedSize(blob->data(), blob->size()), blob->size());
  ZSTD_frameHeader h{};
  // Zero means the header was parsed completely; a positive result would be the number of bytes
  // needed.
  ASSERT_EQ(ZSTD_getFrameHeader(&h, blob->data(), blob->size()), 0u);
  EXPECT_EQ(h.checksumFlag, 0u);
  auto back = decompress_entry_blob(*blob);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, kJson);
}

// Empty input is a success with no content, although it contains no zstd frame.
TEST(EntryBlob, EmptyBlobIsEmptyContent) {
  auto back = decompress_entry_blob({});
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "");
}

// Encoder and decoder must share one limit: if the encoder accepted more, it would produce blobs
// that could not be read back.
TEST(EntryBlob, EncoderRefusesContentPastTheDecodeCapAndAcceptsExactlyTheCap) {
  std::string big(kMaxEntryBlobContent, ' ');
  auto at_cap = compress_entry_json(big);
  ASSERT_TRUE(at_cap) << at_cap.error().message();
  auto back = decompress_entry_blob(*at_cap);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->size(), kMaxEntryBlobContent);

  big.push_back(' ');
  auto over = compress_entry_json(big);
  ASSERT_FALSE(over);
  // InvalidArgument sets a refused input apart from zstd failures, which are reported as Parse.
  EXPECT_EQ(over.error().kind(), base::ErrorKind::InvalidArgument);
}

// Decoding must not depend on how a blob was made: compression level, checksum, dictionary ID and
// declared size may all differ from what our encoder writes. Even a frame made without the
// dictionary decodes while the dictionary is loaded.
TEST_F(ZstdCli, BlobsMadeByTheCommandLineToolDecode) {
  write_file(path("entry.json"), kJson);
  struct Case {
    const char* name;
    const char* cmd;  // makes blob.zst from entry.json
  } cases[] = {
      {"level 1", "zstd -q -1 -D entries.zdict entry.json -o blob.zst"},
      {"level 19", "zstd -q -19 -D entries.zdict entry.json -o blob.zst"},
      {"ultra 22", "zstd -q --ultra -22 -D entries.zdict entry.json -o blob.zst"},
      {"negative level", "zstd -q --fast=5 -D entries.zdict entry.json -o blob.zst"},
      {"no dictionary ID", "zstd -q --no-dictID -D entries.zdict entry.json -o blob.zst"},
      {"checksum", "zstd -q --check -D entries.zdict entry.json -o blob.zst"},
      {"no checksum", "zstd -q --no-check -D entries.zdict entry.json -o blob.zst"},
      {"no content size (stream)", "cat entry.json | zstd -q -D entries.zdict -c > blob.zst"},
      {"without a dictionary", "zstd -q entry.json -o blob.zst"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a command that wrote nothing could leave the previous case's blob to be
    // decoded, and the tool does not overwrite an existing file unasked.
    fs::remove(path("blob.zst"));
    ASSERT_EQ(sh(c.cmd), 0);
    auto back = decompress_entry_blob(to_blob(read_file(path("blob.zst"))));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, kJson);
  }
}

// The JSON is split between two frames, so neither half is valid alone and only the joined content
// matches.
TEST_F(ZstdCli, SeveralFramesAreJoinedAndSkippableFramesIgnored) {
  write_file(path("a.json"), R"({"id":"a",)");
  write_file(path("b.json"), R"("lang":"eng"})");
  ASSERT_EQ(sh("zstd -q -D entries.zdict a.json -o a.zst && zstd -q -D entries.zdict b.json -o b.zst"), 0);
  // A skippable frame: magic 0x184D2A5? little-endian, 4-byte length, payload.
  std::string skippable("\x53\x2A\x4D\x18\x03\x00\x00\x00xyz", 11);
  std::string a = read_file(path("a.zst")), b = read_file(path("b.zst"));
  // Frames `a` and `b` declare 10 and 13 bytes, so the decoder allocates 23 at once. The skippable
  // frame adds nothing to that total, whether it comes first, between or last.
  for (const std::string& blob : {a + b, skippable + a + b, a + skippable + b, a + b + skippable}) {
    auto back = decompress_entry_blob(to_blob(blob));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, R"({"id":"a","lang":"eng"})");
  }
  // The same without declared content sizes goes through the streaming path.
  ASSERT_EQ(
      sh("cat a.json | zstd -q -D entries.zdict -c > as.zst && cat b.json | zstd -q -D entries.zdict -c > bs.zst"), 0);
  std::string as = read_file(path("as.zst")), bs = read_file(path("bs.zst"));
  auto back = decompress_entry_blob(to_blob(as + skippable + bs));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, R"({"id":"a","lang":"eng"})");
}

// The reverse direction: the tool must be able to read what our encoder writes.
TEST_F(ZstdCli, OurBlobsDecodeWithTheCommandLineTool) {
  auto blob = compress_entry_json(kJson);
  ASSERT_TRUE(blob);
  write_file(path("ours.zst"), to_string(*blob));
  ASSERT_EQ(sh("zstd -q -d -D entries.zdict ours.zst -o ours.json"), 0);
  EXPECT_EQ(read_file(path("ours.json")), kJson);
  // And the tool needs the dictionary to do so.
  EXPECT_NE(sh("zstd -q -d ours.zst -o plain.json"), 0);
}

TEST_F(ZstdCli, ABlobOfAnotherDictionaryIsADictionaryMismatch) {
  // The same dictionary content under another ID stands for another dictionary.
  std::string other = read_file(dict_path());
  // Bytes 4 to 7 follow the magic number and hold the dictionary ID in little-endian order, so the
  // ID becomes 1.
  other[4] = 1, other[5] = 0, other[6] = 0, other[7] = 0;
  write_file(path("other.zdict"), other);
  write_file(path("entry.json"), kJson);
  ASSERT_EQ(sh("zstd -q -D other.zdict entry.json -o blob.zst && cat entry.json | zstd -q -D other.zdict -c > s.zst"),
            0);
  // The first blob declares its size and the second does not, so both decoding paths must report
  // the mismatch alike.
  for (const char* name : {"blob.zst", "s.zst"}) {
    SCOPED_TRACE(name);
    auto back = decompress_entry_blob(to_blob(read_file(path(name))));
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().message(), "Dictionary mismatch");
  }
}

TEST_F(ZstdCli, DamagedAndIncompleteBlobsFail) {
  write_file(path("entry.json"), kJson);
  ASSERT_EQ(sh("zstd -q --check -D entries.zdict entry.json -o c.zst && cat entry.json | zstd -q -D entries.zdict -c > "
               "s.zst"),
            0);
  std::string framed = read_file(path("c.zst"));
  std::string streamed = read_file(path("s.zst"));
  std::string checksum_flipped = framed;
  // With --check the frame ends in a four-byte checksum, so this damages the checksum and leaves
  // the compressed data intact.
  checksum_flipped.back() ^= 0x55;

  // Most of the framed cases are too broken for their total size to be found, so they go to the
  // streaming decoder, whose error is the one expected. The checksum case still has a valid size
  // and fails in the one-call path.
  struct Case {
    const char* name;
    std::string blob;
    const char* error;
  } cases[] = {
      {.name = "not zstd", .blob = "{\"id\":1}", .error = "Unknown frame descriptor"},
      {.name = "garbage after the last frame", .blob = framed + "garbage!", .error = "Unknown frame descriptor"},
      {.name = "one byte", .blob = framed.substr(0, 1), .error = "Src size is incorrect"},
      {.name = "four bytes", .blob = framed.substr(0, 4), .error = "Src size is incorrect"},
      {.name = "frame cut inside", .blob = framed.substr(0, framed.size() - 6), .error = "Src size is incorrect"},
      {.name = "streamed frame cut inside",
       .blob = streamed.substr(0, streamed.size() - 3),
       .error = "Src size is incorrect"},
      {.name = "second frame cut inside",
       .blob = framed + framed.substr(0, framed.size() - 5),
       .error = "Src size is incorrect"},
      {.name = "checksum mismatch", .blob = checksum_flipped, .error = "Restored data doesn't match checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto back = decompress_entry_blob(to_blob(c.blob));
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().message(), c.error);
  }
}

// The cap is 16777216 bytes. One byte more must fail: `big.zst` is refused from its declared size
// before any output is allocated, and `bigs.zst` once streaming has produced too much.
TEST_F(ZstdCli, ContentOverTheCapFailsWithAndWithoutADeclaredSize) {
  ASSERT_EQ(sh("head -c 16777217 /dev/zero > big && zstd -q -D entries.zdict big -o big.zst && "
               "cat big | zstd -q -D entries.zdict -c > bigs.zst && "
               "head -c 16777216 /dev/zero | zstd -q -D entries.zdict -c > caps.zst"),
            0);
  for (const char* name : {"big.zst", "bigs.zst"}) {
    SCOPED_TRACE(name);
    auto back = decompress_entry_blob(to_blob(read_file(path(name))));
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().message(), "Destination buffer is too small");
  }
  // Streaming exactly the cap must pass. The decoder's buffer may grow to one byte past the cap,
  // which is how it tells full from too long.
  auto at_cap = decompress_entry_blob(to_blob(read_file(path("caps.zst"))));
  ASSERT_TRUE(at_cap) << at_cap.error().message();
  EXPECT_EQ(at_cap->size(), kMaxEntryBlobContent);
}

// Threads may race to build the shared prepared dictionaries, and each needs its own decompression
// context.
TEST(EntryBlob, ConcurrentFirstUseFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto blob = compress_entry_json(kJson);
      // A failed worker just does not count itself; the total is checked after the joins.
      if (!blob) return;
      auto back = decompress_entry_blob(*blob);
      if (back && *back == kJson) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
}

}  // namespace
}  // namespace pellum::dict
