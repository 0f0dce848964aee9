/*
 * Turns calls on sessions, installs, the account, settings, cards, reviews, events and feedback
 * into HTTP requests, and decodes the answers. A sending function hands a builder lambda to
 * send_api_request, by way of record_call when it wants a typed record or status_call when the
 * status is enough; delete_session alone calls it directly. The modification feeds go through
 * feed_call, which adds the since and after cursors to the URL. The dictionary functions build a
 * URL and send nothing. Errors leave early through TRY, so a malformed id or an unresolvable URL
 * ends a call before its request goes out.
 */
#include "vantrel/api/endpoints.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/json_writer.h"
#include "vantrel/api/responses.h"

namespace vantrel::api {
namespace {

// A path id: parsed as a UUID and written in its lower-case form.
base::Result<std::string> path_id(std::string_view what, std::string_view text) {
  auto id = base::Uuid::parse(text);
  if (!id) {
    return base::fail(base::ErrorKind::InvalidArgument, "{} {:?} is not a UUID: {}", what, text, id.error().message());
  }
  // The parsed value is written back instead of the caller's text, so an upper-case id reaches the
  // URL in lower case and text such as "../account" can't alter the path.
  return id->to_string();
}

// Without a token no bearer is set, which is how create_session and the account-less forms of
// create_install and post_events go out without an Authorization header.
Request with_json(Request r, std::optional<std::string_view> token, std::string body) {
  r.set_json_body(std::move(body));
  if (token) r.set_bearer(*token);
  return r;
}

Request bearer(Request r, std::string_view token) {
  r.set_bearer(token);
  return r;
}

// An absent value stays absent instead of becoming an empty string, because join_api_url drops
// absent pairs but would write an empty one as "after=".
std::optional<std::string> opt_text(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}
// Half a second past 07:08:09 gives "2024-05-06T07:08:09.500Z"; a whole second gives
// "2024-05-06T07:08:09Z" with no fraction.
std::optional<std::string> opt_time(std::optional<base::Timestamp> t) {
  return t ? std::optional<std::string>(base::format_api_timestamp(*t)) : std::nullopt;
}

// The answer is decoded by parse under a body size limit, kRecordBodyLimit unless the caller
// passes another. T may be void when parse stores its result elsewhere, as the card feed does. The
// builders passed here copy their captured body into the request instead of moving it, so running
// one again would give the same request.
template <typename T, typename Parse>
base::Result<T> record_call(const RequestBuilder& build, Parse&& parse, size_t limit = kRecordBodyLimit) {
  Response answer = TRY(send_api_request(build));
  return read_json_response<T>(std::move(answer), std::forward<Parse>(parse), limit);
}

// With accept_404 set, a 404 answer counts as success; delete_remote_card asks for this and
// post_events does not.
base::Result<void> status_call(const RequestBuilder& build, bool accept_404 = false) {
  Response answer = TRY(send_api_request(build));
  return read_status_only(std::move(answer), accept_404);
}

template <typename Page, typename Parse>
base::Result<Page> feed_call(std::string_view reference, std::string_view token, std::optional<base::Timestamp> since,
                             std::optional<std::string_view> after, Parse&& parse) {
  const std::string url = TRY(join_api_url(reference, {{"since", opt_time(since)}, {"after", opt_text(after)}}));
  const std::string tok(token);
  // A page holds many records, so it gets kPageBodyLimit in place of the single-record default.
  return record_call<Page>([&](const Client& c) { return build_get_request(c, url, tok); }, std::forward<Parse>(parse),
                           kPageBodyLimit);
}

}  // namespace

// Encodes byte by byte as for an HTML form: letters, digits and * - . _ pass through, a space
// becomes "+", the rest becomes %XX. So "2024 x/y" gives "2024+x%2Fy", and a two-byte UTF-8
// character gives two escapes.
std::string form_urlencode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative; the cast makes 0xC3 come out as
    // "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

base::Result<std::string> join_api_url(std::string_view reference) {
  const std::string base = api_base_url();
  CURLU* u = curl_url();
  std::string out;
  // A string_view need not end in a null byte, and curl_url_set needs one, hence the copy.
  const std::string ref(reference);
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, base.c_str(), 0);
  // The base has to be in the handle before this call, since libcurl resolves a relative URL
  // against what the handle already holds.
  if (rc == CURLUE_OK) rc = curl_url_set(u, CURLUPART_URL, ref.c_str(), 0);
  char* text = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_URL, &text, 0);
  // The text belongs to libcurl and must be copied before curl_free. The two cleanup calls below
  // run on success and failure alike, so the error return comes after them; text is still null if
  // an earlier step failed, which curl_free accepts.
  if (rc == CURLUE_OK && text) out = text;
  curl_free(text);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) {
    return base::fail(base::ErrorKind::Parse, "cannot resolve {} against the API base URL: {}", reference,
                      curl_url_strerror(rc));
  }
  return out;
}

// Pairs are written in the order given and absent values are skipped. The "?" is added whatever
// the pairs hold, so the reference must not carry a query of its own, and a query with no values
// leaves a URL ending in "?".
base::Result<std::string> join_api_url(std::string_view reference, const QueryPairs& query) {
  std::string url = TRY(join_api_url(reference));
  url += '?';
  bool first = true;
  for (const auto& [key, value] : query) {
    if (!value) continue;
    // The flag follows pairs written, not pairs visited: with since absent and after set to "a"
    // the result is "?after=a", with no stray "&".
    if (!first) url += '&';
    first = false;
    url += form_urlencode(key) + "=" + form_urlencode(*value);
  }
  return url;
}

base::Result<std::string> dictionary_feed_url(std::string_view lang, uint32_t schema_version,
                                              std::optional<base::Timestamp> since,
                                              std::optional<std::string_view> since_id,
                                              std::optional<std::string_view> after, uint32_t limit) {
  // Encoding lang keeps a slash in it from starting a new path segment. The optional cursors drop
  // out when absent, while schema_version and limit are always written.
  return join_api_url(fmt::format("{}/{}/modifications", "dictionary", form_urlencode(lang)),
                      {{"schema_version", std::to_string(schema_version)},
                       {"since", opt_time(since)},
                       {"since_id", opt_text(since_id)},
                       {"after", opt_text(after)},
                       {"limit", std::to_string(limit)}});
}

base::Result<std::string> artifact_url(uint32_t schema_version, bool via_api) {
  QueryPairs q = {{"schema_version", std::to_string(schema_version)}};
  // The pair is left out altogether when via_api is false; there is no "via" with another value.
  if (via_api) q.emplace_back("via", "api");
  return join_api_url(fmt::format("{}/artifact", "dictionary"), q);
}

Request build_get_request(const Client& client, const std::string& url, std::string_view token) {
  return bearer(Request(client, "GET", url), token);
}

// This is the one request that carries the x-kelva-source header. The token is optional, so events
// can be sent without an account.
Request build_post_events_request(const Client& client, const base::json::Value& body,
                                  std::optional<std::string_view> token) {
  Request r(client, "POST", api_base_url() + "/e");
  r.set_header("x-kelva-source", "desktop");
  return with_json(std::move(r), token, base::json::to_json(body));
}

base::Result<rec::CreateSessionResponse> create_session(std::string_view code, std::string_view verifier) {
  std::string body;
  base::json::Writer w(body);
  // The writer appends to body, which the lambda below captures by reference; the object must be
  // closed before the request is built. Keys go out in the order written here: code, method,
  // verifier.
  w.begin_object()
      .key("code")
      .string(code)
      .key("method")
      .string("login_code")
      .key("verifier")
      .string(verifier)
      .end_object();
  return record_call<rec::CreateSessionResponse>(
      [&](const Client& c) { return with_json(Request(c, "POST", api_base_url() + "/sessions"), std::nullopt, body); },
      rec::parse_create_session_response);
}

// The answer is dropped without looking at its status, so a 500 still returns success. An error
// comes back just when send_api_request itself fails.
base::Result<void> delete_session(std::string_view token) {
  TRY(send_api_request(
      [&](const Client& c) { return bearer(Request(c, "DELETE", api_base_url() + "/sessions"), token); }));
  return {};
}

