// The script's SQL table through the real server against the shared test
// database: connection states and their log lines, stored rows and their
// texts, failing statements, row counts and database names with backticks.
// Each test uses its own table and database names (they run side by side).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SqlTestSupport.h"

namespace
{

// The four fixed lines the SQL table writes; they are compared with run.lines, which holds the
// console lines with their stamps removed.
const char kSucceeded[] = "[SQL] The connection to the MySQL server has succeeded.";
const char kFailed[] = "[SQL] The connection to the MySQL server failed.";
const char kTerminated[] = "[SQL] The connection to the MySQL server has terminated.";
// Ends at the opening bracket, so each test appends the server's own error text and the closing
// bracket, or a '*' pattern for ExpectLinesMatch.
const char kQueryError[] = "[SQL] The MySQL query has encountered an error. [";

std::string AttemptLine(const MysqlAccount &db)
{
	// Names the host and database but not the user or password, so the same text also serves the
	// wrong-password account in ConnectionStatesAndTheirLines.
	return "[SQL] Attempting to connect to the MySQL server [" + db.host + "@" + db.database + "]...";
}

// The lines of a game mode that connects with db, runs body and disconnects.
std::vector<std::string> Connected(const MysqlAccount &db, const std::vector<std::string> &body)
{
	std::vector<std::string> lines = {AttemptLine(db), kSucceeded};
	lines.insert(lines.end(), body.begin(), body.end());
	lines.push_back(kTerminated);
	return lines;
}

} // namespace

TEST(SqlTable, ConnectionStatesAndTheirLines)
{
	REQUIRE_SHARED_MYSQL(db);
	// A copy that differs only in its password, for a connect that fails.
	MysqlAccount wrong = db;
	wrong.password = db.password + "-wrong";
	// While down, the calls give 0 and NULLED, and the CREATE TABLE never runs, as "made while
	// down 0" checks later. A connect with a non-text password writes no line, while the wrong
	// password writes the attempt and failed lines. The second connect while up and the second
	// disconnect write nothing, as the expected list shows.
	std::string body =
	    "outputConsole('down ' .. SQL.isConnected() .. ' ' .. SQL.getNumberOfReturnedLines() .. ' ' ..\n"
	    "  SQL.getRowCountInTable('sqlt_states'))\n"
	    "outputConsole('row ' .. SQL.getReturnedLineData(0))\n"
	    "SQL.query('CREATE TABLE sqlt_states_never (n INT)')\n"
	    "SQL.connect(" +
	    LuaText(db.host) + ", " + LuaText(db.user) + ", true, " + LuaText(db.database) + ")\n" + LuaConnect(wrong) +
	    "outputConsole('after failure ' .. SQL.isConnected())\n" + LuaConnect(db) +
	    "outputConsole('up ' .. SQL.isConnected() .. ' ' .. SQL.isConnected(1))\n" + LuaConnect(db) +
	    "SQL.query(\"SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_NAME = 'sqlt_states_never'\")\n"
	    "outputConsole('made while down ' .. SQL.getReturnedLineData(0))\n"
	    "SQL.disconnect()\n"
	    "outputConsole('down again ' .. SQL.isConnected())\n"
	    "SQL.disconnect()\n"
	    "exitServer()\n";

	// The failed connect leaves a client handle that the server's leak check would otherwise
	// report.
	CFailedConnectLeakAllowed libraryLeak;
	GameModeRun run = RunGameMode(body);

	// Whole lines: neither connect line carries the account or its password.
	std::vector<std::string> expected = {"[CONSOLE] down 0 0 0",
	                                     "[CONSOLE] row NULLED",
	                                     AttemptLine(db),
	                                     kFailed,
	                                     "[CONSOLE] after failure 0",
	                                     AttemptLine(db),
	                                     kSucceeded,
	                                     "[CONSOLE] up 1 0",
	                                     "[CONSOLE] made while down 0",
	                                     kTerminated,
	                                     "[CONSOLE] down again 0"};
	// The whole vector is compared, so an extra, missing or reordered line fails too.
	EXPECT_EQ(run.lines, expected);
	EXPECT_EQ(run.status, 0);
	// An empty password is skipped, because find("") matches at position 0 and would fail both
	// checks.
	if (!db.password.empty())
	{
		EXPECT_EQ(run.console.find(db.password), std::string::npos);
		EXPECT_EQ(run.log.find(db.password), std::string::npos);
	}
}

