// The table of clients across fork(): a call under way on another thread of the parent
// does not keep its client alive in the child, where that thread does not exist.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "client.h"
#include "client_table.h"

namespace zuka {
namespace {

TEST(ClientTableFork, ChildFreesAClientThatAParentThreadUses) {
  ClientTable table;
  std::weak_ptr<Client> watched;
  std::uintptr_t number = 0;
  {
    auto client = std::make_shared<Client>("APP", "1", "title", "host", "1");
    watched = client;
    number = table.Add(std::move(client));
  }
  std::atomic<int> stage{0};  // 1: the call holds its client; 2: it may end
  std::thread caller([&] {
    { ClientTable::InUse first(table, number); }  // remembered, so the next call marks it
    ClientTable::InUse call(table, number);
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
  });
  while (stage.load() != 1) std::this_thread::yield();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 0 freed; 1 not removed; 2 kept alive by the parent's thread.
    int result = table.Remove(number) == nullptr ? 1 : 0;
    if (result == 0 && !watched.expired()) result = 2;
    _exit(result);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  stage = 2;
  caller.join();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(table.Remove(number), nullptr);
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace zuka
