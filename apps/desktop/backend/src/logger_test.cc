/*
 * Checks how the log file is prepared, formatted and installed, each on real files in a temporary
 * directory. The preparation tests write a kelva.log, run prepare_log_file over it and compare the
 * bytes left behind. The mode name and the installed sink are process-wide state: LineFormat needs
 * both still unset, and SecondInitFailsAndKeepsTheModeName sets them, so within one process
 * LineFormat has to run first. The last test forks two writers onto one file and accepts whatever
 * mode name is stored by then.
 */
#include "logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "test_support.h"

namespace kelva_lib::logger {
namespace {

using test_support::read_file;
using test_support::split_lines;
using test_support::TempDir;
using test_support::write_file;

TEST(Logger, PrepareCreatesMissingParentsAndKeepsAnEmptyFileEmpty) {
  TempDir tmp;
  const auto dir = tmp.path() / "a" / "b" / "kelva" / "log";
  auto path = prepare_log_file(dir);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, dir / "kelva.log");
  EXPECT_EQ(std::filesystem::file_size(*path), 0u);

  // A directory that cannot be created: a file is in the way.
  write_file(tmp.path() / "blocked", "x");
  // The parent of the requested directory is a plain file here. Whichever of the two directory
  // steps fails, the message names the full log directory that was asked for.
  auto blocked = prepare_log_file(tmp.path() / "blocked" / "log");
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().message(),
              ::testing::StartsWith("cannot create log dir " + (tmp.path() / "blocked" / "log").string() + ": "));
}

TEST(Logger, FormatCheckEmptiesFilesThatDoNotStartLikeALog) {
  struct Case {
    std::string content;
    bool kept;
  };
  // The check reads at most five bytes and wants a hyphen as the fifth. "2024" yields only four,
  // so it is emptied, and "20245-garbage" has its hyphen one place too late.
  const Case cases[] = {
      {"", true},
      {"2", false},
      {"2024", false},
      {"20245-garbage", false},
      {"hello world\n", false},
      {"2024-", true},
      {"2024-05-01T09:30:00.000+02:00 1 gui [INFO] [kelva] x\n", true},
      {"abcd-anything", true},  // only the fifth byte is looked at
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.content));
    TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "log");
    write_file(tmp.path() / "log" / "kelva.log", c.content);
    auto path = prepare_log_file(tmp.path() / "log");
    ASSERT_TRUE(path);
    EXPECT_EQ(read_file(*path), c.kept ? c.content : "");
  }
}

TEST(Logger, TrimCutsFilesOverTenMebibytesToTheirTailFromALineStart) {
  // A valid start, then filler lines; `tail_line_feed` puts one line feed at that offset
  // of the last 5 MiB (npos: none in the tail at all).
  auto make = [](uint64_t size, size_t tail_line_feed) {
    std::string s(size, 'x');
    // Without this start check_format would empty the file before trim ever saw it.
    s.replace(0, 5, "2024-");
    if (tail_line_feed != std::string::npos) {
      // Line feeds at 99, 199 and so on stop short of the tail, so the first one trim can find
      // there is the one placed at `tail_line_feed`.
      for (uint64_t i = 99; i < size - kTrimKeep; i += 100) s[i] = '\n';
      s[size - kTrimKeep + tail_line_feed] = '\n';
      for (uint64_t i = size - kTrimKeep + tail_line_feed + 100; i < size; i += 100) s[i] = '\n';
    }
    return s;
  };
  struct Case {
    const char* name;
    uint64_t size;
    size_t tail_line_feed;
    // Offset within the last 5 MiB of the first byte that survives.
    size_t kept_from_tail;  // npos: the file stays whole
  };
  // The limit itself is not trimmed, one byte more is. A line feed at tail offset 7 is dropped
  // with the bytes before it, so keeping starts at 8. When it is the last tail byte nothing is
  // left and the file ends up empty; with none at all the whole 5 MiB stays, starting in the
  // middle of a line.
  const Case cases[] = {
      {.name = "exactly 10 MiB", .size = kTrimAbove, .tail_line_feed = 7, .kept_from_tail = std::string::npos},
      {.name = "one byte more", .size = kTrimAbove + 1, .tail_line_feed = 7, .kept_from_tail = 8},
      {.name = "line feed first in the tail", .size = kTrimAbove + 1, .tail_line_feed = 0, .kept_from_tail = 1},
      {.name = "line feed last in the tail",
       .size = kTrimAbove + 1,
       .tail_line_feed = kTrimKeep - 1,
       .kept_from_tail = kTrimKeep},
      {.name = "no line feed in the tail",
       .size = kTrimAbove + 1,
       .tail_line_feed = std::string::npos,
       .kept_from_tail = 0},
      {.name = "much larger", .size = 3 * kTrimAbove, .tail_line_feed = 12345, .kept_from_tail = 12346},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "log");
    const std::string content = make(c.size, c.tail_line_feed);
    write_file(tmp.path() / "log" / "kelva.log", content);
    auto path = prepare_log_file(tmp.path() / "log");
    ASSERT_TRUE(path);
    const std::string after = read_file(*path);
    if (c.kept_from_tail == std::string::npos) {
      EXPECT_EQ(after.size(), content.size());
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of filler.
      EXPECT_TRUE(after == content);
    } else {
      // For the line feed at the very end the start equals content.size(), which substr accepts
      // and answers with an empty string.
      const std::string expected = content.substr(content.size() - kTrimKeep + c.kept_from_tail);
      EXPECT_EQ(after.size(), expected.size());
      EXPECT_TRUE(after == expected);
    }
  }
}

