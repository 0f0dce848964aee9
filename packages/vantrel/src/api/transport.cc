// The HTTP client on libcurl. Each send runs one easy handle in a multi handle of its
// own, so the send can stop at the final response's headers (the deadline ends there)
// and the body can be read afterwards piece by piece, each wait with its own limit.
// Connections, DNS results and TLS sessions are pooled per route through a share
// handle. Redirects are followed here rather than by curl, so the deadline knows
// which headers are final and only https targets are followed.
#include "vantrel/api/transport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "hooks.h"

namespace vantrel::api {
namespace {

// Ten redirects are followed and the eleventh fails: at that point redirects is 10 in
// send_with_deadline, and 10 + 1 > 10.
constexpr int kMaxRedirects = 10;
// In seconds; start passes it to curl as the longest time a pooled connection may have sat idle
// and still be reused.
constexpr long kIdleConnectionSecs = 90;

// The route that send_api_request tries first. It flips when the other route has succeeded as a
// fallback, and is shared by all threads.
std::atomic<bool> g_prefer_ipv4{false};

void global_init() {
  // curl_global_init has to come before other curl use and should run once, so threads that build
  // their clients at the same moment wait here for one another.
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fprintf(stderr, "fatal: the HTTP library could not be initialised\n");
      std::abort();
    }
  });
}

// Tab is allowed because header values may contain it. CR and LF are refused, since either could
// end the header line and let the rest of a value pass as a header of its own.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }
bool has_control(std::string_view s) {
  // is_control takes an unsigned char, so a UTF-8 byte such as 0xC3 is compared as 195 and passes,
  // where a signed char would be negative and count as below 0x20.
  return std::any_of(s.begin(), s.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); });
}

// Folds ASCII letters only and ignores the locale, which is what header names need.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The result is a view into the input, so it must not outlive it. CR and LF are trimmed at the end
// only, because curl hands on_header each line with its line ending.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// A URL as an error text shows it: scheme, host and path. A signed download URL
// carries its signature in the query, and a user name or password may sit before
// the host; error chains reach logs and crash reports, so neither is kept.
std::string url_for_errors(std::string_view url) {
  // Worked example: "u:p@h/a?k=v" has no scheme, so authority is 0 and rest is 5, at the slash.
  // The host part "u:p@h" loses everything up to the '@', the path stops before the '?', and the
  // result is "h/a".
  const size_t scheme_end = url.find("://");
  const size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const size_t rest = std::min(url.find_first_of("/?#", authority), url.size());
  std::string_view host = url.substr(authority, rest - authority);
  // The last '@' counts, so a password that itself holds an '@' is still removed whole.
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  const std::string_view path = url.substr(rest, std::min(url.find_first_of("?#", rest), url.size()) - rest);
  return fmt::format("{}{}{}", url.substr(0, authority), host, path);
}

// The one place where curl's codes become the client's error kinds.
enum class Phase { Send, Body };
base::Error map_curl_error(CURLcode code, const char* errbuf, const std::string& full_url, Phase phase) {
  const std::string url = url_for_errors(full_url);  // the texts'; the payload keeps the whole URL
  // curl's error buffer is more specific than the fixed text for the code, but it stays empty for
  // some failures; the fixed text is used then.
  std::string cause = (errbuf && *errbuf) ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  // Once the final headers are in, every failure is a body error whatever its code, so none of
  // them can look like a connect failure.
  if (phase == Phase::Body) {
    return http_client_error(HttpErrorKind::Body, "error reading a body from connection", std::move(cause), full_url);
  }
  // The connect flag matters beyond the text: send_api_request resends after a connect error even
  // when the method is not GET, while codes that fall to the default branch carry no flag. The
  // send deadline does not show up as a curl code here; send_with_deadline reports it through
  // silent_error.
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_PROXY:
    case CURLE_INTERFACE_FAILED:
      return http_client_error(HttpErrorKind::Request, fmt::format("error sending request for url ({})", url),
                               std::move(cause), full_url, /*connect=*/true);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return http_client_error(HttpErrorKind::Builder, "builder error", std::move(cause), full_url);
    case CURLE_TOO_MANY_REDIRECTS:
      return http_client_error(HttpErrorKind::Redirect, fmt::format("error following redirect for url ({})", url),
                               std::move(cause), full_url);
    default:
      return http_client_error(HttpErrorKind::Request, fmt::format("error sending request for url ({})", url),
                               std::move(cause), full_url);
  }
}

