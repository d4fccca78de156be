// The keeper for an ordinary user: the desktop's disk service does the
// privileged steps, asked through udisksctl and gdbus.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keepers/deadlines.h"
#include "keepers/keeper.h"
#include "keepers/runner.h"
#include "sys/prefix.h"

namespace mavo::keepers {

// NOLINTNEXTLINE(readability-identifier-naming)
class desktop final : public keeper {
 public:
  // prefix: where /proc/self/stat is read, to name this process to polkit
  // (tests point it at a fixture tree).
  explicit desktop(Runner& runner, sys::Prefix prefix) : r(runner), prefix_(std::move(prefix)) {}
  [[nodiscard]] text::Result<std::string> Attach(const std::string& file, Access access) override;
  [[nodiscard]] text::Result<std::string> Unlock(const std::string& loop,
                                                 std::string_view passphrase,
                                                 Access access) override;
  [[nodiscard]] text::Result<void> Format(const std::string& clear, const sys::Owner& owner,
                                          FilesystemLayout layout) override;
  // Read-only, the service mounts the filesystem read-only, but it allows
  // no option that keeps btrfs from replaying a log: on the read-only loop
  // device a filesystem with a log to replay then fails to mount, and the
  // file stays as it was all the same.
  [[nodiscard]] text::Result<std::string> Mount(const std::string& clear, const sys::Owner& owner,
                                                Access access) override;
  [[nodiscard]] text::Result<void> Unmount(const std::string& clear) override;
  [[nodiscard]] text::Result<void> Lock(const std::string& loop) override;
  [[nodiscard]] text::Result<void> Detach(const std::string& loop) override;
  // The disk service offers no scrub (udisks 2.9 checks and repairs a
  // filesystem only while it is unmounted, with the filesystem's own fsck,
  // which reads no data), and a scrub needs root: the command sends the
  // user to sudo before anything is done.
  [[nodiscard]] text::Result<Scrubbed> Scrub(const std::string& loop, const std::string& mount,
                                             const ScrubMeter& meter) override;
  [[nodiscard]] bool Scrubs() const override;
  [[nodiscard]] text::Result<void> Grow(const std::string& clear,
                                        const std::string& mount) override;
  // Asks the system bus two things: whether the disk service answers at all,
  // and whether polkit would let this process set up a loop device without a
  // password. A sure no to either is the refusal the user would otherwise
  // meet only at the attach step; anything unclear lets the steps go on.
  [[nodiscard]] text::Result<void> Serves() override;
  // Asks the disk service whether it can grow a mounted btrfs: a no from the
  // service itself is the refusal kCannotGrow; anything unclear lets the
  // steps go on.
  [[nodiscard]] text::Result<void> Grows() override;
  [[nodiscard]] std::string Name() const override;
  // udisks 2.9 (Debian 12) takes no arguments for mkfs; 2.10's "mkfs-args"
  // asks for an administrator's password for any device, so that it is no
  // way for the user at the desktop either.
  [[nodiscard]] bool ChoosesLayout() const override { return false; }

  Runner& r;
  // How long to wait between questions to the service while it finishes a
  // step whose client was ended at its deadline (see udisks): the tests
  // shorten it.
  std::chrono::milliseconds service_poll = kServicePoll;

 private:
  sys::Prefix prefix_;
};

// A job of the disk service's, as it lists them on the bus.
struct ServiceJob {
  std::string operation;             // "encrypted-unlock", "filesystem-mount", "loop-setup"
  std::vector<std::string> objects;  // the object paths of what it works on
  std::optional<std::int64_t> uid;   // whom it works for
  bool operator==(const ServiceJob&) const = default;
};

// The jobs in what `gdbus introspect --recurse --only-properties` prints of
// the service's /org/freedesktop/UDisks2/jobs.
[[nodiscard]] std::vector<ServiceJob> JobsIn(std::string_view introspection);

// What Grows says when the disk service surely cannot grow a chest's
// filesystem (that of Debian 12 resizes no btrfs).
inline constexpr const char* kCannotGrow =
    "the desktop's disk service cannot grow the filesystem inside a chest";

// Runs udisksctl with args and "--no-user-interaction" after them; a run the
// service refused comes back with the refusal message as its error. A client
// ended at its deadline leaves the service at work on the step: then udisks
// waits until the service has no job left on what the step names (asking
// every poll, up to kServiceAfterClient), so that the kernel shows what the
// service did after all before anyone looks; the error says so when the
// service is still at it by then.
[[nodiscard]] Ran udisks(Runner& r, std::optional<std::string_view> input,
                         std::vector<std::string> args, sys::Group group,
                         std::chrono::milliseconds deadline,
                         std::chrono::milliseconds poll = kServicePoll);
// The last device node in the output that begins with prefix, or "".
[[nodiscard]] std::string lastDevice(std::string_view output, std::string_view prefix);
// The disk service's object path for a block device node.
[[nodiscard]] std::string objectPath(std::string_view device);

}  // namespace mavo::keepers
