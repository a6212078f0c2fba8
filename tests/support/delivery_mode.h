#pragma once
// Which delivery the client library runs with in this test program: its
// ZUKA_DELIVERY switch, asynchronous unless it says "sync".

#include <cctype>
#include <cstdlib>
#include <string>

namespace test_support {

inline bool AsynchronousDelivery() {
  const char* value = std::getenv("ZUKA_DELIVERY");
  if (value == nullptr) return true;
  std::string word;
  for (const char* c = value; *c != '\0'; ++c) {
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  return word != "sync";
}

}  // namespace test_support
