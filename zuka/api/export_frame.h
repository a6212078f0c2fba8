#pragma once
// The frame that every exported function of the client library shares: the
// fault switch, the handle look-up, the trace line and the guard that keeps
// exceptions in.  An exported function is one Export of a Call (its name and
// its arguments, each given once) and a body.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "append_file.h"
#include "client.h"
#include "client_settings.h"
#include "client_table.h"
#include "switches.h"
#include "text_encoding.h"
#include "thread_stack.h"
#include "trace_line.h"
#include "wide_char.h"
#include "zuka_client.h"

namespace zuka::exported {

/// Process-wide state.  Built when the library loads and torn down by its exit path only
/// when no client is alive, so that calls made while the process exits (an appender
/// destroyed late) still find their clients.
class Library {
 public:
  Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const Switches switches;

  /// The clients' settings, read from the settings file and the environment at the first
  /// call and kept for the library's life.
  const ClientSettings& Settings();

  bool Tracing() const { return trace_.IsValid(); }
  /// Appends one line to the trace file with one write.
  void Trace(const std::string& line);

  ZUKA_HANDLE Add(std::shared_ptr<Client> client);
  /// The client of `handle`, or null for a null, unknown or destroyed one.
  std::shared_ptr<Client> Find(ZUKA_HANDLE handle);
  /// The client of `handle` for the scope of one call, or none for a null, unknown or
  /// destroyed one; no shared count is touched on the way of a call.
  ClientTable::InUse Use(ZUKA_HANDLE handle) const {
    return ClientTable::InUse(clients_, reinterpret_cast<std::uintptr_t>(handle));
  }
  /// The client taken out of the table; it is freed when its last send has finished.
  std::shared_ptr<Client> Remove(ZUKA_HANDLE handle);
  /// The clients live now.
  std::vector<std::shared_ptr<Client>> Clients() const { return clients_.All(); }

 private:
  std::mutex traceMutex_;
  AppendFile trace_;
  std::once_flag settingsRead_;
  ClientSettings settings_;
  ClientTable clients_;
};

namespace detail {
extern std::atomic<Library*> theLibrary;
Library& MakeLibrary();
}  // namespace detail

/// The library, made at its first use (which is when it loads), and again at a use after
/// ReleaseLibrary.
inline Library& TheLibrary() {
  Library* library = detail::theLibrary.load(std::memory_order_acquire);
  return library != nullptr ? *library : detail::MakeLibrary();
}
/// At the library's exit path: frees the library's state unless a client is alive.
void ReleaseLibrary();

/// When the library is unloaded or the process exits: what becomes of the clients that
/// were never destroyed (library_exit_posix.cpp, library_exit_win.cpp).
void CloseClientsAtExit(Library& library);

/// The error number of the calling thread's last failed call.
int LastError();
/// Makes `error` the calling thread's error number; always false.
bool Fail(int error);
/// True, with the injected error number set, when ZUKA_FAIL names `function`.
bool Injected(const char* function);

/// A handle as the trace shows it: its number, 0 for null.
long long Number(ZUKA_HANDLE handle);

/// A text argument as the trace shows it: null, or its UTF-8 form.
struct TraceText {
  bool null;
  std::string utf8;
};
inline TraceText ForTrace(const char* text) { return {text == nullptr, NarrowToUtf8(text)}; }
inline TraceText ForTrace(const WideChar* text) { return {text == nullptr, WideToUtf8(text)}; }
template <class Value>
Value ForTrace(Value value) {
  return value;
}

inline void Add(TraceLine& line, ZUKA_HANDLE handle) { line.Number(Number(handle)); }
inline void Add(TraceLine& line, bool value) { line.Bool(value); }
inline void Add(TraceLine& line, int value) { line.Number(value); }
inline void Add(TraceLine& line, unsigned short value) { line.Number(value); }
inline void Add(TraceLine& line, const TraceText& text) {
  line.Text(text.null ? nullptr : &text.utf8);
}

inline std::string WithResult(const TraceLine& line, ZUKA_HANDLE handle) {
  return line.LineWithResult(Number(handle));
}
inline std::string WithResult(const TraceLine& line, bool result) {
  return line.LineWithResult(result);
}
inline std::string WithResult(const TraceLine& line, int result) {
  return line.LineWithResult(static_cast<long long>(result));
}

/// Runs `body` so that no exception leaves it: a failure (out of memory, a
/// lock that cannot be taken) gives `failed` with error 8.
template <class Result, class Body>
Result Guarded(Result failed, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    Fail(kErrorOutOfMemory);
    return failed;
  }
}

