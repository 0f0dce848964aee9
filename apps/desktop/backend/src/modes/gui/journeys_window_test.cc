// A reader's journeys through the real window: the test build's kelva under a private X
// server, driven through WebKitWebDriver against the standalone fake server. The device
// is signed in as the fake's default user and holds a small installed English
// dictionary, so the app opens on its home screen. Screenshots go to
// build/test/artifacts.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modes/gui/window_fixture.h"
#include "pellum/db/operations.h"
#include "pellum/db/pool.h"
#include "pellum/dict/feed_apply.h"
#include "pellum/dict/pairs.h"
#include "pellum/dict/schema.h"
#include "sqlite/setup.h"
#include "test_support.h"

namespace kelva_lib::modes::gui {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char kUser[] = "3f0c8a52-6b1e-4c1f-9a55-1d2e3f4a5b6c";  // the fake's default user
constexpr const char kToken[] = "tok-window";
constexpr const char kEnter[] = "\uE007";
constexpr const char kArrowLeft[] = "\uE012";
constexpr const char kArrowRight[] = "\uE014";

struct Word {
  const char* uuid;
  const char* headword;
  const char* definition;
};
constexpr Word kWords[] = {
    {.uuid = "6a1f0c2e-0000-4000-8000-000000000001",
     .headword = "apple",
     .definition = "the round fruit of a tree of the rose family"},
    {.uuid = "6a1f0c2e-0000-4000-8000-000000000002",
     .headword = "pear",
     .definition = "a sweet fruit, narrow at the stalk"},
    {.uuid = "6a1f0c2e-0000-4000-8000-000000000003",
     .headword = "plum",
     .definition = "an oval fleshy fruit with a flattish stone"},
    {.uuid = "6a1f0c2e-0000-4000-8000-000000000004",
     .headword = "lantern",
     .definition = "a lamp with a transparent case protecting the flame"},
};

vantrel::records::ModifiedDictionaryEntry entry_of(const Word& w, int i) {
  vantrel::records::ModifiedDictionaryEntry e;
  e.id = *base::Uuid::parse(w.uuid);
  e.headword = w.headword;
  e.frequency_rank = 2000 + i;
  e.updated_at = base::Timestamp::now_system();
  vantrel::records::DictionarySense s;
  s.id = base::Uuid::random_v4();
  s.homograph = 1;
  s.pos = "noun";
  s.definition = w.definition;
  e.senses.push_back(s);
  return e;
}

class Journey : public testing::AppWindowTest {
 protected:
  std::string server_seed() const override { return json{{"tokens", {kToken}}}.dump(); }
  void prepare_device() override {
    env_["KELVA_TEST_OPENER_FILE"] = opened_file().string();
    seed_device();
  }
  // The addresses the app handed to the system's browser, one a line.
  std::filesystem::path opened_file() const { return dir_.path() / "opened.txt"; }
  std::string opened() const { return test_support::read_file(opened_file()); }

  pellum::db::PellumPool open_pool() {
    auto pool = pellum::db::open_user_database(data_dir(), 1, pellum::dict::attach_dictionary);
    EXPECT_TRUE(pool) << pool.error().chain();
    return *pool;
  }
  void exec(const pellum::db::PellumPool& pool, const std::string& sql, std::initializer_list<sqlite::Value> values) {
    auto conn = pool.get();
    ASSERT_TRUE(conn) << conn.error().chain();
    auto r = (*conn)->execute(sql, values);
    ASSERT_TRUE(r) << r.error().chain();
  }

  // The device before the first start: signed in, the English dictionary installed and
  // enabled with the words above.
  void seed_device() {
    std::filesystem::create_directories(data_dir());
    auto pool = open_pool();
    ASSERT_TRUE(pellum::db::insert_account(pool, kUser, "reader@example.com", "reader", kToken));
    std::vector<vantrel::records::ModifiedDictionaryEntry> entries;
    for (size_t i = 0; i < std::size(kWords); ++i) entries.push_back(entry_of(kWords[i], static_cast<int>(i)));
    auto applied = pellum::dict::apply_entries_in_runs(pool, "eng", entries);
    ASSERT_TRUE(applied) << applied.error().chain();
    {
      auto conn = pool.get();
      ASSERT_TRUE(conn);
      ASSERT_TRUE(sqlite::set_user_version(**conn, pellum::dict::kDictSchema, pellum::dict::kDictionarySchemaVersion));
    }
    auto enabled = pellum::dict::enable_dictionary_pair(pool, "eng", "eng");
    ASSERT_TRUE(enabled) << enabled.error().chain();
  }

