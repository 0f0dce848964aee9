#include "modes/gui/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "modes/gui/dispatch.h"
#include "test_support.h"

namespace kelva_lib::modes::gui {
namespace {

TEST(NavigationOutcome, ShowsTheAppOpensClickedWebLinksAndRefusesTheRest) {
  using enum NavigationOutcome;
  struct Case {
    const char* uri;
    bool new_window;
    bool clicked;
    NavigationOutcome want;
  } cases[] = {
      {.uri = "kelva-app://localhost/review", .new_window = false, .clicked = false, .want = Show},
      {.uri = "kelva-app://localhost/home", .new_window = false, .clicked = true, .want = Show},
      {.uri = "kelva-app://localhost/review",
       .new_window = true,
       .clicked = true,
       .want = Refuse},  // no second window of the app
      {.uri = "kelva-app://localhost.example/", .new_window = false, .clicked = true, .want = Refuse},
      {.uri = "https://example.com/article?a=1",
       .new_window = true,
       .clicked = true,
       .want = OpenInBrowser},  // target=_blank
      {.uri = "http://example.com/", .new_window = false, .clicked = true, .want = OpenInBrowser},
      {.uri = "HTTPS://example.com/", .new_window = true, .clicked = true, .want = OpenInBrowser},
      {.uri = "https://example.com/",
       .new_window = true,
       .clicked = false,
       .want = Refuse},  // window.open from a script
      {.uri = "https://example.com/",
       .new_window = false,
       .clicked = false,
       .want = Refuse},  // a redirect or a script's navigation
      {.uri = "https:example.com", .new_window = true, .clicked = true, .want = Refuse},
      {.uri = "javascript:alert(1)", .new_window = true, .clicked = true, .want = Refuse},
      {.uri = "file:///etc/passwd", .new_window = true, .clicked = true, .want = Refuse},
      {.uri = "kelva://auth?code=1", .new_window = true, .clicked = true, .want = Refuse},
      {.uri = "mailto:someone@example.com", .new_window = false, .clicked = true, .want = Refuse},
      {.uri = "data:text/html,hi", .new_window = true, .clicked = true, .want = Refuse},
      {.uri = "", .new_window = true, .clicked = true, .want = Refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(navigation_outcome(c.uri, c.new_window, c.clicked), c.want);
  }
}

TEST(GpuRenderNode, OnlyARenderNodeCounts) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool want;
  } cases[] = {
      {.name = "a render node", .files = {"card0", "renderD128"}, .want = true},
      {.name = "the second GPU's node alone", .files = {"renderD129"}, .want = true},
      {.name = "a display card without a render node (no GPU to render with)", .files = {"card0"}, .want = false},
      {.name = "names that only start like one",
       .files = {"renderD", "renderDx", "renderD12a", "xrenderD128"},
       .want = false},
      {.name = "an empty directory", .files = {}, .want = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kelva_lib::test_support::TempDir dir;
    for (const auto& f : c.files) std::ofstream(dir.path() / f) << "";
    EXPECT_EQ(has_gpu_render_node(dir.path()), c.want);
  }
  kelva_lib::test_support::TempDir dir;
  EXPECT_FALSE(has_gpu_render_node(dir.path() / "dri")) << "no such directory";
}

// Answers and failures come to reply_text written as ASCII: every character beyond
// ASCII reaches the page as a \u escape.
TEST(ReplyText, WrapsTheAnswerAndEscapesEveryCharacterBeyondAscii) {
  const auto failure = [](std::string_view text) {
    std::string json;
    Reply("x", [&json](bool ok, std::string j) {
      EXPECT_FALSE(ok);
      json = std::move(j);
    }).fail(text);
    return json;
  };
  struct Case {
    const char* name;
    bool ok;
    std::string json;
    std::string want;
  } cases[] = {
      {.name = "ascii value as it is",
       .ok = true,
       .json = R"({"q":"water \"tap\"","n":[1,2]})",
       .want = R"({"ok":true,"value":{"q":"water \"tap\"","n":[1,2]}})"},
      {.name = "error",
       .ok = false,
       .json = failure("Command x not found"),
       .want = R"({"ok":false,"error":"Command x not found"})"},
      {.name = "latin-1",
       .ok = true,
       .json = answer(std::string("caf\xC3\xA9")),
       .want = R"({"ok":true,"value":"caf\u00e9"})"},
      {.name = "japanese",
       .ok = true,
       .json = answer(std::vector<std::string>{"\xE6\xB0\xB4", "\xE3\x81\xBF\xE3\x81\x9A"}),
       .want = R"({"ok":true,"value":["\u6c34","\u307f\u305a"]})"},
      {.name = "above U+FFFF: a surrogate pair",
       .ok = true,
       .json = answer(std::string("\xF0\x9F\x98\x80")),
       .want = R"({"ok":true,"value":"\ud83d\ude00"})"},
      {.name = "not UTF-8: one replacement each",
       .ok = true,
       .json = answer(std::string("a\xE2\x82"
                                  "b\xFF")),
       .want = R"({"ok":true,"value":"a\ufffdb\ufffd"})"},
      {.name = "a failure in Japanese",
       .ok = false,
       .json = failure("\xE6\xB0\xB4\n"),
       .want = R"({"ok":false,"error":"\u6c34\n"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reply_text(c.ok, c.json), c.want);
  }
}

// A call answered on a worker: WebKit's objects in the pending reply are released on
// the window's thread, also when the window's thread has sent the answer and let go
// of its reference before the worker lets go of the Reply.
TEST(PageReply, ReleasesThePendingReplyOnTheWindowsThread) {
  struct Pending {
    std::thread::id* released_on;
    ~Pending() { *released_on = std::this_thread::get_id(); }
  };
  std::thread::id released_on;
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> job;  // the hop to the window's thread
  bool sent = false;
  auto answer = [&](std::shared_ptr<Pending> p, bool, std::string) {
    std::unique_lock lock(mu);
    job = [p = std::move(p)] {};
    cv.notify_all();
    cv.wait(lock, [&] { return sent; });
  };
  Reply reply("x", page_reply(std::make_shared<Pending>(&released_on), answer));
  std::thread worker([&reply] { reply.ok("null"); });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return job != nullptr; });
  std::exchange(job, nullptr)();  // sent and dropped on this thread
  sent = true;
  cv.notify_all();
  lock.unlock();
  worker.join();
  EXPECT_EQ(released_on, std::this_thread::get_id());
}

// Another thread hands a job over while the window's thread turns no loop (during
// setup, before the main loop): the job waits for the window's thread, as it may call
// GTK or WebKit. (It stays queued in this process's default context.)
TEST(WindowThread, AJobFromAnotherThreadNeverRunsThere) {
  auto ran_on = std::make_shared<std::atomic<std::thread::id>>();
  std::thread::id worker_id;
  std::thread worker([&worker_id, ran_on] {
    worker_id = std::this_thread::get_id();
    run_on_window_thread([ran_on] { ran_on->store(std::this_thread::get_id()); });
  });
  worker.join();
  EXPECT_NE(ran_on->load(), worker_id);
}

}  // namespace
}  // namespace kelva_lib::modes::gui
