/*
 * Provides the loopback TCP helpers for the IRC tests. CLineSocket keeps received bytes in
 * `buffered` and hands them out one CR LF line at a time. CTestListener binds a kernel-chosen port
 * and turns each accepted connection into a CLineSocket. CIRCScriptTest creates the global bot
 * pool before each test, deletes it after, and drives a bot through its NICK, USER and JOIN lines
 * against that listener.
 */
#include "IRCTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "scripttables/IRCBotPool.h"

namespace
{

// With port 0, a later bind lets the kernel pick a free port, as CTestListener does.
sockaddr_in Loopback(uint16_t port)
{
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = htons(port);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return address;
}

// Waits for fd to become readable; false after timeoutMs.
bool Readable(int fd, int timeoutMs)
{
	pollfd entry = {fd, POLLIN, 0};
	return poll(&entry, 1, timeoutMs) > 0;
}

} // namespace

CLineSocket::~CLineSocket()
{
	Close();
}

bool CLineSocket::Connect(uint16_t port)
{
	// Drops any earlier connection first, so a reused socket never mixes old buffered bytes into
	// the new stream.
	Close();
	fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = Loopback(port);
	if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
	{
		Close();
		return false;
	}
	return true;
}

void CLineSocket::Close()
{
	if (fd >= 0)
		close(fd);
	fd = -1;
	buffered.clear();
}

bool CLineSocket::SendRaw(const std::string &bytes)
{
	// MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE; a partial send
	// also counts as failure.
	return fd >= 0 && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

bool CLineSocket::ReadLine(std::string &line, int timeoutMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	// A line already in `buffered` is returned before any wait, so several lines from one recv
	// come out one by one. Each pass waits only for the time left before the single deadline.
	for (int reads = 0; fd >= 0 && reads < 10000; reads++)
	{
		size_t end = buffered.find("\r\n");
		if (end != std::string::npos)
		{
			line = buffered.substr(0, end);
			buffered.erase(0, end + 2);
			return true;
		}
		int left = int(
		    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
		if (left <= 0 || !Readable(fd, left))
			return false;
		char chunk[4096];
		ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
		// Zero means the peer closed and a negative value an error; both return false and keep any
		// partial line buffered.
		if (n <= 0)
			return false;
		buffered.append(chunk, size_t(n));
	}
	return false;
}

bool CLineSocket::WaitForLine(const std::string &needle, std::string *found, int timeoutMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	std::string line;
	for (int lines = 0; lines < 10000; lines++)
	{
		int left = int(
		    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
		// Lines that do not contain the needle are discarded, and each read gets only the
		// remaining time.
		if (left <= 0 || !ReadLine(line, left))
			return false;
		if (line.find(needle) != std::string::npos)
		{
			if (found)
				*found = line;
			return true;
		}
	}
	return false;
}

bool CLineSocket::SeesEndOfStream(int timeoutMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	for (int reads = 0; fd >= 0 && reads < 10000; reads++)
	{
		int left = int(
		    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
		if (left <= 0 || !Readable(fd, left))
			return false;
		char chunk[4096];
		ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
		// Bytes that arrive before the close are kept in `buffered`, so a later ReadLine can still
		// return them.
		if (n <= 0)
			return true;
		buffered.append(chunk, size_t(n));
	}
	return false;
}

CTestListener::CTestListener() : fd(socket(AF_INET, SOCK_STREAM, 0)), port(0)
{
	sockaddr_in address = Loopback(0);
	socklen_t length = sizeof(address);
	// On any failure the port stays 0, which SetUp asserts against.
	if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || listen(fd, 8) != 0 ||
	    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
	{
		Close();
		return;
	}
	port = ntohs(address.sin_port);
}

CTestListener::~CTestListener()
{
	Close();
}

void CTestListener::Close()
{
	if (fd >= 0)
		close(fd);
	fd = -1;
}

std::unique_ptr<CLineSocket> CTestListener::Accept(int timeoutMs)
{
	if (fd < 0 || !Readable(fd, timeoutMs))
		return nullptr;
	int connected = accept(fd, nullptr, nullptr);
	if (connected < 0)
		return nullptr;
	return std::make_unique<CLineSocket>(connected);
}

bool PollUntil(const std::function<void()> &step, const std::function<bool()> &done, int timeoutMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	// The round cap is timeoutMs / 10 + 1, so 2000 ms allows at most 201 rounds. A timeout of 0
	// still runs step and done once.
	for (int rounds = 0; rounds < timeoutMs / 10 + 1; rounds++)
	{
		step();
		if (done())
			return true;
		if (std::chrono::steady_clock::now() > deadline)
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return false;
}

void CIRCScriptTest::SetUp()
{
	CLuaHostTest::SetUp();
	ASSERT_NE(listener.Port(), 0);
	g_ircBots = new CIRCBotPool;
	Lua("onIRCUserJoin = record('join') onIRCUserLeave = record('leave')");
}

void CIRCScriptTest::TearDown()
{
	// The pool is deleted before the base teardown, while the script host still exists.
	delete g_ircBots;
	g_ircBots = nullptr;
	CLuaHostTest::TearDown();
}

void CIRCScriptTest::ConnectBot(CIRCBot &bot, std::unique_ptr<CLineSocket> &peer, const char *channel)
{
	ASSERT_EQ(bot.Connect("127.0.0.1", listener.Port(), "yoxbot"), 1);
	peer = listener.Accept(2000);
	ASSERT_TRUE(peer);
	std::string line;
	ASSERT_TRUE(peer->ReadLine(line, 2000));
	EXPECT_EQ(line, "NICK yoxbot");
	ASSERT_TRUE(peer->ReadLine(line, 2000));
	EXPECT_EQ(line, "USER yoxbot * 0 :IRCPlugin");
	// A null channel stops after registration, leaving the bot outside any channel.
	if (!channel)
		return;
	ASSERT_EQ(bot.JoinChannel(channel), 1);
	ASSERT_TRUE(peer->ReadLine(line, 2000));
	EXPECT_EQ(line, std::string("JOIN ") + channel);
}

CIRCBot *CIRCScriptTest::PlaceBot(uint8_t slot)
{
	CIRCBot *bot = new CIRCBot;
	g_ircBots->PlaceBotForTest(slot, bot);
	return bot;
}
