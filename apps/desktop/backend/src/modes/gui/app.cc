/*
 * Passes UI events, focus requests and URLs on to whichever sink or opener is installed.
 */
#include "modes/gui/app.h"

namespace kelva_lib::modes::gui {

base::Result<void> AppHandle::emit(std::string_view event, std::string payload_json) const {
  std::shared_ptr<EventSink> sink;
  {
    base::MutexLock lock(sink_mu_);
    // Copying the pointer keeps the sink alive through the call even if it is replaced meanwhile,
    // and the call runs without sink_mu_, so a sink may call back into the handle.
    sink = sink_;
  }
  if (!sink) return base::fail(base::ErrorKind::Other, "no window to emit {} to", event);
  return sink->emit(event, std::move(payload_json));
}

void AppHandle::set_event_sink(std::shared_ptr<EventSink> sink) {
  base::MutexLock lock(sink_mu_);
  sink_ = std::move(sink);
}

void AppHandle::focus_window() const {
  std::shared_ptr<EventSink> sink;
  {
    base::MutexLock lock(sink_mu_);
    sink = sink_;
  }
  if (sink) sink->focus_window();
}

base::Result<void> AppHandle::open_url(std::string_view url) const {
  if (!services_.open_url) return base::fail(base::ErrorKind::Other, "no URL opener");
  return services_.open_url(url);
}

}  // namespace kelva_lib::modes::gui
