// Events: queued from any thread, flushed to pages and in-process listeners on the main thread.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/framework/bridge.hpp"
#include "platform/framework/impl.hpp"

namespace platform::framework {

// ------------------------------------------------------------------------------------------------ events

void App::Impl::queue_event(std::optional<std::string> target, std::string_view name, const json::Value& payload,
                            bool local) {
  // The payload is copied for in-process listeners only when one listens to this event: most events go to pages
  // alone, and a deep copy of each payload would be wasted work.
  if (local) {
    // On entry `local` says whether in-process listeners may get the event, afterwards whether one
    // exists. A listener added between this check and the flush therefore misses the event. The
    // lock is released before event_mutex is taken, so the two are never held together.
    std::lock_guard lock(listener_mutex);
    local = std::any_of(listeners.begin(), listeners.end(), [&](const auto& l) { return l.second.first == name; });
  }
  // The page text is built once, on the calling thread and outside event_mutex, and then shared by
  // every page that gets the event.
  Queued q{std::move(target), std::string(name), bridge::deliver_entry(name, payload), local ? payload : json::Value(),
           local};
  bool schedule = false;
  {
    std::lock_guard lock(event_mutex);
    events.push_back(std::move(q));
    // Only the event that finds no flush pending schedules one: a thousand events queued before
    // the main loop gets its turn cost one on_main call.
    if (!flush_scheduled) flush_scheduled = schedule = true;
  }
  if (schedule) {
    // The weak pointer keeps a waiting flush from prolonging the life of Impl; if it is gone by
    // then, the flush does nothing.
    std::weak_ptr<Impl> weak = self;
    on_main([weak] {
      if (auto impl = weak.lock()) impl->flush_events();
    });
  }
}

void App::Impl::flush_events() {
  std::vector<Queued> batch;
  {
    std::lock_guard lock(event_mutex);
    // The swap and the reset share one lock, so an event queued from here on, even by a listener
    // below, schedules a flush of its own and isn't stranded.
    batch.swap(events);
    flush_scheduled = false;
  }
  // One script per page for the batch (thousands of small events cost one evaluation), up to the cap.
  std::vector<const std::string*> entries;
  for (auto& [label, w] : windows) {
    if (!w.bridge) continue;
    entries.clear();
    // The entries point into the batch, which must stay unchanged until the scripts are built.
    // Batch order is kept for each page.
    for (const Queued& q : batch)
      if (!q.target || *q.target == label) entries.push_back(&q.text);
    for (const std::string& js : bridge::deliver_scripts(entries))
      webkit_web_view_evaluate_javascript(w.view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  }
  for (const Queued& q : batch) {
    if (!q.local || q.target) continue;
    // The matching functions are copied out and called without the lock, so a listener may itself
    // call listen or unlisten. One removed during this round still runs for the current event.
    std::vector<std::function<void(const json::Value&)>> fns;
    {
      std::lock_guard lock(listener_mutex);
      for (auto& [id, entry] : listeners)
        if (entry.first == q.name) fns.push_back(entry.second);
    }
    for (auto& fn : fns) fn(q.value);
  }
}

base::Result<void, std::string> App::emit(const EventName& event, const json::Value& payload) const {
  impl_->queue_event(std::nullopt, event.text(), payload, true);
  return {};
}

base::Result<void, std::string> App::emit_to(std::string_view label, const EventName& event,
                                             const json::Value& payload) const {
  return relay_to(label, event.text(), payload);
}

base::Result<void, std::string> App::relay_to(std::string_view label, std::string_view event,
                                              const json::Value& payload) const {
  // Success means queued, not delivered: a label that matches no window at the flush simply drops
  // the event.
  impl_->queue_event(std::string(label), event, payload, false);
  return {};
}

ListenerId App::listen(std::string event, std::function<void(const json::Value&)> listener) const {
  std::lock_guard lock(impl_->listener_mutex);
  ListenerId id = impl_->next_listener++;
  impl_->listeners.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void App::unlisten(ListenerId id) const {
  std::lock_guard lock(impl_->listener_mutex);
  impl_->listeners.erase(id);
}

bool App::page_listens(std::string_view event) const {
  std::lock_guard lock(impl_->listener_mutex);
  for (const auto& [label, events] : impl_->page_listeners)
    if (events.find(std::string(event)) != events.end()) return true;
  return false;
}

void App::Impl::forget_page_listeners(std::string_view label) {
  std::lock_guard lock(listener_mutex);
  if (auto it = page_listeners.find(label); it != page_listeners.end()) page_listeners.erase(it);
}
}  // namespace platform::framework
