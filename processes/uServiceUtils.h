// Stopping and removing services and drivers, for the :Services section and
// for CleanUp. Both return their result line; neither sets rebootNeeded.
#pragma once
#include "base/text.h"

namespace zorva {
class FormState;

// Stop waits: a check every 5000 ms, at most 12 of them.
inline constexpr uint32_t kServiceStopPollMs = 5000;
inline constexpr int kServiceStopPolls = 12;

// Sends the stop control and waits until the service reports it stopped, for
// at most a minute (less when its check point goes backwards or a query
// fails), pumping messages all the while. "Service <name> stopped
// successfully!" (a service that was not running counts), "Error: Unable to
// stop service <name>!", or "Error: No service named <name> was found to
// stop!" when the service does not open. `computer` must be empty (the local
// computer): any other computer is never reached.
wstr StopService(FormState& form, wview computer, wview name);

// Deletes the service through the service manager when it is stopped;
// otherwise (still running, the manager refuses) deletes its configuration
// key HKLM\SYSTEM\CurrentControlSet\Services\<name> directly. Removes the
// legacy key Enum\Root\LEGACY_<name> silently in both cases.
wstr RemoveService(FormState& form, wview name);

}  // namespace zorva
