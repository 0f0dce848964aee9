// The artifact file and its install: the body of a download streams through the
// payload cipher's streaming open and a zstd decompressor into an artifact file,
// and a finished file replaces the whole dictionary database in one transaction.
// Provisioning (provisioning.h) runs these; tests and benchmarks call them directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/runtime.h"
#include "pellum/dict/provisioning.h"
#include "pellum/sync_events.h"
#include "vantrel/api/artifact.h"

namespace pellum::dict::artifact {

inline constexpr const char kLogTarget[] = "pellum::dict::artifact";
inline constexpr uint32_t kArtifactSchemaVersion = 6;

// "{dictionary file}.artifact.{holder}.{run}" beside the dictionary database file: each
// provisioning run of each lease holder downloads into a file of its own, so a process
// that lost the lease can neither empty nor replace the file another one installs from.
std::string artifact_path_for(std::string_view dictionary_path, std::string_view holder, uint64_t run);
// Deletes the files beside `dictionary_path` that a run left behind when its process
// ended without removing them (its artifact files, their full-text scratch files and
// any journal of these): those whose holder `gone` says has ended, and with
// `shared_file` the shared "{dictionary file}.artifact" of earlier builds, which only
// the lease holder may remove. A live holder's files are never touched.
void remove_stale_artifact_files(std::string_view dictionary_path,
                                 const std::function<bool(std::string_view holder)>& gone, bool shared_file);

// The open artifact file and its path. Closing never deletes it.
class ArtifactFile {
 public:
  ArtifactFile(ArtifactFile&& other) noexcept;
  ArtifactFile& operator=(ArtifactFile&& other) noexcept;
  ~ArtifactFile();
  const std::string& path() const { return path_; }
  // Writes all bytes or fails with the I/O error.
  base::Result<void> write_all(std::span<const uint8_t> bytes);
  base::Result<void> close();

 private:
  friend base::Result<ArtifactFile> create_artifact_file(const std::string& path);
  ArtifactFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Opens the file for writing (mode 0600), created when missing, truncated when present;
// a symbolic link at `path` is refused ("create {path}: Too many levels of symbolic links").
base::Result<ArtifactFile> create_artifact_file(const std::string& path);
// Deletes the file. A missing file is no error; another failure is logged at warn.
void remove_artifact_file(const std::string& path);

// What one artifact may take of the disk.
struct ArtifactLimits {
  // Decompressed bytes written at most, and sealed body bytes taken at most (a body
  // never needs to be longer than what it decompresses to). The build's
  // KELVA_ARTIFACT_MAX_BYTES by default.
  uint64_t max_bytes;
  // Free bytes left on the file's file system: once per kRoomStep of output the free
  // space is asked again, and the write stops when less than keep_free + kRoomStep is
  // left, before the disk fills.
  uint64_t keep_free = uint64_t{256} << 20;
  // The free bytes of the file system that holds `path`; nothing when it cannot tell
  // (then only max_bytes applies).
  std::function<std::optional<uint64_t>(const std::string& path)> free_bytes{};
  static constexpr uint64_t kRoomStep = uint64_t{16} << 20;
};
// The build's limit and the file system's free space (statvfs).
ArtifactLimits default_artifact_limits();

// One download attempt's body: decrypted as it streams, decompressed (zstd, no
// dictionary, frames in turn) and written to the file, with DictProgress (lang "all",
// Snapshot) at most once per whole MiB when the length is known. The decompression and
// the writes run on a thread of the body's own, fed with batches of plaintext, so that
// they overlap the receive and the decryption; a failure there is returned by the next
// consume or by finish, before the tag is looked at. Memory stays bounded: one chunk,
// the cipher's held-back tail, kPlainInFlight bytes of plaintext batches and a 32 KiB
// output buffer. Output beyond the limits fails with "the artifact decompresses to
// more than its limit of {} bytes" or "the artifact stops before the disk fills: {}
// bytes free at {}, {} kept free".
class ArtifactBody {
 public:
  // Plaintext handed to the decompressing thread and not yet taken, at most.
  static constexpr size_t kPlainInFlight = size_t{4} << 20;

  static base::Result<ArtifactBody> open(ArtifactFile file, const sync::SyncEventSink& progress,
                                         ArtifactLimits limits = default_artifact_limits());
  ArtifactBody(ArtifactBody&&) noexcept;
  ArtifactBody& operator=(ArtifactBody&&) noexcept;
  ~ArtifactBody();

