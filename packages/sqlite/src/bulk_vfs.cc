#include "sqlite/bulk_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/mutex.h"

namespace sqlite {
namespace {

using Offset = sqlite3_int64;

constexpr Offset kWindowBytes = Offset{4} << 20;
// A read continues the one before when it starts at most this far past its end: the
// checkpoint skips each frame's header between two pages.
constexpr Offset kReadOnGap = 65536;
constexpr int kFrameHeaderBytes = 24;
// The default VFS reads and writes at most 128 KiB - 1 bytes at a time.
constexpr Offset kChunkBytes = 0x1f000;

// Bytes [start, start + size) of a file, as it is or as this connection wrote it; of
// them, [dirty_begin, dirty_end) are not in the file yet.
struct Window {
  // Taken on first use and never cleared: only bytes read or written are looked at.
  // Each attached database has a window of its own, and zeroing 4 MiB (faulting in
  // every page of it) cost more than the reads of a small attached file it serves.
  std::unique_ptr<unsigned char[]> bytes;
  Offset start = 0;
  Offset size = 0;
  Offset dirty_begin = 0;
  Offset dirty_end = 0;
  // The length of the last fill from the file.
  Offset fill = kChunkBytes;

  bool dirty() const { return dirty_end > dirty_begin; }
  Offset end() const { return start + size; }
  bool holds(Offset off, Offset n) const { return size > 0 && off >= start && off + n <= end(); }
  bool overlaps(Offset off, Offset n) const { return size > 0 && off < end() && off + n > start; }
  // Whether a write of n bytes at off fits in the window (inside it or right after).
  bool takes(Offset off, Offset n) const {
    return size > 0 && off >= start && off <= end() && off + n - start <= kWindowBytes;
  }
  void put(Offset off, const void* data, Offset n) {
    std::memcpy(buffer() + (off - start), data, static_cast<size_t>(n));
    size = std::max(size, off + n - start);
    if (!dirty()) {
      dirty_begin = off;
      dirty_end = off + n;
    } else {
      dirty_begin = std::min(dirty_begin, off);
      dirty_end = std::max(dirty_end, off + n);
    }
  }
  unsigned char* buffer() {
    if (!bytes) bytes = std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(kWindowBytes));
    return bytes.get();
  }
  void reset(Offset at) {
    start = at;
    size = 0;
    dirty_begin = dirty_end = 0;
  }
};

enum class Kind { other, database, log };

struct BulkFile {
  sqlite3_file base;  // first: SQLite sees this
  sqlite3_file* real;
  Kind kind;
  const char* name;
  BulkFile* database;  // a log's database file
  BulkFile* log;       // a database's log file, while both are open
  Window* window;
  // A log: where the page of the commit frame whose header was just written goes.
  Offset commit_page_at;
  Offset last_read_end;
  // A database: a checkpoint's copy is running, and the bytes below this offset have
  // room reserved in the file.
  bool in_checkpoint;
  Offset reserved_end;
};

sqlite3_vfs* real_vfs() {
  static sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  return vfs;
}

// The open database files by the name SQLite opened them with, which their logs' names
// point back to (sqlite3_filename_database).
base::Mutex g_files_mu;
std::vector<BulkFile*>& database_files() REQUIRES(g_files_mu) {
  static auto* files = new std::vector<BulkFile*>;
  return *files;
}

BulkFile* bulk(sqlite3_file* f) { return reinterpret_cast<BulkFile*>(f); }

int write_chunked(sqlite3_file* real, const unsigned char* data, Offset n, Offset off) {
  for (Offset done = 0; done < n; done += kChunkBytes) {
    const int rc =
        real->pMethods->xWrite(real, data + done, static_cast<int>(std::min(kChunkBytes, n - done)), off + done);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int read_chunked(sqlite3_file* real, unsigned char* out, Offset n, Offset off) {
  for (Offset done = 0; done < n; done += kChunkBytes) {
    const int rc =
        real->pMethods->xRead(real, out + done, static_cast<int>(std::min(kChunkBytes, n - done)), off + done);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int flush(BulkFile* f) {
  Window* w = f->window;
  if (!w || !w->dirty()) return SQLITE_OK;
  const int rc =
      write_chunked(f->real, w->buffer() + (w->dirty_begin - w->start), w->dirty_end - w->dirty_begin, w->dirty_begin);
  w->dirty_begin = w->dirty_end = 0;
  return rc;
}

// Flushes and empties the window: the file may change under it from now on.
int settle(BulkFile* f) {
  if (!f || !f->window) return SQLITE_OK;
  const int rc = flush(f);
  f->window->reset(0);
  f->last_read_end = -1;
  return rc;
}

// A database file's lock or shared-memory event: its log's window and its own are
// settled first.
int settle_log(BulkFile* db) {
  int rc = db->log ? settle(db->log) : SQLITE_OK;
  if (const int r = settle(db); rc == SQLITE_OK) rc = r;
  return rc;
}

int x_close(sqlite3_file* file) {
  BulkFile* f = bulk(file);
  int rc = settle(f);
  if (f->kind == Kind::log && f->database) f->database->log = nullptr;
  if (f->kind == Kind::database) {
    if (f->log) f->log->database = nullptr;
    base::MutexLock lock(g_files_mu);
    std::erase(database_files(), f);
  }
  delete f->window;
  f->window = nullptr;
  if (const int r = f->real->pMethods->xClose(f->real); rc == SQLITE_OK) rc = r;
  return rc;
}

int x_read(sqlite3_file* file, void* out, int amount, Offset off) {
  BulkFile* f = bulk(file);
  Window* w = f->window;
  if (!w) return f->real->pMethods->xRead(f->real, out, amount, off);
  if (w->holds(off, amount)) {
    std::memcpy(out, w->buffer() + (off - w->start), static_cast<size_t>(amount));
    f->last_read_end = off + amount;
    return SQLITE_OK;
  }
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  const bool continues =
      f->last_read_end >= 0 && off >= f->last_read_end && off - f->last_read_end <= kReadOnGap && amount <= kChunkBytes;
  f->last_read_end = off + amount;
  if (!continues) {
    if (w->overlaps(off, amount)) w->reset(0);
    return f->real->pMethods->xRead(f->real, out, amount, off);
  }
  // The bytes that follow, as far as the file goes and the fill reaches. A read right
  // past the end of the last fill is a scan, and the fill doubles; any other start
  // begins again with one chunk, so that reads hopping through a file whose pages lie
  // out of order (a small attached file rewritten in place) do not each fetch 4 MiB.
  const bool scan = w->size > 0 && off >= w->end() && off - w->end() <= kReadOnGap;
  w->fill = scan ? std::min(w->fill * 2, kWindowBytes) : kChunkBytes;
  Offset file_size = 0;
  if (const int rc = f->real->pMethods->xFileSize(f->real, &file_size); rc != SQLITE_OK) return rc;
  const Offset n = std::min(w->fill, file_size - off);
  if (n < amount) {
    w->reset(0);
    return f->real->pMethods->xRead(f->real, out, amount, off);
  }
  w->reset(off);
  if (const int rc = read_chunked(f->real, w->buffer(), n, off); rc != SQLITE_OK) return rc;
  w->size = n;
  std::memcpy(out, w->buffer(), static_cast<size_t>(amount));
  return SQLITE_OK;
}

int write_log(BulkFile* f, const void* data, int amount, Offset off) {
  Window* w = f->window;
  if (w->takes(off, amount)) {
    w->put(off, data, amount);
  } else {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    if (w->overlaps(off, amount) || amount > kChunkBytes) {
      w->reset(0);
      return f->real->pMethods->xWrite(f->real, data, amount, off);
    }
    // A write that starts a run of its own: the window moves to it.
    w->reset(off);
    w->put(off, data, amount);
  }
  // A frame header with a database size is a commit frame's: once its page follows,
  // everything gathered goes to the file and this write answers for it.
  if (amount == kFrameHeaderBytes) {
    const auto* h = static_cast<const unsigned char*>(data);
    const bool commit = (h[4] | h[5] | h[6] | h[7]) != 0;
    f->commit_page_at = commit ? off + kFrameHeaderBytes : -1;
    return SQLITE_OK;
  }
  if (off == f->commit_page_at) {
    f->commit_page_at = -1;
    return flush(f);
  }
  return SQLITE_OK;
}

int write_database(BulkFile* f, const void* data, int amount, Offset off) {
  Window* w = f->window;
  if (off + amount <= f->reserved_end && amount <= kChunkBytes) {
    if (w->takes(off, amount)) {
      w->put(off, data, amount);
      return SQLITE_OK;
    }
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    if (!w->overlaps(off, amount)) {
      w->reset(off);
      w->put(off, data, amount);
      return SQLITE_OK;
    }
  }
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  w->reset(0);
  return f->real->pMethods->xWrite(f->real, data, amount, off);
}

int x_write(sqlite3_file* file, const void* data, int amount, Offset off) {
  BulkFile* f = bulk(file);
  if (f->kind == Kind::log && f->window) return write_log(f, data, amount, off);
  if (f->kind == Kind::database && f->window) {
    if (f->in_checkpoint) return write_database(f, data, amount, off);
    // Outside a checkpoint the window holds only bytes read.
    if (f->window->overlaps(off, amount)) f->window->reset(0);
  }
  return f->real->pMethods->xWrite(f->real, data, amount, off);
}

int x_truncate(sqlite3_file* file, Offset size) {
  BulkFile* f = bulk(file);
  if (const int rc = settle(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}

int x_sync(sqlite3_file* file, int flags) {
  BulkFile* f = bulk(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xSync(f->real, flags);
}

int x_file_size(sqlite3_file* file, Offset* size) {
  BulkFile* f = bulk(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}

int x_lock(sqlite3_file* file, int level) {
  BulkFile* f = bulk(file);
  if (const int rc = settle_log(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xLock(f->real, level);
}

int x_unlock(sqlite3_file* file, int level) {
  BulkFile* f = bulk(file);
  (void)settle_log(f);
  return f->real->pMethods->xUnlock(f->real, level);
}

int x_check_reserved_lock(sqlite3_file* file, int* out) {
  BulkFile* f = bulk(file);
  return f->real->pMethods->xCheckReservedLock(f->real, out);
}

// The checkpoint's copy: announced with its start, the size the file grows to and its
// end, all before it records any frame as copied.
int checkpoint_control(BulkFile* f, int op, void* arg) {
  sqlite3_file* real = f->real;
  switch (op) {
    case SQLITE_FCNTL_CKPT_START: {
      // The bytes the file has already: writing them over needs no room.
      Offset size = 0;
      f->in_checkpoint = true;
      f->reserved_end = real->pMethods->xFileSize(real, &size) == SQLITE_OK ? size : 0;
      return real->pMethods->xFileControl(real, op, arg);
    }
    case SQLITE_FCNTL_SIZE_HINT: {
      const int rc = real->pMethods->xFileControl(real, op, arg);
      if (!f->in_checkpoint) return rc;
      // Room for the copy, reserved in the file: the default VFS extends a file with
      // a chunk size to the hinted size at once.
      int chunk = 4096;
      Offset size = 0;
      if (real->pMethods->xFileControl(real, SQLITE_FCNTL_CHUNK_SIZE, &chunk) == SQLITE_OK &&
          real->pMethods->xFileControl(real, SQLITE_FCNTL_SIZE_HINT, arg) == SQLITE_OK &&
          real->pMethods->xFileSize(real, &size) == SQLITE_OK && size >= *static_cast<const Offset*>(arg)) {
        f->reserved_end = *static_cast<const Offset*>(arg);
      }
      chunk = 0;
      (void)real->pMethods->xFileControl(real, SQLITE_FCNTL_CHUNK_SIZE, &chunk);
      return rc;
    }
    case SQLITE_FCNTL_CKPT_DONE: {
      // SQLite ignores this call's answer and records the frames as copied right
      // after it, so pages that did not reach the file would be read from it stale by
      // every later reader. The gathered writes lie in room reserved above, so only a
      // device error can fail them: the process ends before the record is made, and the
      // log, still whole, is copied again by the next checkpoint.
      if (f->in_checkpoint) {
        if (const int rc = settle(f); rc != SQLITE_OK) {
          sqlite3_log(rc, "checkpoint pages not written");
          std::fprintf(stderr, "kelva: a checkpoint's pages could not be written (SQLite code %d)\n", rc);
          std::abort();
        }
      }
      f->in_checkpoint = false;
      f->reserved_end = 0;
      return real->pMethods->xFileControl(real, op, arg);
    }
    default: return real->pMethods->xFileControl(real, op, arg);
  }
}

int x_file_control(sqlite3_file* file, int op, void* arg) {
  BulkFile* f = bulk(file);
  if (f->kind == Kind::database) {
    if (op == SQLITE_FCNTL_CKPT_START || op == SQLITE_FCNTL_CKPT_DONE || op == SQLITE_FCNTL_SIZE_HINT) {
      return checkpoint_control(f, op, arg);
    }
  }
  if (op != SQLITE_FCNTL_VFSNAME) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int x_sector_size(sqlite3_file* file) {
  BulkFile* f = bulk(file);
  return f->real->pMethods->xSectorSize(f->real);
}

int x_device_characteristics(sqlite3_file* file) {
  BulkFile* f = bulk(file);
  return f->real->pMethods->xDeviceCharacteristics(f->real);
}

int x_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  BulkFile* f = bulk(file);
  return f->real->pMethods->xShmMap(f->real, region, size, extend, out);
}

int x_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  BulkFile* f = bulk(file);
  const int settled = settle_log(f);
  if (settled != SQLITE_OK && (flags & SQLITE_SHM_LOCK)) return settled;
  return f->real->pMethods->xShmLock(f->real, offset, n, flags);
}

void x_shm_barrier(sqlite3_file* file) {
  BulkFile* f = bulk(file);
  if (const int rc = settle_log(f); rc != SQLITE_OK) sqlite3_log(rc, "log frames not written");
  f->real->pMethods->xShmBarrier(f->real);
}

int x_shm_unmap(sqlite3_file* file, int delete_flag) {
  BulkFile* f = bulk(file);
  (void)settle_log(f);
  return f->real->pMethods->xShmUnmap(f->real, delete_flag);
}

int x_fetch(sqlite3_file* file, Offset off, int amount, void** out) {
  BulkFile* f = bulk(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFetch(f->real, off, amount, out);
}

int x_unfetch(sqlite3_file* file, Offset off, void* page) {
  BulkFile* f = bulk(file);
  return f->real->pMethods->xUnfetch(f->real, off, page);
}

const sqlite3_io_methods kMethods = {
    3,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    x_fetch,
    x_unfetch,
};

int x_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  BulkFile* f = bulk(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  const int rc = real->xOpen(real, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK || !f->real->pMethods) {
    // The default VFS's own file object, should it have methods to close with.
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    return rc;
  }
  f->kind = Kind::other;
  f->name = name;
  f->database = nullptr;
  f->log = nullptr;
  f->window = nullptr;
  f->commit_page_at = -1;
  f->last_read_end = -1;
  f->in_checkpoint = false;
  f->reserved_end = 0;
  if ((flags & SQLITE_OPEN_MAIN_DB) && name) {
    f->kind = Kind::database;
    f->window = new (std::nothrow) Window;
    base::MutexLock lock(g_files_mu);
    database_files().push_back(f);
  } else if ((flags & SQLITE_OPEN_WAL) && name) {
    f->kind = Kind::log;
    f->window = new (std::nothrow) Window;
    const char* db_name = sqlite3_filename_database(name);
    base::MutexLock lock(g_files_mu);
    for (BulkFile* db : database_files()) {
      if (db->name == db_name) {
        f->database = db;
        db->log = f;
      }
    }
    if (!f->database) {
      // A log whose database is not ours: nothing settles its window, so it has none.
      delete f->window;
      f->window = nullptr;
    }
  }
  f->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int x_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xDelete(real, name, sync_dir);
}
int x_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xAccess(real, name, flags, out);
}
int x_full_pathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xFullPathname(real, name, n, out);
}
void* x_dl_open(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xDlOpen(real, name);
}
void x_dl_error(sqlite3_vfs* vfs, int n, char* out) {
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  real->xDlError(real, n, out);
}
void (*x_dl_sym(sqlite3_vfs* vfs, void* handle, const char* sym))() {
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xDlSym(real, handle, sym);
}
void x_dl_close(sqlite3_vfs* vfs, void* handle) {
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  real->xDlClose(real, handle);
}
int x_randomness(sqlite3_vfs* vfs, int n, char* out) {
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xRandomness(real, n, out);
}
int x_sleep(sqlite3_vfs* vfs, int micros) {
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xSleep(real, micros);
}
int x_current_time(sqlite3_vfs* vfs, double* out) {
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xCurrentTime(real, out);
}
int x_get_last_error(sqlite3_vfs* vfs, int n, char* out) {
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xGetLastError ? real->xGetLastError(real, n, out) : 0;
}
int x_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xCurrentTimeInt64(real, out);
}

}  // namespace

const char* bulk_write_vfs() {
  static const char* name = [] {
    sqlite3_initialize();
    sqlite3_vfs* real = real_vfs();
    static sqlite3_vfs vfs{};
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(BulkFile)) + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    vfs.zName = "kelva-bulk-write";
    vfs.pAppData = real;
    vfs.xOpen = x_open;
    vfs.xDelete = x_delete;
    vfs.xAccess = x_access;
    vfs.xFullPathname = x_full_pathname;
    vfs.xDlOpen = x_dl_open;
    vfs.xDlError = x_dl_error;
    vfs.xDlSym = x_dl_sym;
    vfs.xDlClose = x_dl_close;
    vfs.xRandomness = x_randomness;
    vfs.xSleep = x_sleep;
    vfs.xCurrentTime = x_current_time;
    vfs.xGetLastError = x_get_last_error;
    vfs.xCurrentTimeInt64 = x_current_time_int64;
    sqlite3_vfs_register(&vfs, 0);
    return vfs.zName;
  }();
  return name;
}

}  // namespace sqlite
