// Entry blobs: a stored entry's JSON compressed as a zstd frame with the shared
// dictionary that is built into the executable (ID 16874535). These are the only way
// into and out of `entry_blobs.blob`.
//
// Decoding accepts any standard zstd data made with that dictionary: any level, with
// or without the dictionary ID or content size in the header, with a checksum, several
// frames (outputs joined) and skippable frames. The decoded content is capped at
// kMaxEntryBlobContent; the encoder refuses an entry whose JSON exceeds it, so every
// blob it writes can be read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pellum/dict/device_entry.h"

namespace pellum::dict {

inline constexpr size_t kMaxEntryBlobContent = 16 * 1024 * 1024;  // 16 MiB
inline constexpr uint32_t kEntryBlobDictionaryId = 16874535;

using Blob = std::vector<uint8_t>;

// The blob's entry. Errors: zstd's error text ("Dictionary mismatch", "Src size is
// incorrect", …; "Destination buffer is too small" past the cap), or the stored-entry
// reader's message.
base::Result<DeviceEntry> decode_entry_blob(std::span<const uint8_t> blob);
// The same over `entry` and `json`, whatever they hold: afterwards `entry` holds the
// blob's entry and `json` its text, in storage they owned where it fits (a caller that
// decodes blob after blob into the same two allocates little). On failure both hold
// some mix of old and new values.
base::Result<void> decode_entry_blob_into(std::span<const uint8_t> blob, DeviceEntry& entry, std::string& json);
// One frame at level 3 with the dictionary ID and the content size, no checksum.
base::Result<Blob> encode_entry_blob(const DeviceEntry& entry);

// The two halves without the JSON step.
base::Result<std::string> decompress_entry_blob(std::span<const uint8_t> blob);
base::Result<void> decompress_entry_blob_into(std::span<const uint8_t> blob, std::string& out);
base::Result<Blob> compress_entry_json(std::string_view json);

// The shared dictionary's bytes.
std::span<const uint8_t> entry_blob_dictionary();

}  // namespace pellum::dict
