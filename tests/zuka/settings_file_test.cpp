// The settings file beside the client library: a copy of the library in a
// folder of its own with a ZUKA.conf beside it, loaded as a host loads it.  A
// bad value gives no client, the error number 1610 and the reason on the
// trace that ZUKA_TRACE names; the run with ZUKA_TLS=yes in its environment
// runs only Environment*.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "loaded_module.h"
#include "zuka_client.h"

namespace {

using skribzuka::FindSymbol;
using skribzuka::LoadedModule;
using skribzuka::LoadModule;

/// The trace file this run's ZUKA_TRACE names.
std::string TraceFile() {
  const char* named = std::getenv("ZUKA_TRACE");
  return named != nullptr ? named : "zuka_settings_file_trace.jsonl";
}

template <class Function>
Function Find(const LoadedModule& module, const char* name) {
  std::string error;
  void* address = FindSymbol(module, name, error);
  EXPECT_NE(address, nullptr) << name << ": " << error;
  return reinterpret_cast<Function>(address);
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// What ZUKA_CreateA gave in a copy of the library beside `settings` (none: no file).
struct Created {
  bool client = false;
  int error = 0;
  std::string folder;  // the copy's folder, as the library names it
};

Created CreateBeside(const char* name, const std::optional<std::string>& settings) {
  namespace fs = std::filesystem;
  const fs::path library = fs::u8path(ZUKA_FILE_PATH);
  const fs::path folder = fs::current_path() / (std::string("zuka_settings_file_") + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(library, folder / library.filename());
  if (settings) std::ofstream(folder / "ZUKA.conf", std::ios::binary) << *settings;
  Created created;
  created.folder = (folder / "").u8string();
  {
    std::string error;
    LoadedModule module = LoadModule((folder / library.filename()).u8string(), error);
    EXPECT_TRUE(module) << error;
    if (!module) return created;
    auto create = Find<decltype(&ZUKA_CreateA)>(module, "ZUKA_CreateA");
    auto lastError = Find<decltype(&ZUKA_GetLastError)>(module, "ZUKA_GetLastError");
    auto destroy = Find<decltype(&ZUKA_Destroy)>(module, "ZUKA_Destroy");
    if (create == nullptr || lastError == nullptr || destroy == nullptr) return created;
    ZUKA_HANDLE handle = create("APP", "1", "settings");
    created.client = handle != nullptr;
    created.error = lastError();
    destroy(handle);
  }
  fs::remove_all(folder);
  return created;
}

/// The trace's text from `offset` on.
std::string TraceFrom(std::size_t offset) {
  std::string trace = ReadAll(TraceFile());
  return offset < trace.size() ? trace.substr(offset) : std::string();
}

std::size_t TraceSize() { return ReadAll(TraceFile()).size(); }

/// `path` as a JSON string's contents: the backslashes of a Windows path doubled.
std::string InJson(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

TEST(SettingsFile, GoodSettingsMakeAClientAndABadValueNone) {
  const struct {
    const char* name;
    std::optional<std::string> settings;
    const char* problem;  // null: a client is made
  } kCases[] = {
      {"none", std::nullopt, nullptr},
      {"good", "# the sender's own settings\nDelivery=sync\nOverflow=drop\nQueueKB=64\n", nullptr},
      {"bad", "Delivery=sync\nQueueKB=lots\n",
       "line 2: QueueKB=\\\"lots\\\" is not a number of KiB"},
      {"tls", "TLS=on\nTLS=maybe\n", "line 2: TLS=\\\"maybe\\\" is not off or on"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = TraceSize();
    Created created = CreateBeside(c.name, c.settings);
    const std::string trace = TraceFrom(before);
    if (c.problem == nullptr) {
      EXPECT_TRUE(created.client);
      EXPECT_EQ(trace.find("{\"settings\":"), std::string::npos) << trace;
      continue;
    }
    EXPECT_FALSE(created.client);
    EXPECT_EQ(created.error, 1610);
    // The reason, then the call that needed the settings, which gave no client.
    const std::string expected = "{\"settings\":\"" + InJson(created.folder) + "ZUKA.conf " +
                                 c.problem + "\"}\n{\"call\":\"ZUKA_CreateA\",";
    EXPECT_NE(trace.find(expected), std::string::npos) << trace;
    EXPECT_NE(trace.find("\"result\":0}"), std::string::npos) << trace;
  }
}

// TLS asks for files that are loaded when the client is made: one that cannot be loaded
// gives no client either, and the trace names the key and the file.
TEST(SettingsFile, ATlsFileThatCannotBeLoadedGivesNoClientAndIsNamed) {
  const std::string missing = (std::filesystem::current_path() / "zuka_no_such_ca.pem").u8string();
  const std::string refused =
      "TLSCAFile \\\"" + InJson(missing) + "\\\" cannot be loaded: No such file or directory";
  const struct {
    const char* name;
    std::string settings;
    std::optional<std::string> problem;  // none: a client is made
  } kCases[] = {
      {"tls_missing_ca", "TLS=on\nTLSCAFile=" + missing + "\n", refused},
      {"tls_system_store", "TLS=on\n", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = TraceSize();
    Created created = CreateBeside(c.name, c.settings);
    const std::string trace = TraceFrom(before);
    if (!c.problem) {
      EXPECT_TRUE(created.client);
      EXPECT_EQ(trace.find("{\"settings\":"), std::string::npos) << trace;
      continue;
    }
    EXPECT_FALSE(created.client);
    EXPECT_EQ(created.error, 1610);
    EXPECT_NE(trace.find("{\"settings\":\"" + *c.problem + "\"}\n{\"call\":\"ZUKA_CreateA\","),
              std::string::npos)
        << trace;
  }
}

// ZUKA_TLS=yes in this run's environment refuses even beside a good file.
TEST(Environment, OverridesTheFileAndABadValueGivesNoClient) {
  const char* tls = std::getenv("ZUKA_TLS");
  if (tls == nullptr) GTEST_SKIP() << "runs with ZUKA_TLS=yes";
  const std::size_t before = TraceSize();
  Created created = CreateBeside("environment", std::string("TLS=off\n"));
  EXPECT_FALSE(created.client);
  EXPECT_EQ(created.error, 1610);
  EXPECT_NE(TraceFrom(before).find("{\"settings\":\"ZUKA_TLS: TLS=\\\"yes\\\" is not off or on\"}"),
            std::string::npos)
      << TraceFrom(before);
}

}  // namespace
