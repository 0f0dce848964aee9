/*
 * Checks the embedded UI table, path lookup, decompression and the one-time handover of prepared
 * bytes against the assets of the actual build. Tests that need those assets are skipped when the
 * build left the UI out. The preparation state belongs to the whole process, so just one test here
 * starts it.
 */
#include "modes/gui/assets.h"

#include <gtest/gtest.h>

#include <string>

namespace kelva_lib::modes::gui {
namespace {

TEST(UiAssets, IndexDecompressesToTheDocument) {
  if (assets().empty()) GTEST_SKIP() << "built without the web UI";
  const Asset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
  auto html = decompress(*index);
  ASSERT_TRUE(html.has_value()) << html.error().chain();
  EXPECT_NE(html->find("<title>kelva</title>"), std::string::npos);
  EXPECT_NE(html->find("id=\"root\""), std::string::npos);
  EXPECT_NE(html->find("Content-Security-Policy"), std::string::npos);
  EXPECT_LT(index->compressed.size(), html->size());
}

TEST(UiAssets, TableHoldsTheFourAssetsAndEachScriptIsLinkedFromIndex) {
  if (assets().empty()) GTEST_SKIP() << "built without the web UI";
  ASSERT_EQ(assets().size(), 4u);
  const std::string html = decompress(*find_asset("/index.html")).value();
  int scripts = 0;
  int styles = 0;
  for (const Asset& a : assets()) {
    SCOPED_TRACE(std::string(a.path));
    auto bytes = decompress(a);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_FALSE(bytes->empty());
    if (a.path.ends_with(".js")) {
      ++scripts;
      EXPECT_EQ(a.mime_type, "text/javascript; charset=utf-8");
      // The entry module is linked from the document; the catalogue chunk is loaded on demand.
      if (a.path.starts_with("/assets/index-")) {
        EXPECT_NE(html.find(std::string(a.path)), std::string::npos);
      }
    } else if (a.path.ends_with(".css")) {
      ++styles;
      EXPECT_EQ(a.mime_type, "text/css; charset=utf-8");
      EXPECT_NE(html.find(std::string(a.path)), std::string::npos);
    }
  }
  // Together with the document these make up the four assets: the entry script, the catalogue
  // script and one stylesheet.
  EXPECT_EQ(scripts, 2);
  EXPECT_EQ(styles, 1);
}

TEST(UiAssets, PreparedBytesAreEachAssetsOwnAndHandedOverOnce) {
  if (assets().empty()) GTEST_SKIP() << "built without the web UI";
  // Must come before the start, which cannot be undone within the process.
  EXPECT_FALSE(take_prepared(assets()[0]).has_value()) << "nothing is prepared before the start";
  start_preparing_assets();
  for (const Asset& a : assets()) {
    SCOPED_TRACE(std::string(a.path));
    // May block until the background thread has reached this asset.
    auto ready = take_prepared(a);
    ASSERT_TRUE(ready.has_value());
    ASSERT_TRUE(ready->has_value());
    EXPECT_EQ(**ready, decompress(a).value());
    EXPECT_FALSE(take_prepared(a).has_value()) << "the bytes were handed over";
  }
  start_preparing_assets();  // once only: nothing is prepared again
  EXPECT_FALSE(take_prepared(assets()[0]).has_value());
  // Equal content is not enough: take_prepared finds the slot by the entry's address, and a copy
  // lies outside the table.
  const Asset copy = assets()[0];  // not an entry of the table
  EXPECT_FALSE(take_prepared(copy).has_value());
}

TEST(UiAssets, RequestPathsFallBackToTheDocument) {
  if (assets().empty()) GTEST_SKIP() << "built without the web UI";
  const Asset* index = find_asset("/index.html");
  const Asset* css = nullptr;
  for (const Asset& a : assets())
    if (a.path.ends_with(".css")) css = &a;
  ASSERT_NE(css, nullptr);
  struct Case {
    std::string path;
    // Compared by address, which works because every lookup returns a pointer into the same table.
    const Asset* want;
  } cases[] = {
      {"/", index},
      {"", index},
      {"/index", index},
      {"/home", index},
      {"/dict/eng?q=run", index},
      {"/wordbook/", index},
      {std::string(css->path), css},
      {std::string(css->path) + "?v=1", css},
      {"/assets/missing.js", index},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resolve_asset(c.path), c.want);
  }
  // Exact lookup is case-sensitive and has no fallback, unlike resolve_asset.
  EXPECT_EQ(find_asset("/INDEX.HTML"), nullptr);
}

TEST(UiAssets, CorruptBytesFailToDecompress) {
  static const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  // Built by hand, since decompress needs just the bytes and the path, not an entry of the table.
  const Asset bad{.path = "/bad.js", .mime_type = "text/javascript", .compressed = junk};
  auto out = decompress(bad);
  ASSERT_FALSE(out.has_value());
  // The path in the message tells which asset is broken.
  EXPECT_EQ(out.error().message(), "embedded asset /bad.js is not valid brotli data");
}

}  // namespace
}  // namespace kelva_lib::modes::gui
