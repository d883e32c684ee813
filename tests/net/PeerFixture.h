/*
 * Starts real peers bound to loopback and pumps their receive queues for the transport tests.
 * StartServer and StartClient return a PeerPtr, or null when Startup fails; the socket binds port
 * 0, so PortOf reads back the port the system picked. Drain, WaitFor, Collect and ConnectOutcome
 * copy each Packet into a Msg before deallocating it, so tests keep messages after the peer has
 * reclaimed the packet. ConnectPair waits for the client's acceptance first and then the server's
 * notice. BindLoopbackSocket and LoopbackSockaddr give a plain UDP socket for hand-made datagrams.
 */
#ifndef YOX_TESTS_PEERFIXTURE_H
#define YOX_TESTS_PEERFIXTURE_H

// Real peers on loopback for the transport tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/MessageIdentifiers.h"
#include "net/RakPeerInterface.h"

// A received message, copied out of the peer.
struct Msg
{
	unsigned char id = 0;
	// Stays -1 when the packet carries UNASSIGNED_SYSTEM_INDEX, so tests can tell an unindexed
	// sender from index 0.
	int index = -1;
	SystemAddress address = UNASSIGNED_SYSTEM_ADDRESS;
	std::vector<unsigned char> bytes;
};

struct PeerDeleter
{
	void operator()(RakPeerInterface *p) const
	{
		// Runs whenever a non-null PeerPtr is reset or goes out of scope, including the local peer
		// dropped when Startup fails in StartServer or StartClient.
		p->Shutdown(0);
		RakNetworkFactory::DestroyRakPeerInterface(p);
	}
};
typedef std::unique_ptr<RakPeerInterface, PeerDeleter> PeerPtr;

inline PeerPtr StartServer(unsigned short limit, const char *password = nullptr, const char *bind = "127.0.0.1")
{
	PeerPtr peer(RakNetworkFactory::GetRakPeerInterface());
	if (password)
		peer->SetIncomingPassword(password, int(std::string(password).size()));
	peer->SetTimeoutTime(3000, UNASSIGNED_SYSTEM_ADDRESS);
	peer->SetMaximumIncomingConnections(limit);
	// Port 0 lets the operating system choose a free port, so concurrent tests don't collide;
	// PortOf reads the chosen one back.
	SocketDescriptor socket(0, bind);
	// Returning nullptr here destroys the created peer through PeerDeleter, so callers only have
	// to check for null.
	if (!peer->Startup(limit, 5, &socket, 1))
		return nullptr;
	return peer;
}

inline PeerPtr StartClient(const char *bind = "127.0.0.1")
{
	PeerPtr peer(RakNetworkFactory::GetRakPeerInterface());
	peer->SetTimeoutTime(10000, UNASSIGNED_SYSTEM_ADDRESS);
	SocketDescriptor socket(0, bind);
	if (!peer->Startup(1, 5, &socket, 1))
		return nullptr;
	return peer;
}

inline unsigned short PortOf(const PeerPtr &peer)
{
	return peer->GetInternalID().port;
}

inline std::vector<Msg> Drain(RakPeerInterface *peer)
{
	std::vector<Msg> out;
	while (Packet *p = peer->Receive())
	{
		Msg m;
		// The first byte is the message identifier; Drain assumes every packet has at least one
		// byte.
		m.id = p->data[0];
		m.index = p->systemIndex == UNASSIGNED_SYSTEM_INDEX ? -1 : p->systemIndex;
		m.address = p->systemAddress;
		m.bytes.assign(p->data, p->data + p->length);
		out.push_back(m);
		// The packet is freed only after its bytes are copied into m.
		peer->DeallocatePacket(p);
	}
	return out;
}

// Pumps peer until a message with identifier id arrives; earlier messages go
// to skipped when given. Bounded by timeoutMs.
inline bool WaitFor(RakPeerInterface *peer, unsigned char id, Msg *found = nullptr, int timeoutMs = 3000,
                    std::vector<Msg> *skipped = nullptr)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	while (std::chrono::steady_clock::now() < end)
	{
		while (Packet *p = peer->Receive())
		{
			Msg m;
			m.id = p->data[0];
			m.index = p->systemIndex == UNASSIGNED_SYSTEM_INDEX ? -1 : p->systemIndex;
			m.address = p->systemAddress;
			m.bytes.assign(p->data, p->data + p->length);
			peer->DeallocatePacket(p);
			if (m.id == id)
			{
				if (found)
					*found = m;
				// Returns at the first match, so packets behind it stay queued in the peer for the
				// next Receive or WaitFor.
				return true;
			}
			// With skipped null, non-matching messages are lost for good.
			if (skipped)
				skipped->push_back(m);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return false;
}

// Collects everything peer delivers during ms milliseconds.
inline std::vector<Msg> Collect(RakPeerInterface *peer, int ms)
{
	std::vector<Msg> out;
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	while (std::chrono::steady_clock::now() < end)
	{
		std::vector<Msg> got = Drain(peer);
		out.insert(out.end(), got.begin(), got.end());
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return out;
}

// Connects client to server and waits until both sides see the connection;
// returns the server's index for it, or -1.
inline int ConnectPair(RakPeerInterface *server, unsigned short port, RakPeerInterface *client,
                       const char *password = nullptr)
{
	// The length excludes the terminator; a null password gives length 0.
	int length = password ? int(std::string(password).size()) : 0;
	if (!client->Connect("127.0.0.1", port, password, length))
		return -1;
	Msg accepted, incoming;
	// The client's acceptance is awaited first while the server's notice waits in its queue; other
	// messages on either side are discarded.
	if (!WaitFor(client, ID_CONNECTION_REQUEST_ACCEPTED, &accepted))
		return -1;
	if (!WaitFor(server, ID_NEW_INCOMING_CONNECTION, &incoming))
		return -1;
	return incoming.index;
}

// The first message the client gets after asking to connect.
inline unsigned char ConnectOutcome(RakPeerInterface *client, unsigned short port, const char *password = nullptr,
                                    int timeoutMs = 3000)
{
	int length = password ? int(std::string(password).size()) : 0;
	// 0 is the no-outcome result, both here and when nothing arrives before timeoutMs.
	if (!client->Connect("127.0.0.1", port, password, length))
		return 0;
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	while (std::chrono::steady_clock::now() < end)
	{
		std::vector<Msg> got = Drain(client);
		if (!got.empty())
			return got.front().id;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return 0;
}

inline sockaddr_in LoopbackSockaddr(unsigned short port)
{
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return a;
}

// A plain UDP socket on 127.0.0.1 and a free port, to speak the wire by hand.
inline int BindLoopbackSocket()
{
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in a = LoopbackSockaddr(0);
	// A failed socket call returns its -1 unchanged; a failed bind closes the socket first, so -1
	// means no descriptor is held.
	if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
	{
		close(s);
		return -1;
	}
	return s;
}

inline SystemAddress Loopback(unsigned short port)
{
	SystemAddress a;
	a.SetBinaryAddress("127.0.0.1");
	a.port = port;
	return a;
}

#endif
