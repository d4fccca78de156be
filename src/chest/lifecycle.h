// Making, opening and closing a chest: the order of the privileged steps,
// what is undone when one fails, and which error reaches the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "chest/fill.h"
#include "chest/make_refusals.h"
#include "chest/opened.h"
#include "keepers/keeper.h"
#include "keepers/runner.h"
#include "sys/owner.h"
#include "sys/root.h"
#include "text/error.h"

namespace mavo::chest {

// Shows one line of progress to the user.
using Progress = std::function<void(std::string_view line)>;

[[nodiscard]] text::Result<void> Make(const std::string& path, std::int64_t size,
                                      std::string_view passphrase, const sys::Owner& owner,
                                      keepers::keeper& keeper, keepers::Runner& runner,
                                      const Progress& progress, const FillMeter& meter = {},
                                      const sys::Root& root = sys::Root());

// On failure the error comes with the record as far as it is known (the
// already-open chest when the path is open already).
// `left` says what a failed open's undo left behind, as the kernel shows it;
// empty when nothing.
struct OpenResult {
  Opened opened;
  std::optional<text::Error> error;
  std::string left;
};
[[nodiscard]] OpenResult Open(const std::string& path, std::string_view passphrase,
                              const sys::Owner& owner, keepers::keeper& keeper,
                              const sys::Root& root = sys::Root());

[[nodiscard]] text::Result<void> Close(const std::string& path, const sys::Owner& owner,
                                       keepers::keeper& keeper,
                                       const sys::Root& root = sys::Root());

}  // namespace mavo::chest
