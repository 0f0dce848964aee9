// The checkpoint feed worker: one language's modified entries, page by page.
#include <fmt/format.h>

#include "base/json_reader.h"
#include "base/log.h"
#include "base/utf8.h"
#include "cipher_utils/base64.h"
#include "cipher_utils/payload_cipher.h"
#include "pellum/db/rows.h"
#include "pellum/dict/provisioning.h"
#include "pellum/dict/schema.h"
#include "sync/feed_walk.h"
#include "vantrel/api/artifact.h"
#include "vantrel/api/endpoints.h"
#include "vantrel/api/responses.h"
#include "vantrel/records/dictionary_entry.h"
#include "vantrel/records/dictionary_feed.h"

namespace pellum::dict::checkpoint_worker {
namespace {

namespace api = vantrel::api;
namespace rec = vantrel::records;

base::Result<rec::EncryptedModifiedDictionaryEntriesPage> fetch_page(const LanguageRow& language,
                                                                     std::optional<base::Timestamp> since,
                                                                     const std::optional<std::string>& after) {
  const std::string url = TRY(
      api::dictionary_feed_url(language.name, kDictionarySchemaVersion, since,
                               language.synced_id ? std::optional<std::string_view>(*language.synced_id) : std::nullopt,
                               after ? std::optional<std::string_view>(*after) : std::nullopt, kPageLimit));
  api::Response answer =
      TRY(api::send_api_request([&](const api::Client& c) { return api::build_get_text_url_request(c, url); }));
  return api::read_json_response<rec::EncryptedModifiedDictionaryEntriesPage>(
      std::move(answer), [](std::string_view body) { return rec::parse_encrypted_entries_page(body); },
      api::kPageBodyLimit);
}

// The id an unreadable entry's plaintext names, when it is a JSON object whose "id" is
// text; else nothing.
std::optional<std::string> named_id(std::string_view json) {
  auto value = base::json::parse_value(json, base::json::Reader::Input::kText);
  if (!value) return std::nullopt;
  const base::json::Value* id = value->find("id");
  if (!id || !id->is_string()) return std::nullopt;
  return id->as_string();
}

// One entry of a page: Base64, the payload cipher, UTF-8, then the record. `id` is set
// when the record fails but its plaintext still names an id.
base::Result<rec::ModifiedDictionaryEntry> decode_entry(std::string_view text, std::optional<std::string>& id) {
  const std::vector<uint8_t> sealed = TRY(cipher_utils::base64_decode(text));
  const std::vector<uint8_t> plain =
      TRY_CTX(cipher_utils::decrypt_payload(sealed), "the entry does not open with the payload key");
  const std::string_view json(reinterpret_cast<const char*>(plain.data()), plain.size());
  if (!base::utf8::is_valid(json)) return base::fail(base::ErrorKind::Parse, "feed entry is not UTF-8");
  auto entry = rec::parse_modified_dictionary_entry(json);
  if (!entry) id = named_id(json);
  return entry;
}

struct DecodedPage {
  std::vector<rec::ModifiedDictionaryEntry> entries;  // the readable ones, in page order
  uint64_t skipped = 0;
  std::optional<base::Error> first_failure;  // of the first entry skipped
};

// An entry that cannot be read is skipped with a warning, so one bad entry does not
// hold its language at the same page on every pass; the rest of the page is applied.
// (A page none of whose entries can be read fails the run: see replicate_dictionary.)
DecodedPage decode_page(std::string_view lang, const rec::EncryptedModifiedDictionaryEntriesPage& page) {
  DecodedPage out;
  out.entries.reserve(page.entries.size());
  for (size_t i = 0; i < page.entries.size(); ++i) {
    std::optional<std::string> id;
    auto entry = decode_entry(page.entries[i], id);
    if (entry) {
      out.entries.push_back(std::move(*entry));
      continue;
    }
    ++out.skipped;
    if (!out.first_failure) out.first_failure = entry.error();
    const std::string which = id ? fmt::format("entry {}", *id) : fmt::format("entry #{} of the page", i + 1);
    base::log::warn(kLogTarget, "{}: skipped a feed {} that cannot be read: {}", lang, which, entry.error().chain());
  }
  return out;
}

int64_t whole_seconds(base::Timestamp from, base::Timestamp to) { return base::nanos_between(to, from) / 1000000000; }

}  // namespace

base::Result<FeedResult> replicate_dictionary(const ProvisioningContext& ctx, const LanguageRow& language,
                                              size_t max_pages) {
  if (!db::is_language_code(language.name)) {
    return base::fail(base::ErrorKind::InvalidArgument,
                      "dictionary language {:?} is not a three-letter code; its feed is not asked for", language.name);
  }
  base::Clock& clock = ctx.runtime.clock();
  const std::optional<base::Timestamp> since = checkpoint_time(language);
  // The feed's bounds are those of every feed a pass follows: a page cursor that comes
  // back, pages without an entry, the page cap; each fails the run, naming the feed.
  sync::FeedWalk walk(fmt::format("{} dictionary", language.name), kLogTarget, max_pages);
  bool checkpoint_moved = false;
  CheckpointProgress progress = checkpoint_progress_new();
  progress.started_at = clock.wall_now();

  FeedResult result;
  for (;;) {
    auto page = fetch_page(language, since, walk.after());
    if (!page) {
      const CheckpointErrorClass cls = classify_checkpoint_error(page.error());
      if (cls == CheckpointErrorClass::Other) return base::fail(std::move(page).error());
      log_feed_refusal(cls, language.name);
      track::track(ctx.pool,
                   track::DictFeedRefused{language.name, cls == CheckpointErrorClass::ArtifactPending
                                                             ? track::FeedRefusalCode::artifact_pending
                                                             : track::FeedRefusalCode::schema_unsupported},
                   clock);
      return result;
    }
    const rec::ModifiedDictionaryEntriesMetadata& meta = page->metadata;
    if (!walk.after() && artifact_is_newer(meta, since, language.synced_id)) {
      base::log::info(kLogTarget, "{}: {} rows behind and the artifact is newer; provisioning it instead",
                      language.name, meta.remaining.value_or(0));
      result.outcome = FeedOutcome::ProvisionNeeded;
      return result;
    }
    DecodedPage decoded = decode_page(language.name, *page);
    result.skipped += decoded.skipped;
    // A page of which nothing can be read is no longer one bad entry but a wrong key or
    // a changed format: the run fails (and with it the phase, reported to the maker),
    // counting what it could not read.
    if (decoded.entries.empty() && decoded.first_failure) {
      return base::fail(std::move(*decoded.first_failure)
                            .context(fmt::format("none of the {} entries of a page of the {} dictionary feed can be "
                                                 "read ({} unreadable in this run)",
                                                 page->entries.size(), language.name, result.skipped)));
    }
    const auto& entries = decoded.entries;
    TRY(apply_entries_in_runs(ctx.pool, language.name, entries));
    // The checkpoint moves to the page's last readable entry: the skipped ones are not
    // asked for again unless the server changes them.
    if (!entries.empty()) {
      const rec::ModifiedDictionaryEntry& last = entries.back();
      set_checkpoint(ctx.pool, language, last.updated_at, last.id.to_string());
      checkpoint_moved = true;
    }
    progress.rows += entries.size();
    progress.pages += 1;
    if (page->entries.size() >= kPageLimit) progress.catching_up = true;
    base::Result<bool> more = walk.advance(meta.after, page->entries.size());
    if (!more) {
      if (sync::is_feed_cut(more.error())) walk.warn_cut(checkpoint_moved);
      return base::fail(std::move(more).error());
    }
    if (!*more) {
      if (progress.catching_up) {
        track::track(ctx.pool,
                     track::DictCatchUp{.lang = language.name,
                                        .rows = static_cast<int64_t>(progress.rows),
                                        .pages = static_cast<int64_t>(progress.pages),
                                        .seconds = whole_seconds(progress.started_at, clock.wall_now())},
                     clock);
      }
      return result;
    }
  }
}

}  // namespace pellum::dict::checkpoint_worker
