#include "loopback.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zuka::testing {

namespace {

using Clock = std::chrono::steady_clock;

// A deadline that has passed gives 0, never a negative timeout.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool WaitFor(net::NativeSocket socket, int timeoutMs) {
  std::vector<bool> ready;
  return net::WaitReadable({socket}, timeoutMs, ready) > 0 && ready[0];
}

}  // namespace

UdpReceiver::UdpReceiver(unsigned short port) {
  socket_ = net::BindDatagram(port, &port_, 1 << 20);
}

bool UdpReceiver::Receive(std::string& datagram, int timeoutMs) {
  if (!socket_ || !WaitFor(socket_.Get(), timeoutMs)) return false;
  // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
  std::string buffer(70000, '\0');
  long got = net::Receive(socket_.Get(), &buffer[0], buffer.size());
  // Zero is not a failure: an empty datagram is valid and gives an empty string.
  if (got < 0) return false;
  datagram.assign(buffer, 0, static_cast<std::size_t>(got));
  return true;
}

TcpCollector::TcpCollector(unsigned short port, int backlog) {
  listener_ = net::ListenStream(port, &port_, backlog);
}

// Starts four connections that nobody accepts, to occupy the listener's queue. The caller must
// keep the returned sockets for as long as the queue should stay full.
std::vector<net::Socket> TcpCollector::FillBacklog() const {
  std::vector<net::Socket> fillers(4);
  std::vector<net::Endpoint> endpoints = net::Resolve("127.0.0.1", port_, net::Kind::kStream);
  if (endpoints.empty()) return {};
  for (net::Socket& filler : fillers) net::StartConnect(endpoints[0], filler);
  // The kernel takes the handshakes of the first ones before the queue is full.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return fillers;
}

bool TcpCollector::Accept(int timeoutMs) {
  if (!listener_ || !WaitFor(listener_.Get(), timeoutMs)) return false;
  connection_ = net::Accept(listener_.Get());
  // Bytes left from the previous connection would otherwise be read as the start of a frame on
  // this one.
  buffer_.clear();
  return connection_.IsValid();
}

// The timeout covers the whole frame, not each read, so a sender that trickles bytes cannot extend
// it. A frame already complete in buffer_ is returned without waiting.
bool TcpCollector::ReadFrame(std::string& record, int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::size_t space = buffer_.find(' ');
    if (space != std::string::npos) {
      // At most nine digits keep the value within what stoul can return, and refusing a leading
      // zero also rules out empty frames.
      if (space == 0 || space > 9 || buffer_[0] == '0' ||
          buffer_.find_first_not_of("0123456789") != space) {
        error_ = "malformed frame length: " + buffer_.substr(0, 12);
        return false;
      }
      std::size_t length = std::stoul(buffer_.substr(0, space));
      // For "5 hello" the space is at 1 and the length is 5, so 7 bytes must be present; with
      // fewer, the loop reads on.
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

MisbehavingCollector::MisbehavingCollector(Behaviour behaviour) : behaviour_(behaviour) {
  listener_ = net::ListenStream(0, &port_, 64);
  if (listener_) thread_ = std::thread([this] { Run(); });
}

MisbehavingCollector::~MisbehavingCollector() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void MisbehavingCollector::Run() {
  // Connections that are held open: a never-reading one keeps its unread bytes, a slow one
  // is read a little at a time.
  std::vector<net::Socket> held;
  std::vector<char> chunk(behaviour_ == Behaviour::kReadsSlowly ? 2048 : 65536);
  while (!stop_) {
    if (WaitFor(listener_.Get(), 20)) {
      net::Socket connection = net::Accept(listener_.Get());
      if (connection) {
        ++accepted_;
        if (behaviour_ == Behaviour::kResets) {
          // Closed with data unread: the kernel answers with a reset.
          WaitFor(connection.Get(), 200);
        } else {
          held.push_back(std::move(connection));
        }
      }
    }
    if (behaviour_ != Behaviour::kReadsSlowly) continue;
    for (net::Socket& connection : held) {
      if (connection && WaitFor(connection.Get(), 0) &&
          net::Receive(connection.Get(), chunk.data(), chunk.size()) <= 0) {
        connection.Reset();
      }
    }
  }
}

namespace {

// Reads a record strictly from left to right.
class RecordReader {
 public:
  explicit RecordReader(const std::string& text) : text_(text) {}
  bool Literal(const std::string& literal) {
    // Near the end of the text compare sees a shorter piece, which is unequal, so no length check
    // is needed.
    if (text_.compare(pos_, literal.size(), literal) != 0) return false;
    pos_ += literal.size();
    return true;
  }
  bool Digits(std::string& out) {
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    out = text_.substr(start, pos_ - start);
    return !out.empty() && out.size() <= 10;
  }
  // "dddd-dd-ddTdd:dd:dd.ddddddZ"
  bool Timestamp(std::string& out) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
    // The unsigned subtraction relies on pos_ not being past the end, which holds after every
    // successful step.
    if (text_.size() - pos_ < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      char c = text_[pos_ + i];
      // Checks the shape only: a month of 99 passes.
      if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
    }
    out = text_.substr(pos_, shape.size());
    pos_ += shape.size();
    return true;
  }
  bool Token(std::size_t max, std::string& out) {
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= 33 && text_[pos_] <= 126) ++pos_;
    out = text_.substr(start, pos_ - start);
    return !out.empty() && out.size() <= max;
  }
  // A param value up to its closing quote, escapes kept; an unescaped ']' fails.
  bool Value(std::string& out) {
    std::size_t start = pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        out = text_.substr(start, pos_ - start);
        return true;
      }
      if (c == ']') return false;
      // Skipping the character after a backslash keeps an escaped quote or bracket from ending the
      // value. A backslash at the very end moves pos_ past the text, and the loop then fails.
      pos_ += c == '\\' ? 2 : 1;
    }
    return false;
  }
  std::string Rest() const { return text_.substr(pos_); }

 private:
  const std::string& text_;
  std::size_t pos_ = 0;
};

}  // namespace