  // Cards of the first `n` words, due an hour ago; their ids.
  std::vector<std::string> seed_due_cards(size_t n) {
    std::vector<std::string> ids;
    auto pool = open_pool();
    const auto due = base::format_db_timestamp(*base::Timestamp::now_system().plus_seconds(-3600));
    for (size_t i = 0; i < n; ++i) {
      ids.push_back(base::Uuid::random_v4().to_string());
      exec(pool,
           "INSERT INTO cards (id, user_id, entry_id, target_lang, next_review_at, inserted_at, updated_at) "
           "VALUES (?1, ?2, ?3, 'eng', ?4, ?4, ?4)",
           {ids.back(), kUser, kWords[i].uuid, due});
    }
    return ids;
  }

  // Polls the fake's state until `done` holds for it (up to 30 s).
  json wait_for_server(const std::function<bool(const json&)>& done) {
    json state;
    for (int i = 0; i < 300; ++i) {
      state = json::parse(server_->state().value_or("{}"));
      if (done(state)) return state;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the fake server never reached the state; last: " << state.dump();
    return state;
  }
  void start_app() {
    ASSERT_NO_FATAL_FAILURE(AppWindowTest::start_app());
    ASSERT_EQ(first_route_, "/home") << log_text();
  }
  std::string text() { return driver_->execute("return document.body.innerText;").get<std::string>(); }
  // Waits until the page shows `needle` somewhere (30 s).
  void wait_text(const std::string& needle) {
    const json v = wait_for("return document.body.innerText.includes(" + json(needle).dump() + ") ? true : null;");
    EXPECT_EQ(v, true) << needle << "\n" << text();
  }
};

// Look a word up from the title bar, save it, find it in the word book, delete it.
TEST_F(Journey, LookUpSaveFindInTheWordBookAndDelete) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_TRUE(driver_->type("//input[@id='titlebar-search']", std::string("lantern") + kEnter));
  EXPECT_EQ(wait_for("return location.pathname + location.search === '/dict/eng?q=lantern' ? true : null;"), true);
  wait_text("a lamp with a transparent case protecting the flame");
  EXPECT_EQ(driver_->execute("return [...document.querySelectorAll('.headword')].map(h => h.innerText);"),
            json({"lantern"}));
  shot("gui-dictionary");

  // Save: the entry turns into a card of the word book, pushed to the server.
  ASSERT_TRUE(driver_->click("//button[@aria-label='Save']"));
  ASSERT_FALSE(
      driver_->find("//button[@aria-label='Remove from wordbook' or normalize-space()='Remove from wordbook']").empty())
      << text();
  const auto counts = invoke("count_cards");
  EXPECT_EQ(counts, json({{"ok", true}, {"value", {{"learning", 1}, {"later", 0}, {"known", 0}}}})) << counts.dump();
  const auto saved = wait_for_server([](const json& s) { return s["cards"].size() == 1; });
  const std::string card_id = saved["cards"][0].value("id", "");
  EXPECT_EQ(saved["cards"][0].value("entry_id", ""), kWords[3].uuid);

  // The word book lists it under Learning.
  ASSERT_TRUE(driver_->click("//nav//a[contains(@href, '/wordbook')]"));
  const std::string row = "//*[@data-status='learning']//*[@data-card='" + card_id + "']";
  ASSERT_FALSE(driver_->find(row).empty()) << text();
  wait_text("lantern");
  shot("gui-wordbook");

