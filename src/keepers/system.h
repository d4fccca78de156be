// The Runner that really starts processes: no shell, the program looked up by
// the tool on PATH and then where the system keeps its own programs, input
// fed and output drained together.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "keepers/runner.h"
#include "sys/interrupts.h"
#include "sys/prefix.h"
#include "sys/users.h"

namespace mavo::keepers {

class System final : public Runner {
 public:
  // Programs are found on PATH and then where the system keeps its own,
  // under prefix; each wait takes the command's interrupt as it comes. With
  // a user (root only), every program runs as that user: for steps that work
  // on a user's own file and need nothing of root's, so that the user's file
  // is read and written with the user's rights alone.
  System(const sys::Interrupt& interrupt, sys::Prefix prefix, std::optional<sys::User> as)
      : interrupt_(interrupt), prefix_(std::move(prefix)), as_(std::move(as)) {}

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

  const sys::Interrupt& interrupt_;
  sys::Prefix prefix_;
  std::optional<sys::User> as_;
};

}  // namespace mavo::keepers
