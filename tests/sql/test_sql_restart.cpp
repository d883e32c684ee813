// A game-mode restart while the SQL table is connected: the world reset ends
// the connection, and says so once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SqlTestSupport.h"

namespace
{

size_t Count(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

} // namespace

TEST(SqlRestart, RestartWhileConnectedEndsTheConnectionOnce)
{
	REQUIRE_SHARED_MYSQL(db);
	// The first run connects and asks for the restart; the second, which
	// finds the marker file, ends the process.
	std::string body = "local marker = io.open('restarted', 'r')\n"
	                   "if marker then\n"
	                   "  marker:close()\n"
	                   "  outputConsole('second run ' .. SQL.isConnected())\n"
	                   "  exitServer()\n"
	                   "end\n"
	                   "io.open('restarted', 'w'):close()\n" +
	                   LuaConnect(db) + "restartGameMode()\n";

	GameModeRun run = RunGameMode(body);

	const std::string terminated = "[SQL] The connection to the MySQL server has terminated.";
	EXPECT_EQ(run.lines,
	          (std::vector<std::string>{
	              "[SQL] Attempting to connect to the MySQL server [" + db.host + "@" + db.database + "]...",
	              "[SQL] The connection to the MySQL server has succeeded.", terminated, "[CONSOLE] second run 0"}));
	EXPECT_EQ(Count(run.log, terminated), 1u);
	// It ends with the world, between these two lines of the restart.
	size_t reset = run.console.find("[RESTART] Internally restarting the server...");
	size_t ended = run.console.find(terminated);
	size_t rebuilt = run.console.find("[RESTART] Success!  Reinitiating the script...");
	EXPECT_TRUE(reset < ended && ended < rebuilt) << run.console;
	EXPECT_EQ(run.status, 0);
}
