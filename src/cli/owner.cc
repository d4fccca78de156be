/*
 * Settles, from the effective uid and SUDO_UID, whose files the tool works on. Both owner() and
 * ActForOwner() read the variable through DecimalUid, but they part ways on a malformed value: the
 * first falls back to the real uid, the second fails. ActForOwner() hands its answer to
 * sys::ActFor, so it must come before any work on the owner's files.
 */
#include "cli/owner.h"

#include <unistd.h>

#include <cstdlib>
#include <limits>

#include "sys/user_rights.h"
#include "sys/users.h"
#include "text/quote.h"

namespace mavo::cli {
namespace {

constexpr const char* kNoOne = "SUDO_UID names no one I can act for: ";

}  // namespace

std::optional<std::int32_t> DecimalUid(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so value is at most 2147483647 before the next multiplication and
    // 64 bits cannot overflow, however long the text.
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t owner() {
  if (::geteuid() == 0) {
    if (const char* sudo = std::getenv("SUDO_UID"); sudo != nullptr) {
      if (const std::optional<std::int32_t> uid = DecimalUid(sudo)) return *uid;
    }
  }
  return static_cast<std::int32_t>(::getuid());
}

text::Result<void> ActForOwner() {
  const char* sudo = std::getenv("SUDO_UID");
  if (::geteuid() != 0 || sudo == nullptr) {
    sys::ActFor(std::nullopt);
    return {};
  }
  const std::optional<std::int32_t> uid = DecimalUid(sudo);
  if (!uid) {
    return text::Fail(std::string(kNoOne) + text::Quote(sudo) + " is no user id");
  }
  if (*uid == 0) {
    sys::ActFor(std::nullopt);
    return {};
  }
  text::Result<sys::User> user = sys::LookUpUser(static_cast<uid_t>(*uid));
  if (!user) {
    return text::Fail(text::Error::Wrap(kNoOne, std::move(user.error())));
  }
  sys::ActFor(*std::move(user));
  return {};
}

}  // namespace mavo::cli
