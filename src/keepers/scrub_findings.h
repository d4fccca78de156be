// Reading what a scrub found: the counts btrfs prints of a scrub it ran in
// the foreground with raw figures ("btrfs scrub start -B -R"), and the
// kernel's messages meanwhile, which name the files that damaged blocks
// belong to. Pure functions of the texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mavo::keepers {

// A scrub's raw report: how it ended ("finished", "aborted", "interrupted"),
// the bytes it read and checked, and the blocks it found that could not be
// read (read_errors), no longer matched their checksum (csum_errors), held
// another block's header (verify_errors) or were a damaged copy of the
// superblock (super_errors).
struct ScrubCounts {
  std::string status;
  std::int64_t data_bytes = 0;
  std::int64_t tree_bytes = 0;
  std::int64_t read_errors = 0;
  std::int64_t csum_errors = 0;
  std::int64_t verify_errors = 0;
  std::int64_t super_errors = 0;

  [[nodiscard]] std::int64_t Damaged() const {
    return read_errors + csum_errors + verify_errors + super_errors;
  }
  bool operator==(const ScrubCounts&) const = default;
};

// The counts in btrfs's output; none unless it has every one of them, so
// that a report in another form is never read as a clean one.
[[nodiscard]] std::optional<ScrubCounts> ReadScrubCounts(std::string_view output);

// What the kernel named of the damage on the device (bare name, "dm-0"):
// the files, each once in the order named, and how many damaged blocks it
// named a file for and how many as the filesystem's own records. A block
// named twice (a file with two names) counts once.
struct NamedDamage {
  std::vector<std::string> files;
  std::int64_t in_files = 0;
  std::int64_t in_records = 0;
  bool operator==(const NamedDamage&) const = default;
};
[[nodiscard]] NamedDamage NameDamage(const std::vector<std::string>& messages,
                                     std::string_view device);

}  // namespace mavo::keepers
