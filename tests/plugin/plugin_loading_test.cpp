// The built module as a host uses it: loaded at run time, reached only
// through its GetObjectFactory export.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client_handle.h"
#include "configuration.h"
#include "loaded_module.h"
#include "skrib.h"
#include "tubra.h"
#include "tubra_testing.h"
#include "wide_text.h"
#include "zuka_client.h"

namespace {

// A loopback address and a port where nothing is expected to listen: the
// tests do not depend on what the client does on the network.
constexpr char kServerAddr[] = "127.0.0.1";
constexpr char kServerPort[] = "9";

// The file the build produced for the module SkribZUKA.
constexpr char kModulePath[] = SKRIBZUKA_MODULE_PATH;

using test_support::Wide;

// GetObjectFactory of `module`, or null (and `error` says why).
Skrib::GetObjectFactoryFunction FactoryExport(const skribzuka::LoadedModule& module,
                                              std::string& error) {
  return reinterpret_cast<Skrib::GetObjectFactoryFunction>(
      skribzuka::FindSymbol(module, "GetObjectFactory", error));
}

class PluginModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module) << kModulePath << ": " << error;
    getFactory = FactoryExport(module, error);
    ASSERT_NE(getFactory, nullptr) << error;
  }

  std::string error;
  skribzuka::LoadedModule module = skribzuka::LoadModule(kModulePath, error);
  Skrib::GetObjectFactoryFunction getFactory = nullptr;
};

TEST_F(PluginModule, ExportsOneFactoryForEveryCall) {
  Skrib::IObjectFactory* factory = getFactory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(getFactory(), factory);
  EXPECT_EQ(getFactory(), factory);
}

TEST_F(PluginModule, ConcurrentFirstCallsObtainOneFactory) {
  constexpr int kThreads = 16;
  std::vector<Skrib::IObjectFactory*> results(kThreads, nullptr);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      results[static_cast<std::size_t>(i)] = getFactory();
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go = true;
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(results[0], nullptr);
  for (Skrib::IObjectFactory* result : results) EXPECT_EQ(result, results[0]);
}

struct NameCase {
  const char* name;
  bool creates;
};

constexpr NameCase kNameCases[] = {
    {"BasicAppender", true},   {"basicappender", true}, {"BASICAPPENDER", true},
    {"BasicAppender ", false}, {"Basic", false},        {"", false},
    {nullptr, false},
};

TEST_F(PluginModule, CreatesAndDestroysAppendersByName) {
  Skrib::IObjectFactory* factory = getFactory();
  ASSERT_NE(factory, nullptr);
  const int liveBefore = Tubra::Testing::LiveHandles();
  std::vector<Skrib::Appender*> created;
  for (const NameCase& row : kNameCases) {
    SCOPED_TRACE(row.name == nullptr ? "<null>" : std::string("\"") + row.name + "\"");
    Skrib::Appender* appender = factory->CreateAppender(row.name);
    EXPECT_EQ(appender != nullptr, row.creates);
    if (appender == nullptr) continue;
    for (Skrib::Appender* earlier : created) EXPECT_NE(appender, earlier);
    created.push_back(appender);
  }
  EXPECT_EQ(created.size(), 3u);
  for (Skrib::Appender* appender : created) factory->DestroyAppender(appender);
  // Every appender's format stream was released: each was deleted through
  // the appender's own destructor, inside the module.
  EXPECT_EQ(Tubra::Testing::LiveHandles(), liveBefore);

  factory->DestroyAppender(nullptr);
  factory->DestroySecondKind(nullptr);
  factory->DestroyThirdKind(nullptr);
  EXPECT_EQ(factory->CreateSecondKind("BasicAppender"), nullptr);
  EXPECT_EQ(factory->CreateThirdKind(nullptr), nullptr);
}

// Whether the client library the module links accepts this configuration.
bool ClientAccepts(const char* reportId, const char* version, const char* title) {
  test_support::ClientHandle client(ZUKA_CreateA(reportId, version, title));
  return client && ZUKA_SetReportServerA(client.Get(), kServerAddr, 9);
}

