// For the program tests: a process of the test's own that sends signals for
// the stand-ins that may not. Root running for a user starts the programs
// that work on the user's own file as that user, and a stand-in running as
// the user may not signal the tool, which runs as root; it asks this service
// instead, through two FIFOs, and goes on once the signal has been sent.
#pragma once

#include <sys/types.h>

#include <string>

namespace mavo::testing {

class SignalService {
 public:
  // Makes the FIFOs `requests` and `answers` (open to everyone) and serves
  // each line "SIGNAL TARGET" written to requests (TARGET as kill(1) takes
  // it: a pid, or a process group as -PGID) with kill(2), then answers one
  // line on answers for whoever holds it open. Only root may run it.
  SignalService(const std::string& requests, const std::string& answers);
  SignalService(const SignalService&) = delete;
  SignalService& operator=(const SignalService&) = delete;
  ~SignalService();

 private:
  pid_t pid_ = -1;
};

}  // namespace mavo::testing
