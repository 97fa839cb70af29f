// A renderer that starts late asks a controller or a peer renderer for the
// scene: ADM-OSC queries for every object, the answers taken as messages
// before the first block.
#pragma once

#include "live/control.h"

#include <string>

namespace norvakit::live {

// Queries each of `control`'s objects' position, gain, mute and name at
// `peer` ("HOST:PORT", an IPv4 address) from `local`:`reply_port` (where a
// peer answers a query), paced within what a renderer answers in a second,
// and submits the answers to `control` (they skip --allow and
// --delay-untagged: the peer was named, and they belong before the first
// block). Answers from any other sender are ignored. Waits at most a second
// past the last query. False with the reason for a bad peer text or a
// socket that cannot be bound; `missing` says how many queries went
// unanswered. Message thread, before activation.
bool ask_scene(const std::string& peer, const std::string& local, int reply_port, Control& control, int* missing,
               std::string* error);

}  // namespace norvakit::live
