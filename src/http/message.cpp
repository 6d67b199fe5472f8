// Plain request/response values shared by the server and the handlers.
#include <cctype>

#include "http/http.hpp"

namespace http {
namespace {

// Lowers each byte with std::tolower before comparing, so only letters may differ in case;
// different lengths never match, e.g. "Content-Type" matches "content-type".
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string_view> Request::Get(std::string_view name) const {
  for (const auto& h : headers) {
    // The first match in sent order wins; the view points into this request's header storage.
    if (EqualFold(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

void Response::Set(std::string_view name, std::string value) {
  // Del removes every header of that name in any case, so exactly one remains, at the end.
  Del(name);
  headers.push_back(Header{std::string(name), std::move(value)});
}

void Response::Del(std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return EqualFold(h.name, name); });
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Request Entity Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    // Unknown codes give an empty view; Write then leaves Beast's own reason phrase.
    default:
      return "";
  }
}

Response ErrorResponse(int status, std::string_view message) {
  Response r;
  r.status = status;
  r.Set("Content-Type", "text/plain; charset=utf-8");
  r.Set("X-Content-Type-Options", "nosniff");
  // Plus one leaves room for the trailing newline, so building the body allocates once.
  r.body.reserve(message.size() + 1);
  r.body.append(message).push_back('\n');
  return r;
}

}  // namespace http
