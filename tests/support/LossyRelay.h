#ifndef YOX_TESTS_SUPPORT_LOSSYRELAY_H
#define YOX_TESTS_SUPPORT_LOSSYRELAY_H

// A UDP relay on 127.0.0.1 that loses, delays (and so reorders) and
// duplicates datagrams both ways, from a seeded generator: put it between a
// client and a server to see the reliability layer at work. Each client
// address gets its own socket towards the server, so the server sees one
// source per client.

#include <atomic>
#include <cstdint>
#include <thread>

struct SLossiness
{
	unsigned int dropPercent = 10;
	unsigned int duplicatePercent = 3;
	// A delayed datagram waits minDelayMs + 1 to maxDelayMs ms, so later ones
	// pass it; with every one delayed and a small spread, a link of that
	// latency.
	unsigned int delayPercent = 5;
	unsigned int minDelayMs = 0;
	unsigned int maxDelayMs = 20;
	uint32_t seed = 1;
};

class CLossyRelay
{
public:
	CLossyRelay(unsigned short serverPort, const SLossiness &lossiness);
	~CLossyRelay();
	CLossyRelay(const CLossyRelay &) = delete;
	CLossyRelay &operator=(const CLossyRelay &) = delete;

	// The port clients connect to; 0 when the relay could not start.
	unsigned short Port() const { return port; }
	unsigned int Dropped() const { return dropped; }
	unsigned int Forwarded() const { return forwarded; }

private:
	void Run();

	unsigned short serverPort;
	SLossiness lossiness;
	int listener = -1;
	unsigned short port = 0;
	std::atomic<bool> running{false};
	std::atomic<unsigned int> dropped{0};
	std::atomic<unsigned int> forwarded{0};
	std::thread thread;
};

#endif
