// The Runner that really starts processes: no shell, PATH looked up by the
// tool, input fed and output drained together.
#pragma once

#include "keepers/runner.h"

namespace mavo::keepers {

class System final : public Runner {
 public:
  [[nodiscard]] Ran Run(std::optional<std::string_view> input, const std::string& program,
                        const std::vector<std::string>& args) override;
};

}  // namespace mavo::keepers
