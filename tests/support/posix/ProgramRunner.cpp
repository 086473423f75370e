// SPDX-License-Identifier: Apache-2.0
#include "support/ProgramRunner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>

#include "support/SyscallDenial.h"

namespace {
// A name with a slash is used as it is; `tool` run from /build/tests/unit becomes
// /build/tests/tool. If the link cannot be read, the bare name is returned.
std::string besideThisProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  char self[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return program;
  std::string path(self, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + program;
}
}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      bool refuseConnect) {
  std::string path = besideThisProgram(program);
  int output[2];
  if (::pipe(output) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(output[1], 1);
    ::dup2(output[1], 2);
    // Installed after fork(), so the parent keeps its own connect(); the filter survives execv().
    if (refuseConnect && !denySyscall(__NR_connect, EACCES)) ::_exit(kRefusalUnavailable);
    std::vector<char*> argv{path.data()};
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(output[1]);
  ProgramRun run;
  char buffer[4096];
  ssize_t got;
  // Reading ends only when no write end is left, hence the parent's close() above. Draining before
  // waitpid() keeps a child with much output from blocking on a full pipe.
  while ((got = ::read(output[0], buffer, sizeof buffer)) > 0)
    run.output.append(buffer, static_cast<std::size_t>(got));
  ::close(output[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal gives -1; one that could not be executed gives 127.
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