// Frees the parsed URL on every return path of the helpers below.
struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
};

// Parses `url` (absolute, http or https); the error text on failure.
std::optional<std::string> check_url(const std::string& url) {
  UrlHandle u;
  CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return std::string(curl_url_strerror(rc));
  char* scheme = nullptr;
  curl_url_get(u.h, CURLUPART_SCHEME, &scheme, 0);
  // curl_url_get leaves the pointer null when it fails, and a std::string must not be built from
  // null.
  std::string s = scheme ? scheme : "";
  curl_free(scheme);
  // The parser also accepts other schemes that curl supports, such as ftp, so the scheme needs
  // this test of its own.
  if (s != "http" && s != "https") return fmt::format("URL scheme is not http or https: {}", s);
  return std::nullopt;
}

// Used to compare two hops of a redirect; a part that cannot be read stays an empty string.
struct UrlParts {
  std::string scheme, host, port;
};
std::optional<UrlParts> url_parts(const std::string& url) {
  UrlHandle u;
  if (curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts p;
  // Copies the part out before freeing curl's string. CURLU_DEFAULT_PORT, passed for the port,
  // fills in the scheme's default, so an https URL without a port yields "443" and compares equal
  // to one that spells out :443.
  auto get = [&](CURLUPart part, std::string& out, unsigned flags) {
    char* v = nullptr;
    if (curl_url_get(u.h, part, &v, flags) == CURLUE_OK && v) out = v;
    curl_free(v);
  };
  get(CURLUPART_SCHEME, p.scheme, 0);
  get(CURLUPART_HOST, p.host, 0);
  get(CURLUPART_PORT, p.port, CURLU_DEFAULT_PORT);
  return p;
}

// Resolves a Location value against the URL that answered.
std::optional<std::string> resolve_location(const std::string& base, std::string_view location) {
  UrlHandle u;
  if (curl_url_set(u.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // curl needs a terminated string, which a string_view does not promise.
  std::string loc(location);
  // Setting a URL on a handle that already holds one resolves it as relative: with a base path of
  // /a/b, "c" becomes /a/c and "/c" becomes /c, while an absolute location replaces the base.
  // CURLU_URLENCODE lets through locations with characters such as spaces by encoding them.
  if (curl_url_set(u.h, CURLUPART_URL, loc.c_str(), CURLU_URLENCODE) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.h, CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string s = out;
  curl_free(out);
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------

std::string_view route_name(Route route) { return route == Route::Ipv4 ? "ipv4 route" : "default route"; }

// One per client, so the two routes never exchange connections or DNS results. The mutex array has
// one entry for each kind of data curl may lock, indexed by curl's own enum.
struct Client::Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

namespace {
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  // The access mode is ignored: curl's shared (read) requests take the mutex exclusively too.
  static_cast<Client::Shared*>(user)->locks[data].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) { static_cast<Client::Shared*>(user)->locks[data].unlock(); }
}  // namespace

Client::Client(Route route) : route_(route), shared_(std::make_unique<Shared>()) {
  global_init();
  Shared& s = *shared_;
  s.share = curl_share_init();
  // The lock callbacks and their user pointer are set before any data is shared, because curl
  // calls them around its use of that data. The chain stops at the first refusal, and a client
  // without its pool aborts the process.
  bool ok = s.share && curl_share_setopt(s.share, CURLSHOPT_LOCKFUNC, share_lock) == CURLSHE_OK &&
            curl_share_setopt(s.share, CURLSHOPT_UNLOCKFUNC, share_unlock) == CURLSHE_OK &&
            curl_share_setopt(s.share, CURLSHOPT_USERDATA, &s) == CURLSHE_OK &&
            curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
            curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK;
  if (!ok) {
    std::fprintf(stderr, "fatal: the HTTP client of the %s could not be built\n", route_name(route).data());
    std::abort();
  }
}

Client::~Client() {
  // Runs before shared_ is destroyed, so the mutexes still exist if curl locks during the cleanup.
  if (shared_ && shared_->share) curl_share_cleanup(shared_->share);
}

// Each route has its own static, so a route that is never used never builds a client, and
// concurrent first calls still build just one.
const Client& api_client(bool ipv4) {
  // Built on first use and kept for the process (never destroyed, so no send can
  // outlive its client at exit).
  if (ipv4) {
    static const Client* client = new Client(Route::Ipv4);
    return *client;
  }
  static const Client* client = new Client(Route::Default);
  return *client;
}

// Relaxed order is enough: the flag is a hint about which route to try and publishes no other
// data.
bool prefer_ipv4_route() { return g_prefer_ipv4.load(std::memory_order_relaxed); }
void detail::set_prefer_ipv4_route(bool value) { g_prefer_ipv4.store(value, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------

Request::Request(const Client& client, std::string method, std::string url)
    : route_(client.route()), method_(std::move(method)), url_(std::move(url)) {
  // A bad URL does not fail here. The error is stored, and send_with_deadline returns it before it
  // touches the network.
  if (auto bad = check_url(url_)) {
    invalid_ = http_client_error(HttpErrorKind::Builder, "builder error", *bad, url_);
  }
}

// Appends without replacing, so setting a name twice sends it twice. A refused header is dropped
// and marks the whole request invalid; the first error recorded is the one that is kept.
void Request::set_header(std::string name, std::string value) {
  if (has_control(value) || has_control(name) || name.empty()) {
    if (!invalid_) {
      invalid_ = http_client_error(HttpErrorKind::Builder, "builder error",
                                   fmt::format("the value of header {} holds a control character", name));
    }
    return;
  }
  headers_.push_back(Header{std::move(name), std::move(value)});
}

void Request::set_bearer(std::string_view token) {
  if (has_control(token)) {
    // The token itself never appears in an error text.
    if (!invalid_) {
      invalid_ = http_client_error(HttpErrorKind::Builder, "builder error",
                                   "the bearer token holds a control character and is not a valid header value");
    }
    return;
  }
  headers_.push_back(Header{"Authorization", fmt::format("Bearer {}", token)});
}

// Call it once per request: the body is replaced each time, but the Content-Type header is
// appended.
void Request::set_json_body(std::string bytes) {
  headers_.push_back(Header{"Content-Type", "application/json"});
  body_ = std::move(bytes);
}

// Decides whether a silent request may be sent again, when the server might already have acted on
// it. Only GET qualifies; even HEAD does not.
bool is_replayable_request(const Request& request) { return request.method() == "GET"; }

// ---------------------------------------------------------------------------------------

struct Response::Transfer {
  Route route = Route::Default;
  // Owned here and released by close(). The easy handle keeps raw pointers to this object, its
  // buffers and its lists, so a Transfer lives behind a unique_ptr and its address stays the same
  // when the Response is moved.
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* connect_to = nullptr;
  // From here to send_body is the request of the current hop. Redirects rewrite these fields, so a
  // Response reports the URL and headers of the last hop, not those of the original request.
  std::string url;
  std::string method;
  std::vector<Header> send_headers;
  std::optional<std::string> send_body;

  uint16_t status = 0;
  std::vector<Header> headers;
  // Set at the blank line after a header block whose status is 200 or more. It ends the send
  // phase, while the body may still be arriving.
  bool headers_done = false;
  // Body bytes received but not yet handed out. Some may be here before next_chunk is first
  // called, because one perform can deliver headers and body together.
  std::string buffered;
  bool done = false;
  CURLcode result = CURLE_OK;
  char errbuf[CURL_ERROR_SIZE] = {};

  ~Transfer() { close(); }

  // Can be called repeatedly, since each pointer is cleared after its release; start uses it
  // between hops and the destructor at the end. The easy handle leaves the multi handle before
  // either is freed, and the lists go last because curl only borrows them.
  void close() {
    if (easy) {
      if (multi) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      easy = nullptr;
    }
    if (multi) {
      curl_multi_cleanup(multi);
      multi = nullptr;
    }
    curl_slist_free_all(header_list);
    header_list = nullptr;
    curl_slist_free_all(connect_to);
    connect_to = nullptr;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      // A new header block: 1xx interim answers and redirects come before the final one.
      t->headers.clear();
      t->status = 0;
      size_t sp = line.find(' ');
      // Needs three characters after the first space: "HTTP/1.1 204" has its space at 8 and reads
      // 2, 20, 204. With fewer, the status stays 0 and the block cannot become the final one.
      if (sp != std::string_view::npos && line.size() >= sp + 4) {
        int code = 0;
        for (size_t i = sp + 1; i < sp + 4; ++i) {
          // Returning a count other than the one received makes curl abort the transfer with an
          // error.
          if (line[i] < '0' || line[i] > '9') return 0;
          code = code * 10 + (line[i] - '0');
        }
        t->status = static_cast<uint16_t>(code);
      }
    } else if (line == "\r\n" || line == "\n") {
      // After a 1xx block the flag stays false, so the send goes on waiting and the next status
      // line clears what was collected.
      if (t->status >= 200) t->headers_done = true;
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      t->headers.push_back(Header{std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    }
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->buffered.append(data, size * n);
    return size * n;
  }

  // Sets up one hop. Returns false when curl refuses an option.
  bool start(const Client& client) {
    // Drops the previous hop's handles, along with any unread redirect body, before the state they
    // point to is reset.
    close();
    headers.clear();
    status = 0;
    headers_done = false;
    buffered.clear();
    done = false;
    result = CURLE_OK;
    errbuf[0] = 0;
    multi = curl_multi_init();
    easy = curl_easy_init();
    if (!multi || !easy) return false;
    CURL* e = easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_SHARE, client.shared().share);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps curl from using signals for timeouts, which do not work in a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A request leaves in more than one write (headers, then a body): with Nagle's
    // algorithm on, the body would wait for the server's delayed ACK.
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Plain http is allowed at this level; the stricter rule for redirect targets is applied in
    // send_with_deadline.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without this, an https proxy's answer to CONNECT would reach on_header, and its 200 would
    // set headers_done before the server itself had replied.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSecs);
    if (route == Route::Ipv4) curl_easy_setopt(e, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    if (auto ca = detail::ca_file()) curl_easy_setopt(e, CURLOPT_CAINFO, ca->c_str());
    for (const std::string& entry : detail::connect_to(route))
      connect_to = curl_slist_append(connect_to, entry.c_str());
    // curl does not copy this list, nor header_list below, so both are members that live until
    // close().
    if (connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to);

    bool has_content_type = false;
    for (const Header& h : send_headers) {
      if (iequals(h.name, "Content-Type")) has_content_type = true;
      // curl_slist_append copies the text, so the temporary string may die at the end of the
      // statement.
      header_list = curl_slist_append(header_list, fmt::format("{}: {}", h.name, h.value).c_str());
    }
    header_list = curl_slist_append(header_list, "Expect:");  // no 100-continue round trip
    if (method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      // Tells curl that no body follows; with only the method name changed, it would wait for the
      // bytes that Content-Length announces.
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      // This replaces just the method word. The form of the request still comes from the options:
      // a DELETE without a body is sent like a GET, and a PUT with one like a POST.
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (send_body || method == "POST") {
        const std::string& b = send_body ? *send_body : std::string();
        // A POST without a body gets an empty string, so curl has a non-null pointer and a length
        // of 0, which is also what makes it a POST.
        if (!send_body) send_body.emplace();
        // The explicit size lets the body contain zero bytes; otherwise curl would measure it with
        // strlen.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
        // curl keeps the pointer without copying the bytes, so send_body must not change while
        // this easy handle exists.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, send_body->data());
        // A header name with nothing after the colon removes curl's own default, which would label
        // the body as form data.
        if (!has_content_type) header_list = curl_slist_append(header_list, "Content-Type:");
      }
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list);
    return curl_multi_add_handle(multi, e) == CURLM_OK;
  }

  // Runs curl once and waits (at most `wait`) for the sockets when nothing is ready.
  void perform() {
    int running = 0;
    // Does not wait for the network; blocking is left to wait(). on_header and on_body run inside
    // this call, on the caller's thread.
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        done = true;
        // Copied at once, because the message belongs to curl and does not outlive the handle's
        // removal.
        result = msg->data.result;
      }
    }
  }
  // Adding 1 rounds up, so 0.4 ms left gives 1 ms and not a busy loop of zero waits. The cap turns
  // 5 s into 1000 ms; callers loop and check their own deadline, so a short wait costs only
  // another pass.
  void wait(std::chrono::nanoseconds limit) {
    const auto ms =
        std::clamp<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count() + 1, 1, 1000);
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(ms), nullptr);
  }
};

// A moved-from Response holds a null t_, and the accessors below dereference it unchecked, so it
// may only be destroyed or assigned to.
Response::Response(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

uint16_t Response::status() const { return t_->status; }
const std::string& Response::url() const { return t_->url; }
Route Response::route() const { return t_->route; }
const std::vector<Header>& Response::headers() const { return t_->headers; }
// Returns the first match. The view points into the stored headers and must not outlive this
// Response.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& h : t_->headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// Callers and error texts use the nominal duration, while detail::real_wait gives the time that is
// actually waited.
std::chrono::steady_clock::time_point deadline_after(Duration nominal) {
  return std::chrono::steady_clock::now() + detail::real_wait(nominal);
}

bool Response::sent_authorization() const {
  // Looks at the last hop's headers, so it is false when a redirect to another host has removed
  // the token.
  return std::any_of(t_->send_headers.begin(), t_->send_headers.end(),
                     [](const Header& h) { return iequals(h.name, "Authorization"); });
}

BodyChunk Response::next_chunk(std::optional<Duration> deadline) {
  // Each call starts a fresh limit, so a long body may take any total time as long as every wait
  // stays within it. Without a deadline, time_point::max is never reached.
  BodyChunk c = next_chunk_until(deadline ? deadline_after(*deadline) : std::chrono::steady_clock::time_point::max());
  if (c.kind == BodyChunk::Kind::Deadline && deadline) c.deadline = *deadline;
  return c;
}

BodyChunk Response::next_chunk_until(std::chrono::steady_clock::time_point until) {
  Transfer& t = *t_;
  for (;;) {
    // Buffered bytes go out before the end or an error is looked at, so what arrived ahead of a
    // broken connection is not lost.
    if (!t.buffered.empty()) {
      BodyChunk c{.kind = BodyChunk::Kind::Piece};
      // Takes the bytes without copying and leaves the buffer empty for the next perform.
      c.bytes.swap(t.buffered);
      return c;
    }
    // The state stays as it is, so further calls after the end return End or Failed again.
    if (t.done || !t.easy) {
      if (t.result == CURLE_OK) return BodyChunk{.kind = BodyChunk::Kind::End};
      BodyChunk c{.kind = BodyChunk::Kind::Failed};
      c.error = map_curl_error(t.result, t.errbuf, t.url, Phase::Body);
      return c;
    }
    // The data that is ready when the timer fires wins.
    t.perform();
    if (!t.buffered.empty() || t.done) continue;
    const auto now = std::chrono::steady_clock::now();
    // The transfer is left open, so a caller may call again after a Deadline and carry on reading.
    if (now >= until) return BodyChunk{.kind = BodyChunk::Kind::Deadline};
    t.wait(until - now);
  }
}

// ---------------------------------------------------------------------------------------

base::Result<Response> send_with_deadline(const Request& request, Duration deadline) {
  if (request.invalid()) return std::unexpected(*request.invalid());
  const Client& client = api_client(request.route() == Route::Ipv4);
  using clock = std::chrono::steady_clock;
  // Set once, before the loop, so all redirects together share a single deadline.
  const auto until = clock::now() + detail::real_wait(deadline);

  auto t = std::make_unique<Response::Transfer>();
  t->route = request.route();
  t->url = request.url();
  t->method = request.method();
  t->send_headers = request.headers();
  t->send_body = request.body();
  for (int redirects = 0;; ++redirects) {
    if (!t->start(client)) {
      return std::unexpected(
          http_client_error(HttpErrorKind::Builder, "builder error", "the HTTP library refused the request", t->url));
    }
    // At every check the send is looked at before the timer.
    for (;;) {
      t->perform();
      // done without headers_done means the transfer failed. When both are set, the response is
      // returned and any failure surfaces later, as a body error.
      if (t->headers_done || t->done) break;
      const auto now = clock::now();
      if (now >= until) return std::unexpected(silent_error(deadline));
      t->wait(until - now);
    }
    if (!t->headers_done) {
      // A transfer can end without an error and still bring no final headers; CURLE_GOT_NOTHING
      // then stands in, because CURLE_OK would read as success in the error's cause.
      return std::unexpected(
          map_curl_error(t->result == CURLE_OK ? CURLE_GOT_NOTHING : t->result, t->errbuf, t->url, Phase::Send));
    }
    const uint16_t s = t->status;
    const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    std::optional<std::string_view> location;
    for (const Header& h : t->headers) {
      if (iequals(h.name, "Location")) {
        location = h.value;
        break;
      }
    }
    // Other 3xx answers such as 304, and a redirect status without a Location, go back to the
    // caller as ordinary responses.
    if (!redirect || !location) break;

    const std::string from = t->url;
    // location is a view into t->headers, which start clears, so it is resolved into a string of
    // its own first.
    auto next = resolve_location(from, *location);
    if (!next) {
      return std::unexpected(http_client_error(HttpErrorKind::Redirect,
                                               fmt::format("error following redirect for url ({})", from),
                                               "the redirect location is not a valid URL", from));
    }
    if (redirects + 1 > kMaxRedirects) {
      return std::unexpected(http_client_error(HttpErrorKind::Redirect,
                                               fmt::format("error following redirect for url ({})", *next),
                                               "too many redirects", *next));
    }
    auto to = url_parts(*next);
    auto was = url_parts(from);
    // Plain http passes only while detail::allow_http_redirects() is on. The check covers the
    // target of each hop, not the first URL, which may be http.
    if (!to || (to->scheme != "https" && !(to->scheme == "http" && detail::allow_http_redirects()))) {
      return std::unexpected(http_client_error(HttpErrorKind::Redirect,
                                               fmt::format("error following redirect for url ({})", *next),
                                               "only https redirects are followed", *next));
    }
    // 303, and 301/302 after a POST, continue as a GET without the body.
    if ((s == 303 && t->method != "HEAD") || ((s == 301 || s == 302) && t->method == "POST")) {
      t->method = "GET";
      t->send_body.reset();
      std::erase_if(t->send_headers, [](const Header& h) {
        return iequals(h.name, "Content-Type") || iequals(h.name, "Content-Length");
      });
    }
    // Credentials do not travel to another host.
    if (!was || was->host != to->host || was->port != to->port) {
      std::erase_if(t->send_headers, [](const Header& h) {
        return iequals(h.name, "Authorization") || iequals(h.name, "Cookie") || iequals(h.name, "Proxy-Authorization");
      });
    }
    t->url = *next;
  }
  // The body is still to be read. The Response takes over the live connection and continues it
  // with next_chunk.
  return Response(std::move(t));
}

base::Result<Response> send_api_request(const RequestBuilder& build) {
  // Read once, so the second attempt is certain to use the other route even if another thread
  // changes the flag meanwhile.
  const bool first_ipv4 = prefer_ipv4_route();
  const Request first_request = build(api_client(first_ipv4));
  auto first = send_with_deadline(first_request, kApiDeadline);
  if (first) return first;
  base::Error e1 = std::move(first).error();
  // After a failed connect, any method is tried again. After silence the server may have received
  // the request and acted on it, so only a GET is repeated.
  const bool retry = is_connect_error(e1) || (is_silent_timeout(e1) && is_replayable_request(first_request));
  if (!retry) return std::unexpected(std::move(e1));
  const bool other_ipv4 = !first_ipv4;
  // The request is built anew because it takes its route from the client it was built with, so
  // build must be callable twice. The second attempt has a full deadline of its own, and the call
  // can take about two deadlines in all.
  auto second = send_with_deadline(build(api_client(other_ipv4)), kApiDeadline);
  if (second) {
    // Later calls start on the route that worked. Any HTTP answer counts, even an error status,
    // since it shows that the route reaches a server.
    detail::set_prefer_ipv4_route(other_ipv4);
    return second;
  }
  // The second error is returned, with the first one's message in its context; the preferred route
  // stays unchanged.
  return std::unexpected(std::move(second).error().context(
      fmt::format("{} also failed after: {}", other_ipv4 ? "ipv4 fallback" : "default route", e1.message())));
}

}  // namespace vantrel::api