base::Result<rec::Install> create_install(std::optional<std::string_view> token,
                                          const rec::InstallParamsInstall& install) {
  std::string body;
  rec::write_install_params(body, install);
  return record_call<rec::Install>(
      [&](const Client& c) { return with_json(Request(c, "POST", api_base_url() + "/installs"), token, body); },
      rec::parse_install);
}

base::Result<rec::UserProfile> fetch_account(std::string_view token) {
  // The URL is resolved before the lambda because a builder returns a plain Request and has no way
  // to pass a failure on.
  const std::string url = TRY(join_api_url("account"));
  return record_call<rec::UserProfile>([&](const Client& c) { return build_get_request(c, url, token); },
                                       rec::parse_user_profile);
}

base::Result<rec::UserProfile> put_account(std::string_view token, const rec::AccountParams& params) {
  std::string body;
  rec::write_account_params(body, params);
  return record_call<rec::UserProfile>(
      [&](const Client& c) { return with_json(Request(c, "PUT", api_base_url() + "/account"), token, body); },
      rec::parse_user_profile);
}

base::Result<rec::UserSettings> fetch_settings(std::string_view token) {
  return record_call<rec::UserSettings>(
      [&](const Client& c) { return bearer(Request(c, "GET", api_base_url() + "/settings"), token); },
      rec::parse_user_settings);
}

base::Result<rec::UserSettings> put_settings(std::string_view token, const rec::UserSettings& settings) {
  std::string body;
  rec::write_user_settings(body, settings);
  return record_call<rec::UserSettings>(
      [&](const Client& c) { return with_json(Request(c, "PUT", api_base_url() + "/settings"), token, body); },
      rec::parse_user_settings);
}

base::Result<rec::Card> create_remote_card(std::string_view token, const rec::CardParamsCard& card) {
  const std::string body = rec::write_card_params(card);
  return record_call<rec::Card>(
      [&](const Client& c) { return with_json(Request(c, "POST", api_base_url() + "/cards"), token, body); },
      rec::parse_card);
}

// The id in the path comes from card_id, not from card.id, and the two are not compared here.
// Being a parsed Uuid already, it needs no path_id check.
base::Result<rec::Card> update_remote_card(std::string_view token, const base::Uuid& card_id,
                                           const rec::CardParamsCard& card) {
  const std::string body = rec::write_card_params(card);
  const std::string url = fmt::format("{}/cards/{}", api_base_url(), card_id.to_string());
  return record_call<rec::Card>([&](const Client& c) { return with_json(Request(c, "PUT", url), token, body); },
                                rec::parse_card);
}

// Here the id arrives as text, so one that is no UUID gives InvalidArgument and nothing is sent. A
// 404 is accepted, which makes deleting a card that is already gone succeed; a 409 is still an
// error.
base::Result<void> delete_remote_card(std::string_view token, std::string_view card_id) {
  const std::string id = TRY(path_id("card id", card_id));
  const std::string url = fmt::format("{}/cards/{}", api_base_url(), id);
  return status_call([&](const Client& c) { return bearer(Request(c, "DELETE", url), token); }, true);
}

base::Result<rec::LenientPage<rec::CardsFeed>> fetch_card_modifications(std::string_view token,
                                                                        std::optional<base::Timestamp> since,
                                                                        std::optional<std::string_view> after) {
  rec::LenientPage<rec::CardsFeed> page;
  // On an error TRY returns it and the local page is discarded, so callers of this overload don't
  // see a partly filled page.
  TRY(fetch_card_modifications(token, since, after, page));
  return page;
}

// Fills a page the caller owns, hence the void result type: the parser writes through the captured
// reference and reports just success or failure. If joining the URL or sending fails, the parser
// never runs and page keeps its contents.
base::Result<void> fetch_card_modifications(std::string_view token, std::optional<base::Timestamp> since,
                                            std::optional<std::string_view> after,
                                            rec::LenientPage<rec::CardsFeed>& page) {
  return feed_call<void>("cards/modifications", token, since, after, [&](std::string_view body) {
    return rec::parse_lenient_page_into<rec::CardsFeed>(body, page);
  });
}

