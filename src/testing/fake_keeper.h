// A keeper that records each call and fails at the steps a test chooses, so
// that the engine's order of steps and its undo can be checked.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "keepers/keeper.h"

namespace mavo::testing {

class FakeKeeper final : public keepers::keeper {
 public:
  // The devices and mount point that the successful steps hand back.
  static constexpr const char* kLoop = "/dev/loop7";
  static constexpr const char* kClear = "/dev/mapper/mavo-loop7";
  static constexpr const char* kMount = "/run/media/ann/mavo";

  // Makes the operation (such as "Unlock") fail with the message
  // "OPERATION failed", and the error number given (the way a keeper marks a
  // wrong passphrase, say).
  void FailAt(const std::string& operation, int number = 0) {
    failing_.insert_or_assign(operation, text::Error(operation + " failed", number));
  }

  // An open file handed over as /dev/fd/N is recorded as "fd:" and the path
  // the descriptor leads to.
  // A step taken read-only is recorded with " read-only" after it.
  [[nodiscard]] text::Result<std::string> Attach(const std::string& file,
                                                 keepers::Access access) override {
    return Step("Attach " + Named(file) + Read(access), "Attach", kLoop);
  }
  [[nodiscard]] text::Result<std::string> Unlock(const std::string& loop,
                                                 std::string_view passphrase,
                                                 keepers::Access access) override {
    passphrases.emplace_back(passphrase);
    return Step("Unlock " + loop + Read(access), "Unlock", kClear);
  }
  [[nodiscard]] text::Result<void> Format(const std::string& clear, const sys::Owner& owner,
                                          keepers::FilesystemLayout layout) override {
    layouts.push_back(layout);
    return Done(Step("Format " + clear + " " + std::to_string(owner.uid), "Format", ""));
  }
  [[nodiscard]] text::Result<std::string> Mount(const std::string& clear, const sys::Owner& owner,
                                                keepers::Access access) override {
    return Step("Mount " + clear + " " + std::to_string(owner.uid) + Read(access), "Mount", kMount);
  }
  [[nodiscard]] text::Result<void> Unmount(const std::string& clear) override {
    return Done(Step("Unmount " + clear, "Unmount", ""));
  }
  [[nodiscard]] text::Result<void> Lock(const std::string& loop) override {
    return Done(Step("Lock " + loop, "Lock", ""));
  }
  [[nodiscard]] text::Result<void> Detach(const std::string& loop) override {
    return Done(Step("Detach " + loop, "Detach", ""));
  }
  // Tells the meter the end, and gives what `scrubbed` holds.
  [[nodiscard]] text::Result<keepers::Scrubbed> Scrub(const std::string& loop,
                                                      const std::string& mount,
                                                      const keepers::ScrubMeter& meter) override {
    const text::Result<std::string> step = Step("Scrub " + loop + " " + mount, "Scrub", "");
    if (meter) meter({.ended = true});
    if (!step) return text::Fail(step.error());
    return scrubbed;
  }
  [[nodiscard]] bool Scrubs() const override { return scrubs; }
  [[nodiscard]] text::Result<void> Grow(const std::string& clear,
                                        const std::string& mount) override {
    return Done(Step("Grow " + clear + " " + mount, "Grow", ""));
  }
  [[nodiscard]] text::Result<void> Serves() override { return Done(Step("Serves", "Serves", "")); }
  [[nodiscard]] text::Result<void> Grows() override { return Done(Step("Grows", "Grows", "")); }
  [[nodiscard]] std::string Name() const override { return "the fake"; }
  [[nodiscard]] bool ChoosesLayout() const override { return chooses_layout; }

  // Whether it says it makes the layout Format is asked for.
  bool chooses_layout = true;

  // Called with each call as it is made, before its answer: to send a signal
  // at that step, say.
  std::function<void(const std::string& call)> on_call;

  // Called with each call that succeeds, after it is made: to change a
  // fixture kernel the way the step would.
  std::function<void(const std::string& call)> on_success;

  // What a Scrub finds, and whether one can be done at all.
  keepers::Scrubbed scrubbed;
  bool scrubs = true;

  // Each call as "Operation arguments...", the passphrase left out.
  std::vector<std::string> calls;
  // The passphrases Unlock was given, in order.
  std::vector<std::string> passphrases;
  // The layouts Format was asked for, in order.
  std::vector<keepers::FilesystemLayout> layouts;

 private:
  text::Result<std::string> Step(std::string call, const std::string& operation,
                                 std::string result) {
    calls.push_back(std::move(call));
    if (on_call) on_call(calls.back());
    const auto failing = failing_.find(operation);
    if (failing != failing_.end()) return text::Fail(failing->second);
    if (on_success) on_success(calls.back());
    return result;
  }
  static std::string Named(const std::string& file) {
    if (!file.starts_with("/dev/fd/")) return file;
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(file.c_str(), target.data(), target.size());
    target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return "fd:" + target;
  }
  static std::string Read(keepers::Access access) {
    return access == keepers::Access::kReadOnly ? " read-only" : "";
  }
  static text::Result<void> Done(const text::Result<std::string>& step) {
    if (!step) return text::Fail(step.error());
    return {};
  }

  std::map<std::string, text::Error> failing_;
};

}  // namespace mavo::testing
