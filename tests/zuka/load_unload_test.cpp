// The library loaded, used and unloaded again and again, as a host that loads
// its plug-ins on demand does: every round creates a client, sends through
// both transports (starting the client's sender), destroys it and unloads the
// library.  No thread of the library may outlive a round: its code is gone
// after the unload, and a thread left in it would crash the program.  The
// rounds run with the datagram client's server given by number, then by name.
// This program does not link the library; it loads it by name from bin/.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>

#include "loaded_module.h"
#include "loopback.h"
#include "zuka_client.h"

#if defined(_WIN32)
#include "win32.h"
#else
#include <dlfcn.h>

#include <filesystem>
#endif

namespace {

using skribzuka::FindSymbol;
using skribzuka::LoadedModule;
using skribzuka::LoadModule;

#if defined(_WIN32)
/// True while the library is still loaded in this process.
bool StillLoaded() { return GetModuleHandleA(ZUKA_FILE_NAME) != nullptr; }
std::size_t ThreadCount() { return 0; }  // not counted: an unloaded library shows the fault
#else
bool StillLoaded() {
  void* module = dlopen(ZUKA_FILE_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return false;
  dlclose(module);
  return true;
}
std::size_t ThreadCount() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}
#endif

template <class Function>
Function Find(const LoadedModule& module, const char* name) {
  std::string error;
  void* address = FindSymbol(module, name, error);
  EXPECT_NE(address, nullptr) << name << ": " << error;
  return reinterpret_cast<Function>(address);
}

/// The library's functions that the rounds call, looked up in one loaded copy.
struct Exports {
  explicit Exports(const LoadedModule& module)
      : create(Find<decltype(&ZUKA_CreateA)>(module, "ZUKA_CreateA")),
        setServer(Find<decltype(&ZUKA_SetReportServerA)>(module, "ZUKA_SetReportServerA")),
        setTimeout(Find<decltype(&ZUKA_SetTimeout)>(module, "ZUKA_SetTimeout")),
        sendTcp(Find<decltype(&ZUKA_SendLog_TCPA)>(module, "ZUKA_SendLog_TCPA")),
        sendUdp(Find<decltype(&ZUKA_SendLog_UDPA)>(module, "ZUKA_SendLog_UDPA")),
        destroy(Find<decltype(&ZUKA_Destroy)>(module, "ZUKA_Destroy")) {}
  bool All() const { return create && setServer && setTimeout && sendTcp && sendUdp && destroy; }

  decltype(&ZUKA_CreateA) create;
  decltype(&ZUKA_SetReportServerA) setServer;
  decltype(&ZUKA_SetTimeout) setTimeout;
  decltype(&ZUKA_SendLog_TCPA) sendTcp;
  decltype(&ZUKA_SendLog_UDPA) sendUdp;
  decltype(&ZUKA_Destroy) destroy;
};

TEST(LoadUnload, EveryRoundLeavesNoThreadAndUnloads) {
#if defined(_WIN32)
  const std::string path = ZUKA_FILE_NAME;
#else
  const std::string path = ZUKA_FILE_PATH;
#endif
  zuka::testing::TcpCollector collector;
  zuka::testing::UdpReceiver receiver;
  ASSERT_TRUE(collector.IsListening());
  // Counted after the first round: a sanitizer's runtime may start a thread of its own then.
  std::size_t before = 0;
  constexpr int kRounds = 100;
  // A name takes the resolver and its thread too, which must go with the library as well:
  // the leak check of a sanitized build sees what an unloaded library left allocated.
  for (const char* udpHost : {"127.0.0.1", "localhost"}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(udpHost) + ", round " + std::to_string(round));
      std::string error;
      LoadedModule module = LoadModule(path, error);
      ASSERT_TRUE(module) << error;
      const Exports zuka(module);
      ASSERT_TRUE(zuka.All());
      ZUKA_HANDLE tcp = zuka.create("APP", "1", "round");
      ZUKA_HANDLE udp = zuka.create("APP", "1", "round");
      ASSERT_TRUE(tcp != nullptr && udp != nullptr);
      ASSERT_TRUE(zuka.setServer(tcp, "127.0.0.1", collector.Port()));
      ASSERT_TRUE(zuka.setServer(udp, udpHost, receiver.Port()));
      for (int i = 0; i < 20; ++i) {
        zuka.sendTcp(tcp, 6, "t", "round", "l");
        zuka.sendUdp(udp, 6, "t", "round", "l");
      }
      ASSERT_TRUE(collector.Accept());
      zuka.destroy(tcp);
      zuka.destroy(udp);
      module.Reset();
      ASSERT_FALSE(StillLoaded());
      collector.CloseConnection();
      // A joined thread leaves the task list a moment after the join.
      if (round == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        before = ThreadCount();
      }
      for (int i = 0; i < 100 && ThreadCount() != before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_EQ(ThreadCount(), before);
    }
  }
}

// A name that the system's resolver answers only after the client has stopped waiting for
// it: the resolver's thread is left inside getaddrinfo when the library is unloaded, and
// runs the library's code again once it returns.  The library must still be there then.
// Needs the stand-in resolver (slow_resolver.c) preloaded, which answers
// slow.zuka-test after SLOW_RESOLVER_DELAY_MS.
TEST(LoadUnload, ALookUpLeftRunningAtTheUnloadKeepsTheLibraryLoaded) {
#if defined(_WIN32)
  GTEST_SKIP() << "the stand-in resolver is preloaded on Linux only";
#else
  const char* delay = std::getenv("SLOW_RESOLVER_DELAY_MS");
  if (delay == nullptr) GTEST_SKIP() << "the stand-in resolver is not preloaded";
  std::string error;
  LoadedModule module = LoadModule(ZUKA_FILE_PATH, error);
  ASSERT_TRUE(module) << error;
  const Exports zuka(module);
  ASSERT_TRUE(zuka.All());
  ZUKA_HANDLE client = zuka.create("APP", "1", "pin");
  ASSERT_NE(client, nullptr);
  // The client waits for the answer its time-out long, the destroy for the resolver's
  // thread 200 ms more; the answer comes later still.
  zuka.setTimeout(client, 100);
  ASSERT_TRUE(zuka.setServer(client, "slow.zuka-test", 9));
  zuka.sendUdp(client, 6, "t", "never sent", "l");
  zuka.destroy(client);
  module.Reset();
  EXPECT_TRUE(StillLoaded()) << "unloaded with its resolver's thread still inside it";
  // The look-up returns meanwhile, into the library's code.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay) + 500));
#endif
}

}  // namespace
