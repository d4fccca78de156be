#include "sys/device_state.h"

#include <string>
#include <vector>

#include "sys/files.h"
#include "text/number.h"
#include "text/white_space.h"

namespace mavo::sys {
namespace {

std::string Device(std::string_view name) { return "/sys/block/" + std::string(name); }

// The stat file counts in sectors of 512 bytes, whatever the device's own.
constexpr std::int64_t kSector = 512;
// Its third field is the sectors read.
constexpr std::size_t kSectorsRead = 2;

}  // namespace

bool IsReadOnly(std::string_view device, const Prefix& prefix) {
  const text::Result<std::string> ro = ReadFile(prefix(Device(device) + "/ro"));
  return ro && text::Trim(*ro) == "1";
}

std::optional<std::int64_t> BytesRead(std::string_view device, const Prefix& prefix) {
  const text::Result<std::string> stat = ReadFile(prefix(Device(device) + "/stat"));
  if (!stat) return std::nullopt;
  const std::vector<std::string_view> fields = text::Fields(*stat);
  if (fields.size() <= kSectorsRead) return std::nullopt;
  const std::optional<std::int64_t> sectors = text::Count(fields[kSectorsRead]);
  if (!sectors || *sectors > INT64_MAX / kSector) return std::nullopt;
  return *sectors * kSector;
}

}  // namespace mavo::sys
