// The variables through which scripts name a file that holds a chest's
// passphrase. Only the tool reads them: every program it starts runs without
// them, so that none learns where a passphrase lies.
#pragma once

#include <array>
#include <string_view>

namespace mavo::sys {

inline constexpr const char* kPassphraseFileVariable = "MAVO_CHEST_PASSPHRASE_FILE";
inline constexpr const char* kNewPassphraseFileVariable = "MAVO_CHEST_NEW_PASSPHRASE_FILE";

inline constexpr std::array<std::string_view, 2> kSecretFileVariables = {
    kPassphraseFileVariable, kNewPassphraseFileVariable};

}  // namespace mavo::sys
