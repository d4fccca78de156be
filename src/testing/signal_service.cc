#include "testing/signal_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace mavo::testing {
namespace {

// The child's loop: never returns. The requests are held open for reading
// and writing, so that a writer going away is no end of them.
[[noreturn]] void Serve(const std::string& requests, const std::string& answers) {
  const int in = ::open(requests.c_str(), O_RDWR | O_CLOEXEC);
  if (in < 0) ::_exit(1);
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(in, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(1);
    if (c != '\n') {
      line += c;
      continue;
    }
    int sig = 0;
    long target = 0;
    if (std::sscanf(line.c_str(), "%d %ld", &sig, &target) == 2) {
      (void)::kill(static_cast<pid_t>(target), sig);
    }
    line.clear();
    // Whoever asked holds the answers open, unless the signal ended it.
    const int out = ::open(answers.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (out >= 0) {
      (void)!::write(out, "sent\n", 5);
      ::close(out);
    }
  }
}

}  // namespace

SignalService::SignalService(const std::string& requests, const std::string& answers) {
  for (const std::string& fifo : {requests, answers}) {
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << fifo;
    ::chmod(fifo.c_str(), 0666);
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) (void)std::signal(sig, SIG_DFL);
    Serve(requests, answers);
  }
  EXPECT_GT(pid_, 0) << "fork";
}

SignalService::~SignalService() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace mavo::testing