  // Delete it through the selection bar and its confirmation.
  ASSERT_TRUE(driver_->click("//input[@aria-label='Select lantern']"));
  wait_text("1 selected");
  ASSERT_TRUE(driver_->click("//*[@role='toolbar']//button[normalize-space()='Delete']"));
  wait_text("Delete 1 card?");
  ASSERT_TRUE(driver_->click("//*[@role='alertdialog']//button[normalize-space()='Delete']"));
  EXPECT_EQ(wait_for("return document.querySelector('[data-card=\"" + card_id + "\"]') ? null : true;"), true);
  EXPECT_EQ(invoke("count_cards")["value"], json({{"learning", 0}, {"later", 0}, {"known", 0}}));
  wait_for_server([&](const json& s) {
    return s["cards"].size() == 1 && s["cards"][0].value("id", "") == card_id && !s["cards"][0]["deleted_at"].is_null();
  });
  EXPECT_THAT(log_text(), HasSubstr("request:delete_cards"));
}

// A review session on three due cards, graded with the keyboard only, to its end.
TEST_F(Journey, ReviewsThreeDueCardsWithTheKeyboard) {
  const std::vector<std::string> card_ids = seed_due_cards(3);
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_TRUE(driver_->click("//nav//a[contains(@href, '/review')]"));
  ASSERT_FALSE(driver_->find("//*[@data-testid='review-picker']").empty()) << text();
  wait_text("3 cards");

  // The picker has taken the focus from the clicked sidebar link: Enter starts the
  // offered session.
  EXPECT_EQ(wait_for("return document.activeElement && document.activeElement.name === 'session-length' &&"
                     " document.activeElement.checked ? true : null;"),
            true);
  ASSERT_TRUE(driver_->press(kEnter));
  ASSERT_FALSE(driver_->find("//button[normalize-space()='Show Answer']").empty())
      << driver_->execute(
             "return [document.hasFocus(), document.activeElement && document.activeElement.outerHTML,"
             " document.querySelector('[data-screen]').dataset.status];")
      << text() << log_text();
  EXPECT_EQ(driver_->execute(
                "return document.querySelector('[data-testid=\"card-count\"]').innerText.replace(/\\s+/g, ' ');"),
            "1 / 3 cards");
  shot("gui-review");

  // Each card: Enter reveals (once the card has been shown a moment), an arrow grades.
  const char* grades[] = {kArrowRight, kArrowLeft, kArrowRight};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(driver_->find("//button[normalize-space()='Show Answer']").empty()) << text();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a fresh card ignores Enter for 250 ms
    ASSERT_TRUE(driver_->press(kEnter));
    ASSERT_FALSE(driver_->find("//button[@aria-label='I knew it']").empty()) << text();
    ASSERT_TRUE(driver_->press(grades[i]));
    if (i < 2) {
      EXPECT_EQ(wait_for("const c = document.querySelector('[data-testid=\"card-count\"]');"
                         "return c && c.innerText.replace(/\\s+/g, ' ') === '" +
                         std::to_string(i + 2) + " / 3 cards' ? true : null;"),
                true);
    }
  }
  wait_text("Review Complete");
  shot("gui-review-complete");

  // The three reviews and the ended session reached the server.
  const auto state = wait_for_server([](const json& s) {
    bool ended = false;
    for (const auto& session : s["review_sessions"]) ended = ended || session.value("ended_by", "") == "drained";
    return s["reviews"].size() == 3 && ended;
  });
  std::vector<std::string> reviewed;
  for (const auto& r : state["reviews"]) reviewed.push_back(r.value("card_id", ""));
  EXPECT_THAT(reviewed, ::testing::UnorderedElementsAreArray(card_ids));
  EXPECT_THAT(log_text(), HasSubstr("request:grade_card"));

  // Enter on the completion panel leaves for home.
  ASSERT_TRUE(driver_->press(kEnter));
  EXPECT_EQ(wait_for("return location.pathname === '/home' ? true : null;"), true);
}

