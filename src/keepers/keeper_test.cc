#include "keepers/keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "keepers/deadlines.h"
#include "keepers/desktop.h"
#include "keepers/superuser.h"
#include "testing/acting_for.h"
#include "testing/fixture_tree.h"
#include "testing/recording_runner.h"

namespace mavo::keepers {
namespace {

using testing::RecordingRunner;

// The part of the contract that both keepers keep alike, step by step: only
// the unlock reads anything, and that is the passphrase, on standard input;
// the steps forward start in the tool's process group and the steps back in
// one of their own, out of the terminal's reach, as does the grow of a
// filesystem, which once begun goes to its end; and each step may take the
// time its kind of work takes (keepers/deadlines.h), whatever the chest's
// access. Each step's programs are looked at, all of them.
TEST(KeeperContract, EveryStepRunsWithItsInputGroupAndDeadline) {
  using std::chrono::milliseconds;
  constexpr std::string_view kPassphrase = "s3cret pass";
  struct Step {
    const char* name;
    std::function<void(keeper&, const std::string& chest)> take;
    bool reads_passphrase;
    sys::Group group;
    // Of each program the step runs, in order.
    std::vector<milliseconds> deadlines;
    std::vector<sys::Group> groups;  // when they differ from group
  };
  const sys::Owner owner = testing::ItselfAs(1000, "ann");
  // The access of the steps that take one, for the run at hand.
  Access access = Access::kReadWrite;
  const std::vector<Step> steps = {
      {"Attach",
       [&](keeper& k, const std::string& chest) { (void)k.Attach(chest, access); },
       false,
       sys::Group::kTool,
       {kDeviceStep},
       {}},
      {"Unlock",
       [&](keeper& k, const std::string&) { (void)k.Unlock("/dev/loop0", kPassphrase, access); },
       true,
       sys::Group::kTool,
       {kKeyStep},
       {}},
      {"Mount",
       [&](keeper& k, const std::string&) { (void)k.Mount("/dev/dm-0", owner, access); },
       false,
       sys::Group::kTool,
       {kDeviceStep},
       {}},
      {"Unmount",
       [](keeper& k, const std::string&) { (void)k.Unmount("/dev/dm-0"); },
       false,
       sys::Group::kOwn,
       {kDeviceStep},
       {}},
      {"Lock",
       [](keeper& k, const std::string&) { (void)k.Lock("/dev/loop0"); },
       false,
       sys::Group::kOwn,
       {kDeviceStep},
       {}},
      {"Detach",
       [](keeper& k, const std::string&) { (void)k.Detach("/dev/loop0"); },
       false,
       sys::Group::kOwn,
       {kDeviceStep},
       {}},
  };
  // A read-write chest's filesystem may grow: it writes trees, as a format
  // does.
  const Step grow = {
      "Grow",
      [](keeper& k, const std::string&) { (void)k.Grow("/dev/dm-0", "/run/media/ann/mavo"); },
      false,
      sys::Group::kOwn,
      {kFilesystemStep},
      {}};
  // The format makes a filesystem (the key step of its kind); the
  // superuser keeper then mounts it a moment to hand its top to the owner,
  // and takes that mount back out of the terminal's reach.
  const auto format = [&](keeper& k, const std::string& /*chest*/) {
    (void)k.Format("/dev/dm-0", owner, FilesystemLayout::kSeparate);
  };
  struct Keeper {
    const char* name;
    std::function<std::unique_ptr<keeper>(Runner&, const sys::Prefix&)> make;
    // What each step's programs answer, for it to go all the way.
    std::function<void(const std::string& step, RecordingRunner&)> answers;
    Step format;
  };
  const std::vector<Keeper> keepers = {
      {"desktop",
       [](Runner& r, const sys::Prefix& p) { return std::make_unique<desktop>(r, p); },
       [](const std::string& step, RecordingRunner& r) {
         if (step == "Attach") r.Succeed("Mapped file /home/ann/work.chest as /dev/loop0.");
         if (step == "Unlock") r.Succeed("Unlocked /dev/loop0 as /dev/dm-0.");
         if (step == "Mount") r.Succeed("Mounted /dev/dm-0 at /media/ann/mavo");
       },
       {"Format", format, false, sys::Group::kTool, {kFilesystemStep}, {}}},
      {"superuser",
       [](Runner& r, const sys::Prefix& p) { return std::make_unique<superuser>(r, p); },
       [](const std::string& step, RecordingRunner& r) {
         if (step == "Attach") r.Succeed("/dev/loop0");
       },
       {"Format",
        format,
        false,
        sys::Group::kTool,
        {kFilesystemStep, kDeviceStep, kDeviceStep},
        {sys::Group::kTool, sys::Group::kTool, sys::Group::kOwn}}},
  };
  for (const Access each : {Access::kReadWrite, Access::kReadOnly}) {
    access = each;
    for (const Keeper& k : keepers) {
      std::vector<Step> all = steps;
      // A read-only chest is never formatted, nor grown.
      if (access == Access::kReadWrite) {
        all.insert(all.begin() + 2, k.format);
        all.insert(all.begin() + 4, grow);
      }
      for (const Step& step : all) {
        SCOPED_TRACE(std::string(k.name) + " " + step.name +
                     (access == Access::kReadOnly ? " read-only" : ""));
        // The kernel shows the chest attached, so that the superuser keeper's
        // attach finds the very file it was given.
        testing::FixtureTree kernel;
        kernel.File("/home/ann/work.chest", "");
        kernel.File("/sys/block/loop0/loop/backing_file", kernel("/home/ann/work.chest") + "\n");
        kernel.File("/proc/self/mounts", "");
        RecordingRunner runner;
        k.answers(step.name, runner);
        const std::unique_ptr<keeper> keeper = k.make(runner, kernel.prefix());
        step.take(*keeper, kernel("/home/ann/work.chest"));
        ASSERT_EQ(runner.calls.size(), step.deadlines.size());
        for (std::size_t i = 0; i < runner.calls.size(); ++i) {
          const testing::Call& call = runner.calls[i];
          SCOPED_TRACE(call.program);
          EXPECT_EQ(call.input.has_value(), step.reads_passphrase);
          if (step.reads_passphrase) {
            EXPECT_EQ(*call.input, kPassphrase);
          }
          EXPECT_EQ(call.group, step.groups.empty() ? step.group : step.groups[i]);
          EXPECT_EQ(call.deadline, step.deadlines[i]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace mavo::keepers
