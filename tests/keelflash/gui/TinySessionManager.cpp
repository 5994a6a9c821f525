// A session manager of the X11 session protocol, just enough to ask a program to take part in a
// logout: it listens for clients, prints what they do, and on "shutdown" (a line on standard
// input) asks each of them to save itself before the session ends, letting them interact, the
// way a desktop's logout does ("shutdown-no-interaction": a logout that lets nobody stop it, the
// program is told to die when it has saved). Prints SESSION_MANAGER=... first; the test starts its
// client with that in the environment. Events, one per line on standard output:
//   registered | interact-request | interact-done cancel=0|1 | save-done success=0|1 | die | closed
#include <X11/SM/SMlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What is remembered about one client. NewClient makes it and hands it to SMlib as the data of
// each callback, and CloseConnection deletes it.
struct Client {
    SmsConn sms = nullptr;
    // True from the moment Shutdown asks for a save until that save is reported done.
    bool shuttingDown = false;
    // Set when the client cancels the logout, so that the save-done which still follows does not
    // make it die. Shutdown clears it for the next try.
    bool cancelled = false;
};

std::vector<Client*> g_clients;
// Every ICE connection, from its acceptance to its close.
std::vector<IceConn> g_connections;

// Compares pointers only and never looks inside the connection, so it may be asked about one that
// has already been closed and freed.
bool Known(IceConn ice) {
    for (IceConn known : g_connections) {
        if (known == ice) {
            return true;
        }
    }
    return false;
}

// Only takes the pointer off the list; closing the connection is up to the caller. It returns
// right after the erase because the iterator is no longer valid then. An unknown connection
// changes nothing.
void Forget(IceConn ice) {
    for (auto it = g_connections.begin(); it != g_connections.end(); ++it) {
        if (*it == ice) {
            g_connections.erase(it);
            return;
        }
    }
}
int g_nextId = 1;

void Event(const char* text) {
    std::printf("%s\n", text);
    // Standard output to a pipe is buffered in blocks, so without the flush a reader waiting for
    // the event would not see it in time.
    std::fflush(stdout);
}

// Serves both as the library's host check and as the check of each listener, so a client needs no
// authentication data to connect.
Bool AcceptAnyHost(char* /*hostname*/) {
    return True;
}

// Gives out a fresh ID and pays no heed to a previous one. In process 4242 the first client
// becomes 1tinysm4242x1 and the second 1tinysm4242x2. Returning 1 accepts the registration.
Status RegisterClient(SmsConn sms, SmPointer /*data*/, char* /*previousId*/) {
    const std::string id = "1tinysm" + std::to_string(getpid()) + "x" + std::to_string(g_nextId++);
    char* copy = static_cast<char*>(std::malloc(id.size() + 1));
    std::memcpy(copy, id.c_str(), id.size() + 1);
    SmsRegisterClientReply(sms, copy);
    Event("registered");
    return 1;
}

// Permission is given at once, even if another client is interacting; no queue is kept.
void InteractRequest(SmsConn sms, SmPointer /*data*/, int /*dialogType*/) {
    Event("interact-request");
    SmsInteract(sms);
}

// A cancel counts only while this client is being asked to shut down. The mark is set here and
// read in SaveYourselfDone, since the client still has to report its save after cancelling.
void InteractDone(SmsConn sms, SmPointer data, Bool cancelShutdown) {
    auto* client = static_cast<Client*>(data);
    Event(cancelShutdown ? "interact-done cancel=1" : "interact-done cancel=0");
    if (cancelShutdown && client->shuttingDown) {
        client->cancelled = true;
        SmsShutdownCancelled(sms);
    }
}

// A save that a client asks for itself is dropped; the saves here are started by Shutdown.
void SaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

// Phase 2 is granted straight away, without waiting for the other clients to finish their first
// phase.
void SaveYourselfPhase2Request(SmsConn sms, SmPointer) {
    SmsSaveYourselfPhase2(sms);
}

// Ends one save. After a shutdown that was not cancelled the client is told to die, whether its
// save succeeded or not. After interact-done cancel=1 only the save-done line is printed. The flag
// is cleared last because the test above needs it.
void SaveYourselfDone(SmsConn sms, SmPointer data, Bool success) {
    auto* client = static_cast<Client*>(data);
    Event(success ? "save-done success=1" : "save-done success=0");
    if (client->shuttingDown && !client->cancelled) {
        Event("die");
        SmsDie(sms);
    }
    client->shuttingDown = false;
}

// Runs inside IceProcessMessages when the client closes its session, which is why main looks the
// connection up again after that call.
void CloseConnection(SmsConn sms, SmPointer data, int count, char** reasons) {
    auto* client = static_cast<Client*>(data);
    SmFreeReasons(count, reasons);
    Event("closed");
    // Must be fetched before SmsCleanUp, which frees the session connection it is read from.
    IceConn ice = SmsGetIceConnection(sms);
    SmsCleanUp(sms);
    // Without this, IceCloseConnection could start negotiating the shutdown with the client
    // instead of closing at once.
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    Forget(ice);
    for (auto it = g_clients.begin(); it != g_clients.end(); ++it) {
        if (*it == client) {
            g_clients.erase(it);
            break;
        }
    }
    delete client;
}

// The callback owns the properties and the array that holds them, so both are freed. Nothing is
// stored.
void SetProperties(SmsConn, SmPointer, int count, SmProp** props) {
    for (int i = 0; i < count; ++i) {
        SmFreeProperty(props[i]);
    }
    std::free(props);
}

