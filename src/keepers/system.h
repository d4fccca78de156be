// The Runner that really starts processes: no shell, the program looked up by
// the tool on PATH and then where the system keeps its own programs, input
// fed and output drained together.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "keepers/runner.h"
#include "sys/users.h"

namespace mavo::keepers {

class System final : public Runner {
 public:
  System() = default;
  // Every program runs as that user (root only): for steps that work on a
  // user's own file and need nothing of root's, so that the user's file is
  // read and written with the user's rights alone.
  explicit System(std::optional<sys::User> as) : as_(std::move(as)) {}

  [[nodiscard]] Ran Run(std::optional<std::string_view> input, const std::string& program,
                        const std::vector<std::string>& args, sys::Group group,
                        std::chrono::milliseconds deadline) override;
  [[nodiscard]] Ran RunWatched(std::optional<std::string_view> input, const std::string& program,
                               const std::vector<std::string>& args, sys::Group group,
                               std::chrono::milliseconds deadline,
                               const std::function<bool()>& watch) override;
  [[nodiscard]] text::Result<void> Finds(const std::string& program) override;

 private:
  // Run, with the watch when there is one.
  [[nodiscard]] Ran Started(std::optional<std::string_view> input, const std::string& program,
                            const std::vector<std::string>& args, sys::Group group,
                            std::chrono::milliseconds deadline, const std::function<bool()>* watch);

  std::optional<sys::User> as_;
};

}  // namespace mavo::keepers
