// yox-joinbench: how long a join takes. Connects a client, sends
// "ClientJoin" and times until "DownloadComplete" arrives, counting the calls
// of the download in between; the client then leaves and the next one joins.
//
// Usage: yox-joinbench HOST PORT JOINS
//
// Prints one line per join and a last line
//   RESULT joins=N messages=M min_ms=.. p50_ms=.. max_ms=.. mean_ms=..
// where messages is the number of calls of the last download, the
// "DownloadComplete" included. Exits 1 when a join fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/HeadlessClient.h"

namespace
{

using Clock = std::chrono::steady_clock;

const int kMaxJoins = 1000;
const int kConnectTimeoutMs = 3000;
const int kDownloadTimeoutMs = 10000;

double Milliseconds(Clock::duration d)
{
	return std::chrono::duration<double, std::milli>(d).count();
}

// One join: the time to "DownloadComplete" and the calls received, or a
// negative time when it failed.
double TimeOneJoin(const std::string &host, unsigned short port, int number, int &messages)
{
	CHeadlessClient client;
	if (!client.Connect(host, port) || !client.WaitFor(CClientEvent::kConnected, kConnectTimeoutMs))
		return -1;
	Clock::time_point start = Clock::now();
	if (!client.Join("Bench" + std::to_string(number)))
		return -1;
	messages = 0;
	Clock::time_point end = start + std::chrono::milliseconds(kDownloadTimeoutMs);
	while (Clock::now() < end)
	{
		for (const CClientEvent &e : client.Poll())
		{
			if (e.kind != CClientEvent::kRpc)
				continue;
			messages++;
			if (e.rpcName == "DownloadComplete")
			{
				double ms = Milliseconds(e.time - start);
				client.Disconnect();
				return ms;
			}
		}
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	return -1;
}

} // namespace

int main(int argc, char **argv)
{
	int joins = argc == 4 ? std::atoi(argv[3]) : 0;
	int port = argc == 4 ? std::atoi(argv[2]) : 0;
	if (joins < 1 || joins > kMaxJoins || port < 1 || port > 65535)
	{
		std::fprintf(stderr, "usage: yox-joinbench HOST PORT JOINS (1 to %d)\n", kMaxJoins);
		return 2;
	}
	std::vector<double> times;
	int messages = 0;
	for (int i = 0; i < joins; i++)
	{
		double ms = TimeOneJoin(argv[1], (unsigned short)port, i, messages);
		if (ms < 0)
		{
			std::printf("join %d failed\n", i + 1);
			return 1;
		}
		std::printf("join %d: %.1f ms, %d calls\n", i + 1, ms, messages);
		std::fflush(stdout);
		times.push_back(ms);
		// Let the server see the leave before the next join.
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	std::vector<double> sorted = times;
	std::sort(sorted.begin(), sorted.end());
	double sum = 0;
	for (double t : times)
		sum += t;
	std::printf("RESULT joins=%d messages=%d min_ms=%.1f p50_ms=%.1f max_ms=%.1f mean_ms=%.1f\n", joins, messages,
	            sorted.front(), sorted[sorted.size() / 2], sorted.back(), sum / joins);
	return 0;
}
