// A VFS for one connection that writes a large transaction into a database in WAL
// mode: the file layer of the platform's default VFS, with the write-ahead log's
// small reads and writes gathered into a few large ones.
//
// SQLite writes a frame of the log as two writes (its 24-byte header, then the page),
// rereads every frame at a commit whose transaction wrote a page twice (to redo the
// checksums) and copies each page from the log to the database with one read and one
// write at the checkpoint: for a transaction of many thousand pages, several hundred
// thousand system calls. Through this VFS, a log file is read and written through a
// window of its bytes held in memory:
//   - writes that follow on one another are gathered in the window and reach the file
//     together when it is full, when a write lands elsewhere, when a read is not in
//     it, when the file is synced, truncated, measured or closed, and when the
//     transaction's commit frame has been written (that write returns the error of
//     writing everything gathered, so a commit never reaches the log index unless its
//     frames are in the file; the checksums redone after it go over bytes already in
//     the file, which needs no room);
//   - a read that continues the reads before it fills the window with the bytes that
//     follow, so that the next ones are served from memory: one chunk first, twice as
//     many each time the reads pass the end of the last fill, up to the whole window;
//   - the window is emptied (its writes flushed) whenever the connection takes or
//     releases a lock of the database (of its file or of its shared memory), and
//     before the log index is published (the shared-memory barrier): other
//     connections see the log only through those, and between two of them the frames
//     this connection reads cannot change.
// Reads of a database file that continue the ones before are served through such a
// window too (emptied at the same events). And the pages a checkpoint copies into the
// database are gathered: they reach the file at the end of the copy, which the
// checkpoint announces before it records the frames as copied, and only where the
// file already has its bytes or the room for them was reserved first (the checkpoint
// names the size it grows the file to), so that nothing gathered can fail for lack of
// room; elsewhere the checkpoint writes page by page. The VFS takes the file's chunk
// size for that reservation and sets it back to none.
//
// Nothing else differs: locks, shared memory and memory mapping are the default
// VFS's own, so connections through it and through the default one share a file
// safely. A window takes 4 MiB while its file is open.
#pragma once

namespace sqlite {

// The VFS's name for sqlite3_open_v2, registered (not as the default) on first use.
const char* bulk_write_vfs();

}  // namespace sqlite
