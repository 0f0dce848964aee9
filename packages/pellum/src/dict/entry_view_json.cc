/*
 * Fixes the JSON shape of the dictionary views. A constant Record per type pairs member pointers
 * with key names, and the order of its fields is the order of keys in the output. The json_record
 * overloads at the end expose these tables by type, which is how a view nested in another, or in a
 * list, reaches its own table. Members that need another form name a codec on their field:
 * language maps become objects, and the sounds of inflections get a table of their own.
 */
#include "pellum/dict/entry_view_json.h"

#include "vantrel/records/json_codecs.h"

namespace pellum::dict {
namespace {

using base::json::field;
using vantrel::records::TextMapCodec;

// Language code to label, written with its keys in ascending order.
using LabelMapCodec = TextMapCodec<std::optional<std::string>>;

// The enum status is written as its name, such as "learning", and inserted_at as UTC text such as
// "2025-01-01T00:00:00.250Z". Optional members without a value are written as null, so the seven
// keys are there for each card.
constexpr base::json::Record kCardSummary{"CardSummary",
                                          {
                                              field<&CardSummary::id>("id"),
                                              field<&CardSummary::status>("status"),
                                              field<&CardSummary::inserted_at>("inserted_at"),
                                              field<&CardSummary::notes>("notes"),
                                              field<&CardSummary::original_url>("original_url"),
                                              field<&CardSummary::original_page_title>("original_page_title"),
                                              field<&CardSummary::original_sentence>("original_sentence"),
                                          }};

// Used for the sounds of an entry's own pronunciations. In views built by sound_view, id and
// sequence hold the same index, and pronunciation_id is the index of the pronunciation in its
// list.
constexpr base::json::Record kSoundView{"SoundView",
                                        {
                                            field<&SoundView::id>("id"),
                                            field<&SoundView::pronunciation_id>("pronunciation_id"),
                                            field<&SoundView::voice>("voice"),
                                            field<&SoundView::key>("key"),
                                            field<&SoundView::sequence>("sequence"),
                                            field<&SoundView::gender>("gender"),
                                            field<&SoundView::mp3_url>("mp3_url"),
                                        }};

// Differs from kSoundView in one key: the member pronunciation_id is written as
// "inflection_pronunciation_id". A field added to one of the two tables usually belongs in the
// other as well.
constexpr base::json::Record kInflectionSoundView{
    "InflectionSoundView",
    {
        field<&InflectionSoundView::id>("id"),
        field<&InflectionSoundView::pronunciation_id>("inflection_pronunciation_id"),
        field<&InflectionSoundView::voice>("voice"),
        field<&InflectionSoundView::key>("key"),
        field<&InflectionSoundView::sequence>("sequence"),
        field<&InflectionSoundView::gender>("gender"),
        field<&InflectionSoundView::mp3_url>("mp3_url"),
    }};

// The json_record overloads below give no route to kInflectionSoundView, so this codec, named on
// the sounds field, is what selects its keys. Dropping it from that field would lose the
// "inflection_pronunciation_id" key.
struct InflectionSoundsCodec {
  // Calls the table directly for each sound, in list order. An empty list comes out as [], and
  // separators are left to the Writer, which gets no call for them here.
  static void write(base::json::Writer& w, const std::vector<InflectionSoundView>& sounds) {
    w.begin_array();
    for (const auto& s : sounds) kInflectionSoundView.write(w, s);
    w.end_array();
  }
};

// inflection_id is the index of the inflection in its entry, while id restarts at 0 for each
// inflection. The entry's id is not repeated at this level; it stands on the enclosing inflection.
constexpr base::json::Record kInflectionPronunciationView{
    "InflectionPronunciationView",
    {
        field<&InflectionPronunciationView::id>("id"),
        field<&InflectionPronunciationView::inflection_id>("inflection_id"),
        field<&InflectionPronunciationView::ipa>("ipa"),
        field<&InflectionPronunciationView::reading>("reading"),
        field<&InflectionPronunciationView::dialect>("dialect"),
        field<&InflectionPronunciationView::accent>("accent"),
        field<&InflectionPronunciationView::sounds, InflectionSoundsCodec>("sounds"),
    }};

// form_translations is written as an object, which is {} when the form has no label. form_sequence
// is a plain number to sort by: in converted entries "past tense" of an eng entry has 10, and a
// form not in the table has 1000000, which puts it after the listed ones.
constexpr base::json::Record kInflectionView{
    "InflectionView",
    {
        field<&InflectionView::id>("id"),
        field<&InflectionView::entry_id>("entry_id"),
        field<&InflectionView::form>("form"),
        field<&InflectionView::text>("text"),
        field<&InflectionView::homograph>("homograph"),
        field<&InflectionView::polarity>("polarity"),
        field<&InflectionView::tone>("tone"),
        field<&InflectionView::pos>("pos"),
        field<&InflectionView::form_translations, LabelMapCodec>("form_translations"),
        field<&InflectionView::form_sequence>("form_sequence"),
        field<&InflectionView::pronunciations>("pronunciations"),
    }};

// Shares ipa, reading, dialect and accent with the inflection's table but names its entry and
// homograph instead of an inflection. Its sounds field has no codec, so they are written through
// kSoundView with the key "pronunciation_id".
constexpr base::json::Record kPronunciationView{"PronunciationView",
                                                {
                                                    field<&PronunciationView::id>("id"),
                                                    field<&PronunciationView::entry_id>("entry_id"),
                                                    field<&PronunciationView::homograph>("homograph"),
                                                    field<&PronunciationView::ipa>("ipa"),
                                                    field<&PronunciationView::reading>("reading"),
                                                    field<&PronunciationView::dialect>("dialect"),
                                                    field<&PronunciationView::accent>("accent"),
                                                    field<&PronunciationView::sounds>("sounds"),
                                                }};

// sense_id and lang repeat what the enclosing sense and the map key already say, so a gloss taken
// out of the tree still tells where it belongs. readings is a list and is written as [] when the
// gloss has none.
constexpr base::json::Record kGlossView{"GlossView",
                                        {
                                            field<&GlossView::id>("id"),
                                            field<&GlossView::sense_id>("sense_id"),
                                            field<&GlossView::lang>("lang"),
                                            field<&GlossView::text>("text"),
                                            field<&GlossView::readings>("readings"),
                                        }};

// Has no id of its own: a translation holds at most one qualifier, and sense_id with lang is
// enough to tell it apart.
constexpr base::json::Record kQualifierView{"QualifierView",
                                            {
                                                field<&QualifierView::sense_id>("sense_id"),
                                                field<&QualifierView::lang>("lang"),
                                                field<&QualifierView::text>("text"),
                                            }};

// The language is not a field here, because a translation is the value under its language key in
// the sense's map. A missing qualifier is written as null, not left out.
constexpr base::json::Record kTranslationView{"TranslationView",
                                              {
                                                  field<&TranslationView::qualifier>("qualifier"),
                                                  field<&TranslationView::glosses>("glosses"),
                                              }};

// example_id is the index of the example within its sense, not an id that is unique in the entry.
// The second sentence of the first example has id 1 and example_id 0.
constexpr base::json::Record kExampleSentenceView{"ExampleSentenceView",
                                                  {
                                                      field<&ExampleSentenceView::id>("id"),
                                                      field<&ExampleSentenceView::example_id>("example_id"),
                                                      field<&ExampleSentenceView::lang>("lang"),
                                                      field<&ExampleSentenceView::text>("text"),
                                                  }};

// Sentences stay in stored order, and each carries its own language, so an example is a list here
// rather than an object keyed by language.
constexpr base::json::Record kExampleView{"ExampleView",
                                          {
                                              field<&ExampleView::id>("id"),
                                              field<&ExampleView::sense_id>("sense_id"),
                                              field<&ExampleView::sentences>("sentences"),
                                          }};

// translations is an object from language code to a TranslationView, and a sense without
// translations gives {}, not null or []. pos_translations goes through the label codec, where a
// language with no label keeps its key: {"jpn":null}.
constexpr base::json::Record kSenseView{
    "SenseView",
    {
        field<&SenseView::id>("id"),
        field<&SenseView::entry_id>("entry_id"),
        field<&SenseView::homograph>("homograph"),
        field<&SenseView::pos>("pos"),
        field<&SenseView::definition>("definition"),
        field<&SenseView::translations, TextMapCodec<TranslationView>>("translations"),
        field<&SenseView::examples>("examples"),
        field<&SenseView::pos_translations, LabelMapCodec>("pos_translations"),
    }};

// Both ids here are texts: sense_id is the sense the relation is attached to, and entry_id is the
// related entry. There is no index key, so the order of the list is the only numbering.
constexpr base::json::Record kRelationView{"RelationView",
                                           {
                                               field<&RelationView::sense_id>("sense_id"),
                                               field<&RelationView::homograph>("homograph"),
                                               field<&RelationView::pos>("pos"),
                                               field<&RelationView::kind>("kind"),
                                               field<&RelationView::headword>("headword"),
                                               field<&RelationView::entry_id>("entry_id"),
                                           }};

// label is the stored text, and label_translations holds it in languages other than the entry's,
// with null where none is stored. inflection_texts is a plain list of strings, [] when empty.
constexpr base::json::Record kSpellingView{
    "SpellingView",
    {
        field<&SpellingView::homograph>("homograph"),
        field<&SpellingView::text>("text"),
        field<&SpellingView::label>("label"),
        field<&SpellingView::label_translations, LabelMapCodec>("label_translations"),
        field<&SpellingView::inflection_texts>("inflection_texts"),
    }};

// card is null unless a caller fills it, since the conversion from a stored entry does not set it.
// The five lists are written even when empty, so a reader can loop over them without testing for
// the keys.
constexpr base::json::Record kEntryView{"EntryView",
                                        {
                                            field<&EntryView::id>("id"),
                                            field<&EntryView::lang>("lang"),
                                            field<&EntryView::headword>("headword"),
                                            field<&EntryView::frequency_rank>("frequency_rank"),
                                            field<&EntryView::card>("card"),
                                            field<&EntryView::inflections>("inflections"),
                                            field<&EntryView::senses>("senses"),
                                            field<&EntryView::pronunciations>("pronunciations"),
                                            field<&EntryView::relations>("relations"),
                                            field<&EntryView::spellings>("spellings"),
                                        }};

// next_page is null when it has no value, which is distinct from a page number of 0. suggestions
// holds plain strings, not entries.
constexpr base::json::Record kSearchPage{"SearchPage",
                                         {
                                             field<&SearchPage::entries>("entries"),
                                             field<&SearchPage::next_page>("next_page"),
                                             field<&SearchPage::suggestions>("suggestions"),
                                         }};

// Each side has its own sync time, null when there is none. A whole second is written without a
// fraction, "2025-01-01T00:00:00Z", while 250 milliseconds adds ".250" before the Z, so a parser
// has to accept both.
constexpr base::json::Record kDictionaryInfo{"DictionaryInfo",
                                             {
                                                 field<&DictionaryInfo::id>("id"),
                                                 field<&DictionaryInfo::key>("key"),
                                                 field<&DictionaryInfo::lang_alpha>("lang_alpha"),
                                                 field<&DictionaryInfo::lang_beta>("lang_beta"),
                                                 field<&DictionaryInfo::lang_alpha_synced_at>("lang_alpha_synced_at"),
                                                 field<&DictionaryInfo::lang_beta_synced_at>("lang_beta_synced_at"),
                                             }};

}  // namespace

// The unnamed tag argument carries no data; its type alone selects the overload. The number in
// each return type is the count of fields in the table and is part of the type, so adding or
// removing a field means changing it here and in the matching declaration. The tables have static
// storage, so the returned references stay valid for the whole run.
const base::json::Record<CardSummary, 7>& json_record(std::type_identity<CardSummary>) { return kCardSummary; }
// This is the table that a plain list of SoundView uses; sounds under an inflection go round it
// through their codec.
const base::json::Record<SoundView, 7>& json_record(std::type_identity<SoundView>) { return kSoundView; }
const base::json::Record<InflectionPronunciationView, 7>& json_record(std::type_identity<InflectionPronunciationView>) {
  return kInflectionPronunciationView;
}
// Eleven counts the two fields with special content, form_translations and pronunciations, like
// the others: a codec changes how a field is written, not how many there are.
const base::json::Record<InflectionView, 11>& json_record(std::type_identity<InflectionView>) {
  return kInflectionView;
}
const base::json::Record<PronunciationView, 8>& json_record(std::type_identity<PronunciationView>) {
  return kPronunciationView;
}
const base::json::Record<GlossView, 5>& json_record(std::type_identity<GlossView>) { return kGlossView; }
const base::json::Record<QualifierView, 3>& json_record(std::type_identity<QualifierView>) { return kQualifierView; }
const base::json::Record<TranslationView, 2>& json_record(std::type_identity<TranslationView>) {
  return kTranslationView;
}
const base::json::Record<ExampleSentenceView, 4>& json_record(std::type_identity<ExampleSentenceView>) {
  return kExampleSentenceView;
}
const base::json::Record<ExampleView, 3>& json_record(std::type_identity<ExampleView>) { return kExampleView; }
// The map members count as one field each, however many languages they hold.
const base::json::Record<SenseView, 8>& json_record(std::type_identity<SenseView>) { return kSenseView; }
const base::json::Record<RelationView, 6>& json_record(std::type_identity<RelationView>) { return kRelationView; }
const base::json::Record<SpellingView, 5>& json_record(std::type_identity<SpellingView>) { return kSpellingView; }
// Ten includes card, which takes its place in the output even when null.
const base::json::Record<EntryView, 10>& json_record(std::type_identity<EntryView>) { return kEntryView; }
const base::json::Record<SearchPage, 3>& json_record(std::type_identity<SearchPage>) { return kSearchPage; }
const base::json::Record<DictionaryInfo, 6>& json_record(std::type_identity<DictionaryInfo>) { return kDictionaryInfo; }

}  // namespace pellum::dict