TEST_F(PluginModule, InitialisesAnAppenderFromAnEncodedConfigurationAndTakesEvents) {
  Skrib::IObjectFactory* factory = getFactory();
  ASSERT_NE(factory, nullptr);
  const int liveBefore = Tubra::Testing::LiveHandles();

  skribzuka::StreamHandle stream = test_support::EncodeConfiguration({{"ServerAddr", kServerAddr},
                                                                      {"ServerPort", kServerPort},
                                                                      {"ProtocolType", "UDP"},
                                                                      {"ReportID", "plugin-test"},
                                                                      {"AppTitle", "Plug-in test"},
                                                                      {"Version", "1.2.3.4"},
                                                                      {"Timeout", "100"}},
                                                                     "BasicAppender");
  const bool encoded = stream && Tubra::GetLength(stream.Get()) > 0;

  Skrib::Appender* appender = factory->CreateAppender("BasicAppender");
  ASSERT_NE(appender, nullptr);
  // Init succeeds exactly when the configuration could be encoded and the
  // client takes a report server; nothing else stands in its way here.
  const bool expected = encoded && ClientAccepts("plugin-test", "1.2.3.4", "Plug-in test");
  EXPECT_EQ(appender->Init(stream.Get()), expected) << "encoded: " << encoded;
  stream.Reset();

  Skrib::MessageLayout layout;
  appender->SetLayout(&layout);
  Skrib::LoggingEvent event;
  event.SetLogLevel(40000);
  event.SetServiceName("service", Wide("service"));
  event.SetLoggerName("plugin.test");
  event.SetFile("plugin_loading_test.cpp", Wide("plugin_loading_test.cpp"), 7);
  event.SetMessageText("one event", Wide("one event"));
  appender->Append(&event);
  appender->AppendW(&event);

  factory->DestroyAppender(appender);
  EXPECT_EQ(Tubra::Testing::LiveHandles(), liveBefore);
}

// A layout of the host's that fails: its exception passes through the
// module's Append back to the host, and the appender's lock is released.
class ThrowingLayout : public Skrib::Layout {
 public:
  const char* GetName() const override { return "ThrowingLayout"; }
  bool Format(const Skrib::LoggingEvent*, Tubra::_THandle*) override {
    ++calls;
    throw std::logic_error("layout failed");
  }
  bool FormatW(const Skrib::LoggingEvent*, Tubra::_THandle*) override {
    ++calls;
    throw std::logic_error("layout failed");
  }
  int calls = 0;
};

TEST_F(PluginModule, HostExceptionsPassThroughTheModuleToTheHost) {
  Skrib::IObjectFactory* factory = getFactory();
  ASSERT_NE(factory, nullptr);
  Skrib::Appender* appender = factory->CreateAppender("BasicAppender");
  ASSERT_NE(appender, nullptr);
  ThrowingLayout layout;
  appender->SetLayout(&layout);
  Skrib::LoggingEvent event;
  event.SetLoggerName("plugin.test");
  event.SetServiceName("service", Wide("service"));
  event.SetMessageText("text", Wide("text"));

  // Twice each: the second call would hang if the first had left the lock held.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (bool wide : {false, true}) {
      const int before = layout.calls;
      std::string caught;
      try {
        if (wide) {
          appender->AppendW(&event);
        } else {
          appender->Append(&event);
        }
      } catch (const std::logic_error& error) {
        caught = error.what();
      }
      // Until the appender formats events nothing reaches the layout.
      EXPECT_EQ(caught, layout.calls > before ? "layout failed" : "");
    }
  }
  factory->DestroyAppender(appender);
}

TEST(PluginModuleReload, EveryLoadStartsWithoutAFactory) {
  // Unloaded without a request: no teardown of a factory that never existed.
  {
    std::string error;
    skribzuka::LoadedModule module = skribzuka::LoadModule(kModulePath, error);
    ASSERT_TRUE(module) << error;
  }
  // Each unload runs the module's teardown, and the next load is a fresh
  // module: its first call creates a factory instead of finding a dead one.
  for (int load = 0; load < 3; ++load) {
    SCOPED_TRACE(load);
    std::string error;
    skribzuka::LoadedModule module = skribzuka::LoadModule(kModulePath, error);
    ASSERT_TRUE(module) << error;
    Skrib::GetObjectFactoryFunction getFactory = FactoryExport(module, error);
    ASSERT_NE(getFactory, nullptr) << error;
    Skrib::IObjectFactory* factory = nullptr;
    EXPECT_NO_THROW(factory = getFactory());
    EXPECT_NE(factory, nullptr);
  }
}

}  // namespace