// Every screen a reader meets after the first start, in English and in Japanese at the
// window's default size (736×624), each filled button hovered; home also at the
// minimum (700×500) and at 1600×1000. Screenshots: build/test/artifacts/screens-*.
TEST_F(Journey, EveryScreenInBothLanguagesAtTheDefaultSize) {
  seed_due_cards(3);
  ASSERT_NO_FATAL_FAILURE(start_app());
  const auto cls = [](const std::string& c) {
    return "contains(concat(' ', normalize-space(@class), ' '), ' " + c + " ')";
  };
  for (const std::string lang : {"en", "ja"}) {
    SCOPED_TRACE(lang);
    const std::string at = "screens-" + lang + "-";
    ASSERT_NO_FATAL_FAILURE(choose_language(lang));
    ASSERT_TRUE(driver_->set_viewport(736, 624));

    // Home, at the three sizes, and its Start button hovered.
    ASSERT_TRUE(click_css("nav a[href='/home']"));
    ASSERT_TRUE(
        holds("return document.querySelector('[data-screen=\"home\"] .home-calendar .calendar-day') ? true : null;"));
    screen_shot(at + "home");
    hover_shot("//a[" + cls("button") + " and " + cls("primary") + " and contains(@href, '/review')]",
               at + "hover-home-start");
    for (const auto& [w, h] : {std::pair{700, 500}, std::pair{1600, 1000}}) {
      ASSERT_TRUE(driver_->set_viewport(w, h)) << w;
      screen_shot(at + "home-" + std::to_string(w) + "x" + std::to_string(h));
    }
    ASSERT_TRUE(driver_->set_viewport(736, 624));

    // A search, the entry saved, and the feedback dialog with its Submit hovered.
    ASSERT_TRUE(driver_->clear("//input[@id='titlebar-search']"));
    ASSERT_TRUE(driver_->type("//input[@id='titlebar-search']", std::string("lantern") + kEnter));
    wait_text("a lamp with a transparent case protecting the flame");
    driver_->execute("document.activeElement && document.activeElement.blur(); return null;");
    if (lang == "en") {
      ASSERT_TRUE(click_css(".result-card .save-button"));
    }
    ASSERT_TRUE(holds("return document.querySelector('.result-card .save-button') ? null : true;"));
    screen_shot(at + "dictionary");
    ASSERT_TRUE(click_css(".feedback-link button"));
    ASSERT_TRUE(holds("return document.querySelector('[role=\"dialog\"] .radio-group') ? true : null;"));
    hover_shot("//*[@role='dialog']//button[@type='submit']", at + "hover-feedback-submit");
    ASSERT_TRUE(driver_->press("\uE00C"));  // Escape
    ASSERT_TRUE(holds("return document.querySelector('[role=\"dialog\"]') ? null : true;"));

    // The word book, and the note editor with its Save hovered.
    ASSERT_TRUE(click_css("nav a[href='/wordbook']"));
    ASSERT_TRUE(holds("return document.querySelector('.card-row') ? true : null;"));
    screen_shot(at + "wordbook");
    ASSERT_TRUE(click_css(".card-row .note-button"));
    hover_shot("//form[" + cls("note-editor") + "]//button[@type='submit']", at + "hover-wordbook-note-save");
    ASSERT_TRUE(click_css(".note-editor .note-buttons button[type='button']"));

    // The review picker with its Start hovered.
    ASSERT_TRUE(click_css("nav a[href='/review']"));
    ASSERT_FALSE(driver_->find("//*[@data-testid='review-picker']").empty()) << text();
    hover_shot("//*[@data-testid='review-picker']//button[" + cls("primary-button") + "]", at + "hover-review-start");

    // The account screen and the sign-out dialog.
    ASSERT_TRUE(click_css("nav a[href='/account']"));
    ASSERT_TRUE(holds("return document.body.innerText.includes('reader@example.com') ? true : null;"));
    screen_shot(at + "account");
    ASSERT_TRUE(click_css(".account-screen .link-row.destructive-text"));
    ASSERT_TRUE(holds("return document.querySelector('[role=\"dialog\"]') ? true : null;"));
    screen_shot(at + "sign-out");
    ASSERT_TRUE(driver_->press("\uE00C"));
    ASSERT_TRUE(holds("return document.querySelector('[role=\"dialog\"]') ? null : true;"));
  }

  // A review in Japanese, its card back in both languages, to the completion panel.
  ASSERT_TRUE(click_css("nav a[href='/review']"));
  ASSERT_FALSE(driver_->find("//*[@data-testid='review-picker']").empty()) << text();
  ASSERT_TRUE(driver_->press(kEnter));
  ASSERT_TRUE(holds("return document.querySelector('[data-testid=\"card-count\"]') ? true : null;")) << text();
  screen_shot("screens-ja-review-front");
  // The three due cards and the saved one, which is due at once.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a fresh card ignores Enter for 250 ms
    ASSERT_TRUE(driver_->press(kEnter));
    ASSERT_TRUE(holds("return document.querySelector('.grade-button') ? true : null;")) << text();
    if (i == 0) {
      screen_shot("screens-ja-review-back");
      ASSERT_NO_FATAL_FAILURE(choose_language("en"));
      screen_shot("screens-en-review-back");
      driver_->execute("document.activeElement && document.activeElement.blur(); return null;");
    }
    ASSERT_TRUE(driver_->press(kArrowRight));
    if (i < 3) {
      ASSERT_TRUE(holds("return document.querySelector('.grade-button') ? null : true;"));
    }
  }
  wait_text("Review Complete");
  screen_shot("screens-en-review-complete");
  ASSERT_NO_FATAL_FAILURE(choose_language("ja"));
  screen_shot("screens-ja-review-complete");
}

