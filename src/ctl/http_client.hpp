#pragma once
// The client's one HTTP/1.1 exchange with the daemon's API: connect, send one
// request, read one answer, all within one time limit.
#include <chrono>
#include <cstdint>
#include <string>

#include "util/result.hpp"

namespace ctl {

struct Endpoint {
  std::string host;  // an IP literal or a name
  uint16_t port = 0;
};

struct Answer {
  int status = 0;
  std::string content_type;
  std::string body;
};

// The largest answer body read: a listing of the largest set the rails can
// allow stays far below it.
inline constexpr uint64_t kMaxAnswerBytes = uint64_t{1} << 30;

// `token` goes into the Authorization header only; it is never part of an
// error's text. Errors: "connect 127.0.0.1:8080: Connection refused",
// "timed out after 60 s", ...
util::Result<Answer> Exchange(const Endpoint& to, const std::string& method,
                              const std::string& target, const std::string& token,
                              const std::string& body, std::chrono::seconds timeout);

}  // namespace ctl
