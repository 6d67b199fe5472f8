// The server tests talk to it with the same blocking client the daemon tests
// use; it is compiled into this test binary from its one source.
#include "daemon/support/http_client.cpp"
