// The client's settings: the file's lines, the environment's overrides, and
// the file read beside the library without waiting on it.

#include "client_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace zuka {
namespace {

struct Expected {
  bool async = true;
  bool drop = false;
  std::size_t queueBytes = kDefaultQueueBytes;
  std::string problem;
  std::size_t maxRecordBytes = kDefaultMaxRecordBytes;
};

void ExpectSettings(const ClientSettings& settings, const Expected& expected) {
  EXPECT_EQ(settings.asyncDelivery, expected.async);
  EXPECT_EQ(settings.dropWhenFull, expected.drop);
  EXPECT_EQ(settings.queueBytes, expected.queueBytes);
  EXPECT_EQ(settings.problem, expected.problem);
  EXPECT_EQ(settings.maxRecordBytes, expected.maxRecordBytes);
}

TEST(ClientSettings, FileLinesSetTheirKeysAndTheFirstBadLineIsTheProblem) {
  const struct {
    const char* name;
    std::string text;
    Expected expected;
  } kCases[] = {
      {"empty", "", {}},
      {"comments and blank lines", "# a comment\n\n   \n  # Delivery=bogus\n", {}},
      {"every key, blanks and CRLF",
       " Delivery = Sync \r\nOverflow=DROP\r\nQueueKB=128\r\nTLS=off",
       {false, true, 128 << 10, ""}},
      {"the last line without a line feed", "QueueKB=64", {true, false, 64 << 10, ""}},
      {"a queue outside the range takes the nearer bound",
       "QueueKB=1\n",
       {true, false, kMinQueueBytes, ""}},
      {"a queue beyond 1 GiB", "QueueKB=99999999999\n", {true, false, kMaxQueueBytes, ""}},
      {"the record limit", "MaxRecordBytes=8192\n", {true, false, kDefaultQueueBytes, "", 8192}},
      {"the record limit at its bounds",
       "MaxRecordBytes=480\nMaxRecordBytes=1073741824\n",
       {true, false, kDefaultQueueBytes, "", kMaxMaxRecordBytes}},
      {"a record limit below the least every receiver takes",
       "MaxRecordBytes=479\n",
       {true, false, kDefaultQueueBytes,
        "F line 1: MaxRecordBytes=\"479\" is not a number of bytes from 480 to 1073741824"}},
      {"a record limit beyond 1 GiB is no bound to take silently",
       "MaxRecordBytes=1073741825\n",
       {true, false, kDefaultQueueBytes,
        "F line 1: MaxRecordBytes=\"1073741825\" is not a number of bytes from 480 to "
        "1073741824"}},
      {"a bad word",
       "Delivery=later\n",
       {true, false, kDefaultQueueBytes, "F line 1: Delivery=\"later\" is not async or sync"}},
      {"an empty value",
       "Overflow=\n",
       {true, false, kDefaultQueueBytes, "F line 1: Overflow=\"\" is not wait or drop"}},
      {"a number with a sign",
       "QueueKB=-64\n",
       {true, false, kDefaultQueueBytes, "F line 1: QueueKB=\"-64\" is not a number of KiB"}},
      {"a number with a unit",
       "QueueKB=64k\n",
       {true, false, kDefaultQueueBytes, "F line 1: QueueKB=\"64k\" is not a number of KiB"}},
      {"keys are spelt exactly",
       "queuekb=64\n",
       {true, false, kDefaultQueueBytes, "F line 1: unknown key \"queuekb\""}},
      {"a mistyped security key is no silent default",
       "TSL=on\n",
       {true, false, kDefaultQueueBytes, "F line 1: unknown key \"TSL\""}},
      {"TLS is off or on, nothing else",
       "TLS=yes\n",
       {true, false, kDefaultQueueBytes, "F line 1: TLS=\"yes\" is not off or on"}},
      {"a line without '='",
       "Delivery sync\n",
       {true, false, kDefaultQueueBytes, "F line 1: no '=' in \"Delivery sync\""}},
      {"lines after the bad one are not applied",
       "Overflow=drop\n#\nQueueKB=x\nDelivery=sync\n",
       {true, true, kDefaultQueueBytes, "F line 3: QueueKB=\"x\" is not a number of KiB"}},
      {"controls in a value are escaped, a long one cut",
       "Delivery=\x1b[2J" + std::string(100, 'a') + "\n",
       {true, false, kDefaultQueueBytes,
        "F line 1: Delivery=\"\\x1B[2J" + std::string(60, 'a') + "...\" is not async or sync"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClientSettings settings;
    ApplySettingsText(c.text, "F", settings);
    ExpectSettings(settings, c.expected);
  }
}

std::map<std::string, std::string>* environment = nullptr;

const char* Lookup(const char* name) {
  auto found = environment->find(name);
  return found == environment->end() ? nullptr : found->second.c_str();
}

TEST(ClientSettings, EnvironmentOverridesTheFileAndNamesItsOwnBadValue) {
  const struct {
    const char* name;
    std::string file;
    std::map<std::string, std::string> variables;
    Expected expected;
  } kCases[] = {
      {"the variable wins",
       "Delivery=sync\nQueueKB=128\n",
       {{"ZUKA_DELIVERY", "async"}, {"ZUKA_QUEUE_KB", "256"}},
       {true, false, 256 << 10, ""}},
      {"a key the variable leaves alone keeps the file's value",
       "Overflow=drop\n",
       {{"ZUKA_DELIVERY", "sync"}},
       {false, true, kDefaultQueueBytes, ""}},
      {"a bad variable is named",
       "",
       {{"ZUKA_OVERFLOW", "sometimes"}},
       {true, false, kDefaultQueueBytes,
        "ZUKA_OVERFLOW: Overflow=\"sometimes\" is not wait or drop"}},
      {"a bad TLS through the environment",
       "",
       {{"ZUKA_TLS", "1"}},
       {true, false, kDefaultQueueBytes, "ZUKA_TLS: TLS=\"1\" is not off or on"}},
      {"a good variable does not clear the file's problem",
       "QueueKB=x\n",
       {{"ZUKA_QUEUE_KB", "64"}},
       {true, false, 64 << 10, "F line 1: QueueKB=\"x\" is not a number of KiB"}},
      {"the file's problem stays the first one",
       "Delivery=x\n",
       {{"ZUKA_OVERFLOW", "x"}},
       {true, false, kDefaultQueueBytes, "F line 1: Delivery=\"x\" is not async or sync"}},
  };
  for (auto c : kCases) {
    SCOPED_TRACE(c.name);
    environment = &c.variables;
    ClientSettings settings;
    ApplySettingsText(c.file, "F", settings);
    ApplySettingsEnvironment(Lookup, settings);
    ExpectSettings(settings, c.expected);
  }
  environment = nullptr;
}

TEST(ClientSettings, EachKeyHasItsEnvironmentName) {
  const std::map<std::string, std::string> kExpected = {{"Delivery", "ZUKA_DELIVERY"},
                                                        {"Overflow", "ZUKA_OVERFLOW"},
                                                        {"QueueKB", "ZUKA_QUEUE_KB"},
                                                        {"MaxRecordBytes", "ZUKA_MAX_RECORD_BYTES"},
                                                        {"TLS", "ZUKA_TLS"},
                                                        {"TLSCAFile", "ZUKA_TLS_CA_FILE"},
                                                        {"TLSServerName", "ZUKA_TLS_SERVER_NAME"},
                                                        {"TLSCertFile", "ZUKA_TLS_CERT_FILE"},
                                                        {"TLSKeyFile", "ZUKA_TLS_KEY_FILE"},
                                                        {"TLSPFXFile", "ZUKA_TLS_PFX_FILE"}};
  std::size_t count = 0;
  const SettingKey* keys = SettingKeys(count);
  std::map<std::string, std::string> names;
  for (std::size_t i = 0; i < count; ++i) names[keys[i].key] = keys[i].environment;
  EXPECT_EQ(names, kExpected);
}

struct TlsExpected {
  bool tls = false;
  std::string caFile, serverName, certFile, keyFile, pfxFile, password;
  std::string problem;  // a part of it; empty: none
};

TEST(ClientSettings, TlsKeysFromTheFileAndTheEnvironment) {
  const struct {
    const char* name;
    std::string file;
    std::map<std::string, std::string> variables;
    TlsExpected expected;
  } kCases[] = {
      {"off by default", "", {}, {false, "", "", "", "", "", "", ""}},
      {"every PEM key from the file",
       "TLS=ON\nTLSCAFile= /etc/ca.pem \nTLSServerName=logs.example\nTLSCertFile=c.pem\n"
       "TLSKeyFile=c.key\n",
       {},
       {true, "/etc/ca.pem", "logs.example", "c.pem", "c.key", "", "", ""}},
      {"the environment wins over the file",
       "TLS=off\nTLSCAFile=a.pem\n",
       {{"ZUKA_TLS", "on"}, {"ZUKA_TLS_CA_FILE", "b.pem"}, {"ZUKA_TLS_SERVER_NAME", "10.0.0.1"}},
       {true, "b.pem", "10.0.0.1", "", "", "", "", ""}},
      {"an empty CA file is the system's store",
       "TLS=on\nTLSCAFile=\n",
       {},
       {true, "", "", "", "", "", "", ""}},
      {"a server name with a blank",
       "TLSServerName=a b\n",
       {},
       {false, "", "", "", "", "", "",
        "F line 1: TLSServerName=\"a b\" is not a DNS name or an IP address"}},
      {"a certificate without its key",
       "TLSCertFile=c.pem\n",
       {},
       {false, "", "", "c.pem", "", "", "",
        "TLSCertFile is given without TLSKeyFile: a client certificate needs both"}},
      {"a key without its certificate",
       "",
       {{"ZUKA_TLS_KEY_FILE", "c.key"}},
       {false, "", "", "", "c.key", "", "",
        "TLSKeyFile is given without TLSCertFile: a client certificate needs both"}},
      {"a password in the file is refused and never shown",
       "TLSPFXPassword=hunter2\n",
       {},
       {false, "", "", "", "", "", "",
        "F line 1: TLSPFXPassword is never read from a file: give the password in "
        "ZUKA_TLS_PFX_PASSWORD"}},
      {"the password from the environment",
       "",
       {{"ZUKA_TLS_PFX_PASSWORD", "hunter2"}},
       {false, "", "", "", "", "", "hunter2", ""}},
#ifdef _WIN32
      {"a PKCS#12 file", "TLSPFXFile=c.pfx\n", {}, {false, "", "", "", "", "c.pfx", "", ""}},
      {"a PKCS#12 file and a PEM certificate",
       "TLSPFXFile=c.pfx\nTLSCertFile=c.pem\nTLSKeyFile=c.key\n",
       {},
       {false, "", "", "c.pem", "c.key", "c.pfx", "", "TLSPFXFile and TLSCertFile are both given"}},
#else
      {"a PKCS#12 file is Windows only",
       "TLSPFXFile=c.pfx\n",
       {},
       {false, "", "", "", "", "", "",
        "F line 1: TLSPFXFile=\"c.pfx\" cannot be had: a PKCS#12 file is read on "
        "Windows only"}},
#endif
  };
  for (auto c : kCases) {
    SCOPED_TRACE(c.name);
    environment = &c.variables;
    ClientSettings settings;
    ApplySettingsText(c.file, "F", settings);
    ApplySettingsEnvironment(Lookup, settings);
    CheckSettingsWhole(settings);
    EXPECT_EQ(settings.tls, c.expected.tls);
    EXPECT_EQ(settings.tlsCaFile, c.expected.caFile);
    EXPECT_EQ(settings.tlsServerName, c.expected.serverName);
    EXPECT_EQ(settings.tlsCertFile, c.expected.certFile);
    EXPECT_EQ(settings.tlsKeyFile, c.expected.keyFile);
    EXPECT_EQ(settings.tlsPfxFile, c.expected.pfxFile);
    EXPECT_EQ(settings.tlsPfxPassword, c.expected.password);
    if (c.expected.problem.empty()) {
      EXPECT_EQ(settings.problem, "");
    } else {
      EXPECT_NE(settings.problem.find(c.expected.problem), std::string::npos) << settings.problem;
    }
    EXPECT_EQ(settings.problem.find("hunter2"), std::string::npos);
  }
  environment = nullptr;
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() /
        ("zuka_settings_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Path(const char* name) const { return (folder_ / name).u8string(); }
  void Write(const char* name, const std::string& text) const {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }

  std::filesystem::path folder_;
};

TEST_F(SettingsFile, AbsentIsNoProblem) {
  SettingsFileText read = ReadSettingsFile(Path(kSettingsFileName));
  EXPECT_FALSE(read.found);
  EXPECT_EQ(read.problem, "");
}

TEST_F(SettingsFile, ReadWholeUpToItsBound) {
  const struct {
    const char* name;
    std::size_t size;
    bool read;
  } kCases[] = {{"small", 20, true},
                {"at the bound", kMaxSettingsFileBytes, true},
                {"one byte over", kMaxSettingsFileBytes + 1, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text = "# " + std::string(c.size - 3, 'x') + "\n";
    Write(kSettingsFileName, text);
    SettingsFileText read = ReadSettingsFile(Path(kSettingsFileName));
    EXPECT_TRUE(read.found);
    if (c.read) {
      EXPECT_EQ(read.problem, "");
      EXPECT_EQ(read.text, text);
    } else {
      EXPECT_EQ(read.problem, "longer than 65536 bytes");
    }
  }
}

TEST_F(SettingsFile, AFolderInItsPlaceIsAProblem) {
  std::filesystem::create_directories(folder_ / kSettingsFileName);
  SettingsFileText read = ReadSettingsFile(Path(kSettingsFileName));
  EXPECT_TRUE(read.found);
  EXPECT_NE(read.problem, "");
}

#if !defined(_WIN32)
// A FIFO that no process writes would hold a blocking open for ever.
TEST_F(SettingsFile, AFifoInItsPlaceIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(Path(kSettingsFileName).c_str(), 0600), 0);
  SettingsFileText read = ReadSettingsFile(Path(kSettingsFileName));
  EXPECT_TRUE(read.found);
  EXPECT_EQ(read.problem, "not a regular file");
}
#endif

// This program links the client's parts, so the folder "of the library" is its own.
TEST(SettingsFileFolder, IsTheFolderOfTheCodeThatReadsIt) {
  std::string folder = ThisLibraryFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.back() == '/' || folder.back() == '\\') << folder;
  std::filesystem::path here = std::filesystem::u8path(folder);
  EXPECT_TRUE(std::filesystem::exists(here / "zuka_format_test") ||
              std::filesystem::exists(here / "zuka_format_test.exe"))
      << folder;
}

}  // namespace
}  // namespace zuka
