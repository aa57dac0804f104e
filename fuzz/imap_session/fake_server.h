// The server end of the IMAP checker's connection in the fuzz target: the
// target links this in place of the real TCP connection, so the session runs
// its own receive thread exactly as over a socket, while the harness decides
// what the "server" sends and sees every command line the session sends.
#pragma once

#include <string>
#include <vector>

namespace fakeimap {

// Hands bytes to the session's receive thread and waits until they are
// handled (or the connection has ended).
void Deliver(const std::string& bytes);
// Ends the connection from the server's side; the session's closed callback
// runs on its receive thread. Waits for it.
void CloseFromServer();
// The lines the session sent so far, and forgets them.
std::vector<std::string> TakeSent();
size_t SentCount();

} // namespace fakeimap