/// Runs `body` so that no exception leaves it: a failure has no effect.
template <class Body>
void Guarded(Body body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

/// One exported call: its name and its arguments in the order of its trace
/// line.  A call on a client has the handle first.
template <class... Args>
struct Call {
  explicit Call(const char* called, const Args&... given) : name(called), args(given...) {}

  /// ZUKA_FAIL does not apply to this call.
  Call& NeverFailed() {
    failable = false;
    return *this;
  }
  /// Without ZUKA_FAIL (the common case) one look at the library's switches.
  bool Injected(const Library& library) const {
    return failable && !library.switches.fail.empty() && exported::Injected(name);
  }
  ZUKA_HANDLE Handle() const {
    static_assert(std::is_same_v<std::tuple_element_t<0, std::tuple<Args...>>, ZUKA_HANDLE>,
                  "a call on a client has the handle first");
    return std::get<0>(args);
  }
  /// The arguments as the trace shows them; converting a text may throw.
  auto Traced() const {
    return std::apply([](const auto&... arg) { return std::make_tuple(ForTrace(arg)...); }, args);
  }
  template <class Traced>
  TraceLine Line(const Traced& traced) const {
    TraceLine line(name);
    std::apply([&](const auto&... arg) { (Add(line, arg), ...); }, traced);
    return line;
  }

  const char* name;
  bool failable = true;
  std::tuple<const Args&...> args;
};

template <class Body>
constexpr bool kOnClient = std::is_invocable_v<Body, Client&>;

template <class Body>
using ResultOf = typename std::conditional_t<kOnClient<Body>, std::invoke_result<Body, Client&>,
                                             std::invoke_result<Body>>::type;

/// Runs the body of an exported function in the frame they all share: the calling thread
/// given room for the crash handler; ZUKA_FAIL first, and then the body does not run; the
/// handle looked up for a body that takes a Client; the trace line last; no exception out.
///
/// Without a result, a body on an unknown handle has no effect, and one that
/// fails is left as it is, the trace still written.  With a result, the texts
/// are converted first and an unknown handle fails with error 6; a failure
/// gives null or false with error 8 and no trace line.  That line is built in a
/// guard of its own: when it fails, it is left out and the result stands.
template <class Body, class... Args>
ResultOf<Body> Export(const Call<Args...>& call, Body body) noexcept {
  using Result = ResultOf<Body>;
  // A stack overflow on any thread that calls the client finds room for the crash handler.
  crash::PrepareThisThread();
  if constexpr (std::is_void_v<Result>) {
    Guarded([&] {
      Library& library = TheLibrary();
      if (!call.Injected(library)) {
        if constexpr (kOnClient<Body>) {
          try {
            if (ClientTable::InUse client = library.Use(call.Handle())) body(*client);
          } catch (...) {
            // Out of memory while formatting: the call has no effect.
          }
        } else {
          body();
        }
      }
      if (library.Tracing()) library.Trace(call.Line(call.Traced()).Line());
    });
  } else {
    return Guarded(Result{}, [&] {
      Library& library = TheLibrary();
      const auto traced = call.Traced();
      Result result{};
      if (!call.Injected(library)) {
        if constexpr (kOnClient<Body>) {
          ClientTable::InUse client = library.Use(call.Handle());
          result = client ? body(*client) : Fail(kErrorInvalidHandle);
        } else {
          result = body();
        }
      }
      if (library.Tracing()) Guarded([&] { library.Trace(WithResult(call.Line(traced), result)); });
      return result;
    });
  }
}

/// The short way of a send, for the common case: a library with nothing to trace or
/// inject, a client this thread found before in its own slot (so that this thread has
/// called through Export, which prepared it for the crash handler), and a body that takes
/// its own short way (`body(client)` true) or does nothing.  True when the call is done;
/// false, with nothing done, and the call takes Export's way whole.
template <class Body>
bool SentQuickly(ZUKA_HANDLE handle, Body body) noexcept {
  // A library that traces or injects failures keeps its table's calls in the frame: its
  // clients are never found here.  So is a library gone, whose table changed the count
  // that every remembered client is checked against.
  Client* client = nullptr;
  std::atomic<Client*>* slot = nullptr;
  if (!ClientTable::UseQuickly(reinterpret_cast<std::uintptr_t>(handle), client, slot)) {
    return false;
  }
  struct Held {
    ~Held() { ClientTable::LetGoQuickly(*slot); }
    std::atomic<Client*>* slot;
  } held{slot};
  try {
    return body(*client);
  } catch (...) {
    // As Export: a call that fails has no effect.
    return true;
  }
}

}  // namespace zuka::exported