// Two answers of a session, a restart, and Resume from home: the review screen goes on
// with the same session, as home offered it.
TEST_F(Journey, ResumesTheSessionFromHomeAfterARestart) {
  seed_due_cards(3);
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_TRUE(driver_->click("//nav//a[contains(@href, '/review')]"));
  ASSERT_TRUE(driver_->click("//button[normalize-space()='Start Review']")) << text();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(driver_->click("//button[normalize-space()='Show Answer']")) << text();
    ASSERT_TRUE(driver_->click("//button[@aria-label='I knew it']")) << text();
    EXPECT_EQ(wait_for("const c = document.querySelector('[data-testid=\"card-count\"]');"
                       "return c && c.innerText.replace(/\\s+/g, ' ') === '" +
                       std::to_string(i + 2) + " / 3 cards' ? true : null;"),
              true);
  }
  const json today = driver_->execute(
      "const d = new Date(); const p = (n) => String(n).padStart(2, '0');"
      "return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;");
  const json local = invoke("get_local_review_session", {{"readerLocalDate", today}});
  ASSERT_TRUE(local.value("ok", false)) << local.dump();
  const std::string session_id = local["value"].value("id", "");
  EXPECT_EQ(local["value"].value("answered", -1), 2);
  // Both answers reached the server and are marked synced here, so after the restart
  // the server's own count is what the open session's answer rests on.
  wait_for_server([&](const json& s) {
    int mine = 0;
    for (const auto& r : s["reviews"]) mine += r.value("session_id", "") == session_id ? 1 : 0;
    return mine == 2;
  });
  // The app marks them synced once the server's answers are read: after the server
  // has them, so it is waited for before the app stops.
  {
    auto pool = open_pool();
    auto conn = pool.get();
    ASSERT_TRUE(conn);
    std::string unsynced;
    for (int i = 0; i < 100 && unsynced != "0"; ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      auto st = (*conn)->prepare("SELECT count(*) FROM reviews WHERE synced_at IS NULL");
      ASSERT_TRUE(st) << st.error().chain();
      ASSERT_TRUE(st->step().value_or(false));
      unsynced = st->column_text(0);
    }
    EXPECT_EQ(unsynced, "0");
  }
  driver_->quit();

  ASSERT_NO_FATAL_FAILURE(start_app());
  // Home's loader asks the server; its answer (the server's two answers, none pending
  // here) replaces the local one, and home still offers the session.
  const std::string answered = "response:get_review_session " + session_id + " (2 answered)";
  for (int i = 0; i < 300 && log_text().find(answered) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_THAT(log_text(), HasSubstr(answered));
  wait_text("Resume");
  shot("gui-home-resume");
  ASSERT_TRUE(driver_->click("//a[normalize-space()='Resume']")) << text();
  EXPECT_EQ(wait_for("const c = document.querySelector('[data-testid=\"card-count\"]');"
                     "return c ? c.innerText.replace(/\\s+/g, ' ') : null;"),
            "3 / 3 cards")
      << text();
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-testid=\"review-picker\"]') === null;"), true);
  shot("gui-review-resumed");
  const json server = json::parse(server_->state().value_or("{}"));
  ASSERT_EQ(server["review_sessions"].size(), 1u) << server.dump();
  EXPECT_EQ(server["review_sessions"][0].value("id", ""), session_id);
}

