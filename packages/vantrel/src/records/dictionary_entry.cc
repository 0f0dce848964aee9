// Readers of the dictionary entry tree, as field tables of base/json_record.h. The
// object and array forms, unknown, repeated and missing keys and every error text
// follow the shared record rules; what is particular to these records is which fields
// are optional, which may be missing at the end of an array form, and the translations
// map.
#include "vantrel/records/dictionary_entry.h"

#include "vantrel/records/json_codecs.h"

namespace vantrel::records {

namespace json = base::json;
using json::field;
using json::kArrayDefault;
using json::kOptional;

// Part records: their tables are found by ADL from the entry tables below.
inline constexpr json::Record kDictionarySound{"DictionarySound",
                                               {
                                                   field<&DictionarySound::alphabet>("alphabet"),
                                                   field<&DictionarySound::gender>("gender"),
                                                   field<&DictionarySound::id>("id"),
                                                   field<&DictionarySound::key>("key"),
                                                   field<&DictionarySound::mp3_url>("mp3_url"),
                                                   field<&DictionarySound::voice>("voice"),
                                               }};
// Returns the table itself, not a copy. The return type is deduced, so this definition must come
// before any code that calls it; keep the tables of nested records above those of the records that
// hold them.
constexpr const auto& json_record(std::type_identity<DictionarySound>) { return kDictionarySound; }

// The recording of an inflected form: the same fields under its own record name.
inline constexpr json::Record<DictionarySound, 6> kDictionaryInflectionSound{"DictionaryInflectionSound",
                                                                             {
                                                                                 kDictionarySound.fields[0],
                                                                                 kDictionarySound.fields[1],
                                                                                 kDictionarySound.fields[2],
                                                                                 kDictionarySound.fields[3],
                                                                                 kDictionarySound.fields[4],
                                                                                 kDictionarySound.fields[5],
                                                                             }};
// Lookup by type can give DictionarySound only one table, the one named "DictionarySound". This
// codec bypasses that lookup, and a field that wants the other record name has to ask for it
// explicitly, as the sounds of kDictionaryInflectionPronunciation do. The table above copies six
// rows by index, so a seventh row in kDictionarySound would not reach it until the size and the
// index list grow as well.
struct InflectionSoundCodec {
  // Starts from a value-initialised sound and returns it only if the whole read succeeds; TRY
  // hands an error straight to the caller.
  static base::Result<DictionarySound> read(json::Reader& r) {
    DictionarySound out{};
    TRY(read_into(r, out));
    return out;
  }
  // Does the actual reading for both entry points, so a new sound and one the caller already holds
  // are filled under the same rules.
  static base::Result<void> read_into(json::Reader& r, DictionarySound& out) {
    return json::read_record<kDictionaryInflectionSound>(r, out);
  }
  // Writes through the same table that reads, so the keys of the two directions cannot drift
  // apart.
  static void write(json::Writer& w, const DictionarySound& v) { kDictionaryInflectionSound.write(w, v); }
};

// The sounds here name no codec and so use kDictionarySound, unlike those of an inflection's
// pronunciation. This table also has a homograph row, which an inflection carries on itself and
// not on its pronunciations.
inline constexpr json::Record kDictionaryPronunciation{"DictionaryPronunciation",
                                                       {
                                                           field<&DictionaryPronunciation::accent>("accent"),
                                                           field<&DictionaryPronunciation::dialect>("dialect"),
                                                           field<&DictionaryPronunciation::homograph>("homograph"),
                                                           field<&DictionaryPronunciation::id>("id"),
                                                           field<&DictionaryPronunciation::ipa>("ipa"),
                                                           field<&DictionaryPronunciation::reading>("reading"),
                                                           field<&DictionaryPronunciation::sounds>("sounds"),
                                                       }};
constexpr const auto& json_record(std::type_identity<DictionaryPronunciation>) { return kDictionaryPronunciation; }

// kArrayDefault without kOptional: an array form may end before either field, so an array of one
// element fills eng and leaves jpn at its default. The flag says nothing about a key missing from
// the object form.
inline constexpr json::Record kDictionaryInflectionFormTranslations{
    "DictionaryInflectionFormTranslations",
    {
        field<&DictionaryInflectionFormTranslations::eng>("eng", kArrayDefault),
        field<&DictionaryInflectionFormTranslations::jpn>("jpn", kArrayDefault),
    }};
constexpr const auto& json_record(std::type_identity<DictionaryInflectionFormTranslations>) {
  return kDictionaryInflectionFormTranslations;
}

// Naming the list codec is what gives each recording the record name "DictionaryInflectionSound";
// without it the element type would lead to kDictionarySound. Taking the list type by decltype
// keeps the codec in step with the member's declaration.
inline constexpr json::Record kDictionaryInflectionPronunciation{
    "DictionaryInflectionPronunciation",
    {
        field<&DictionaryInflectionPronunciation::accent>("accent"),
        field<&DictionaryInflectionPronunciation::dialect>("dialect"),
        field<&DictionaryInflectionPronunciation::id>("id"),
        field<&DictionaryInflectionPronunciation::ipa>("ipa"),
        field<&DictionaryInflectionPronunciation::reading>("reading"),
        field<&DictionaryInflectionPronunciation::sounds,
              base::json::ListCodecOf<decltype(DictionaryInflectionPronunciation::sounds), InflectionSoundCodec>>(
            "sounds"),
    }};
constexpr const auto& json_record(std::type_identity<DictionaryInflectionPronunciation>) {
  return kDictionaryInflectionPronunciation;
}

// The form_translations and pronunciations rows need no codec of their own, because their tables
// are found through the json_record overloads above.
inline constexpr json::Record kDictionaryInflection{
    "DictionaryInflection",
    {
        field<&DictionaryInflection::form>("form"),
        field<&DictionaryInflection::form_sequence>("form_sequence"),
        field<&DictionaryInflection::form_translations>("form_translations"),
        field<&DictionaryInflection::homograph>("homograph"),
        field<&DictionaryInflection::id>("id"),
        field<&DictionaryInflection::polarity>("polarity"),
        field<&DictionaryInflection::pos>("pos"),
        field<&DictionaryInflection::pronunciations>("pronunciations"),
        field<&DictionaryInflection::text>("text"),
        field<&DictionaryInflection::tone>("tone"),
    }};
constexpr const auto& json_record(std::type_identity<DictionaryInflection>) { return kDictionaryInflection; }

// Has the same keys and flags as kDictionaryInflectionFormTranslations, but a table is bound to
// the members of one class, so each of these translation records needs its own.
inline constexpr json::Record kDictionarySensePosTranslations{
    "DictionarySensePosTranslations",
    {
        field<&DictionarySensePosTranslations::eng>("eng", kArrayDefault),
        field<&DictionarySensePosTranslations::jpn>("jpn", kArrayDefault),
    }};
constexpr const auto& json_record(std::type_identity<DictionarySensePosTranslations>) {
  return kDictionarySensePosTranslations;
}

// The readings row has both flags because each covers one form: kOptional an object without the
// key, kArrayDefault an array that ends before it. An object with only id and text therefore
// reads, with the readings left at their default.
inline constexpr json::Record kDictionaryTranslationsValueGlossesItem{
    "DictionaryTranslationsValueGlossesItem",
    {
        field<&DictionaryTranslationsValueGlossesItem::id>("id"),
        field<&DictionaryTranslationsValueGlossesItem::readings>("readings", kOptional | kArrayDefault),
        field<&DictionaryTranslationsValueGlossesItem::text>("text"),
    }};
constexpr const auto& json_record(std::type_identity<DictionaryTranslationsValueGlossesItem>) {
  return kDictionaryTranslationsValueGlossesItem;
}

inline constexpr json::Record kDictionaryTranslationsValueQualifier{
    "DictionaryTranslationsValueQualifier",
    {
        field<&DictionaryTranslationsValueQualifier::id>("id"),
        field<&DictionaryTranslationsValueQualifier::text>("text"),
    }};
constexpr const auto& json_record(std::type_identity<DictionaryTranslationsValueQualifier>) {
  return kDictionaryTranslationsValueQualifier;
}

// Neither row has a flag, so neither gets the leniency that the readings of a gloss have. The item
// and qualifier tables above must stay above this one.
inline constexpr json::Record kDictionaryTranslationsValue{
    "DictionaryTranslationsValue",
    {
        field<&DictionaryTranslationsValue::glosses>("glosses"),
        field<&DictionaryTranslationsValue::qualifier>("qualifier"),
    }};
constexpr const auto& json_record(std::type_identity<DictionaryTranslationsValue>) {
  return kDictionaryTranslationsValue;
}

inline constexpr json::Record kDictionaryExampleSentence{"DictionaryExampleSentence",
                                                         {
                                                             field<&DictionaryExampleSentence::id>("id"),
                                                             field<&DictionaryExampleSentence::lang>("lang"),
                                                             field<&DictionaryExampleSentence::text>("text"),
                                                         }};
constexpr const auto& json_record(std::type_identity<DictionaryExampleSentence>) { return kDictionaryExampleSentence; }

inline constexpr json::Record kDictionaryExample{"DictionaryExample",
                                                 {
                                                     field<&DictionaryExample::id>("id"),
                                                     field<&DictionaryExample::sentences>("sentences"),
                                                 }};
constexpr const auto& json_record(std::type_identity<DictionaryExample>) { return kDictionaryExample; }

// The keys of translations are data, not fixed names, so this row uses a map codec where
// pos_translations uses a table with the two keys eng and jpn. An object such as {"jpn":
// {"glosses": [...], "qualifier": ...}} gives one map element under "jpn", whose value is read
// through kDictionaryTranslationsValue.
inline constexpr json::Record kDictionarySense{
    "DictionarySense",
    {
        field<&DictionarySense::definition>("definition"),
        field<&DictionarySense::examples>("examples"),
        field<&DictionarySense::homograph>("homograph"),
        field<&DictionarySense::id>("id"),
        field<&DictionarySense::pos>("pos"),
        field<&DictionarySense::pos_translations>("pos_translations"),
        field<&DictionarySense::translations,
              TextMapCodec<DictionaryTranslationsValue, json::Codec<DictionaryTranslationsValue>,
                           decltype(DictionarySense::translations)>>("translations"),
    }};
constexpr const auto& json_record(std::type_identity<DictionarySense>) { return kDictionarySense; }

// The third record with this eng and jpn shape, used only for the label of a spelling; a new
// language has to be added to each of the three.
inline constexpr json::Record kDictionarySpellingLabelTranslations{
    "DictionarySpellingLabelTranslations",
    {
        field<&DictionarySpellingLabelTranslations::eng>("eng", kArrayDefault),
        field<&DictionarySpellingLabelTranslations::jpn>("jpn", kArrayDefault),
    }};
constexpr const auto& json_record(std::type_identity<DictionarySpellingLabelTranslations>) {
  return kDictionarySpellingLabelTranslations;
}

inline constexpr json::Record kDictionarySpelling{
    "DictionarySpelling",
    {
        field<&DictionarySpelling::homograph>("homograph"),
        field<&DictionarySpelling::inflection_texts>("inflection_texts"),
        field<&DictionarySpelling::label>("label"),
        field<&DictionarySpelling::label_translations>("label_translations"),
        field<&DictionarySpelling::text>("text"),
    }};
constexpr const auto& json_record(std::type_identity<DictionarySpelling>) { return kDictionarySpelling; }

inline constexpr json::Record kDictionaryRelation{"DictionaryRelation",
                                                  {
                                                      field<&DictionaryRelation::entry_id>("entry_id"),
                                                      field<&DictionaryRelation::headword>("headword"),
                                                      field<&DictionaryRelation::homograph>("homograph"),
                                                      field<&DictionaryRelation::kind>("kind"),
                                                      field<&DictionaryRelation::pos>("pos"),
                                                      field<&DictionaryRelation::sense_id>("sense_id"),
                                                  }};
constexpr const auto& json_record(std::type_identity<DictionaryRelation>) { return kDictionaryRelation; }

namespace {

// Row order matters beyond the array form, since entry_field<I>() below picks rows by index: 0 is
// frequency_rank, 6 relations, 8 spellings and 9 updated_at. Only relations and spellings may be
// missing in both forms. A new row means changing the 10 here and in json_record, and adding a
// matching entry_field to the modified entry's table.
constexpr json::Record<DictionaryEntry, 10> kDictionaryEntry{
    "DictionaryEntry",
    {
        field<&DictionaryEntry::frequency_rank>("frequency_rank"),
        field<&DictionaryEntry::headword>("headword"),
        field<&DictionaryEntry::id>("id"),
        field<&DictionaryEntry::inflections>("inflections"),
        field<&DictionaryEntry::lang>("lang"),
        field<&DictionaryEntry::pronunciations>("pronunciations"),
        field<&DictionaryEntry::relations>("relations", kOptional | kArrayDefault),
        field<&DictionaryEntry::senses>("senses"),
        field<&DictionaryEntry::spellings>("spellings", kOptional | kArrayDefault),
        field<&DictionaryEntry::updated_at>("updated_at"),
    }};

// Field I of the entry, as a field of the modified entry that derives from it.
template <size_t I>
constexpr json::Field<ModifiedDictionaryEntry> entry_field() {
  // A field is typed by its record, so a DictionaryEntry field cannot stand in a
  // ModifiedDictionaryEntry table even though one class derives from the other. This builds a new
  // field whose callbacks pass the base part of the record on to the original row.
  json::Field<ModifiedDictionaryEntry> f;
  // Has to come before the assignments to info.read and info.reset below. The copy brings along
  // the entry's own callbacks, which expect a pointer to a DictionaryEntry, and would overwrite
  // the adapted ones if it came later.
  f.info = kDictionaryEntry.fields[I].info;
  // Keeps the leniency of the original row: with I = 6, relations stays optional in a modified
  // entry too.
  f.flags = kDictionaryEntry.fields[I].flags;
  f.readable = true;
  f.read = [](json::Reader& r, ModifiedDictionaryEntry& rec) { return kDictionaryEntry.fields[I].read(r, rec); };
  // The void pointer refers to a whole ModifiedDictionaryEntry, so it must be cast back to that
  // type first. Casting it directly to DictionaryEntry would skip any offset between the object
  // and its base part.
  f.info.read = [](void* rec, json::Reader& r) {
    return kDictionaryEntry.fields[I].read(r, *static_cast<ModifiedDictionaryEntry*>(rec));
  };
  f.info.reset = [](void* rec) {
    // The conversion to the base pointer must happen here, while the type is still known. The
    // inner reset takes a void pointer, so passing the derived pointer would compile but hand over
    // the address of the whole object, not that of its entry part.
    DictionaryEntry* entry = static_cast<ModifiedDictionaryEntry*>(rec);
    kDictionaryEntry.fields[I].info.reset(entry);
  };
  f.write = [](json::Writer& w, const ModifiedDictionaryEntry& rec) { kDictionaryEntry.fields[I].write(w, rec); };
  return f;
}

constexpr json::Record<ModifiedDictionaryEntry, 11> kModifiedDictionaryEntry{
    "ModifiedDictionaryEntry",
    {
        field<&ModifiedDictionaryEntry::deleted_at>("deleted_at"),
        entry_field<0>(),
        entry_field<1>(),
        entry_field<2>(),
        entry_field<3>(),
        entry_field<4>(),
        entry_field<5>(),
        entry_field<6>(),
        entry_field<7>(),
        entry_field<8>(),
        entry_field<9>(),
    }};

}  // namespace

// The table has internal linkage, so this function is how code outside reaches it. The return type
// is written out, unlike those of the part records, so a declaration is enough for callers.
const json::Record<DictionaryEntry, 10>& json_record(std::type_identity<DictionaryEntry>) { return kDictionaryEntry; }
const json::Record<ModifiedDictionaryEntry, 11>& json_record(std::type_identity<ModifiedDictionaryEntry>) {
  return kModifiedDictionaryEntry;
}

base::Result<void> json_read_into(json::Reader& r, DictionaryEntry& out) {
  return json::read_record<kDictionaryEntry>(r, out);
}
// Needed beside the overload above: a ModifiedDictionaryEntry also converts to DictionaryEntry&,
// so without this one it would be read by the ten-row table, which has no deleted_at.
base::Result<void> json_read_into(json::Reader& r, ModifiedDictionaryEntry& out) {
  return json::read_record<kModifiedDictionaryEntry>(r, out);
}

// Reads an entry from a reader the caller already holds, so it can be used inside a larger
// document; parse_modified_dictionary_entry starts from text instead.
base::Result<DictionaryEntry> read_dictionary_entry(json::Reader& r) { return json::read<DictionaryEntry>(r); }

// Two layers to check: the Result tells whether the read succeeded, and the optional inside it
// whether there was an entry.
base::Result<std::optional<DictionaryEntry>> read_optional_dictionary_entry(json::Reader& r) {
  return json::read<std::optional<DictionaryEntry>>(r);
}

// Passes the input kind explicitly, where parse_card and parse_user_profile take the default of
// parse.
base::Result<ModifiedDictionaryEntry> parse_modified_dictionary_entry(std::string_view text) {
  return json::parse<ModifiedDictionaryEntry>(text, json::Reader::Input::kText);
}

}  // namespace vantrel::records
