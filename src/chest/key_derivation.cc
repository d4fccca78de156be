#include "chest/key_derivation.h"

namespace mavo::chest {

std::vector<std::string> KeyDerivationOptions() {
  // --pbkdf-force-iterations is argon2's passes, and with it cryptsetup runs
  // no benchmark of its own.
  return {"--pbkdf",
          "argon2id",
          "--pbkdf-memory",
          std::to_string(kKeySlotMemoryKiB),
          "--pbkdf-force-iterations",
          std::to_string(kKeySlotPasses),
          "--pbkdf-parallel",
          std::to_string(kKeySlotLanes)};
}

}  // namespace mavo::chest
