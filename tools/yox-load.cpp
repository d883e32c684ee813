// yox-load: a load generator for the relay. It connects N clients to a
// running server, joins and spawns them close together (every one within 200
// units of every other), sends on-foot synchronisation from each at R Hz and
// measures what comes back: deliveries per second, loss against the relays
// expected (each message times the N-1 others) and relay latency.
//
// Usage: yox-load HOST PORT CLIENTS RATE_HZ SECONDS WARMUP_SECONDS
//                 [--cpu-pid PID] [--threads T] [--second-window AT]
//
// Each message carries its send time (u64 microseconds of the steady clock)
// in the record at offset 40, which relays copy unchanged; the latency of a
// relay is its arrival time minus that stamp. Only messages sent inside the
// measured window (WARMUP_SECONDS after the last client joined) count, and
// their relays are awaited for one more second after it. --second-window AT
// adds a second window of the same length AT s after the join: from 62 s on
// it measures after the first minute of every connection, during which
// unreliable messages travel reliably both ways. With --cpu-pid the CPU time
// of that process over each window is reported too.
//
// The clients are our own lean ones (tools/load/): a socket and a
// reliability layer each, a few threads driving many of them on a 1 ms
// cycle. A peer per client would bring a network thread per client and blur
// the arrival times of what is measured.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "load/LoadWorker.h"

namespace
{

const int kMaxClients = 100;
const int kMaxThreads = 16;
// How long the clients get to join, how long relays of a window's last
// messages are awaited, and the margin after which the workers stop anyway.
const uint64_t kJoinLimitUs = 10000000;
const uint64_t kGraceUs = 1000000;
const uint64_t kHardStopMarginUs = 5000000;
const uint64_t kPublishMarginUs = 1000;

struct CSettings
{
	std::string host;
	int port = 0;
	int clients = 0;
	int rate = 0;
	int seconds = 0;
	int warmup = 0;
	int cpuPid = 0;
	int threads = 0;
	int secondAt = -1; // no second window
};

// One measured window as the main thread samples it.
struct CWindowSample
{
	uint64_t start = 0, end = 0;
	bool started = false, ended = false;
	long long serverTicks0 = -1, serverTicks1 = -1;
	long long selfTicks0 = -1, selfTicks1 = -1;
	uint64_t cpuStart = 0, cpuEnd = 0;
	int participants = 0;
};

uint64_t Seconds(int s)
{
	return uint64_t(s) * 1000000;
}

// utime + stime of a process (0: this one), in clock ticks; -1 when it
// cannot be read.
long long CpuTicks(int pid)
{
	char path[64];
	if (pid > 0)
		std::snprintf(path, sizeof(path), "/proc/%d/stat", pid);
	else
		std::snprintf(path, sizeof(path), "/proc/self/stat");
	FILE *file = std::fopen(path, "r");
	if (!file)
		return -1;
	char text[1024];
	size_t length = std::fread(text, 1, sizeof(text) - 1, file);
	std::fclose(file);
	text[length] = 0;
	// The command name may hold spaces; the fields after it do not.
	const char *p = std::strrchr(text, ')');
	if (!p)
		return -1;
	unsigned long long utime = 0, stime = 0;
	if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
		return -1;
	return (long long)(utime + stime);
}

bool ParseArguments(int argc, char **argv, CSettings &s)
{
	if (argc < 7)
		return false;
	s.host = argv[1];
	s.port = std::atoi(argv[2]);
	s.clients = std::atoi(argv[3]);
	s.rate = std::atoi(argv[4]);
	s.seconds = std::atoi(argv[5]);
	s.warmup = std::atoi(argv[6]);
	for (int i = 7; i < argc; i += 2)
	{
		if (i + 1 >= argc)
			return false;
		if (std::strcmp(argv[i], "--cpu-pid") == 0)
			s.cpuPid = std::atoi(argv[i + 1]);
		else if (std::strcmp(argv[i], "--threads") == 0)
			s.threads = std::atoi(argv[i + 1]);
		else if (std::strcmp(argv[i], "--second-window") == 0)
			s.secondAt = std::atoi(argv[i + 1]);
		else
			return false;
	}
	if (s.threads == 0)
		s.threads = std::min(4, std::max(1, s.clients / 25));
	return s.port > 0 && s.port < 65536 && s.clients >= 2 && s.clients <= kMaxClients && s.rate >= 1 &&
	       s.rate <= 1000 && s.seconds >= 1 && s.seconds <= 3600 && s.warmup >= 0 && s.warmup <= 600 &&
	       s.threads >= 1 && s.threads <= kMaxThreads &&
	       (s.secondAt < 0 || (s.secondAt >= s.warmup + s.seconds && s.secondAt <= 3600));
}

// Only addresses: no name is looked up but localhost.
bool ServerAddress(const CSettings &s, SystemAddress &address)
{
	const char *host = s.host == "localhost" ? "127.0.0.1" : s.host.c_str();
	if (!address.SetBinaryAddress(host))
		return false;
	address.port = uint16_t(s.port);
	return true;
}

void SleepUntil(uint64_t us)
{
	uint64_t now = NowUs();
	if (us > now)
		std::this_thread::sleep_for(std::chrono::microseconds(us - now));
}

// The workers' counters, summed.
class CWorkers
{
public:
	std::vector<std::unique_ptr<CLoadWorker>> list;

