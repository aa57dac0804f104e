// The servers at the other end of the MSN bridge's connections in the fuzz
// target: the target links this in place of the real TCP connection, so the
// client runs its receive threads exactly as over sockets, while the harness
// decides what each connection receives and sees every line the client sends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fakemsn {

// Connections the client opened so far, in order (ended ones included).
size_t ConnectionCount();
// The address the client asked for on that connection.
std::string ConnectionAddress(size_t index);
// Hands bytes to that connection's receive thread and waits until they are
// handled; nothing when the connection has ended.
void Deliver(size_t index, const std::string& bytes);
// Ends the connection from the server's side and waits for the client to
// hear of it.
void CloseFromServer(size_t index);
// Everything sent on any connection so far, and forgets it.
std::vector<std::string> TakeSent();
// Waits for every receive thread to end and forgets the connections.
void Reset();

} // namespace fakemsn
