/*
 * Turns the text of EDICT and of WordNet into Entry records and hands them one at a time to the
 * caller's sink. The EDICT path converts the file to UTF-8, ranks the lines as a whole, and then
 * parses each line, conjugating the verbs it recognises. The WordNet path gathers the index and
 * exception files of four parts of speech into one lemma map before it emits anything, since ranks
 * and merged entries need them all. Ids are hashes of key strings built from the source text, so
 * changing how a key is put together changes the ids of the output.
 */
#include "sources.h"

#include <iconv.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

namespace dictgen {
namespace fs = std::filesystem;
using namespace vantrel::records;

// The id is the first 16 bytes of the key's SHA-256, so equal keys give equal ids in every run.
// Two records that must differ need different keys.
base::Uuid stable_uuid(std::string_view key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  std::array<uint8_t, 16> b{};
  std::copy(digest, digest + 16, b.begin());
  // The fixed bits give the hash the shape of a version 4 UUID: in byte 6 0xAB becomes 0x4B, in
  // byte 8 0xFF becomes 0xBF.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  return base::Uuid(b);
}

namespace {

// Binary mode keeps the bytes as they are on disk; read_wordnet seeks in the text by byte offset.
base::Result<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return base::fail(base::ErrorKind::Io, "cannot read {}", file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

base::Result<std::string> euc_jp_to_utf8(const std::string& in) {
  iconv_t cd = iconv_open("UTF-8", "EUC-JP");
  if (cd == reinterpret_cast<iconv_t>(-1)) return base::fail(base::ErrorKind::Io, "no EUC-JP converter");
  // A two-byte EUC-JP character takes three bytes in UTF-8, so twice the input is room enough. A
  // full buffer would be reported as E2BIG and end in the failure below.
  std::string out(in.size() * 2 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  while (src_left > 0) {
    // iconv moves the pointers and the counts forward even when it fails, so the next turn goes on
    // from where it stopped and keeps what was converted.
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
      // EILSEQ is an invalid sequence and EINVAL one cut off at the end of the input. Each skip
      // shortens src_left, so the loop ends.
      if (errno == EILSEQ || errno == EINVAL) {  // skip a byte the converter refuses
        ++src;
        --src_left;
        continue;
      }
      iconv_close(cd);
      return base::fail(base::ErrorKind::Io, "EUC-JP conversion failed");
    }
  }
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return out;
}

// The pieces are views into `s`, whose text must outlive them. Empty pieces are kept: "a//b" gives
// "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    // Without a further separator p is npos; the count is then huge and substr cuts it to the rest
    // of the text.
    out.push_back(s.substr(start, p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// EDICT part-of-speech codes to the dictionary's Japanese labels.
std::string edict_pos_label(std::string_view codes) {
  auto list = split(codes, ',');
  auto has = [&](std::string_view c) { return std::find(list.begin(), list.end(), c) != list.end(); };
  // The pairs are tested before the loop, which returns at the first code it knows: "n,vs" would
  // otherwise be a plain 名詞.
  if (has("n") && has("vs")) return "名詞・する動詞";
  if (has("adj-na") && has("n")) return "名詞・形容動詞";
  if (has("adv") && has("n")) return "名詞・副詞";
  // The order of the codes decides, and unknown ones are passed over: "uk,adv" gives 副詞.
  for (auto c : list) {
    if (c == "n" || c == "n-adv" || c == "n-t" || c == "n-suf" || c == "n-pref") return "名詞";
    if (c.starts_with("v5") || c.starts_with("v1") || c == "vs" || c.starts_with("vs-") || c == "vk" ||
        c.starts_with("vz") || c == "vi" || c == "vt")
      return "動詞";
    if (c == "adj-i" || c == "adj-ix") return "形容詞";
    if (c == "adj-na") return "形容動詞";
    if (c == "adj-pn") return "連体詞";
    if (c == "adv" || c == "adv-to") return "副詞";
    if (c == "exp") return "表現";
    if (c == "int") return "感動詞";
    if (c == "prt") return "助詞";
    if (c == "conj") return "接続詞";
    if (c == "ctr") return "助数詞";
    if (c == "pn") return "代名詞";
    if (c == "pref") return "接頭辞";
    if (c == "suf") return "接尾辞";
    if (c == "num") return "数詞";
    if (c.starts_with("aux")) return "助動詞";
  }
  // With no known code in the list, the codes themselves serve as the label.
  return std::string(codes);
}

// A test of the characters only: "v5k,vi" passes, "See also" does not because of its capital and
// blank. A bare number passes too, so the caller has to tell sense numbers apart.
bool is_pos_codes(std::string_view g) {
  if (g.empty()) return false;
  for (char c : g) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ',' || c == '-')) return false;
  }
  return true;
}

// Takes the leading "(...)" groups off a gloss field.
std::vector<std::string_view> leading_groups(std::string_view& field) {
  std::vector<std::string_view> groups;
  // The field is shortened in place: "(n,vs) (1) study" gives the groups "n,vs" and "1" and leaves
  // "study". A bracket that is never closed stays in the text.
  while (field.starts_with('(')) {
    size_t close = field.find(')');
    if (close == std::string_view::npos) break;
    groups.push_back(field.substr(1, close - 1));
    field.remove_prefix(close + 1);
    while (field.starts_with(' ')) field.remove_prefix(1);
  }
  return groups;
}

DictionaryPronunciation pronunciation(std::string_view key, std::string reading) {
  DictionaryPronunciation p;
  p.id = stable_uuid(std::string(key) + "/p");
  p.reading = std::move(reading);
  return p;
}

// The conjugated forms dictgen gives a verb, in the order of the Japanese conjugation
// table. The dictionary (present) form and the attributive are the headword itself.
constexpr const char* kVerbForms[] = {"過去形", "意向形", "命令形", "可能形",     "受身形", "使役形", "て形",  "仮定形",
                                      "たら形", "連用形", "たい形", "たかった形", "ず形",   "ぬ形",   "ねば形"};
// Forms are matched to their names by position alone. A new name needs its form at the same place
// in godan and in each class written out below; a list that is too short compiles and leaves empty
// forms at the end.
constexpr size_t kVerbFormCount = std::size(kVerbForms);

// A verb class: the dictionary ending that its forms replace, and the replacement of
// each form of kVerbForms.
struct VerbClass {
  std::string ending;
  std::array<std::string, kVerbFormCount> forms;
};

// a, i, e and o are the ending's kana in those vowel rows, ta and te the past and te endings. For
// v5k, 書く loses く and gives 書いた, 書こう, 書け, 書ける, 書かれる and so on.
VerbClass godan(std::string ending, std::string a, std::string i, std::string e, std::string o, std::string ta,
                std::string te) {
  return {std::move(ending),
          {ta, o + "う", e, e + "る", a + "れる", a + "せる", te, e + "ば", ta + "ら", i, i + "たい", i + "たかった",
           a + "ず", a + "ぬ", a + "ねば"}};
}

// The verb classes EDICT marks, by code. The archaic v2 and v4 classes are left out.
const std::map<std::string, VerbClass, std::less<>>& verb_classes() {
  // Built once, at the first call, and shared from then on. The transparent std::less<> lets
  // callers look up a string_view without making a string.
  static const auto classes = [] {
    std::map<std::string, VerbClass, std::less<>> c;
    // The empty 連用形 stands for the bare stem: 食べる gives 食べ.
    const VerbClass ichidan{"る",
                            {"た", "よう", "ろ", "られる", "られる", "させる", "て", "れば", "たら", "", "たい",
                             "たかった", "ず", "ぬ", "ねば"}};
    c["v1"] = ichidan;
    c["v1-s"] = ichidan;
    c["v1-s"].forms[2] = "";  // くれる: くれ
    c["v5u"] = godan("う", "わ", "い", "え", "お", "った", "って");
    c["v5u-s"] = godan("う", "わ", "い", "え", "お", "うた", "うて");
    c["v5k"] = godan("く", "か", "き", "け", "こ", "いた", "いて");
    // Differs from v5k only in the past and te forms: 行く gives 行った, not 行いた.
    c["v5k-s"] = godan("く", "か", "き", "け", "こ", "った", "って");
    c["v5g"] = godan("ぐ", "が", "ぎ", "げ", "ご", "いだ", "いで");
    c["v5s"] = godan("す", "さ", "し", "せ", "そ", "した", "して");
    c["v5t"] = godan("つ", "た", "ち", "て", "と", "った", "って");
    c["v5n"] = godan("ぬ", "な", "に", "ね", "の", "んだ", "んで");
    c["v5b"] = godan("ぶ", "ば", "び", "べ", "ぼ", "んだ", "んで");
    c["v5m"] = godan("む", "ま", "み", "め", "も", "んだ", "んで");
    c["v5r"] = godan("る", "ら", "り", "れ", "ろ", "った", "って");
    // Copies v5r, so it has to come after that class is filled in.
    c["v5r-i"] = c["v5r"];
    c["v5aru"] = godan("る", "ら", "い", "れ", "ろ", "った", "って");
    c["v5aru"].forms[2] = "い";  // くださる: ください
    const VerbClass suru{"する",
                         {"した", "しよう", "しろ", "できる", "される", "させる", "して", "すれば", "したら", "し",
                          "したい", "したかった", "せず", "せぬ", "せねば"}};
    // Plain "vs", a noun that takes する, has no class here, so such an entry gets no forms.
    c["vs-i"] = suru;
    c["vs-s"] = suru;
    c["vz"] = {"ずる",
               {"じた", "じよう", "じろ", "じられる", "じられる", "じさせる", "じて", "ずれば", "じたら", "じ",
                "じたい", "じたかった", "ぜず", "ぜぬ", "ぜねば"}};
    // The stem's vowel changes (き, こ, く), so the whole くる is the ending. Each form starts with the
    // one kana that 来 stands for, which conjugate relies on.
    c["vk"] = {"くる",
               {"きた", "こよう", "こい", "こられる", "こられる", "こさせる", "きて", "くれば", "きたら", "き",
                "きたい", "きたかった", "こず", "こぬ", "こねば"}};
    return c;
  }();
  return classes;
}

constexpr size_t kKanaBytes = 3;  // every kana is three bytes of UTF-8

// The conjugated forms of a verb of class `code` as (form, text, reading); empty when the
// class is not one dictgen conjugates or the words do not end as the class does.
std::vector<std::array<std::string, 3>> conjugate(std::string_view code, std::string_view headword,
                                                  std::string_view reading) {
  const auto& classes = verb_classes();
  const auto it = classes.find(code);
  // An entry without a verb class comes here with an empty code and leaves with no forms.
  if (it == classes.end()) return {};
  const VerbClass& c = it->second;
  // する, くる and ずる are verbs by themselves; a one-kana ending needs a stem.
  const auto stem_missing = [](std::string_view word, std::string_view ending) {
    // Sizes are enough because ends_with is checked first. "る" alone is refused, while "する", six
    // bytes long, passes with an empty stem.
    return word.size() == ending.size() && ending.size() == kKanaBytes;
  };
  if (!reading.ends_with(c.ending) || stem_missing(reading, c.ending)) return {};
  const std::string_view reading_stem = reading.substr(0, reading.size() - c.ending.size());
  // 来る keeps its kanji: its forms drop the kana that the kanji stands for (来|た).
  const bool kanji_kuru = code == "vk" && headword.ends_with("来る");
  // The reading still ends in くる, but after the kanji only る is written, so text and reading are
  // cut at different places.
  const std::string_view text_ending = kanji_kuru ? std::string_view("る") : c.ending;
  if (!headword.ends_with(text_ending) || stem_missing(headword, text_ending)) return {};
  const std::string_view text_stem = headword.substr(0, headword.size() - text_ending.size());
  std::vector<std::array<std::string, 3>> out;
  for (size_t f = 0; f < kVerbFormCount; ++f) {
    const std::string& form = c.forms[f];
    // For 連れて来る the stems are 連れて来 and つれて. The form きた loses き in the text, giving 連れて来た, and
    // stays whole in the reading, つれてきた. The form き leaves nothing, giving 連れて来.
    const std::string text_form = kanji_kuru ? form.substr(kKanaBytes) : form;
    out.push_back({kVerbForms[f], std::string(text_stem) + text_form, std::string(reading_stem) + form});
  }
  return out;
}

}  // namespace

std::optional<EdictLine> split_edict_line(std::string_view line) {
  // "猫 [ねこ] /(n) cat/(P)/" splits into the head "猫 [ねこ]" and the body "(n) cat/(P)/". Lines
  // without " /", and those that start with an ideographic space (the three bytes tested here),
  // are no entries. Both parts are views into the line.
  const size_t body_at = line.find(" /");
  if (body_at == std::string_view::npos || line.starts_with("\xE3\x80\x80")) return std::nullopt;
  return EdictLine{line.substr(0, body_at), line.substr(body_at + 2)};
}

bool edict_common(const EdictLine& line) {
  for (std::string_view field : split(line.body, '/')) {
    // The mark counts only as a field of its own, not inside a gloss.
    if (field == "(P)") return true;
  }
  return false;
}

// `occurrence` is the number of earlier lines with the same head, 0 for the first. The caller must
// count them, or repeated heads would share their ids.
std::optional<Entry> parse_edict_line(std::string_view text, size_t occurrence, std::optional<int32_t> frequency_rank) {
  const auto line = split_edict_line(text);
  if (!line) return std::nullopt;
  const std::string_view head = line->head;
  const std::string_view body = line->body;
  std::string headword(head);
  std::string reading(head);
  // A head without brackets, such as a word in kana, is its own reading. If the closing bracket is
  // missing, the reading runs to the end of the head.
  if (size_t lb = head.find(" ["); lb != std::string_view::npos) {
    headword = std::string(head.substr(0, lb));
    const size_t rb = head.find(']', lb);
    reading = std::string(head.substr(lb + 2, rb == std::string_view::npos ? rb : rb - lb - 2));
  }
  // A head text repeated on a later line is another entry: it gets its own ids.
  std::string key = "edict:" + std::string(head);
  // The first line keeps the plain key and the second gets "#2", so a later repeat does not change
  // the ids of the first.
  if (occurrence > 0) key += "#" + std::to_string(occurrence + 1);

  Entry e;
  e.id = stable_uuid(key);
  e.lang = Lang::jpn;
  e.headword = headword;
  e.frequency_rank = frequency_rank;
  e.pronunciations.push_back(pronunciation(key, reading));

  std::string pos;
  // The first conjugable code of the line sets the class for the entire entry.
  std::string verb_class;
  // Points into e.senses, which may move when it grows, so it is set again after each push_back.
  DictionarySense* sense = nullptr;
  for (std::string_view field : split(body, '/')) {
    // The slash that closes the line leaves an empty last field; the other two are marks, not
    // glosses.
    if (field.empty() || field.starts_with("EntL") || field == "(P)") continue;
    auto groups = leading_groups(field);
    bool numbered = false;
    for (auto g : groups) {
      const bool digits = !g.empty() && std::all_of(g.begin(), g.end(), ::isdigit);
      if (digits) numbered = true;
      if (!is_pos_codes(g) || digits) continue;
      // The label stays in force for later senses until another group of codes replaces it.
      pos = edict_pos_label(g);
      for (auto code : split(g, ',')) {
        if (verb_class.empty() && verb_classes().contains(code)) verb_class = std::string(code);
      }
    }
    // A number opens a sense, and a field without one joins the current sense. "(n) (1)
    // cat/feline/(2) guitar" gives one sense with "cat" and "feline" and another with "guitar",
    // both 名詞.
    if (!sense || numbered) {
      DictionarySense s;
      s.id = stable_uuid(key + "/s" + std::to_string(e.senses.size()));
      s.pos = pos;
      e.senses.push_back(std::move(s));
      sense = &e.senses.back();
    }
    DictionaryTranslationsValueGlossesItem gloss;
    // The gloss's index within its sense comes first, then the number of senses so far: "/g0/1",
    // "/g1/1", then "/g0/2" for the second sense.
    gloss.id = stable_uuid(key + "/g" + std::to_string(sense->translations["eng"].glosses.size()) + "/" +
                           std::to_string(e.senses.size()));
    gloss.text = std::string(field);
    sense->translations["eng"].glosses.push_back(std::move(gloss));
  }
  // Runs once every gloss is in place; "cat" and "feline" become "cat; feline".
  for (auto& s : e.senses) {
    std::string def;
    for (const auto& g : s.translations["eng"].glosses) def += (def.empty() ? "" : "; ") + g.text;
    s.definition = def;
  }

  for (auto& [form, form_text, form_reading] : conjugate(verb_class, headword, reading)) {
    DictionaryInflection f;
    // The form's name is enough for the key, as each name stands once in kVerbForms.
    f.id = stable_uuid(key + "/" + form);
    f.form = form;
    f.text = std::move(form_text);
    f.pos = "動詞";
    DictionaryInflectionPronunciation p;
    p.id = stable_uuid(key + "/" + form + "/p");
    p.reading = std::move(form_reading);
    f.pronunciations.push_back(std::move(p));
    e.inflections.push_back(std::move(f));
  }
  return e;
}

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so 猫, three bytes long,
// counts as 1.
size_t code_points(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// The result runs parallel to `lines`: one slot per line, empty for lines that are no entry or not
// common.
std::vector<std::optional<int32_t>> edict_ranks(const std::vector<std::string_view>& lines) {
  // EDICT marks its common words (P) and has no finer frequency: the common words are
  // ranked, shortest headword first (short words are the frequent ones), then the one
  // with more glosses, then file order; the others have no rank.
  struct Common {
    size_t length;
    size_t glosses;
    size_t index;
  };
  std::vector<Common> common;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto line = split_edict_line(lines[i]);
    if (!line || !edict_common(*line)) continue;
    const std::string_view head = line->head;
    // Counts the slashes of the body as a measure of its glosses, so marks such as (P) count as
    // well.
    const size_t glosses = static_cast<size_t>(std::count(line->body.begin(), line->body.end(), '/'));
    common.push_back({.length = code_points(head.substr(0, head.find(" ["))), .glosses = glosses, .index = i});
  }
  // The index settles the last ties, so the order is the same in each run although std::sort is
  // not stable.
  std::sort(common.begin(), common.end(), [](const Common& a, const Common& b) {
    if (a.length != b.length) return a.length < b.length;
    if (a.glosses != b.glosses) return a.glosses > b.glosses;
    return a.index < b.index;
  });
  std::vector<std::optional<int32_t>> ranks(lines.size());
  for (size_t r = 0; r < common.size(); ++r) ranks[common[r].index] = static_cast<int32_t>(r + 1);
  return ranks;
}

base::Result<size_t> read_edict_text(std::string_view text,
                                     const std::function<base::Result<void>(const Entry&)>& sink) {
  const std::vector<std::string_view> lines = split(text, '\n');
  const auto ranks = edict_ranks(lines);
  // The keys are views into `text`, which outlives the map.
  std::unordered_map<std::string_view, size_t> seen_heads;
  size_t n = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto line = split_edict_line(lines[i]);
    if (!line) continue;
    // The count is read before it is raised: 0 for a head's first line, 1 for its second, which
    // parse_edict_line turns into "#2".
    const size_t occurrence = seen_heads[line->head]++;
    if (auto e = parse_edict_line(lines[i], occurrence, ranks[i])) {
      TRY(sink(*e));
      ++n;
    }
  }
  return n;
}

