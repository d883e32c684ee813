// The common shape of the script functions: the number, flag and text
// conversions, and the registration of every global name.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptHost.h"

namespace
{

// NaN and infinity check what each conversion does with values no integer can hold.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One conversion check: convert points at one of the wrappers below, and expected is compared
// exactly with its result.
struct ConversionCase
{
	const char *what;
	double (*convert)(double);
	double value;
	double expected;
};

// The wrappers give each Script conversion the same double(double) shape, so one table can hold
// cases for all of them; integer results widen to double without loss.
double AsByte(double v)
{
	return Script::NumberToByte(v);
}
double As16(double v)
{
	return Script::NumberTo16(v);
}
double As32(double v)
{
	return Script::NumberTo32(v);
}
double AsSigned32(double v)
{
	return Script::NumberToSigned32(v);
}
double AsFloat(double v)
{
	return Script::NumberToFloat(v);
}

// Byte and 32-bit results wrap after truncation toward zero (300 - 256 = 44, -1 gives 255,
// 4294967301 - 2^32 = 5), but byte turns values outside -32768..32767 into 0; 16-bit turns
// out-of-range values and NaN into -32768; float rounds to nearest and overflows to infinity.
TEST(ConventionsTest, NumberConversions)
{
	const ConversionCase cases[] = {
	    {"byte", AsByte, 300, 44},
	    {"byte", AsByte, 256, 0},
	    {"byte", AsByte, -1, 255},
	    {"byte", AsByte, 99.9, 99},
	    {"byte", AsByte, -0.9, 0},
	    {"byte", AsByte, 32767, 255},
	    {"byte", AsByte, 32768, 0},
	    {"byte", AsByte, -32769, 0},
	    {"byte", AsByte, kNaN, 0},
	    {"byte", AsByte, kInf, 0},
	    {"byte", AsByte, 1e300, 0},
	    {"16-bit", As16, 40000, -32768},
	    {"16-bit", As16, 32767.9, 32767},
	    {"16-bit", As16, -32768, -32768},
	    {"16-bit", As16, -1.5, -1},
	    {"16-bit", As16, kNaN, -32768},
	    {"16-bit", As16, -kInf, -32768},
	    {"32-bit", As32, -1, 4294967295.0},
	    {"32-bit", As32, 4294967301.0, 5},
	    {"32-bit", As32, -2147483648.5, 2147483648.0},
	    {"32-bit", As32, 99.9, 99},
	    {"32-bit", As32, 1e19, 0},
	    {"32-bit", As32, 1e300, 0},
	    {"32-bit", As32, kNaN, 0},
	    {"32-bit", As32, -kInf, 0},
	    {"signed 32-bit", AsSigned32, -1, -1},
	    {"signed 32-bit", AsSigned32, 2147483647.9, 2147483647},
	    {"signed 32-bit", AsSigned32, -2147483648.0, -2147483648.0},
	    {"signed 32-bit", AsSigned32, 2147483648.0, 0},
	    {"signed 32-bit", AsSigned32, kNaN, 0},
	    {"signed 32-bit", AsSigned32, kInf, 0},
	    {"float", AsFloat, 0.1, double(0.1f)},
	    {"float", AsFloat, FLT_MAX, FLT_MAX},
	    // Between FLT_MAX and the halfway point to 2^128 the nearest is FLT_MAX.
	    {"float", AsFloat, std::nextafter(0x1.ffffffp+127, 0.0), FLT_MAX},
	    {"float", AsFloat, -std::nextafter(0x1.ffffffp+127, 0.0), -FLT_MAX},
	    {"float", AsFloat, 0x1.ffffffp+127, kInf},
	    {"float", AsFloat, -1e300, -kInf},
	};
	for (const ConversionCase &c : cases)
		EXPECT_EQ(c.convert(c.value), c.expected) << c.what << " of " << c.value;
	// NaN never compares equal, so the float case for it is checked on its own.
	EXPECT_TRUE(std::isnan(Script::NumberToFloat(kNaN)));
}

// A bare host without Main.lua or a working directory, enough for argument readers and global
// registration.
class ConventionsStateTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		g_scriptHost = new CScriptHost;
		L = g_scriptHost->GetState();
	}
	void TearDown() override
	{
		delete g_scriptHost;
		g_scriptHost = nullptr;
	}
	lua_State *L = nullptr;
};

