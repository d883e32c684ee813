#include "scripttables/SQL.h"

#include <cstring>
#include <exception>

#include <mysql++.h>

#include "log.h"

CSQL *g_sql = nullptr;

namespace
{

// Exceptions off: failures show as false results and error texts. Closed
// silently by its own destruction at exit.
mysqlpp::Connection g_sqlConnection(false);
// The rows of the last query; kept across disconnects and module resets.
mysqlpp::StoreQueryResult g_sqlResult;
// The account of the open connection, kept out of logged server texts.
std::string g_sqlUser;

// A server that stops answering holds the main thread at most this long per
// connect, read or write (the client library may try a read three times).
// Past it the call fails with the library's error text, as any failed
// connect or query does.
const unsigned kTimeoutSeconds = 5;

const char kNoRow[] = "NULLED";
const char kHiddenUser[] = "'********'";

// The library puts the name between backticks; doubling a backtick inside
// keeps it part of the name instead of ending it.
std::string NameInBackticks(const char *name)
{
	std::string escaped;
	for (const char *c = name; *c; c++)
	{
		escaped += *c;
		if (*c == '`')
			escaped += '`';
	}
	return escaped;
}

// The server quotes the account in its texts ("denied to user 'name'@'host'").
std::string WithoutUserName(const char *text)
{
	std::string masked = text;
	if (g_sqlUser.empty())
		return masked;
	const std::string quoted = "'" + g_sqlUser + "'";
	const std::string hidden = kHiddenUser;
	size_t at = masked.find(quoted);
	while (at != std::string::npos)
	{
		masked.replace(at, quoted.size(), hidden);
		at = masked.find(quoted, at + hidden.size());
	}
	return masked;
}

// Throws nothing: it also reports what the library threw.
void LogQueryError(const char *text)
{
	try
	{
		LogPrintf(true, "[SQL] The MySQL query has encountered an error. [%s]", WithoutUserName(text).c_str());
	}
	catch (const std::exception &)
	{
		// No memory for the masked copy: the line without the text.
		LogPrintf(true, "[SQL] The MySQL query has encountered an error. []");
	}
}

// The library applies options at the next connect and forgets them at the
// one after, so every connect sets them again. It keeps each option object
// until the connection object goes at exit: some 130 bytes a connect.
void SetTimeouts()
{
	g_sqlConnection.set_option(new mysqlpp::ConnectTimeoutOption(kTimeoutSeconds));
	g_sqlConnection.set_option(new mysqlpp::ReadTimeoutOption(kTimeoutSeconds));
	g_sqlConnection.set_option(new mysqlpp::WriteTimeoutOption(kTimeoutSeconds));
}

// A field's characters up to its first zero byte.
void AppendField(std::string &text, const mysqlpp::String &field)
{
	const char *data = field.data();
	if (data)
		text.append(data, strnlen(data, field.length()));
}

} // namespace

CSQL::~CSQL()
{
	Disconnect();
}

bool CSQL::IsConnected() const
{
	return g_sqlConnection.connected();
}

void CSQL::Connect(const char *host, const char *user, const char *password, const char *database)
{
	if (IsConnected() || !host || !user || !password || !database)
		return;
	LogPrintf(true, "[SQL] Attempting to connect to the MySQL server [%s@%s]...", host, database);
	try
	{
		SetTimeouts();
		if (g_sqlConnection.connect(database, host, user, password, 0))
		{
			g_sqlUser = user;
			LogPrintf(true, "[SQL] The connection to the MySQL server has succeeded.");
		}
		else
			LogPrintf(true, "[SQL] The connection to the MySQL server failed.");
	}
	catch (const std::exception &)
	{
		// Dropped: the script sees the connection down.
	}
}

void CSQL::Disconnect()
{
	if (!IsConnected())
		return;
	try
	{
		g_sqlConnection.disconnect();
	}
	catch (const std::exception &)
	{
	}
	LogPrintf(true, "[SQL] The connection to the MySQL server has terminated.");
}

void CSQL::Query(const char *statement)
{
	if (!IsConnected())
		return;
	try
	{
		mysqlpp::Query query = g_sqlConnection.query(statement);
		g_sqlResult = query.store();
		// A statement without rows also tests false; only an error has a text.
		if (!g_sqlResult && query.error()[0] != '\0')
			LogQueryError(query.error());
	}
	catch (const std::exception &e)
	{
		g_sqlResult = mysqlpp::StoreQueryResult();
		LogQueryError(e.what());
	}
}

void CSQL::SelectDatabase(const char *name)
{
	if (!IsConnected() || !name)
		return;
	try
	{
		g_sqlConnection.select_db(name);
	}
	catch (const std::exception &)
	{
	}
}

void CSQL::DropDatabase(const char *name)
{
	if (!IsConnected() || !name)
		return;
	try
	{
		g_sqlConnection.drop_db(NameInBackticks(name));
	}
	catch (const std::exception &)
	{
	}
}

uint64_t CSQL::GetRowCountInTable(const char *table)
{
	if (!IsConnected() || !table)
		return 0;
	try
	{
		return g_sqlConnection.count_rows(NameInBackticks(table));
	}
	catch (const std::exception &)
	{
		return 0;
	}
}

int32_t CSQL::GetNumberOfReturnedLines() const
{
	if (!IsConnected() || g_sqlResult.num_rows() == 0)
		return 0;
	return int32_t(g_sqlResult.num_rows() - 1);
}

std::string CSQL::GetReturnedLineData(int16_t row) const
{
	if (!IsConnected() || row < 0 || size_t(row) >= g_sqlResult.num_rows())
		return kNoRow;
	try
	{
		const mysqlpp::Row &fields = g_sqlResult.at(size_t(row));
		std::string text;
		for (size_t i = 0; i < fields.size(); i++)
		{
			if (i > 0)
				text += '|';
			AppendField(text, fields.at(i));
		}
		return text;
	}
	catch (const std::exception &)
	{
		return kNoRow;
	}
}