base::Result<size_t> read_edict(const fs::path& file, const std::function<base::Result<void>(const Entry&)>& sink) {
  // `raw` and `text` stay alive for the whole call below, whose lines are views into the text.
  const std::string raw = TRY(read_file(file));
  const std::string text = TRY(euc_jp_to_utf8(raw));
  return read_edict_text(text, sink);
}

namespace {

struct Synset {
  std::string pos;
  std::string definition;
  std::vector<std::string> examples;
  std::vector<std::string> words;
};

// One headword over all parts of speech: the noun and the verb "run" share a Lemma and become one
// entry.
struct Lemma {
  std::vector<std::pair<std::string, std::string>> synsets;  // (pos file, offset)
  long tagged = 0;
  std::vector<std::pair<std::string, std::string>> inflections;  // (form, text)
};

// Index lemmas, exception words and synset words all pass through here, so that they can be
// compared: "ice_cream" becomes "ice cream", "galore(ip)" becomes "galore".
std::string words_text(std::string_view w) {
  std::string s(w);
  std::replace(s.begin(), s.end(), '_', ' ');
  if (size_t p = s.find('('); p != std::string::npos) s.resize(p);  // adjective markers
  return s;
}

Synset parse_synset(std::string_view line, const std::string& pos) {
  Synset s;
  s.pos = pos;
  auto bar = line.find(" | ");
  std::string_view gloss = bar == std::string_view::npos ? "" : line.substr(bar + 3);
  while (!gloss.empty() && (gloss.back() == ' ' || gloss.back() == '\r')) gloss.remove_suffix(1);
  // "definition; \"example one\"; \"example two\""
  const size_t q = gloss.find("; \"");
  // Without examples q is npos and the whole gloss is the definition.
  s.definition = std::string(gloss.substr(0, q));
  if (q != std::string_view::npos) {
    std::string_view rest = gloss.substr(q);
    size_t a = 0;
    // Takes the quotes in pairs: from `a pet; "the cat sat"; "a big cat"` come the definition "a
    // pet" and two examples. A quote that is never closed ends the search.
    while ((a = rest.find('"', a)) != std::string_view::npos) {
      const size_t b = rest.find('"', a + 1);
      if (b == std::string_view::npos) break;
      s.examples.emplace_back(rest.substr(a + 1, b - a - 1));
      a = b + 1;
    }
  }
  std::istringstream in{std::string(line.substr(0, bar))};
  std::string offset, lex, ss_type, w_cnt_hex;
  in >> offset >> lex >> ss_type >> w_cnt_hex;
  // The word count is hexadecimal: "0a" means 10 words.
  const long w_cnt = std::strtol(w_cnt_hex.c_str(), nullptr, 16);
  for (long i = 0; i < w_cnt; ++i) {
    // Each word is followed by an id that has to be read to reach the next word, and is then
    // dropped.
    std::string word, lex_id;
    in >> word >> lex_id;
    s.words.push_back(words_text(word));
  }
  return s;
}

}  // namespace

