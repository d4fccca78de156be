#include "cli/settle_owner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "sys/fd.h"
#include "sys/files.h"
#include "sys/users.h"
#include "text/number.h"
#include "text/quote.h"

namespace mavo::cli {
namespace {

constexpr const char* kNoOne = "SUDO_UID names no one I can act for: ";

// The tool acting for itself, as the real uid; its name when the user
// database knows it.
sys::Owner Itself(bool superuser) {
  sys::Owner owner{
      .uid = ::getuid(), .name = {}, .superuser = superuser, .acted_for = std::nullopt};
  if (text::Result<std::string> name = sys::UserName(owner.uid)) owner.name = std::move(*name);
  return owner;
}

}  // namespace

bool SudoRanThisTool(const char* sudo_command) {
  if (sudo_command == nullptr) return false;
  const std::string_view command(sudo_command);
  const std::string program(command.substr(0, command.find(' ')));
  // sudo names the program by its absolute path; anything else names none.
  if (!program.starts_with('/')) return false;
  // The file this process runs, opened rather than looked at through its
  // link: so it is the file that was started even when its name has been
  // taken since, and an emulator (qemu-user) gives the program it runs, not
  // itself.
  const sys::Fd exe(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!exe.valid()) return false;
  const std::optional<sys::FileId> self = sys::IdOf(exe.get());
  return self && sys::IdOf(program) == self;
}

std::optional<std::int32_t> DecimalUid(std::string_view text) {
  const std::optional<std::int64_t> value = text::Count(text);
  if (!value || *value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

text::Result<sys::Owner> SettleOwner() {
  const bool superuser = ::geteuid() == 0;
  const char* sudo = std::getenv("SUDO_UID");
  if (!superuser || sudo == nullptr) return Itself(superuser);
  if (!SudoRanThisTool(std::getenv("SUDO_COMMAND"))) return Itself(superuser);
  const std::optional<std::int32_t> uid = DecimalUid(sudo);
  if (!uid) {
    return text::Fail(std::string(kNoOne) + text::Quote(sudo) + " is no user id");
  }
  if (*uid == 0) return Itself(superuser);
  text::Result<sys::User> user = sys::LookUpUser(static_cast<uid_t>(*uid));
  if (!user) {
    return text::Fail(text::Error::Wrap(kNoOne, std::move(user.error())));
  }
  return sys::Owner{
      .uid = user->uid, .name = user->name, .superuser = true, .acted_for = *std::move(user)};
}

}  // namespace mavo::cli
