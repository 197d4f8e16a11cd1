// The Firefox scraper against real headless Firefox and pages served on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser_site.hpp"
#include "korvel/async/run.hpp"
#include "korvel/infrastructure/web/camoufox.hpp"
#include "korvel/infrastructure/web/internal/firefox.hpp"
#include "korvel/logging/capture.hpp"
#include "own_temporary_folder.hpp"

namespace korvel::infrastructure::web {
namespace {

// The processes named firefox* whose parent is `parent`.
std::vector<pid_t> browsers_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos || line.find("(firefox") == std::string::npos) continue;
    std::istringstream rest(line.substr(name_end + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) found.push_back(pid);
  }
  return found;
}

// The Firefox profile folders that process `owner` made.
std::vector<std::filesystem::path> profiles_of(pid_t owner) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (!entry.path().filename().string().starts_with("korvel-firefox-")) continue;
    std::ifstream in(entry.path() / "korvel-owner.lock");
    pid_t pid = 0;
    if (in >> pid && pid == owner) found.push_back(entry.path());
  }
  return found;
}

// Waits for `condition`, at most a minute: a bound against a hang, not a measure of speed.
bool eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool connects_to_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// The profile folder on the command line of the browser `pid`.
std::filesystem::path profile_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string argument;
  while (std::getline(in, argument, '\0')) {
    if (argument == "--profile" && std::getline(in, argument, '\0')) return argument;
  }
  return {};
}

// The control port Firefox wrote into `profile`, or 0.
int control_port_in(const std::filesystem::path& profile) {
  std::ifstream in(profile / "WebDriverBiDiServer.json");
  std::stringstream text;
  text << in.rdbuf();
  const std::string json = text.str();
  const std::size_t key = json.find("\"ws_port\"");
  if (key == std::string::npos) return 0;
  const std::size_t digits = json.find_first_of("0123456789", key);
  return digits == std::string::npos ? 0 : std::atoi(json.c_str() + digits);
}

std::size_t requests_for(const test::HttpPeer& peer, const std::string& path) {
  const auto seen = peer.requests();
  return static_cast<std::size_t>(std::count_if(
      seen.begin(), seen.end(), [&path](const auto& request) { return request.path == path; }));
}

// Starts this test program again as `test` with `variable` in its environment, its output
// dropped; its pid.
pid_t start_as_program(const std::string& test, const std::string& variable) {
  std::vector<std::string> texts = {"/proc/self/exe", "--gtest_filter=" + test};
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
  variables.push_back(variable);
  std::vector<char*> envp;
  for (std::string& text : variables) envp.push_back(text.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t program = 0;
  const int error = posix_spawn(&program, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(error, 0);
  return error == 0 ? program : -1;
}

}  // namespace

namespace {

TEST(CamoufoxScraperInBrowser, RendersThePageAsThePersonaWithCookiesVettingEveryRequest) {
  SKIP_WITHOUT_BROWSER("firefox-esr", "firefox");
  test::HttpPeer peer;
  browser_site::serve(peer,
                      "' ' + navigator.language + ' ' + "
                      "Intl.DateTimeFormat().resolvedOptions().timeZone");
  CamoufoxScraper scraper(browser_site::local());
  const Value cookies =
      Value::array({{{"name", "session"}, {"value", "abc"}, {"url", peer.url("/")}}});
  logging::LogCapture capture;
  const Value page = async::run(scraper.scrape(peer.url("/page"), cookies, nullptr,
                                               {.locale = "de-DE", .timezone = "Asia/Tokyo"}));

  const std::string text = "Static\nCookie session=abc de-DE Asia/Tokyo\nLate text";
  EXPECT_EQ(
      page,
      (Value{
          {"url", peer.url("/page")}, {"title", "Local page"}, {"text", text}, {"content", text}}));
  EXPECT_TRUE(capture.events().empty());
  EXPECT_TRUE(scraper.browser_installed());
  const auto seen = peer.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].header("Cookie"), "session=abc");
  EXPECT_TRUE(seen[0].header("Accept-Language").starts_with("de-DE"));
  EXPECT_TRUE(browser_site::was_asked_for(peer, "/late"));
  EXPECT_FALSE(browser_site::was_asked_for(peer, "/secret"));
}