TEST(SqlTable, StoredRowsAsTexts)
{
	REQUIRE_SHARED_MYSQL(db);
	// Rows come back as texts, with fields joined by '|' and SQL NULL written as NULL. A row index
	// that is missing or negative gives NULLED, and a fractional index such as 1.9 reads row 1.
	std::string body = LuaConnect(db) + R"(
SQL.query('DROP TABLE IF EXISTS sqlt_rows')
SQL.query('CREATE TABLE sqlt_rows (id INT, a VARCHAR(10), b VARCHAR(10))')
SQL.query([[INSERT INTO sqlt_rows VALUES (1, 'a', NULL), (2, '', ''), (3, 'x', 'y')]])
SQL.query('SELECT id, a, b FROM sqlt_rows ORDER BY id')
outputConsole('lines ' .. SQL.getNumberOfReturnedLines())
for _, row in ipairs({0, 1, 2, 1.9, 3, -1}) do
  outputConsole('row ' .. row .. ' ' .. SQL.getReturnedLineData(row))
end
local shapes = {
  {'one field', [[SELECT 'only']]},
  {'null between', [[SELECT 'a', NULL, '']]},
  {'no rows', 'SELECT id FROM sqlt_rows WHERE id > 3'},
  {'zero byte', [[SELECT CONCAT('ab', CHAR(0), 'cd'), 'e']]},
}
for _, shape in ipairs(shapes) do
  SQL.query(shape[2])
  local text = SQL.getReturnedLineData(0)
  outputConsole(shape[1] .. ': ' .. SQL.getNumberOfReturnedLines() .. ' ' .. string.len(text) .. ' ' .. text)
end
SQL.query([[SELECT REPEAT('z', 2000), 'end']])
local long = SQL.getReturnedLineData(0)
outputConsole('long ' .. string.len(long) .. ' ' .. string.sub(long, -5))
SQL.query('DROP TABLE sqlt_rows')
SQL.disconnect()
exitServer()
)";

	GameModeRun run = RunGameMode(body);

	// getNumberOfReturnedLines gives the last row's index: 2 for three rows, and 0 for one row or
	// for none. A field stops at its zero byte, so 'ab' and 'e' give "ab|e" of length 4, and 2000
	// 'z' plus "|end" make 2004.
	EXPECT_EQ(run.lines, Connected(db, {"[CONSOLE] lines 2", "[CONSOLE] row 0 1|a|NULL", "[CONSOLE] row 1 2||",
	                                    "[CONSOLE] row 2 3|x|y", "[CONSOLE] row 1.9 2||", "[CONSOLE] row 3 NULLED",
	                                    "[CONSOLE] row -1 NULLED", "[CONSOLE] one field: 0 4 only",
	                                    "[CONSOLE] null between: 0 7 a|NULL|", "[CONSOLE] no rows: 0 6 NULLED",
	                                    "[CONSOLE] zero byte: 0 4 ab|e", "[CONSOLE] long 2004 z|end"}));
	EXPECT_EQ(run.status, 0);
}

