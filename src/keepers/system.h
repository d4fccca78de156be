// The Runner that really starts processes: no shell, the program looked up by
// the tool on PATH and then where the system keeps its own programs, input
// fed and output drained together.
#pragma once

#include "keepers/runner.h"

namespace mavo::keepers {

class System final : public Runner {
 public:
  [[nodiscard]] Ran Run(std::optional<std::string_view> input, const std::string& program,
                        const std::vector<std::string>& args, sys::Group group,
                        std::chrono::milliseconds deadline) override;
};

}  // namespace mavo::keepers
