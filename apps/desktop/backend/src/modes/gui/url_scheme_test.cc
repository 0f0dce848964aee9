/*
 * Checks the two text functions against tables of input and expected output, then runs the whole
 * registration in a temporary directory and compares both files byte for byte. The last part makes
 * directory creation fail and checks the start of the error message.
 */
#include "modes/gui/url_scheme.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kelva_lib::modes::gui {
namespace {

TEST(UrlScheme, ExecArgumentsAreQuotedAsDesktopEntriesNeed) {
  // In the third case each quote, dollar sign and backtick gains two backslashes, and the single
  // backslash becomes four; "%" is doubled without causing quotes, and an empty argument still
  // needs a pair of them.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/kelva/kelva", "/opt/kelva/kelva"},
      {"/home/a b/kelva", R"("/home/a b/kelva")"},
      {R"(/x/"q"/$HOME/`c`/\b)", R"("/x/\\"q\\"/\\$HOME/\\`c\\`/\\\\b")"},
      {"/x/100%/kelva", "/x/100%%/kelva"},
      {"", R"("")"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(desktop_exec_arg(in), out);
  }
}

TEST(UrlScheme, TheDefaultHandlerIsSetAndOtherLinesKept) {
  const std::string key = "x-scheme-handler/kelva";
  const std::string v = "com.quenbrook.kelva.desktop";
  // The cases are an empty file, a group lacking the key, an old value replaced in its place, the
  // same key in another group left alone, and a group closed by a following header, where the
  // entry must land before "[Other]".
  const std::pair<std::string, std::string> cases[] = {
      {"", "[Default Applications]\nx-scheme-handler/kelva=com.quenbrook.kelva.desktop\n"},
      {"[Default Applications]\ntext/html=firefox.desktop\n",
       "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/kelva=com.quenbrook.kelva.desktop\n"},
      {"[Default Applications]\nx-scheme-handler/kelva=old.desktop\ntext/html=f.desktop\n",
       "[Default Applications]\nx-scheme-handler/kelva=com.quenbrook.kelva.desktop\ntext/html=f.desktop\n"},
      {"[Added Associations]\nx-scheme-handler/kelva=old.desktop;\n",
       "[Added Associations]\nx-scheme-handler/kelva=old.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/kelva=com.quenbrook.kelva.desktop\n"},
      {"[Default Applications]\na=b\n[Other]\nc=d\n",
       "[Default Applications]\na=b\nx-scheme-handler/kelva=com.quenbrook.kelva.desktop\n[Other]\nc=d\n"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(set_default_application(in, key, v), out);
    EXPECT_EQ(set_default_application(out, key, v), out);  // a second start writes the same
  }
}

TEST(UrlScheme, RegistrationWritesTheEntryAndTheDefault) {
  test_support::TempDir dir;
  // Neither "data" nor "config" is created here, so registration has to make the parent
  // directories itself.
  SchemeDirs d{dir.path() / "data" / "applications", dir.path() / "config" / "mimeapps.list"};
  test_support::write_file(dir.path() / "keep", "");
  ASSERT_TRUE(register_url_scheme(d, "/opt/my apps/kelva"));
  EXPECT_EQ(test_support::read_file(d.applications / "com.quenbrook.kelva.desktop"),
            "[Desktop Entry]\nType=Application\nName=kelva\nExec=\"/opt/my apps/kelva\" %u\nTerminal=false\n"
            "NoDisplay=true\nMimeType=x-scheme-handler/kelva;\n");
  EXPECT_EQ(test_support::read_file(d.mimeapps),
            "[Default Applications]\nx-scheme-handler/kelva=com.quenbrook.kelva.desktop\n");

  // A directory that cannot be made fails with the file's name.
  test_support::write_file(dir.path() / "blocked", "");
  // "blocked" is a regular file, so no directory can be made under it; the first write fails and
  // d.mimeapps is not reached.
  auto r = register_url_scheme({dir.path() / "blocked" / "applications", d.mimeapps}, "/k");
  ASSERT_FALSE(r);
  // rfind with position 0 can match only at the start, so this is a prefix test; the desktop
  // file's name follows in the message.
  EXPECT_EQ(r.error().message().rfind("write " + (dir.path() / "blocked" / "applications").string(), 0), 0u)
      << r.error().message();
}

}  // namespace
}  // namespace kelva_lib::modes::gui
