/*
 * Receives on loopback what the tests send, and takes the records apart for checking. Datagrams
 * come whole from one wait and one read. A stream must first be accepted; its bytes then gather in
 * a buffer that outlives each call, from which frames of the form "length space record" are cut
 * one at a time. Failures come back as false, and the frame reader also leaves a reason in its
 * error text. Parsing is separate and works on a record from either transport.
 */
#include "loopback.h"

#include <chrono>
#include <regex>
#include <vector>

namespace zuka::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero, so that a deadline already passed becomes a wait of no length instead of a
// negative time-out.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool WaitFor(net::NativeSocket socket, int timeoutMs) {
  std::vector<bool> ready;
  return net::WaitReadable({socket}, timeoutMs, ready) > 0 && ready[0];
}

}  // namespace

UdpReceiver::UdpReceiver() { socket_ = net::BindDatagram(0, &port_, 1 << 20); }

bool UdpReceiver::Receive(std::string& datagram, int timeoutMs) {
  if (!socket_ || !WaitFor(socket_.Get(), timeoutMs)) return false;
  // Larger than the 65535 bytes a UDP length field can express, so no datagram is cut short.
  std::string buffer(70000, '\0');
  long got = net::Receive(socket_.Get(), &buffer[0], buffer.size());
  // Zero is a valid, empty datagram here, whereas on the stream in ReadFrame it means the peer has
  // closed.
  if (got < 0) return false;
  datagram.assign(buffer, 0, static_cast<std::size_t>(got));
  return true;
}

TcpCollector::TcpCollector(unsigned short port) { listener_ = net::ListenStream(port, &port_); }

bool TcpCollector::Accept(int timeoutMs) {
  if (!listener_ || !WaitFor(listener_.Get(), timeoutMs)) return false;
  connection_ = net::Accept(listener_.Get());
  // Bytes left from an earlier connection would otherwise be read as the start of the new one's
  // first frame.
  buffer_.clear();
  return connection_.IsValid();
}

bool TcpCollector::ReadFrame(std::string& record, int timeoutMs) {
  // One deadline covers the whole frame, so a sender that trickles bytes cannot extend the wait.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::size_t space = buffer_.find(' ');
    if (space != std::string::npos) {
      // At most nine digits keep the value within a 32-bit unsigned long, so std::stoul cannot
      // throw.
      if (space == 0 || space > 9 || buffer_[0] == '0' ||
          buffer_.find_first_not_of("0123456789") != space) {
        error_ = "malformed frame length: " + buffer_.substr(0, 12);
        return false;
      }
      std::size_t length = std::stoul(buffer_.substr(0, space));
      // With "5 hello7" buffered, space is 1 and length 5: seven bytes suffice, "hello" is
      // returned, and "7" stays as the start of the next frame.
      if (buffer_.size() >= space + 1 + length) {
        record = buffer_.substr(space + 1, length);
        buffer_.erase(0, space + 1 + length);
        return true;
      }
    }
    if (!connection_ || !WaitFor(connection_.Get(), RemainingMs(deadline))) {
      error_ = "no complete frame in time";
      return false;
    }
    char chunk[65536];
    long got = net::Receive(connection_.Get(), chunk, sizeof chunk);
    if (got <= 0) {
      error_ = "end of stream";
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

bool ParseRecord(const std::string& record, RecordParts& parts) {
  // The head is matched by a pattern; the message, which may be long, is cut
  // off first (the recursive matcher would go deep on it).
  const std::string kOpening = "\"] \xEF\xBB\xBF";
  std::size_t bom = record.find(kOpening);
  if (bom == std::string::npos) return false;
  // Keeps the quote, bracket and space but not the byte order mark, since the pattern ends at that
  // space.
  std::string head = record.substr(0, bom + 3);
  static const std::regex kPattern(
      "<([0-9]{1,3})>1 ([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z) "
      "([!-~]{1,255}) ([!-~]{1,48}) ([0-9]+) ([!-~]{1,32}) "
      "\\[zuka@32473 tag=\"((?:[^\"\\\\\\]]|\\\\.)*)\" "
      "location=\"((?:[^\"\\\\\\]]|\\\\.)*)\" "
      "version=\"((?:[^\"\\\\\\]]|\\\\.)*)\"\\]\\[meta sequenceId=\"([0-9]+)\"\\] ");
  std::smatch match;
  if (!std::regex_match(head, match, kPattern)) return false;
  // Filled only after a full match, so a rejected record leaves parts untouched. Tag, location and
  // version keep their backslash escapes.
  parts.priority = std::stoi(match[1]);
  parts.timestamp = match[2];
  parts.hostName = match[3];
  parts.appName = match[4];
  parts.procId = match[5];
  parts.msgId = match[6];
  parts.tag = match[7];
  parts.location = match[8];
  parts.version = match[9];
  parts.sequenceId = std::stoul(match[10]);
  parts.message = record.substr(bom + kOpening.size());
  return true;
}

unsigned short UnusedTcpPort() {
  unsigned short port = 0;
  net::ListenStream(0, &port);  // closed again at once
  return port;
}

}  // namespace zuka::testing
