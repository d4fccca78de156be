#include "keepers/system.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "sys/child_wait.h"
#include "sys/deadline.h"
#include "sys/fd.h"
#include "sys/interrupts.h"
#include "sys/io.h"
#include "sys/program_search.h"
#include "sys/spawn.h"
#include "text/system_error.h"
#include "text/white_space.h"

namespace mavo::keepers {
namespace {

struct Pipe {
  sys::Fd read;
  sys::Fd write;
};

[[nodiscard]] text::Result<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return text::Fail("pipe: " + text::SystemText(errno));
  return Pipe{sys::Fd(fds[0]), sys::Fd(fds[1])};
}

// How often a watched run asks its watch.
constexpr std::chrono::seconds kWatchEvery{1};

// What the pump collected, and whether the watch stopped it.
struct Pumped {
  std::string captured;
  bool stopped = false;
};

// Feeds input into `in` and collects everything from `out` until the program
// closes it, both at once, so that a program that writes before it reads
// cannot block against the tool; or until the deadline, since a program that
// hangs (or something it started that holds the output) never closes it; or
// until the watch, asked every kWatchEvery, says no. Closes both
// descriptors.
Pumped Pump(std::string_view input, sys::Fd in, sys::Fd out, sys::Clock::time_point until,
            const std::function<bool()>* watch) {
  Pumped pumped;
  std::string& captured = pumped.captured;
  const sys::BrokenPipeIgnored ignored;
  if (in.valid()) ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
  if (input.empty()) in.Reset();
  char buf[65536];
  sys::Clock::time_point next_watch = sys::Clock::now() + kWatchEvery;
  while (in.valid() || out.valid()) {
    pollfd fds[2] = {{in.get(), POLLOUT, 0}, {out.get(), POLLIN, 0}};
    const sys::Clock::time_point wake = watch != nullptr ? std::min(until, next_watch) : until;
    const int ready = sys::RetryOnEintr([&] { return ::poll(fds, 2, sys::PollTimeout(wake)); });
    if (ready < 0) break;
    if (watch != nullptr && sys::Clock::now() >= next_watch) {
      next_watch = sys::Clock::now() + kWatchEvery;
      if (!(*watch)()) {
        pumped.stopped = true;
        break;
      }
    }
    if (ready == 0) {
      if (sys::Clock::now() >= until) break;
      continue;
    }
    if (in.valid() && fds[0].revents != 0) {
      const ssize_t n = ::write(in.get(), input.data(), input.size());
      if (n >= 0) {
        input.remove_prefix(static_cast<std::size_t>(n));
        if (input.empty()) in.Reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        // EPIPE above all: the program will read no more, and that alone
        // is no failure.
        in.Reset();
      }
    }
    if (out.valid() && fds[1].revents != 0) {
      const ssize_t n = ::read(out.get(), buf, sizeof buf);
      if (n > 0) {
        captured.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        out.Reset();
      }
    }
  }
  return pumped;
}

Ran Failed(const std::string& program, std::string output, const std::string& end) {
  if (output.empty()) output = end;
  // umount, mount and losetup begin their own messages with their names.
  const std::string_view line = firstLine(output);
  const std::string named = program + ": ";
  text::Error error(line.starts_with(named) ? std::string(line) : named + std::string(line));
  return {std::move(output), std::move(error), std::nullopt, std::nullopt};
}

}  // namespace

text::Result<void> System::Finds(const std::string& program) {
  if (text::Result<std::string> path = sys::FindSystemProgram(program, prefix_); !path) {
    return text::Fail(path.error());
  }
  return {};
}

Ran System::Run(std::optional<std::string_view> input, const std::string& program,
                const std::vector<std::string>& args, sys::Group group,
                std::chrono::milliseconds deadline) {
  return Started(input, program, args, group, deadline, nullptr);
}

Ran System::RunWatched(std::optional<std::string_view> input, const std::string& program,
                       const std::vector<std::string>& args, sys::Group group,
                       std::chrono::milliseconds deadline, const std::function<bool()>& watch) {
  return Started(input, program, args, group, deadline, &watch);
}

Ran System::Started(std::optional<std::string_view> input, const std::string& program,
                    const std::vector<std::string>& args, sys::Group group,
                    std::chrono::milliseconds deadline, const std::function<bool()>* watch) {
  auto path = sys::FindSystemProgram(program, prefix_);
  if (!path) return Failed(program, "", path.error().message());

  sys::Fd child_in;
  sys::Fd feed;
  if (input) {
    auto in = MakePipe();
    if (!in) return Failed(program, "", in.error().message());
    child_in = std::move(in->read);
    feed = std::move(in->write);
  } else {
    child_in = sys::Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!child_in.valid()) return Failed(program, "", "open /dev/null: " + text::SystemText(errno));
  }
  auto out = MakePipe();
  if (!out) return Failed(program, "", out.error().message());

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  auto pid = sys::Spawn(
      *path, argv,
      {.stdio = {child_in.get(), out->write.get(), out->write.get()}, .as = as_, .group = group});
  // The program holds its own copies now; ours would keep the pipes open.
  child_in.Reset();
  out->write.Reset();
  if (!pid) return Failed(program, "", pid.error().message());

  // The time counts from the start: feeding and draining are part of it.
  const sys::Deadline until = sys::After(deadline);
  // A watched program takes long: the command's interrupt stops it as its
  // watch's no would, at the next look.
  const std::function<bool()> go_on = [&] { return !interrupt_.Came() && (*watch)(); };
  const Pumped pumped = Pump(input.value_or(std::string_view()), std::move(feed),
                             std::move(out->read), until.at, watch != nullptr ? &go_on : nullptr);
  // Stopped by its watch, it is ended as it would be at its deadline.
  const sys::Waited waited = sys::Wait(*pid, interrupt_, pumped.stopped ? sys::After({}) : until);
  std::string output(text::Trim(pumped.captured));
  Ran ran;
  if (pumped.stopped) {
    ran = {std::move(output), text::Error(Stopped(program)), {}, {}};
  } else if (waited.overdue) {
    ran = {std::move(output), text::Error(Overdue(program, deadline), kOverdue), {}, {}};
  } else if (WIFEXITED(waited.status) && WEXITSTATUS(waited.status) == 0) {
    ran = {std::move(output), std::nullopt, 0, std::nullopt};
  } else {
    ran = Failed(program, std::move(output), sys::DescribeEnd(waited.status));
    if (WIFEXITED(waited.status)) ran.exit_code = WEXITSTATUS(waited.status);
    if (WIFSIGNALED(waited.status)) ran.signal = WTERMSIG(waited.status);
  }
  ran.interrupted = interrupt_.Came();
  return ran;
}

}  // namespace mavo::keepers
