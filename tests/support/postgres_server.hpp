// A real PostgreSQL server for tests and benchmarks, on a free loopback port.
//
// `PostgresServer::shared()` starts the process's one server on first use and stops it when the
// process exits. Its cluster is copied from a template made once by `initdb` (shared by every
// test process and guarded by a file lock), so a test process pays only the server's start. The
// server runs as `nobody` when the tests run as root (PostgreSQL refuses root), keeps fsync on,
// and has a TimeZone other than UTC so that time handling that leans on the server's zone shows.
// It dies with the process that started it, even when that process crashes.
//
//   auto& server = korvel::test_support::PostgresServer::shared();
//   std::string dsn = server.fresh_schema_dsn();   // an empty schema of this test's own
//   PostgresBackend store(dsn);
//   server.kill_hard();  server.start();             // a crash, then a restart on the same data
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvel::test_support {

class PostgresServer {
 public:
  static constexpr const char* USER = "korvel";
  static constexpr const char* PASSWORD = "korvel-test-password";
  static constexpr const char* TIME_ZONE = "Pacific/Auckland";

  static PostgresServer& shared() {
    static PostgresServer server;
    return server;
  }

  // The connection string of the `postgres` database.
  std::string dsn() const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=" + USER +
           " password=" + PASSWORD + " dbname=postgres";
  }

  // The connection string of a new, empty schema that only this caller uses (its search path).
  std::string fresh_schema_dsn() {
    static std::atomic<int> counter{0};
    const std::string schema =
        "t" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
    psql("CREATE SCHEMA " + schema);
    return dsn() + " options='-c search_path=" + schema + "'";
  }

  // Runs `sql` with the psql client; throws when it fails.
  void psql(const std::string& sql) const {
    const std::string command =
        "PGPASSWORD=" + std::string(PASSWORD) + " psql -q -X -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " +
        std::to_string(port_) + " -U " + USER + " -d postgres >/dev/null -c \"" + sql + "\"";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("psql failed: " + sql);
  }

  int port() const { return port_; }
  bool running() const { return postmaster_ > 0; }

  // Starts the server on its folder and port; returns once it accepts connections.
  void start() {
    if (postmaster_ > 0) return;
    postmaster_ = spawn(
        {bin("postgres"), "-D", data().string(), "-c", "listen_addresses=127.0.0.1", "-c",
         "port=" + std::to_string(port_), "-c", "unix_socket_directories=" + root_.string(), "-c",
         "fsync=on", "-c", "shared_buffers=32MB", "-c", std::string("TimeZone=") + TIME_ZONE},
        root_ / "server.log");
    for (int attempt = 0; attempt < 500; ++attempt) {
      const std::string ready = bin("pg_isready") + " -q -h 127.0.0.1 -p " + std::to_string(port_) +
                                " -U " + USER + " -d postgres";
      if (std::system(ready.c_str()) == 0) return;
      int status = 0;
      if (waitpid(postmaster_, &status, WNOHANG) == postmaster_) {
        postmaster_ = 0;
        throw std::runtime_error("the PostgreSQL test server did not start; see " +
                                 (root_ / "server.log").string());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the PostgreSQL test server did not become ready");
  }

  // Stops the server cleanly (its data stays).
  void stop() {
    if (postmaster_ <= 0) return;
    kill(postmaster_, SIGINT);
    waitpid(postmaster_, nullptr, 0);
    postmaster_ = 0;
  }

  // SIGKILLs the server and every process it started, as a crash or power cut would end them.
  void kill_hard() {
    if (postmaster_ <= 0) return;
    const std::vector<pid_t> children = children_of(postmaster_);
    kill(postmaster_, SIGKILL);
    for (pid_t child : children) kill(child, SIGKILL);
    waitpid(postmaster_, nullptr, 0);
    postmaster_ = 0;
    // The orphaned children are gone once they no longer run; only then may a new server start.
    for (pid_t child : children) {
      for (int i = 0; i < 500 && alive(child); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  ~PostgresServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  PostgresServer() {
    char pattern[] = "/tmp/korvel-pg-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    own(root_);
    const std::filesystem::path template_dir = ensure_template();
    run_as_server_user({"/bin/cp", "-a", template_dir.string(), data().string()});
    port_ = free_port();
    start();
  }

  static std::string bin(const std::string& program) {
    return "/usr/lib/postgresql/15/bin/" + program;
  }

  std::filesystem::path data() const { return root_ / "data"; }

  static bool as_root() { return geteuid() == 0; }

  static void own(const std::filesystem::path& path) {
    if (as_root() && chown(path.c_str(), 65534, 65534) != 0) {
      throw std::runtime_error("chown failed: " + path.string());
    }
  }

  // The initdb cluster every test process copies, made once per machine.
  static std::filesystem::path ensure_template() {
    const std::filesystem::path dir = "/tmp/korvel-pg-template-15-" + std::to_string(geteuid());
    const int lock = open((dir.string() + ".lock").c_str(), O_CREAT | O_RDWR, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) throw std::runtime_error("template lock failed");
    if (!std::filesystem::exists(dir / "complete")) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
      std::filesystem::create_directories(dir);
      own(dir);
      const std::filesystem::path password = dir / "password";
      std::ofstream(password) << PASSWORD << '\n';
      own(password);
      run_as_server_user({bin("initdb"), "-D", (dir / "cluster").string(), "-U", USER,
                          "--pwfile=" + password.string(), "-A", "scram-sha-256", "-E", "UTF8",
                          "--locale=C", "--no-sync"});
      std::ofstream(dir / "complete") << "ok\n";
    }
    close(lock);
    return dir / "cluster";
  }

  static int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      close(fd);
      throw std::runtime_error("no free loopback port");
    }
    close(fd);
    return ntohs(address.sin_port);
  }

  // Starts `argv` as the server's user, with output to `log`; it is sent SIGQUIT (the server's
  // immediate shutdown) if this thread ends first.
  static pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      const int out = open(log.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0644);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      if (as_root() && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        _exit(126);
      }
      // After the change of user, which would clear it.
      prctl(PR_SET_PDEATHSIG, SIGQUIT);
      execv(args[0], args.data());
      _exit(127);
    }
    return pid;
  }

  static void run_as_server_user(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv, "/dev/null");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("failed: " + argv.front());
    }
  }

  static std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream status(entry.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("PPid:", 0) == 0) {
          if (std::stoi(line.substr(5)) == parent) children.push_back(std::stoi(name));
          break;
        }
      }
    }
    return children;
  }

  // True while `pid` runs (a zombie no longer does).
  static bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close_paren = text.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < text.size() &&
           text[close_paren + 2] != 'Z';
  }

  std::filesystem::path root_;
  int port_ = 0;
  pid_t postmaster_ = 0;
};

}  // namespace korvel::test_support