base::Result<size_t> read_wordnet(const fs::path& dir, const std::function<base::Result<void>(const Entry&)>& sink) {
  const std::pair<const char*, const char*> files[] = {
      {"noun", "noun"}, {"verb", "verb"}, {"adj", "adjective"}, {"adv", "adverb"}};
  // The texts are kept unchanged to the end, because the synset offsets are byte positions in
  // them.
  std::map<std::string, std::string> data;  // file -> text
  std::map<std::string, Lemma> lemmas;
  for (auto [file, pos] : files) {
    data[file] = TRY(read_file(dir / (std::string("data.") + file)));
    const std::string index = TRY(read_file(dir / (std::string("index.") + file)));
    for (std::string_view line : split(index, '\n')) {
      // The licence text at the top of an index file is indented, which sets it apart from the
      // lemmas.
      if (line.empty() || line.starts_with(' ')) continue;
      std::istringstream in{std::string(line)};
      std::string lemma, p;
      long synset_cnt = 0, p_cnt = 0, sense_cnt = 0, tagsense_cnt = 0;
      in >> lemma >> p >> synset_cnt >> p_cnt;
      // The pointer symbols stand between p_cnt and the sense counts. They have to be read past,
      // or the counts would be taken from the wrong place.
      for (long i = 0; i < p_cnt; ++i) {
        std::string sym;
        in >> sym;
      }
      in >> sense_cnt >> tagsense_cnt;
      Lemma& l = lemmas[words_text(lemma)];
      // Adds up over the parts of speech, so the rank is that of the word as a whole.
      l.tagged += tagsense_cnt;
      for (long i = 0; i < synset_cnt; ++i) {
        std::string off;
        in >> off;
        l.synsets.emplace_back(file, off);
      }
    }
    // The exception file is optional: failing to read it skips the inflections, while a missing
    // data or index file ends the run. It comes after the index so that its base forms are already
    // in the map.
    const auto exc = read_file(dir / (std::string(file) + ".exc"));
    if (exc) {
      const char* form = std::string_view(file) == "noun"   ? "plural"
                         : std::string_view(file) == "verb" ? "past tense"
                                                            : "comparative";
      for (std::string_view line : split(*exc, '\n')) {
        auto parts = split(line, ' ');
        if (parts.size() < 2) continue;
        // The irregular form comes first and its base second: "mice mouse" adds the plural "mice"
        // to "mouse". Forms of an unknown base are dropped.
        auto it = lemmas.find(words_text(parts[1]));
        if (it != lemmas.end()) it->second.inflections.emplace_back(form, words_text(parts[0]));
      }
    }
  }

  // Frequency: lemmas ranked by their tagged sense count, most used first.
  std::vector<std::pair<long, std::string>> order;
  for (const auto& [name, l] : lemmas) {
    // The negated count makes an ascending sort put the most used first: 10 and 3 become -10 and
    // -3. Equal counts fall back to the name. Lemmas never tagged get no rank.
    if (l.tagged > 0) order.emplace_back(-l.tagged, name);
  }
  std::sort(order.begin(), order.end());
  std::unordered_map<std::string, int> rank;
  for (size_t i = 0; i < order.size(); ++i) rank[order[i].second] = static_cast<int>(i + 1);

  const std::map<std::string, std::string> pos_of = {
      {"noun", "noun"}, {"verb", "verb"}, {"adj", "adjective"}, {"adv", "adverb"}};
  size_t n = 0;
  // The map is sorted, so the entries reach the sink in byte order of their names.
  for (const auto& [name, l] : lemmas) {
    const std::string key = "wordnet:" + name;
    Entry e;
    e.id = stable_uuid(key);
    e.lang = Lang::eng;
    e.headword = name;
    if (auto it = rank.find(name); it != rank.end()) e.frequency_rank = it->second;
    for (const auto& [file, off] : l.synsets) {
      const std::string& text = data[file];
      // Base 10 is given because the offsets are padded with zeros, which base 0 would read as
      // octal.
      const size_t at = std::strtoul(off.c_str(), nullptr, 10);
      if (at >= text.size()) continue;
      const size_t end = text.find('\n', at);
      // If the last line has no newline, end is npos and substr stops at the end of the text.
      const Synset s = parse_synset(std::string_view(text).substr(at, end - at), pos_of.at(file));
      DictionarySense sense;
      sense.id = stable_uuid(key + "/" + file + off);
      sense.pos = s.pos;
      sense.definition = s.definition;
      auto& glosses = sense.translations["eng"].glosses;
      for (const auto& w : s.words) {
        // The synset lists the headword too; only its other words become glosses.
        if (w == name) continue;
        DictionaryTranslationsValueGlossesItem g;
        g.id = stable_uuid(key + "/" + file + off + "/" + w);
        g.text = w;
        glosses.push_back(std::move(g));
      }
      // Asking for "eng" above created the slot, so a synset without other words would keep an
      // empty list. `glosses` refers into the cleared map and must not be used after this.
      if (glosses.empty()) sense.translations.clear();
      for (size_t x = 0; x < s.examples.size(); ++x) {
        DictionaryExample ex;
        ex.id = stable_uuid(key + "/" + file + off + "/x" + std::to_string(x));
        DictionaryExampleSentence sentence;
        sentence.id = stable_uuid(key + "/" + file + off + "/x" + std::to_string(x) + "/s");
        sentence.lang = Lang::eng;
        sentence.text = s.examples[x];
        ex.sentences.push_back(std::move(sentence));
        sense.examples.push_back(std::move(ex));
      }
      e.senses.push_back(std::move(sense));
    }
    for (const auto& [form, text] : l.inflections) {
      DictionaryInflection f;
      // The text is part of the key because a lemma can have several forms of one name, such as
      // two plurals.
      f.id = stable_uuid(key + "/" + form + "/" + text);
      f.form = form;
      f.text = text;
      f.pos = form == std::string("plural") ? "noun" : form == std::string("past tense") ? "verb" : "adjective";
      e.inflections.push_back(std::move(f));
    }
    // The entry is counted only after the sink has taken it.
    TRY(sink(e));
    ++n;
  }
  return n;
}

}  // namespace dictgen
