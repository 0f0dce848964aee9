/*
 * Runs the endpoint functions against an in-process fake API and checks both directions of the
 * exchange. The fixture starts the fake, points the API base URL at it and obtains a token; the
 * fake's journal then shows what was sent, and its injected faults steer what comes back. One test
 * compares requests with a table, one checks the dictionary URLs, one checks how statuses turn
 * into results, and the last walks a whole session from login to logout. Steps in that last test
 * build on each other, so their order matters.
 */
#include "vantrel/api/endpoints.h"

#include <functional>

#include <gtest/gtest.h>

#include "fakes/fake_api.h"
#include "vantrel/api/errors.h"
#include "vantrel/api/test_hooks.h"

namespace vantrel::api {
namespace {

namespace th = test_hooks;

const char* kCard = "0b4f6f7e-3b7c-4f38-9a8e-6c2d1e0f9a11";
// The same id as kCard in upper case; deleting by it must produce kCard in the request path.
const char* kCardUpper = "0B4F6F7E-3B7C-4F38-9A8E-6C2D1E0F9A11";
const char* kSession = "5d0c1b2a-9e8f-4a7b-8c6d-5e4f3a2b1c0d";

class EndpointsTest : public ::testing::Test {
 protected:
  // The fake has to be running before the config is installed, because its base URL is known only
  // then.
  void SetUp() override {
    api_ = fakes::FakeApi::start().value();
    th::Config c;
    c.api_base_url = api_->base_url();
    th::install(c);
    token_ = api_->issue_token();
  }
  // Pairs with the install in SetUp, so the hook configuration doesn't stay in place after the
  // test.
  void TearDown() override { th::reset(); }

  // The one request a call sent.
  fakes::JournalEntry sent(const std::function<void()>& call) {
    // Clearing first keeps requests from earlier calls out of the count.
    api_->clear_journal();
    call();
    auto j = api_->journal();
    EXPECT_EQ(j.size(), 1u);
    // EXPECT is used above because gtest's ASSERT macros can't be used in a function that returns
    // a value. After a miss the empty entry lets the caller's comparisons fail normally instead of
    // indexing an empty journal.
    return j.empty() ? fakes::JournalEntry{} : j[0];
  }