TEST(Logger, LineFormat) {
  ASSERT_FALSE(base::log::installed());
  std::string line;
  // The 123'456'789 nanoseconds must come out as .123, cut to milliseconds.
  format_log_line(line, *base::Timestamp::from_unix(1714555800, 123'456'789), base::log::Level::Warn, "pellum::sync",
                  "events flush: offline");
  // Date, hour and offset are matched by shape only, because the line is in the local time zone of
  // the machine. The literal question mark is the mode name before init_logger has stored one.
  const std::regex form(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.123[+-]\d\d:\d\d (\d+) \? \[WARN\] \[pellum::sync\] )"
                        R"(events flush: offline\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, form)) << line;
  EXPECT_EQ(m[1].str(), std::to_string(::getpid()));
}

TEST(Logger, SecondInitFailsAndKeepsTheModeName) {
  TempDir home;
  const char* old_home = std::getenv("HOME");
  // Copied now because setenv may invalidate the pointer getenv returned.
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("KELVA_LOG");
  EXPECT_EQ(process_mode_name(), "?");
  ASSERT_TRUE(init_logger("gui"));
  // This call leaves the stored name alone, prepares and opens the same file again, and fails only
  // when base::log::install refuses a second sink. The starting line is logged after that point,
  // so the failed call adds nothing to the file.
  auto second = init_logger("sync-once");
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().message(), ::testing::StartsWith("cannot start logger: "));
  EXPECT_EQ(process_mode_name(), "gui");

  base::log::debug("kelva_lib::modes::gui", "request:count_cards");  // below the default "info"
  base::log::error("kelva_lib::modes::gui", "error:grade_card {}", "boom");
  auto lines = split_lines(read_file(home.path() / ".local/share/kelva/log/kelva.log"));
  // The starting line of the first init and the error; the debug line is filtered out.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr(" gui [INFO] [kelva_lib::logger] kelva v0.2.9-linux gui starting"));
  EXPECT_THAT(lines[1], ::testing::HasSubstr(" gui [ERROR] [kelva_lib::modes::gui] error:grade_card boom"));
  // Detaches the sink, so nothing logged later in this process goes to the file under the
  // temporary home.
  base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
  ::setenv("HOME", saved_home.c_str(), 1);
}

// Two processes append thousands of lines of very different lengths at once; every
// line of the file must come out whole.
TEST(Logger, TwoProcessesAppendingNeverBreakALine) {
  TempDir tmp;
  // Prepared once, before the forks. The children only open the file, so no format check or trim
  // can truncate it while the other one is appending.
  auto path = prepare_log_file(tmp.path() / "log");
  ASSERT_TRUE(path);
  constexpr int kLines = 4000;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      auto file = LogFile::open(*path);
      // _exit ends the child without running destructors, so the TempDir it inherited does not
      // delete the directory under the parent and its sibling.
      if (!file) ::_exit(2);
      for (int i = 0; i < kLines; ++i) {
        // Lengths jump between 0 and 8999: i = 0 gives 0, 1 gives 7919, 2 gives 6838. The payload
        // letter tells the children apart, so bytes of one inside a line of the other would show.
        const size_t len = static_cast<size_t>((i * 7919) % 9000);
        std::string line;
        format_log_line(line, base::Timestamp::now_system(), base::log::Level::Info, "pellum::sync",
                        fmt::format("c{} n{} len{} {}", c, i, len, std::string(len, static_cast<char>('a' + c))));
        file->write_line(line);
      }
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    // Both children must have ended before the file is read, or the line count would be short.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::regex head(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d \d+ \S+ \[INFO\] \[pellum::sync\] )"
                        R"(c([01]) n(\d+) len(\d+) $)");
  std::vector<int> next(2, 0);
  size_t lines = 0;
  for (const auto& line : split_lines(read_file(*path))) {
    // The head up to the payload, then the payload of a's or b's.
    const size_t payload_at = line.find(' ', line.find(" len") + 1) + 1;
    ASSERT_NE(payload_at, 0u) << line.substr(0, 200);
    const std::string head_text = line.substr(0, payload_at);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(head_text, m, head)) << head_text;
    const int c = std::stoi(m[1].str());
    EXPECT_EQ(std::stoi(m[2].str()), next[c]++);  // each process's lines in order
    // The length comes from the line's own head, so a cut or mixed payload fails here.
    EXPECT_EQ(line.substr(payload_at), std::string(std::stoul(m[3].str()), static_cast<char>('a' + c)));
    ++lines;
  }
  EXPECT_EQ(lines, 2u * kLines);
}

}  // namespace
}  // namespace kelva_lib::logger
