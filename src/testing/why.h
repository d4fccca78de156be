// Why a step failed, as text a test can compare: the error's message, or ""
// when the step went through.
#pragma once

#include <string>

#include "keepers/runner.h"
#include "text/error.h"

namespace mavo::testing {

inline std::string Why(const keepers::Ran& ran) { return ran.error ? ran.error->message() : ""; }

template <class T>
std::string Why(const text::Result<T>& result) {
  return result ? "" : result.error().message();
}

}  // namespace mavo::testing
