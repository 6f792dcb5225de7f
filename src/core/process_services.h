#pragma once

// Ties together the process-wide services that live in separate modules. Every program that runs commands
// (the launcher, quillon-invoke, the browser-test host) calls this once on its main thread, before the
// dispatcher runs anything.
namespace quillon::core {

// Sets up the HTTP layer on the calling thread and lets it read the launcher session, which it attaches to
// requests for the community's own API host, from the credential store.
void connect_process_services();

}  // namespace quillon::core
