// The checkpoint feed worker: one language's modified entries, page by page.
#include <fmt/format.h>

#include "base/log.h"
#include "base/utf8.h"
#include "cipher_utils/base64.h"
#include "cipher_utils/payload_cipher.h"
#include "pellum/dict/provisioning.h"
#include "pellum/dict/schema.h"
#include "vantrel/api/artifact.h"
#include "vantrel/api/endpoints.h"
#include "vantrel/api/responses.h"
#include "vantrel/records/dictionary_entry.h"
#include "vantrel/records/dictionary_feed.h"

namespace pellum::dict::checkpoint_worker {
namespace {

namespace api = vantrel::api;
namespace rec = vantrel::records;

// Language names come from the dictionary file: only a three-letter lower-case code
// goes into the feed's path.
bool is_language_code(std::string_view name) {
  return name.size() == 3 && std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

base::Result<rec::EncryptedModifiedDictionaryEntriesPage> fetch_page(const LanguageRow& language,
                                                                     std::optional<base::Timestamp> since,
                                                                     const std::optional<std::string>& after) {
  const std::string url = TRY(api::dictionary_feed_url(
      language.name, kDictionarySchemaVersion, since,
      language.synced_id ? std::optional<std::string_view>(*language.synced_id) : std::nullopt,
      after ? std::optional<std::string_view>(*after) : std::nullopt, kPageLimit));
  api::Response answer =
      TRY(api::send_api_request([&](const api::Client& c) { return api::build_get_text_url_request(c, url); }));
  return api::read_json_response<rec::EncryptedModifiedDictionaryEntriesPage>(
      std::move(answer), [](std::string_view body) { return rec::parse_encrypted_entries_page(body); },
      api::kPageBodyLimit);
}

base::Result<rec::ModifiedDictionaryEntry> decode_entry(std::string_view text) {
  const std::vector<uint8_t> sealed = TRY(cipher_utils::base64_decode(text));
  const std::vector<uint8_t> plain = TRY(cipher_utils::decrypt_payload(sealed));
  const std::string_view json(reinterpret_cast<const char*>(plain.data()), plain.size());
  if (!base::utf8::is_valid(json)) return base::fail(base::ErrorKind::Parse, "feed entry is not UTF-8");
  return rec::parse_modified_dictionary_entry(json);
}

base::Result<std::vector<rec::ModifiedDictionaryEntry>> decode_page(
    const rec::EncryptedModifiedDictionaryEntriesPage& page) {
  std::vector<rec::ModifiedDictionaryEntry> out;
  out.reserve(page.entries.size());
  for (const std::string& text : page.entries) out.push_back(TRY(decode_entry(text)));
  return out;
}

int64_t whole_seconds(base::Timestamp from, base::Timestamp to) { return base::nanos_between(to, from) / 1000000000; }

}  // namespace

base::Result<FeedOutcome> replicate_dictionary(const ProvisioningContext& ctx, const LanguageRow& language) {
  if (!is_language_code(language.name)) {
    return base::fail(base::ErrorKind::InvalidArgument,
                      "dictionary language {:?} is not a three-letter code; its feed is not asked for", language.name);
  }
  base::Clock& clock = ctx.runtime.clock();
  const std::optional<base::Timestamp> since = checkpoint_time(language);
  std::optional<std::string> after;
  CheckpointProgress progress = checkpoint_progress_new();
  progress.started_at = clock.wall_now();

  for (;;) {
    auto page = fetch_page(language, since, after);
    base::Result<std::vector<rec::ModifiedDictionaryEntry>> entries =
        page ? decode_page(*page) : base::fail(std::move(page).error());
    if (!entries) {
      const CheckpointErrorClass cls = classify_checkpoint_error(entries.error());
      if (cls == CheckpointErrorClass::Other) return base::fail(std::move(entries).error());
      log_feed_refusal(cls, language.name);
      track::track(ctx.pool,
                   track::DictFeedRefused{language.name, cls == CheckpointErrorClass::ArtifactPending
                                                             ? track::FeedRefusalCode::artifact_pending
                                                             : track::FeedRefusalCode::schema_unsupported},
                   clock);
      return FeedOutcome::Done;
    }
    const rec::ModifiedDictionaryEntriesMetadata& meta = page->metadata;
    if (!after && artifact_is_newer(meta, since, language.synced_id)) {
      base::log::info(kLogTarget, "{}: {} rows behind and the artifact is newer; provisioning it instead",
                      language.name, meta.remaining.value_or(0));
      return FeedOutcome::ProvisionNeeded;
    }
    TRY(apply_entries_in_runs(ctx.pool, language.name, *entries));
    if (!entries->empty()) {
      const rec::ModifiedDictionaryEntry& last = entries->back();
      set_checkpoint(ctx.pool, language, last.updated_at, last.id.to_string());
    }
    progress.rows += entries->size();
    progress.pages += 1;
    if (entries->size() >= kPageLimit) progress.catching_up = true;
    if (!meta.after) {
      if (progress.catching_up) {
        track::track(ctx.pool,
                     track::DictCatchUp{language.name, static_cast<int64_t>(progress.rows),
                                        static_cast<int64_t>(progress.pages),
                                        whole_seconds(progress.started_at, clock.wall_now())},
                     clock);
      }
      return FeedOutcome::Done;
    }
    after = meta.after;
  }
}

}  // namespace pellum::dict::checkpoint_worker
