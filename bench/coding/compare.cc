// Runs our coding worker and omniORB's on the same work and prints the
// ratios: instructions per operation (callgrind, when valgrind is installed)
// and time per operation (best of alternating native runs). First it checks
// that both encoded the same bytes; a difference fails the run.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Figures {
  std::map<std::string, double> ns;       // best time per operation
  std::map<std::string, double> instr;    // instructions per operation
};

std::string runAndRead(const std::string& command, bool& ok) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    ok = false;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

std::string readFile(const std::string& path, bool& ok) {
  std::ifstream f(path, std::ios::binary);
  ok = static_cast<bool>(f);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void fail(const std::string& why) {
  std::fprintf(stderr, "coding comparison: %s\n", why.c_str());
  std::exit(1);
}

// "time NAME NS" lines; the best of all runs seen is kept.
void readTimes(const std::string& out, Figures& f) {
  std::istringstream in(out);
  std::string tag, name;
  double v;
  while (in >> tag >> name >> v)
    if (tag == "time" && (!f.ns.count(name) || v < f.ns[name])) f.ns[name] = v;
}

// The dumps callgrind wrote at the worker's client requests, one per work:
// "desc: Trigger: Client Request: NAME" and "summary: N".
void readCounts(const std::string& out, const std::string& prefix, Figures& f) {
  std::map<std::string, double> iters;
  {
    std::istringstream in(out);
    std::string tag, name;
    double v;
    while (in >> tag >> name >> v)
      if (tag == "iters") iters[name] = v;
  }
  for (int part = 1;; ++part) {
    bool ok;
    const std::string text = readFile(prefix + "." + std::to_string(part), ok);
    if (!ok) break;
    std::istringstream in(text);
    std::string line, name;
    double total = -1;
    const std::string trigger = "desc: Trigger: Client Request: ";
    while (std::getline(in, line)) {
      if (line.compare(0, trigger.size(), trigger) == 0) name = line.substr(trigger.size());
      if (line.compare(0, 9, "summary: ") == 0) total = std::atof(line.c_str() + 9);
    }
    if (!name.empty() && total >= 0 && iters.count(name)) f.instr[name] = total / iters[name];
  }
}

std::string ratio(const std::map<std::string, double>& a, const std::map<std::string, double>& b,
                  const std::string& name, double target, bool& missed) {
  auto x = a.find(name), y = b.find(name);
  if (x == a.end() || y == b.end() || y->second <= 0) return "    n/a";
  const double r = x->second / y->second;
  if (target > 0 && r > target) missed = true;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%6.2fx", r);
  return buf;
}

std::string figure(const std::map<std::string, double>& m, const std::string& name) {
  auto it = m.find(name);
  if (it == m.end()) return "       n/a";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%10.1f", it->second);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUR-WORKER OMNIORB-WORKER\n", argv[0]);
    return 2;
  }
  const std::string ours = argv[1], omni = argv[2];
  char dirTemplate[] = "/tmp/qor-coding-XXXXXX";
  if (!mkdtemp(dirTemplate)) fail("no temporary directory");
  const std::string dir = dirTemplate;
  bool ok;

  // Equal bytes, or nothing else counts.
  runAndRead("mkdir -p " + dir + "/ours " + dir + "/omni", ok);
  runAndRead(ours + " bytes " + dir + "/ours", ok);
  if (!ok) fail("our worker failed");
  runAndRead(omni + " bytes " + dir + "/omni", ok);
  if (!ok) fail("omniORB's worker failed");
  const char* encoded[] = {"request-reply", "records", "octets-1MiB"};
  for (const char* name : encoded) {
    bool a, b;
    const std::string x = readFile(dir + "/ours/" + name + ".bin", a);
    const std::string y = readFile(dir + "/omni/" + name + ".bin", b);
    if (!a || !b) fail(std::string("no bytes for ") + name);
    if (x != y) fail(std::string("the encodings differ: ") + name);
    std::printf("%-16s %8zu bytes, equal on both sides\n", name, x.size());
  }

  Figures o, m;
  for (int round = 0; round < 3; ++round) {  // alternating, so both see the same machine
    readTimes(runAndRead(ours + " time", ok), o);
    if (!ok) fail("our worker failed");
    readTimes(runAndRead(omni + " time", ok), m);
    if (!ok) fail("omniORB's worker failed");
  }

  runAndRead("valgrind --version >/dev/null 2>&1", ok);
  const bool haveValgrind = ok;
  if (haveValgrind) {
    const std::string vg = "valgrind --tool=callgrind --callgrind-out-file=";
    const std::string outO = runAndRead(vg + dir + "/cg.ours " + ours + " count 2>/dev/null", ok);
    if (!ok) fail("our worker failed under callgrind");
    readCounts(outO, dir + "/cg.ours", o);
    const std::string outM = runAndRead(vg + dir + "/cg.omni " + omni + " count 2>/dev/null", ok);
    if (!ok) fail("omniORB's worker failed under callgrind");
    readCounts(outM, dir + "/cg.omni", m);
  } else {
    std::printf("valgrind not found: instruction counts left out\n");
  }
  runAndRead("rm -rf " + dir, ok);

  struct Row {
    const char* name;
    const char* title;
    double target;  // 0: no target
  };
  const Row rows[] = {{"request-reply", "request + reply (operation name, one long)", 1.0},
                      {"records-decode", "decode 10,000 records {string, string, long}", 1.0},
                      {"records-encode", "encode 10,000 records", 0},
                      {"octets-1MiB", "1 MiB of octets, encoded and decoded", 0}};
  bool missed = false;
  std::printf("\n%-46s %10s %10s %7s   %10s %10s %7s\n", "ours / omniORB 4 (cdrMemoryStream)",
              "instr/op", "omniORB", "ratio", "ns/op", "omniORB", "ratio");
  for (const Row& r : rows) {
    bool rowMissed = false;
    const std::string ri = ratio(o.instr, m.instr, r.name, r.target, rowMissed);
    const std::string rt = ratio(o.ns, m.ns, r.name, r.target, rowMissed);
    std::printf("%-46s %s %s %s   %s %s %s%s\n", r.title, figure(o.instr, r.name).c_str(),
                figure(m.instr, r.name).c_str(), ri.c_str(), figure(o.ns, r.name).c_str(),
                figure(m.ns, r.name).c_str(), rt.c_str(),
                r.target > 0 ? (rowMissed ? "  (target <= 1.0x: MISSED)" : "  (target <= 1.0x)") : "");
    missed = missed || rowMissed;
  }
  std::printf("\nstub call, long in and long out, through the loopback peer: %s instructions, "
              "%s ns (target <= 420 instructions)\n",
              figure(o.instr, "stub-call").c_str(), figure(o.ns, "stub-call").c_str());
  if (missed) std::printf("some ratios are above their targets\n");
  return 0;
}
