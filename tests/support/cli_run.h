// kvarol232-cli run through the shell as an operator runs it, with what it
// prints caught. The test binaries know where the build put it
// (KVAROL_BINARY_DIR).
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kvarol {

struct CliRun {
  int status = -1;  // exit status; -1 when the shell was ended by a signal
  std::string out, err;
};

// Runs the tool with `args` and standard input empty, in folder `cwd`
// (the test binary's own when empty), with `env` ("NAME='value' ...") put
// before the command. Standard output and error are caught in a folder of
// their own, so that the working folder holds only what the tool writes;
// `stdoutTo`, a shell redirection, sends standard output elsewhere
// instead. Bounded: a tool that would wait for ever is killed after
// `timeoutSeconds` and fails its test by the status.
inline CliRun RunCli(const std::vector<std::string>& args, const std::string& cwd = "", const std::string& env = "",
                     const std::string& stdoutTo = "", int timeoutSeconds = 60) {
  TempDir caught;
  const std::string out = caught.file("stdout"), err = caught.file("stderr");
  std::string cmd;
  if (!cwd.empty()) cmd += "cd '" + cwd + "' && ";
  if (!env.empty()) cmd += env + " ";
  cmd += "timeout " + std::to_string(timeoutSeconds) + " '" KVAROL_BINARY_DIR "/tools/kvarol232-cli'";
  for (const std::string& a : args) {
    // Quoted for the shell, a quote within as '\''.
    cmd += " '";
    for (char c : a) cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += "'";
  }
  cmd += (stdoutTo.empty() ? " > '" + out + "'" : " " + stdoutTo) + " 2> '" + err + "' < /dev/null";
  const int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(out), ReadFile(err)};
}

}  // namespace kvarol
