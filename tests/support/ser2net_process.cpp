/*
 * Runs a real ser2net for one test and holds the constructor until both accepters listen or the
 * start has failed. Two free ports go into a generated configuration along with the device, and
 * the spawned server reads it. Readiness is taken from the kernel's socket table, so no trial
 * connection reaches the accepters. The server's output is kept in a log beside the configuration
 * and supplies the error text when it does not come up.
 */
#include "support/ser2net_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace kvarol {

namespace {

// The loopback ports in the listening state, from /proc/net/tcp.
std::set<int> ListeningLoopbackPorts() {
  std::set<int> ports;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  // The first line holds the column headings.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    // Address and port are hexadecimal, and the address bytes appear reversed on a little-endian
    // machine. For "0100007F:0BB8" the prefix takes 9 characters, and the remaining "0BB8" gives
    // port 3000.
    if (state == "0A" && local.rfind("0100007F:", 0) == 0) ports.insert(std::stoi(local.substr(9), nullptr, 16));
  }
  return ports;
}

}  // namespace

bool Ser2NetInstalled() { return ::access(kSer2NetBinary, X_OK) == 0; }

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // The port in `a` is still 0, which lets the kernel choose a free one; getsockname then tells
  // which. If either call fails, the result stays 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

Ser2NetProcess::Ser2NetProcess(const std::string& device, uint32_t baud) {
  if (!Ser2NetInstalled()) {
    error_ = std::string(kSer2NetBinary) + " is not installed";
    return;
  }
  rfc2217Port_ = FreeLoopbackPort();
  // The first probe socket is closed by now, so the kernel may hand out the same number again.
  do tcpPort_ = FreeLoopbackPort();
  while (tcpPort_ == rfc2217Port_);
  const std::string connector = "serialdev," + device + "," + std::to_string(baud) + "n81,local";
  const std::string config = dir_.file("ser2net.yaml");
  std::ofstream(config) << "connection: &rfc2217\n"
                        << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217Port_ << "\n"
                        << "  connector: " << connector << "\n"
                        << "connection: &raw\n"
                        << "  accepter: tcp,127.0.0.1," << tcpPort_ << "\n"
                        << "  connector: " << connector << "\n";
  // -n: stay in the foreground; -u: no UUCP lock files (the device is a
  // pseudo-terminal of the test's own).
  std::vector<std::string> all{kSer2NetBinary, "-n", "-u", "-c", config};
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must stay unchanged until the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string log = dir_.file("ser2net.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Sharing one open file, and so one write position, keeps output and errors from overwriting
  // each other in the log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(&pid_, kSer2NetBinary, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so strerror gets `rc` and not errno.
  if (rc != 0) {
    pid_ = -1;
    error_ = std::string("cannot start ser2net: ") + std::strerror(rc);
    return;
  }
  // Ready once both accepters listen.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto ports = ListeningLoopbackPorts();
    if (ports.count(rfc2217Port_) && ports.count(tcpPort_)) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() >= deadline) {
      std::ifstream in(log);
      error_ = "ser2net did not start listening: " + std::string(std::istreambuf_iterator<char>(in), {});
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Ser2NetProcess::~Ser2NetProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status = 0;
  // Zero means the server is still running. Waiting here also lets it end before the member `dir_`
  // removes the folder with its files.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace kvarol
