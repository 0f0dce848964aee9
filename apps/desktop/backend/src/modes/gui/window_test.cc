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
      {"kelva-app://localhost/review", false, false, Show},
      {"kelva-app://localhost/home", false, true, Show},
      {"kelva-app://localhost/review", true, true, Refuse},  // no second window of the app
      {"kelva-app://localhost.example/", false, true, Refuse},
      {"https://example.com/article?a=1", true, true, OpenInBrowser},  // target=_blank
      {"http://example.com/", false, true, OpenInBrowser},
      {"HTTPS://example.com/", true, true, OpenInBrowser},
      {"https://example.com/", true, false, Refuse},   // window.open from a script
      {"https://example.com/", false, false, Refuse},  // a redirect or a script's navigation
      {"https:example.com", true, true, Refuse},
      {"javascript:alert(1)", true, true, Refuse},
      {"file:///etc/passwd", true, true, Refuse},
      {"kelva://auth?code=1", true, true, Refuse},
      {"mailto:someone@example.com", false, true, Refuse},
      {"data:text/html,hi", true, true, Refuse},
      {"", true, true, Refuse},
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
      {"a render node", {"card0", "renderD128"}, true},
      {"the second GPU's node alone", {"renderD129"}, true},
      {"a display card without a render node (no GPU to render with)", {"card0"}, false},
      {"names that only start like one", {"renderD", "renderDx", "renderD12a", "xrenderD128"}, false},
      {"an empty directory", {}, false},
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
      {"ascii value as it is", true, R"({"q":"water \"tap\"","n":[1,2]})",
       R"({"ok":true,"value":{"q":"water \"tap\"","n":[1,2]}})"},
      {"error", false, failure("Command x not found"), R"({"ok":false,"error":"Command x not found"})"},
      {"latin-1", true, answer(std::string("caf\xC3\xA9")), R"({"ok":true,"value":"caf\u00e9"})"},
      {"japanese", true, answer(std::vector<std::string>{"\xE6\xB0\xB4", "\xE3\x81\xBF\xE3\x81\x9A"}),
       R"({"ok":true,"value":["\u6c34","\u307f\u305a"]})"},
      {"above U+FFFF: a surrogate pair", true, answer(std::string("\xF0\x9F\x98\x80")),
       R"({"ok":true,"value":"\ud83d\ude00"})"},
      {"not UTF-8: one replacement each", true,
       answer(std::string("a\xE2\x82"
                          "b\xFF")),
       R"({"ok":true,"value":"a\ufffdb\ufffd"})"},
      {"a failure in Japanese", false, failure("\xE6\xB0\xB4\n"), R"({"ok":false,"error":"\u6c34\n"})"},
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
