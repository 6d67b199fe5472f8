#include "speaker/connection.hpp"

#include <boost/asio/write.hpp>

#include <cstring>
#include <utility>

namespace speaker {
namespace {
constexpr size_t kReadBufferSize = 64 * 1024;  // many 4,096-octet messages
// While the owner holds reading back it is asked again after this long, and
// reading goes on anyway after this many waits (some tens of seconds), so a
// session is never starved of its own messages (KEEPALIVEs) for long.
constexpr std::chrono::milliseconds kReadWait{1};
constexpr int kMaxReadWaits = 20'000;

// Whole messages in a buffer that holds nothing else: each header's length
// field leads to the next.
uint64_t CountMessages(std::string_view b) {
  uint64_t n = 0;
  size_t pos = 0;
  while (b.size() - pos >= wire::kHeaderLength) {
    const size_t len = (static_cast<uint8_t>(b[pos + 16]) << 8) | static_cast<uint8_t>(b[pos + 17]);
    if (len < wire::kHeaderLength) break;
    pos += len;
    ++n;
  }
  return n;
}
}  // namespace

Connection::Connection(Socket s)
    : socket_(std::move(s)),
      close_timer_(socket_.get_executor()),
      read_timer_(socket_.get_executor()) {
  boost::system::error_code ec;
  local_ = ToAddr(socket_.local_endpoint(ec).address());
  remote_ = ToAddr(socket_.remote_endpoint(ec).address());
  buf_.resize(kReadBufferSize);
}

Connection::~Connection() {
  boost::system::error_code ec;
  socket_.close(ec);
}

void Connection::Start(Owner* owner) {
  owner_ = owner;
  ReadMore();
}

void Connection::ReadMore() {
  auto self = shared_from_this();
  if (owner_ && read_waits_ < kMaxReadWaits && !owner_->MayRead()) {
    ++read_waits_;
    read_timer_.expires_after(kReadWait);
    read_timer_.async_wait([self](boost::system::error_code ec) {
      if (!ec && self->owner_ && !self->closing_) self->ReadMore();
    });
    return;
  }
  read_waits_ = 0;
  socket_.async_read_some(asio::buffer(buf_.data() + filled_, buf_.size() - filled_),
                          [self](boost::system::error_code ec, size_t n) {
                            if (!self->owner_ || self->closing_) return;
                            if (ec) {
                              self->error_ = ec == asio::error::eof
                                                 ? "connection closed by the neighbour"
                                                 : "read: " + ec.message();
                              self->owner_->OnTransportClosed();
                              return;
                            }
                            self->filled_ += n;
                            self->Deliver();
                          });
}

// Hands every complete message at the front of the buffer to the owner, keeps
// the incomplete rest and reads on, unless the owner let go meanwhile.
void Connection::Deliver() {
  size_t pos = 0;
  while (owner_ && !closing_) {
    const wire::Bytes rest(buf_.data() + pos, filled_ - pos);
    const wire::Frame f = wire::ParseFrame(rest);
    if (f.kind == wire::Frame::Kind::kNeedMore) break;
    if (f.kind == wire::Frame::Kind::kError) {
      owner_->OnFrameError(f.error);
      return;
    }
    const wire::Bytes body = rest.subspan(wire::kHeaderLength, f.length - wire::kHeaderLength);
    pos += f.length;
    owner_->OnMessage(f.type, body);
  }
  if (!owner_ || closing_) return;
  std::memmove(buf_.data(), buf_.data() + pos, filled_ - pos);
  filled_ -= pos;
  ReadMore();
}

void Connection::Send(std::string&& bytes) {
  if (closing_) return;
  if (pending_.empty()) {
    pending_ = std::move(bytes);
  } else {
    pending_.append(bytes);
  }
  WriteMore();
}

void Connection::SetSource(Source source) {
  source_ = std::move(source);
  WriteMore();
}

void Connection::SetAfterBurst(std::function<void()> after_burst) {
  after_burst_ = std::move(after_burst);
}

void Connection::Pull() {
  WriteMore();
}

void Connection::SendFinal(std::string&& bytes) {
  if (closing_) return;
  source_ = nullptr;
  pending_ = std::move(bytes);
  pending_own_ = 0;
  WriteMore();
}

void Connection::WriteMore() {
  if (writing_) return;
  if (source_ && !closing_ && pending_.size() < kWriteBatch) {
    source_(pending_, kWriteBatch, pending_own_);
  }
  if (pending_.empty()) {
    if (closing_) {
      CloseNow();
    } else {
      EndBurst();
    }
    return;
  }
  in_flight_.swap(pending_);
  pending_.clear();
  in_flight_own_ = std::exchange(pending_own_, 0);
  writing_ = true;
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(in_flight_),
                    [self](boost::system::error_code ec, size_t) {
                      self->writing_ = false;
                      if (!ec) {
                        self->written_.messages += CountMessages(self->in_flight_);
                        self->written_.own_paths += self->in_flight_own_;
                      }
                      self->written_since_burst_ += self->in_flight_.size();
                      self->ReleaseInFlight();
                      if (ec) {
                        self->error_ = "write: " + ec.message();
                        self->pending_.clear();
                        self->pending_own_ = 0;
                        if (self->owner_ && !self->closing_) self->owner_->OnTransportClosed();
                        if (self->closing_) self->CloseNow();
                        return;
                      }
                      self->WriteMore();
                    });
}

void Connection::ReleaseInFlight() {
  // A batch is about kWriteBatch octets; a larger buffer (a big message queued
  // by the session itself) is not kept for reuse.
  constexpr size_t kKeepCapacity = 2 * kWriteBatch;
  if (in_flight_.capacity() > kKeepCapacity) {
    std::string().swap(in_flight_);
  } else {
    in_flight_.clear();
  }
}

void Connection::EndBurst() {
  // Counting across idle moments matters: a socket that keeps up with the
  // RIB runs out of output many times during one large PUT.
  constexpr size_t kBurst = 1 << 20;
  if (written_since_burst_ < kBurst || !after_burst_) return;
  written_since_burst_ = 0;
  after_burst_();
}

void Connection::CloseAfterFlush(std::shared_ptr<void> keep) {
  owner_ = nullptr;
  source_ = nullptr;
  read_timer_.cancel();
  if (closing_) return;
  closing_ = true;
  keep_ = std::move(keep);
  if (!writing_ && pending_.empty()) {
    CloseNow();
    return;
  }
  auto self = shared_from_this();
  close_timer_.expires_after(kFlushOnClose);
  close_timer_.async_wait([self](boost::system::error_code ec) {
    if (!ec) self->CloseNow();
  });
}

void Connection::CloseNow() {
  boost::system::error_code ec;
  close_timer_.cancel();
  read_timer_.cancel();
  if (socket_.is_open()) {
    socket_.shutdown(Socket::shutdown_both, ec);
    socket_.close(ec);
  }
  pending_.clear();
  pending_own_ = 0;
  keep_.reset();
}

}  // namespace speaker
