// The script's SQL table: thin bindings over the SQL module. The module
// catches what the database library throws, so nothing reaches the engine.
#include "scripttables/SQLTable.h"

#include <string>

#include "LUA/ScriptArgs.h"
#include "scripttables/SQL.h"

// SQL.connect(host, user, password, database)
static int sql_connect(lua_State *L)
{
	// Any count but four gives no result and leaves the connection as it is.
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	const char *host = Script::ToText(L, 1);
	const char *user = Script::ToText(L, 2);
	const char *password = Script::ToText(L, 3);
	// Connect returns without trying when any of these texts is null, so a non-text argument ends
	// the call quietly.
	const char *database = Script::ToText(L, 4);
	// With no module object, the call does nothing but still answers as a completed one.
	if (g_sql)
		g_sql->Connect(host, user, password, database);
	return Script::YIELD_LAST;
}

// SQL.disconnect()
static int sql_disconnect(lua_State *L)
{
	if (Script::ArgCount(L) != 0)
		return Script::NO_RESULT;
	if (g_sql)
		g_sql->Disconnect();
	return Script::YIELD_LAST;
}

// SQL.isConnected() -> 1 or 0
static int sql_isConnected(lua_State *L)
{
	// Unlike the other bindings, a wrong argument count answers 0 here rather than no result.
	bool up = Script::ArgCount(L) == 0 && g_sql && g_sql->IsConnected();
	return Script::ReturnNumber(L, up ? 1 : 0);
}

// SQL.query(statement)
static int sql_query(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	const char *statement = Script::ToText(L, 1);
	if (g_sql)
		g_sql->Query(statement);
	return Script::YIELD_LAST;
}

// SQL.selectDatabase(name)
static int sql_selectDatabase(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	// SelectDatabase ignores a null name, and a failed selection is not reported.
	const char *name = Script::ToText(L, 1);
	if (g_sql)
		g_sql->SelectDatabase(name);
	return Script::YIELD_LAST;
}

// SQL.getRowCountInTable(table) -> row count, 0 when it cannot be counted
static int sql_getRowCountInTable(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::ReturnNumber(L, 0);
	const char *table = Script::ToText(L, 1);
	// The count passes through a double, which is exact up to 2^53 rows.
	return Script::ReturnNumber(L, g_sql ? double(g_sql->GetRowCountInTable(table)) : 0);
}

// SQL.dropDatabase(name)
static int sql_dropDatabase(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	// The module doubles any backtick in the name, so "a`b" is dropped as the single name a`b.
	const char *name = Script::ToText(L, 1);
	if (g_sql)
		g_sql->DropDatabase(name);
	return Script::YIELD_LAST;
}

// SQL.getReturnedLineData(row) -> "field|field|...", or "NULLED"
static int sql_getReturnedLineData(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	// A negative row, or one at or past the stored count, comes back as "NULLED" from the module.
	int16_t row = Script::To16(L, 1);
	if (!g_sql)
		return Script::ReturnText(L, "NULLED");
	std::string text = g_sql->GetReturnedLineData(row);
	// Pushed with its length, so the whole text reaches the script without relying on a
	// terminator.
	lua_pushlstring(L, text.data(), text.size());
	return 1;
}

// SQL.getNumberOfReturnedLines() -> index of the last stored row
static int sql_getNumberOfReturnedLines(lua_State *L)
{
	// For 3 stored rows this gives 2; one row and none both give 0.
	if (Script::ArgCount(L) != 0 || !g_sql)
		return Script::ReturnNumber(L, 0);
	return Script::ReturnNumber(L, g_sql->GetNumberOfReturnedLines());
}

// Each name is the key under which the script calls the function in its SQL table.
const luaL_Reg g_sqlFunctions[] = {
    {"connect", sql_connect},
    {"disconnect", sql_disconnect},
    {"isConnected", sql_isConnected},
    {"query", sql_query},
    {"selectDatabase", sql_selectDatabase},
    {"getRowCountInTable", sql_getRowCountInTable},
    {"dropDatabase", sql_dropDatabase},
    {"getReturnedLineData", sql_getReturnedLineData},
    {"getNumberOfReturnedLines", sql_getNumberOfReturnedLines},
    {nullptr, nullptr},
};
