/*
 * Runs a private PostgreSQL server for the tests and hands out empty databases on it. The first
 * call to shared() finds the installed programs, initialises a cluster in a temporary folder,
 * starts the server and waits until it answers. Later calls reuse that server, and
 * fresh_database() gives each caller a database of its own with the address to reach it. The
 * server and its folder go when the test process exits.
 */
#include "postgres_cluster.hpp"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace lumora::service::testing {

namespace {

// Debian keeps the server programs per major version; the newest wins.
std::filesystem::path postgres_bin() {
  std::filesystem::path best;
  // With the error code a missing directory yields an empty loop instead of an exception, and the
  // empty result means not installed.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    auto bin = entry.path() / "bin";
    // Versions compare as numbers, since as text "9" would beat "16". `best` ends in "bin", so its
    // parent's name is the version.
    if (std::filesystem::exists(bin / "postgres") &&
        (best.empty() ||
         std::stoi(entry.path().filename()) > std::stoi(best.parent_path().filename())))
      best = bin;
  }
  return best;
}

// PostgreSQL refuses to run as root; the tests then run it as "nobody".
struct RunAs {
  bool drop = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

RunAs run_as() {
  RunAs r;
  if (geteuid() != 0) return r;
  passwd* pw = getpwnam("nobody");
  if (!pw) throw std::runtime_error("no unprivileged user to run PostgreSQL as");
  r.drop = true;
  r.uid = pw->pw_uid;
  r.gid = pw->pw_gid;
  return r;
}

pid_t spawn(const std::vector<std::string>& args, const RunAs& as, bool quiet) {
  pid_t pid = fork();
  if (pid == 0) {
    // The order matters: once the user is changed, the process may no longer change its groups.
    if (as.drop && (setgroups(0, nullptr) != 0 || setgid(as.gid) != 0 || setuid(as.uid) != 0))
      _exit(126);
    // Set after the change of user, which clears it: the server ends with the tests.
    prctl(PR_SET_PDEATHSIG, SIGQUIT);
    if (quiet) {
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

bool PostgresCluster::available() { return !postgres_bin().empty(); }

PostgresCluster& PostgresCluster::shared() {
  static PostgresCluster cluster;
  return cluster;
}

PostgresCluster::PostgresCluster() {
  auto bin = postgres_bin();
  if (bin.empty()) throw std::runtime_error("PostgreSQL is not installed (scripts/setup)");
  RunAs as = run_as();
  dir_ = make_temp_dir("lumora-pg");
  // mkdtemp makes the folder accessible to its owner alone, so the unprivileged user could not
  // enter it while root owned it.
  if (as.drop && chown(dir_.c_str(), as.uid, as.gid) != 0)
    throw std::runtime_error("cannot hand the PostgreSQL folder over");
  auto data = dir_ / "data";
  // The user name and the trust setting match address(), which names this user and no password.
  pid_t init = spawn({(bin / "initdb").string(), "-D", data.string(), "-U", "lumora",
                      "--auth=trust", "-E", "UTF8", "--locale=C", "--no-sync"},
                     as, true);
  int status = 0;
  waitpid(init, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("initdb failed in " + dir_.string());
  // No TCP at all; durability is not what the tests are about.
  pid_ = spawn({(bin / "postgres").string(), "-D", data.string(), "-k", dir_.string(), "-c",
                "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                "full_page_writes=off", "-c", "max_connections=300", "-c", "shared_buffers=32MB"},
               as, true);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string probe = address("postgres");
  while (PQping(probe.c_str()) != PQPING_OK) {
    // waitpid with WNOHANG notices a server that has already exited, so a failed start is reported
    // at once and not after 60 seconds.
    if (std::chrono::steady_clock::now() > deadline || waitpid(pid_, &status, WNOHANG) == pid_)
      throw std::runtime_error("PostgreSQL did not start in " + dir_.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PostgresCluster::~PostgresCluster() {
  if (pid_ > 0) {
    // SIGINT disconnects open clients, where SIGTERM would wait for them to leave.
    kill(pid_, SIGINT);  // fast shutdown
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string PostgresCluster::address(const std::string& database) const {
  // The part before the slash names no host; the folder in the host parameter makes libpq connect
  // through the socket there.
  return "postgresql://lumora@/" + database + "?host=" + dir_.string();
}

std::string PostgresCluster::fresh_database() {
  // The counter makes names unique within this cluster: lumora_1, lumora_2 and so on.
  std::string name = "lumora_" + std::to_string(++databases_);
  PGconn* conn = PQconnectdb(address("postgres").c_str());
  // template0 accepts no connections, so no open session on the template can block the copy.
  std::string sql = "CREATE DATABASE " + name + " TEMPLATE template0";
  PGresult* r = PQexec(conn, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  // Copied before PQfinish, which frees the connection's message.
  std::string error = PQerrorMessage(conn);
  PQclear(r);
  PQfinish(conn);
  if (!ok) throw std::runtime_error("CREATE DATABASE failed: " + error);
  return address(name);
}

bool testing_on_postgres() {
  // Unset, or set to anything but exactly "postgres", means the tests do not use this cluster.
  const char* engine = std::getenv("LUMORA_TEST_ENGINE");
  return engine && std::string(engine) == "postgres";
}

}  // namespace lumora::service::testing
