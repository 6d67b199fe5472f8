#pragma once
// The daemon's entry: command line, start-up order, wait, shutdown order.
namespace daemon_app {

// Runs the whole process and returns its exit status (0, 1 or 2).
int Main(int argc, char** argv);

}  // namespace daemon_app
