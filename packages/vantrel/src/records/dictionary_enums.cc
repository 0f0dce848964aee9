/*
 * Each function turns a two-valued enum into its display text by testing for one value, so
 * anything else gets the second text.
 */
#include "vantrel/records/dictionary_entry.h"

namespace vantrel::records {

std::string_view lang_display(Lang v) { return v == Lang::eng ? "eng" : "jpn"; }
std::string_view polarity_display(Polarity v) { return v == Polarity::positive ? "positive" : "negative"; }
std::string_view tone_display(Tone v) { return v == Tone::plain ? "plain" : "polite"; }
std::string_view gender_display(Gender v) { return v == Gender::male ? "male" : "female"; }

}  // namespace vantrel::records