  // The chunk consumer of vantrel::api::download_artifact.
  base::Result<void> consume(std::span<const uint8_t> chunk, uint64_t received, std::optional<uint64_t> content_length);
  // After the download's clean end: the tag ("artifact body was {report}" over the
  // cipher's error), then the rest of the decompressed output, a check that the zstd
  // stream ended on a frame boundary, and the file's close.
  base::Result<void> finish(const vantrel::api::DownloadReport& report);

  struct State;

 private:
  explicit ArtifactBody(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// One download attempt into `path` (created or truncated first). Pauses before
// resumes run on `clock`; `cancel` stops the download at its next pause or chunk.
// `progress` hears DictProgress for each whole MiB and DictStalled when the stream
// stands still and moves again.
base::Result<vantrel::api::DownloadReport> fetch_artifact_payload(const std::string& path,
                                                                  const sync::SyncEventSink& progress,
                                                                  base::Clock& clock, const base::CancelToken& cancel);

// True when the download failed because the artifact was replaced while it downloaded;
// logs "{chain}; starting the download over on the current artifact" at warn.
bool should_restart_download(const base::Error& error);

// After a successful download: the usage events (and warn lines) of each detour it took,
// in the order restart, api, resume.
void record_artifact_download(const db::PellumPool& pool, const vantrel::api::DownloadReport& report, bool restarted,
                              const base::Clock& clock = base::app_clock());

// Free bytes an install needs on the dictionary's file system, beyond the artifact
// file and the limits' keep_free, as a multiple of the artifact file's size. The
// install writes the whole new dictionary into the write-ahead log and then, at its
// checkpoint, into the file itself while the log is still there, with the full-text
// scratch files beside them until the commit: the real-size dictionary took 2.06 times
// its artifact at the peak over an empty dictionary (less over an installed one, whose
// pages it reuses), and 3 leaves room for artifacts whose full-text indexes are larger
// beside their rows.
inline constexpr uint64_t kInstallRoomFactor = 3;

// Replaces the whole content of the dictionary database at `dictionary_path` with the
// artifact database at `artifact_path`, in one transaction on a connection of its own.
// Before anything reads its rows, the artifact is checked on a connection of its own:
// user_version 6 ("artifact carries device schema {}; this build installs schema {}"),
// its seven tables as real tables with the expected columns, the content tables'
// `id` as their row id, and language rows the passes can read ("the artifact's
// languages row {} cannot be read: {}", "the artifact names no language: its languages
// table is empty"); code in its schema is never trusted. Then the file system must have
// kInstallRoomFactor times the artifact free beyond `limits.keep_free` ("the install
// needs {} bytes free at {} and {} are; the dictionary stays as it was"). After an
// error the previous content stays. Then compacts (VACUUM when more than a quarter of
// the pages are free) and truncates the write-ahead log; a failure there is only
// logged. The artifact file is left in place. The full-text indexes are built on
// threads of their own in scratch files named "{artifact_path}-{table}", without
// journals, removed as soon as the transaction ends.
base::Result<void> install_artifact_file(const std::string& dictionary_path, const std::string& artifact_path);

// The install's connection on the dictionary file, opened, keyed and read once (which
// derives the file's key, most of an open's cost) on a thread of its own, so that
// provisioning has it ready when the download ends. Nothing is written through it
// before the install; dropping it waits for the thread and closes the connection.
class InstallConnection {
 public:
  static InstallConnection start(const std::string& dictionary_path);
  InstallConnection(InstallConnection&&) noexcept;
  InstallConnection& operator=(InstallConnection&&) noexcept;
  ~InstallConnection();

  struct State;

 private:
  friend base::Result<void> install_artifact_file(const std::string& dictionary_path, const std::string& artifact_path,
                                                  InstallConnection connection, const ArtifactLimits& limits);
  explicit InstallConnection(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// install_artifact_file on a connection started earlier on the same dictionary file; an
// error of its opening or keying is this call's error.
base::Result<void> install_artifact_file(const std::string& dictionary_path, const std::string& artifact_path,
                                         InstallConnection connection,
                                         const ArtifactLimits& limits = default_artifact_limits());

// More than a quarter of the pages are free.
bool install_needs_vacuum(int64_t free_pages, int64_t total_pages);

}  // namespace pellum::dict::artifact
