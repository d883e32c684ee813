// A MariaDB server that stops while the game mode is connected, by ending or
// by no longer answering (SIGSTOP): the next query reports the lost server
// within the connection's time-outs and the game server goes on. Each test
// runs its own database server, since it stops it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "SqlTestSupport.h"
#include "support/ChildProcess.h"
#include "support/ServerProcess.h"

namespace
{

unsigned short FreeTcpPort()
{
	int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	unsigned short port = 0;
	if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
	    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0)
		port = ntohs(address.sin_port);
	if (s >= 0)
		close(s);
	return port;
}

bool Accepts(unsigned short port)
{
	int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(port);
	bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
	if (s >= 0)
		close(s);
	return ok;
}

// mariadbd on a fresh data directory and a free port of 127.0.0.1, with the
// passwordless root account that the installer makes. Killed by its pid when
// stopped or dropped.
class COwnMariaDb
{
public:
	COwnMariaDb() : port(FreeTcpPort())
	{
		char pattern[] = "/tmp/yox-sqldb-XXXXXX";
		if (mkdtemp(pattern))
			directory = pattern;
	}
	~COwnMariaDb()
	{
		Stop();
		std::error_code ignored;
		std::filesystem::remove_all(directory, ignored);
	}

	// Installs and starts the server; false with the reason in Failure().
	// Each server has a temporary directory of its own: installs that share
	// one remove each other's temporary tables and fail now and then.
	bool Start()
	{
		if (directory.empty() || port == 0)
			return Fail("no directory or no free port");
		std::error_code ignored;
		std::filesystem::create_directory(directory + "/tmp", ignored);
		std::string common =
		    "--no-defaults --user=root --datadir=" + directory + "/data --tmpdir=" + directory + "/tmp";
		CChildProcess install({"/bin/sh", "-c",
		                       "exec mariadb-install-db " + common + " --auth-root-authentication-method=normal >" +
		                           directory + "/install.log 2>&1"});
		if (install.Wait(60000) != 0)
			return Fail("mariadb-install-db failed:\n" + Tail("install.log"));
		server.reset(
		    new CChildProcess({"/bin/sh", "-c",
		                       "exec mariadbd " + common + " --bind-address=127.0.0.1 --port=" + std::to_string(port) +
		                           " --socket=" + directory + "/mysqld.sock --pid-file=" + directory +
		                           "/mysqld.pid --skip-name-resolve --log-error=" + directory + "/error.log"}));
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		while (!Accepts(port) && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		return Accepts(port) || Fail("mariadbd does not accept on " + Host() + ":\n" + Tail("error.log"));
	}
	const std::string &Failure() const { return failure; }
	void Stop() { server.reset(); }

	std::string Host() const { return "127.0.0.1:" + std::to_string(port); }
	// The server's process id from its pid file, 0 when there is none.
	pid_t Pid() const
	{
		pid_t pid = 0;
		std::ifstream(directory + "/mysqld.pid") >> pid;
		return pid;
	}
	// A path in the server's directory, for flag files.
	std::string Path(const char *name) const { return directory + "/" + name; }

private:
	bool Fail(const std::string &why)
	{
		failure = why;
		return false;
	}
	// The last lines of a log in the server's directory.
	std::string Tail(const char *name) const
	{
		std::ifstream log(directory + "/" + name);
		std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
		return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
	}

	std::string directory;
	unsigned short port;
	std::unique_ptr<CChildProcess> server;
	std::string failure;
};

void Touch(const std::string &path)
{
	std::ofstream(path) << "\n";
}

// The state letter of /proc/PID/stat ('T' when stopped), or '?'.
char ProcessState(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
	size_t close = text.rfind(')');
	return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// Holds a process stopped (SIGSTOP) while it lives and lets it go on
// (SIGCONT) when dropped, however the test ends, so that nothing is left
// stopped behind it.
class CStoppedProcess
{
public:
	explicit CStoppedProcess(pid_t pid) : pid(pid), stopped(pid > 0 && kill(pid, SIGSTOP) == 0)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
		while (stopped && ProcessState(pid) != 'T' && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	~CStoppedProcess()
	{
		if (stopped)
			kill(pid, SIGCONT);
	}
	CStoppedProcess(const CStoppedProcess &) = delete;
	CStoppedProcess &operator=(const CStoppedProcess &) = delete;

	bool Stopped() const { return stopped && ProcessState(pid) == 'T'; }

private:
	pid_t pid;
	bool stopped;
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A game mode that connects, queries 'before', then waits on a timer for
// the test to stop the database (a file "stopped"), runs afterStop, and ends
// when the test says so (a file "finish").
std::string WaitingGameMode(const COwnMariaDb &database, const std::string &connect, const std::string &afterStop)
{
	return connect + R"(
SQL.query([[SELECT 'before']])
outputConsole('before ' .. SQL.getReturnedLineData(0))
local step = 'waiting'
local function present(path)
  local file = io.open(path)
  if file then file:close() end
  return file ~= nil
end
function poll()
  if step == 'waiting' and present()" +
	       LuaText(database.Path("stopped")) + R"() then
    step = 'queried'
)" + afterStop +
	       R"(  elseif step == 'queried' and present()" + LuaText(database.Path("finish")) + R"() then
    exitServer()
  end
end
createTimer('poll', 20, 0)
)";
}

} // namespace

TEST(SqlServerStopped, NextQueryReportsItAndTheServerGoesOn)
{
	MysqlAccount shared;
	if (!SharedMysql(shared) && !UnderCI())
		GTEST_SKIP() << "no test database services (YOX_TEST_MYSQL_* not set)";
	COwnMariaDb database;
	ASSERT_TRUE(database.Start()) << database.Failure();

	std::string connect = "SQL.connect(" + LuaText(database.Host()) + ", 'root', '', 'mysql')";
	std::string body = WaitingGameMode(database, connect,
	                                   "SQL.query([[SELECT 'after']])\n"
	                                   "outputConsole('after ' .. SQL.getReturnedLineData(0))\n");
	CServerProcess server(body);
	ASSERT_TRUE(server.Start());
	std::string before = MaskStamps(server.ReadUntil("[CONSOLE] before before\n"));
	ASSERT_NE(before.find("[SQL] The connection to the MySQL server has succeeded."), std::string::npos) << before;

	database.Stop();
	Touch(database.Path("stopped"));
	std::vector<std::string> after = TaggedLines(MaskStamps(server.ReadUntil("[CONSOLE] after NULLED\n")));
	ExpectLinesMatch(after, {"[SQL] The MySQL query has encountered an error. [*]", "[CONSOLE] after NULLED"});

	// Still serving: it answers a server browser and ends when told.
	EXPECT_EQ(server.PingUntil("0,YOX (Release RC1) Server P1,0,50,YOX Default Mode,"),
	          "0,YOX (Release RC1) Server P1,0,50,YOX Default Mode,");
	Touch(database.Path("finish"));
	EXPECT_EQ(server.Wait(5000), 0);
}

// A database server that stops answering held the main thread for as long as
// it stayed stopped. The connection has time-outs of 5 s for connecting,
// reading and writing (the client library may try a read three times): a
// query then fails as any query error does, and so does a connect, and the
// server goes on. The time-outs hold for a connection made again, too.
TEST(SqlServerStopped, AServerThatStopsAnsweringHoldsACallForABoundedTime)
{
	MysqlAccount shared;
	if (!SharedMysql(shared) && !UnderCI())
		GTEST_SKIP() << "no test database services (YOX_TEST_MYSQL_* not set)";
	COwnMariaDb database;
	ASSERT_TRUE(database.Start()) << database.Failure();
	const std::string connect = "SQL.connect(" + LuaText(database.Host()) + ", 'root', '', 'mysql')";

	std::string body = WaitingGameMode(database, connect + "\nSQL.disconnect()\n" + connect,
	                                   "SQL.query([[SELECT 'after']])\n"
	                                   "outputConsole('after ' .. SQL.getReturnedLineData(0) .. ' ' .. "
	                                   "SQL.getNumberOfReturnedLines())\n"
	                                   "SQL.disconnect()\n" +
	                                       connect + "\noutputConsole('connected ' .. SQL.isConnected())\n");
	// The failed connect's handle, which the library never frees.
	CFailedConnectLeakAllowed libraryLeak;
	CServerProcess server(body);
	ASSERT_TRUE(server.Start());
	std::string before = MaskStamps(server.ReadUntil("[CONSOLE] before before\n"));
	ASSERT_NE(before.find("[SQL] The connection to the MySQL server has succeeded."), std::string::npos) << before;

	CStoppedProcess stopped(database.Pid());
	ASSERT_TRUE(stopped.Stopped()) << "could not stop mariadbd " << database.Pid();
	auto start = std::chrono::steady_clock::now();
	Touch(database.Path("stopped"));
	std::string query = MaskStamps(server.ReadUntil("[CONSOLE] after NULLED 0\n", 25000));
	double querySeconds = SecondsSince(start);
	ExpectLinesMatch(TaggedLines(query),
	                 {"[SQL] The MySQL query has encountered an error. [*]", "[CONSOLE] after NULLED 0"});
	EXPECT_LT(querySeconds, 20.0) << query;

	start = std::chrono::steady_clock::now();
	std::string again = MaskStamps(server.ReadUntil("[CONSOLE] connected 0\n", 25000));
	double connectSeconds = SecondsSince(start);
	ExpectLinesMatch(TaggedLines(again),
	                 {"[SQL] The connection to the MySQL server has terminated.",
	                  "[SQL] Attempting to connect to the MySQL server [" + database.Host() + "@mysql]...",
	                  "[SQL] The connection to the MySQL server failed.", "[CONSOLE] connected 0"});
	EXPECT_LT(connectSeconds, 20.0) << again;
	std::cout << "query " << querySeconds << " s, connect " << connectSeconds << " s with the database stopped\n";

	// The database is still stopped, and the server serves.
	EXPECT_TRUE(stopped.Stopped());
	EXPECT_EQ(server.PingUntil("0,YOX (Release RC1) Server P1,0,50,YOX Default Mode,"),
	          "0,YOX (Release RC1) Server P1,0,50,YOX Default Mode,");
	Touch(database.Path("finish"));
	EXPECT_EQ(server.Wait(5000), 0);
}