TEST(SqlTable, FailingStatementsAndStatementsWithoutRows)
{
	REQUIRE_SHARED_MYSQL(db);
	// A grants query for a host the account has no entry for fails with a server text that names
	// the account, so the log can be checked for it.
	std::string grants = "SHOW GRANTS FOR '" + db.user + "'@'sqlt-nohost'";
	// A syntax error and an INSERT both leave no readable row (0 and NULLED), and a non-text query
	// runs as an empty one.
	std::string body = LuaConnect(db) + R"(
SQL.query('DROP TABLE IF EXISTS sqlt_errors')
SQL.query('CREATE TABLE sqlt_errors (n INT)')
SQL.query('SELECT 1')
SQL.query('SELEC 1')
outputConsole('after error ' .. SQL.getNumberOfReturnedLines() .. ' ' .. SQL.getReturnedLineData(0))
SQL.query('SELECT 2')
SQL.query('INSERT INTO sqlt_errors VALUES (7)')
outputConsole('after insert ' .. SQL.getReturnedLineData(0))
SQL.query(true)
SQL.query()" + LuaText(grants) +
	                   R"()
SQL.query('DROP TABLE sqlt_errors')
SQL.disconnect()
exitServer()
)";

	GameModeRun run = RunGameMode(body);

	// '*' covers the server's own wording; the SQL table's prefix and the quoted statement text
	// are pinned.
	ExpectLinesMatch(
	    run.lines,
	    Connected(db, {std::string(kQueryError) + "You have an error in your SQL syntax*near 'SELEC 1' at line 1]",
	                   "[CONSOLE] after error 0 NULLED", "[CONSOLE] after insert NULLED",
	                   std::string(kQueryError) + "Query was empty]", std::string(kQueryError) + "*sqlt-nohost*]"}));
	// The server's text names the account; the log does not.
	EXPECT_NE(run.log.find("user '********'"), std::string::npos) << run.log;
	// The user name in quotes must not reach the log; only the log is checked for it here.
	EXPECT_EQ(run.log.find("'" + db.user + "'"), std::string::npos) << run.log;
	EXPECT_EQ(run.status, 0);
}

TEST(SqlTable, StoredRowsOutliveTheConnection)
{
	REQUIRE_SHARED_MYSQL(db);
	// After the disconnect the stored rows read as 0 and NULLED, yet the next connect finds the
	// two rows again, so index 1 reads 'too'.
	std::string body = LuaConnect(db) + R"(
SQL.query([[SELECT 'kept' UNION ALL SELECT 'too']])
SQL.disconnect()
outputConsole('down ' .. SQL.getNumberOfReturnedLines() .. ' ' .. SQL.getReturnedLineData(0))
)" + LuaConnect(db) + R"(
outputConsole('up ' .. SQL.getNumberOfReturnedLines() .. ' ' .. SQL.getReturnedLineData(1))
SQL.disconnect()
exitServer()
)";

	GameModeRun run = RunGameMode(body);

	// The first kTerminated comes from the explicit disconnect before the reconnect; Connected
	// adds the second one for the last disconnect.
	EXPECT_EQ(run.lines, Connected(db, {kTerminated, "[CONSOLE] down 0 NULLED", AttemptLine(db), kSucceeded,
	                                    "[CONSOLE] up 1 too"}));
	EXPECT_EQ(run.status, 0);
}

