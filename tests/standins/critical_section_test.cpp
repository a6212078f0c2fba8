#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "korva.h"

namespace {

TEST(CriticalSection, ExcludesOtherThreads) {
  Korva::Threading::CriticalSection section(4000);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        section.Lock();
        ++counter;
        section.Unlock();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 4 * 20000);
}

}  // namespace
