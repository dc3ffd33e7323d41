// zelm-mpi with its ranks on hosts of their own: each a network namespace
// (and a host name) of its own on this machine, joined by a bridge in one
// more, mpirun in another, started there by mpirun's remote launcher (a
// script that enters the host's namespace) and talking over TCP alone, no
// shared memory between ranks. The file system is this machine's: the
// shared directory is the same on every host. The results are zelm's; a
// failure on another host is named with that host; a rank killed there is
// named by mpirun. Needs root (for the namespaces) and says so when it
// skips; the namespaces go when the test ends, and those of an earlier
// test that could not remove them go first.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cluster_run.h"
#include "tests/support/fault_run.h"
#include "tests/support/run_model.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

using testing_support::ClusterMode;
using testing_support::InputFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

// Runs a shell script; its exit status and output.
RunResult Shell(const std::string& script) {
  RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  options.terminal = false;
  options.timeout_seconds = 60;
  return testing_support::RunProgram(options);
}

// The namespaces of this test are named after the process that made them:
// "zt", its process id, then "sw" for the bridge's, "h0" for mpirun's, "h1"
// and on for the hosts'. The process id of such a name, or 0.
pid_t OwnerOf(const std::string& name) {
  if (!name.starts_with("zt")) return 0;
  const std::size_t digits = name.find_first_not_of("0123456789", 2);
  if (digits == 2 || digits == std::string::npos) return 0;
  const std::string rest = name.substr(digits);
  const bool host = rest.size() > 1 && rest[0] == 'h' &&
                    rest.find_first_not_of("0123456789", 1) == std::string::npos;
  if (rest != "sw" && !host) return 0;
  return static_cast<pid_t>(std::stol(name.substr(2, digits - 2)));
}

// Removes the namespaces of tests whose process is gone.
void RemoveLeftNamespaces() {
  std::istringstream listed(Shell("ip netns list").out);
  std::string line;
  while (std::getline(listed, line)) {
    const std::string name = line.substr(0, line.find(' '));
    const pid_t owner = OwnerOf(name);
    if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) Shell("ip netns del " + name);
  }
}

// The hosts, while they live.
struct NamespacedHosts {
  std::string prefix = "zt" + std::to_string(::getpid());
  std::vector<std::string> addresses;  // of the hosts, not mpirun's
  std::string head = prefix + "h0";    // mpirun's namespace
  std::string agent;                   // mpirun's remote launcher
  std::string made_log;                // what failed, if anything

  NamespacedHosts(int count, const std::string& directory) {
    RemoveLeftNamespaces();
    const std::string bridge = prefix + "sw";
    std::string script = "set -e\nip netns add " + bridge + "\nip -n " + bridge +
                         " link add br0 type bridge\nip -n " + bridge + " link set br0 up\n";
    std::string map;
    for (int i = 0; i <= count; ++i) {
      const std::string ns = prefix + "h" + std::to_string(i);
      const std::string inside = "zv" + std::to_string(::getpid()) + "a" + std::to_string(i);
      const std::string outside = "zv" + std::to_string(::getpid()) + "b" + std::to_string(i);
      // Addresses for documentation, which no real network uses.
      const std::string address = "192.0.2." + std::to_string(10 + i);
      script += "ip netns add " + ns + "\nip link add " + inside + " type veth peer name " +
                outside + "\nip link set " + inside + " netns " + ns + "\nip link set " + outside +
                " netns " + bridge + "\nip -n " + bridge + " link set " + outside +
                " master br0 up\nip -n " + ns + " addr add " + address + "/24 dev " + inside +
                "\nip -n " + ns + " link set " + inside + " up\nip -n " + ns + " link set lo up\n";
      if (i > 0) {
        addresses.push_back(address);
        map += address + " " + ns + " host" + std::to_string(i) + "\n";
      }
    }
    const RunResult made = Shell(script);
    if (made.exit_status != 0) made_log = made.out + made.err;
    testing_support::WriteFileBytes(directory + "/hosts", map);
    // mpirun hands the launcher the host and the command to run there, as
    // ssh would get them; the host gets its name in a namespace of its own.
    agent = directory + "/agent.sh";
    testing_support::WriteFileBytes(
        agent, "#!/bin/sh\nhost=$1\nshift\nset -- $(awk -v h=\"$host\" '$1 == h {print $2, $3}' '" +
                   directory + "/hosts') \"$@\"\nns=$1 name=$2\nshift 2\n" +
                   "exec ip netns exec \"$ns\" unshare --uts sh -c "
                   "'hostname \"$0\"; exec sh -c \"$*\"' \"$name\" \"$@\"\n");
    std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
  }

  ~NamespacedHosts() {
    std::istringstream listed(Shell("ip netns list").out);
    std::string line;
    while (std::getline(listed, line)) {
      const std::string name = line.substr(0, line.find(' '));
      if (name.starts_with(prefix)) Shell("ip netns del " + name);
    }
  }

  // Starts mpirun in its namespace, one rank a host, over TCP alone; what
  // the ranks need of its environment goes with them.
  void Launch(RunOptions& options) const {
    std::vector<std::string> args = {"netns", "exec", head, options.program};
    std::string hosts;
    for (const std::string& address : addresses)
      hosts += (hosts.empty() ? "" : ",") + address + ":1";
    for (const std::string& option :
         {std::string("--mca"), std::string("plm_rsh_agent"), agent, std::string("--mca"),
          std::string("plm_rsh_no_tree_spawn"), std::string("1"), std::string("--mca"),
          std::string("btl"), std::string("tcp,self"), std::string("-H"), hosts, std::string("-x"),
          std::string("TMPDIR"), std::string("-x"), std::string("ZELMSORT_BUDGET")}) {
      args.push_back(option);
    }
    // Past mpirun's own "--oversubscribe -n N": one rank a host.
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.program = testing_support::ProgramOnPath("ip");
    options.args = args;
  }
};

