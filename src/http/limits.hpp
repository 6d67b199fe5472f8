#pragma once
// What one HTTP listener allows its clients: time limits per connection phase,
// the number of open connections, the memory that unfinished header blocks may
// hold together, and the framing a chunked body may carry. ConnectionBook is
// the bookkeeping behind the count and memory limits, free of sockets so its
// choices can be tested on their own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

namespace http {

struct Limits {
  // From the first octet of a request (or the connection's start) to the end
  // of its header block.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(10);
  // A keep-alive connection waiting for its next request.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
  // Between two reads of a request body that is still incomplete.
  std::chrono::milliseconds body_timeout = std::chrono::seconds(30);
  // For writing one response.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(30);
  // After an answer that closes the connection: how long, and how many octets,
  // the rest of the request is read and discarded so the answer is not lost
  // to a reset.
  std::chrono::milliseconds drain_timeout = std::chrono::seconds(2);
  size_t drain_bytes = size_t{1} << 20;
  // Open connections; at the limit a new one replaces the oldest connection
  // still waiting for (or reading) its header block.
  size_t max_connections = 512;
  // Octets that unfinished header blocks of all connections may hold at once;
  // past it the oldest unfinished one is closed.
  size_t header_memory = size_t{8} << 20;
  // Chunked bodies: octets of framing (size lines, extensions, trailers) held
  // unparsed at once, and in total beyond the octets of data received.
  size_t chunk_overhead = size_t{64} << 10;
};

// Tracks the open connections of a listener in the order they began waiting
// for a request, and what their unfinished header blocks hold. It decides;
// the server closes.
class ConnectionBook {
 public:
  using Id = uint64_t;

  ConnectionBook(size_t max_connections, size_t header_memory)
      : max_connections_(max_connections ? max_connections : 1), header_memory_(header_memory) {}

  struct Admission {
    bool admit = true;
    std::optional<Id> evict;  // to be closed to make room
  };
  // A connection was accepted: room is made by closing the oldest connection
  // still waiting for its header block or, when there is none, the one that
  // has been reading its body longest; when every connection is past that
  // point (its request in a handler, its answer being written), the new one
  // is refused.
  Admission Admit();
  // Registers an admitted connection; it waits for its header block.
  Id Add();
  // The connection waits for a request (again): it becomes the newest waiter.
  void Waiting(Id id);
  // The connection reads its request body: evictable only when no connection
  // waits for a header block.
  void Reading(Id id);
  // The connection has its header block: no longer evictable, charge released.
  void Busy(Id id);
  // The connection ended (or was evicted); unknown ids are ignored.
  void Remove(Id id);

  struct Charge {
    std::vector<Id> evict;  // oldest waiters holding header memory, to be closed
    bool refuse = false;    // nothing older to close: this one must stop growing
  };
  // The connection's unfinished header block now holds `bytes`.
  Charge Hold(Id id, size_t bytes);

  size_t open() const { return entries_.size(); }
  size_t held() const { return held_; }

 private:
  struct Entry {
    std::list<Id>* queue = nullptr;  // waiting_, reading_ or none
    std::list<Id>::iterator pos;
    size_t held = 0;
  };
  void Enqueue(Id id, std::list<Id>* queue);

  size_t max_connections_;
  size_t header_memory_;
  Id next_ = 1;
  size_t held_ = 0;
  std::list<Id> waiting_;  // oldest first
  std::list<Id> reading_;  // oldest first
  std::unordered_map<Id, Entry> entries_;
};

}  // namespace http
