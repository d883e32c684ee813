// The SQL module in-process: the world reset deletes it and creates a new
// one, which must end an open connection with exactly one line and leave the
// stored rows for the next connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "SqlTestSupport.h"
#include "scripttables/SQL.h"
#include "support/ServerProcess.h"

namespace
{

// The log is written to the working directory: give the test its own.
class CWorkingDirectory
{
public:
	CWorkingDirectory()
	{
		char pattern[] = "/tmp/yox-sql-XXXXXX";
		if (mkdtemp(pattern))
			directory = pattern;
		if (!getcwd(previous, sizeof(previous)))
			previous[0] = '\0';
		entered = !directory.empty() && chdir(directory.c_str()) == 0;
	}
	~CWorkingDirectory()
	{
		if (previous[0] && chdir(previous) != 0)
			ADD_FAILURE() << "could not return to " << previous;
		std::error_code ignored;
		std::filesystem::remove_all(directory, ignored);
	}
	bool Entered() const { return entered; }
	std::string Log() const
	{
		std::ifstream in(directory + "/server_log.txt", std::ios::binary);
		std::stringstream text;
		text << in.rdbuf();
		return MaskStamps(text.str());
	}

private:
	std::string directory;
	char previous[4096];
	bool entered;
};

void Renew()
{
	delete g_sql;
	g_sql = nullptr;
	g_sql = new CSQL;
}

} // namespace

TEST(SqlModule, ReplacingTheModuleEndsAnOpenConnectionOnce)
{
	REQUIRE_SHARED_MYSQL(db);
	CWorkingDirectory here;
	ASSERT_TRUE(here.Entered());
	g_sql = new CSQL;
	g_sql->Connect(db.host.c_str(), db.user.c_str(), db.password.c_str(), db.database.c_str());
	ASSERT_TRUE(g_sql->IsConnected());
	g_sql->Query("SELECT 'kept'");

	Renew(); // while connected
	EXPECT_FALSE(g_sql->IsConnected());
	Renew(); // while down
	const std::string attempt =
	    "[STAMP] [SQL] Attempting to connect to the MySQL server [" + db.host + "@" + db.database + "]...\r";
	EXPECT_EQ(here.Log(), attempt + "[STAMP] [SQL] The connection to the MySQL server has succeeded.\r"
	                                "[STAMP] [SQL] The connection to the MySQL server has terminated.\r");

	// The rows of the last query are the new connection's until it queries.
	EXPECT_EQ(g_sql->GetReturnedLineData(0), "NULLED");
	g_sql->Connect(db.host.c_str(), db.user.c_str(), db.password.c_str(), db.database.c_str());
	EXPECT_EQ(g_sql->GetReturnedLineData(0), "kept");
	delete g_sql;
	g_sql = nullptr;
}
