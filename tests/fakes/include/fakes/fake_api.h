// A scripted fake of the maker's API on loopback, for any test that talks to the API.
//
//   auto api = fakes::FakeApi::start().value();
//   std::string token = api->issue_token(user_id);
//   // point the client at api->base_url() (vantrel::api::test_hooks), run the code
//   auto j = api->journal();              // every request, raw
//   api->add_fault({.method = "GET", .path = "/settings", .status = 503, .body = "{}"});
//
// It listens on 127.0.0.1 and [::1] (the same port), keeps the user's data in memory
// and answers every endpoint with the records' shapes:
//   POST /sessions, DELETE /sessions        login-code exchange (bearer tokens), revoke
//   POST /installs                          install registration (token optional)
//   GET|PUT /account, GET|PUT /settings
//   POST /cards, PUT|DELETE /cards/{id}, GET /cards/modifications
//   POST /reviews, GET /reviews/modifications, GET /reviews/parameters
//   GET /reviews/session, PUT /reviews/sessions/{id}, POST /reviews/sessions/{id}/heartbeat,
//   GET /reviews/sessions/modifications
//   GET /dictionary/{lang}/modifications, GET /dictionary/artifact
//   POST /e (usage events), POST /feedback
//   GET /authorize?state=S&challenge=C     the site's login page of a signed-in browser:
//                                          302 to kelva://auth?code=…&state=S (as authorize())
// Requests without a valid token where one is needed get 401 {"errors":[{"code":"unauthorized"}]}.
// The modification feeds page by (server time, id) with "after" cursors that hold a blank.
//
// A fault script per route replaces or disturbs the normal answer: a status and raw
// body, extra headers, a delay or a close before the headers, a stall or a dropped
// connection after N body bytes, a redirect, a feed page that never ends. Besides the API it offers a port that
// accepts connections and never answers, and one where nothing listens.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace fakes {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the fake received it.
struct JournalEntry {
  std::string method;
  std::string target;  // the raw request-target: path and query as sent
  std::string path;    // the decoded path
  HeaderList headers;  // names as sent (matching ignores case)
  std::string body;
  std::string local_addr;  // "127.0.0.1" or "::1"
  // The first value of a header, or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

struct Fault {
  std::string method{};  // "GET", "POST", ...; empty matches any
  std::string path{};    // exact path ("/settings", "/cards/<id>"); empty matches any
  int times = -1;        // how many matching requests it applies to; -1: all

  // Before the headers.
  std::chrono::milliseconds delay{0};
  bool close_before_headers = false;  // shut the connection without an answer
  // Wait (after any delay) until release_stalls() or the fake stops; a release made
  // once the request shows in the journal frees it.
  bool hold = false;

  // The answer. status 0 keeps the normal answer (but extra headers and the body
  // faults still apply).
  int status = 0;
  std::string body{};
  std::string content_type = "application/json";
  HeaderList headers{};
  std::optional<std::string> redirect_to{};  // Location; status defaults to 302

  // After the headers: send this many body bytes, then stall (until the fake stops or
  // release_stalls()) or drop the connection.
  std::optional<size_t> stall_after_bytes{};
  std::optional<size_t> drop_after_bytes{};

  // Card sync: let this many matching requests pass untouched before the fault starts
  // to apply.
  int skip = 0;

  // Hostile peers (the body faults above do not combine with these):
  // the body (`body`, or the normal answer) followed by spaces up to this many bytes,
  // made as it is sent;
  std::optional<size_t> huge_body_bytes{};
  // the body sent one byte at a time, this long apart;
  std::optional<std::chrono::milliseconds> drip_every{};
  // a feed that never ends: an empty page (of any of the modification feeds) whose
  // `after` is new on every answer.
  bool endless_feed = false;
};

class FakeApi {
 public:
  static base::Result<std::unique_ptr<FakeApi>> start();
  ~FakeApi();
  FakeApi(const FakeApi&) = delete;
  FakeApi& operator=(const FakeApi&) = delete;

  int port() const;
  std::string base_url() const;     // "http://127.0.0.1:{port}"
  std::string base_url_v6() const;  // "http://[::1]:{port}"
  int silent_port() const;          // 127.0.0.1: accepts connections, never answers
  int silent_port_v6() const;       // the same on [::1]
  int closed_port() const;          // a port where nothing listens (on either address)

  // Faults are tried in the order added; the first that matches applies.
  void add_fault(Fault fault);
  void clear_faults();
  void release_stalls();

  std::vector<JournalEntry> journal() const;
  void clear_journal();

  // Accounts and tokens. The default user exists from the start.
  struct User {
    std::string id;  // UUID text
    std::string email;
    std::string username;
  };
  User default_user() const;
  // A token valid for the default user, as the session endpoint would issue it.
  std::string issue_token();
  // Makes `token` valid for the default user (a seeded device's stored token).
  void add_token(std::string token);
  // Makes POST /sessions with this code and verifier answer with a new token.
  void add_login_code(std::string code, std::string verifier);
  bool token_valid(std::string_view token) const;

  // The site's side of the browser login: a fresh one-time login code for the S256
  // `challenge` of an authorize page. POST /sessions takes it only with the verifier
  // whose challenge it is.
  std::string authorize(std::string_view challenge);

  // Stored data, as JSON object texts (the records' wire form).
  void seed_card(std::string json);
  void seed_review(std::string json);
  void seed_review_session(std::string json);
  void set_settings(std::string json);         // {"settings":[...]}
  void set_fsrs_parameters(std::string json);  // {"parameters": ...}
  std::vector<std::string> cards() const;
  std::vector<std::string> reviews() const;
  std::vector<std::string> review_sessions() const;
  std::string settings() const;
  // Page size of the modification feeds (default 100).
  void set_page_size(size_t n);

  // The dictionary: each feed page's JSON text for a language, served in turn by
  // the "after" cursor ("" first, then "page-1", ...).
  void set_dictionary_feed(std::string lang, std::vector<std::string> pages);
  // The artifact bytes and their ETag (empty: no ETag header); with `redirect`, a request without via=api is
  // sent there instead (the storage host).
  void set_artifact(std::string bytes, std::string etag, std::optional<std::string> redirect = std::nullopt);

  // Bodies of POST /e as received.
  std::vector<std::string> event_uploads() const;
  // The same opened as the API would: the Base64 text of member "d" deciphered with
  // the payload key, giving the inner JSON text; an upload that does not open gives
  // "unreadable upload: {reason}".
  std::vector<std::string> opened_event_uploads() const;

  struct Impl;

 private:
  FakeApi();
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakes
