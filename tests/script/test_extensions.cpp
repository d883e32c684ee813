// loadExtension: ids, limits, and what the script gets back.
#include "LuaHostFixture.h"

namespace
{
void WriteFile(const std::string &name, const std::string &text)
{
	// The temporary stream replaces any earlier content and is flushed and closed at the end of
	// the statement.
	std::ofstream(name) << text;
}

// The ids of the "[EXTENSION]" lines in the log, in order.
std::vector<int> LoggedIds(const std::string &log)
{
	std::vector<int> ids;
	const std::string marker = "[ID: ";
	// Each search resumes one past the last match; atoi reads the digits after "[ID: " and stops
	// at the bracket, so "[ID: 12]" gives 12.
	for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1))
		ids.push_back(std::atoi(log.c_str() + at + marker.size()));
	return ids;
}
} // namespace

TEST_F(CLuaHostTest, NestedLoadShowsTheIdNotYetCounted)
{
	WriteFile("a.lua", "a = true");
	WriteFile("b.lua", "loadExtension('c.lua') b = true");
	WriteFile("c.lua", "c = true");
	// A successful load returns loadExtension itself, which the comparison turns into "true".
	EXPECT_EQ(Lua("return tostring(loadExtension('a.lua') == loadExtension)"), "true");
	EXPECT_EQ(Lua("return tostring(loadExtension('b.lua') == loadExtension)"), "true");
	EXPECT_EQ(Lua("loadExtension('a.lua') return tostring(a and b and c)"), "true");
	// a.lua logs 1; b.lua and the c.lua it loads both log 2, because b's own load is not yet
	// counted; both still count, so the second a.lua logs 4.
	EXPECT_EQ(LoggedIds(Log()), (std::vector<int>{1, 2, 2, 4}));
	EXPECT_NE(Log().find("[EXTENSION] Extension 'b.lua' has been loaded. [ID: 2]"), std::string::npos);
}

TEST_F(CLuaHostTest, FailedLoadUsesItsIdAndYieldsTheName)
{
	WriteFile("bad.lua", "this is not lua");
	// A missing or unparsable file returns its own name instead of the function but still uses an
	// id: missing is 1 and bad is 2, so ok.lua logs 3.
	EXPECT_EQ(Lua("return loadExtension('missing.lua')"), "missing.lua");
	EXPECT_EQ(Lua("return loadExtension('bad.lua')"), "bad.lua");
	WriteFile("ok.lua", "");
	Lua("loadExtension('ok.lua')");
	EXPECT_EQ(LoggedIds(Log()), (std::vector<int>{1, 2, 3}));
	EXPECT_NE(Log().find("missing.lua"), std::string::npos);
}

TEST_F(CLuaHostTest, ExtensionNamesAndCountsHaveLimits)
{
	// 45 characters plus ".lua" make 49, the longest name accepted; 46 make 50, which is refused.
	std::string longest(45, 'n');
	WriteFile(longest + ".lua", "longest = true"); // 49 characters
	std::string tooLong(46, 'n');
	WriteFile(tooLong + ".lua", "tooLong = true"); // 50 characters
	EXPECT_EQ(Lua("loadExtension('" + longest + ".lua') return tostring(longest)"), "true");
	// The refused name comes back as the result and the file never runs, so tooLong stays nil.
	EXPECT_EQ(Lua("return loadExtension('" + tooLong + ".lua'), tostring(tooLong)"), tooLong + ".lua,nil");
	EXPECT_EQ(Lua("return loadExtension('')"), "");
	EXPECT_EQ(Lua("return select('#', loadExtension()), select('#', loadExtension('a', 'b'))"), "0,0");
	// Only the 49-character load is logged; the over-long name, the empty name and the wrong
	// argument counts take no id.
	EXPECT_EQ(LoggedIds(Log()).size(), 1u);

	WriteFile("count.lua", "loads = (loads or 0) + 1");
	// With the earlier load these make 199 counted loads; the next call returns nothing and skips
	// the file, so loads stays 198.
	Lua("for i = 1, 198 do loadExtension('count.lua') end");
	EXPECT_EQ(Lua("return loads, select('#', loadExtension('count.lua')), loads"), "198,0,198");
	std::vector<int> ids = LoggedIds(Log());
	ASSERT_EQ(ids.size(), 199u);
	EXPECT_EQ(ids.back(), 199);

	// A new host counts from 1 again.
	StartHost();
	// StartHost replaces the host, and the id count restarts with it.
	Lua("loadExtension('count.lua')");
	EXPECT_EQ(LoggedIds(Log()).back(), 1);
}
