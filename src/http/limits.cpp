#include "http/limits.hpp"

namespace http {

ConnectionBook::Admission ConnectionBook::Admit() {
  if (entries_.size() < max_connections_) return {};
  if (waiting_.empty()) return {false, std::nullopt};
  Id victim = waiting_.front();
  Remove(victim);
  return {true, victim};
}

ConnectionBook::Id ConnectionBook::Add() {
  Id id = next_++;
  entries_[id] = Entry{};
  Waiting(id);
  return id;
}

void ConnectionBook::Waiting(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  if (e.waiting) waiting_.erase(*e.waiting);
  e.waiting = waiting_.insert(waiting_.end(), id);
}

void ConnectionBook::Busy(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  if (e.waiting) waiting_.erase(*e.waiting);
  e.waiting.reset();
  Release(e);
}

void ConnectionBook::Remove(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Busy(id);
  entries_.erase(it);
}

void ConnectionBook::Release(Entry& e) {
  held_ -= e.held;
  e.held = 0;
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