// The names and their array belong to the callback as well; with no properties stored there is
// nothing to delete.
void DeleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i) {
        std::free(names[i]);
    }
    std::free(names);
}

// Answers with an empty list, in keeping with SetProperties, which stores nothing.
void GetProperties(SmsConn sms, SmPointer) {
    SmsReturnProperties(sms, 0, nullptr);
}

// Called by SMlib for each new session client. The mask has to name the same callbacks as are
// filled in below, so a callback added to one must be added to the other. Returning 1 accepts the
// client.
Status NewClient(SmsConn sms, SmPointer /*managerData*/, unsigned long* mask, SmsCallbacks* cb,
                 char** /*failureReason*/) {
    auto* client = new Client;
    client->sms = sms;
    g_clients.push_back(client);
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    cb->register_client = {RegisterClient, client};
    cb->interact_request = {InteractRequest, client};
    cb->interact_done = {InteractDone, client};
    cb->save_yourself_request = {SaveYourselfRequest, client};
    cb->save_yourself_phase2_request = {SaveYourselfPhase2Request, client};
    cb->save_yourself_done = {SaveYourselfDone, client};
    cb->close_connection = {CloseConnection, client};
    cb->set_properties = {SetProperties, client};
    cb->delete_properties = {DeleteProperties, client};
    cb->get_properties = {GetProperties, client};
    return 1;
}

// Both flags are set before the request goes out, so the answers find the state of this shutdown
// and not a cancel left from an earlier one. The True argument tells the client that a shutdown is
// under way, and the final False that it need not hurry.
void Shutdown(int interactStyle) {
    for (Client* client : g_clients) {
        client->shuttingDown = true;
        client->cancelled = false;
        SmsSaveYourself(client->sms, SmSaveBoth, True, interactStyle, False);
    }
}

// A client that dies mid-conversation is a case to report, not a reason for this program to end
// (ICE's default handler exits).
void IgnoreIoError(IceConn /*conn*/) {}

} // namespace

// Sets up the listeners, prints their address and then serves everything from one poll loop in a
// single thread. The callbacks above run inside IceProcessMessages, so the lists need no locks,
// but they can change during that call.
int main() {
    IceSetIOErrorHandler(IgnoreIoError);
    char error[256] = {};
    if (!SmsInitialize("keelflash-tests", "1.0", NewClient, nullptr, AcceptAnyHost, sizeof error,
                       error)) {
        std::fprintf(stderr, "tiny-sm: %s\n", error);
        return 1;
    }
    int listenCount = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&listenCount, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "tiny-sm: %s\n", error);
        return 1;
    }
    for (int i = 0; i < listenCount; ++i) {
        IceSetHostBasedAuthProc(listeners[i], AcceptAnyHost);
    }
    char* ids = IceComposeNetworkIdList(listenCount, listeners);
    // Printed only once the listeners exist, so a client started on reading this line can connect
    // at once.
    std::printf("SESSION_MANAGER=%s\n", ids);
    std::fflush(stdout);
    std::free(ids);

    // Keeps an unfinished line from one read to the next.
    std::string input;
    for (;;) {
        // Rebuilt on each round in a fixed order: standard input, the listeners, the connections.
        // With 2 listeners, the first connection is at index 3.
        std::vector<pollfd> fds;
        fds.push_back({STDIN_FILENO, POLLIN, 0});
        for (int i = 0; i < listenCount; ++i) {
            fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        }
        // A copy, because accepting and closing change g_connections during the round, while the
        // indexes into fds must go on matching.
        const std::vector<IceConn> conns = g_connections;
        for (IceConn conn : conns) {
            fds.push_back({IceConnectionNumber(conn), POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }

        // Any event counts, a hang-up included: the read then returns 0 and the program ends, so
        // it does not outlive a test that closes its input.
        if (fds[0].revents != 0) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                return 0;
            }
            input.append(buffer, static_cast<size_t>(n));
            // One read can bring several lines or part of one. From "shutdown" and a newline
            // followed by "qu", the shutdown is carried out and "qu" waits for the rest.
            for (size_t end; (end = input.find('\n')) != std::string::npos;) {
                const std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                if (line == "shutdown") {
                    Shutdown(SmInteractStyleAny);
                } else if (line == "shutdown-no-interaction") {
                    Shutdown(SmInteractStyleNone);
                } else if (line == "quit") {
                    IceFreeListenObjs(listenCount, listeners);
                    return 0;
                }
            }
        }
        for (int i = 0; i < listenCount; ++i) {
            if (fds[1 + i].revents == 0) {
                continue;
            }
            IceAcceptStatus status;
            if (IceConn conn = IceAcceptConnection(listeners[i], &status); conn != nullptr) {
                // The new connection is not in this round's copy; it is polled from the next round
                // on, where IceProcessMessages takes its handshake further.
                g_connections.push_back(conn);
            }
        }
        for (size_t i = 0; i < conns.size(); ++i) {
            if (fds[1 + listenCount + i].revents == 0) {
                continue;
            }
            IceConn conn = conns[i];
            const IceProcessMessagesStatus status = IceProcessMessages(conn, nullptr, nullptr);
            if (!Known(conn)) {
                continue; // closed by the client's own request, inside the call
            }
            // Pending is a normal state here, as the handshake is spread over several calls. An
            // I/O error or any state other than pending and accepted ends the connection.
            if (status == IceProcessMessagesIOError ||
                (IceConnectionStatus(conn) != IceConnectPending &&
                 IceConnectionStatus(conn) != IceConnectAccepted)) {
                Forget(conn);
                IceSetShutdownNegotiation(conn, False);
                IceCloseConnection(conn);
            }
        }
    }
}
