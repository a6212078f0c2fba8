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
      {"TLS asked for in a build without it",
       "TLS=on\n",
       {true, false, kDefaultQueueBytes,
        "F line 1: TLS=\"on\" cannot be had: this build has no TLS"}},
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
      {"TLS asked for through the environment",
       "",
       {{"ZUKA_TLS", "on"}},
       {true, false, kDefaultQueueBytes,
        "ZUKA_TLS: TLS=\"on\" cannot be had: this build has no TLS"}},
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
                                                        {"TLS", "ZUKA_TLS"}};
  std::size_t count = 0;
  const SettingKey* keys = SettingKeys(count);
  std::map<std::string, std::string> names;
  for (std::size_t i = 0; i < count; ++i) names[keys[i].key] = keys[i].environment;
  EXPECT_EQ(names, kExpected);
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
