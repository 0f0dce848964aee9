// The turn from the API's entry record to the stored entry: identifiers become their
// lower-case UUID texts, enumerations their display texts; the ids of the entry's
// parts, the sounds' `alphabet` and `mp3_url`, the translated labels of forms and
// parts of speech, `form_sequence` and the entry's timestamps are not carried. Pure
// and total.
#pragma once

#include "pellum/dict/device_entry.h"
#include "vantrel/records/dictionary_entry.h"

namespace pellum::dict {

// Also takes a ModifiedDictionaryEntry; its `deleted_at` and `updated_at` are not read.
DeviceEntry device_entry_from_api(const vantrel::records::DictionaryEntry& entry);

DeviceInflection device_inflection_from_api(const vantrel::records::DictionaryInflection& v);
DeviceInflectionPronunciation device_inflection_pronunciation_from_api(
    const vantrel::records::DictionaryInflectionPronunciation& v);
DeviceSound device_sound_from_api(const vantrel::records::DictionarySound& v);
DevicePronunciation device_pronunciation_from_api(const vantrel::records::DictionaryPronunciation& v);
DeviceSense device_sense_from_api(const vantrel::records::DictionarySense& v);
DeviceRelation device_relation_from_api(const vantrel::records::DictionaryRelation& v);
DeviceSpelling device_spelling_from_api(const vantrel::records::DictionarySpelling& v);

}  // namespace pellum::dict
