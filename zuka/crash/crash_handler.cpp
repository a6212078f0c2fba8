// The crash handler's owner and the state it prepares from the owner's profile.

#include "crash_handler.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "crash_platform.h"
#include "delivery_queue.h"
#include "dump_folder.h"
#include "error_numbers.h"
#include "pending_reports.h"
#include "process_info.h"
#include "resolver.h"
#include "server_addresses.h"

namespace zuka::crash {

namespace {

/// The longest a start or a change waits for the report server's name to be looked up.
constexpr std::chrono::milliseconds kNameWait{200};

/// The running handler's owner and what it keeps between changes.
struct Ownership {
  const void* owner = nullptr;
  /// The look-up of the report server's name, while its answer is not in, and the resolver
  /// that runs it, held so that the look-up is not dropped with the last other holder.
  std::shared_ptr<Resolver> resolver;
  std::shared_ptr<Lookup> lookup;
  std::string lookupHost;
  unsigned short lookupPort = 0;
};

// A plain mutex has nothing to tear down, so it serves calls made after the library's
// statics went.  The ownership exists only while a handler runs: nothing of it stays once
// the handler stops, also when the library is then unloaded.
std::mutex ownershipMutex;
Ownership* ownership = nullptr;  // under ownershipMutex

// The server's addresses: a numeric host at once, a name from the resolver's thread, waited
// for at most kNameWait and taken at a later change when it came late.
void FindEndpoints(Ownership& ownership, Prepared& prepared) {
  const Profile& profile = prepared.profile;
  if (profile.serverHost.empty()) {
    prepared.noServer = "no report server";
    return;
  }
  std::vector<net::Endpoint> found;
  if (!net::ResolveNumeric(profile.serverHost, profile.serverPort, net::Kind::kStream, found)) {
    if (!ownership.lookup || ownership.lookupHost != profile.serverHost ||
        ownership.lookupPort != profile.serverPort) {
      if (!ownership.resolver) ownership.resolver = Resolver::Shared();
      ownership.lookup =
          ownership.resolver->Start(profile.serverHost, profile.serverPort, net::Kind::kStream);
      ownership.lookupHost = profile.serverHost;
      ownership.lookupPort = profile.serverPort;
    }
    if (ownership.lookup &&
        ownership.lookup->WaitUntil(std::chrono::steady_clock::now() + kNameWait))
      found = ownership.lookup->Answer();
  }
  found = InterleaveFamilies(found);
  if (found.size() > kMostEndpoints) found.resize(kMostEndpoints);
  prepared.endpoints = std::move(found);
  if (prepared.endpoints.empty()) prepared.noServer = "the report server's name has no address";
}

std::unique_ptr<Prepared> Prepare(Ownership& ownership, const Profile& profile) {
  auto prepared = std::make_unique<Prepared>();
  prepared->profile = profile;
  prepared->pieces = MakeRecordPieces(profile.hostName, profile.title, profile.procId,
                                      profile.reportId, profile.version);
  prepared->stem = DumpNameStem(profile.reportId);
  prepared->processId = ProcessId();
  FindEndpoints(ownership, *prepared);
  return prepared;
}

}  // namespace

bool Start(const void* owner, const Profile& profile, int& error) {
  std::lock_guard<std::mutex> guard(ownershipMutex);
  if (ownership != nullptr) {
    error = kErrorCrashHandlerRunning;
    return false;
  }
  auto made = std::make_unique<Ownership>();
  if (!InstallHandlers(Prepare(*made, profile), error)) return false;
  made->owner = owner;
  ownership = made.release();
  // The folder is bounded once a process, at the first start, before anything is added.
  if (TakeFolderTrim()) {
    DumpFolder folder = OpenDumpFolder();
    TrimDumpFolder(folder, FolderBytesBound(std::getenv(kFolderMbVariable)));
    CloseDumpFolder(folder);
  }
  return true;
}

void Update(const void* owner, const Profile& profile) {
  std::lock_guard<std::mutex> guard(ownershipMutex);
  if (owner == nullptr || ownership == nullptr || ownership->owner != owner) return;
  Replace(Prepare(*ownership, profile));
}

void Stop(const void* owner) {
  std::lock_guard<std::mutex> guard(ownershipMutex);
  if (owner == nullptr || ownership == nullptr || ownership->owner != owner) return;
  RemoveHandlers();
  delete ownership;
  ownership = nullptr;
}

void FlushPendingRecords(std::chrono::steady_clock::time_point deadline,
                         std::uint64_t crashingThread) {
  DeliveryQueue::FlushForCrash(deadline, crashingThread);
}

}  // namespace zuka::crash
