// Where the search's in-memory structures are built: the entries' ranking keys and the
// spelling-suggestion index, each read from the dictionary once per committed state.
//
// They are built off the searches, on the runtime's blocking pool, one after the other
// (a build's scratch is large beside the structure it leaves), each on a read
// connection of its own, when a dictionary state becomes current: the pool opened with
// a dictionary installed, an install, a feed commit (refresh_search_structures), or a
// search that found the kept one outdated (another process wrote the file). A search
// uses a structure only when it holds exactly the state the search reads; until then it
// answers from the tables, so no search waits for a build. While the dictionary keeps
// changing (a feed pass committing page after page), each structure is rebuilt at most
// once per 10 s of the runtime's clock, and the last state is built once that has passed.
//
//   app.state().manage(std::make_shared<pellum::dict::SearchBuilds>(app.runtime()));
//   pellum::dict::refresh_search_structures(pool);
//
// One SearchBuilds per process at a time (the latest one made is the one in use), for
// as long as the process searches; without one, searches read the tables only. The
// runtime must outlive it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/runtime.h"
#include "pellum/db/pool.h"
#include "sqlite/connection.h"

namespace pellum::dict {

class SearchBuilds {
 public:
  struct Options {
    // Runs on a build's thread once its snapshot is taken, before it reads the
    // dictionary; the token is cancelled when the builds stop. A test seam.
    std::function<void(const base::CancelToken&)> before_build;
  };

  explicit SearchBuilds(base::Runtime& runtime) : SearchBuilds(runtime, Options{}) {}
  SearchBuilds(base::Runtime& runtime, Options options);
  // No build starts after it; the running ones are interrupted and waited for.
  ~SearchBuilds();
  SearchBuilds(const SearchBuilds&) = delete;
  SearchBuilds& operator=(const SearchBuilds&) = delete;

  // Builds that have read a dictionary state into a kept structure, since construction.
  std::size_t completed() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// A state of the dictionary file became current (opened, installed, fed): starts the
// builds of its structures unless they hold it already. Nothing without a SearchBuilds,
// nor for a dictionary without a file. Never waits for a build.
void refresh_search_structures(const std::string& dictionary_file);
// The same for the dictionary attached as `dict` on the connection or the pool (a
// failed borrow or file lookup is only logged).
void refresh_search_structures(sqlite::Connection& conn);
void refresh_search_structures(const db::PellumPool& pool);

}  // namespace pellum::dict