	int Spawned() const
	{
		int n = 0;
		for (const auto &w : list)
			n += w->spawned.load();
		return n;
	}
	void Live(uint64_t &sent, uint64_t &received) const
	{
		sent = received = 0;
		for (const auto &w : list)
		{
			sent += w->liveSent.load();
			received += w->liveReceived.load();
		}
	}
	void JoinAll()
	{
		for (const auto &w : list)
			w->Join();
	}
};

// The per-second line.
class CReporter
{
public:
	CReporter(const CWorkers &workers, uint64_t start) : workers(workers), next(start + 1000000) {}

	uint64_t Next() const { return next; }
	void Report(const char *phase)
	{
		uint64_t sent = 0, received = 0;
		workers.Live(sent, received);
		second++;
		std::printf("[%3ds] %-8s spawned %3d  sent %6" PRIu64 "/s  delivered %8" PRIu64 "/s\n", second, phase,
		            workers.Spawned(), sent - lastSent, received - lastReceived);
		lastSent = sent;
		lastReceived = received;
		next += 1000000;
	}

private:
	const CWorkers &workers;
	uint64_t next;
	uint64_t lastSent = 0, lastReceived = 0;
	int second = 0;
};

const char *PhaseName(const CWindowSample *windows, int count, uint64_t now)
{
	const char *phase = "grace";
	for (int w = count - 1; w >= 0; w--)
		if (now < windows[w].end)
			phase = now >= windows[w].start ? (w ? "measure2" : "measure") : (w ? "between" : "warm-up");
	return phase;
}

// Takes the CPU and participant samples at a window's bounds.
void SampleWindow(CWindowSample &w, const CSettings &s, const CWorkers &workers, uint64_t now)
{
	if (!w.started && now >= w.start)
	{
		w.serverTicks0 = s.cpuPid ? CpuTicks(s.cpuPid) : -1;
		w.selfTicks0 = CpuTicks(0);
		w.cpuStart = NowUs();
		w.participants = workers.Spawned();
		w.started = true;
	}
	if (!w.ended && now >= w.end)
	{
		w.serverTicks1 = s.cpuPid ? CpuTicks(s.cpuPid) : -1;
		w.selfTicks1 = CpuTicks(0);
		w.cpuEnd = NowUs();
		w.ended = true;
	}
}

// When the window wants its next sample; never once both are taken.
uint64_t NextSample(const CWindowSample &w)
{
	if (!w.started)
		return w.start;
	if (!w.ended)
		return w.end;
	return UINT64_MAX;
}

double CpuPercent(long long ticks0, long long ticks1, double seconds)
{
	if (ticks0 < 0 || ticks1 < 0)
		return -1.0;
	return 100.0 * double(ticks1 - ticks0) / double(sysconf(_SC_CLK_TCK)) / seconds;
}

// The summary and the RESULT line of one window. Without a second window the
// RESULT line keeps its original keys, which scripts read.
void PrintWindow(int number, bool numbered, const CWindowSample &w, const CTally &t, const CSettings &s, int joined,
                 int lost)
{
	uint64_t expected = w.participants > 1 ? t.sent * uint64_t(w.participants - 1) : 0;
	double lossPct = expected ? 100.0 * (double(expected) - double(t.received)) / double(expected) : 100.0;
	double window = w.cpuEnd > w.cpuStart ? double(w.cpuEnd - w.cpuStart) / 1e6 : double(s.seconds);
	double serverCpu = CpuPercent(w.serverTicks0, w.serverTicks1, window);
	double selfCpu = CpuPercent(w.selfTicks0, w.selfTicks1, window);
	double reliablePct = t.received ? 100.0 * double(t.reliable) / double(t.received) : -1.0;
	uint64_t periodUs = 1000000 / uint64_t(s.rate);
	char label[32] = "";
	if (numbered)
		std::snprintf(label, sizeof(label), "window %d: ", number);

	std::printf("yox-load: %s%.2f s, %d clients sending, %" PRIu64 " messages sent, %" PRIu64
	            " relays expected, %" PRIu64 " received (%.0f/s), loss %.4f %%, %.1f %% arrived reliable\n",
	            numbered ? label : "window ", window, w.participants, t.sent, expected, t.received,
	            double(t.received) / window, lossPct, reliablePct);
	std::printf("yox-load: %srelay latency p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n", label,
	            double(t.latency.Percentile(0.50)) / 1000.0, double(t.latency.Percentile(0.90)) / 1000.0,
	            double(t.latency.Percentile(0.99)) / 1000.0, double(t.latency.Maximum()) / 1000.0);
	std::printf("yox-load: %ssends behind schedule p99 %.2f ms, max %.2f ms; generator CPU %.1f %% of a core\n", label,
	            double(t.lateness.Percentile(0.99)) / 1000.0, double(t.lateness.Maximum()) / 1000.0, selfCpu);
	if (t.lateness.Percentile(0.99) > periodUs / 4)
		std::printf("yox-load: %swarning: the generator fell behind its schedule; its figures are suspect\n", label);
	if (s.cpuPid)
		std::printf("yox-load: %sprocess %d used %.1f %% of a core over the window\n", label, s.cpuPid, serverCpu);

	std::printf("RESULT ");
	if (numbered)
		std::printf("window=%d ", number);
	std::printf("clients=%d joined=%d sending=%d lost_clients=%d rate_hz=%d window_s=%.3f sent=%" PRIu64
	            " expected=%" PRIu64 " received=%" PRIu64 " loss_pct=%.4f p50_us=%" PRIu64 " p90_us=%" PRIu64
	            " p99_us=%" PRIu64 " max_us=%" PRIu64 " late_p99_us=%" PRIu64 " load_cpu_pct=%.1f server_cpu_pct=%.1f",
	            s.clients, joined, w.participants, lost, s.rate, window, t.sent, expected, t.received, lossPct,
	            t.latency.Percentile(0.50), t.latency.Percentile(0.90), t.latency.Percentile(0.99), t.latency.Maximum(),
	            t.lateness.Percentile(0.99), selfCpu, serverCpu);
	if (numbered)
		std::printf(" rx_reliable_pct=%.1f", reliablePct);
	std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
	CSettings settings;
	SystemAddress server;
	if (!ParseArguments(argc, argv, settings) || !ServerAddress(settings, server))
	{
		std::fprintf(stderr,
		             "usage: yox-load HOST PORT CLIENTS RATE_HZ SECONDS WARMUP_SECONDS [--cpu-pid PID] [--threads T]\n"
		             "                [--second-window AT]\n"
		             "  HOST a dotted address or localhost, CLIENTS 2 to %d, RATE_HZ 1 to 1000,\n"
		             "  AT at least WARMUP_SECONDS + SECONDS\n",
		             kMaxClients);
		return 2;
	}
	setvbuf(stdout, nullptr, _IOLBF, 0);
	uint64_t start = NowUs();
	int windowCount = settings.secondAt >= 0 ? 2 : 1;

	CLoadPlan plan;
	plan.server = server;
	plan.clients = settings.clients;
	plan.baseUs = start;
	plan.periodUs = 1000000 / uint64_t(settings.rate);
	plan.hardStopUs = start + kJoinLimitUs + Seconds(std::max(settings.warmup, settings.secondAt) + settings.seconds) +
	                  kGraceUs + kHardStopMarginUs;
	CSchedule schedule;
	CWorkers workers;
	for (int t = 0; t < settings.threads; t++)
		workers.list.emplace_back(new CLoadWorker(plan, schedule));
	for (int i = 0; i < settings.clients; i++)
		workers.list[size_t(i % settings.threads)]->AddClient(i);
	for (const auto &w : workers.list)
		w->Start();

	// Join: until every client has spawned or the limit has passed.
	CReporter reporter(workers, start);
	while (workers.Spawned() < settings.clients && NowUs() - start < kJoinLimitUs)
	{
		if (NowUs() >= reporter.Next())
			reporter.Report("joining");
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	uint64_t joinedAt = NowUs();
	int joined = workers.Spawned();
	schedule.joinClosed = true;
	std::printf("yox-load: %d of %d clients joined and spawned in %.1f s\n", joined, settings.clients,
	            double(joinedAt - start) / 1e6);
	if (joined < 2)
	{
		// Nothing to relay between: no window, no figures.
		schedule.stop = NowUs();
		workers.JoinAll();
		std::printf("RESULT clients=%d joined=%d error=too_few_joined\n", settings.clients, joined);
		return 1;
	}

	// A window opens only after the workers can see it: a message stamped
	// inside it but sent before they knew would have its relays counted and
	// not itself.
	CWindowSample windows[CSchedule::kMaxWindows];
	uint64_t earliest = NowUs() + kPublishMarginUs;
	windows[0].start = std::max(earliest, joinedAt + Seconds(settings.warmup));
	windows[1].start = std::max(earliest, joinedAt + Seconds(std::max(0, settings.secondAt)));
	for (int w = 0; w < windowCount; w++)
	{
		windows[w].end = windows[w].start + Seconds(settings.seconds);
		schedule.windowEnd[w] = windows[w].end;
		schedule.windowStart[w] = windows[w].start;
	}
	uint64_t stop = windows[windowCount - 1].end + kGraceUs;
	schedule.stop = stop;

	while (NowUs() < stop)
	{
		uint64_t now = NowUs();
		for (int w = 0; w < windowCount; w++)
			SampleWindow(windows[w], settings, workers, now);
		if (now >= reporter.Next())
			reporter.Report(PhaseName(windows, windowCount, now));
		uint64_t next = std::min(reporter.Next(), stop);
		for (int w = 0; w < windowCount; w++)
			next = std::min(next, NextSample(windows[w]));
		SleepUntil(next);
	}
	workers.JoinAll();

	int lost = 0, failed = 0;
	for (const auto &w : workers.list)
	{
		lost += w->lost.load();
		failed += w->Failed();
	}
	for (int w = 0; w < windowCount; w++)
	{
		CTally tally;
		for (const auto &k : workers.list)
			tally.Merge(k->Tally(w));
		PrintWindow(w + 1, windowCount > 1, windows[w], tally, settings, joined, lost);
	}
	return joined == settings.clients && failed == 0 ? 0 : 1;
}
