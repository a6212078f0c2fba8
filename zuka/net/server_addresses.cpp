// A transport's server addresses and the walk through them.

#include "server_addresses.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zuka {

namespace {

bool SameAddress(const net::Endpoint& a, const net::Endpoint& b) {
  return a.length == b.length &&
         std::memcmp(a.address.data(), b.address.data(), static_cast<std::size_t>(a.length)) == 0;
}

}  // namespace

std::vector<net::Endpoint> InterleaveFamilies(const std::vector<net::Endpoint>& addresses) {
  if (addresses.empty()) return {};
  const int firstFamily = addresses.front().family;
  std::vector<net::Endpoint> first;
  std::vector<net::Endpoint> other;
  for (const net::Endpoint& address : addresses) {
    (address.family == firstFamily ? first : other).push_back(address);
  }
  std::vector<net::Endpoint> order;
  order.reserve(addresses.size());
  for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
    if (i < first.size()) order.push_back(first[i]);
    if (i < other.size()) order.push_back(other[i]);
  }
  return order;
}

void ServerAddresses::Set(const std::string& host, unsigned short port) {
  host_ = host;
  port_ = port;
  lookup_.reset();
  lookupFailed_ = false;
  addresses_.clear();
  current_ = remembered_ = tried_ = 0;
  std::vector<net::Endpoint> numeric;
  numeric_ = !host.empty() && net::ResolveNumeric(host, port, kind_, numeric);
  if (numeric_) Adopt(numeric);
}

void ServerAddresses::Adopt(const std::vector<net::Endpoint>& answer) {
  std::vector<net::Endpoint> order = InterleaveFamilies(answer);
  std::size_t start = 0;
  if (!addresses_.empty()) {
    const net::Endpoint& worked = addresses_[remembered_];
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (SameAddress(order[i], worked)) {
        start = i;
        break;
      }
    }
  }
  addresses_ = std::move(order);
  current_ = remembered_ = start;
  tried_ = 0;
}

ServerAddresses::State ServerAddresses::Update() {
  if (lookup_ && lookup_->Done()) {
    std::vector<net::Endpoint> answer = lookup_->Answer();
    lookup_.reset();
    if (!answer.empty()) {
      Adopt(answer);
    } else if (addresses_.empty()) {
      // Reported once; the next Update asks again (the transport waits out its back-off).
      lookupFailed_ = true;
    }
  }
  if (!addresses_.empty()) return State::kKnown;
  if (lookupFailed_) {
    lookupFailed_ = false;
    return State::kFailed;
  }
  if (!lookup_) Refresh();
  return lookup_ ? State::kPending : State::kFailed;
}

ServerAddresses::State ServerAddresses::Await(Clock::time_point deadline) {
  if (addresses_.empty() && !lookupFailed_) {
    if (!lookup_) Refresh();
    if (lookup_) lookup_->WaitUntil(deadline);
  }
  return Update();
}

void ServerAddresses::Refresh() {
  if (numeric_ || host_.empty() || lookup_) return;
  if (!resolver_) resolver_ = Resolver::Shared();
  lookup_ = resolver_->Start(host_, port_, kind_);
}

void ServerAddresses::BeginWalk() {
  current_ = remembered_;
  tried_ = 0;
}

bool ServerAddresses::Advance() {
  if (addresses_.empty()) return false;
  ++tried_;
  current_ = (current_ + 1) % addresses_.size();
  return tried_ < addresses_.size();
}

}  // namespace zuka
