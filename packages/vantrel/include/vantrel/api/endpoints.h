// The maker's API as the application uses it: one call per endpoint. Each builds its
// request for the route the fallback picks, sends it through send_api_request (so a
// connect failure, or a deadline on a GET, is retried once on the other route) and
// judges the answer: a record, status only, or any answer. The caller loads the
// stored account and passes its token; no call reads the database or logs.
//
// Ids put into URL paths are parsed as UUIDs and written lower-case; a text that is
// no UUID fails the call before anything is sent (InvalidArgument).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json_value.h"
#include "base/time.h"
#include "base/uuid.h"
#include "vantrel/api/transport.h"
#include "vantrel/records/account.h"
#include "vantrel/records/card.h"
#include "vantrel/records/fsrs.h"
#include "vantrel/records/install.h"
#include "vantrel/records/review.h"
#include "vantrel/records/review_session.h"

namespace vantrel::api {

namespace rec = vantrel::records;

// URL forming. A joined URL is `reference` resolved against the API base URL; the
// query, when opened, is application/x-www-form-urlencoded pairs of the supplied
// values in order (opening it always adds the "?").
using QueryPairs = std::vector<std::pair<std::string, std::optional<std::string>>>;
base::Result<std::string> join_api_url(std::string_view reference);
base::Result<std::string> join_api_url(std::string_view reference, const QueryPairs& query);
std::string form_urlencode(std::string_view text);

// The dictionary's two URLs (requests without a token, judged by their caller).
base::Result<std::string> dictionary_feed_url(std::string_view lang, uint32_t schema_version,
                                              std::optional<base::Timestamp> since,
                                              std::optional<std::string_view> since_id,
                                              std::optional<std::string_view> after, uint32_t limit);
base::Result<std::string> artifact_url(uint32_t schema_version, bool via_api);

// Generic builders.
Request build_get_request(const Client& client, const std::string& url, std::string_view token);
Request build_post_events_request(const Client& client, const base::json::Value& body,
                                  std::optional<std::string_view> token);

base::Result<rec::CreateSessionResponse> create_session(std::string_view code, std::string_view verifier);
// Any answer completes (the revoke is best effort).
base::Result<void> delete_session(std::string_view token);
base::Result<rec::Install> create_install(std::optional<std::string_view> token,
                                          const rec::InstallParamsInstall& install);
base::Result<rec::UserProfile> fetch_account(std::string_view token);
base::Result<rec::UserProfile> put_account(std::string_view token, const rec::AccountParams& params);
base::Result<rec::UserSettings> fetch_settings(std::string_view token);
base::Result<rec::UserSettings> put_settings(std::string_view token, const rec::UserSettings& settings);
base::Result<rec::Card> create_remote_card(std::string_view token, const rec::CardParamsCard& card);
base::Result<rec::Card> update_remote_card(std::string_view token, const base::Uuid& card_id,
                                           const rec::CardParamsCard& card);
// 2xx and 404 succeed.
base::Result<void> delete_remote_card(std::string_view token, std::string_view card_id);
// The three modification feeds: one page after `after`, of what changed since `since`;
// each entry is read on its own (an entry that is not the record does not fail its page).
base::Result<rec::LenientPage<rec::CardsFeed>> fetch_card_modifications(std::string_view token,
                                                                        std::optional<base::Timestamp> since,
                                                                        std::optional<std::string_view> after);
// The same read over `page` (the card pull's page, read page after page): its storage
// is reused.
base::Result<void> fetch_card_modifications(std::string_view token, std::optional<base::Timestamp> since,
                                            std::optional<std::string_view> after,
                                            rec::LenientPage<rec::CardsFeed>& page);
base::Result<rec::ReviewBatchResult> post_reviews(std::string_view token,
                                                  const std::vector<rec::ReviewsParamsReviewsItem>& reviews);
base::Result<rec::OpenReviewSession> fetch_open_review_session(std::string_view token);
base::Result<rec::ReviewSession> put_review_session(std::string_view token, std::string_view session_id,
                                                    const rec::ReviewSessionParams& params);
base::Result<rec::ReviewSession> post_review_session_heartbeat(std::string_view token, std::string_view session_id,
                                                               const rec::ReviewSessionHeartbeatParams& params);
base::Result<rec::LenientPage<rec::ReviewSessionsFeed>> fetch_review_session_modifications(
    std::string_view token, std::optional<base::Timestamp> since, std::optional<std::string_view> after);
base::Result<rec::FsrsParameters> fetch_fsrs_parameters(std::string_view token);
base::Result<rec::LenientPage<rec::ReviewsFeed>> fetch_review_modifications(std::string_view token,
                                                                            std::optional<base::Timestamp> since,
                                                                            std::optional<std::string_view> after);
// The sealed upload body {"d": text}; status only (no RateLimited layer).
base::Result<void> post_events(std::optional<std::string_view> token, const base::json::Value& body);
base::Result<rec::FeedbackReport> post_feedback_report(std::string_view token,
                                                       const rec::CreateFeedbackReportParamsFeedbackReport& report);

}  // namespace vantrel::api
