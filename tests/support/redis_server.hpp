// A real redis-server on a free loopback port, in a temporary folder, for tests and benchmarks.
//
// The server keeps an append-only file synced on every write and no snapshots, so a server killed
// and restarted on the same folder comes back with every write it acknowledged. It dies with the
// process that started it, even when that process is killed. `shared_redis_server()` is the one
// server of a test executable, started on first use and stopped at exit; tests that kill or stop
// a server start one of their own.
//
//   auto& redis = korvel::test_support::shared_redis_server();
//   Client client(redis.url());
//   RedisServer own;           // a private one
//   RedisServer locked("pw");  // one that asks for a password; also on own.socket_path()
//   own.kill();                // SIGKILL, as a crash
//   own.start();               // the same folder and port
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvel::test_support {

class RedisServer {
 public:
  static constexpr const char* kProgram = "/usr/bin/redis-server";

  // With a non-empty `password` the server refuses commands until AUTH.
  explicit RedisServer(std::string password = "") : password_(std::move(password)) {
    char folder[] = "/tmp/korvel-redis-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("redis fixture: mkdtemp failed");
    dir_ = folder;
    // A free port can be taken by another process between the probe and the start: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_port();
      if (try_start()) return;
    }
    throw std::runtime_error("redis fixture: redis-server did not start; see " + dir_ +
                             "/redis.log");
  }
  ~RedisServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  const std::string& dir() const { return dir_; }
  // The server's local socket.
  std::string socket_path() const { return dir_ + "/redis.sock"; }
  bool running() const { return pid_ > 0; }

  // Starts the server again on the same folder and port, after kill() or stop().
  void start() {
    if (!try_start()) throw std::runtime_error("redis fixture: restart failed; see " + dir_);
  }
  // SIGKILL: the server gets no chance to write anything more.
  void kill() { end(SIGKILL); }
  // An orderly shutdown.
  void stop() { end(SIGTERM); }

  // A loopback port nothing listens on at the moment of the call.
  static int free_port() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      close(probe);
      throw std::runtime_error("redis fixture: no free port");
    }
    close(probe);
    return ntohs(address.sin_port);
  }

 private:
  bool try_start() {
    const std::string port = std::to_string(port_);
    const std::string log = dir_ + "/redis.log";
    std::vector<std::string> args = {kProgram,
                                     "--port",
                                     port,
                                     "--bind",
                                     "127.0.0.1",
                                     "--dir",
                                     dir_,
                                     "--save",
                                     "",
                                     "--appendonly",
                                     "yes",
                                     "--appendfsync",
                                     "always",
                                     "--daemonize",
                                     "no",
                                     "--logfile",
                                     log,
                                     "--protected-mode",
                                     "yes",
                                     "--unixsocket",
                                     socket_path(),
                                     "--unixsocketperm",
                                     "700"};
    if (!password_.empty()) {
      args.push_back("--requirepass");
      args.push_back(password_);
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("redis fixture: fork failed");
    if (child == 0) {
      // Only async-signal-safe calls until exec.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execv(kProgram, argv.data());
      _exit(127);
    }
    pid_ = child;
    return wait_until_ready();
  }

  // True once the server answers PING; false when it exits first or takes over 20 seconds.
  bool wait_until_ready() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (answers_ping()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    end(SIGKILL);
    return false;
  }

  bool answers_ping() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      timeval wait{.tv_sec = 1, .tv_usec = 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      const char ping[] = "PING\r\n";
      char reply[16] = {};
      ok = write(fd, ping, sizeof ping - 1) == static_cast<ssize_t>(sizeof ping - 1) &&
           read(fd, reply, sizeof reply - 1) >= 5 &&
           (std::string(reply, 5) == "+PONG" || std::string(reply).starts_with("-NOAUTH"));
    }
    close(fd);
    return ok;
  }

  void end(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string password_;
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The test executable's one server, started on first use and stopped when the process exits.
inline RedisServer& shared_redis_server() {
  static RedisServer server;
  return server;
}

}  // namespace korvel::test_support
