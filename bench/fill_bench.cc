// Measures the chest fill against dd on the same file system, the fill's
// peak memory, the largest dirty page cache each one builds up; the fill of
// a grow (2 GiB added at the end of a chest of 256 MiB) against dd writing
// the same bytes at the same place; and the status listing against
// losetup's with 64 loop devices attached. Prints figures only; what is good
// enough is for the reader.
//
//   fill_bench [--dir DIR] [--tool PATH-TO-mavo-chest] [--only fill|grow|status]
//
// DIR (default: the working directory) holds the files of up to 2.25 GiB,
// one at a time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chest/fill.h"
#include "sys/interrupts.h"
#include "sys/owner.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kChest = std::int64_t{2048} * 1048576;
// The chest a grow starts from; it grows by kChest.
constexpr std::int64_t kGrownFrom = std::int64_t{256} * 1048576;
constexpr int kFillRounds = 3;
constexpr int kLoopDevices = 64;
constexpr int kStatusRounds = 21;

// The tool filling and growing its own files, as whoever runs the benchmark.
mavo::sys::Owner Itself() {
  return mavo::sys::Owner{
      .uid = ::geteuid(), .name = "", .superuser = ::geteuid() == 0, .acted_for = std::nullopt};
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs argv, keeping its standard output in out when given and throwing the
// rest away; true when it exits with status 0.
bool Run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (out != nullptr && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int err = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out != nullptr) {
    ::close(pipe_fds[1]);
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0)
      out->append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
  }
  if (err != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The system's dirty page cache in KiB: data written by someone and not yet
// on its way to a disk (/proc/meminfo's Dirty, Writeback not counted).
long DirtyKib() {
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  const char* at = std::strstr(buf, "\nDirty:");
  return at == nullptr ? 0 : std::strtol(at + 7, nullptr, 10);
}

// Waits for a child, looking at the dirty page cache every 20 ms meanwhile;
// the largest amount seen goes to peak_dirty_kib.
bool WaitSampling(pid_t pid, int* status, rusage* usage, long* peak_dirty_kib) {
  for (;;) {
    const pid_t done = ::wait4(pid, status, WNOHANG, usage);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    *peak_dirty_kib = std::max(*peak_dirty_kib, DirtyKib());
    ::usleep(20000);
  }
}

// The processor time a child used, in and out of the kernel.
double CpuSeconds(const rusage& usage) {
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timed {
  double seconds = 0;
  double cpu = 0;
  long peak_kib = 0;
  long peak_dirty_kib = 0;
  bool ok = false;
};

// The fill runs in a child of its own, so that its peak resident memory is
// that of a process doing nothing but the fill.
Timed TimeFill(const std::string& path) {
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const mavo::sys::Interrupt interrupt;
    const mavo::chest::Filled filled = mavo::chest::fill(path, kChest, Itself(), interrupt);
    if (filled.error) std::fprintf(stderr, "fill: %s\n", filled.error->message().c_str());
    std::_Exit(filled.error ? 1 : 0);
  }
  int status = 0;
  rusage usage{};
  Timed r;
  if (!WaitSampling(pid, &status, &usage, &r.peak_dirty_kib)) return r;
  r.seconds = SecondsSince(start);
  r.cpu = CpuSeconds(usage);
  r.peak_kib = usage.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// The fill of a grow: kChest bytes added at the end of the chest at path,
// which is kGrownFrom bytes long, in a child of its own as for TimeFill.
Timed TimeGrowFill(const std::string& path) {
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const mavo::sys::Interrupt interrupt;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const mavo::text::Result<void> grown =
        fd < 0
            ? mavo::text::Fail("open " + path + ": " + std::strerror(errno))
            : mavo::chest::Extend(fd, path, kGrownFrom, kGrownFrom + kChest, Itself(), interrupt);
    if (!grown) std::fprintf(stderr, "grow: %s\n", grown.error().message().c_str());
    std::_Exit(grown ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  Timed r;
  if (!WaitSampling(pid, &status, &usage, &r.peak_dirty_kib)) return r;
  r.seconds = SecondsSince(start);
  r.cpu = CpuSeconds(usage);
  r.peak_kib = usage.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// dd writing kChest random bytes to path: a new file, or, with seek_mib, an
// existing one from that many MiB on.
Timed TimeDd(const std::string& path, std::int64_t seek_mib = 0) {
  const Clock::time_point start = Clock::now();
  rusage usage{};
  Timed r;
  const std::string of = "of=" + path;
  const std::string seek = "seek=" + std::to_string(seek_mib);
  std::vector<const char*> argv = {"dd", "if=/dev/urandom", of.c_str(), "bs=1M", "count=2048"};
  if (seek_mib > 0) {
    argv.insert(argv.end(), {seek.c_str(), "conv=notrunc,fsync"});
  } else {
    argv.push_back("conv=fsync");
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int err =
      ::posix_spawnp(&pid, "dd", &actions, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  r.ok = err == 0 && WaitSampling(pid, &status, &usage, &r.peak_dirty_kib) && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
  r.seconds = SecondsSince(start);
  r.cpu = CpuSeconds(usage);
  if (!r.ok) std::printf("dd failed\n");
  return r;
}

void BenchFill(const std::string& dir) {
  const std::string path = dir + "/fill-bench.chest";
  std::vector<double> fills;
  std::vector<double> dds;
  std::vector<double> fill_cpu;
  std::vector<double> dd_cpu;
  long peak_kib = 0;
  long fill_dirty_kib = 0;
  long dd_dirty_kib = 0;
  // Whatever others left dirty is written out first, so that each run starts
  // from a clean page cache.
  ::sync();
  ::unlink(path.c_str());
  for (int i = 0; i < kFillRounds; ++i) {
    const Timed f = TimeFill(path);
    ::unlink(path.c_str());
    if (!f.ok) return;
    fills.push_back(f.seconds);
    fill_cpu.push_back(f.cpu);
    peak_kib = std::max(peak_kib, f.peak_kib);
    fill_dirty_kib = std::max(fill_dirty_kib, f.peak_dirty_kib);
    ::sync();
    const Timed d = TimeDd(path);
    ::unlink(path.c_str());
    ::sync();
    dd_dirty_kib = std::max(dd_dirty_kib, d.peak_dirty_kib);
    dds.push_back(d.seconds);
    dd_cpu.push_back(d.cpu);
    std::printf("round %d: fill %.2f s (processor %.2f s), dd %.2f s (processor %.2f s)\n", i + 1,
                f.seconds, f.cpu, d.seconds, d.cpu);
  }
  const double fill_median = Median(fills);
  const double dd_median = Median(dds);
  std::printf("fill of 2 GiB: median %.2f s (%.0f MB/s)\n", fill_median,
              static_cast<double>(kChest) / 1048576 / fill_median);
  std::printf("dd of 2 GiB:   median %.2f s (%.0f MB/s)\n", dd_median,
              static_cast<double>(kChest) / 1048576 / dd_median);
  std::printf("fill / dd:     %.3f (processor time: %.3f)\n", fill_median / dd_median,
              Median(fill_cpu) / Median(dd_cpu));
  std::printf("fill peak resident memory: %ld KiB\n", peak_kib);
  // Dirty is the whole system's: anything else writing meanwhile counts too.
  std::printf("largest dirty page cache seen: fill %ld MiB, dd %ld MiB\n", fill_dirty_kib / 1024,
              dd_dirty_kib / 1024);
}

// The chest a grow starts from, kGrownFrom bytes of random ones; false when
// it cannot be made.
bool MakeGrownFrom(const std::string& path) {
  ::unlink(path.c_str());
  const mavo::sys::Interrupt interrupt;
  const mavo::chest::Filled filled = mavo::chest::fill(path, kGrownFrom, Itself(), interrupt);
  if (filled.error) std::printf("grow: %s\n", filled.error->message().c_str());
  return !filled.error;
}

// Cuts the chest at path back to where a grow starts.
bool CutBack(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool cut = fd >= 0 && ::ftruncate(fd, kGrownFrom) == 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  return cut;
}

void BenchGrow(const std::string& dir) {
  const std::string path = dir + "/grow-bench.chest";
  std::vector<double> grows;
  std::vector<double> dds;
  long peak_kib = 0;
  long grow_dirty_kib = 0;
  long dd_dirty_kib = 0;
  ::sync();
  if (!MakeGrownFrom(path)) return;
  for (int i = 0; i < kFillRounds; ++i) {
    ::sync();
    const Timed g = TimeGrowFill(path);
    if (!g.ok || !CutBack(path)) {
      ::unlink(path.c_str());
      return;
    }
    grows.push_back(g.seconds);
    peak_kib = std::max(peak_kib, g.peak_kib);
    grow_dirty_kib = std::max(grow_dirty_kib, g.peak_dirty_kib);
    ::sync();
    const Timed d = TimeDd(path, kGrownFrom / 1048576);
    if (!d.ok || !CutBack(path)) {
      ::unlink(path.c_str());
      return;
    }
    dds.push_back(d.seconds);
    dd_dirty_kib = std::max(dd_dirty_kib, d.peak_dirty_kib);
    std::printf("round %d: grow's fill %.2f s (%.0f MB/s), dd %.2f s (%.0f MB/s)\n", i + 1,
                g.seconds, static_cast<double>(kChest) / 1048576 / g.seconds, d.seconds,
                static_cast<double>(kChest) / 1048576 / d.seconds);
  }
  ::unlink(path.c_str());
  const double grow_median = Median(grows);
  const double dd_median = Median(dds);
  std::printf("grow's fill of 2 GiB after 256 MiB: median %.2f s (%.0f MB/s)\n", grow_median,
              static_cast<double>(kChest) / 1048576 / grow_median);
  std::printf("dd of the same 2 GiB, same place:   median %.2f s (%.0f MB/s)\n", dd_median,
              static_cast<double>(kChest) / 1048576 / dd_median);
  std::printf("grow's fill / dd: %.3f\n", grow_median / dd_median);
  std::printf("grow's fill peak resident memory: %ld KiB\n", peak_kib);
  std::printf("largest dirty page cache seen: grow's fill %ld MiB, dd %ld MiB\n",
              grow_dirty_kib / 1024, dd_dirty_kib / 1024);
}

double TimeRuns(const std::vector<std::string>& argv) {
  std::vector<double> times;
  for (int i = 0; i < kStatusRounds; ++i) {
    const Clock::time_point start = Clock::now();
    Run(argv);
    times.push_back(SecondsSince(start));
  }
  return Median(times);
}

void BenchStatus(const std::string& dir, const std::string& tool) {
  if (::geteuid() != 0) {
    std::printf("status: skipped, attaching loop devices needs root\n");
    return;
  }
  std::vector<std::string> files;
  std::vector<std::string> loops;
  for (int i = 0; i < kLoopDevices; ++i) {
    const std::string file = dir + "/status-bench-" + std::to_string(i) + ".chest";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, 134217728) != 0) {
      std::printf("status: could not make %s\n", file.c_str());
      if (fd >= 0) ::close(fd);
      break;
    }
    ::close(fd);
    files.push_back(file);
    std::string loop;
    if (!Run({"losetup", "--find", "--show", file}, &loop)) {
      std::printf("status: losetup could not attach %s\n", file.c_str());
      break;
    }
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    loops.push_back(loop);
  }
  if (static_cast<int>(loops.size()) == kLoopDevices) {
    // losetup takes device names after --list as devices to set up, so it
    // lists every loop device in use: the ones attached here, and any that
    // were attached before (counted below).
    const double tool_median = TimeRuns({tool, "status"});
    const double losetup_median = TimeRuns({"losetup", "--list"});
    std::string listed;
    Run({"losetup", "--list", "--noheadings"}, &listed);
    std::printf("loop devices in use: %zu\n",
                static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n')));
    std::printf("status with %d loop devices:       median %.2f ms\n", kLoopDevices,
                tool_median * 1000);
    std::printf("losetup --list of the same devices: median %.2f ms\n", losetup_median * 1000);
    std::printf("status / losetup: %.3f\n", tool_median / losetup_median);
  }
  for (const std::string& l : loops) {
    if (!Run({"losetup", "-d", l})) std::printf("status: could not detach %s\n", l.c_str());
  }
  for (const std::string& f : files) ::unlink(f.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = ".";
  std::string tool = MAVO_CHEST_BINARY;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--dir") {
      dir = argv[i + 1];
    } else if (flag == "--tool") {
      tool = argv[i + 1];
    } else if (flag == "--only") {
      only = argv[i + 1];
    } else {
      std::fprintf(stderr,
                   "usage: fill_bench [--dir DIR] [--tool PATH] [--only fill|grow|status]\n");
      return 2;
    }
  }
  if (only.empty() || only == "fill") BenchFill(dir);
  if (only.empty() || only == "grow") BenchGrow(dir);
  if (only.empty() || only == "status") BenchStatus(dir, tool);
  return 0;
}
