// A MariaDB server that stops while the game mode is connected: the next
// query reports the lost server and the game server goes on. The test runs
// its own database server, since it stops it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

	bool Start()
	{
		if (directory.empty() || port == 0)
			return false;
		CChildProcess install({"/bin/sh", "-c",
		                       "exec mariadb-install-db --no-defaults --user=root --datadir=" + directory +
		                           "/data --auth-root-authentication-method=normal >" + directory + "/install.log 2>&1"});
		if (install.Wait(60000) != 0)
			return false;
		server.reset(new CChildProcess(
		    {"/bin/sh", "-c",
		     "exec mariadbd --no-defaults --user=root --datadir=" + directory + "/data --bind-address=127.0.0.1 --port=" +
		         std::to_string(port) + " --socket=" + directory + "/mysqld.sock --pid-file=" + directory +
		         "/mysqld.pid --skip-name-resolve --log-error=" + directory + "/error.log"}));
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		while (!Accepts(port) && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		return Accepts(port);
	}
	void Stop() { server.reset(); }

	std::string Host() const { return "127.0.0.1:" + std::to_string(port); }
	// A path in the server's directory, for flag files.
	std::string Path(const char *name) const { return directory + "/" + name; }

private:
	std::string directory;
	unsigned short port;
	std::unique_ptr<CChildProcess> server;
};

void Touch(const std::string &path)
{
	std::ofstream(path) << "\n";
}

} // namespace

TEST(SqlServerStopped, NextQueryReportsItAndTheServerGoesOn)
{
	MysqlAccount shared;
	if (!SharedMysql(shared) && !UnderCI())
		GTEST_SKIP() << "no test database services (YOX_TEST_MYSQL_* not set)";
	COwnMariaDb database;
	ASSERT_TRUE(database.Start()) << "could not start mariadbd";

	// The game mode waits, on a timer, for the test to stop the database.
	std::string body = "SQL.connect(" + LuaText(database.Host()) + R"(, 'root', '', 'mysql')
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
    SQL.query([[SELECT 'after']])
    outputConsole('after ' .. SQL.getReturnedLineData(0))
  elseif step == 'queried' and present()" +
	                   LuaText(database.Path("finish")) + R"() then
    exitServer()
  end
end
createTimer('poll', 20, 0)
)";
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
