// The stored-entry records as field tables of base/json_record.h: one reader for the
// object form in any key order and the array form, one writer of the fixed form.
#include "pellum/dict/device_entry.h"

#include "base/json_record.h"
#include "pellum/dict/entry_blob.h"
#include "vantrel/records/json_codecs.h"

namespace pellum::dict {

namespace json = base::json;
using json::field;
using json::kArrayDefault;
using json::kOmitNone;

// Ties each stored record's members to their JSON keys in one table, which both reading and
// writing go through, so the two directions cannot drift apart. Blobs take the path decompress,
// parse, record, and the reverse when stored; records nest, so the entry's table at the end
// reaches the others through its members. Row order is part of the format: the array form has no
// keys, so its second element here is `key` because that is the second row. Moving or inserting a
// row would make arrays already stored read into the wrong members.
inline const json::Record kDeviceSound{"DeviceSound",
                                       {
                                           field<&DeviceSound::voice>("voice"),
                                           field<&DeviceSound::key>("key"),
                                           field<&DeviceSound::gender>("gender"),
                                       }};
// The tag argument carries no data; it only picks the overload for a record type, and its template
// argument lets argument-dependent lookup find this function from the generic JSON code. The
// return type is deduced, so a call compiles only once the body has been seen: keep nested records
// above the ones that hold them.
const auto& json_record(std::type_identity<DeviceSound>) { return kDeviceSound; }

// `sounds` holds nested records, which are read and written through the DeviceSound table above.
inline const json::Record kDeviceInflectionPronunciation{"DeviceInflectionPronunciation",
                                                         {
                                                             field<&DeviceInflectionPronunciation::ipa>("ipa"),
                                                             field<&DeviceInflectionPronunciation::reading>("reading"),
                                                             field<&DeviceInflectionPronunciation::dialect>("dialect"),
                                                             field<&DeviceInflectionPronunciation::accent>("accent"),
                                                             field<&DeviceInflectionPronunciation::sounds>("sounds"),
                                                         }};
const auto& json_record(std::type_identity<DeviceInflectionPronunciation>) { return kDeviceInflectionPronunciation; }

// `pronunciations` uses the inflection's own pronunciation record, not DevicePronunciation; the
// two have different rows and their arrays are not interchangeable.
inline const json::Record kDeviceInflection{"DeviceInflection",
                                            {
                                                field<&DeviceInflection::form>("form"),
                                                field<&DeviceInflection::text>("text"),
                                                field<&DeviceInflection::homograph>("homograph"),
                                                field<&DeviceInflection::polarity>("polarity"),
                                                field<&DeviceInflection::tone>("tone"),
                                                field<&DeviceInflection::pos>("pos"),
                                                field<&DeviceInflection::pronunciations>("pronunciations"),
                                            }};
const auto& json_record(std::type_identity<DeviceInflection>) { return kDeviceInflection; }

// The same rows as DeviceInflectionPronunciation with `homograph` put first, so every later
// position shifts by one: `ipa` is element 0 of that array but element 1 of this one.
inline const json::Record kDevicePronunciation{"DevicePronunciation",
                                               {
                                                   field<&DevicePronunciation::homograph>("homograph"),
                                                   field<&DevicePronunciation::ipa>("ipa"),
                                                   field<&DevicePronunciation::reading>("reading"),
                                                   field<&DevicePronunciation::dialect>("dialect"),
                                                   field<&DevicePronunciation::accent>("accent"),
                                                   field<&DevicePronunciation::sounds>("sounds"),
                                               }};
const auto& json_record(std::type_identity<DevicePronunciation>) { return kDevicePronunciation; }

// `homograph` stands second here, after `sense_id`, while pronunciations and spellings start with
// it; the position has to be looked up per record.
inline const json::Record kDeviceRelation{"DeviceRelation",
                                          {
                                              field<&DeviceRelation::sense_id>("sense_id"),
                                              field<&DeviceRelation::homograph>("homograph"),
                                              field<&DeviceRelation::pos>("pos"),
                                              field<&DeviceRelation::kind>("kind"),
                                              field<&DeviceRelation::headword>("headword"),
                                              field<&DeviceRelation::entry_id>("entry_id"),
                                          }};
const auto& json_record(std::type_identity<DeviceRelation>) { return kDeviceRelation; }

// The one record whose keys are written only when present and whose array form may
// stop early.
inline const json::Record kDeviceLabelTranslations{
    "DeviceLabelTranslations",
    {
        field<&DeviceLabelTranslations::eng>("eng", kOmitNone | kArrayDefault),
        field<&DeviceLabelTranslations::jpn>("jpn", kOmitNone | kArrayDefault),
    }};
const auto& json_record(std::type_identity<DeviceLabelTranslations>) { return kDeviceLabelTranslations; }

// `label_translations` goes through the table above, the only nested value here whose keys can be
// missing: with just `jpn` set it is written with that one key, and an array of one element sets
// `eng` and leaves `jpn` at its default.
inline const json::Record kDeviceSpelling{"DeviceSpelling",
                                          {
                                              field<&DeviceSpelling::homograph>("homograph"),
                                              field<&DeviceSpelling::text>("text"),
                                              field<&DeviceSpelling::label>("label"),
                                              field<&DeviceSpelling::label_translations>("label_translations"),
                                              field<&DeviceSpelling::inflection_texts>("inflection_texts"),
                                          }};
const auto& json_record(std::type_identity<DeviceSpelling>) { return kDeviceSpelling; }

inline const json::Record kDeviceGloss{"DeviceGloss",
                                       {
                                           field<&DeviceGloss::text>("text"),
                                           field<&DeviceGloss::readings>("readings"),
                                       }};
const auto& json_record(std::type_identity<DeviceGloss>) { return kDeviceGloss; }

// A single member still makes a record: the text is wrapped in an object under its key, not
// written as a bare string.
inline const json::Record kDeviceQualifier{"DeviceQualifier", {field<&DeviceQualifier::text>("text")}};
const auto& json_record(std::type_identity<DeviceQualifier>) { return kDeviceQualifier; }

inline const json::Record kDeviceTranslation{"DeviceTranslation",
                                             {
                                                 field<&DeviceTranslation::glosses>("glosses"),
                                                 field<&DeviceTranslation::qualifier>("qualifier"),
                                             }};
const auto& json_record(std::type_identity<DeviceTranslation>) { return kDeviceTranslation; }

inline const json::Record kDeviceExampleSentence{"DeviceExampleSentence",
                                                 {
                                                     field<&DeviceExampleSentence::lang>("lang"),
                                                     field<&DeviceExampleSentence::text>("text"),
                                                 }};
const auto& json_record(std::type_identity<DeviceExampleSentence>) { return kDeviceExampleSentence; }

inline const json::Record kDeviceExample{"DeviceExample", {field<&DeviceExample::sentences>("sentences")}};
const auto& json_record(std::type_identity<DeviceExample>) { return kDeviceExample; }

// `translations` names its codec explicitly, where the other rows leave the choice to the member's
// type. The codec handles the map, and each value in it is a DeviceTranslation with its own table.
inline const json::Record kDeviceSense{
    "DeviceSense",
    {
        field<&DeviceSense::id>("id"),
        field<&DeviceSense::pos>("pos"),
        field<&DeviceSense::definition>("definition"),
        field<&DeviceSense::homograph>("homograph"),
        field<&DeviceSense::translations, vantrel::records::TextMapCodec<DeviceTranslation>>("translations"),
        field<&DeviceSense::examples>("examples"),
    }};
const auto& json_record(std::type_identity<DeviceSense>) { return kDeviceSense; }

// The root record. A new row belongs at the end, and needs `kArrayDefault` if arrays stored
// without it must still be read, since without that flag an array may not stop early.
inline const json::Record kDeviceEntry{"DeviceEntry",
                                       {
                                           field<&DeviceEntry::id>("id"),
                                           field<&DeviceEntry::lang>("lang"),
                                           field<&DeviceEntry::headword>("headword"),
                                           field<&DeviceEntry::frequency_rank>("frequency_rank"),
                                           field<&DeviceEntry::inflections>("inflections"),
                                           field<&DeviceEntry::senses>("senses"),
                                           field<&DeviceEntry::pronunciations>("pronunciations"),
                                           field<&DeviceEntry::relations>("relations"),
                                           field<&DeviceEntry::spellings>("spellings"),
                                       }};
const auto& json_record(std::type_identity<DeviceEntry>) { return kDeviceEntry; }

// Writes the object form, in table order. Apart from the label translations, a member without a
// value still gets its key, so equal entries give the same text.
std::string write_device_entry(const DeviceEntry& entry) {
  std::string out;
  // Only a starting capacity; a longer entry makes the string grow.
  out.reserve(128);
  json::Writer w(out);
  kDeviceEntry.write(w, entry);
  return out;
}

// The input is declared as bytes, not text, because nothing here has checked it for UTF-8; the
// feed worker parses as `kText` only after its own check.
base::Result<DeviceEntry> read_device_entry(std::string_view json) {
  return json::parse<DeviceEntry>(json, json::Reader::Input::kBytes);
}

// Fills the caller's entry instead of returning one. The result carries only success or the error,
// so check it before using `entry`.
base::Result<void> read_device_entry_into(std::string_view json, DeviceEntry& entry) {
  return json::parse_into(json, entry, json::Reader::Input::kBytes);
}

// A blob that does not decompress returns that error and is never parsed. The JSON lives in a
// local string that is gone on return, so DeviceEntry must own its text and not point into it.
base::Result<DeviceEntry> decode_entry_blob(std::span<const uint8_t> blob) {
  std::string json = TRY(decompress_entry_blob(blob));
  return read_device_entry(json);
}

// The variant for decoding many blobs in a row: the caller keeps `json` and `entry` between calls,
// so their memory can be reused. `json` is scratch space overwritten by each call, and one pair
// must not be shared by concurrent calls.
base::Result<void> decode_entry_blob_into(std::span<const uint8_t> blob, DeviceEntry& entry, std::string& json) {
  TRY(decompress_entry_blob_into(blob, json));
  return read_device_entry_into(json, entry);
}

// The inverse of decode_entry_blob: the text is written first, then compressed, and a compression
// error goes to the caller unchanged. An entry read from the array form is stored again in the
// object form.
base::Result<Blob> encode_entry_blob(const DeviceEntry& entry) {
  return compress_entry_json(write_device_entry(entry));
}

}  // namespace pellum::dict