// The link to a card's source page opens in the system's browser; the window itself
// stays on the app, and nothing but a clicked web link reaches the browser.
TEST_F(Journey, OpensACardsSourcePageInTheSystemBrowser) {
  const std::string id = seed_due_cards(1)[0];
  const std::string url = "https://example.com/seasons/apples?from=kelva";
  {
    auto pool = open_pool();
    exec(pool,
         "UPDATE cards SET original_url = ?1, original_page_title = 'Apples in season', "
         "original_sentence = 'I ate an apple today.' WHERE id = ?2",
         {url, id});
  }
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_TRUE(driver_->click("//nav//a[contains(@href, '/review')]"));
  ASSERT_TRUE(driver_->click("//button[normalize-space()='Start Review']")) << text();
  ASSERT_TRUE(driver_->click("//button[normalize-space()='Show Answer']")) << text();
  shot("gui-review-back");

  // Refused: a script's window, a clicked link of another scheme.
  driver_->execute("window.open('https://example.com/from-script'); return null;");
  driver_->execute(
      "const a = document.createElement('a'); a.id = 'file-link'; a.href = 'file:///etc/hostname';"
      "a.target = '_blank'; a.textContent = 'file'; document.querySelector('.context-meta').append(a);"
      "return null;");
  ASSERT_TRUE(driver_->click("//a[@id='file-link']"));
  // Opened: the card's source link, and a web link followed in place.
  ASSERT_TRUE(driver_->click("//a[@data-testid='source-link' and normalize-space()='Apples in season']")) << text();
  driver_->execute(
      "const a = document.createElement('a'); a.id = 'web-link'; a.href = 'http://example.com/in-place';"
      "a.textContent = 'web'; document.querySelector('.context-meta').append(a); return null;");
  ASSERT_TRUE(driver_->click("//a[@id='web-link']"));
  for (int i = 0; i < 300 && opened().find("in-place") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(opened(), url + "\nhttp://example.com/in-place\n");
  EXPECT_EQ(driver_->execute("return location.origin + location.pathname;"), "kelva-app://localhost/review");
  EXPECT_FALSE(driver_->find("//a[@data-testid='source-link']").empty());
}

// A sense without text (here an empty definition) keeps a line of its own, so its
// number does not stack on the next one.
TEST_F(Journey, ASenseWithoutTextKeepsItsLine) {
  {
    auto pool = open_pool();
    auto entry = entry_of(
        {.uuid = "6a1f0c2e-0000-4000-8000-000000000010", .headword = "tally", .definition = "a count kept"}, 9);
    for (const char* definition : {"", "a mark made to record a number"}) {
      auto sense = entry.senses.front();
      sense.id = base::Uuid::random_v4();
      sense.definition = definition;
      entry.senses.push_back(sense);
    }
    const std::vector<vantrel::records::ModifiedDictionaryEntry> entries{entry};
    auto applied = pellum::dict::apply_entries_in_runs(pool, "eng", entries);
    ASSERT_TRUE(applied) << applied.error().chain();
  }
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_TRUE(driver_->type("//input[@id='titlebar-search']", std::string("tally") + kEnter));
  wait_text("a mark made to record a number");
  const json boxes = driver_->execute(
      "return [...document.querySelectorAll('.sense')].map(e => { const r = e.getBoundingClientRect();"
      " return [r.top, r.bottom]; });");
  ASSERT_EQ(boxes.size(), 3u) << boxes.dump();
  for (size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(boxes[i][1].get<double>() - boxes[i][0].get<double>(), 10.0) << boxes.dump();
    if (i > 0) {
      EXPECT_GE(boxes[i][0].get<double>(), boxes[i - 1][1].get<double>()) << boxes.dump();
    }
  }
  shot("gui-dictionary-sense-without-text");
}

}  // namespace
}  // namespace kelva_lib::modes::gui
