#ifndef YOX_TESTS_LUACHUNK_H
#define YOX_TESTS_LUACHUNK_H

#include <lua.hpp>

#include <string>

// Runs a chunk in L; its results joined by ',' (a value that is no string or
// number as its type name), or "error: " and the message.
inline std::string RunLuaChunk(lua_State *L, const std::string &chunk)
{
	int top = lua_gettop(L);
	if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0)
	{
		std::string error = std::string("error: ") + lua_tostring(L, -1);
		lua_settop(L, top);
		return error;
	}
	std::string out;
	for (int i = top + 1; i <= lua_gettop(L); i++)
	{
		if (i > top + 1)
			out += ",";
		const char *text = lua_tostring(L, i);
		out += text ? text : luaL_typename(L, i);
	}
	lua_settop(L, top);
	return out;
}

#endif
