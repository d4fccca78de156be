// A chest's LUKS2 header on a small file, made, changed and read with the
// system's real cryptsetup, for the tests that judge what a change of its
// secrets left: which secrets open it, its key slots and its marks. This
// needs no device-mapper: cryptsetup works on the header of a plain file.
// Every key slot these helpers write is cheap (pbkdf2, a thousand
// iterations); the cost of the tool's own key slots is tested elsewhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chest/key_slots.h"

namespace mavo::testing {

// The system's cryptsetup, found where Debian keeps it whatever PATH says,
// or "" when it is missing.
[[nodiscard]] std::string RealCryptsetup();

#define SKIP_UNLESS_CRYPTSETUP() \
  if (::mavo::testing::RealCryptsetup().empty()) GTEST_SKIP() << "needs cryptsetup"

// Formats path (4 MiB, room for eight key slots) with passphrase in key slot
// 0. False, and a failed test, when cryptsetup will not.
bool FormatHeader(const std::string& path, std::string_view passphrase);

// Adds secret in key slot `slot`, unlocked by `by`.
bool AddSecret(const std::string& path, std::string_view by, std::string_view secret, int slot);

// Adds a token of the tool's recovery type naming `slot`, as anyone who may
// write the file can: no secret is asked for.
bool PlantMark(const std::string& path, int slot);

// Empties key slot `slot` without asking for a secret.
bool KillSlot(const std::string& path, int slot);

// Whether secret opens a key slot of the chest at path.
[[nodiscard]] bool Opens(const std::string& path, std::string_view secret);

// The header's key slots and tokens as cryptsetup lists them now.
struct Header {
  std::vector<int> slots;
  std::vector<chest::Token> tokens;
  bool operator==(const Header&) const = default;
};
[[nodiscard]] Header HeaderOf(const std::string& path);

// The body of a stand-in cryptsetup (StandIns::Program) that runs the real
// one with what it was given, but for a key derivation that costs next to
// nothing in place of the tool's, so that a test can run many changes.
[[nodiscard]] std::string CheapCryptsetup();

}  // namespace mavo::testing
