// Runs the TCP benchmarks: starts the omniORB benchmark server, runs our
// client and omniORB's client against it in alternating rounds (each null-call
// run also measures a raw TCP ping-pong of our request bytes), and prints the
// medians and their ratios.
//
//   qor-tcp-bench [--rounds N] [--ms MILLISECONDS] [--threads N] [--no-pin]
//
// With pinning (the default when at least two CPUs are allowed), the server
// runs on the last allowed CPU and the single-threaded clients on the one
// before it; the threaded runs get a server of their own and are not pinned.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_dir;  // where the programs are: beside this one

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "qor-tcp-bench: %s\n", what.c_str());
  std::exit(1);
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // its stdout
};

// Starts program with args, its stdout on a pipe, pinned to cpu unless cpu < 0.
Child start(const std::string& program, const std::vector<std::string>& args, int cpu) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) fail("pipe");
  std::vector<std::string> all{g_dir + "/" + program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : all) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    dup2(p[1], 1);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a driver that dies takes its children along
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    execv(argv[0], argv.data());
    std::fprintf(stderr, "qor-tcp-bench: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  close(p[1]);
  return Child{pid, p[0]};
}

// The child's output up to its first newline (or its end), waiting at most ms.
std::string readLine(const Child& c, int ms, bool wholeOutput) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (!wholeOutput && text.find('\n') != std::string::npos) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{c.out, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) != 1) return "";
    char buf[256];
    ssize_t n = read(c.out, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

// Ends the child by its pid: SIGTERM, then SIGKILL after a bounded wait.
int stop(Child& c, bool terminate) {
  if (terminate) kill(c.pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 400; ++i) {
    if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
      close(c.out);
      return status;
    }
    if (i == 200) kill(c.pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fail("a child did not end");
}

struct Server {
  Child child;
  int port = 0;
};

Server startServer(int cpu) {
  Server s;
  s.child = start("qor-tcp-bench-server", {"--lifetime", "300"}, cpu);
  const std::string line = readLine(s.child, 10000, false);
  s.port = std::atoi(line.c_str());
  if (s.port <= 0) {
    stop(s.child, true);
    fail("the server printed no port");
  }
  return s;
}

// The numbers the client printed on its line.
std::vector<double> runClient(const char* program, const Server& s, const char* mode, int ms, int threads,
                              int cpu, const std::string& request = "") {
  std::vector<std::string> args{std::to_string(s.port), mode, std::to_string(ms), std::to_string(threads)};
  if (!request.empty()) args.push_back(request);
  Child c = start(program, args, cpu);
  const std::string out = readLine(c, ms + 20000, true);
  const int status = stop(c, out.empty());
  if (out.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fail(std::string(program) + " " + mode + " failed");
  std::vector<double> values;
  const char* p = out.c_str();
  for (char* end = nullptr;; p = end) {
    double v = std::strtod(p, &end);
    if (end == p) break;
    values.push_back(v);
  }
  return values;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Contender {
  const char* program;
  const char* mode;
  std::vector<std::vector<double>> runs;  // each run's numbers
  std::vector<double> column(size_t i) const {
    std::vector<double> v;
    for (const std::vector<double>& r : runs) v.push_back(r.at(i));
    return v;
  }
  // Per run, its first number over its second.
  std::vector<double> ratios() const {
    std::vector<double> v;
    for (const std::vector<double>& r : runs) v.push_back(r.at(0) / r.at(1));
    return v;
  }
};

// Runs every contender once a round, in an order that alternates per round.
void rounds(std::vector<Contender>& cs, const Server& s, int n, int ms, int threads, int cpu,
            const std::string& request = "") {
  for (int r = 0; r < n; ++r)
    for (size_t i = 0; i < cs.size(); ++i) {
      Contender& c = cs[(i + static_cast<size_t>(r)) % cs.size()];
      c.runs.push_back(runClient(c.program, s, c.mode, ms, threads, cpu, request));
      if (c.runs.back().size() < (request.empty() ? 1u : 2u)) fail(std::string(c.program) + " printed too little");
    }
}

void show(const char* label, const std::vector<double>& v, double scale, const char* unit) {
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  std::printf("  %-36s %9.3f %-5s (runs %.3f .. %.3f)\n", label, median(v) * scale, unit, *lo * scale, *hi * scale);
}

}  // namespace

int main(int argc, char** argv) {
  int nRounds = 7, ms = 300, threads = 8;
  bool pin = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) nRounds = std::atoi(argv[++i]);
    else if (a == "--ms" && i + 1 < argc) ms = std::atoi(argv[++i]);
    else if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
    else if (a == "--no-pin") pin = false;
    else fail("usage: qor-tcp-bench [--rounds N] [--ms MILLISECONDS] [--threads N] [--no-pin]");
  }
  if (nRounds <= 0 || ms <= 0 || threads <= 0) fail("bad arguments");
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) fail("cannot find my own directory");
  self[len] = '\0';
  g_dir = self;
  g_dir.erase(g_dir.rfind('/'));

  std::vector<int> cpus;
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  if (cpus.size() < 2) pin = false;
  const int serverCpu = pin ? cpus[cpus.size() - 1] : -1;
  const int clientCpu = pin ? cpus[cpus.size() - 2] : -1;

  std::printf("TCP benchmarks on 127.0.0.1 against an omniORB server; median of %d alternating runs of %d ms\n",
              nRounds, ms);
  if (pin)
    std::printf("single-threaded runs: server pinned to CPU %d, client to CPU %d; %d-thread runs: nothing pinned\n",
                serverCpu, clientCpu, threads);
  else
    std::printf("nothing pinned\n");

  Server s = startServer(serverCpu);
  std::string request;
  {
    Child c = start("qor-tcp-client-ours", {std::to_string(s.port), "capture", "1"}, clientCpu);
    request = readLine(c, 20000, true);
    if (stop(c, request.empty()) != 0 || request.empty()) fail("capturing our request bytes failed");
  }
  // Each null run measures its client and the raw ping-pong in alternating
  // batches: a shared machine's load falls on both alike.
  std::vector<Contender> null{{"qor-tcp-client-ours", "null", {}}, {"qor-tcp-client-omni", "null", {}}};
  rounds(null, s, nRounds, ms, 1, clientCpu, request);
  std::vector<Contender> packet{{"qor-tcp-client-ours", "packet", {}}, {"qor-tcp-client-omni", "packet", {}}};
  rounds(packet, s, nRounds, ms, 1, clientCpu);
  stop(s.child, true);

  // Many threads need more than one CPU on each side: a fresh server, unpinned.
  s = startServer(-1);
  std::vector<Contender> many{{"qor-tcp-client-ours", "threads", {}}, {"qor-tcp-client-omni", "threads", {}}};
  rounds(many, s, nRounds, ms, threads, -1);
  stop(s.child, true);

  std::printf("\nnull two-way call (QORStreamerIDL::getTotalLength), round trip; the raw ping-pong\n"
              "writes our client's request bytes (%zu) and reads the server's whole reply:\n",
              request.size() / 2);
  show("our client", null[0].column(0), 1e-3, "us");
  show("  raw, in the same runs", null[0].column(1), 1e-3, "us");
  show("omniORB's client", null[1].column(0), 1e-3, "us");
  show("  raw, in the same runs", null[1].column(1), 1e-3, "us");
  const double oursRaw = median(null[0].ratios()), omniRaw = median(null[1].ratios());
  show("ours/raw, per run", null[0].ratios(), 1, "");
  show("omniORB/raw, per run", null[1].ratios(), 1, "");
  std::printf("  ours/raw %.3f   omniORB/raw %.3f   (target: ours <= 1.05)\n", oursRaw, omniRaw);

  std::printf("\n1 MiB getNextPacket (GB/s = 1e9 bytes/s):\n");
  show("our client", packet[0].column(0), 1e-9, "GB/s");
  show("omniORB's client", packet[1].column(0), 1e-9, "GB/s");
  std::printf("  ours/omniORB %.3f   (target: >= 1)\n", median(packet[0].column(0)) / median(packet[1].column(0)));

  std::printf("\n%d threads, null calls, one shared proxy / reference:\n", threads);
  show("our client", many[0].column(0), 1e-3, "k/s");
  show("omniORB's client", many[1].column(0), 1e-3, "k/s");
  std::printf("  ours/omniORB %.3f   (target: >= 1)\n", median(many[0].column(0)) / median(many[1].column(0)));
  return 0;
}
