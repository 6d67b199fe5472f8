#include "daemon/app.hpp"

namespace daemon_app {
int Main(int, char**) { return 0; }
}  // namespace daemon_app
