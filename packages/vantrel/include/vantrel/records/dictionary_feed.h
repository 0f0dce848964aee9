// A page of the dictionary modification feed of one language. Each entry is the
// standard Base64 text of one payload-cipher output whose plaintext is the UTF-8 JSON
// of one ModifiedDictionaryEntry; the page keeps the texts as read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "base/uuid.h"

namespace vantrel::records {

// The current full-dictionary artifact.
struct ModifiedDictionaryEntriesMetadataArtifact {
  base::Uuid id;
  base::Timestamp updated_at;
  friend bool operator==(const ModifiedDictionaryEntriesMetadataArtifact&,
                         const ModifiedDictionaryEntriesMetadataArtifact&) = default;
};

struct ModifiedDictionaryEntriesMetadata {
  std::optional<std::string> after;  // cursor of the next page; none: caught up
  std::optional<ModifiedDictionaryEntriesMetadataArtifact> artifact;
  std::optional<std::string> before;
  int32_t limit = 0;
  std::optional<int64_t> remaining;  // modified rows still behind this page
  friend bool operator==(const ModifiedDictionaryEntriesMetadata&, const ModifiedDictionaryEntriesMetadata&) = default;
};

struct EncryptedModifiedDictionaryEntriesPage {
  std::vector<std::string> entries;
  ModifiedDictionaryEntriesMetadata metadata;
  friend bool operator==(const EncryptedModifiedDictionaryEntriesPage&,
                         const EncryptedModifiedDictionaryEntriesPage&) = default;
};

// The whole body of a 2xx feed answer; only whitespace may follow the page.
base::Result<EncryptedModifiedDictionaryEntriesPage> parse_encrypted_entries_page(std::string_view body);

}  // namespace vantrel::records