  std::unique_ptr<fakes::FakeApi> api_;
  std::string token_;
};

// Gives a fresh copy with the same fixed ids on each call, so card().id and card().entry_id can be
// used as known constants.
rec::CardParamsCard card() {
  rec::CardParamsCard c;
  c.entry_id = base::Uuid::parse("11111111-2222-4333-8444-555555555555").value();
  c.id = base::Uuid::parse(kCard).value();
  c.status = rec::CardStatus::learning;
  return c;
}

TEST_F(EndpointsTest, EveryRequestAsSent) {
  const std::string bearer = "Bearer " + token_;
  // The half second is deliberate input: it must show up as ".500Z" in JSON bodies and, with the
  // colons escaped as %3A, in feed URLs.
  const auto t = base::Timestamp::from_civil(
                     {.year = 2024, .month = 5, .day = 6, .hour = 7, .minute = 8, .second = 9, .nanos = 500'000'000})
                     .value();
  rec::InstallParamsInstall install;
  install.id = base::Uuid::parse("22222222-3333-4444-8555-666666666666").value();
  install.version = "0.2.9";
  rec::UserSettings settings;
  rec::AccountParams account;
  account.username = "neo";
  rec::ReviewsParamsReviewsItem review;
  // The review's own id borrows the card's entry_id. The two ids differ, so swapping card_id and
  // id would show in the expected body.
  review.card_id = card().id;
  review.id = card().entry_id;
  review.rating = 3;
  review.reviewed_at = t;
  rec::ReviewSessionParams session;
  session.updated_at = t;
  rec::ReviewSessionHeartbeatParams beat{1200, "desktop:abc"};
  rec::CreateFeedbackReportParamsFeedbackReport report;
  report.entry_id = card().entry_id;
  // Comes from the same writer the endpoints use, so the card rows check that its output is sent
  // unchanged, while most other rows spell their JSON out in full.
  const std::string card_body = rec::write_card_params(card());

  // One row per call form. The calls discard their results, since just the recorded request is
  // compared.
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string method, target;
    std::optional<std::string> auth;  // nullopt: no Authorization header
    std::string body;                 // "" : no body
  };
  // The lambdas capture the locals above by reference and run in the loop below, so those locals
  // must stay alive and unchanged until it ends. Rows with a missing token or cursor sit beside
  // the full forms to pin down what is left out: both cursors absent gives a target ending in "?",
  // and a blank and a slash in the cursor arrive as "2024+x%2Fy".
  const std::vector<Case> cases = {
      {.name = "create_session",
       .call = [&] { (void)create_session("code 1", "v"); },
       .method = "POST",
       .target = "/sessions",
       .auth = std::nullopt,
       .body = R"({"code":"code 1","method":"login_code","verifier":"v"})"},
      {.name = "delete_session",
       .call = [&] { (void)delete_session(token_); },
       .method = "DELETE",
       .target = "/sessions",
       .auth = bearer,
       .body = ""},
      {.name = "create_install",
       .call = [&] { (void)create_install(token_, install); },
       .method = "POST",
       .target = "/installs",
       .auth = bearer,
       .body =
           R"({"install":{"id":"22222222-3333-4444-8555-666666666666","os":"linux","platform":"desktop","version":"0.2.9"}})"},
      {.name = "create_install without account",
       .call = [&] { (void)create_install(std::nullopt, install); },
       .method = "POST",
       .target = "/installs",
       .auth = std::nullopt,
       .body =
           R"({"install":{"id":"22222222-3333-4444-8555-666666666666","os":"linux","platform":"desktop","version":"0.2.9"}})"},
      {.name = "fetch_account",
       .call = [&] { (void)fetch_account(token_); },
       .method = "GET",
       .target = "/account",
       .auth = bearer,
       .body = ""},
      {.name = "put_account",
       .call = [&] { (void)put_account(token_, account); },
       .method = "PUT",
       .target = "/account",
       .auth = bearer,
       .body = R"({"username":"neo"})"},
      {.name = "fetch_settings",
       .call = [&] { (void)fetch_settings(token_); },
       .method = "GET",
       .target = "/settings",
       .auth = bearer,
       .body = ""},
      {.name = "put_settings",
       .call = [&] { (void)put_settings(token_, settings); },
       .method = "PUT",
       .target = "/settings",
       .auth = bearer,
       .body = R"({"settings":[]})"},
      {.name = "create_remote_card",
       .call = [&] { (void)create_remote_card(token_, card()); },
       .method = "POST",
       .target = "/cards",
       .auth = bearer,
       .body = card_body},
      {.name = "update_remote_card",
       .call = [&] { (void)update_remote_card(token_, card().id, card()); },
       .method = "PUT",
       .target = std::string("/cards/") + kCard,
       .auth = bearer,
       .body = card_body},
      {.name = "delete_remote_card upper-case id",
       .call = [&] { (void)delete_remote_card(token_, kCardUpper); },
       .method = "DELETE",
       .target = std::string("/cards/") + kCard,
       .auth = bearer,
       .body = ""},
      {.name = "fetch_card_modifications bare",
       .call = [&] { (void)fetch_card_modifications(token_, std::nullopt, std::nullopt); },
       .method = "GET",
       .target = "/cards/modifications?",
       .auth = bearer,
       .body = ""},
      {.name = "fetch_card_modifications",
       .call = [&] { (void)fetch_card_modifications(token_, t, "2024 x/y"); },
       .method = "GET",
       .target = "/cards/modifications?since=2024-05-06T07%3A08%3A09.500Z&after=2024+x%2Fy",
       .auth = bearer,
       .body = ""},
      {.name = "post_reviews",
       .call = [&] { (void)post_reviews(token_, {review}); },
       .method = "POST",
       .target = "/reviews",
       .auth = bearer,
       .body =
           R"({"reviews":[{"card_id":"0b4f6f7e-3b7c-4f38-9a8e-6c2d1e0f9a11","id":"11111111-2222-4333-8444-555555555555","rating":3,"reviewed_at":"2024-05-06T07:08:09.500Z"}]})"},
      {.name = "fetch_open_review_session",
       .call = [&] { (void)fetch_open_review_session(token_); },
       .method = "GET",
       .target = "/reviews/session",
       .auth = bearer,
       .body = ""},
      {.name = "put_review_session",
       .call = [&] { (void)put_review_session(token_, kSession, session); },
       .method = "PUT",
       .target = std::string("/reviews/sessions/") + kSession,
       .auth = bearer,
       .body = R"({"updated_at":"2024-05-06T07:08:09.500Z"})"},
      {.name = "post_review_session_heartbeat",
       .call = [&] { (void)post_review_session_heartbeat(token_, kSession, beat); },
       .method = "POST",
       .target = std::string("/reviews/sessions/") + kSession + "/heartbeat",
       .auth = bearer,
       .body = R"({"active_ms":1200,"holder":"desktop:abc"})"},
      {.name = "fetch_review_session_modifications",
       .call = [&] { (void)fetch_review_session_modifications(token_, std::nullopt, "a"); },
       .method = "GET",
       .target = "/reviews/sessions/modifications?after=a",
       .auth = bearer,
       .body = ""},
      {.name = "fetch_fsrs_parameters",
       .call = [&] { (void)fetch_fsrs_parameters(token_); },
       .method = "GET",
       .target = "/reviews/parameters",
       .auth = bearer,
       .body = ""},
      {.name = "fetch_review_modifications",
       .call = [&] { (void)fetch_review_modifications(token_, t, std::nullopt); },
       .method = "GET",
       .target = "/reviews/modifications?since=2024-05-06T07%3A08%3A09.500Z",
       .auth = bearer,
       .body = ""},
      {.name = "post_events",
       .call = [&] { (void)post_events(token_, base::json::Value::Object{{"d", "AAAA"}}); },
       .method = "POST",
       .target = "/e",
       .auth = bearer,
       .body = R"({"d":"AAAA"})"},
      {.name = "post_events without account",
       .call = [&] { (void)post_events(std::nullopt, base::json::Value::Object{{"d", "AAAA"}}); },
       .method = "POST",
       .target = "/e",
       .auth = std::nullopt,
       .body = R"({"d":"AAAA"})"},
      {.name = "post_feedback_report",
       .call = [&] { (void)post_feedback_report(token_, report); },
       .method = "POST",
       .target = "/feedback",
       .auth = bearer,
       .body = R"({"feedback_report":{"entry_id":"11111111-2222-4333-8444-555555555555","issue":"other"}})"},
  };
  for (const Case& c : cases) {
    // Names the row in failure messages, which would otherwise all point at the same lines.
    SCOPED_TRACE(c.name);
    const fakes::JournalEntry e = sent(c.call);
    EXPECT_EQ(e.method, c.method);
    EXPECT_EQ(e.target, c.target);
    // Both sides are optionals, so a row with nullopt passes only if the header is missing, not if
    // it is empty.
    EXPECT_EQ(e.header("Authorization"), c.auth);
    EXPECT_EQ(e.body, c.body);
    // A request without a body must not announce a content type, which covers the GET and DELETE
    // rows.
    if (c.body.empty()) {
      EXPECT_FALSE(e.header("Content-Type").has_value());
    } else {
      EXPECT_EQ(e.header("Content-Type"), "application/json");
    }
    // Checks presence in both directions: the header must be there for "/e" and must be missing
    // from the other requests.
    EXPECT_EQ(e.header("x-kelva-source").has_value(), c.target == "/e");
    if (c.target == "/e") {
      EXPECT_EQ(e.header("x-kelva-source"), "desktop");
    }
    // This is the Accept value libcurl sends by default, so the endpoints are expected not to set
    // their own.
    EXPECT_EQ(e.header("Accept"), "*/*");
  }
}

// These functions return a URL without sending it, so the strings are compared directly and the
// journal isn't involved.
TEST_F(EndpointsTest, DictionaryUrls) {
  // 1714979289 is 2024-05-06T07:08:09Z. Being a whole second, it is expected without the ".500"
  // seen in the request table.
  const auto t = base::Timestamp::from_unix(1714979289, 0).value();
  EXPECT_EQ(artifact_url(6, false).value(), api_->base_url() + "/dictionary/artifact?schema_version=6");
  EXPECT_EQ(artifact_url(6, true).value(), api_->base_url() + "/dictionary/artifact?schema_version=6&via=api");
  // The absent after cursor sits between since_id and limit, so this also shows that a skipped
  // pair in the middle leaves no empty key or doubled "&".
  EXPECT_EQ(dictionary_feed_url("eng", 6, t, "abc", std::nullopt, 500).value(),
            api_->base_url() +
                "/dictionary/eng/modifications?schema_version=6&since=2024-05-06T07%3A08%3A09Z&since_id=abc&limit=500");
}

TEST_F(EndpointsTest, JudgingForms) {
  // With times set to 1 the fault serves a single request, so each one covers the next matching
  // call and doesn't leak into later steps.
  api_->add_fault({.method = "DELETE",
                   .path = std::string("/cards/") + kCard,
                   .times = 1,
                   .status = 404,
                   .body = R"({"errors":[]})"});
  // The card is reported as not found, and the delete still succeeds because delete_remote_card
  // accepts a 404.
  EXPECT_TRUE(delete_remote_card(token_, kCard).has_value());
  api_->add_fault({.method = "DELETE",
                   .path = std::string("/cards/") + kCard,
                   .times = 1,
                   .status = 409,
                   .body = R"({"errors":[{"code":"conflict"}]})"});
  auto conflict = delete_remote_card(token_, kCard);
  ASSERT_FALSE(conflict.has_value());
  // The message carries the status, its reason phrase and the answer's body, so a change to that
  // wording fails here.
  EXPECT_EQ(conflict.error().message(), R"(request failed with status 409 Conflict {"errors":[{"code":"conflict"}]})");

  api_->add_fault({.method = "DELETE", .path = "/sessions", .times = 1, .status = 500, .body = "oops"});
  // A 500 on logout is still a success, since delete_session ignores the status of the answer.
  EXPECT_TRUE(delete_session(token_).has_value());

  const fakes::HeaderList retry = {{"Retry-After", "7"}};
  api_->add_fault({.path = "/reviews", .times = 1, .status = 429, .body = "{}", .headers = retry});
  // The empty list still goes out as a request; without one the fault would not be met and there
  // would be no error to check.
  auto limited = post_reviews(token_, {});
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().message(), "rate limited, retry after 7s");
  // The same 429 and Retry-After as for post_reviews, but post_events reads just the status, so
  // the message names the status and body instead of the seven-second wait.
  api_->add_fault({.path = "/e", .times = 1, .status = 429, .body = "{}", .headers = retry});
  auto events = post_events(token_, base::json::Value::Object{{"d", ""}});
  ASSERT_FALSE(events.has_value());
  EXPECT_EQ(events.error().message(), "request failed with status 429 Too Many Requests {}");

