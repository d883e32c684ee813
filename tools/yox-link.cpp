// yox-link: a link emulator. A UDP relay between LISTEN_PORT on 127.0.0.1 and
// a server on 127.0.0.1 port SERVER_PORT that gives every client the link
// set here: clients connect to LISTEN_PORT instead of the server.
//
// Usage: yox-link LISTEN_PORT SERVER_PORT [--rate-down B/s] [--rate-up B/s]
//                 [--delay-down MS] [--delay-up MS] [--jitter-down MS]
//                 [--jitter-up MS] [--queue-down BYTES] [--queue-up BYTES]
//                 [--loss-down PCT] [--loss-up PCT] [--dup-down PCT]
//                 [--dup-up PCT] [--reorder-down PCT] [--reorder-up PCT]
//                 [--seed N] [--seconds N] [--quiet]
//
// Down is from the server to the client, up from the client to the server;
// each way has its own settings. A datagram arriving one way is first lost
// at random (PCT percent, "lost"), then joins the drop-tail queue in front of
// the bottleneck: if its bytes do not fit beside those still waiting, it is
// "dropped" (dropped at the queue). It leaves the bottleneck at the rate,
// serialised in bytes / rate seconds counting the UDP payload only (no IP or
// UDP headers), and is held in the queue until its last byte has left. Then
// it waits the delay plus a uniform jitter of 0 to MS before it is sent on;
// jitter never lets a datagram leave before the one ahead of it. A reordered
// datagram (PCT percent) is held 5 ms longer, so later ones pass it; a
// duplicated one (PCT percent) is sent twice when it is due.
//
// Rates are bytes a second, with k or M for thousands or millions of bytes,
// or kbit or Mbit for bits (--rate-down 1Mbit is 125000 bytes a second);
// 0 is unlimited. Delays and jitter are milliseconds, fractions allowed.
// Defaults: unlimited rate, no delay, no jitter, no loss, a queue of 65536
// bytes (used only with a rate), seed 1. LISTEN_PORT 0 takes a free port.
//
// Every client source address gets a link of its own (its own queue each
// way) and a socket of its own towards the server, so the server sees one
// source per client. At most 256 links at once: a source past that is not
// carried. A link that has carried nothing for 60 s is closed. Datagrams of
// more than 2048 bytes are dropped at the queue. Run as root, it raises its
// priority (nice -10) so that busy programs beside it do not hold up its
// datagrams.
//
// Output, a line each: at the start
//   yox-link: listening on 127.0.0.1 port P, server 127.0.0.1 port S
// each second unless --quiet (what was carried and dropped in that second,
// and the bytes in the queues now)
//   [  5s] down carried N B (D dgrams) queued Q B dropped K lost L | up ...
// and at the end, one line each way
//   RESULT dir=down datagrams_in= bytes_in= carried= bytes_carried=
//     dropped_queue= lost= duplicated= reordered= max_queue_bytes=
// carried counts the datagrams sent on, second copies included;
// duplicated and reordered count the datagrams chosen for it;
// max_queue_bytes is the most that one client's queue held. It ends on
// SIGTERM or SIGINT, after --seconds N, or at the line "quit" on standard
// input (the end of input does not end it), with status 0; bad arguments
// give status 2, a port that cannot be had 1.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "link/LinkArguments.h"