// An empty list gets no special treatment: a request is sent for it as for any other batch.
base::Result<rec::ReviewBatchResult> post_reviews(std::string_view token,
                                                  const std::vector<rec::ReviewsParamsReviewsItem>& reviews) {
  std::string body;
  rec::write_reviews_params(body, reviews);
  return record_call<rec::ReviewBatchResult>(
      [&](const Client& c) { return with_json(Request(c, "POST", api_base_url() + "/reviews"), token, body); },
      rec::parse_review_batch_result);
}

base::Result<rec::OpenReviewSession> fetch_open_review_session(std::string_view token) {
  return record_call<rec::OpenReviewSession>(
      [&](const Client& c) { return bearer(Request(c, "GET", api_base_url() + "/reviews/session"), token); },
      rec::parse_open_review_session);
}

base::Result<rec::ReviewSession> put_review_session(std::string_view token, std::string_view session_id,
                                                    const rec::ReviewSessionParams& params) {
  const std::string id = TRY(path_id("review session id", session_id));
  std::string body;
  rec::write_review_session_params(body, params);
  const std::string url = fmt::format("{}/reviews/sessions/{}", api_base_url(), id);
  return record_call<rec::ReviewSession>(
      [&](const Client& c) { return with_json(Request(c, "PUT", url), token, body); }, rec::parse_review_session);
}

// Posts to a path below the session and gets the whole session record back, decoded by the same
// parser as put_review_session.
base::Result<rec::ReviewSession> post_review_session_heartbeat(std::string_view token, std::string_view session_id,
                                                               const rec::ReviewSessionHeartbeatParams& params) {
  const std::string id = TRY(path_id("review session id", session_id));
  std::string body;
  rec::write_review_session_heartbeat_params(body, params);
  const std::string url = fmt::format("{}/reviews/sessions/{}/heartbeat", api_base_url(), id);
  return record_call<rec::ReviewSession>(
      [&](const Client& c) { return with_json(Request(c, "POST", url), token, body); }, rec::parse_review_session);
}

base::Result<rec::LenientPage<rec::ReviewSessionsFeed>> fetch_review_session_modifications(
    std::string_view token, std::optional<base::Timestamp> since, std::optional<std::string_view> after) {
  return feed_call<rec::LenientPage<rec::ReviewSessionsFeed>>("reviews/sessions/modifications", token, since, after,
                                                              rec::parse_lenient_page<rec::ReviewSessionsFeed>);
}

base::Result<rec::FsrsParameters> fetch_fsrs_parameters(std::string_view token) {
  return record_call<rec::FsrsParameters>(
      [&](const Client& c) { return bearer(Request(c, "GET", api_base_url() + "/reviews/parameters"), token); },
      rec::parse_fsrs_parameters);
}

base::Result<rec::LenientPage<rec::ReviewsFeed>> fetch_review_modifications(std::string_view token,
                                                                            std::optional<base::Timestamp> since,
                                                                            std::optional<std::string_view> after) {
  return feed_call<rec::LenientPage<rec::ReviewsFeed>>("reviews/modifications", token, since, after,
                                                       rec::parse_lenient_page<rec::ReviewsFeed>);
}

// Going through status_call affects errors as well: a 429 is reported as a plain failed status,
// whereas record calls such as post_reviews report it as a rate limit with the retry delay.
base::Result<void> post_events(std::optional<std::string_view> token, const base::json::Value& body) {
  return status_call([&](const Client& c) { return build_post_events_request(c, body, token); });
}

base::Result<rec::FeedbackReport> post_feedback_report(std::string_view token,
                                                       const rec::CreateFeedbackReportParamsFeedbackReport& report) {
  const std::string body = rec::write_feedback_report_params(report);
  return record_call<rec::FeedbackReport>(
      [&](const Client& c) { return with_json(Request(c, "POST", api_base_url() + "/feedback"), token, body); },
      rec::parse_feedback_report);
}

}  // namespace vantrel::api