TEST(SqlTable, RowCountInTable)
{
	REQUIRE_SHARED_MYSQL(db);
	// A backtick in a name is written doubled in SQL, so the table `sqlt_count``tick` is named
	// sqlt_count`tick, and getRowCountInTable is given that plain name. The third name holds a
	// backtick and SQL text yet counts 0, so it is read as one table name rather than run as SQL.
	// A missing table, a non-text name and no name all count 0.
	std::string body = LuaConnect(db) + R"(
SQL.query('DROP TABLE IF EXISTS sqlt_count')
SQL.query('CREATE TABLE sqlt_count (n INT)')
local values = {}
for i = 1, 300 do values[i] = '(' .. i .. ')' end
SQL.query('INSERT INTO sqlt_count VALUES ' .. table.concat(values, ','))
SQL.query('DROP TABLE IF EXISTS `sqlt_count``tick`')
SQL.query('CREATE TABLE `sqlt_count``tick` (n INT)')
SQL.query('INSERT INTO `sqlt_count``tick` VALUES (1), (2), (3)')
local names = {
  'sqlt_count',
  'sqlt_count`tick',
  'sqlt_count` WHERE 0 UNION ALL SELECT 4242 ORDER BY 1 DESC LIMIT 1 -- ',
  'sqlt_count_missing',
}
for _, name in ipairs(names) do
  outputConsole('count ' .. SQL.getRowCountInTable(name) .. ' ' .. name)
end
outputConsole('count of nothing ' .. SQL.getRowCountInTable(true) .. ' ' .. SQL.getRowCountInTable())
SQL.query('DROP TABLE sqlt_count')
SQL.query('DROP TABLE `sqlt_count``tick`')
SQL.disconnect()
exitServer()
)";

	GameModeRun run = RunGameMode(body);

	// The 300 rows come from the single INSERT of (1) to (300) that the script builds.
	EXPECT_EQ(run.lines,
	          Connected(db, {"[CONSOLE] count 300 sqlt_count", "[CONSOLE] count 3 sqlt_count`tick",
	                         "[CONSOLE] count 0 sqlt_count` WHERE 0 UNION ALL SELECT 4242 ORDER BY 1 DESC LIMIT 1 -- ",
	                         "[CONSOLE] count 0 sqlt_count_missing", "[CONSOLE] count of nothing 0 0"}));
	EXPECT_EQ(run.status, 0);
}

TEST(SqlTable, SelectAndDropDatabase)
{
	REQUIRE_SHARED_MYSQL(db);
	// Selecting a database that does not exist leaves the current one in place, and names with a
	// backtick work for both select and drop. Dropping 'sqlt_db_plain` -- ' removes neither
	// database, as "1 1" on the first drop line shows.
	std::string body = LuaConnect(db) + R"(
SQL.query('DROP DATABASE IF EXISTS sqlt_db_plain')
SQL.query('DROP DATABASE IF EXISTS `sqlt_db``tick`')
SQL.query('CREATE DATABASE sqlt_db_plain')
SQL.query('CREATE DATABASE `sqlt_db``tick`')
local function current()
  SQL.query('SELECT DATABASE()')
  return SQL.getReturnedLineData(0)
end
for _, name in ipairs({'sqlt_db_plain', 'sqlt_db_missing', 'sqlt_db`tick', )" +
	                   LuaText(db.database) + R"(}) do
  SQL.selectDatabase(name)
  outputConsole('select ' .. name .. ': ' .. current())
end
local function exists(name)
  SQL.query("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" .. name .. "'")
  return SQL.getReturnedLineData(0)
end
for _, name in ipairs({'sqlt_db_plain` -- ', 'sqlt_db_plain', 'sqlt_db`tick', 'sqlt_db_missing'}) do
  SQL.dropDatabase(name)
  outputConsole('drop ' .. name .. ': ' .. exists('sqlt_db_plain') .. ' ' .. exists('sqlt_db`tick'))
end
SQL.disconnect()
exitServer()
)";

	GameModeRun run = RunGameMode(body);

	// Neither a failed select nor a failed drop is reported.
	EXPECT_EQ(run.lines, Connected(db, {"[CONSOLE] select sqlt_db_plain: sqlt_db_plain",
	                                    "[CONSOLE] select sqlt_db_missing: sqlt_db_plain",
	                                    "[CONSOLE] select sqlt_db`tick: sqlt_db`tick",
	                                    "[CONSOLE] select " + db.database + ": " + db.database,
	                                    "[CONSOLE] drop sqlt_db_plain` -- : 1 1", "[CONSOLE] drop sqlt_db_plain: 0 1",
	                                    "[CONSOLE] drop sqlt_db`tick: 0 0", "[CONSOLE] drop sqlt_db_missing: 0 0"}));
	EXPECT_EQ(run.status, 0);
}
