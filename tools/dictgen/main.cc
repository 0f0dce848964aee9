// dictgen: builds a real-size dictionary database from Debian's edict and
// wordnet-base packages, for benchmarks and for trying the app by hand.
//
//   dictgen OUT_DIR [--edict FILE|--no-edict] [--wordnet DIR|--no-wordnet] [--limit N]
//           [--artifact FILE]   also write the plain artifact database to FILE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "build.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: dictgen OUT_DIR [--edict FILE|--no-edict] "
                 "[--wordnet DIR|--no-wordnet] [--limit N] [--artifact FILE]\n");
    return 2;
  }
  dictgen::BuildOptions o;
  std::string artifact;
  o.out_dir = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--edict" && i + 1 < argc)
      o.edict = argv[++i];
    else if (a == "--no-edict")
      o.edict.reset();
    else if (a == "--wordnet" && i + 1 < argc)
      o.wordnet = argv[++i];
    else if (a == "--no-wordnet")
      o.wordnet.reset();
    else if (a == "--limit" && i + 1 < argc)
      o.limit = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--artifact" && i + 1 < argc)
      artifact = argv[++i];
    else {
      std::fprintf(stderr, "dictgen: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  auto r = dictgen::build_dictionary(o);
  if (!r) {
    std::fprintf(stderr, "dictgen: %s\n", r.error().chain().c_str());
    return 1;
  }
  if (!artifact.empty()) {
    if (auto e = dictgen::export_artifact(o.out_dir / "dictionary.db", artifact); !e) {
      std::fprintf(stderr, "dictgen: %s\n", e.error().chain().c_str());
      return 1;
    }
  }
  std::printf("%s: %zu Japanese and %zu English entries\n", o.out_dir.c_str(), r->japanese, r->english);
  return 0;
}
