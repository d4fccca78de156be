// What a read of every block of a chest's filesystem (btrfs's scrub) finds,
// and how far it has got while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mavo::keepers {

// How far a scrub has got: the bytes read so far of those it will read, or
// that it has ended, however it ended.
struct ScrubProgress {
  std::int64_t read = 0;
  std::int64_t total = 0;
  bool ended = false;
};
using ScrubMeter = std::function<void(const ScrubProgress& progress)>;

// What a scrub found. A damaged block is one that could not be read or no
// longer matches its checksum; the kernel names, in its log, the files that
// damaged blocks of data belong to and which damaged blocks hold the
// filesystem's own records (its trees), but not always all of them.
struct Scrubbed {
  // Data and the filesystem's own records, read and checked.
  std::int64_t bytes = 0;
  std::int64_t damaged = 0;
  // The files that damaged blocks belong to, each once, in the order the
  // kernel named them, as paths from the filesystem's top.
  std::vector<std::string> files;
  // Of the damaged blocks: those the kernel named a file for, and those it
  // named as the filesystem's own records.
  std::int64_t in_files = 0;
  std::int64_t in_records = 0;

  bool operator==(const Scrubbed&) const = default;
};

}  // namespace mavo::keepers
