// The keeper for an ordinary user: the desktop's disk service does the
// privileged steps, asked through udisksctl and gdbus.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "keepers/keeper.h"
#include "keepers/runner.h"
#include "sys/root.h"

namespace mavo::keepers {

// NOLINTNEXTLINE(readability-identifier-naming)
class desktop final : public keeper {
 public:
  // root: where /proc/self/stat is read, to name this process to polkit
  // (tests point it at a fixture tree).
  explicit desktop(Runner& runner, sys::Root root = sys::Root())
      : r(runner), root_(std::move(root)) {}
  [[nodiscard]] text::Result<std::string> Attach(const std::string& file) override;
  [[nodiscard]] text::Result<std::string> Unlock(const std::string& loop,
                                                 std::string_view passphrase) override;
  [[nodiscard]] text::Result<void> Format(const std::string& clear, const sys::Owner& owner,
                                          FilesystemLayout layout) override;
  [[nodiscard]] text::Result<std::string> Mount(const std::string& clear,
                                                const sys::Owner& owner) override;
  [[nodiscard]] text::Result<void> Unmount(const std::string& clear) override;
  [[nodiscard]] text::Result<void> Lock(const std::string& loop) override;
  [[nodiscard]] text::Result<void> Detach(const std::string& loop) override;
  // Asks the system bus two things: whether the disk service answers at all,
  // and whether polkit would let this process set up a loop device without a
  // password. A sure no to either is the refusal the user would otherwise
  // meet only at the attach step; anything unclear lets the steps go on.
  [[nodiscard]] text::Result<void> Serves() override;
  [[nodiscard]] std::string Name() const override;

  Runner& r;

 private:
  sys::Root root_;
};

// Runs udisksctl with args and "--no-user-interaction" after them; a run the
// service refused comes back with the refusal message as its error.
[[nodiscard]] Ran udisks(Runner& r, std::optional<std::string_view> input,
                         std::vector<std::string> args, sys::Group group,
                         std::chrono::milliseconds deadline);
// The last device node in the output that begins with prefix, or "".
[[nodiscard]] std::string lastDevice(std::string_view output, std::string_view prefix);
// The disk service's object path for a block device node.
[[nodiscard]] std::string objectPath(std::string_view device);

}  // namespace mavo::keepers
