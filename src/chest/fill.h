// Filling a new chest file with random bytes: one buffer streamed through,
// handed to the storage device in steady steps, and one flush at the end, so
// a chest of any size costs the same memory, in the tool and in the page
// cache, and one fsync.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sys/fd.h"
#include "sys/interrupts.h"
#include "sys/owner.h"
#include "text/error.h"

namespace mavo::chest {

// How far a fill has got: told after each piece, once more when the final
// flush to the storage device begins, and once when the fill ends, however
// it ends. on_disk counts the bytes whose writing-out to the device has
// finished, not those still waiting in the page cache.
struct FillProgress {
  enum class Stage { kWriting, kFlushing, kEnded };
  Stage stage = Stage::kWriting;
  std::int64_t on_disk = 0;
  std::int64_t size = 0;
};
using FillMeter = std::function<void(const FillProgress& progress)>;

// The one buffer a fill reads into and writes from, whatever the size.
inline constexpr std::size_t kFillBuffer = 1048576;
inline constexpr const char* kRandomSource = "/dev/urandom";
// How much of the file is handed to the storage device at a time while it is
// filled. At most two such steps wait in the page cache, so a fill of any
// size leaves the machine's memory alone, and its meter counts what has
// reached the device.
inline constexpr std::int64_t kWritebackStep = std::int64_t{32} * 1048576;

// How a fill ended: the error, if any, and whether the fill created the file,
// since a failed make removes only a file of its own.
struct Filled {
  bool created = false;
  std::optional<text::Error> error;
};

// A chest file just made, and the directory it was made in, held so that the
// file is found again under its name in that very directory, whatever becomes
// of the directories on the path meanwhile.
struct CreatedChest {
  sys::Fd directory;  // opened with O_PATH
  std::string name;   // the path's last element
  sys::Fd file;
};

// Creates the chest file (read-write, exclusive, 0600, never through a
// symbolic link) with the owner's rights, and gives back its descriptor.
[[nodiscard]] text::Result<CreatedChest> CreateChest(const std::string& path,
                                                     const sys::Owner& owner);

// Writes size bytes from source into the open file (path names it in
// messages), starting the write-out of every kWritebackStep as it completes,
// then flushes it to the storage device once, with the owner's rights.
// Stops with the error "interrupted" at the next piece once the interrupt
// came.
[[nodiscard]] text::Result<void> fill(int file, const std::string& path, std::int64_t size,
                                      const sys::Owner& owner, const sys::Interrupt& interrupt,
                                      const FillMeter& meter = {},
                                      const std::string& source = kRandomSource);

// The same for the bytes from `from` up to `to` of a file that ends at
// from: a chest file grown from its end. The meter counts the new bytes
// alone (its size is to - from). Once it returns without an error, the new
// bytes and the file's new length are on the storage device.
[[nodiscard]] text::Result<void> Extend(int file, const std::string& path, std::int64_t from,
                                        std::int64_t to, const sys::Owner& owner,
                                        const sys::Interrupt& interrupt,
                                        const FillMeter& meter = {},
                                        const std::string& source = kRandomSource);

// CreateChest, then the fill above: for the fill's own tests and benchmark.
[[nodiscard]] Filled fill(const std::string& path, std::int64_t size, const sys::Owner& owner,
                          const sys::Interrupt& interrupt, const FillMeter& meter = {},
                          const std::string& source = kRandomSource);

}  // namespace mavo::chest
