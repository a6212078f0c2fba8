// The built module as a host uses it: loaded at run time, reached only
// through its GetObjectFactory export.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "module_loader.h"
#include "appender_params.h"
#include "skrib.h"
#include "tubra.h"
#include "tubra_testing.h"
#include "zuka_client.h"

namespace {

// A loopback address and a port where nothing is expected to listen: the
// tests do not depend on what the client does on the network.
constexpr char kServerAddr[] = "127.0.0.1";
constexpr char kServerPort[] = "9";

// The same ASCII text in UTF-16.
std::basic_string<WideChar> Wide(const std::string& ascii) {
  return std::basic_string<WideChar>(ascii.begin(), ascii.end());
}

class PluginModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module->IsLoaded()) << ModulePath() << ": " << module->Error();
    getFactory =
        reinterpret_cast<Skrib::GetObjectFactoryFunction>(module->Symbol("GetObjectFactory"));
    ASSERT_NE(getFactory, nullptr) << module->Error();
  }

  std::unique_ptr<LoadedModule> module = std::make_unique<LoadedModule>(ModulePath());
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

// Encodes `params` into a new stream; null if the message cannot be written.
Tubra::_THandle* Encode(SkribParams::AppenderParams& params) {
  Tubra::_THandle* stream = Tubra::CreateHandle();
  if (stream != nullptr && !params.Write(stream)) {
    Tubra::DestroyHandle(stream);
    return nullptr;
  }
  return stream;
}

// Whether the client library the module links accepts this configuration.
bool ClientAccepts(const char* reportId, const char* version, const char* title) {
  ZUKA_HANDLE client = ZUKA_CreateA(reportId, version, title);
  if (client == nullptr) return false;
  const bool accepted = ZUKA_SetReportServerA(client, kServerAddr, 9);
  ZUKA_Destroy(client);
  return accepted;
}

TEST_F(PluginModule, InitialisesAnAppenderFromAnEncodedConfigurationAndTakesEvents) {
  Skrib::IObjectFactory* factory = getFactory();
  ASSERT_NE(factory, nullptr);
  const int liveBefore = Tubra::Testing::LiveHandles();

  SkribParams::AppenderParams params;
  params.SetName("BasicAppender");
  params.AddParameter("ServerAddr", kServerAddr);
  params.AddParameter("ServerPort", kServerPort);
  params.AddParameter("ProtocolType", "UDP");
  params.AddParameter("ReportID", "plugin-test");
  params.AddParameter("AppTitle", "Plug-in test");
  params.AddParameter("Version", "1.2.3.4");
  params.AddParameter("Timeout", "100");
  Tubra::_THandle* stream = Encode(params);
  const bool encoded = stream != nullptr && Tubra::GetLength(stream) > 0;

  Skrib::Appender* appender = factory->CreateAppender("BasicAppender");
  ASSERT_NE(appender, nullptr);
  // Init succeeds exactly when the configuration could be encoded and the
  // client takes a report server; nothing else stands in its way here.
  const bool expected = encoded && ClientAccepts("plugin-test", "1.2.3.4", "Plug-in test");
  EXPECT_EQ(appender->Init(stream), expected) << "encoded: " << encoded;
  Tubra::DestroyHandle(stream);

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
    LoadedModule module(ModulePath());
    ASSERT_TRUE(module.IsLoaded()) << module.Error();
  }
  // Each unload runs the module's teardown, and the next load is a fresh
  // module: its first call creates a factory instead of finding a dead one.
  for (int load = 0; load < 3; ++load) {
    SCOPED_TRACE(load);
    LoadedModule module(ModulePath());
    ASSERT_TRUE(module.IsLoaded()) << module.Error();
    auto getFactory =
        reinterpret_cast<Skrib::GetObjectFactoryFunction>(module.Symbol("GetObjectFactory"));
    ASSERT_NE(getFactory, nullptr) << module.Error();
    Skrib::IObjectFactory* factory = nullptr;
    EXPECT_NO_THROW(factory = getFactory());
    EXPECT_NE(factory, nullptr);
  }
}

}  // namespace