TEST(CamoufoxScraperInBrowser, FailedAttemptsAreLoggedAndGiveAnEmptyMap) {
  SKIP_WITHOUT_BROWSER("firefox-esr", "firefox");
  test::HttpPeer peer;
  browser_site::serve(peer);
  browser_site::expect_failures_logged<CamoufoxScraper>(peer, browser_site::local(),
                                                        "CamoufoxScraper");
}

TEST(CamoufoxScraperInBrowser, PageElementsOpenNoConnectionToAddressesTheGuardRefuses) {
  SKIP_WITHOUT_BROWSER("firefox-esr", "firefox");
  browser_site::expect_no_connection_inward<CamoufoxScraper>({});
}

TEST(CamoufoxScraperInBrowser, NoOneOnThisMachinesNetworkReachesTheControlPort) {
  SKIP_WITHOUT_BROWSER("firefox-esr", "firefox");
  test::HttpPeer peer;
  browser_site::serve(peer);
  // While the scrape waits on "/busy", try the port the browser wrote into its profile, as any
  // local user could who found it.
  int port = 0;
  bool reached = true;
  bool other_network = false;
  std::thread prober([&] {
    if (!eventually([&] {
          const auto browsers = browsers_of(getpid());
          return !browsers.empty() && (port = control_port_in(profile_of(browsers.front()))) != 0;
        })) {
      return;
    }
    reached = connects_to_loopback(port);
    const auto browsers = browsers_of(getpid());
    other_network =
        !browsers.empty() &&
        std::filesystem::read_symlink("/proc/self/ns/net") !=
            std::filesystem::read_symlink("/proc/" + std::to_string(browsers.front()) + "/ns/net");
  });
  CamoufoxScraper scraper(browser_site::local({.timeout = 10.0, .max_retries = 0}));
  logging::LogCapture capture;
  async::run(scraper.scrape(peer.url("/busy")));
  prober.join();
  ASSERT_NE(port, 0) << "the browser wrote no control port";
  EXPECT_FALSE(reached) << "port " << port;
  EXPECT_TRUE(other_network);
}

// Run as a program of its own by the test below, and skipped otherwise: scrapes the address in
// KORVEL_TEST_SCRAPE_URL, then ends.
TEST(CamoufoxScraperInBrowser, ScrapesAsAProgramOfItsOwn) {
  const char* url = std::getenv("KORVEL_TEST_SCRAPE_URL");
  if (url == nullptr) GTEST_SKIP() << "only run as the scraping program of another test";
  CamoufoxScraper scraper(browser_site::local({.timeout = 120.0, .max_retries = 0}));
  async::run(scraper.scrape(url));
}

