#pragma once
// Whether a loopback connection comes from this process. Any local user may
// connect to a port on 127.0.0.1, so the relay serves only a connection whose
// client end is one of the process's own sockets. Internal to the ambrova module.

namespace ambrova {

// True when the connection `accepted` (IPv4, accepted on a listener of this
// process) has its client end here: one of the process's descriptors is a
// socket bound to the connection's peer address and connected to its local
// one. Only one socket can have that pair of addresses.
bool from_this_process(int accepted);

}  // namespace ambrova
