// SPDX-License-Identifier: Apache-2.0
// quorvel-service: answers a Quorvel check by sending one UDP datagram back
// to the address the request came from.

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <csignal>
#include <iostream>

#include "DescriptorBudget.h"
#include "Server.h"
#include "ServiceOptions.h"

int main(int argc, char** argv) {
  using namespace quorvel::service;
  ServiceOptions options;
  try {
    options = parseServiceOptions(argc, argv);
  } catch (const std::invalid_argument& e) {
    std::cerr << "quorvel-service: " << e.what() << "\n\n" << serviceUsage();
    return 2;
  }
  if (options.help) {
    std::cout << serviceUsage();
    return 0;
  }
  if (options.version) {
    std::cout << "quorvel-service " QUORVEL_VERSION "\n";
    return 0;
  }
  // A log reader or client that goes away must end its own connection, not the service.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    // Ends in reverse: the server first, then the io_context, which destroys
    // the handlers still queued; the sessions they hold keep the state they
    // share alive until the last of them is gone.
    // One thread does everything, the signals included, and nothing
    // resolves names: the io_context needs no locks.
    // Every slot must be able to hold its descriptor, or accept fails
    // before the connection caps can make room.
    reserveDescriptors(options);
    boost::asio::io_context io(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE);
    Server server(io, std::move(options), STDERR_FILENO);
    server.start();
    io.run();
  } catch (const std::exception& e) {
    std::cerr << "quorvel-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
