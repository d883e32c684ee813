// docs/scripting.md is the game mode's reference: every function that a
// script state gets, those of the script tables included, has its entry
// there, written `name(` (`SQL.query(` for a table's function).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LUA/ScriptFunctions.h"
#include "scripttables/IRCTable.h"
#include "scripttables/SQLTable.h"
#include "scripttables/XMLTable.h"
#include "support/SourceTree.h"

namespace
{

std::vector<std::string> RegisteredNames()
{
	std::vector<std::string> names;
	for (size_t i = 0; i < ScriptFunctionNameCount(); i++)
		names.push_back(ScriptFunctionName(i));
	const struct
	{
		const char *table;
		const luaL_Reg *functions;
	} tables[] = {{"SQL", g_sqlFunctions}, {"XML", g_xmlFunctions}, {"IRC", g_ircFunctions}};
	for (const auto &t : tables)
		for (const luaL_Reg *entry = t.functions; entry->name; entry++)
			names.push_back(std::string(t.table) + "." + entry->name);
	return names;
}

TEST(ScriptReference, EveryRegisteredNameHasAnEntry)
{
	const std::string reference = SourceFile("docs/scripting.md");
	ASSERT_FALSE(reference.empty()) << "docs/scripting.md not found under " << SourceRoot();
	std::vector<std::string> names = RegisteredNames();
	ASSERT_GT(names.size(), ScriptFunctionNameCount());

	std::string missing;
	for (const std::string &name : names)
		// The backtick keeps one name from matching the end of another.
		if (reference.find("`" + name + "(") == std::string::npos)
			missing += " " + name;
	EXPECT_EQ(missing, "") << "without an entry in docs/scripting.md";
}

} // namespace
