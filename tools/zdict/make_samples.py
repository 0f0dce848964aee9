#!/usr/bin/env python3
"""Writes synthetic stored entries (the compact JSON of one DeviceEntry each) into a
directory, as training samples for the stand-in shared zstd dictionary.

The real shared dictionary is the maker's asset; the stand-in only has to be a valid
zstd dictionary with the same size and ID so that encoding, decoding and the build
work the same way. Rebuild it with:

    tools/zdict/make_samples.py /tmp/samples
    zstd --train -r /tmp/samples --maxdict=262144 --dictID=16874535 -o data/entries.zdict

The key order and the null/[] forms follow the stored-entry writer exactly.
"""
import json
import os
import random
import sys
import uuid

EN_WORDS = """time person year way day thing man world life hand part child eye woman place
work week case point government company number group problem fact be have do say get
make go know take see come think look want give use find tell ask seem feel try leave
call good new first last long great little own other old right big high different small
large next early young important few public bad same able run walk write read speak
break bring build buy catch choose cut draw drink drive eat fall fight fly forget grow
hear hide hold keep learn lose meet pay ride ring rise sell send shine shoot sing sit
sleep spend stand steal swim teach tear throw understand wake wear win colour flavour
honour centre theatre travel cancel model label level metal petal quarrel signal""".split()

EN_POS = ["noun", "verb", "adjective", "adverb", "preposition", "pronoun",
          "conjunction", "interjection", "phrase", "phrasal verb"]
JA_POS = ["名詞", "動詞", "形容詞", "副詞", "助詞", "形容動詞", "連体詞", "感動詞",
          "五段動詞", "一段動詞", "する動詞"]
EN_FORMS = ["plural", "past tense", "past participle", "present participle",
            "third-person singular", "comparative", "superlative"]
JA_FORMS = ["て形", "た形", "ない形", "ます形", "ません形", "ました形", "ば形",
            "意向形", "可能形", "受身形", "使役形", "命令形"]
KANA = list("あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん"
            "がぎぐげござじずぜぞだぢづでどばびぶべぼぱぴぷぺぽ")
KATA = list("アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン")
KANJI = list("日一国会人年大十二本中長出三同時政事自行社見月分議後前民生連五発間対上部東者党地合市業"
             "内相方四定今回新場金員九入選立開手米力学問高代明実円関決子動京全目表戦経通外最言氏現理調"
             "体化田当八六約主題下首意法不来作性的要用制治度務強気小七成期公持野協取都和統以機平総加山"
             "思家話世受区領多県続進正安設保改数記院女初北午指権心界支第産結百派点教報済書府活原先共得解")
VOICES_EN = ["Joanna", "Matthew", "Salli", "Joey", "Kendra", "Justin", "Amy", "Brian"]
VOICES_JA = ["Mizuki", "Takumi", "Kazuha", "Tomoko", "Nanami", "Keita"]
DIALECTS = ["AmE", "BrE", None, None]
LABELS_EN = [("British", None, "イギリス英語"), ("American", None, "アメリカ英語"),
             ("variant", None, "異形"), ("archaic", None, "古語")]
LABELS_JA = [("稀用漢字", "rare kanji", None), ("異体字", "variant", None),
             ("仮名", "kana", None), ("旧字体", "old kanji", None)]
RELATION_KINDS = ["synonym", "antonym", "see also"]
IPA = list("əɪʊæɑɔʌɛθðʃʒŋˈˌːeiouabdfghklmnprstvwz")
SENTENCE_EN = ["I {} every day.", "She wanted to {} before dinner.", "Do you {} often?",
               "They said the {} was ready.", "We can {} together tomorrow.",
               "It is hard to {} in the rain.", "He did not {} at all."]
SENTENCE_JA = ["毎日{}ます。", "彼女は夕食の前に{}たかった。", "よく{}ますか。",
               "{}の準備ができたと言った。", "明日一緒に{}ましょう。"]


def uid(rng):
    return str(uuid.UUID(int=rng.getrandbits(128), version=4))


def kana_word(rng, n=None):
    n = n or rng.randint(2, 5)
    return "".join(rng.choice(KANA) for _ in range(n))


def kanji_word(rng):
    return "".join(rng.choice(KANJI) for _ in range(rng.randint(1, 3)))


def ipa_word(rng):
    return "ˈ" + "".join(rng.choice(IPA) for _ in range(rng.randint(3, 8)))


def sound(rng, lang, word):
    voices = VOICES_EN if lang == "eng" else VOICES_JA
    voice = rng.choice(voices)
    return {"voice": voice, "key": f"sounds/{lang}/{voice.lower()}/{uid(rng)}.mp3",
            "gender": rng.choice(["male", "female"])}


