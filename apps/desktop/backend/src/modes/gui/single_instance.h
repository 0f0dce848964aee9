// One GUI per user: the first GUI start listens on a Unix socket (mode 0600, in
// $XDG_RUNTIME_DIR, else the data directory); a later start hands its argument list
// to it over that socket and exits. Only connections from our own user are read, and
// only a listener of our own user is sent to.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelva_lib::modes::gui {

class SingleInstance {
 public:
  struct Acquired {
    std::unique_ptr<SingleInstance> primary;  // null: the arguments went to the running instance
  };
  // Either becomes the primary instance (the socket bound, not yet accepting) or, when
  // another instance listens, sends it `args` (a JSON array of texts). A socket left
  // by an instance that is gone is replaced. The check and the bind are serialised
  // by a lock file beside the socket, so two starts at once give one primary.
  // An argument list of more than 1 MiB (as JSON) is not sent. Failing to hand over
  // to an instance that listens (or may) is a hand-off failure: that start must end,
  // never run as a second primary (is_hand_off_failure). So must a start that finds
  // the place unsafe (is_unsafe_instance_place): another user listens on the socket
  // (the arguments are not sent to it), or the lock stays held for 10 s. Waiting for
  // the instance to take the connection and read the arguments is bounded (4 s, a
  // hand-off failure after that).
  static base::Result<Acquired> acquire(const std::filesystem::path& socket_path, const std::vector<std::string>& args);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Accepts forwarded argument lists on a thread of its own for the life of the
  // object; `on_args` runs on that thread for each well-formed list.
  void listen(std::function<void(std::vector<std::string>)> on_args);

  // Stops listening and removes the socket, so that a new process (this one after an
  // exec) can become the primary. The destructor does the same; once is enough.
  void release();

 private:
  SingleInstance(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
  std::atomic<bool> released_{false};
};

// Whether acquire() failed while an instance was there to take the arguments.
bool is_hand_off_failure(const base::Error& e);
// Whether acquire() refused the socket's place: another user listens there, or its
// lock stayed held past the wait.
bool is_unsafe_instance_place(const base::Error& e);

}  // namespace kelva_lib::modes::gui
