#pragma once
// The reconnect supervisor's shared record, one in the application state, and its one entry point for other
// modules: `Supervisor::request` hands a workstation over to the supervisor's request task.

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/rt/sync.hpp"

namespace connection::supervisor {

namespace rt = platform::rt;

// Lock order: the three locks below are each taken for one short step and released before another is taken;
// none is held across a dial, a sleep or a probe.
struct Supervisor {
  // Fired when a workstation is handed over; wakes the request task. A wake with nobody waiting is kept.
  rt::Notify requests;
  // Workstations that have a running reconnect task (at most one task per identifier).
  rt::Guarded<std::set<std::string>> supervising;
  // Each running reconnect task's wake signal, by workstation identifier.
  rt::Guarded<std::map<std::string, std::shared_ptr<rt::Notify>>> wakes;
  // Handed-over workstations not yet taken up by the request task.
  rt::Guarded<std::set<std::string>> requested;

  // Hands `workstation_id` over to the supervisor; nothing when a reconnect task already runs for it. Waits only
  // on the supervisor's own locks, so it may be called with the dial lock held.
  boost::asio::awaitable<void> request(std::string workstation_id);
};

}  // namespace connection::supervisor
