/*
 * Program entry; returns the exit status daemon_app::Main gives for the arguments.
 */
#include "daemon/app.hpp"

int main(int argc, char** argv) {
  return daemon_app::Main(argc, argv);
}
