// The server manager (Reject, nested sequences, a oneway, a servant that
// sleeps or dies in mid-call) and the settings repository.
#include <omniORB4/CORBA.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "QORAdminServerManagerIDL.hh"
#include "QORSettingFactoryORB.hh"
#include "QORSettingRepositoryORB.hh"
#include "nls.h"
#include "server.h"

namespace interop {
namespace {

using Manager = QORAdminServerManagerIDL;

class ServerManager : public POA_QORAdminServerManagerIDL {
 public:
  char* authenticateWithPassword(const char* user, const char* password) override {
    if (std::string(user) == "alice" && std::string(password) == "secret")
      return CORBA::string_dup("token-alice");
    throw Manager::Reject(("bad password for " + str(user)).c_str());
  }
  char* authenticateWithoutPassword(CORBA::Long, CORBA::Long) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Boolean isUserInUserList(const char* user, const char* list) override {
    expect(std::string(list) == "operators", "isUserInUserList list " + str(list));
    return std::string(user) == "alice";
  }
  char* startServer(const char* user, const char* server) override {
    if (std::string(user) == "bob" && std::string(server) == "tree-server")
      return CORBA::string_dup("srv-bob-1");
    expect(std::string(user) == "alice" && std::string(server) == "viewer-server",
           "startServer(" + str(user) + ", " + str(server) + ")");
    throw Manager::Reject("no licence left for alice");
  }
  char* startServerWithArguments(const char* user, const char* server, const Arguments& args) override {
    expect(std::string(user) == "bob" && std::string(server) == "viewer-server", "startServerWithArguments");
    const std::vector<std::string> expected = {"-v", "--size", "3"};
    expect(args.length() == expected.size(), "startServerWithArguments: " + std::to_string(args.length()) + " args");
    for (CORBA::ULong i = 0; i < args.length(); ++i)
      expect(expected[i] == static_cast<const char*>(args[i]), "startServerWithArguments: arg " + std::to_string(i));
    return CORBA::string_dup("srv-args-3");
  }
  void stopAllServers(const char* user) override { remember("all/" + str(user)); }
  void stopServer(const char* user, const char* server) override { remember(str(user) + "/" + str(server)); }
  ListOfClients* getListOfServersPerClient() override {
    ListOfClients* list = new ListOfClients;
    list->length(3);
    auto client = [&](CORBA::ULong i, const char* id, const char* name,
                      std::vector<std::pair<const char*, CORBA::Long>> servers) {
      ClientIDL& c = (*list)[i];
      c.id = id;
      c.name = name;
      c.servers.length(static_cast<CORBA::ULong>(servers.size()));
      for (CORBA::ULong j = 0; j < servers.size(); ++j) {
        c.servers[j].id = (std::string(id) + "/s-" + std::to_string(j + 1)).c_str();
        c.servers[j].shell = servers[j].first;
        c.servers[j].pid = servers[j].second;
      }
    };
    client(0, "c-17", "alice@ws-12", {{"/bin/viewer-server", 4711}, {"/bin/tree-server", 4712}});
    client(1, "c-18", "bob@ws-07", {});
    client(2, "c-19", "carol@ws-01", {{"/bin/settings-server", -1}});
    return list;
  }
  CORBA::Short getCredential(const char* user, CORBA::String_out credential) override {
    expect(std::string(user) == "alice", "getCredential(" + str(user) + ")");
    credential = CORBA::string_dup("token-1");
    return 3;
  }
  CORBA::Boolean isServerRunnable(const char*, const char*) override { throw CORBA::NO_IMPLEMENT(); }
  // Also the probe of the tests: the last oneway stop, the forwarding counts,
  // and an echo that ties each answer to its question.
  char* getEnvironmentVariable(const char* name) override {
    std::string n(name);
    if (n == "HOME") return CORBA::string_dup("/home/qor");
    if (n == "LAST_STOP") {
      std::lock_guard<std::mutex> lock(m_mutex);
      return CORBA::string_dup(m_lastStop.c_str());
    }
    if (n.rfind("hits:", 0) == 0) return CORBA::string_dup(std::to_string(hits(n.substr(5))).c_str());
    expect(n.rfind("echo-", 0) == 0 && n.size() > 5, "getEnvironmentVariable(" + n + ")");
    return CORBA::string_dup(("value-" + n.substr(5)).c_str());
  }
  // ("sleep", ms): says "in-call" on stdout, then answers after ms.
  void interruptServer(const char* what, const char* arg) override {
    if (std::string(what) != "sleep") throw Manager::Reject(("cannot interrupt " + str(what)).c_str());
    char* end = nullptr;
    long ms = std::strtol(arg, &end, 10);
    expect(*arg && !*end && ms >= 0 && ms <= 10000, "interruptServer(sleep, " + str(arg) + ")");
    say("in-call");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  SystemInfoIDL* getSystemInfo() override {
    SystemInfoIDL* info = new SystemInfoIDL;
    info->userNumber = 4;
    info->availableMemory = 8192;
    info->cpuPowerList.length(4);
    for (CORBA::ULong i = 0; i < 4; ++i) info->cpuPowerList[i] = 100 * static_cast<CORBA::Long>(i + 1);
    return info;
  }
  CORBA::Boolean stopAllServersWWCompliant(const char*) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Boolean stopServerWWCompliant(const char*, const char*) override { throw CORBA::NO_IMPLEMENT(); }
  char* authenticateWithPasswordNls(const NlsString& user, const NlsString& password) override {
    if (text(user) == "J\xc3\xbcrgen" && text(password) == "gr\xc3\xbcn") return CORBA::string_dup("token-j");
    throw Manager::Reject("bad password");
  }
  CORBA::Boolean isUserNlsInUserList(const NlsString&, const NlsString&) override { throw CORBA::NO_IMPLEMENT(); }
  char* startServerWithInfos(const char* user, const char* server, const Manager::ArgLine& line,
                             const Manager::CookieList& cookies, const Manager::EnvContext& env) override {
    expect(std::string(user) == "alice" && std::string(server) == "viewer", "startServerWithInfos names");
    expect(line.length() == 2 && text(line[0]) == "-v" && text(line[1]) == "\xc3\xa9t\xc3\xa9",
           "startServerWithInfos line");
    expect(cookies.length() == 1 && text(cookies[0].name) == "k" && text(cookies[0].value) == "",
           "startServerWithInfos cookies");
    expect(text(env.envName) == "prod" && text(env.envDir) == "/env", "startServerWithInfos environment");
    return CORBA::string_dup("srv-9");
  }

 private:
  void remember(const std::string& stop) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastStop = stop;
  }
  std::mutex m_mutex;
  std::string m_lastStop;
};

class SettingRepository : public POA_QORSettingRepositoryORB {
 public:
  SettingRepository() {
    m_settings["preset.units"] = {'m', 'm'};
  }
  CORBA::Short writeSetting(const char* name, const MarshalledSetting& setting) override {
    expect(*name != '\0', "writeSetting with an empty name");
    std::lock_guard<std::mutex> lock(m_mutex);
    const CORBA::Octet* b = setting.get_buffer();
    m_settings[name].assign(b, b + setting.length());
    return 0;
  }
  CORBA::Short readSetting(const char* name, MarshalledSetting_out setting) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    MarshalledSetting* out = new MarshalledSetting;
    setting = out;
    auto it = m_settings.find(name);
    if (it == m_settings.end()) return 1;
    out->length(static_cast<CORBA::ULong>(it->second.size()));
    for (CORBA::ULong i = 0; i < it->second.size(); ++i) (*out)[i] = it->second[i];
    return 0;
  }
  CORBA::Short saveRepository() override { return 0; }
  CORBA::Short getRepositoryDirectory(CORBA::String_out directory) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    directory = CORBA::string_dup(m_directory.c_str());
    return 0;
  }
  CORBA::Short doesRepositoryDirectoryExist(const char* directory, CORBA::Boolean& exists) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    exists = m_directory == directory;
    return 0;
  }
  CORBA::Short setRepositoryDirectory(const char* directory) override {
    expect(directory[0] == '/', "setRepositoryDirectory(" + str(directory) + ")");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_directory = directory;
    return 0;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::vector<CORBA::Octet>> m_settings;
  std::string m_directory = "/var/qor/settings";
};

class SettingFactory : public POA_QORSettingFactoryORB {
 public:
  QORSettingRepositoryORB_ptr getSettingRepository(const char* name) override {
    if (std::string(name) == "missing") return QORSettingRepositoryORB::_nil();
    expect(std::string(name) == "user", "getSettingRepository(" + str(name) + ")");
    CORBA::Object_var o = reference("settings-user");
    return QORSettingRepositoryORB::_unchecked_narrow(o);
  }
};

}  // namespace

void startAdmin() {
  CORBA::release(activate("server-manager", new ServerManager));
  CORBA::release(activate("settings", new SettingFactory));
  CORBA::release(activate("settings-user", new SettingRepository));
}

}  // namespace interop