namespace
{

const char kUsage[] =
    "usage: yox-link LISTEN_PORT SERVER_PORT [--rate-down B/s] [--rate-up B/s] [--delay-down MS] [--delay-up MS]\n"
    "                [--jitter-down MS] [--jitter-up MS] [--queue-down BYTES] [--queue-up BYTES]\n"
    "                [--loss-down PCT] [--loss-up PCT] [--dup-down PCT] [--dup-up PCT]\n"
    "                [--reorder-down PCT] [--reorder-up PCT] [--seed N] [--seconds N] [--quiet]\n"
    "rates in bytes a second of UDP payload, or with k, M (bytes), kbit, Mbit (bits); 0 unlimited\n";
const int64_t kSecondNs = 1000000000;
const char *const kDirections[] = {"down", "up"};

CLinkEmulator *g_link = nullptr;

void OnSignal(int)
{
	if (g_link)
		g_link->RequestStop();
}

void PrintSecond(int second, const CLinkCounters now[2], const CLinkCounters before[2])
{
	std::string line;
	char part[256];
	std::snprintf(part, sizeof(part), "[%3ds]", second);
	line = part;
	for (int d = kLinkDown; d <= kLinkUp; d++)
	{
		std::snprintf(part, sizeof(part),
		              "%s %s carried %" PRIu64 " B (%" PRIu64 " dgrams) queued %" PRIu64 " B dropped %" PRIu64
		              " lost %" PRIu64,
		              d == kLinkDown ? "" : " |", kDirections[d], now[d].bytesCarried - before[d].bytesCarried,
		              now[d].carried - before[d].carried, now[d].queuedBytes,
		              now[d].droppedQueue - before[d].droppedQueue, now[d].lost - before[d].lost);
		line += part;
	}
	std::printf("%s\n", line.c_str());
	std::fflush(stdout);
}

void PrintResults(const CLinkEmulator &link)
{
	for (int d = kLinkDown; d <= kLinkUp; d++)
	{
		CLinkCounters c = link.Counters(ELinkDirection(d));
		std::printf("RESULT dir=%s datagrams_in=%" PRIu64 " bytes_in=%" PRIu64 " carried=%" PRIu64
		            " bytes_carried=%" PRIu64 " dropped_queue=%" PRIu64 " lost=%" PRIu64 " duplicated=%" PRIu64
		            " reordered=%" PRIu64 " max_queue_bytes=%" PRIu64 "\n",
		            kDirections[d], c.datagramsIn, c.bytesIn, c.carried, c.bytesCarried, c.droppedQueue, c.lost,
		            c.duplicated, c.reordered, c.maxQueueBytes);
	}
	std::fflush(stdout);
}

// Reads what standard input has: 1 at the line "quit", 0 otherwise; the end
// of input (or none at all) stops the watch.
int ReadInput(int &fd, std::string &pending)
{
	char text[512];
	ssize_t n = read(fd, text, sizeof(text));
	if (n <= 0)
	{
		fd = -1;
		return 0;
	}
	pending.append(text, size_t(n));
	size_t end;
	while ((end = pending.find('\n')) != std::string::npos)
	{
		std::string line = pending.substr(0, end);
		pending.erase(0, end + 1);
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		if (line == "quit")
			return 1;
	}
	if (pending.size() > 4096)
		pending.clear();
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	CLinkOptions options;
	std::string error;
	if (ParseLinkArguments(argc, argv, options, error) != 1)
	{
		std::fprintf(stderr, "yox-link: %s\n%s", error.c_str(), kUsage);
		return 2;
	}
	if (options.help)
	{
		std::printf("%s", kUsage);
		return 0;
	}
	// Watched for "quit" only when open: else the first socket would take
	// its number.
	int input = fcntl(STDIN_FILENO, F_GETFD) >= 0 ? STDIN_FILENO : -1;
	CLinkEmulator link(options.link);
	if (link.Open() != 1)
	{
		std::fprintf(stderr, "yox-link: %s\n", link.Error().c_str());
		return 1;
	}
	// Whoever reads the first line may signal at once.
	g_link = &link;
	struct sigaction action = {};
	action.sa_handler = OnSignal;
	sigaction(SIGTERM, &action, nullptr);
	sigaction(SIGINT, &action, nullptr);
	std::printf("yox-link: listening on 127.0.0.1 port %u, server 127.0.0.1 port %u\n", link.Port(),
	            options.link.serverPort);
	std::fflush(stdout);

	const int64_t start = CLinkEmulator::NowNs();
	const int64_t end = options.seconds > 0 ? start + options.seconds * kSecondNs : INT64_MAX;
	int64_t nextSecond = start + kSecondNs;
	int second = 0;
	std::string pending;
	CLinkCounters before[2] = {};
	for (;;)
	{
		int polled = link.Poll(std::min(nextSecond, end), input);
		if (polled == 0)
			break;
		if (polled == 2 && ReadInput(input, pending) == 1)
			break;
		int64_t now = CLinkEmulator::NowNs();
		if (now >= nextSecond)
		{
			CLinkCounters counters[2] = {link.Counters(kLinkDown), link.Counters(kLinkUp)};
			second++;
			if (!options.quiet)
				PrintSecond(second, counters, before);
			before[0] = counters[0];
			before[1] = counters[1];
			nextSecond += kSecondNs;
		}
		if (now >= end)
			break;
	}
	g_link = nullptr;
	PrintResults(link);
	return 0;
}
