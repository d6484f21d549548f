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
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace kvarol {

namespace {

// A loopback TCP socket as /proc/net/tcp lists it.
struct LoopbackSocket {
  int port;
  bool listening;
  unsigned long inode;
};

std::vector<LoopbackSocket> LoopbackSockets() {
  std::vector<LoopbackSocket> sockets;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    int uid = 0, timeout = 0;
    unsigned long inode = 0;
    f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local.rfind("0100007F:", 0) == 0)
      sockets.push_back({std::stoi(local.substr(9), nullptr, 16), state == "0A", inode});
  }
  return sockets;
}

// The inodes of the sockets process `pid` has open.
std::set<unsigned long> SocketsOf(pid_t pid) {
  std::set<unsigned long> inodes;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(std::stoul(target.substr(8)));
  }
  return inodes;
}

// Where ser2net stands with the ports it was given: both listening by
// ser2net itself, or one of them held by another program (ser2net does
// not end then, it goes on without that accepter), or neither yet.
enum class Ports { Listening, Taken, NotYet };

Ports PortsOf(pid_t pid, int a, int b) {
  // The sockets first: one ser2net opens after them is not among them.
  const std::vector<LoopbackSocket> sockets = LoopbackSockets();
  const std::set<unsigned long> own = SocketsOf(pid);
  int listening = 0;
  for (const LoopbackSocket& s : sockets) {
    if (s.port != a && s.port != b) continue;
    // A closed connection (inode 0) lingering on the port holds nothing.
    if (s.inode != 0 && !own.count(s.inode)) return Ports::Taken;
    listening += s.listening && own.count(s.inode);
  }
  return listening == 2 ? Ports::Listening : Ports::NotYet;
}

// A TCP port on 127.0.0.1 free a moment ago.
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

void Kill(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

bool Ser2NetInstalled() { return ::access(kSer2NetBinary, X_OK) == 0; }

Ser2NetProcess::Ser2NetProcess(const std::string& device, uint32_t baud) {
  if (!Ser2NetInstalled()) {
    error_ = std::string(kSer2NetBinary) + " is not installed";
    return;
  }
  // ser2net takes its ports from its configuration, so they are picked
  // before it binds them, and a test beside may take one in between:
  // another pair then.
  for (int attempt = 0; attempt < 5; ++attempt) {
    error_.clear();
    if (Start(device, baud)) return;
  }
}

bool Ser2NetProcess::Start(const std::string& device, uint32_t baud) {
  rfc2217Port_ = FreeLoopbackPort();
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
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string log = dir_.file("ser2net.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(&pid_, kSer2NetBinary, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    error_ = std::string("cannot start ser2net: ") + std::strerror(rc);
    return true;  // no other ports help
  }
  // Ready once both accepters listen, ser2net's own sockets on its ports.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const Ports ports = PortsOf(pid_, rfc2217Port_, tcpPort_);
    if (ports == Ports::Listening) return true;
    int status = 0;
    const bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (ended || ports == Ports::Taken || std::chrono::steady_clock::now() >= deadline) {
      std::ifstream in(log);
      error_ = "ser2net did not start listening on ports " + std::to_string(rfc2217Port_) + " and " +
               std::to_string(tcpPort_) + (ports == Ports::Taken ? " (another program holds one)" : "") + ": " +
               std::string(std::istreambuf_iterator<char>(in), {});
      if (!ended) Kill(pid_);
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Ser2NetProcess::~Ser2NetProcess() {
  if (pid_ > 0) Kill(pid_);
}

}  // namespace kvarol