  // A path id that is no UUID fails before anything is sent.
  api_->clear_journal();
  // Pasted into the path unchecked, this text would give "/cards/../account" and could address
  // another resource.
  auto bad = delete_remote_card(token_, "../account");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), base::ErrorKind::InvalidArgument);
  // A rejected argument must not look like a network failure, so that callers can tell it from
  // being offline.
  EXPECT_FALSE(is_unreachable(bad.error()));
  EXPECT_TRUE(api_->journal().empty());

  // Records decode from the fake's answers.
  auto s = fetch_settings(token_);
  ASSERT_TRUE(s.has_value()) << s.error().chain();
  EXPECT_TRUE(s->settings.empty());
  // The fake refuses a token it did not issue, and the error must be recognisable as a refused
  // token and not just as some failure.
  auto unauthorized = fetch_settings("not-a-token");
  ASSERT_FALSE(unauthorized.has_value());
  EXPECT_TRUE(is_token_refused(unauthorized.error()));
}

}  // namespace
}  // namespace vantrel::api

namespace vantrel::api {
namespace {

// The fake answers with the records' shapes, so calls decode end to end; the feeds
// page with "after" cursors (which hold a blank) until a page has none.
TEST_F(EndpointsTest, FakeServesDecodableRecords) {
  // The code and verifier must be registered first, or the login below has nothing to match. The
  // fixture and its helpers are visible here because a reopened unnamed namespace in the same file
  // is the same namespace.
  api_->add_login_code("code-1", "verifier-1");
  auto session = create_session("code-1", "verifier-1");
  ASSERT_TRUE(session.has_value()) << session.error().chain();
  EXPECT_TRUE(api_->token_valid(session->token));
  EXPECT_EQ(session->user.id.to_string(), api_->default_user().id);
  // From here on the steps use the token from this login, not the fixture's token_, so that
  // logging out at the end can be checked against it.
  const std::string token = session->token;
  EXPECT_FALSE(create_session("code-1", "verifier-1").has_value()) << "a code is used once";

  rec::AccountParams account;
  account.username = "neo";
  auto profile = put_account(token, account);
  ASSERT_TRUE(profile.has_value()) << profile.error().chain();
  EXPECT_EQ(profile->username, "neo");
  ASSERT_TRUE(fetch_account(token).has_value());

  rec::InstallParamsInstall install;
  install.id = base::Uuid::random_v4();
  install.version = "0.2.9";
  ASSERT_TRUE(create_install(std::nullopt, install).has_value());

  // One record per page forces the two cards below onto two pages, which makes the cursor
  // necessary.
  api_->set_page_size(1);
  rec::CardParamsCard a = card();
  rec::CardParamsCard b = card();
  // Both cards share an entry_id, so a new id is what makes b a second card instead of a repeat of
  // a.
  b.id = base::Uuid::random_v4();
  ASSERT_TRUE(create_remote_card(token, a).has_value());
  // Card b was never posted; the fake accepts the PUT for an unknown id and stores it, as its
  // place in the feed below shows.
  auto updated = update_remote_card(token, b.id, b);
  ASSERT_TRUE(updated.has_value()) << updated.error().chain();
  auto page1 = fetch_card_modifications(token, std::nullopt, std::nullopt);
  ASSERT_TRUE(page1.has_value()) << page1.error().chain();
  ASSERT_EQ(page1->entries.size(), 1u);
  ASSERT_TRUE(page1->metadata.after.has_value());
  // The blank matters: it has to be encoded as "+" on the way back, so fetching page two exercises
  // form_urlencode from end to end.
  EXPECT_NE(page1->metadata.after->find(' '), std::string::npos);
  auto page2 = fetch_card_modifications(token, std::nullopt, *page1->metadata.after);
  ASSERT_TRUE(page2.has_value()) << page2.error().chain();
  ASSERT_EQ(page2->entries.size(), 1u);
  // A page without an after cursor is the last one, which is how a reader of the feed knows to
  // stop.
  EXPECT_FALSE(page2->metadata.after.has_value());
  EXPECT_NE(page1->entries[0].record->id, page2->entries[0].record->id);
  ASSERT_TRUE(delete_remote_card(token, b.id.to_string()).has_value());

  rec::ReviewSessionParams params;
  params.holder = "desktop:install";
  params.updated_at = base::Timestamp::now_system();
  // Puts the session in place under kSession; the heartbeat, the open-session fetch and the review
  // below all rely on it.
  ASSERT_TRUE(put_review_session(token, kSession, params).has_value());
  auto beat = post_review_session_heartbeat(token, kSession, {500, "desktop:install"});
  ASSERT_TRUE(beat.has_value()) << beat.error().chain();
  // The session had no time reported before, so a single beat of 500 ms is expected to read back
  // as 500.
  EXPECT_EQ(beat->active_ms, 500);
  auto open = fetch_open_review_session(token);
  ASSERT_TRUE(open.has_value()) << open.error().chain();
  EXPECT_TRUE(open->session.has_value());
  EXPECT_TRUE(open->feeds.cards.has_value());

  rec::ReviewsParamsReviewsItem review;
  review.card_id = a.id;
  review.id = base::Uuid::random_v4();
  review.rating = 3;
  review.reviewed_at = base::Timestamp::now_system();
  // Ties the review to the session made above, which is why the batch answer is expected to return
  // that one session with its holder.
  review.session_id = base::Uuid::parse(kSession).value();
  auto batch = post_reviews(token, {review});
  ASSERT_TRUE(batch.has_value()) << batch.error().chain();
  ASSERT_EQ(batch->sessions.size(), 1u);
  EXPECT_EQ(batch->sessions[0].holder, "desktop:install");
  auto reviews = fetch_review_modifications(token, std::nullopt, std::nullopt);
  ASSERT_TRUE(reviews.has_value()) << reviews.error().chain();
  // The page size is still 1, so these two checks fit because one review and one session exist at
  // this point.
  EXPECT_EQ(reviews->entries.size(), 1u);
  auto sessions = fetch_review_session_modifications(token, std::nullopt, std::nullopt);
  ASSERT_TRUE(sessions.has_value()) << sessions.error().chain();
  EXPECT_EQ(sessions->entries.size(), 1u);
  auto fsrs = fetch_fsrs_parameters(token);
  ASSERT_TRUE(fsrs.has_value()) << fsrs.error().chain();

  // Logging out has to come last, because the calls above need this token. Afterwards the fake no
  // longer accepts it, and a further call must fail as a refused token.
  ASSERT_TRUE(delete_session(token).has_value());
  EXPECT_FALSE(api_->token_valid(token));
  auto refused = fetch_settings(token);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(is_token_refused(refused.error()));
}

}  // namespace
}  // namespace vantrel::api