// Numbers come through the engine's conversion: numerals in texts count,
// anything else is 0; texts: numbers become texts in their own place.
TEST_F(ConventionsStateTest, ArgumentReaders)
{
	struct Case
	{
		const char *value; // a Lua expression
		uint8_t byte;
		bool flag;
	};
	// Numeric texts convert, including hex and surrounding blanks, while '12abc' and tables give
	// 0; only nil and false read as a false flag, so 0 counts as true; 256 wraps to 0 and -1 to
	// 255.
	const Case cases[] = {
	    {"12", 12, true},  {"'0x0C'", 12, true}, {"' 12 '", 12, true}, {"'12abc'", 0, true}, {"{}", 0, true},
	    {"nil", 0, false}, {"false", 0, false},  {"0", 0, true},       {"256", 0, true},     {"-1", 255, true},
	};
	for (const Case &c : cases)
	{
		ASSERT_EQ(luaL_dostring(L, (std::string("return ") + c.value).c_str()), 0) << c.value;
		EXPECT_EQ(Script::ToByte(L, -1), c.byte) << c.value;
		EXPECT_EQ(Script::ToFlag(L, -1), c.flag) << c.value;
		lua_settop(L, 0);
	}

	// ToText turns the number into the text "12" in its stack slot, as the type check below shows.
	lua_pushnumber(L, 12);
	size_t length = 0;
	EXPECT_STREQ(Script::ToText(L, 1, &length), "12");
	EXPECT_EQ(length, 2u);
	EXPECT_EQ(lua_type(L, 1), LUA_TSTRING);
	lua_pushlstring(L, "ab\0cd", 5);
	Script::ToText(L, 2, &length);
	EXPECT_EQ(length, 2u); // up to the first zero byte
	// A table has no text form, so the reader returns null.
	lua_newtable(L);
	EXPECT_EQ(Script::ToText(L, 3), nullptr);
	lua_settop(L, 0);
}

TEST_F(ConventionsStateTest, RegistrationNames)
{
	// The count of names pins the list, so adding or removing a script function has to change this
	// number.
	ASSERT_EQ(ScriptFunctionNameCount(), 209u);
	std::set<std::string> names;
	for (size_t i = 0; i < ScriptFunctionNameCount(); i++)
	{
		const char *name = ScriptFunctionName(i);
		ASSERT_NE(name, nullptr);
		EXPECT_TRUE(names.insert(name).second) << name << " twice";
		// No name collides with the standard libraries' globals.
		lua_getfield(L, LUA_GLOBALSINDEX, name);
		EXPECT_TRUE(lua_isnil(L, -1)) << name;
		lua_pop(L, 1);
	}

	// Each family entry must appear once in the name list, live in one family only, and be the
	// exact C function stored under its global name.
	RegisterScriptFunctions(L);
	std::set<std::string> built;
	for (size_t f = 0; f < ScriptFamilyCount(); f++)
	{
		const ScriptFamily *family = GetScriptFamily(f);
		for (size_t i = 0; i < family->count; i++)
		{
			const ScriptFunction &entry = family->functions[i];
			// A name missing from the order would never be registered.
			EXPECT_EQ(names.count(entry.name), 1u) << entry.name;
			EXPECT_TRUE(built.insert(entry.name).second) << entry.name << " in two families";
			lua_getfield(L, LUA_GLOBALSINDEX, entry.name);
			EXPECT_EQ(lua_tocfunction(L, -1), entry.function) << entry.name;
			lua_pop(L, 1);
		}
	}
	// Every name has its function: the script sees none as nil.
	EXPECT_EQ(FindUnboundName(g_scriptBindings), nullptr) << FindUnboundName(g_scriptBindings);
	for (const std::string &name : names)
	{
		// The check runs from Lua, so a name that lost its function would show up as nil, not
		// function.
		std::string check = "return type(" + name + ")";
		ASSERT_EQ(luaL_dostring(L, check.c_str()), 0);
		EXPECT_STREQ(lua_tostring(L, -1), "function") << name;
		lua_settop(L, 0);
	}
}

} // namespace
