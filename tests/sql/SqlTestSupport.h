#ifndef YOX_TESTS_SQL_SQLTESTSUPPORT_H
#define YOX_TESTS_SQL_SQLTESTSUPPORT_H

// The shared test database from the environment, and game modes run through
// the real server that use it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct MysqlAccount
{
	std::string host; // "127.0.0.1:PORT"
	std::string user;
	std::string password;
	std::string database;
};

bool UnderCI();
// False when the environment names no test database.
bool SharedMysql(MysqlAccount &account);

// Ends the test when there is no shared database: a failure under CI=true,
// a skip otherwise.
#define REQUIRE_SHARED_MYSQL(account)                                                                                  \
	MysqlAccount account;                                                                                              \
	if (!SharedMysql(account))                                                                                         \
	{                                                                                                                  \
		if (UnderCI())                                                                                                 \
			FAIL() << "YOX_TEST_MYSQL_* is not set";                                                                   \
		GTEST_SKIP() << "no test database (YOX_TEST_MYSQL_* not set)";                                                 \
	}

// A Lua string literal holding text.
std::string LuaText(const std::string &text);
// The Lua call SQL.connect(host, user, password, database).
std::string LuaConnect(const MysqlAccount &account);

// MySQL++ never releases the client handle of a failed connect (some 500
// bytes each); while this lives, servers started by the test do not fail
// their leak check for that alone.
class CFailedConnectLeakAllowed
{
public:
	CFailedConnectLeakAllowed();
	~CFailedConnectLeakAllowed();
	CFailedConnectLeakAllowed(const CFailedConnectLeakAllowed &) = delete;
	CFailedConnectLeakAllowed &operator=(const CFailedConnectLeakAllowed &) = delete;

private:
	std::string file;
	std::string previous;
	bool hadPrevious;
};

struct GameModeRun
{
	std::vector<std::string> lines; // "[SQL] ..." and "[CONSOLE] ..." console lines, stamps removed
	std::string console;            // everything, stamps masked
	std::string log;                // server_log.txt, stamps masked
	int status = -1;
};

// Runs body as Main.lua (after the bind, announce and port line) and waits
// for the exitServer() that it must end with.
GameModeRun RunGameMode(const std::string &body);

// The console's "[SQL]" and "[CONSOLE]" lines, without their stamps.
std::vector<std::string> TaggedLines(const std::string &maskedConsole);

// Each line against its pattern, in which '*' stands for any text (the
// server's own error texts).
void ExpectLinesMatch(const std::vector<std::string> &lines, const std::vector<std::string> &patterns);

#endif
