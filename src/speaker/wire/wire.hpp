#pragma once
// The BGP wire format: pure encoding and decoding of messages, no I/O.
//   buffer.hpp    bounds-checked reader, appending writer
//   message.hpp   framing, NOTIFICATION, KEEPALIVE, ROUTE-REFRESH
//   open.hpp      OPEN and capabilities
//   update.hpp    UPDATE, path attributes, RFC 7606 verdicts
//   flowspec.hpp  IPv4 flow specification NLRI, traffic-rate community
#include "speaker/wire/buffer.hpp"
#include "speaker/wire/flowspec.hpp"
#include "speaker/wire/message.hpp"
#include "speaker/wire/open.hpp"
#include "speaker/wire/update.hpp"
