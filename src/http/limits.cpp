#include "http/limits.hpp"

namespace http {

ConnectionBook::Admission ConnectionBook::Admit() {
  if (entries_.size() < max_connections_) return {};
  for (std::list<Id>* queue : {&waiting_, &reading_}) {
    if (queue->empty()) continue;
    Id victim = queue->front();
    Remove(victim);
    return {true, victim};
  }
  return {false, std::nullopt};
}

ConnectionBook::Id ConnectionBook::Add() {
  Id id = next_++;
  entries_[id] = Entry{};
  Waiting(id);
  return id;
}

// Moves the connection to the back of `queue` (none: out of every queue).
void ConnectionBook::Enqueue(Id id, std::list<Id>* queue) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  if (e.queue) e.queue->erase(e.pos);
  e.queue = queue;
  if (queue) e.pos = queue->insert(queue->end(), id);
}

void ConnectionBook::Waiting(Id id) {
  Enqueue(id, &waiting_);
}

void ConnectionBook::Reading(Id id) {
  Busy(id);
  Enqueue(id, &reading_);
}

void ConnectionBook::Busy(Id id) {
  Enqueue(id, nullptr);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  held_ -= it->second.held;
  it->second.held = 0;
}

void ConnectionBook::Remove(Id id) {
  Busy(id);
  entries_.erase(id);
}

ConnectionBook::Charge ConnectionBook::Hold(Id id, size_t bytes) {
  Charge out;
  auto it = entries_.find(id);
  if (it == entries_.end()) return out;
  Entry& self = it->second;
  held_ = held_ - self.held + bytes;
  self.held = bytes;
  // Oldest first: a client that is slow to finish its header block loses to
  // one that is quick, whoever connected first.
  for (auto w = waiting_.begin(); held_ > header_memory_ && w != waiting_.end();) {
    Id other = *w++;
    if (other == id) continue;
    if (entries_[other].held == 0) continue;
    out.evict.push_back(other);
    Remove(other);
  }
  out.refuse = held_ > header_memory_;
  return out;
}

}  // namespace http