bool ParseRecord(const std::string& record, RecordParts& parts) {
  RecordReader reader(record);
  std::string priority;
  std::string sequence;
  if (!reader.Literal("<") || !reader.Digits(priority) || !reader.Literal(">1 ") ||
      !reader.Timestamp(parts.timestamp) || !reader.Literal(" ") ||
      !reader.Token(255, parts.hostName) || !reader.Literal(" ") ||
      !reader.Token(48, parts.appName) || !reader.Literal(" ") ||
      !reader.Token(128, parts.procId) || !reader.Literal(" ") || !reader.Token(32, parts.msgId) ||
      !reader.Literal(" [zuka@32473 tag=\"") || !reader.Value(parts.tag) ||
      !reader.Literal("\" location=\"") || !reader.Value(parts.location) ||
      !reader.Literal("\" version=\"") || !reader.Value(parts.version) ||
      !reader.Literal("\"][meta sequenceId=\"") || !reader.Digits(sequence)) {
    return false;
  }
  std::string truncated;
  if (reader.Literal("\" truncated=\"") && !reader.Digits(truncated)) return false;
  if (!reader.Literal("\"] ")) return false;
  parts.priority = std::stoi(priority);
  parts.sequenceId = std::stoul(sequence);
  parts.truncated = truncated.empty() ? 0 : std::stoull(truncated);
  parts.hadBom = reader.Literal("\xEF\xBB\xBF");
  parts.message = reader.Rest();
  return true;
}

unsigned short UnusedTcpPort() {
  // Below the ephemeral ranges of Linux (32768 up) and Windows (49152 up): a port the
  // kernel handed out for binding may come back as the source port of the client's own
  // connection attempt to it (a connection to itself), after which no collector can bind
  // it, and other tests' connections take ports from that range too.
  constexpr unsigned kFirst = 20000;
  constexpr unsigned kCount = 12000;
  // Shared by all calls, so that each probe takes a new position; the clock makes separate runs
  // start at different ones.
  static std::atomic<unsigned> next{
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() % kCount)};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // 7919 is prime and does not divide 12000, so the steps visit different ports between 20000
    // and 31999: position 11000 gives 31000, and the next, 18919, gives 26919.
    const auto port = static_cast<unsigned short>(kFirst + next.fetch_add(7919) % kCount);
    if (net::ListenStream(port, nullptr)) return port;  // closed again at once
  }
  // Last resort: port 0 lets the system choose one.
  unsigned short port = 0;
  net::ListenStream(0, &port);
  return port;
}

}  // namespace zuka::testing