std::string WhyNoHosts() {
  const std::string why_not = testing_support::WhyNoClusterRuns();
  if (!why_not.empty()) return why_not;
  if (::geteuid() != 0) return "needs root, to make network namespaces for its hosts";
  if (testing_support::ProgramOnPath("ip").empty()) return "needs ip (apt-get install iproute2)";
  if (testing_support::ProgramOnPath("unshare").empty()) return "needs unshare (util-linux)";
  return "";
}

// One large file among small ones, lines shared between them, in two
// spellings.
std::vector<InputFile> Inputs() {
  std::vector<InputFile> files;
  std::string large;
  for (int n = 0; n < 40000; ++n) {
    large += (n % 3 ? "word " : "WORD ") + std::to_string(n * 7919 % 6007) + "\r\n";
  }
  files.push_back({"large.txt", large});
  for (int i = 0; i < 4; ++i) {
    files.push_back(
        {"small" + std::to_string(i) + ".txt",
         "word " + std::to_string(i) + "\r\nWORD 17\r\nonly " + std::to_string(i) + "\r\n"});
  }
  return files;
}

TEST(ClusterHosts, RanksOnHostsOfTheirOwnGiveZelmsResults) {
  const std::string why_not = WhyNoHosts();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  TempDir directory;
  const NamespacedHosts hosts(4, directory.path);
  ASSERT_EQ(hosts.made_log, "");
  for (const ClusterMode& mode :
       {ClusterMode{text::LineRule::kDos, false}, ClusterMode{text::LineRule::kLinux, true}}) {
    EXPECT_EQ(testing_support::ClusterMismatch(Inputs(), 4, mode, 16384, {},
                                               [&](RunOptions& options) { hosts.Launch(options); }),
              "")
        << testing_support::Describe(mode);
  }
}

// The ranks on other hosts than rank 0's may not read one input there: the
// failure is named with its rank and host; then one of them is killed, and
// mpirun names it.
TEST(ClusterHosts, FailuresOnOtherHostsAreNamed) {
  const std::string why_not = WhyNoHosts();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  TempDir directory;
  const NamespacedHosts hosts(3, directory.path);
  ASSERT_EQ(hosts.made_log, "");
  testing_support::WholeRun run;
  run.AddInputs(Inputs());
  const std::string unreadable = run.inputs + "/large.txt";
  ::chmod(unreadable.c_str(), 0);
  const std::string program = testing_support::ShellQuoted(ZELM_MPI_BINARY);
  const std::string wrapper = directory.path + "/rank.sh";
  testing_support::WriteFileBytes(
      wrapper, "#!/bin/sh\n[ \"$OMPI_COMM_WORLD_RANK\" = 0 ] && exec " + program +
                   " \"$@\"\nexec setpriv --bounding-set -dac_override,-dac_read_search "
                   "--inh-caps -dac_override,-dac_read_search " +
                   program + " \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  TempDir start, scratch;
  RunOptions faulted = testing_support::ClusterOptions(3, {run.Spec("*.txt")}, {}, wrapper);
  faulted.directory = start.path;
  faulted.environment.push_back("TMPDIR=" + scratch.path);
  hosts.Launch(faulted);
  const RunResult result = testing_support::RunProgram(faulted);
  EXPECT_EQ(result.exit_status, 5) << result.err;
  EXPECT_NE(result.err.find("\nRank 1 on host host2: Cannot open " + unreadable +
                            ": Permission denied.\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.out, "Runtime error 005 at 0001:000D.\r\n");
  EXPECT_FALSE(testing_support::FileExists(start.path + "/zelm#dir/zelm_del.dat"));
  ::chmod(unreadable.c_str(), 0644);

  // Killed on entering its first write of a line it was sent.
  const std::string strace = testing_support::ShellQuoted(testing_support::ProgramOnPath("strace"));
  if (strace == "''") GTEST_SKIP() << "strace is not installed";
  testing_support::WriteFileBytes(
      wrapper, "#!/bin/sh\n[ \"$OMPI_COMM_WORLD_RANK\" = 2 ] && exec " + strace +
                   " -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=SIGKILL:when=1 " +
                   program + " \"$@\"\nexec " + program + " \"$@\"\n");
  RunOptions killed = testing_support::ClusterOptions(3, {"--yes", run.Spec("*.txt")}, {}, wrapper);
  killed.directory = start.path;
  killed.environment.push_back("TMPDIR=" + scratch.path);
  hosts.Launch(killed);
  const RunResult ended = testing_support::RunProgram(killed);
  EXPECT_NE(ended.exit_status, 0);
  EXPECT_NE(ended.err.find("process rank 2 with PID"), std::string::npos) << ended.err;
  EXPECT_NE(ended.err.find("on node 192.0.2.13 exited on signal 9 (Killed)"), std::string::npos)
      << ended.err;
  EXPECT_FALSE(testing_support::FileExists(start.path + "/zelm#dir/zelm_del.dat"));
}

}  // namespace
