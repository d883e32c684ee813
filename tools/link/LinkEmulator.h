#ifndef YOX_TOOLS_LINK_LINKEMULATOR_H
#define YOX_TOOLS_LINK_LINKEMULATOR_H

// A UDP relay between a port on 127.0.0.1 and a server on 127.0.0.1 that
// emulates each client's link: every client source address gets its own
// link (a CLinkPath each way) and its own socket towards the server, so the
// server sees one source per client. One thread, woken by the sockets or by
// the next datagram due; arrivals are taken at the kernel's receive time, and
// the thread raises its own priority (nice -10) where it may.
//
// In a test: CLinkEmulator link(settings); link.Start(); send to
// link.Port(); read link.Counters(kLinkDown); link.Stop(). A program that
// has a thread of its own to give calls Open() and then Poll() in a loop.

#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "link/DatagramPool.h"
#include "link/LinkPath.h"

// Down: from the server to the client; up: from the client to the server.
enum ELinkDirection
{
	kLinkDown = 0,
	kLinkUp = 1
};

struct CLinkSettings
{
	unsigned short listenPort = 0; // 0: any free port
	unsigned short serverPort = 0;
	CLinkDirection down;
	CLinkDirection up;
	uint32_t seed = 1;
	// Datagrams held at once by every link together; one more is dropped at
	// the queue.
	size_t poolDatagrams = 16384;
};

class CLinkEmulator
{
public:
	static constexpr int kMaxLinks = 256;

	explicit CLinkEmulator(const CLinkSettings &settings);
	~CLinkEmulator();
	CLinkEmulator(const CLinkEmulator &) = delete;
	CLinkEmulator &operator=(const CLinkEmulator &) = delete;

	// Binds the listening port: 1, or -1 with the reason in Error().
	int Open();
	// Carries datagrams until deadlineNs (of NowNs), until watchFd (-1:
	// none) can be read, or until a stop is asked: 1 at the deadline, 2 when
	// watchFd can be read, 0 when stopped.
	int Poll(int64_t deadlineNs, int watchFd = -1);
	// Open, then Poll on a thread of its own until Stop: 1, or -1.
	int Start();
	// Asks the loop to end; safe in a signal handler.
	void RequestStop();
	// RequestStop, and waits for the thread of Start.
	void Stop();

	unsigned short Port() const { return port; }
	const std::string &Error() const { return error; }
	// Readable from any thread while the link runs.
	CLinkCounters Counters(ELinkDirection direction) const { return tallies[direction].Read(); }
	// The clock of every time here: CLOCK_MONOTONIC in nanoseconds.
	static int64_t NowNs();

private:
	struct CLink
	{
		int socket = -1; // connected to the server; -1: a free entry
		sockaddr_in client = {};
		CLinkPath paths[2];
		int64_t lastHeardNs = 0;
	};

	void SendDue(int64_t nowNs);
	// 1 sent, -1 not.
	int SendOn(CLink &link, int direction, int slot);
	int64_t NextDueNs() const;
	void ReadClients();
	void ReadServer(CLink &link);
	CLink *LinkOf(const sockaddr_in &client, int64_t nowNs);
	void CloseIdle(int64_t nowNs);
	void RebuildPolled();

	CLinkSettings settings;
	int listener = -1;
	int wake = -1; // an eventfd that ends a wait when a stop is asked
	unsigned short port = 0;
	std::string error;
	CDatagramPool pool;
	CLinkRandom random;
	CLinkTally tallies[2];
	std::vector<CLink> links;
	int linkCount = 0; // entries in use or used before, from the front
	std::vector<pollfd> polled;
	std::vector<int> polledLinks; // the link of each polled socket after the first ones
	bool polledStale = true;
	int64_t nextIdleCheckNs = 0;
	std::vector<unsigned char> buffer;
	std::atomic<bool> stopping{false};
	std::thread thread;
};

#endif
