/*
 * Maps the review and session structs to JSON and back through constexpr field tables that pair a
 * pointer to member with its key. The tables have internal linkage, so other code reaches them
 * through the json_record overloads, one per struct, each picked by an empty type tag. The parse
 * functions turn a response body into a typed result, and the write functions send a struct or
 * list through a JSON writer bound to the caller's string. No mutable state is shared, so calls
 * need no particular order.
 */
#include "vantrel/records/review.h"
#include "vantrel/records/review_session.h"

namespace vantrel::records {
namespace {

using base::json::field;
using base::json::kArrayDefault;
using base::json::kOmitEmpty;
using base::json::kOmitNone;

// The string is the key used in JSON and the member pointer is the C++ side, so renaming a member
// leaves the format alone while editing the string changes it. Three fields carry kArrayDefault:
// duration_ms, mode and session_id. The same three are the flagged ones in kReviewsItem, though
// with kOmitNone there, so a change to how one of them is treated usually concerns both tables.
constexpr base::json::Record kReview{"Review",
                                     {
                                         field<&Review::card_id>("card_id"),
                                         field<&Review::duration_ms>("duration_ms", kArrayDefault),
                                         field<&Review::id>("id"),
                                         field<&Review::inserted_at>("inserted_at"),
                                         field<&Review::mode>("mode", kArrayDefault),
                                         field<&Review::rating>("rating"),
                                         field<&Review::reviewed_at>("reviewed_at"),
                                         field<&Review::session_id>("session_id", kArrayDefault),
                                         field<&Review::updated_at>("updated_at"),
                                     }};

// Narrower than kReviewSession: a reference carries just the holder and id keys, not the session's
// progress or timing.
constexpr base::json::Record kReviewSessionRef{"ReviewSessionRef",
                                               {
                                                   field<&ReviewSessionRef::holder>("holder"),
                                                   field<&ReviewSessionRef::id>("id"),
                                               }};

constexpr base::json::Record kReviewBatchResult{"ReviewBatchResult",
                                                {
                                                    field<&ReviewBatchResult::sessions>("sessions"),
                                                }};

// The item shape used when reviews are written out. It has seven of the nine keys in kReview;
// inserted_at and updated_at are absent, so an item cannot carry them.
constexpr base::json::Record kReviewsItem{"ReviewsParamsReviewsItem",
                                          {
                                              field<&ReviewsParamsReviewsItem::card_id>("card_id"),
                                              field<&ReviewsParamsReviewsItem::duration_ms>("duration_ms", kOmitNone),
                                              field<&ReviewsParamsReviewsItem::id>("id"),
                                              field<&ReviewsParamsReviewsItem::mode>("mode", kOmitNone),
                                              field<&ReviewsParamsReviewsItem::rating>("rating"),
                                              field<&ReviewsParamsReviewsItem::reviewed_at>("reviewed_at"),
                                              field<&ReviewsParamsReviewsItem::session_id>("session_id", kOmitNone),
                                          }};

// No field here has a flag, unlike the matching entries in kReviewSessionParams. The table size is
// part of its type, so adding a 25th entry also means changing the 24 in the return type of its
// json_record overload.
constexpr base::json::Record kReviewSession{"ReviewSession",
                                            {
                                                field<&ReviewSession::accuracy>("accuracy"),
                                                field<&ReviewSession::active_ms>("active_ms"),
                                                field<&ReviewSession::answered>("answered"),
                                                field<&ReviewSession::best_streak>("best_streak"),
                                                field<&ReviewSession::budget_minutes>("budget_minutes"),
                                                field<&ReviewSession::correct>("correct"),
                                                field<&ReviewSession::ended_at>("ended_at"),
                                                field<&ReviewSession::ended_by>("ended_by"),
                                                field<&ReviewSession::expired>("expired"),
                                                field<&ReviewSession::extended_minutes>("extended_minutes"),
                                                field<&ReviewSession::graded_card_ids>("graded_card_ids"),
                                                field<&ReviewSession::holder>("holder"),
                                                field<&ReviewSession::holder_seen_at>("holder_seen_at"),
                                                field<&ReviewSession::id>("id"),
                                                field<&ReviewSession::last_activity_at>("last_activity_at"),
                                                field<&ReviewSession::planned_cards>("planned_cards"),
                                                field<&ReviewSession::queue_ids>("queue_ids"),
                                                field<&ReviewSession::server_updated_at>("server_updated_at"),
                                                field<&ReviewSession::started_at>("started_at"),
                                                field<&ReviewSession::started_local_date>("started_local_date"),
                                                field<&ReviewSession::streak>("streak"),
                                                field<&ReviewSession::surface>("surface"),
                                                field<&ReviewSession::updated_at>("updated_at"),
                                                field<&ReviewSession::utc_offset_minutes>("utc_offset_minutes"),
                                            }};

constexpr base::json::Record kFeedHeads{"FeedHeads",
                                        {
                                            field<&FeedHeads::cards>("cards"),
                                            field<&FeedHeads::review_sessions>("review_sessions"),
                                            field<&FeedHeads::reviews>("reviews"),
                                        }};

// Both values are nested under their own keys, as in {"feeds": ..., "session": ...}, so session
// fields do not sit at the top level of this object.
constexpr base::json::Record kOpenReviewSession{"OpenReviewSession",
                                                {
                                                    field<&OpenReviewSession::feeds>("feeds"),
                                                    field<&OpenReviewSession::session>("session"),
                                                }};

// All 13 keys also appear in kReviewSession; the 11 left out, among them id, accuracy, streak and
// server_updated_at, cannot be set through these params. Only updated_at has no omit flag.
// queue_ids uses kOmitEmpty where the other flagged fields use kOmitNone.
constexpr base::json::Record kReviewSessionParams{
    "ReviewSessionParams",
    {
        field<&ReviewSessionParams::active_ms>("active_ms", kOmitNone),
        field<&ReviewSessionParams::budget_minutes>("budget_minutes", kOmitNone),
        field<&ReviewSessionParams::ended_at>("ended_at", kOmitNone),
        field<&ReviewSessionParams::ended_by>("ended_by", kOmitNone),
        field<&ReviewSessionParams::extended_minutes>("extended_minutes", kOmitNone),
        field<&ReviewSessionParams::holder>("holder", kOmitNone),
        field<&ReviewSessionParams::planned_cards>("planned_cards", kOmitNone),
        field<&ReviewSessionParams::queue_ids>("queue_ids", kOmitEmpty),
        field<&ReviewSessionParams::started_at>("started_at", kOmitNone),
        field<&ReviewSessionParams::started_local_date>("started_local_date", kOmitNone),
        field<&ReviewSessionParams::surface>("surface", kOmitNone),
        field<&ReviewSessionParams::updated_at>("updated_at"),
        field<&ReviewSessionParams::utc_offset_minutes>("utc_offset_minutes", kOmitNone),
    }};

// Both fields are unflagged here, whereas active_ms and holder carry kOmitNone in
// kReviewSessionParams, so a heartbeat does not share that table's omission rules.
constexpr base::json::Record kHeartbeat{"ReviewSessionHeartbeatParams",
                                        {
                                            field<&ReviewSessionHeartbeatParams::active_ms>("active_ms"),
                                            field<&ReviewSessionHeartbeatParams::holder>("holder"),
                                        }};

}  // namespace

// The text is whatever name base::json holds for the variant, not a separate list of labels, so
// renaming a variant there changes what is displayed. The returned view does not own its
// characters.
std::string_view review_mode_display(ReviewMode m) { return base::json::variant_name(m); }

// The unnamed tag parameter exists only to select the overload, so no Review has to be built to
// find its table. Argument-dependent lookup works from other namespaces because Review, as a
// template argument of the tag, brings in this one. Returning a reference is sound since the table
// has static storage duration. The 9 must equal the number of entries in kReview, or the types no
// longer match.
const base::json::Record<Review, 9>& json_record(std::type_identity<Review>) { return kReview; }
const base::json::Record<ReviewSessionRef, 2>& json_record(std::type_identity<ReviewSessionRef>) {
  return kReviewSessionRef;
}
const base::json::Record<ReviewBatchResult, 1>& json_record(std::type_identity<ReviewBatchResult>) {
  return kReviewBatchResult;
}
const base::json::Record<ReviewsParamsReviewsItem, 7>& json_record(std::type_identity<ReviewsParamsReviewsItem>) {
  return kReviewsItem;
}
const base::json::Record<ReviewSession, 24>& json_record(std::type_identity<ReviewSession>) { return kReviewSession; }
const base::json::Record<FeedHeads, 3>& json_record(std::type_identity<FeedHeads>) { return kFeedHeads; }
const base::json::Record<OpenReviewSession, 2>& json_record(std::type_identity<OpenReviewSession>) {
  return kOpenReviewSession;
}
const base::json::Record<ReviewSessionParams, 13>& json_record(std::type_identity<ReviewSessionParams>) {
  return kReviewSessionParams;
}
const base::json::Record<ReviewSessionHeartbeatParams, 2>& json_record(
    std::type_identity<ReviewSessionHeartbeatParams>) {
  return kHeartbeat;
}

// The template argument selects the target type, and the base::Result from the parser is returned
// unchanged, so callers must handle failure themselves. The two parsers below work the same way.
base::Result<ReviewBatchResult> parse_review_batch_result(std::string_view body) {
  return base::json::parse<ReviewBatchResult>(body);
}
base::Result<ReviewSession> parse_review_session(std::string_view body) {
  return base::json::parse<ReviewSession>(body);
}
// Expects the wrapper object with feeds and session; a body holding a bare session belongs to
// parse_review_session.
base::Result<OpenReviewSession> parse_open_review_session(std::string_view body) {
  return base::json::parse<OpenReviewSession>(body);
}

// The list has no table of its own for the outer object, so the wrapper is written by hand: open
// the object, write the key, then the value, then close. The order matters because each call emits
// the next piece of JSON. One review gives {"reviews":[{...}]}, and the key is written even when
// the vector is empty.
void write_reviews_params(std::string& out, const std::vector<ReviewsParamsReviewsItem>& reviews) {
  base::json::Writer w(out);
  w.begin_object().key("reviews");
  base::json::write(w, reviews);
  w.end_object();
}

// The params are the top-level value here, with no wrapper key as in write_reviews_params. Which
// members appear is governed by the flags in kReviewSessionParams, so omission rules are changed
// in that table and not here.
void write_review_session_params(std::string& out, const ReviewSessionParams& params) {
  base::json::Writer w(out);
  base::json::write(w, params);
}

void write_review_session_heartbeat_params(std::string& out, const ReviewSessionHeartbeatParams& params) {
  base::json::Writer w(out);
  base::json::write(w, params);
}

}  // namespace vantrel::records