TEST(CamoufoxScraperInBrowser, TheBrowserGoesWithAProgramKilledAtAnyStepAndItsProfileAfter) {
  SKIP_WITHOUT_BROWSER("firefox-esr", "firefox");
  test::HttpPeer peer;
  browser_site::serve(peer);
  const std::string url = "KORVEL_TEST_SCRAPE_URL=" + peer.url("/busy");
  struct Step {
    const char* name;
    std::function<bool(pid_t program, std::size_t pages, std::size_t waits)> reached;
  };
  const std::vector<Step> steps = {
      {"the browser started",
       [](pid_t program, std::size_t, std::size_t) { return !browsers_of(program).empty(); }},
      {"the page was asked for",
       [&peer](pid_t, std::size_t pages, std::size_t) {
         return requests_for(peer, "/busy") > pages;
       }},
      {"the page waits for the network",
       [&peer](pid_t, std::size_t, std::size_t waits) {
         return requests_for(peer, "/forever") > waits;
       }},
  };
  std::vector<pid_t> killed;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t pages = requests_for(peer, "/busy");
    const std::size_t waits = requests_for(peer, "/forever");
    const pid_t program =
        start_as_program("CamoufoxScraperInBrowser.ScrapesAsAProgramOfItsOwn", url);
    ASSERT_GT(program, 0);
    const bool reached = eventually([&] { return step.reached(program, pages, waits); });
    const std::vector<pid_t> browsers = browsers_of(program);
    std::vector<int> watches;
    for (const pid_t browser : browsers) {
      watches.push_back(static_cast<int>(syscall(SYS_pidfd_open, browser, 0)));
    }
    // A plain kill: no handler, nothing of the library's runs.
    kill(program, SIGTERM);
    ASSERT_EQ(waitpid(program, nullptr, 0), program);
    killed.push_back(program);
    ASSERT_TRUE(reached);
    ASSERT_FALSE(browsers.empty());
    for (std::size_t i = 0; i < watches.size(); ++i) {
      pollfd ended{.fd = watches[i], .events = POLLIN, .revents = 0};
      EXPECT_EQ(poll(&ended, 1, 60'000), 1) << "the browser " << browsers[i] << " runs on";
      if (ended.revents == 0) ::kill(browsers[i], SIGKILL);
      close(watches[i]);
    }
  }
  // The next launch removes what the killed programs left.
  CamoufoxScraper scraper(browser_site::local({.timeout = 20.0, .max_retries = 0}));
  EXPECT_FALSE(async::run(scraper.scrape(peer.url("/page"))).empty());
  for (const pid_t program : killed) EXPECT_TRUE(profiles_of(program).empty()) << program;
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST(CamoufoxScraperInBrowser, ALaunchThatFailsKeepsNoDescriptorIntoTheBrowsersNetwork) {
  SKIP_WITHOUT_BROWSER("firefox-esr", "firefox");
  struct Case {
    const char* name;
    internal::FirefoxLaunch launch;
  };
  const std::vector<Case> cases = {
      {"a proxy the browser cannot pass requests on to",
       {.proxy = internal::ProxySettings{.server = "ftp://127.0.0.1:21"}}},
      {"the browser does not start in time", {.startup_timeout_ms = 0.0}},
  };
  for (const Case& failing : cases) {
    SCOPED_TRACE(failing.name);
    const std::size_t before = open_descriptors();
    EXPECT_ANY_THROW(async::run(internal::FirefoxBrowser::launch(failing.launch)));
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_TRUE(profiles_of(getpid()).empty());
  }
}

// The scraping program of the test below: unshare refused, as a container's default seccomp
// profile or a distribution's restriction refuses user namespaces.
TEST(CamoufoxScraperInBrowser, ScrapesAsAProgramWithoutUserNamespaces) {
  const char* url = std::getenv("KORVEL_TEST_SCRAPE_URL");
  if (url == nullptr) GTEST_SKIP() << "only run as the scraping program of another test";
  sock_filter filter[] = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 1),
                          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
                          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
  sock_fprog refusing{4, filter};
  ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
  ASSERT_EQ(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &refusing), 0);
  logging::LogCapture capture;
  CamoufoxScraper scraper(browser_site::local({.timeout = 120.0, .max_retries = 0}));
  Value page = async::run(scraper.scrape(url));
  EXPECT_EQ(page["title"], "Local page");
  std::size_t warnings = 0;
  for (const auto& event : capture.events()) {
    if (event.event == "firefox_shares_loopback") ++warnings;
  }
  EXPECT_EQ(warnings, 1U);
  EXPECT_TRUE(profiles_of(getpid()).empty());
}

TEST(CamoufoxScraperInBrowser, ScrapesWithOneWarningWhereUserNamespacesAreRefused) {
  SKIP_WITHOUT_BROWSER("firefox-esr", "firefox");
  test::HttpPeer peer;
  browser_site::serve(peer);
  const pid_t program =
      start_as_program("CamoufoxScraperInBrowser.ScrapesAsAProgramWithoutUserNamespaces",
                       "KORVEL_TEST_SCRAPE_URL=" + peer.url("/page"));
  ASSERT_GT(program, 0);
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A browser program that ends at once (a broken install) fails the launch when it ends, not at
// the end of the startup wait.
TEST(FirefoxLaunch, ABrowserThatExitsAtOnceFailsTheLaunchSayingSo) {
  const OwnTemporaryFolder temporary;
  const std::string program = (temporary.path() / "exits").string();
  std::ofstream(program) << "#!/bin/sh\nexit 1\n";
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  try {
    async::run(internal::FirefoxBrowser::launch({.executable = program}));
    ADD_FAILURE() << "the launch succeeded";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "Firefox exited before it opened its control port");
  }
}

}  // namespace
}  // namespace korvel::infrastructure::web
