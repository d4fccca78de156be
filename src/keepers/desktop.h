// The keeper for an ordinary user: the desktop's disk service does the
// privileged steps, asked through udisksctl and gdbus.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "keepers/keeper.h"
#include "keepers/runner.h"

namespace mavo::keepers {

// NOLINTNEXTLINE(readability-identifier-naming)
class desktop final : public keeper {
 public:
  explicit desktop(Runner& runner) : r(runner) {}
  [[nodiscard]] text::Result<std::string> Attach(const std::string& file) override;
  [[nodiscard]] text::Result<std::string> Unlock(const std::string& loop,
                                                 std::string_view passphrase) override;
  [[nodiscard]] text::Result<void> Format(const std::string& clear, std::int32_t owner) override;
  [[nodiscard]] text::Result<std::string> Mount(const std::string& clear,
                                                std::int32_t owner) override;
  [[nodiscard]] text::Result<void> Unmount(const std::string& clear) override;
  [[nodiscard]] text::Result<void> Lock(const std::string& loop) override;
  [[nodiscard]] text::Result<void> Detach(const std::string& loop) override;
  [[nodiscard]] std::string Name() const override;

  Runner& r;
};

// Runs udisksctl with args and "--no-user-interaction" after them; a run the
// service refused comes back with the refusal message as its error.
[[nodiscard]] Ran udisks(Runner& r, std::optional<std::string_view> input,
                         std::vector<std::string> args);
// The last device node in the output that begins with prefix, or "".
[[nodiscard]] std::string lastDevice(std::string_view output, std::string_view prefix);
// The disk service's object path for a block device node.
[[nodiscard]] std::string objectPath(std::string_view device);

}  // namespace mavo::keepers
