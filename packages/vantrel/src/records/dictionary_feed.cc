/*
 * Describes three nested record types as field tables and parses a page of entry strings through
 * them. The JSON layer finds a table through the json_record overload chosen by
 * std::type_identity, so reading a page leads to the metadata table and from there to the artifact
 * table. The entries stay as the strings they came in; nothing here decrypts them.
 */
#include "vantrel/records/dictionary_feed.h"

#include "base/json_record.h"

namespace vantrel::records {

namespace json = base::json;
using json::field;

inline const json::Record kArtifactRecord{
    "ModifiedDictionaryEntriesMetadataArtifact",
    {
        field<&ModifiedDictionaryEntriesMetadataArtifact::id>("id"),
        field<&ModifiedDictionaryEntriesMetadataArtifact::updated_at>("updated_at"),
    }};
const auto& json_record(std::type_identity<ModifiedDictionaryEntriesMetadataArtifact>) { return kArtifactRecord; }

// The order of the fields is also the order of the array form: [null,null,null,500,null] puts 500
// in limit, the fourth.
inline const json::Record kMetadataRecord{"ModifiedDictionaryEntriesMetadata",
                                          {
                                              field<&ModifiedDictionaryEntriesMetadata::after>("after"),
                                              field<&ModifiedDictionaryEntriesMetadata::artifact>("artifact"),
                                              field<&ModifiedDictionaryEntriesMetadata::before>("before"),
                                              field<&ModifiedDictionaryEntriesMetadata::limit>("limit"),
                                              field<&ModifiedDictionaryEntriesMetadata::remaining>("remaining"),
                                          }};
const auto& json_record(std::type_identity<ModifiedDictionaryEntriesMetadata>) { return kMetadataRecord; }

inline const json::Record kPageRecord{"EncryptedModifiedDictionaryEntriesPage",
                                      {
                                          field<&EncryptedModifiedDictionaryEntriesPage::entries>("entries"),
                                          field<&EncryptedModifiedDictionaryEntriesPage::metadata>("metadata"),
                                      }};
const auto& json_record(std::type_identity<EncryptedModifiedDictionaryEntriesPage>) { return kPageRecord; }

base::Result<EncryptedModifiedDictionaryEntriesPage> parse_encrypted_entries_page(std::string_view body) {
  // With kBytes the reader checks the UTF-8 itself; kText would take valid UTF-8 as promised.
  return json::parse<EncryptedModifiedDictionaryEntriesPage>(body, json::Reader::Input::kBytes);
}

}  // namespace vantrel::records
