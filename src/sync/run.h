#pragma once
// One sync of the player's copy with the content server: manifest, packs,
// stored manifest and content version, then the game client.

#include <string>

#include "platform/error.h"
#include "sync/events.h"

namespace kestrin::sync {

// Sends events to `sink`; returns an error text on the failures that stop the run.
Status run(const std::string& sync_url, const std::string& releases_host, const StatusSink& sink);

}  // namespace kestrin::sync