def english_entry(rng):
    head = rng.choice(EN_WORDS)
    if rng.random() < 0.3:
        head = head + rng.choice(["ing", "er", "ness", "ly", "ful", "less"])
    senses = []
    for _ in range(rng.randint(1, 5)):
        gl = [{"text": kanji_word(rng) + rng.choice(["する", "", "な", "の"]),
               "readings": [kana_word(rng)]} for _ in range(rng.randint(1, 4))]
        tr = {"jpn": {"glosses": gl,
                      "qualifier": ({"text": rng.choice(["口語", "比喩的に", "主に米"])}
                                    if rng.random() < 0.2 else None)}}
        ex = []
        for _ in range(rng.randint(0, 2)):
            ex.append({"sentences": [
                {"lang": "eng", "text": rng.choice(SENTENCE_EN).format(head)},
                {"lang": "jpn", "text": rng.choice(SENTENCE_JA).format(kanji_word(rng))}]})
        senses.append({"id": uid(rng), "pos": rng.choice(EN_POS),
                       "definition": " ".join(rng.choice(EN_WORDS) for _ in range(rng.randint(4, 14))),
                       "homograph": rng.randint(1, 2), "translations": tr, "examples": ex})
    prons = []
    for _ in range(rng.randint(0, 2)):
        prons.append({"homograph": 1, "ipa": ipa_word(rng), "reading": None,
                      "dialect": rng.choice(DIALECTS), "accent": None,
                      "sounds": [sound(rng, "eng", head) for _ in range(rng.randint(0, 3))]})
    infl = []
    for form in rng.sample(EN_FORMS, rng.randint(0, 4)):
        infl.append({"form": form, "text": head + rng.choice(["s", "ed", "ing", "er", "est"]),
                     "homograph": 1, "polarity": None, "tone": None, "pos": senses[0]["pos"],
                     "pronunciations": [{"ipa": ipa_word(rng), "reading": None,
                                         "dialect": rng.choice(DIALECTS), "accent": None,
                                         "sounds": [sound(rng, "eng", head)]}]
                     if rng.random() < 0.5 else []})
    return head, senses, prons, infl, LABELS_EN


def japanese_entry(rng):
    reading = kana_word(rng)
    head = kanji_word(rng) if rng.random() < 0.7 else reading
    senses = []
    for _ in range(rng.randint(1, 4)):
        gl = [{"text": " ".join(rng.choice(EN_WORDS) for _ in range(rng.randint(1, 3))),
               "readings": []} for _ in range(rng.randint(1, 4))]
        tr = {"eng": {"glosses": gl,
                      "qualifier": ({"text": rng.choice(["colloquial", "formal", "humble"])}
                                    if rng.random() < 0.2 else None)}}
        ex = []
        for _ in range(rng.randint(0, 2)):
            ex.append({"sentences": [
                {"lang": "jpn", "text": rng.choice(SENTENCE_JA).format(head)},
                {"lang": "eng", "text": rng.choice(SENTENCE_EN).format(rng.choice(EN_WORDS))}]})
        senses.append({"id": uid(rng), "pos": rng.choice(JA_POS),
                       "definition": "、".join(kanji_word(rng) for _ in range(rng.randint(1, 4))),
                       "homograph": 1, "translations": tr, "examples": ex})
    prons = []
    for _ in range(rng.randint(1, 2)):
        prons.append({"homograph": 1, "ipa": None,
                      "reading": reading if rng.random() < 0.8 else "".join(rng.choice(KATA) for _ in range(3)),
                      "dialect": None, "accent": rng.randint(0, 5),
                      "sounds": [sound(rng, "jpn", head) for _ in range(rng.randint(0, 2))]})
    infl = []
    for form in rng.sample(JA_FORMS, rng.randint(0, 8)):
        r = reading + rng.choice(["ます", "ない", "て", "た", "れば", "よう"])
        infl.append({"form": form, "text": head + r[len(reading):], "homograph": 1,
                     "polarity": rng.choice(["positive", "negative"]),
                     "tone": rng.choice(["plain", "polite"]), "pos": senses[0]["pos"],
                     "pronunciations": [{"ipa": None, "reading": r, "dialect": None,
                                         "accent": rng.choice([None, 0, 1, 3]),
                                         "sounds": [sound(rng, "jpn", head)] if rng.random() < 0.4 else []}]})
    return head, senses, prons, infl, LABELS_JA


def entry(rng):
    lang = "eng" if rng.random() < 0.5 else "jpn"
    head, senses, prons, infl, labels = (english_entry if lang == "eng" else japanese_entry)(rng)
    spellings = []
    for _ in range(rng.choice([0, 0, 0, 1, 2])):
        label, eng, jpn = rng.choice(labels)
        lt = {}
        if eng is not None:
            lt["eng"] = eng
        if jpn is not None:
            lt["jpn"] = jpn
        spellings.append({"homograph": 1, "text": head + rng.choice(["", "u", "e"]), "label": label,
                          "label_translations": lt,
                          "inflection_texts": [i["text"] for i in infl[:rng.randint(0, 3)]]})
    relations = []
    for _ in range(rng.choice([0, 0, 1, 2])):
        relations.append({"sense_id": uid(rng), "homograph": 1, "pos": senses[0]["pos"],
                          "kind": rng.choice(RELATION_KINDS), "headword": rng.choice(EN_WORDS),
                          "entry_id": uid(rng)})
    return {"id": uid(rng), "lang": lang, "headword": head,
            "frequency_rank": rng.randint(1, 60000) if rng.random() < 0.6 else None,
            "inflections": infl, "senses": senses, "pronunciations": prons,
            "relations": relations, "spellings": spellings}


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 8000
    os.makedirs(out, exist_ok=True)
    rng = random.Random(16874535)
    for i in range(count):
        text = json.dumps(entry(rng), ensure_ascii=False, separators=(",", ":"))
        with open(os.path.join(out, f"{i:05d}.json"), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
